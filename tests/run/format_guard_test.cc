#include "run/format_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_directory.h"

namespace veskar {
namespace {

// A look written compactly: "empty", "none", or the field and "first" when
// it is the first word.
std::string Shown(const DescriptionLook& look) {
  if (look.empty) return "empty";
  const char* names[] = {"none", "date", "time", "size", "counter"};
  std::string shown = names[static_cast<int>(look.field)];
  if (look.field_first) shown += " first";
  return shown;
}

// What the first words of a description show: the fields of another
// layout, whole or cut by a reading at a fixed column, and the text of a
// description that only looks like one.
TEST(LookOfTest, FindsTheFieldsOfAnotherLayoutInTheFirstWords) {
  struct Case {
    const char* description;
    const char* look;
  } cases[] = {
      {"", "empty"},
      {" \t ", "empty"},
      {"Decompiler for 4DOS batch files", "none"},
      // Dates: one or two digits of month and day, two or four of year,
      // one separator throughout.
      {"12/15/2010 06:34 PM  11258 Bytes", "date first"},
      {"3-4-95 release", "date first"},
      {"03/04-95 release", "none"},
      {"03/04/995 release", "none"},
      {"4/1995 10:12 PM 48213 Bytes", "time"},
      // Times: minutes of two digits, AM or PM attached or apart.
      {"10:12 PM  TED", "time first"},
      {"9:05am TED", "time first"},
      {"10:12:33 TED", "none"},
      // Sizes carry their unit; a bare number is the description's own.
      {"48213 Bytes TED", "size first"},
      {"48,213 bytes TED", "size first"},
      {"48K TED", "size first"},
      {"48 KB TED", "size first"},
      {"1.5MB of fonts", "none"},
      {"100 games for your board", "none"},
      {"48213 100 games", "none"},
      {"5  Sysop toolkit", "none"},
      {"Bytes TED v1.2", "none"},
      // Download counters, blanks allowed inside the brackets.
      {"[12] TED", "counter first"},
      {"[ 3] TED", "counter first"},
      {"[beta] TED", "none"},
      // What a cut at a fixed column leaves before a field, and how far in
      // one still counts.
      {"M  13785 Bytes  4DECOMP.EXE", "size"},
      {"48213  03-02-95  Three classic", "date"},
      {"TED v1.2 03/04/95 release", "date"},
      {"TED editor v1.2 03/04/95", "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(LookOf(c.description)), c.look) << c.description;
}

// Where a description begins in the line of the list it was read from: in
// the middle of a word, as a reading at another layout's column cuts a
// FILES.BBS line, or after a blank, as every reading of the layout the
// list is in begins one.
TEST(BeginsInsideAWordTest, TellsADescriptionCutFromTheMiddleOfAWord) {
  struct Case {
    const char* line;
    const char* description;
    bool inside;
  } cases[] = {
      // A FILES.BBS line cut at column 33 (/PCB) and at 34 (/SF).
      {"DOOM19.ZIP   Doom episode one, version 1.9, the classic",
       "ode one, version 1.9, the classic ", true},
      {"DOOM19.ZIP   Doom episode one, version 1.9, the classic",
       "de one, version 1.9, the classic", true},
      // The column falls between two words, or on a blank.
      {"GAMES.ZIP    Three classic card games for DOS", "games for DOS ",
       false},
      {"TOOLS.ZIP    Sysop toolkit: log rotation", "rotation ", false},
      // The layouts' own lines: the description after the fields' blanks.
      {"GAMES.ZIP       48213  03-02-95  Three classic card games",
       "Three classic card games", false},
      {"TED.ZIP  03/04/1995 10:12 PM  48213 Bytes TED v1.2 - an editor",
       "TED v1.2 - an editor with macros.", false},
      // A /PCB piece keeps the line's trailing blanks, and the next line
      // joins it.
      {"GAMES.ZIP    Three classic card   ", "ard   |for DOS.", true},
      // Leading blanks of the description do not count.
      {"DOOM19.ZIP   Doom episode one", "  ode one", true},
      // Not a letter or digit on one side: a mark begins the description,
      // or stands before it.
      {"PKZ204G.ZIP  PKZip version 2.04g, the standard", ", the standard",
       false},
      {"X.ZIP        A tool-kit for sysops", "kit for sysops", false},
      // A text from the lines below the entry line that shares its first
      // byte or two with that line's end by chance was not cut from it.
      {"GAMES.ZIP       48213  03-02-95", "5 new games", false},
      {"GAMES.ZIP       48213  03-02-95", "95 levels of play", false},
      // A short description wholly from the line's end is.
      {"TED.ZIP      Tiny text editor", "or", true},
      // The description is not in the line at all.
      {"GAMES.ZIP    Three classic card games", "Sysop toolkit", false},
      {"", "ode one", false},
      // Letters beyond ASCII: code page 437 (81h is u-umlaut) and a UTF-8
      // character cut between its two bytes (C3h A9h).
      {"CAFE.ZIP     Caf\x82 M\x81ller edition", "\x81ller edition", true},
      {"CAFE.ZIP     Caf\xC3\xA9 M\xC3\xBCller", "\xA9 M\xC3\xBCller", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BeginsInsideAWord(c.line, c.description), c.inside)
        << "[" << c.line << "] [" << c.description << "]";
  // The look of a description tells it only with its list line.
  EXPECT_FALSE(LookOf("ode one").cut);
  EXPECT_TRUE(LookOf("ode one", "DOOM19.ZIP   Doom episode one").cut);
  EXPECT_TRUE(
      LookOf("ode one", "DOOM19.ZIP   Doom episode one").LooksMisread());
}

// A FILES.BBS whose first `dated` entries of `entries` carry a date
// between the name and the description, and the working list that plain
// /DEF reads from it, every archive found.
void WriteDatedList(MemoryDirectory& dir, int entries, int dated) {
  std::string list, working;
  for (int i = 0; i < entries; ++i) {
    std::string name = "A" + std::to_string(i) + ".ZIP";
    std::string text = (i < dated ? "03/04/95 " : "") + std::string("Tool ") +
                       std::to_string(i) + " for the board";
    list += name + "  " + text + "\r\n";
    working += name + std::string(13 - name.size(), ' ') + text + "\r\n";
  }
  dir.files["FILES.BBS"] = list;
  dir.files["FILELIST.DOC"] = working;
}

// How many misread descriptions stop a run: more than half, and at least
// three; and never when no other reading does better.
TEST(MisreadingOfTest, StopsOnlyWhenMostAreMisreadAndAnotherReadingFits) {
  const std::string stops =
      " descriptions begin with a date; the list looks like an extended "
      "FILES.BBS: try --extended";
  struct Case {
    int entries, dated;
    std::string misreading;
  } cases[] = {
      {5, 3, "3 of 5" + stops},
      {6, 3, ""},  // half is not most
      {2, 2, ""},  // fewer than three
      {3, 3, "3 of 3" + stops},
      {40, 21, "21 of 40" + stops},
      {40, 20, ""},
  };
  for (const Case& c : cases) {
    MemoryDirectory dir;
    WriteDatedList(dir, c.entries, c.dated);
    CommandLine line;
    line.list_name = "FILES.BBS";
    EXPECT_EQ(MisreadingOf(dir, line), c.misreading)
        << c.dated << " of " << c.entries << " dated";
    // The other readings are made in memory: nothing in the directory
    // changed.
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"FILELIST.DOC", "FILES.BBS"}));
    EXPECT_TRUE(dir.created.empty());
  }
}

// A list whose descriptions are only dates reads no better in any other
// format (--extended leaves them empty), so nothing can be named and the
// run goes on.
TEST(MisreadingOfTest, GoesOnWhenNoOtherReadingFits) {
  MemoryDirectory dir;
  dir.files["FILES.BBS"] =
      "A.ZIP 03/04/95\r\nB.ZIP 03/05/95\r\n"
      "C.ZIP 03/06/95\r\n";
  dir.files["FILELIST.DOC"] =
      "A.ZIP        03/04/95\r\nB.ZIP        03/05/95\r\n"
      "C.ZIP        03/06/95\r\n";
  CommandLine line;
  line.list_name = "FILES.BBS";
  EXPECT_EQ(MisreadingOf(dir, line), "");
}

// A file the guard cannot read leaves the run as it would be without the
// guard: no misreading, nothing thrown. The working list's failure the
// next stage meets in its place; the sysop's list the guard reads (to see
// where a fixed-column reading cut its descriptions, and for every other
// reading) may have become unreadable since the conversion. A read that
// fails in the middle is no shorter file: what came before it tells
// nothing.
TEST(MisreadingOfTest, AFileThatCannotBeReadGivesNoMisreading) {
  struct Case {
    const char* code;
    const char* failing;
    size_t at;  // the byte the reads fail at
  } cases[] = {
      {"/DEF", "FILELIST.DOC", 0}, {"/DEF", "FILELIST.DOC", 100},
      {"/DEF", "FILES.BBS", 0},    {"/DEF", "FILES.BBS", 100},
      {"/PCB", "FILELIST.DOC", 0}, {"/PCB", "FILELIST.DOC", 100},
      {"/PCB", "FILES.BBS", 0},    {"/PCB", "FILES.BBS", 100},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.code) + ", " + c.failing +
                             " failing at byte " + std::to_string(c.at);
    MemoryDirectory dir;
    WriteDatedList(dir, 5, 5);
    CommandLine line;
    line.list_name = "FILES.BBS";
    line.code = c.code;
    // Read whole, the list is misread: the guard has something to say.
    ASSERT_NE(MisreadingOf(dir, line), "") << what;
    dir.read_fails[c.failing] = {1, c.at};
    std::string misreading = "not asked";
    EXPECT_NO_THROW(misreading = MisreadingOf(dir, line)) << what;
    EXPECT_EQ(misreading, "") << what;
  }
}

}  // namespace
}  // namespace veskar
