/*
 * Exercises CheckArchives, which compares the working list FILELIST.DOC with the archives in the
 * folder and leaves in it the entries whose archive is there. Every test builds a fresh Stage,
 * fills its in-memory directory, runs the check on the stage's workplace, and reads the results
 * back from the directory, the screen, the commands run, the notes or the log. The order the tests
 * pin down is: open the working list, run the listing command into ZIPNAME.DOC, judge the entries
 * line by line, delete the old list and the listing, then rename FILELIST.$$$ into place. Two
 * tests run a converter first, so that the check reads the list the converter left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "base/run_log.h"
#include "convert/converters.h"
#include "convert/stage.h"
#include "convert/test_bytes.h"

namespace veskar {
namespace {

// Both commands are compared character for character with what the stage recorded, so the two
// spaces before /O:N count.
const std::string kListing = "DIR *.ZIP /B  /O:N > ZIPNAME.DOC";
// REN does not replace an existing file, so FILELIST.DOC has to be deleted before this runs.
const std::string kRename = "REN FILELIST.$$$ FILELIST.DOC";

// Row 11 from the notes column on.
std::string NoteCells(const Screen& screen) {
  // substr counts from 0 and screen columns from 1, so offset 48 is column 49. From there 32 cells
  // reach the end of the 80-column row, which is why expected notes are padded to 32.
  return screen.Row(11).substr(48);
}

// One row of the table below. The last two fields default to empty, so a row that expects no
// reports leaves them out; a row that expects only remarks must still give {} for
// want_not_updated.
struct CheckCase {
  const char* what;
  std::string working;
  std::vector<std::string> archives;  // the ZIP files in the directory
  std::string want;                   // FILELIST.DOC afterwards
  // A float because CheckArchives returns its count as one; the counts here are small whole
  // numbers, so exact comparison holds.
  float want_found;
  // The wording depends on the count of kept entries against the lines of the working list, not
  // against the archives present. Zero kept gives "FILES NOT FOUND!", all lines kept gives "ALL
  // FILES FOUND!", and anything between gives the number. Four lines that list A.ZIP three times
  // and B.ZIP once keep two, so the note is " 2 FILES FOUND!" though both archives are there.
  std::string want_note;
  std::vector<std::string> want_not_updated = {};  // sorted
  std::vector<std::string> want_remarks = {};
};

// Sorting frees the comparison from the order in which the check reports. Duplicates are left in
// on purpose: an archive told twice would show up twice and fail the row that wants it told once.
std::vector<std::string> NotUpdatedNames(const RunNotes& notes) {
  std::vector<std::string> names;
  for (const NotUpdated& n : notes.not_updated) names.push_back(n.archive);
  std::sort(names.begin(), names.end());
  return names;
}

// Each row runs the whole check and looks at all its effects together: the returned count, the
// rewritten list, the note, the reports, the cursor, the commands and the files left behind.
TEST(CheckArchivesTest, KeepsTheLinesWhoseArchiveIsPresent) {
  const std::string a = Working("A.ZIP", "one"), b = Working("B.ZIP", "two"),
                    c = Working("C.ZIP", "three"), d = Working("D.ZIP", "four"),
                    e = Working("E.ZIP", "five");
  // Expected lists are built from the same Working lines as the input, so a kept entry must come
  // through byte for byte, in its original order and letter case. The exception is the row of
  // names alone, where the name moves out of the description field: Working("", "A.ZIP") comes
  // back as Working("A.ZIP", "").
  const CheckCase cases[] = {
      {"every archive present",
       a + b,
       {"A.ZIP", "B.ZIP"},
       a + b,
       2,
       "ALL FILES FOUND!"},
      {"three of five",
       a + b + c + d + e,
       {"A.ZIP", "C.ZIP", "E.ZIP"},
       a + c + e,
       3,
       " 3 FILES FOUND!"},
      {"no archive in the directory", a + b, {}, "", 0, "FILES NOT FOUND!"},
      {"none of the list's archives",
       a + b,
       {"X.ZIP"},
       "",
       0,
       "FILES NOT FOUND!"},
      {"letter case does not matter, either way",
       Working("abc.zip", "x") + Working("DEF.ZIP", "y"),
       {"ABC.ZIP", "def.zip"},
       Working("abc.zip", "x") + Working("DEF.ZIP", "y"),
       2,
       "ALL FILES FOUND!"},
      {"a description naming another present archive counts once",
       Working("A.ZIP", "see B.ZIP") + b + Working("C.ZIP", "see B.ZIP"),
       {"A.ZIP", "B.ZIP"},
       Working("A.ZIP", "see B.ZIP") + b,
       2,
       " 2 FILES FOUND!"},
      {"AB.ZIP does not keep the line of CAB.ZIP",
       Working("CAB.ZIP", "x") + Working("AB.ZIP", "y"),
       {"AB.ZIP"},
       Working("AB.ZIP", "y"),
       1,
       " 1 FILES FOUND!"},
      {"a line with an empty name is never kept",
       Working("", "A.ZIP mentioned") + a,
       {"A.ZIP"},
       a,
       1,
       " 1 FILES FOUND!"},
      // A FILES.BBS line of a name alone reaches the check nameless, the
      // name as its description.
      {"a name alone is the entry of its present archive, with no "
       "description",
       Working("", "A.ZIP") + b + Working("", "longname_utility.zip"),
       {"A.ZIP", "B.ZIP", "longname_utility.zip"},
       Working("A.ZIP", "") + b + "longname_utility.zip \r\n",
       3,
       "ALL FILES FOUND!"},
      {"a word alone whose archive is not there is no entry",
       Working("", "UTILITIES") + Working("", "GONE.ZIP") + a,
       {"A.ZIP"},
       a,
       1,
       " 1 FILES FOUND!"},
      {"a short line without a name field",
       "orphan A.ZIP \r\n" + a,
       {"A.ZIP"},
       a,
       1,
       " 1 FILES FOUND!"},
      {"a name with a path is not the archive here",
       Working("..\\A.ZIP", "x"),
       {"A.ZIP"},
       "",
       0,
       "FILES NOT FOUND!"},
      {"a 12-character name",
       Working("ABCDEFGH.ZIP", "x"),
       {"ABCDEFGH.ZIP"},
       Working("ABCDEFGH.ZIP", "x"),
       1,
       "ALL FILES FOUND!"},
      {"an archive listed three times keeps its last entry, in its place",
       a + b + Working("A.ZIP", "again") + Working("a.zip", "last"),
       {"A.ZIP", "B.ZIP"},
       b + Working("a.zip", "last"),
       2,
       " 2 FILES FOUND!",
       {},
       {"A.ZIP: listed 3 times; the last description was used"}},
      {"case twins each get the entry of their exact name",
       Working("game.zip", "lower") + Working("GAME.ZIP", "upper"),
       {"GAME.ZIP", "game.zip"},
       Working("game.zip", "lower") + Working("GAME.ZIP", "upper"),
       2,
       "ALL FILES FOUND!"},
      {"case twins without an exact name: neither is updated",
       Working("Game.Zip", "which?") + a,
       {"GAME.ZIP", "game.zip", "A.ZIP"},
       a,
       1,
       " 1 FILES FOUND!",
       {"GAME.ZIP", "game.zip"}},
      {"a twin named exactly is updated, the other reported",
       Working("Game.Zip", "which?") + Working("GAME.ZIP", "upper"),
       {"GAME.ZIP", "game.zip"},
       Working("GAME.ZIP", "upper"),
       1,
       " 1 FILES FOUND!",
       {"game.zip"}},
      {"a present archive whose name no archive may bear is not updated, "
       "told once",
       Working("a\\b.zip", "x") + a + Working("A\\B.ZIP", "y"),
       {"A\\B.ZIP", "A.ZIP"},
       a,
       1,
       " 1 FILES FOUND!",
       {"A\\B.ZIP"}},
      {"an entry of a refused name whose archive is absent is not told",
       Working("A\\B.ZIP", "x") + a,
       {"A.ZIP", "A\\C.ZIP"},
       a,
       1,
       " 1 FILES FOUND!"},
      {"names DOS could not have, long ones and quoted ones are names",
       Working("a;b.zip", "x") + Working("longname_utility.zip", "long") +
           Working("\"My Game v1.2.zip\"", "game") +
           Working("Doom_Shareware_1.9.zip", "doom"),
       {"A;B.ZIP", "LONGNAME_UTILITY.ZIP", "My Game v1.2.zip",
        "Doom_Shareware_1.9.zip"},
       Working("a;b.zip", "x") + Working("longname_utility.zip", "long") +
           Working("\"My Game v1.2.zip\"", "game") +
           Working("Doom_Shareware_1.9.zip", "doom"),
       4,
       "ALL FILES FOUND!"},
      {"a present file of no archive format is not updated, and told",
       a + Working("A.TXT", "x"),
       {"A.ZIP", "A.TXT"},
       a,
       1,
       " 1 FILES FOUND!",
       {"A.TXT"}},
  };
  for (const CheckCase& k : cases) {
    Stage s;
    s.dir.files["FILELIST.DOC"] = k.working;
    // Two bytes are enough for the *.ZIP names, because the listing vouches for those. They do not
    // make an archive of a file the listing leaves out: A.TXT holds the same "PK" and is reported
    // as not updated.
    for (const std::string& name : k.archives) s.dir.files[name] = "PK";
    float found = CheckArchives(s.w);
    EXPECT_EQ(found, k.want_found) << k.what;
    // Shown makes line ends and other control characters visible, so a failure message tells a
    // missing \r from a missing line.
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(k.want))
        << k.what << "; working list " << Shown(k.working);
    EXPECT_EQ(NoteCells(s.screen), Col(k.want_note, 32)) << k.what;
    EXPECT_EQ(NotUpdatedNames(s.notes), k.want_not_updated) << k.what;
    EXPECT_EQ(s.notes.remarks, k.want_remarks) << k.what;
    EXPECT_EQ(s.screen.Row(11).substr(39, 6), "Done..") << k.what;
    // The cursor must stand at the start of row 12, so that whatever is printed next does not land
    // on the finished row 11.
    EXPECT_EQ(s.screen.row(), 12) << k.what;
    EXPECT_EQ(s.screen.column(), 1) << k.what;
    // Equality of the whole vector checks the order, listing before rename, and also that no other
    // command was run.
    EXPECT_EQ(s.commands.commands_ran,
              (std::vector<std::string>{kListing, kRename}))
        << k.what;
    // Only the archives and the new list may remain. ZIPNAME.DOC must have been deleted and
    // FILELIST.$$$ renamed; either one left over would be an extra name here.
    std::vector<std::string> left = k.archives;
    left.push_back("FILELIST.DOC");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(s.dir.Names(), left) << k.what << ": work files left";
  }
}

// The listing is taken line by line, whole, as names.
TEST(CheckArchivesTest, TakesEachListingLineWholeAsAName) {
  // These rows put no archive in the directory. Whatever is kept is kept on the word of the
  // listing text alone, which makes its parsing visible: line ends, empty lines, repeated names.
  // The LF-only row lists B before A in the working list and A before B in the listing, and the
  // working list's order wins.
  struct Case {
    const char* what;
    std::string listing;
    std::string working;
    std::string want;
  } cases[] = {
      {"an empty listing line matches no empty name", "\r\nA.ZIP\r\n",
       Working("", "x") + Working("A.ZIP", "a"), Working("A.ZIP", "a")},
      {"a name listed twice keeps its line once", "A.ZIP\r\na.zip\r\n",
       Working("A.ZIP", "a"), Working("A.ZIP", "a")},
      {"LF-only listing line ends", "A.ZIP\nB.ZIP\n",
       Working("B.ZIP", "b") + Working("A.ZIP", "a"),
       Working("B.ZIP", "b") + Working("A.ZIP", "a")},
      {"a message in the listing is a name like any other",
       "File not found\r\n", Working("A.ZIP", "a"), ""},
  };
  for (const Case& c : cases) {
    Stage s;
    s.dir.files["FILELIST.DOC"] = c.working;
    // Sets the text the listing command delivers, in place of names drawn from the directory.
    s.commands.listing = c.listing;
    CheckArchives(s.w);
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c.want))
        << c.what << "; listing " << Shown(c.listing);
  }
}

// Follows the percentage cell by cell, which the final screen cannot show because each value
// overwrites the one before.
TEST(CheckArchivesTest, ReadoutClimbsToOneHundred) {
  Stage s;
  CellRecorder cells;
  s.screen.set_sink(&cells);
  // Three lines, so the readout after line n is n * 100 / 3 with the fraction dropped: 33.3 shows
  // as 33, 66.7 as 66, then 100. It counts lines judged, not archives found; only B.ZIP is present
  // here and it still reaches 100.
  s.dir.files["FILELIST.DOC"] =
      Working("A.ZIP", "a") + Working("B.ZIP", "b") + Working("C.ZIP", "c");
  s.dir.files["B.ZIP"] = "PK";
  EXPECT_EQ(CheckArchives(s.w), 1);
  EXPECT_EQ(cells.At(11, 31),
            (std::vector<std::string>{" 33 ", " 66 ", " 100 "}));
  // Offset 30 is column 31, where the readout starts. "Done.." follows at column 40 and the note
  // at column 49.
  EXPECT_EQ(s.screen.Row(11).substr(30),
            Col(" 100     Done..    1 FILES FOUND!", 50));
  // The count and its words are two items on one screen line.
  EXPECT_EQ(cells.At(11, 49), (std::vector<std::string>{" 1 "}));
  // " 1 " takes columns 49 to 51, which puts the words at column 52.
  EXPECT_EQ(cells.At(11, 52), (std::vector<std::string>{"FILES FOUND!"}));
}

// With no lines there is no percentage to work out, so column 31 is never written. Zero kept out
// of zero lines reads as "FILES NOT FOUND!", not as "ALL FILES FOUND!", and the listing and the
// rename still run.
TEST(CheckArchivesTest, EmptyWorkingListFindsNothing) {
  Stage s;
  CellRecorder cells;
  s.screen.set_sink(&cells);
  s.dir.files["FILELIST.DOC"] = "";
  s.dir.files["A.ZIP"] = "PK";
  EXPECT_EQ(CheckArchives(s.w), 0);
  EXPECT_TRUE(cells.At(11, 31).empty());
  EXPECT_EQ(s.screen.Row(11).substr(30),
            Col("         Done..   FILES NOT FOUND!", 50));
  EXPECT_EQ(s.commands.commands_ran,
            (std::vector<std::string>{kListing, kRename}));
  // The listing was made and is gone again; the empty working list stays.
  EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"A.ZIP", "FILELIST.DOC"}));
  EXPECT_EQ(s.dir.files["FILELIST.DOC"], "");
  // The old list goes first, then the listing. Since a FILELIST.DOC exists at the end, both the
  // deletion of the old one and the rename must have happened, in that order.
  EXPECT_EQ(s.dir.removed,
            (std::vector<std::string>{"FILELIST.DOC", "ZIPNAME.DOC"}));
}

// All three rows end in the same error, file not found; the place it carries and the commands
// already run tell how far the check had got.
TEST(CheckArchivesTest, FileFailuresAreErrorStops) {
  struct Case {
    const char* what;
    const char* working;  // null: no FILELIST.DOC
    bool listing_fails;
    // A missing working list fails before any command is run. A missing listing is noticed only
    // when the first entry needs it, after that line's readout: one line of one is 100. With no
    // entries nothing opens the listing, so its absence surfaces when it is deleted, and the
    // rename is never reached.
    uint16_t want_where;
    std::vector<std::string> want_commands;
    std::string want_readout;  // row 11 from column 31
  } cases[] = {
      {"no working list", nullptr, false, where::kOpenRead, {}, ""},
      {"no listing, found on the first line",
       "A.ZIP        a\r\n",
       true,
       where::kOpenRead,
       {kListing},
       " 100 "},
      {"no listing and an empty working list: found at its deletion",
       "",
       true,
       where::kDelete,
       {kListing},
       ""},
  };
  for (const Case& c : cases) {
    Stage s;
    // Leaving the key out is what makes the file missing; storing "" would create an empty list,
    // which is the third row.
    if (c.working) s.dir.files["FILELIST.DOC"] = c.working;
    s.commands.listing_fails = c.listing_fails;
    try {
      CheckArchives(s.w);
      ADD_FAILURE() << c.what << ": no error stop";
    } catch (const ErrorStop& e) {
      EXPECT_EQ(e.error(), Error::kFileNotFound) << c.what << ": " << e.what();
      EXPECT_EQ(e.where(), c.want_where) << c.what;
    }
    s.channels.CloseAllQuietly();
    EXPECT_EQ(s.commands.commands_ran, c.want_commands) << c.what;
    EXPECT_EQ(s.screen.Row(11).substr(30, 5), Col(c.want_readout, 5)) << c.what;
  }
}

// A listing the disk could not take whole stops the run with the cause,
// rather than leaving archives out.
TEST(CheckArchivesTest, AListingCutShortIsTheErrorStopForItsCause) {
  Stage s;
  s.dir.files["FILELIST.DOC"] = Working("A.ZIP", "a") + Working("B.ZIP", "b");
  s.dir.files["A.ZIP"] = "PK";
  s.dir.files["B.ZIP"] = "PK";
  // Both archives are present, so a listing cut short would make the check drop entries that
  // belong in the list. The stop has to come before the first line is judged, and it names the
  // listing, not the working list.
  s.commands.listing_write = FsStatus::kDiskFull;
  try {
    CheckArchives(s.w);
    ADD_FAILURE() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kDiskFull) << e.what();
    EXPECT_EQ(e.names(), (std::vector<std::string>{"ZIPNAME.DOC"}));
  }
  // Nothing was judged: no readout, no note.
  EXPECT_EQ(s.screen.Row(11).substr(30), std::string(50, ' '));
}

// The check after each converter, on one list of each format.
TEST(CheckArchivesTest, AfterEachConverter) {
  using Converter = void (*)(Workplace&, std::string_view);
  // Each list holds the same three entries in its format's layout, and the /PCB and /RBBS ones add
  // a continuation line under A.ZIP. That line must not be taken for an entry of its own.
  struct Case {
    const char* format;
    Converter convert;
    std::string list;
  } cases[] = {
      {"/DEF", ConvertDefList, "A.ZIP  one\r\nB.ZIP  two\r\nC.ZIP  three\r\n"},
      {"/SF", ConvertSfList,
       Col("A.ZIP", 33) + "one\r\n" + Col("B.ZIP", 33) + "two\r\n" +
           Col("C.ZIP", 33) + "three\r\n"},
      {"/PCB", ConvertPcbList,
       Col("A.ZIP", 32) + "one\r\n" + Col(" ", 32) + "more\r\n" +
           Col("B.ZIP", 32) + "two\r\n" + Col("C.ZIP", 32) + "three\r\n"},
      {"/RBBS", ConvertRbbsList,
       Col("A.ZIP", 32) + "one\r\n  more\r\n" + Col("B.ZIP", 32) + "two\r\n" +
           Col("C.ZIP", 32) + "three\r\n"},
  };
  for (const Case& c : cases) {
    Stage s;
    s.dir.files["LIST"] = c.list;
    // Lower case on disk against A.ZIP in the list: the two match, and the kept line has the
    // list's spelling while the file keeps its own.
    s.dir.files["a.zip"] = "PK";
    s.dir.files["C.ZIP"] = "PK";
    c.convert(s.w, "LIST");
    EXPECT_EQ(CheckArchives(s.w), 2) << c.format;
    const std::string& kept = s.dir.files["FILELIST.DOC"];
    // The name field is 12 wide and followed by a space, so "A.ZIP" plus 8 spaces makes 13
    // characters and the description starts at the 14th.
    EXPECT_EQ(kept.substr(0, 14), "A.ZIP        o") << c.format << Shown(kept);
    // The leading \r\n proves that C.ZIP starts a line of its own and has not been joined to the
    // description before it.
    EXPECT_NE(kept.find("\r\nC.ZIP        three"), std::string::npos)
        << c.format << Shown(kept);
    EXPECT_EQ(NoteCells(s.screen), Col(" 2 FILES FOUND!", 32)) << c.format;
    EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"C.ZIP", "FILELIST.DOC",
                                                       "LIST", "a.zip"}))
        << c.format;
  }
}

// Lines of a list that hold no entry (headers, rules, blank lines) give no
// report line in any format; the entries around them keep their own line
// numbers.
TEST(CheckArchivesTest, LinesOfNoEntryAreNotReported) {
  using Converter = void (*)(Workplace&, std::string_view);
  const std::string rule(60, '-');
  // Builds an entry with size and date columns. The name takes 12 characters and the middle part
  // 21, so the text starts after 33, the same place as in the /SF list of the test above.
  auto fixed = [](std::string_view name, std::string_view text) {
    return Col(name, 12) + "    12345  07-16-95  " + std::string(text) + "\r\n";
  };
  const struct {
    const char* format;
    Converter convert;
    std::string list;
  } cases[] = {
      {"/DEF", ConvertDefList,
       "*** BATCH UTILITIES ***\r\n" + rule + "\r\n--- --- ---\r\n\r\n" +
           "A.ZIP one\r\n==== Games ====\r\nGONE.ZIP two\r\n"},
      {"/DEF --extended", ConvertExtendedDefList,
       "*** BATCH UTILITIES ***\r\n" + rule + "\r\n--- --- ---\r\n\r\n" +
           "A.ZIP one\r\n==== Games ====\r\nGONE.ZIP two\r\n"},
      {"/SF", ConvertSfList,
       "*** BATCH UTILITIES ***\r\n" + rule + "\r\n--- --- ---\r\n\r\n" +
           fixed("A.ZIP", "one") + "==== Games ====\r\n" +
           fixed("GONE.ZIP", "two")},
      {"/PCB", ConvertPcbList,
       "   *** BATCH UTILITIES ***\r\n" + Col("", 26) +
           "*** BATCH UTILITIES ***\r\n" + rule + "\r\n\r\n" +
           fixed("A.ZIP", "one") + "==== Games ====\r\n" +
           fixed("GONE.ZIP", "two")},
      {"/RBBS", ConvertRbbsList,
       "   *** BATCH UTILITIES ***\r\n" + Col("", 26) +
           "*** BATCH UTILITIES ***\r\n" + rule + "\r\n\r\n" +
           fixed("A.ZIP", "one") + "==== Games ====\r\n" +
           fixed("GONE.ZIP", "two")},
  };
  for (const auto& c : cases) {
    Stage s;
    RunLog log(false);
    // The log has to be attached before the converter runs, since the line numbers in the report
    // refer to the source list and not to the working list.
    s.w.log = &log;
    s.dir.files["LIST"] = c.list;
    s.dir.files["A.ZIP"] = "PK";
    c.convert(s.w, "LIST");
    EXPECT_EQ(CheckArchives(s.w), 1) << c.format;
    // The check finds A.ZIP but does not settle its fate. Without this call the report would give
    // it as failed, "not reached".
    log.Outcome("A.ZIP", Fate::kUpdated, "");
    std::string report;
    for (const RunLog::Line& line : log.Report({"A.ZIP"}))
      report += std::string(FateWord(line.fate)) + "\t" + line.name + "\t" +
                line.detail + "\n";
    EXPECT_EQ(report, "updated\tA.ZIP\tline 5\nabsent\tGONE.ZIP\tline 7\n")
        << c.format << "; list " << Shown(c.list);
  }
}

// An archive of any format VESKAR knows is present under any name: the
// listing gives the *.ZIP files, and a name it lacks is looked for among
// the folder's other files, each told by its first bytes.
TEST(CheckArchivesTest, FindsArchivesOfEveryFormatByTheirSignature) {
  using namespace std::string_literals;
  // The ZOO mark lies 20 bytes into the file and the ACE mark 7 bytes in, so the filler in front
  // shows that the check looks for them at their offsets and not only at the start.
  const std::string zoo = std::string(20, 'Z') + "\xDC\xA7\xC4\xFD"s;
  const std::string ace = "\x01\x02\x03\x04\x05\x06\x07**ACE**"s;
  struct Case {
    const char* what;
    std::string listed;
    // Names and contents put on disk. The s suffix makes std::string literals that keep embedded
    // zero bytes: "\x1A\x00"s is two bytes, where a plain literal would end at the zero. The
    // tar.xz bytes are split into two literals because the 7 after \xFD would otherwise be read as
    // a further hex digit.
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;  // "found NAME", "absent", or "failed: REASON"
  } cases[] = {
      {"ARJ",
       "GAME2.ARJ",
       {{"GAME2.ARJ", "\x60\xEA\x2A\x00"s}},
       "found GAME2.ARJ"},
      {"LZH", "TOOL.LZH", {{"TOOL.LZH", "\x25\x9F-lh5-"s}}, "found TOOL.LZH"},
      {"ARC",
       "OLD.ARC",
       {{"OLD.ARC", "\x1A\x08README.TXT\0"s}},
       "found OLD.ARC"},
      {"7z",
       "DEMO.7Z",
       {{"DEMO.7Z", "7z\xBC\xAF\x27\x1C\x00\x04"s}},
       "found DEMO.7Z"},
      {"tar.gz",
       "SRC.TGZ",
       {{"SRC.TGZ", "\x1F\x8B\x08\x00"s}},
       "found SRC.TGZ"},
      {"RAR, which no program writes, is there all the same",
       "OLD.RAR",
       {{"OLD.RAR", "Rar!\x1A\x07\x00"s}},
       "found OLD.RAR"},
      {"ZOO", "OLD.ZOO", {{"OLD.ZOO", zoo}}, "found OLD.ZOO"},
      {"ACE", "OLD.ACE", {{"OLD.ACE", ace}}, "found OLD.ACE"},
      {"a ZIP archive under another name",
       "MAP.PK3",
       {{"MAP.PK3", "PK\x03\x04"s}},
       "found MAP.PK3"},
      {"whatever the name ends with",
       "NOTES.TXT",
       {{"NOTES.TXT", "\x60\xEA\x2A\x00"s}},
       "found NOTES.TXT"},
      {"a name of any length",
       "longname_utility.arj",
       {{"longname_utility.arj", "\x60\xEA"s}},
       "found longname_utility.arj"},
      {"in any letter case on disk",
       "DEMO.7Z",
       {{"demo.7z", "7z\xBC\xAF\x27\x1C"s}},
       "found demo.7z"},
      {"an empty ARC archive: its end mark alone",
       "EMPTY.ARC",
       {{"EMPTY.ARC", "\x1A\x00"s}},
       "found EMPTY.ARC"},
      {"tar.xz, there though not written",
       "SRC.TXZ",
       {{"SRC.TXZ",
         "\xFD"
         "7zXZ\x00\x00\x04"s}},
       "found SRC.TXZ"},
      {"tar.bz2, there though not written",
       "SRC.TBZ",
       {{"SRC.TBZ", "BZh91AY&SY"s}},
       "found SRC.TBZ"},
      {"a ZIP archive after a self-extractor's program",
       "GAME.EXE",
       {{"GAME.EXE", "MZ\x90\x00"s + std::string(100, '\0') + "PK\x03\x04"s}},
       "found GAME.EXE"},
      // A file that is there is never absent: failed, with a guess.
      {"a text file is no archive",
       "README.TXT",
       {{"README.TXT", "Hello"}},
       "failed: not an archive (a text?)"},
      {"nor is an empty file",
       "EMPTY.ARJ",
       {{"EMPTY.ARJ", ""}},
       "failed: an empty file, not an archive"},
      {"nor a program with no archive after it",
       "TOOL.EXE",
       {{"TOOL.EXE", "MZ\x90\x00"s + std::string(100, '\0')}},
       "failed: not an archive (a program?)"},
      {"nor bytes of no format, in any letter case on disk",
       "NOISE.BIN",
       {{"noise.bin", "\x01\x02\x03\xFE"s}},
       "failed: not an archive of any format VESKAR knows"},
      {"case twins of another format, neither named exactly",
       "Game.Arj",
       {{"GAME.ARJ", "\x60\xEA"s}, {"game.arj", "\x60\xEA"s}},
       "failed: ambiguous name: the list names it only as one of several "
       "archives that differ in letter case"},
      {"a twin named exactly is the one",
       "game.arj",
       {{"GAME.ARJ", "\x60\xEA"s}, {"game.arj", "\x60\xEA"s}},
       "found game.arj"},
  };
  for (const Case& c : cases) {
    Stage s;
    RunLog log(false);
    s.w.log = &log;
    s.dir.files["FILELIST.DOC"] = Working(c.listed, "a description");
    for (const auto& [name, bytes] : c.files) s.dir.files[name] = bytes;
    const float found = CheckArchives(s.w);
    const std::vector<RunLog::Line> report = log.Report({});
    // ASSERT stops the test here, because report[0] on an empty report would be undefined
    // behaviour.
    ASSERT_EQ(report.size(), 1u) << c.what;
    const RunLog::Line& line = report[0];
    // No program updates anything in this test, so an archive that was found stays unsettled and
    // is reported as failed, "not reached". That pair is turned into "found" plus the reported
    // name, which is the spelling on disk: DEMO.7Z in the list gives "found demo.7z". A real
    // failure keeps its reason, and a fate with no detail stands alone, as "absent" does.
    std::string got = line.fate == Fate::kFailed && line.detail == "not reached"
                          ? "found " + line.name
                      : line.detail.empty() ? std::string(FateWord(line.fate))
                                            : std::string(FateWord(line.fate)) +
                                                  ": " + line.detail;
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(found, c.want.starts_with("found") ? 1 : 0) << c.what;
  }
}

// A working list that fails to read part way stops the run there; every
// line read before the failure is checked and told as it would be, the
// readout standing at the last of them.
TEST(CheckArchivesTest, AReadFailureStopsAfterTheLinesReadBeforeIt) {
  constexpr int kLines = 40;
  std::string working;
  // Offsets are recorded while the text is built, so the failure can be placed exactly without
  // assuming a line length. The vector counts from 0: line n starts at starts[n - 1].
  std::vector<size_t> starts;  // of each line, from line 1
  for (int n = 1; n <= kLines; ++n) {
    starts.push_back(working.size());
    working += Working("L" + std::to_string(n) + ".ZIP", "a description");
  }
  const struct {
    const char* what;
    int line;   // the line whose reading fails
    int shift;  // bytes into it
    std::string want_readout;
  } cases[] = {
      {"on the second line", 2, 0, " 2 "},
      {"within a line", 20, 6, " 47 "},
      {"at the start of a line", 18, 0, " 42 "},
      {"on the last line", kLines, 1, " 97 "},
  };
  for (const auto& c : cases) {
    Stage s;
    CellRecorder cells;
    s.screen.set_sink(&cells);
    RunLog log(false);
    s.w.log = &log;
    s.dir.files["FILELIST.DOC"] = working;
    // The count pass reads the whole list; the check's own read fails.
    s.dir.read_fails["FILELIST.DOC"] = {
        2, starts[c.line - 1] + static_cast<size_t>(c.shift)};
    // Only the even-numbered archives exist, so the report has to alternate and a line skipped or
    // judged twice shows up.
    for (int n = 2; n <= kLines; n += 2)
      s.dir.files["L" + std::to_string(n) + ".ZIP"] = "PK\x03\x04";
    try {
      CheckArchives(s.w);
      ADD_FAILURE() << c.what << ": no error stop";
    } catch (const ErrorStop& e) {
      EXPECT_EQ(e.error(), Error::kUnprintable) << c.what << ": " << e.what();
      EXPECT_EQ(e.where(), where::kRead) << c.what;
    }
    s.channels.CloseAllQuietly();
    std::vector<std::string> got, want;
    for (const RunLog::Line& line : log.Report({}))
      got.push_back(line.name + " " + std::string(FateWord(line.fate)));
    // Stops before the failing line, which must not be reported, nor any line after it. Even lines
    // are "failed" because the run stopped before their archives were dealt with; odd ones are
    // "absent".
    for (int n = 1; n < c.line; ++n)
      want.push_back("L" + std::to_string(n) + ".ZIP " +
                     (n % 2 == 0 ? "failed" : "absent"));
    EXPECT_EQ(got, want) << c.what;
    // back() on an empty vector is undefined, so the test ends here if no readout was written.
    ASSERT_FALSE(cells.At(11, 31).empty()) << c.what;
    EXPECT_EQ(cells.At(11, 31).back(), c.want_readout) << c.what;
  }
}

// Only the files of names the list gives and the listing lacks are read,
// each once; a folder of ZIP archives whose every name the listing gives
// is not even looked through.
TEST(CheckArchivesTest, ReadsTheHeadsOfListedNamesTheListingLacksOnly) {
  // The folder holds one file for each reason not to read: A.ZIP is in the listing already, while
  // OTHER.ARJ and README.TXT are not in the working list. GONE.ARJ is listed but has no file to
  // read.
  Stage s;
  s.dir.files["FILELIST.DOC"] =
      Working("A.ZIP", "a") + Working("GAME2.ARJ", "b") +
      Working("GAME2.ARJ", "again") + Working("GONE.ARJ", "c");
  s.dir.files["A.ZIP"] = "PK\x03\x04";
  s.dir.files["GAME2.ARJ"] = "\x60\xEA";
  s.dir.files["OTHER.ARJ"] = "\x60\xEA";
  s.dir.files["README.TXT"] = "text";
  EXPECT_EQ(CheckArchives(s.w), 2);
  // GAME2.ARJ has two entries and is read once. Of those two one is kept, which together with
  // A.ZIP makes the count of 2.
  EXPECT_EQ(s.dir.heads_read, std::vector<std::string>{"GAME2.ARJ"});

  // A new stage, so that the heads recorded above do not carry over into the check for none.
  Stage zips;
  zips.dir.files["FILELIST.DOC"] = Working("A.ZIP", "a");
  zips.dir.files["A.ZIP"] = "PK\x03\x04";
  zips.dir.files["README.TXT"] = "text";
  EXPECT_EQ(CheckArchives(zips.w), 1);
  EXPECT_TRUE(zips.dir.heads_read.empty());
}

}  // namespace
}  // namespace veskar
