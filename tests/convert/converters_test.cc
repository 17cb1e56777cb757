/*
 * Runs the list converters on small lists held in a Stage and compares, byte for byte, what they
 * leave in the working list FILELIST.DOC. Each case builds a fresh Stage, stores its list in
 * s.dir, calls the converter on s.w and then reads the outcome from the directory, the commands
 * and the screen. The tables pin down how /DEF, /SF, /PCB and /RBBS lines turn into a name field
 * and a description. The later tests cover what the converters share: readouts, replacing an old
 * working list and error stops. Only /PCB and /RBBS go through a second file and a REN command.
 */
#include "convert/converters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/screen.h"
#include "convert/stage.h"
#include "convert/test_bytes.h"

namespace veskar {
namespace {

using Converter = void (*)(Workplace&, std::string_view);

// Sorts behind FILELIST.DOC, L before S, which fixes the order of the names expected from Names().
const std::string kList = "FILES.BBS";

// ---- /DEF ----------------------------------------------------------------

struct LineCase {
  // Streamed into the failure messages, since all cases share one loop and the source line alone
  // would not tell which of them broke.
  const char* what;
  // A std::string and not a plain pointer, so that a list can carry a NUL byte in its middle.
  std::string list;
  std::string want;
};

// The name runs to the first blank and is filled up to 13 columns; the blanks behind it are
// skipped and the rest is the description. A tab is no blank and takes no column: in "A.ZIP, tab,
// Letter tools" the name is everything before "tools", its 5 and 6 visible characters make 11
// columns, and two blanks bring it to 13. A name that already fills 13 columns or more still gets
// one blank.
TEST(ConvertDefListTest, LineRule) {
  // The name field of an entry without a name; the description then starts in column 14.
  const std::string thirteen = std::string(13, ' ');
  // Two literals below need their odd form. The Ctrl-Z case ends its literal right behind \x1A,
  // because the B of B.ZIP is a hex digit and would be read as part of the escape. The NUL case
  // passes its length, 12, because a string built from the pointer alone would stop at the NUL.
  const LineCase cases[] = {
      {"name, blanks, description", "ABC.ZIP    Letter tools\r\n",
       Working("ABC.ZIP", "Letter tools")},
      {"a 12-character name fills columns 1 to 13", "ABCDEFGH.ZIP Twelve\r\n",
       "ABCDEFGH.ZIP Twelve\r\n"},
      // A longer first word is the name whole, one blank before the
      // description, on one line.
      {"a 13-character first word is followed by one blank",
       "ABCDEFGHI.ZIP Thirteen\r\n", "ABCDEFGHI.ZIP Thirteen\r\n"},
      {"a long name", "longname_utility.zip   A utility\r\n",
       "longname_utility.zip A utility\r\n"},
      {"a name in quotes, blanks and all", "\"My Game v1.2.zip\"  A game\r\n",
       "\"My Game v1.2.zip\" A game\r\n"},
      {"a short name in quotes", "\"A B.ZIP\" x\r\n", "\"A B.ZIP\"    x\r\n"},
      {"a name in quotes alone", "\"My Game.zip\"\r\n", "\"My Game.zip\" \r\n"},
      // Quotes not closed before a blank are no quoted name: the name runs
      // to the first blank, and the check refuses it.
      {"an unclosed quote", "\"My Game v1.2.zip A game\r\n",
       "\"My          Game v1.2.zip A game\r\n"},
      {"a leading blank is an empty name", "  ABC.ZIP Letter\r\n",
       thirteen + "ABC.ZIP Letter\r\n"},
      {"no blank: the whole line is the description", "NOBLANK\r\n",
       thirteen + "NOBLANK\r\n"},
      {"an empty line is 13 blanks", "\r\n", thirteen + "\r\n"},
      {"a tab is part of the name", "A.ZIP\tLetter tools\r\n",
       "A.ZIP\tLetter  tools\r\n"},
      {"a name run on over a tab can reach column 14",
       "ABC.ZIP\tLetter tools\r\n", "ABC.ZIP\tLetter tools\r\n"},
      // 14 bytes, but the tab does not count, so the name ends in column 13.
      {"a tab does not advance the column", "ABCDEFG.ZIP\tX rest\r\n",
       "ABCDEFG.ZIP\tX rest\r\n"},
      {"description keeps inner and trailing blanks",
       "A.ZIP   two  words  \r\n", Working("A.ZIP", "two  words  ")},
      {"LF-only line ends", "A.ZIP one\nB.ZIP two\n",
       Working("A.ZIP", "one") + Working("B.ZIP", "two")},
      {"a lone CR ends a line", "A.ZIP one\rB.ZIP two",
       Working("A.ZIP", "one") + Working("B.ZIP", "two")},
      {"a last line without its line end", "A.ZIP one\r\nB.ZIP two",
       Working("A.ZIP", "one") + Working("B.ZIP", "two")},
      {"a Ctrl-Z ends the list",
       "A.ZIP one\r\n\x1A"
       "B.ZIP two\r\n",
       Working("A.ZIP", "one")},
      {"a NUL byte vanishes", std::string("A.ZIP o\0ne\r\n", 12),
       Working("A.ZIP", "one")},
      {"an empty list", "", ""},
  };
  for (const LineCase& c : cases) {
    // A new Stage for each case, so that the working list of one case is not the old working list
    // of the next.
    Stage s;
    s.dir.files[kList] = c.list;
    ConvertDefList(s.w, kList);
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c.want))
        << c.what << "; list " << Shown(c.list);
    // /DEF turns one line into one line and needs no second pass, so no REN may run; the names
    // checked next show that no FILELIST.$$$ is left either.
    EXPECT_TRUE(s.commands.commands_ran.empty()) << c.what;
    EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"FILELIST.DOC", kList}))
        << c.what;
  }
}

