// --import through the real binary: an area of every archive format whose
// list lacks most of them, in each list layout; the second run that finds
// nothing to do; the undo that gives the list back; an unsorted list;
// uploads whose description files are hostile; a dry run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/state_folder.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// An archive of another format, made by its own program in a folder that
// holds FILE_ID.DIZ; "ARCHIVE" stands for its path.
struct Made {
  const char* name;
  const char* make;
};

const Made kOtherFormats[] = {
    {"BRAVO.ARJ", "arj a -y ARCHIVE FILE_ID.DIZ"},
    {"CHARLIE.LZH", "jlha a ARCHIVE FILE_ID.DIZ"},
    {"DELTA.ARC", "arc a ARCHIVE FILE_ID.DIZ"},
    {"ECHO.7Z", "7zz a ARCHIVE FILE_ID.DIZ"},
    {"FOXTROT.TGZ", "bsdtar -czf ARCHIVE FILE_ID.DIZ"},
};

std::string DizOf(const std::string& name) {
  return name + " - the upload's own words\r\n" +
         "  laid out by its author\r\n" + "\r\n" + "\xDB\xB2 art \xB2\xDB\r\n";
}

void MakeOther(const Made& m) {
  fs::create_directory(".src");
  std::ofstream(".src/FILE_ID.DIZ", std::ios::binary) << DizOf(m.name);
  std::string command = m.make;
  command.replace(command.find("ARCHIVE"), 7,
                  std::string("'../") + m.name + "'");
  ASSERT_EQ(Shell("cd .src && " + command + " >/dev/null 2>&1"), 0) << command;
  fs::remove_all(".src");
}

// The unlisted archives of every format, each with its FILE_ID.DIZ, one
// without any, and two listed ZIP archives around them by name.
std::vector<std::string> MakeArea() {
  std::vector<std::string> unlisted = {"AARDVARK.ZIP"};
  MakeZip("AARDVARK.ZIP",
          {{"FILE_ID.DIZ", DizOf("AARDVARK.ZIP")}, {"A.EXE", "MZ"}});
  for (const Made& m : kOtherFormats) {
    MakeOther(m);
    unlisted.push_back(m.name);
  }
  MakeZip("ALPHA.ZIP", {{"FILE_ID.DIZ", "Alpha\r\n"}});
  MakeZip("ZULU.ZIP", {{"FILE_ID.DIZ", "Zulu\r\n"}});
  MakeZip("NODIZ.ZIP", {{"README.TXT", "no description\r\n"}});
  return unlisted;
}

struct Layout {
  const char* options;
  const char* list;
  std::string text;  // listing ALPHA.ZIP and ZULU.ZIP, in name order
  bool keeps_lines;  // an imported DIZ comes back as it was
};

const std::string k31(31, ' ');

