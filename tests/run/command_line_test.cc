/*
 * Checks how the words a run is started with become a list name and a format code. The words are
 * joined into one capitalised tail, and the tail is then accepted or refused by what follows its
 * "/". ReadCommandLine starts from the words as typed: it prefers the reading of the tail and
 * takes a word as a path only where that reading finds no code. Each table row is one command
 * line, and a failing row is named by its words or its tail.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

TEST(CommandTailTest, JoinsArgumentsDropsLeadingBlanksAndRaisesLetters) {
  // The rows fix what counts as a blank and as a letter. A carriage return ends the tail, so
  // "a\rb" with "/DEF" leaves only "A"; a leading tab is kept, unlike leading spaces; the byte 84h
  // passes unchanged. That byte is written as a literal of its own because "\x84b" would be read
  // as one longer hex escape.
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"files.bbs", "/def"}, "FILES.BBS /DEF"},
      {{"  files.bbs", "/sf "}, "FILES.BBS /SF "},
      {{"a\rb", "/DEF"}, "A"},
      {{"\tx", "/def"}, "\tX /DEF"},
      {{"\x84"
        "b"},
       "\x84"
       "B"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += "[" + a + "]";
    EXPECT_EQ(CommandTail(c.arguments), c.tail) << joined;
  }
}

// Tails as the checks see them (already capitalised); the number of blanks
// matters in several.
TEST(CheckCommandLineTest, AcceptsAndRefusesAsTheChecksSay) {
  // The code is judged by the five characters from the first "/". "/DEFAULT" gives "/DEFA" and is
  // refused, "/DEF EXTRA" gives "/DEF " and passes; "/SF EXTRA" gives "/SF E" and fails, while a
  // second blank makes it "/SF  " and it passes. "SUB/FILES.BBS /DEF" fails on "/FILE". The list
  // name is what stands before the first blank, so "FILES.BBS/PCB" is accepted with an empty name.
  struct Case {
    const char* tail;
    bool accepted;
    const char* list_name;
    std::string code;
  } cases[] = {
      {"", false, "", "/DEF"},
      {"FILES.BBS", false, "", "/DEF"},
      {"FILES.BBS /", false, "", "/DEF"},
      {"FILES.BBS /X", false, "", "/DEF"},
      {"/?", false, "", "/DEF"},
      {"/H", false, "", "/DEF"},
      {"FILES.BBS /?", false, "", "/DEF"},
      {"FILES.BBS /DEFAULT", false, "", "/DEF"},
      {"FILES.BBS /PCBX", false, "", "/DEF"},
      {"FILES.BBS /SFX", false, "", "/DEF"},
      {"FILES.BBS /SF EXTRA", false, "", "/DEF"},
      {"SUB/FILES.BBS /DEF", false, "", "/DEF"},
      {"FILES.BBS /DEF", true, "FILES.BBS", "/DEF"},
      {"FILES.BBS   /SF", true, "FILES.BBS", "/SF"},
      {"FILES.BBS /RBBSX", true, "FILES.BBS", "/RBBS"},
      {"FILES.BBS /DEF EXTRA", true, "FILES.BBS", "/DEF"},
      {"FILES.BBS /PCB EXTRA", true, "FILES.BBS", "/PCB"},
      {"FILES.BBS /SF  EXTRA", true, "FILES.BBS", "/SF"},
      {"FILES.BBS EXTRA /DEF", true, "FILES.BBS", "/DEF"},
      {"/DEF FILES.BBS", true, "/DEF", "/DEF"},
      {"/PCB", true, "", "/PCB"},
      {"FILES.BBS/PCB", true, "", "/PCB"},
      {"SUB\\FILES.BBS /RBBS", true, "SUB\\FILES.BBS", "/RBBS"},
  };
  for (const Case& c : cases) {
    CommandLine line = CheckCommandLine(c.tail);
    EXPECT_EQ(line.accepted, c.accepted) << "tail [" << c.tail << "]";
    // The name and code of a refused line are not compared, so the "/DEF" in the refused rows is
    // only a filler. A line wrongly refused has already failed above.
    if (!c.accepted || !line.accepted) continue;
    EXPECT_EQ(line.list_name, c.list_name) << "tail [" << c.tail << "]";
    EXPECT_EQ(line.code, c.code) << "tail [" << c.tail << "]";
  }
}

TEST(CheckCommandLineTest, BlanksOnlyIsEmpty) {
  EXPECT_FALSE(CheckCommandLine(CommandTail({"   ", " "})).accepted);
}

// The words as typed, and a stand-in for the look at the disk: the paths
// that name a file.
TEST(ReadCommandLineTest, ALinuxPathAndWhyALineIsRefused) {
  // Returns the empty string for a path that names a file and otherwise the reason it does not,
  // which the refusal repeats after the path and a colon.
  const PathLook look = [](const std::string& path) -> std::string {
    if (path == "/srv/bbs/FILES.BBS" || path == "./FILES.BBS" ||
        path == "FILES.BBS" || path == "my lists/a.b.bbs")
      return "";
    if (path == "/srv/bbs") return "not a file";
    return "No such file or directory";
  };
  const std::string use = " (use /DEF, /PCB, /RBBS or /SF)";
  // Which reading applies shows in the result: the tail gives "FILES.BBS" in capitals for
  // "files.bbs", while a path keeps its letters as typed and sets list_is_path.
  // "/srv/bbs/FILES.BBS /DEF" reaches the path reading because its first "/" begins "/SRV/", which
  // is no code. Extra words after /DEF pass in the first reading, but after /SF they leave "/SF
  // E", and the line is refused with those words named.
  struct Case {
    std::vector<std::string> words;
    bool accepted;
    std::string list_name;  // or, refused, the reason
    bool list_is_path;
    std::string code;
  } cases[] = {
      // The DOS reading first, as ever.
      {{"files.bbs", "/def"}, true, "FILES.BBS", false, "/DEF"},
      {{"FILES.BBS", "/DEF", "EXTRA"}, true, "FILES.BBS", false, "/DEF"},
      {{"/DEF", "FILES.BBS"}, true, "/DEF", false, "/DEF"},
      // Where it finds no code, a path and one code.
      {{"/srv/bbs/FILES.BBS", "/DEF"},
       true,
       "/srv/bbs/FILES.BBS",
       true,
       "/DEF"},
      {{"./FILES.BBS", "/pcb"}, true, "./FILES.BBS", true, "/PCB"},
      {{"my lists/a.b.bbs", "/Rbbs"}, true, "my lists/a.b.bbs", true, "/RBBS"},
      // Refused, each with its reason.
      {{}, false, "no file list and no format code given", false, {}},
      {{"FILES.BBS"}, false, "no format code" + use, false, {}},
      {{"/srv/bbs/FILES.BBS"}, false, "no format code" + use, false, {}},
      {{"FILES.BBS", "/XYZ"},
       false,
       "/XYZ: not a format code" + use,
       false,
       {}},
      {{"./FILES.BBS", "/DEFAULT"},
       false,
       "/DEFAULT: not a format code" + use,
       false,
       {}},
      {{"FILES.BBS", "/SF", "EXTRA"},
       false,
       "extra words after the format code: EXTRA",
       false,
       {}},
      {{"/srv/bbs/FILES.BBS", "/DEF", "EXTRA", "WORDS"},
       false,
       "extra words after the format code: EXTRA WORDS",
       false,
       {}},
      {{"/srv/none/FILES.BBS", "/DEF"},
       false,
       "/srv/none/FILES.BBS: No such file or directory",
       false,
       {}},
      {{"/srv/bbs", "/DEF"}, false, "/srv/bbs: not a file", false, {}},
      // Help is no refusal.
      {{"/?"}, false, "", false, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += "[" + w + "]";
    CommandLine line = ReadCommandLine(c.words, look);
    EXPECT_EQ(line.accepted, c.accepted) << joined;
    if (c.accepted) {
      EXPECT_EQ(line.list_name, c.list_name) << joined;
      EXPECT_EQ(line.list_is_path, c.list_is_path) << joined;
      EXPECT_EQ(line.code, c.code) << joined;
      EXPECT_EQ(line.refusal, "") << joined;
    } else {
      // For a refused row list_name holds the expected reason. The row for "/?" expects it empty,
      // which is how a request for help differs from a mistake.
      EXPECT_EQ(line.refusal, c.list_name) << joined;
    }
  }
}

}  // namespace
}  // namespace veskar