// ---- /SF -----------------------------------------------------------------

// An SFFILES.BBS line: name in 1 to 12, size and date in 13 to 33, the
// description from 34.
std::string Sf(std::string_view name, std::string_view text) {
  // 12 and 21 columns make 33, which puts the text in column 34. Size and date take 17 characters
  // and are padded to 21, so a line with empty text is exactly 33 characters long.
  return Col(name, 12) + Col("   12345 01-01-95", 21) + std::string(text);
}

// /SF goes by fixed columns, not by the first blank. A line that ends before column 34 is still an
// entry, with an empty description, and causes no error stop. In the four-digit case the size ends
// in column 21 and the date fills 24 to 33, so the two blanks in 34 and 35 stay at the front of
// the description.
TEST(ConvertSfListTest, LineRule) {
  const LineCase cases[] = {
      {"name and description", Sf("ABC.ZIP", "Letter tools") + "\r\n",
       Working("ABC.ZIP", "Letter tools")},
      {"columns 13 to 33 are dropped, blanks from 34 kept",
       Sf("ABCDEFGH.ZIP", "  two  ") + "\r\n", "ABCDEFGH.ZIP   two  \r\n"},
      {"34 characters: one description character", Sf("A.ZIP", "x") + "\r\n",
       Working("A.ZIP", "x")},
      {"33 characters: an empty description", Sf("A.ZIP", "") + "\r\n",
       Working("A.ZIP", "")},
      {"32 characters: an empty description, no stop",
       Sf("A.ZIP", "").substr(0, 32) + "\r\n", Working("A.ZIP", "")},
      // The date ends in column 33, within the dropped columns; the readers
      // take the description from its first non-blank.
      {"a four-digit year is dropped with the date",
       "TOOLS.ZIP      912345  04-11-1995  Sysop toolkit.\r\n",
       Working("TOOLS.ZIP", "  Sysop toolkit.")},
      {"a short header line", "Files:\r\n", Working("Files:", "")},
      {"an empty line", "\r\n", Working("", "")},
      {"a 13-character line is a 13-character name", "ABCDEFGHIJKLM\r\n",
       "ABCDEFGHIJKLM \r\n"},
      {"a tab in the name does not advance the column",
       Sf("AB\tC.ZIP", "x") + "\r\n", "AB\tC.ZIP      x\r\n"},
      {"LF-only line ends",
       Sf("A.ZIP", "one") + "\n" + Sf("B.ZIP", "two") + "\n",
       Working("A.ZIP", "one") + Working("B.ZIP", "two")},
      {"a Ctrl-Z ends the list", Sf("A.ZIP", "one") + "\x1A\r\n",
       Working("A.ZIP", "one")},
      {"an empty list", "", ""},
  };
  for (const LineCase& c : cases) {
    Stage s;
    s.dir.files[kList] = c.list;
    ConvertSfList(s.w, kList);
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c.want))
        << c.what << "; list " << Shown(c.list);
    EXPECT_TRUE(s.commands.commands_ran.empty()) << c.what;
  }
}