TEST(ImportE2eTest, EachLayoutLearnsTheUnlistedArchivesOfEveryFormat) {
  const Layout kLayouts[] = {
      {"--extended --keep-lines --import FILES.BBS /DEF", "FILES.BBS",
       "ALPHA.ZIP  Alpha\r\n" + k31 + "| second line\r\nZULU.ZIP  Zulu\r\n",
       true},
      {"--keep-lines --import DIR1 /PCB", "DIR1",
       "ALPHA.ZIP            7 01-02-95 Alpha\r\n" + k31 +
           "|second line\r\nZULU.ZIP             6 01-02-95 Zulu\r\n",
       true},
      {"--import SFFILES.BBS /SF", "SFFILES.BBS",
       "ALPHA.ZIP            7 01-02-95  Alpha\r\nZULU.ZIP             6 "
       "01-02-95  Zulu\r\n",
       false},
  };
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.options);
    ScratchDir dir;
    StateFolder state;
    const std::vector<std::string> unlisted = MakeArea();
    dir.Write(layout.list, layout.text);

    BinaryRun run = RunBinary(std::string("-q -r - ") + layout.options,
                              state.Environment());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string list = ReadFile(layout.list);
    for (const std::string& name : unlisted) {
      EXPECT_NE(run.out.find("imported\t" + name + "\tline "),
                std::string::npos)
          << name << " in\n"
          << run.out;
      if (layout.keeps_lines) {
        EXPECT_NE(run.out.find("unchanged\t" + name + "\t"), std::string::npos)
            << name << " in\n"
            << run.out;
      }
    }
    // Each in its place by name, the listed ones among them.
    size_t last = 0;
    for (const char* name :
         {"AARDVARK.ZIP", "ALPHA.ZIP", "BRAVO.ARJ", "CHARLIE.LZH", "DELTA.ARC",
          "ECHO.7Z", "FOXTROT.TGZ", "ZULU.ZIP"}) {
      const size_t at = list.find(name);
      ASSERT_NE(at, std::string::npos) << name << " in\n" << list;
      EXPECT_GE(at, last) << name << " in\n" << list;
      last = at;
    }
    EXPECT_NE(run.out.find("unlisted\tNODIZ.ZIP\tno FILE_ID.DIZ to import\n"),
              std::string::npos)
        << run.out;

    // The next run with the same options finds nothing to add or change
    // (the working list is written anew by every run).
    auto after = DirectoryState();
    after.erase("FILELIST.DOC");
    BinaryRun again = RunBinary(std::string("-q -r - ") + layout.options,
                                state.Environment());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("imported\t"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("updated\t"), std::string::npos) << again.out;
    auto now = DirectoryState();
    now.erase("FILELIST.DOC");
    EXPECT_EQ(now, after);

    BinaryRun undo = RunBinary("-q --undo", state.Environment());
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_NE(undo.out.find(std::string("restored\t") + layout.list + "\t\n"),
              std::string::npos)
        << undo.out;
    EXPECT_EQ(ReadFile(layout.list), layout.text);
  }
}

TEST(ImportE2eTest, TheExtendedListGetsEachDizAsItsAuthorLaidItOut) {
  ScratchDir dir;
  StateFolder state;
  MakeZip("AARDVARK.ZIP", {{"FILE_ID.DIZ", DizOf("AARDVARK.ZIP")}});
  dir.Write("FILES.BBS", "ZULU.ZIP  Zulu\r\n");
  MakeZip("ZULU.ZIP", {{"FILE_ID.DIZ", "Zulu\r\n"}});
  BinaryRun run =
      RunBinary("-q --extended --keep-lines --import FILES.BBS /DEF",
                state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile("FILES.BBS"),
            "AARDVARK.ZIP  AARDVARK.ZIP - the upload's own words\r\n" + k31 +
                "|   laid out by its author\r\n" + k31 + "|\r\n" + k31 +
                "| \xDB\xB2 art \xB2\xDB\r\nZULU.ZIP  Zulu\r\n");
  EXPECT_EQ(Unzip("AARDVARK.ZIP", "FILE_ID.DIZ"), DizOf("AARDVARK.ZIP"));
}

