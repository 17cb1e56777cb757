// An author's own FILE_ID.DIZ against a list that gives nothing to replace
// it with, and archives the run leaves alone for their entry's name, through
// the real binary on areas whose archives hold their own FILE_ID.DIZ.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

const std::string kAuthors = "  OWN v1.0\r\nThe author's own text,\r\n";

void WriteList(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// A line of the fixed layouts: the name in 1 to 12, size and date up to
// column 33, the description (here none) after them.
std::string Fixed(const std::string& name) {
  return name + std::string(12 - name.size(), ' ') + "    12345  07-16-95  ";
}

// OWN.ZIP, own.zip's twin in spelling (File_id.diz) and DEEP.ZIP, whose
// FILE_ID.DIZ is in a folder, have blank entries in each format; NONE.ZIP
// holds no FILE_ID.DIZ and gets the empty one.
TEST(AuthorsDizE2eTest, ABlankEntryKeepsTheArchivesOwnFileIdDiz) {
  const struct {
    const char* format;
    std::string tail;
    std::string list;
  } cases[] = {
      {"/DEF", "FILES.BBS /DEF",
       "OWN.ZIP \r\nSPELT.ZIP    \r\nDEEP.ZIP  \r\nNONE.ZIP \r\n"},
      {"/DEF --extended", "--extended FILES.BBS /DEF",
       "OWN.ZIP\r\nSPELT.ZIP  07/16/1995 10:12 PM  48213 Bytes\r\n"
       "DEEP.ZIP   \r\nNONE.ZIP\r\n"},
      {"/SF", "FILES.BBS /SF",
       Fixed("OWN.ZIP") + "\r\n" + Fixed("SPELT.ZIP") + "      \r\n" +
           Fixed("DEEP.ZIP") + "\r\n" + Fixed("NONE.ZIP") + "\r\n"},
      {"/PCB", "FILES.BBS /PCB",
       Fixed("OWN.ZIP") + "\r\n" + Fixed("SPELT.ZIP") + "\r\n" +
           Fixed("DEEP.ZIP") + "\r\n" + Fixed("NONE.ZIP") + "\r\n" +
           std::string(31, ' ') + "|   \r\n"},
      {"/RBBS", "FILES.BBS /RBBS",
       Fixed("OWN.ZIP") + "\r\n" + Fixed("SPELT.ZIP") + "\r\n" +
           Fixed("DEEP.ZIP") + "\r\n" + Fixed("NONE.ZIP") + "\r\n" +
           "        \r\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteList("FILES.BBS", c.list);
    MakeZip("OWN.ZIP", {{"FILE_ID.DIZ", kAuthors}, {"OWN.EXE", "MZ"}});
    MakeZip("SPELT.ZIP", {{"README.TXT", "r"}, {"File_id.diz", kAuthors}});
    MakeZip("DEEP.ZIP", {{"DOCS/FILE_ID.DIZ", kAuthors}});
    MakeZip("NONE.ZIP", {{"NONE.EXE", "MZ"}});
    auto before = DirectoryState();

    // The dry run shows what the run then does.
    const std::string want =
        "kept\tOWN.ZIP\tline 1: no description in the list\n"
        "kept\tSPELT.ZIP\tline 2: no description in the list\n"
        "updated\tDEEP.ZIP\tline 3\n"
        "updated\tNONE.ZIP\tline 4\n";
    BinaryRun dry = RunBinary("-q -n -r - " + c.tail);
    BinaryRun run = RunBinary("-r RUN.TXT " + c.tail);
    std::string report = ReadFile("RUN.TXT");
    Shell("rm RUN.TXT");
    auto after = DirectoryState();
    for (const BinaryRun* r : {&dry, &run}) {
      EXPECT_EQ(r->status, 0) << c.format << ": " << r->err;
      EXPECT_EQ(r->err, "") << c.format;
    }
    EXPECT_EQ(dry.out, want) << c.format;
    EXPECT_EQ(report, want) << c.format;
    // Kept: the archives are the very files they were.
    EXPECT_EQ(after["OWN.ZIP"], before["OWN.ZIP"]) << c.format;
    EXPECT_EQ(after["SPELT.ZIP"], before["SPELT.ZIP"]) << c.format;
    EXPECT_EQ(Unzip("SPELT.ZIP", "File_id.diz"), kAuthors) << c.format;
    // Without one at the root, the empty FILE_ID.DIZ as before; one in a
    // folder stays beside it.
    EXPECT_EQ(ZipEntries("DEEP.ZIP"), "DOCS/FILE_ID.DIZ\nFILE_ID.DIZ\n")
        << c.format;
    EXPECT_EQ(ZipEntries("NONE.ZIP"), "NONE.EXE\nFILE_ID.DIZ\n") << c.format;
    EXPECT_EQ(Unzip("NONE.ZIP", "FILE_ID.DIZ"), "") << c.format;
    // A kept archive counts as done, as an unchanged one does.
    EXPECT_NE(run.out.find("Program Complete."), std::string::npos) << c.format;
  }
}

// A FILES.BBS line that holds a name alone lists that archive without a
// description, as a blank entry does: the author's own FILE_ID.DIZ stays.
// A word alone that no archive here bears (a header, a name whose archive
// is gone) is no entry, as before.
TEST(AuthorsDizE2eTest, ANameAloneOnItsLineKeepsTheArchivesOwnFileIdDiz) {
  ScratchDir dir;
  WriteList("FILES.BBS",
            "OWN.ZIP\r\nNONE.ZIP\r\nUTILITIES\r\nGONE.ZIP\r\n"
            "longname_utility.zip\r\nGOOD.ZIP Good one.\r\n");
  MakeZip("OWN.ZIP", {{"FILE_ID.DIZ", kAuthors}, {"OWN.EXE", "MZ"}});
  MakeZip("NONE.ZIP", {{"NONE.EXE", "MZ"}});
  MakeZip("longname_utility.zip", {{"FILE_ID.DIZ", kAuthors}});
  MakeZip("GOOD.ZIP", {{"GOOD.EXE", "MZ"}});
  auto before = DirectoryState();

  BinaryRun run = RunBinary("-q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "kept\tOWN.ZIP\tline 1: listed without a description\n"
            "updated\tNONE.ZIP\tline 2: listed without a description\n"
            "kept\tlongname_utility.zip\tline 5: listed without a "
            "description\n"
            "updated\tGOOD.ZIP\tline 6\n");
  auto after = DirectoryState();
  EXPECT_EQ(after["OWN.ZIP"], before["OWN.ZIP"]);
  EXPECT_EQ(after["longname_utility.zip"], before["longname_utility.zip"]);
  // An archive without one gets the empty FILE_ID.DIZ of a blank entry.
  EXPECT_EQ(ZipEntries("NONE.ZIP"), "NONE.EXE\nFILE_ID.DIZ\n");
  EXPECT_EQ(Unzip("NONE.ZIP", "FILE_ID.DIZ"), "");
  EXPECT_EQ(Unzip("GOOD.ZIP", "FILE_ID.DIZ"), "Good one. \r\n");
  // The working list holds each as an entry with no description.
  EXPECT_EQ(ReadFile("FILELIST.DOC"),
            "OWN.ZIP      \r\nNONE.ZIP     \r\nlongname_utility.zip \r\n"
            "GOOD.ZIP     Good one.\r\n");
}

// A present archive that the run leaves alone for its entry's name is named
// on standard error and makes the exit status 2; an entry of such a name
// whose archive is not there is told in the report only.
TEST(AuthorsDizE2eTest,
     APresentArchiveSkippedForItsNameIsNamedOnStandardError) {
  ScratchDir dir;
  WriteList("FILES.BBS",
            "A\\B.ZIP Backslash.\r\nGOOD.ZIP Good one.\r\nc\\d.zip Twice.\r\n"
            "C\\D.ZIP Again.\r\nGONE\\.ZIP Not here.\r\n");
  MakeZip("A\\B.ZIP", {{"FILE_ID.DIZ", kAuthors}});
  MakeZip("C\\D.ZIP", {{"FILE_ID.DIZ", kAuthors}});
  MakeZip("GOOD.ZIP", {{"GOOD.EXE", "MZ"}});
  auto before = DirectoryState();

  BinaryRun run = RunBinary("-q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err,
            "veskar: A\\B.ZIP: not updated: a \\ in its name\n"
            "veskar: C\\D.ZIP: not updated: a \\ in its name\n");
  EXPECT_EQ(run.out,
            "skipped\tA\\B.ZIP\tline 1: a \\ in its name\n"
            "updated\tGOOD.ZIP\tline 2\n"
            "skipped\tc\\d.zip\tline 3: a \\ in its name\n"
            "skipped\tC\\D.ZIP\tline 4: a \\ in its name\n"
            "skipped\tGONE\\.ZIP\tline 5: a \\ in its name\n");
  auto after = DirectoryState();
  EXPECT_EQ(after["A\\B.ZIP"], before["A\\B.ZIP"]);
  EXPECT_EQ(after["C\\D.ZIP"], before["C\\D.ZIP"]);

  // The dry run says the same; with -C the names are the area's.
  Shell("mkdir area && mv FILES.BBS *.ZIP area/");
  BinaryRun dry = RunBinary("-n -q -C area FILES.BBS /DEF");
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(dry.err,
            "veskar: area/A\\B.ZIP: not updated: a \\ in its name\n"
            "veskar: area/C\\D.ZIP: not updated: a \\ in its name\n");

  // Only absent ones: a complete run.
  Shell("rm 'area/A\\B.ZIP' 'area/C\\D.ZIP'");
  BinaryRun absent = RunBinary("-q -C area FILES.BBS /DEF");
  EXPECT_EQ(absent.status, 0) << absent.err;
  EXPECT_EQ(absent.err, "");
}

}  // namespace
}  // namespace veskar