// ---- /PCB and /RBBS ------------------------------------------------------

// An entry line: name in 1 to 12, size and date in 13 to 32, the
// description from 33.
std::string Entry(std::string_view name, std::string_view text) {
  // 12 and 20 columns make 32, so the text starts in column 33 and an entry with empty text is
  // exactly 32 characters long. The date stands in columns 22 to 29, with blanks up to 32.
  return Col(name, 12) + Col("  12345  01-01-95", 20) + std::string(text) +
         "\r\n";
}

// A continuation line as PCBoard writes it: a bar in column 32 and the text
// from 33.
std::string More(std::string_view text) {
  // The leading blank is what makes the line a continuation; the 31 blanks put the bar in column
  // 32, just before the text /PCB reads.
  return std::string(31, ' ') + "|" + std::string(text) + "\r\n";
}

struct JoinCase {
  const char* what;
  std::string list;
  // /PCB takes a continuation from column 33 on, so the bar is dropped and a line shorter than
  // that adds an empty piece.
  std::string want_pcb;
  // /RBBS skips the leading blanks and takes all that follows, so the bar stays in the text. "
  // short" therefore adds "short" here and nothing but a blank under /PCB.
  std::string want_rbbs;
};

// One blank is put behind every piece, the last and the empty ones too, which is why each wanted
// description ends in a blank. Under /PCB the pieces "One", "Two" and " Three" give "One Two
// Three ", the double blank coming from the third piece's own. Only a leading blank marks a
// continuation: an empty line and a line starting with a tab both open an entry.
TEST(ConvertPcbAndRbbsListTest, JoinRule) {
  const JoinCase cases[] = {
      {"an entry alone", Entry("ABC.ZIP", "Letter tools"),
       Working("ABC.ZIP", "Letter tools "),
       Working("ABC.ZIP", "Letter tools ")},
      {"entry, continuation, continuation",
       Entry("ABC.ZIP", "One") + More("Two") + More(" Three"),
       Working("ABC.ZIP", "One Two  Three "),
       Working("ABC.ZIP", "One |Two | Three ")},
      {"two entries", Entry("A.ZIP", "one") + Entry("B.ZIP", "two"),
       Working("A.ZIP", "one ") + Working("B.ZIP", "two "),
       Working("A.ZIP", "one ") + Working("B.ZIP", "two ")},
      {"an entry line of exactly 32 characters", Entry("ABC.ZIP", ""),
       Working("ABC.ZIP", " "), Working("ABC.ZIP", " ")},
      {"a short entry line has an empty piece", "ABC.ZIP\r\n",
       Working("ABC.ZIP", " "), Working("ABC.ZIP", " ")},
      {"an empty line is an entry with an empty name",
       Entry("A.ZIP", "one") + "\r\n" + Entry("B.ZIP", "two"),
       Working("A.ZIP", "one ") + Working("", " ") + Working("B.ZIP", "two "),
       Working("A.ZIP", "one ") + Working("", " ") + Working("B.ZIP", "two ")},
      {"a short continuation line", Entry("A.ZIP", "one") + "   short\r\n",
       Working("A.ZIP", "one  "), Working("A.ZIP", "one short ")},
      {"a continuation of one blank", Entry("A.ZIP", "one") + " \r\n",
       Working("A.ZIP", "one  "), Working("A.ZIP", "one  ")},
      {"continuation lines before the first entry belong to none",
       More("orphan") + More("two") + Entry("A.ZIP", "one"),
       Working("A.ZIP", "one "), Working("A.ZIP", "one ")},
      {"a tab first is an entry line", "\tTAB.ZIP" + Entry("", "x").substr(8),
       "\tTAB.ZIP      x \r\n", "\tTAB.ZIP      x \r\n"},
      {"LF-only line ends", Col("A.ZIP", 32) + "one\n" + Col(" ", 32) + "two\n",
       Working("A.ZIP", "one two "), Working("A.ZIP", "one two ")},
      {"a Ctrl-Z ends the list",
       Entry("A.ZIP", "one") + "\x1A" + More("hidden"),
       Working("A.ZIP", "one "), Working("A.ZIP", "one ")},
      {"an empty list", "", "", ""},
  };
  for (const JoinCase& c : cases) {
    // The same list goes through both converters, each on its own Stage, so a difference between
    // the two wanted texts comes from the converter alone.
    for (bool pcb : {true, false}) {
      Stage s;
      s.dir.files[kList] = c.list;
      (pcb ? ConvertPcbList : ConvertRbbsList)(s.w, kList);
      const std::string& want = pcb ? c.want_pcb : c.want_rbbs;
      EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(want))
          << (pcb ? "/PCB " : "/RBBS ") << c.what << "; list " << Shown(c.list);
    }
  }
}