TEST(ImportE2eTest, AnUnsortedListGetsTheEntriesAtItsEnd) {
  ScratchDir dir;
  StateFolder state;
  MakeZip("ZULU.ZIP", {{"FILE_ID.DIZ", "Zulu\r\n"}});
  MakeZip("ALPHA.ZIP", {{"FILE_ID.DIZ", "Alpha\r\n"}});
  MakeZip("MIKE.ZIP", {{"FILE_ID.DIZ", "Mike's game\r\n"}});
  MakeZip("BRAVO.ZIP", {{"FILE_ID.DIZ", "Bravo's tool\r\n"}});
  // Its last line has no line end.
  const std::string old = "ZULU.ZIP Zulu\r\nALPHA.ZIP Alpha";
  dir.Write("FILES.BBS", old);
  // The new list keeps the old one's mode and times.
  ASSERT_EQ(::chmod("FILES.BBS", 0640), 0);
  ASSERT_EQ(Shell("touch -d '1995-03-04 10:12:00' FILES.BBS"), 0);
  struct stat before {};
  ASSERT_EQ(::stat("FILES.BBS", &before), 0);
  BinaryRun run =
      RunBinary("-q -r - --import FILES.BBS /DEF", state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile("FILES.BBS"),
            old + "\r\nBRAVO.ZIP  Bravo's tool\r\nMIKE.ZIP  Mike's game\r\n");
  struct stat after {};
  ASSERT_EQ(::stat("FILES.BBS", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_NE(run.out.find("imported\tBRAVO.ZIP\tline 3\n"
                         "imported\tMIKE.ZIP\tline 4\n"),
            std::string::npos)
      << run.out;
}

TEST(ImportE2eTest, AHostileDizNeverReachesTheListAsAnythingButText) {
  ScratchDir dir;
  StateFolder state;
  // A DIZ of colours, bells, a line that would begin an entry and a quoted
  // name; a symbolic link named FILE_ID.DIZ; a folder of that name; an
  // older DESC.SDI alone.
  MakeZip("ANSI.ZIP",
          {{"FILE_ID.DIZ",
            "\x1B[1;31mRed\x1B[0m title\x07\r\nEVIL.ZIP  Not an entry\r\n"
            "\"A B.ZIP\" quoted\r\n\r\n\r\n"}});
  fs::create_directory(".link");
  fs::create_symlink("/etc/shadow", ".link/FILE_ID.DIZ");
  ASSERT_EQ(Shell("cd .link && zip -q -y ../LINK.ZIP FILE_ID.DIZ"), 0);
  fs::remove_all(".link");
  MakeZip("FOLDER.ZIP", {{"FILE_ID.DIZ/INSIDE.TXT", "x"}});
  MakeZip("SDI.ZIP", {{"DESC.SDI", "The older kind\r\n"}});
  MakeZip("GAME.ZIP", {{"FILE_ID.DIZ", "Listed\r\n"}});
  dir.Write("FILES.BBS", "GAME.ZIP  Listed\r\n");

  BinaryRun run = RunBinary(
      "-q -r - --extended --keep-lines --import "
      "FILES.BBS /DEF",
      state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile("FILES.BBS"),
            "ANSI.ZIP  Red title\r\n" + k31 + "| EVIL.ZIP  Not an entry\r\n" +
                k31 + "| \"A B.ZIP\" quoted\r\nGAME.ZIP  Listed\r\n" +
                "SDI.ZIP  The older kind\r\n");
  EXPECT_NE(run.out.find("imported\tSDI.ZIP\tline 5: from DESC.SDI\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("failed\tLINK.ZIP\tnot imported: FILE_ID.DIZ is a "
                         "symbolic link\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("failed\tFOLDER.ZIP\tnot imported: FILE_ID.DIZ is a "
                         "folder\n"),
            std::string::npos)
      << run.out;
  // Standard error names them too, for a run from cron without a report.
  EXPECT_EQ(run.err,
            "veskar: FOLDER.ZIP: not imported: FILE_ID.DIZ is a folder\n"
            "veskar: LINK.ZIP: not imported: FILE_ID.DIZ is a symbolic link\n");
  // The list's reader sees three entries, none of them EVIL.ZIP.
  EXPECT_EQ(run.out.find("EVIL.ZIP"), std::string::npos) << run.out;
}

TEST(ImportE2eTest, ADryRunShowsTheEntriesAndWritesNothing) {
  ScratchDir dir;
  MakeZip("ALPHA.ZIP", {{"FILE_ID.DIZ", "Alpha\r\n"}});
  MakeZip("BRAVO.ZIP", {{"FILE_ID.DIZ", "Bravo\r\n  two\r\n"}});
  dir.Write("FILES.BBS", "ALPHA.ZIP  Alpha\r\n");
  const auto before = DirectoryState();
  BinaryRun run = RunBinary("-q -n --extended --import FILES.BBS /DEF");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(DirectoryState(), before);
  EXPECT_NE(run.out.find("imported\tBRAVO.ZIP\tline 2\n"
                         "    BRAVO.ZIP  Bravo\n"
                         "    " +
                         k31 + "|   two\n"),
            std::string::npos)
      << run.out;
}

// A UTF-8 list of LF lines gets the DIZ's drawing characters as UTF-8, in
// its own line ends, and a name with blanks in quotes; the archives then
// hold exactly what the list gives back.
TEST(ImportE2eTest, AUtf8ListGetsTheDizInUtf8AndQuotedNames) {
  ScratchDir dir;
  StateFolder state;
  const std::string diz = "\xDB\xDB Blocks\r\n  \xC9\xCD\xBB box\r\n";
  MakeZip("MY GAME.ZIP", {{"FILE_ID.DIZ", diz}});
  MakeZip("OTHER.ZIP", {{"FILE_ID.DIZ", "x\r\n"}});
  dir.Write("FILES.BBS", "OTHER.ZIP  x\n");
  BinaryRun run = RunBinary(
      "-q -r - --utf8 --extended --keep-lines --import FILES.BBS /DEF",
      state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile("FILES.BBS"),
            "\"MY GAME.ZIP\"  \u2588\u2588 Blocks\n" + k31 +
                "|   \u2554\u2550\u2557 box\nOTHER.ZIP  x\n");
  EXPECT_NE(run.out.find("unchanged\tMY GAME.ZIP\tline 1\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(Unzip("MY GAME.ZIP", "FILE_ID.DIZ"), diz);
}

TEST(ImportE2eTest, ARunEndedByASignalWhileItReadsLeavesTheList) {
  ScratchDir dir;
  MakeZip("A.ZIP", {{"FILE_ID.DIZ", "A\r\n"}});
  MakeZip("B.ZIP", {{"FILE_ID.DIZ", "B\r\n"}});
  MakeZip("C.ZIP", {{"FILE_ID.DIZ", "C\r\n"}});
  dir.Write("FILES.BBS", "A.ZIP  A\r\n");
  const auto before = DirectoryState();
  // Held as it opens the first unlisted archive to read its DIZ.
  ProgramRun run({VESKAR_BINARY, "-q", "--import", "FILES.BBS", "/DEF"},
                 Moment{SYS_openat, "B.ZIP"});
  ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 128 + SIGTERM) << run.err();
  EXPECT_EQ(run.err(), "veskar: interrupted\n");
  EXPECT_EQ(DirectoryState(), before);
}

TEST(ImportE2eTest, AListThatIsALinkIsNotReplaced) {
  ScratchDir dir;
  StateFolder state;
  MakeZip("NEW.ZIP", {{"FILE_ID.DIZ", "New\r\n"}});
  MakeZip("OLD.ZIP", {{"FILE_ID.DIZ", "Old\r\n"}});
  dir.Write("REAL.BBS", "OLD.ZIP  Old one\r\n");
  fs::create_symlink("REAL.BBS", "FILES.BBS");
  const auto before = DirectoryState();
  BinaryRun run =
      RunBinary("-q -r - --import FILES.BBS /DEF", state.Environment());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FILES.BBS: the list could not be replaced: the "
                         "list is a symbolic link, not replaced"),
            std::string::npos)
      << run.err;
  // Nothing written: neither the list nor an archive.
  EXPECT_EQ(DirectoryState(), before);
}

TEST(ImportE2eTest, UndoLeavesAListTheSysopChangedSince) {
  ScratchDir dir;
  StateFolder state;
  MakeZip("NEW.ZIP", {{"FILE_ID.DIZ", "New\r\n"}});
  MakeZip("OLD.ZIP", {{"FILE_ID.DIZ", "Old\r\n"}});
  dir.Write("FILES.BBS", "OLD.ZIP  Old one\r\n");
  const std::string old_zip = ReadFile("OLD.ZIP");
  BinaryRun run = RunBinary("-q --import FILES.BBS /DEF", state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string edited = ReadFile("FILES.BBS") + "MORE.ZIP  typed\r\n";
  dir.Write("FILES.BBS", edited);

  BinaryRun undo = RunBinary("-q --undo", state.Environment());
  EXPECT_EQ(undo.status, 2) << undo.err;
  EXPECT_NE(undo.out.find("kept\tFILES.BBS\tchanged since; not restored\n"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(ReadFile("FILES.BBS"), edited);
  EXPECT_EQ(ReadFile("OLD.ZIP"), old_zip);
}

}  // namespace
}  // namespace veskar
