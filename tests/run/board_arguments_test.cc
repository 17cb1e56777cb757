// The arguments each area's run of a board is started with: every option
// of the command line that holds for the whole board reaches each area,
// before the area's own, which have the last word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/board.h"
#include "run/options.h"

namespace veskar {
namespace {

// Puts one blank between words and none before the first, so a whole list of arguments compares as
// one string. A word holding a blank would look like two words here, so the cases use none.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(BoardArgumentsTest, TheBoardsOptionsReachEveryArea) {
  // The area has an option of its own so that the third case can show the order: the board's
  // --import-width=30 stands first and the area's 60 after it. An --undo run is given neither the
  // area's options nor its list and code, and loses the board's -k too; an -n run keeps the area's
  // words but goes without "-r -".
  const Area games = {.line = 1,
                      .folder = "games",
                      .list = "FILES.BBS",
                      .code = "/DEF",
                      .options = {"--import-width=60"}};
  struct Case {
    std::vector<std::string> command_line;
    std::string arguments;
  } cases[] = {
      {{"--areas=T"},
       "veskar -q -C games -r - --import-width=60 -- FILES.BBS /DEF"},
      {{"--areas=T", "-k", "-t", "--force"},
       "veskar -q -C games -k -t --force -r - --import-width=60 -- FILES.BBS "
       "/DEF"},
      {{"--areas=T", "--import", "--import-width=30"},
       "veskar -q -C games --import --import-width=30 -r - --import-width=60 "
       "-- FILES.BBS /DEF"},
      {{"--areas=T", "--skip-format=arj,7z", "--keep-journals=3",
        "--program-timeout=9"},
       "veskar -q -C games --program-timeout=9 --skip-format=ARJ "
       "--skip-format=7z --keep-journals=3 -r - --import-width=60 -- "
       "FILES.BBS /DEF"},
      {{"--areas=T", "-n"},
       "veskar -q -C games -n --import-width=60 -- FILES.BBS /DEF"},
      {{"--areas=T", "--undo", "--program-timeout=9", "-k"},
       "veskar -q -C games --undo --program-timeout=9 -r -"},
  };
  for (const Case& c : cases) {
    const Options options = ParseOptions(c.command_line);
    ASSERT_EQ(options.refusal, "") << Joined(c.command_line);
    EXPECT_EQ(Joined(AreaRunArguments(options, games)), c.arguments)
        << Joined(c.command_line);
  }
}

// A round trip: the arguments made for an area are parsed again and must give the board's
// settings. The area has no options of its own, so none of them can hide a setting lost on the
// way.
TEST(BoardArgumentsTest, WhatAnAreaRunIsGivenItReadsAsGiven) {
  const Options board = ParseOptions(
      std::vector<std::string>{"--areas=T", "--import", "--skip-format=lzh",
                               "--keep-journals=2", "--program-timeout=5"});
  const Area area = {
      .line = 1, .folder = "a", .list = "L", .code = "/DEF", .options = {}};
  std::vector<std::string> words = AreaRunArguments(board, area);
  words.erase(words.begin());  // the program's name
  const Options child = ParseOptions(words);
  EXPECT_EQ(child.refusal, "");
  EXPECT_TRUE(child.import);
  EXPECT_EQ(child.skipped_formats, board.skipped_formats);
  EXPECT_EQ(child.keep_journals, board.keep_journals);
  EXPECT_EQ(child.program_timeout, board.program_timeout);
  // No width was typed for the board, so this compares the value both sides have without one.
  EXPECT_EQ(child.import_width, board.import_width);
}

}  // namespace
}  // namespace veskar