// An entry line as a board writes it: the size ending in column 21, the
// date from column 24 with a two- or four-digit year, two blanks, the text.
std::string Dated(std::string_view name, std::string_view date,
                  std::string_view text) {
  // The name and the 11 characters behind it fill 23 columns, so the date starts in 24. A
  // two-digit year ends it in column 31 and the text starts in 34; a four-digit year ends it in 33
  // and moves the text to 36.
  return Col(name, 12) + "    12345  " + std::string(date) + "  " +
         std::string(text) + "\r\n";
}

// Lines that hold no entry give none, and a four-digit year is read as the
// year it is: the description starts where it does after a two-digit one.
TEST(ConvertPcbAndRbbsListTest, LinesOfNoEntryAndFourDigitYears) {
  // Only 26 characters long, so /PCB finds nothing from column 33 on, while /RBBS takes the whole
  // text. The last case below shows both.
  const std::string header = "   *** BATCH UTILITIES ***\r\n";
  // Centred, its text reaches past column 33.
  const std::string centred = Col("", 26) + "*** BATCH UTILITIES ***\r\n";
  // The leading blank is the second of the two behind the date, the trailing one is added behind
  // the piece. Both forms of the year must give these same bytes.
  const std::string tools = Working("TOOLS.ZIP", " Sysop toolkit. ");
  // Behind a four-digit year the description is taken from column 35 instead of 33. That needs the
  // same separator twice and a blank behind the year: "04-11-1995x" and "04-11/1995" fail this, so
  // the text is cut at column 33, where the year's last digit stands, and begins with "5".
  const JoinCase cases[] = {
      {"two-digit year", Dated("TOOLS.ZIP", "04-11-95", "Sysop toolkit."),
       tools, tools},
      {"four-digit year", Dated("TOOLS.ZIP", "04-11-1995", "Sysop toolkit."),
       tools, tools},
      {"four-digit year parted by slashes",
       Dated("TOOLS.ZIP", "04/11/1995", "Sysop toolkit."), tools, tools},
      {"four-digit year, then a continuation",
       Dated("TOOLS.ZIP", "04-11-1995", "Sysop") + More("toolkit."),
       Working("TOOLS.ZIP", " Sysop toolkit. "),
       Working("TOOLS.ZIP", " Sysop |toolkit. ")},
      {"four-digit year at the line's end", Dated("A.ZIP", "04-11-1995", ""),
       Working("A.ZIP", "  "), Working("A.ZIP", "  ")},
      {"no date: column 33 as ever",
       Col("A.ZIP", 12) + "    12345  04-11-1995x text\r\n",
       Working("A.ZIP", "5x text "), Working("A.ZIP", "5x text ")},
      {"mixed separators are no date",
       Col("A.ZIP", 12) + "    12345  04-11/1995  text\r\n",
       Working("A.ZIP", "5  text "), Working("A.ZIP", "5  text ")},
      {"an indented header before the first entry",
       header + Dated("TOOLS.ZIP", "04-11-95", "Sysop toolkit."), tools, tools},
      {"a centred header before the first entry",
       centred + Dated("TOOLS.ZIP", "04-11-1995", "Sysop toolkit."), tools,
       tools},
      // An empty line is an entry line with no name, which the check drops;
      // the header joins it there.
      {"a blank line and a header before the first entry",
       "\r\n" + header + Dated("TOOLS.ZIP", "04-11-95", "Sysop toolkit."),
       Working("", "  ") + tools,
       Working("", " *** BATCH UTILITIES *** ") + tools},
  };
  for (const JoinCase& c : cases) {
    for (bool pcb : {true, false}) {
      Stage s;
      s.dir.files[kList] = c.list;
      (pcb ? ConvertPcbList : ConvertRbbsList)(s.w, kList);
      const std::string& want = pcb ? c.want_pcb : c.want_rbbs;
      EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(want))
          << (pcb ? "/PCB " : "/RBBS ") << c.what << "; list " << Shown(c.list);
    }
  }
}

