#include "run/area_table.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

// Folders for the table: "games", "pcb" and "/srv/new files" are folders,
// "same-as-games" is games under another name, "README" is a file and
// everything else is missing.
FolderFacts Look(const std::string& folder) {
  FolderFacts facts;
  if (folder == "games" || folder == "same-as-games" || folder == "games/") {
    facts.inode = 1;
  } else if (folder == "pcb") {
    facts.inode = 2;
  } else if (folder == "/srv/new files") {
    facts.inode = 3;
  } else if (folder == "README") {
    facts.why_not = "not a folder";
  } else {
    facts.why_not = "No such file or directory";
  }
  return facts;
}

// The areas read, one "LINE FOLDER|LIST|CODE|OPTIONS" each, or the
// refusals.
std::string Reading(const std::string& text, const Options& global = {}) {
  const AreaTable table = ReadAreaTable(text, Look, global);
  std::string out;
  for (const std::string& refusal : table.refusals) out += refusal + "\n";
  if (!out.empty()) return out;
  for (const Area& area : table.areas) {
    out += std::to_string(area.line) + " " + area.folder + "|" + area.list +
           "|" + area.code + "|";
    for (const std::string& option : area.options) out += option + " ";
    out += "\n";
  }
  return out;
}

TEST(AreaTableTest, ReadsEachAreaWithItsOwnOptions) {
  struct Case {
    const char* what;
    std::string text;
    const char* areas;
  } cases[] = {
      {"one area", "games FILES.BBS /DEF\n", "1 games|FILES.BBS|/DEF|\n"},
      {"comments, blank lines, CR LF and TABs",
       "# the board\r\n\r\n  games\tFILES.BBS  /def --extended # big\r\n"
       "pcb DIR1. /PCB -k\r\n",
       "3 games|FILES.BBS|/DEF|--extended \n4 pcb|DIR1.|/PCB|-k \n"},
      {"a quoted folder with a blank", "\"/srv/new files\" 1.DIR /rbbs",
       "1 /srv/new files|1.DIR|/RBBS|\n"},
      {"a '#' inside a word is no comment", "games FILES#1.BBS /SF",
       "1 games|FILES#1.BBS|/SF|\n"},
      {"the same folder twice with the same service is one area",
       "games FILES.BBS /DEF\nsame-as-games FILES.BBS /DEF\npcb DIR1. /PCB\n",
       "1 games|FILES.BBS|/DEF|\n3 pcb|DIR1.|/PCB|\n"},
      {"every option an area may have",
       "games F /DEF -k -t --extended --force --utf8 --keep-lines\n",
       "1 games|F|/DEF|-k -t --extended --force --utf8 --keep-lines \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reading(c.text), c.areas) << c.what;
}

TEST(AreaTableTest, RefusesEachLineItCannotServeByItsNumber) {
  struct Case {
    const char* what;
    std::string text;
    const char* refusals;
  } cases[] = {
      {"a missing folder", "games F /DEF\nold F /DEF\n",
       "2: old: No such file or directory\n"},
      {"a file where a folder should be", "README F /DEF",
       "1: README: not a folder\n"},
      {"an unknown code", "games F /ZIP",
       "1: /ZIP: not a format code (use /DEF, /PCB, /RBBS or /SF)\n"},
      {"too few words", "games FILES.BBS\n",
       "1: an area needs a folder, a list's name and a format code\n"},
      {"an open quote", "\"games F /DEF", "1: a quote is not closed\n"},
      {"a control byte", std::string("games F /DEF\0", 13),
       "1: a control character in the line\n"},
      {"a word after the code", "games F /DEF extra",
       "1: not an option: extra\n"},
      {"an unknown option", "games F /DEF --fast",
       "1: unknown option: --fast\n"},
      {"an option of the whole board", "games F /DEF -r night.rep",
       "1: only -k, -t, --extended, --force, --utf8, --keep-lines, --import, "
       "--import-width, --skip-format, --keep-journals and --program-timeout "
       "can be given for one area\n"},
      {"--extended with another code", "pcb DIR1. /PCB --extended",
       "1: --extended goes with /DEF only\n"},
      {"--keep-lines with a plain FILES.BBS", "games F /DEF --keep-lines",
       "1: --keep-lines goes with /PCB or --extended only\n"},
      {"the same folder with another list",
       "games FILES.BBS /DEF\ngames/ OTHER.BBS /DEF\n",
       "2: the folder of line 1, with another list or options\n"},
      {"every bad line, not only the first",
       "old F /DEF\ngames F /DEF\npcb DIR1. /XYZ\n",
       "1: old: No such file or directory\n"
       "3: /XYZ: not a format code (use /DEF, /PCB, /RBBS or /SF)\n"},
      {"no areas at all", "# nothing yet\n\n", "0: no areas\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reading(c.text), c.refusals) << c.what;
}

TEST(AreaTableTest, OptionsOfTheCommandLineMustGoWithEveryArea) {
  Options extended;
  extended.extended = true;
  EXPECT_EQ(Reading("games F /DEF\npcb DIR1. /PCB\n", extended),
            "2: --extended goes with /DEF only\n");
  Options keep_lines;
  keep_lines.keep_lines = true;
  EXPECT_EQ(Reading("games F /DEF --extended\npcb DIR1. /PCB\n", keep_lines),
            "1 games|F|/DEF|--extended \n2 pcb|DIR1.|/PCB|\n");
}

}  // namespace
}  // namespace veskar