TEST(ConvertPcbAndRbbsListTest, CompactionRenamesTheCopyBack) {
  for (Converter convert : {ConvertPcbList, ConvertRbbsList}) {
    Stage s;
    s.dir.files[kList] = Entry("A.ZIP", "one") + Entry("B.ZIP", "two");
    convert(s.w, kList);
    // REN gets the copy's name first. FakeCommands refuses a target that already exists, so
    // FILELIST.DOC has to be removed before this command runs.
    EXPECT_EQ(s.commands.commands_ran,
              std::vector<std::string>{"REN FILELIST.$$$ FILELIST.DOC"});
    EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"FILELIST.DOC", kList}));
    // The joined entries are first written to FILELIST.DOC and then copied to FILELIST.$$$, hence
    // this order.
    EXPECT_EQ(s.dir.created,
              (std::vector<std::string>{"FILELIST.DOC", "FILELIST.$$$"}));
    EXPECT_EQ(s.dir.removed, std::vector<std::string>{"FILELIST.DOC"});
    // The list itself is only read.
    EXPECT_EQ(s.dir.files[kList],
              Entry("A.ZIP", "one") + Entry("B.ZIP", "two"));
  }
}

// When the rename fails, the working list is simply missing and the copy
// stays; the next stage stops on it.
TEST(ConvertPcbAndRbbsListTest, AFailedRenameIsNotExamined) {
  Stage s;
  s.dir.files[kList] = Entry("A.ZIP", "one");
  // The old FILELIST.DOC is already removed when REN is run, so a refused rename leaves the copy
  // as the only form of the result.
  s.commands.rename_fails = true;
  ConvertPcbList(s.w, kList);
  EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"FILELIST.$$$", kList}));
  EXPECT_EQ(s.dir.files["FILELIST.$$$"], Working("A.ZIP", "one "));
  // Index 39 is column 40. The converter returns normally and reports the end as after a good
  // rename.
  EXPECT_EQ(s.screen.Row(10).substr(39, 6), "Done..");
}

// An old working list, in any letter case, is emptied and rewritten.
TEST(ConversionFrameTest, ReplacesAnOldWorkingList) {
  Stage s;
  s.dir.files[kList] = "A.ZIP one\r\n";
  // Spelled in small letters, so the converter has to find it regardless of case instead of making
  // a second file. It is also longer than the new contents, so bytes left over from it would show.
  s.dir.files["filelist.doc"] = "old lines\r\nmore old lines\r\n";
  ConvertDefList(s.w, kList);
  // Capitals sort before small letters, so the list comes first here, unlike in the other tests.
  // The old spelling of the name is kept.
  EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{kList, "filelist.doc"}));
  EXPECT_EQ(s.dir.files["filelist.doc"], Working("A.ZIP", "one"));
}

// ---- the frame -----------------------------------------------------------

TEST(ConversionFrameTest, FileTypeTextReadoutsAndDone) {
  struct Case {
    Converter convert;
    const char* file_type;
  } cases[] = {
      {ConvertDefList, "Default or FILES.BBS type format."},
      {ConvertExtendedDefList, "Default or FILES.BBS type format."},
      {ConvertSfList, "SpitFire or SFFILES.BBS type format."},
      {ConvertPcbList, "PCBoard or DIR##. type format."},
      {ConvertRbbsList, "RBBS or ##.DIR type format."},
  };
  for (const Case& c : cases) {
    Stage s;
    CellRecorder cells;
    // Set before the conversion runs: the screen row keeps only the last readout, the recorder
    // keeps each one in turn.
    s.screen.set_sink(&cells);
    // Three lines of every kind: entries for /PCB and /RBBS, and a
    // continuation line in the middle, which is counted like the others.
    s.dir.files[kList] =
        Entry("A.ZIP", "one") + More("more") + Entry("B.ZIP", "two");
    c.convert(s.w, kList);
    // Index 24 is column 25, and 56 columns reach the end of the 80-column row, so the rest of the
    // row must be blank.
    EXPECT_EQ(s.screen.Row(6).substr(24), Col(c.file_type, 56)) << c.file_type;
    // One readout after each line, rounded down: 1 of 3 lines is 33, 2 of 3 is 66 and 3 of 3 is
    // 100.
    EXPECT_EQ(cells.At(10, 31),
              (std::vector<std::string>{" 33 ", " 66 ", " 100 "}))
        << c.file_type;
    EXPECT_EQ(s.screen.Row(10), Col(Col("", 30) + " 100     Done..", 80))
        << c.file_type;
    // The cursor is left at the start of the row below, ready for the next output.
    EXPECT_EQ(s.screen.row(), 11);
    EXPECT_EQ(s.screen.column(), 1);
  }
}

// Without lines there is no percentage to show, but the end is still reported and the working list
// is empty.
TEST(ConversionFrameTest, EmptyListShowsNoReadout) {
  Stage s;
  CellRecorder cells;
  s.screen.set_sink(&cells);
  s.dir.files[kList] = "";
  ConvertPcbList(s.w, kList);
  EXPECT_TRUE(cells.At(10, 31).empty());
  EXPECT_EQ(s.screen.Row(10).substr(30), Col("         Done..", 50));
  EXPECT_EQ(s.dir.files["FILELIST.DOC"], "");
}

TEST(ConversionFrameTest, FileFailuresAreErrorStops) {
  struct Case {
    const char* what;
    std::string list_name;
    Error want;
  } cases[] = {
      {"a missing list", "NOSUCH.BBS", Error::kFileNotFound},
      {"an empty list name", "", Error::kBadFileNameOrNumber},
      {"a list name with a forbidden byte", "A+B.BBS", Error::kBadFileName},
  };
  for (const Case& c : cases) {
    for (Converter convert : {ConvertDefList, ConvertExtendedDefList,
                              ConvertSfList, ConvertPcbList, ConvertRbbsList}) {
      Stage s;
      try {
        convert(s.w, c.list_name);
        // Without this a converter that simply returned would pass. It does not end the test, so
        // the remaining converters still run.
        ADD_FAILURE() << c.what << ": no error stop";
      } catch (const ErrorStop& e) {
        EXPECT_EQ(e.error(), c.want) << c.what << ": " << e.what();
      }
      // The file type text is up before the list is opened, and no working
      // list is made.
      EXPECT_NE(s.screen.Row(6).substr(24, 10), Col("", 10)) << c.what;
      // The directory started out empty, so this shows that the list is opened before the working
      // list is created.
      EXPECT_TRUE(s.dir.files.empty()) << c.what;
    }
  }
}

TEST(ConversionFrameTest, AFullDiskStopsTheConversion) {
  Stage s;
  // No blank in it, so the whole line is the description: 13 blanks, 2000 characters and the line
  // end make 2015 bytes, more than the 1000 of disk_room.
  s.dir.files[kList] = std::string(2000, 'x') + "\r\n";
  s.dir.disk_room = 1000;
  try {
    ConvertDefList(s.w, kList);
    ADD_FAILURE() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kDiskFull);
  }
}

}  // namespace
}  // namespace veskar
