// Whole runs on lists as a Linux board keeps them: named by a path, written
// in UTF-8, with descriptions laid out over several lines by their authors.
// Read back with Info-ZIP's unzip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"
#include "support/shown.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// The list named by a path: absolute, from here, from the area of -C, and
// one whose name the DOS rules refuse (two points, a blank, lower case).
TEST(ListTextE2eTest, AListNamedByALinuxPath) {
  ScratchDir dir;
  fs::create_directories("area/lists");
  fs::current_path("area");
  MakeZip("GAME.ZIP", {{"README.TXT", "game"}});
  WriteFile("FILES.BBS", "GAME.ZIP From FILES.BBS.\r\n");
  WriteFile("lists/my area.files.bbs", "GAME.ZIP From the path.\r\n");
  WriteFile("DIR1.", "GAME.ZIP         123  03-02-95  From DIR1.\r\n");

  struct Case {
    std::string arguments;
    std::string diz;
  } cases[] = {
      {"\"$PWD/FILES.BBS\" /DEF", "From FILES.BBS. \r\n"},
      {"./DIR1. /pcb", "From DIR1. \r\n"},
      {"'lists/my area.files.bbs' /Def", "From the path. \r\n"},
  };
  for (const Case& c : cases) {
    BinaryRun run = RunBinary("-q " + c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.arguments;
    EXPECT_EQ(Unzip("GAME.ZIP", "FILE_ID.DIZ"), c.diz) << c.arguments;
  }

  // With -C the path is the area's, as a DOS name is.
  fs::current_path("..");
  BinaryRun in_area = RunBinary("-q -C area ./FILES.BBS /DEF");
  EXPECT_EQ(in_area.status, 0) << in_area.err;
  EXPECT_EQ(Unzip("area/GAME.ZIP", "FILE_ID.DIZ"), "From FILES.BBS. \r\n");

  // A path to VESKAR's own working list is refused as its DOS name is.
  fs::current_path("area");
  WriteFile("FILELIST.DOC", "GAME.ZIP      Mine.\r\n");
  BinaryRun own = RunBinary("-q ./FILELIST.DOC /DEF");
  EXPECT_EQ(own.status, 1) << own.err;
  EXPECT_EQ(own.err, "veskar: ./FILELIST.DOC: already exists\n");
  EXPECT_EQ(Unzip("GAME.ZIP", "FILE_ID.DIZ"), "From FILES.BBS. \r\n");
}

// A line that neither reading takes: the reason, then the usage screen, on
// standard error and standard output in that order.
TEST(ListTextE2eTest, ARefusedCommandLineSaysWhyBeforeTheUsageScreen) {
  ScratchDir dir;
  WriteFile("FILES.BBS", "GAME.ZIP A game.\r\n");
  BinaryRun run = RunBinary("FILES.BBS /XYZ 2>&1");
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "veskar: /XYZ: not a format code (use /DEF, /PCB, /RBBS or /SF)\n");
  EXPECT_EQ(TranscriptRow(run.out.substr(run.out.find('\n') + 1), 1),
            "VESKAR Import DIZ's to ZIP's Utility   Version 0.1ß   07-16-95");
}

const std::string kCafe =
    "Caf\xC3\xA9 M\xC3\xBCller \xE2\x80\x93 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9, "
    "a long description that runs on over the line \xE2\x9C\x93 end";

TEST(ListTextE2eTest, Utf8ListsWrittenInCp437) {
  ScratchDir dir;
  WriteFile("FILES.BBS", "CAFE.ZIP " + kCafe + "\r\nPLAIN.ZIP Plain.\r\n");
  MakeZip("CAFE.ZIP", {{"README.TXT", "cafe"}});
  MakeZip("PLAIN.ZIP", {{"README.TXT", "plain"}});

  // The dry run shows the FILE_ID.DIZ as it will be: CP437, a "?" for the
  // dash and the tick it lacks, lines of at most 40 characters.
  BinaryRun dry = RunBinary("-q -n --utf8 FILES.BBS /DEF");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(
      dry.out,
      "updated\tCAFE.ZIP\tline 1: 2 characters not in CP437\n"
      "    Caf\xC3\xA9 M\xC3\xBCller ? na\xC3\xAFve r\xC3\xA9sum\xC3\xA9, a "
      "long \n"
      "    description that runs on over the line ? \n"
      "    end \n"
      "updated\tPLAIN.ZIP\tline 2\n"
      "    Plain. \n")
      << Shown(dry.out);
  EXPECT_EQ(dry.err, "");

  BinaryRun run = RunBinary("-q --utf8 FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string diz = Unzip("CAFE.ZIP", "FILE_ID.DIZ");
  EXPECT_EQ(diz,
            "Caf\x82 M\x81ller ? na\x8Bve r\x82sum\x82, a long \r\n"
            "description that runs on over the line ? \r\n"
            "end \r\n")
      << Shown(diz);

  // Without --utf8 the bytes go in as they are, and standard error says
  // once that the list looks like UTF-8.
  BinaryRun bytes = RunBinary("-q FILES.BBS /DEF");
  EXPECT_EQ(bytes.status, 0) << bytes.err;
  EXPECT_EQ(bytes.err,
            "veskar: FILES.BBS: looks like UTF-8; --utf8 writes the DIZ in "
            "CP437\n");
  EXPECT_NE(Unzip("CAFE.ZIP", "FILE_ID.DIZ").find("Caf\xC3\xA9"),
            std::string::npos);
  // A list in code page 437 is not taken for UTF-8.
  WriteFile("FILES.BBS", "CAFE.ZIP Caf\x82 \xC9\xCD\xBB\r\n");
  BinaryRun cp437 = RunBinary("-q FILES.BBS /DEF");
  EXPECT_EQ(cp437.err, "");
  EXPECT_EQ(Unzip("CAFE.ZIP", "FILE_ID.DIZ"), "Caf\x82 \xC9\xCD\xBB \r\n");
}

const std::string kPcbIndent(31, ' ');

TEST(ListTextE2eTest, KeptLinesOfAPcbList) {
  ScratchDir dir;
  WriteFile("DIR1.",
            "BOX.ZIP         1234  03-02-95  The Box Game, a puzzle\r\n" +
                kPcbIndent + "|+------------+\r\n" + kPcbIndent +
                "||  BOX GAME  |\r\n" + kPcbIndent + "|+------------+\r\n" +
                kPcbIndent +
                "|Push the boxes onto their places before the time runs "
                "out.\r\n"
                "TWO.ZIP         1234  03-02-95  Second.\r\n");
  MakeZip("BOX.ZIP", {{"README.TXT", "box"}});
  MakeZip("TWO.ZIP", {{"README.TXT", "two"}});
  BinaryRun run = RunBinary("-q --keep-lines DIR1. /PCB");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Unzip("BOX.ZIP", "FILE_ID.DIZ"),
            "The Box Game, a puzzle\r\n"
            "+------------+\r\n"
            "|  BOX GAME  |\r\n"
            "+------------+\r\n"
            "Push the boxes onto their places before \r\n"
            "the time runs out. \r\n");
  EXPECT_EQ(Unzip("TWO.ZIP", "FILE_ID.DIZ"), "Second.\r\n");

  // Without it, re-flowed as ever.
  BinaryRun flowed = RunBinary("-q DIR1. /PCB");
  EXPECT_EQ(flowed.status, 0) << flowed.err;
  EXPECT_EQ(Unzip("BOX.ZIP", "FILE_ID.DIZ"),
            "The Box Game, a puzzle +------------+ |  \r\n"
            "BOX GAME  | +------------+ Push the \r\n"
            "boxes onto their places before the time \r\n"
            "runs out. \r\n");
}

TEST(ListTextE2eTest, KeptLinesOfAnExtendedList) {
  ScratchDir dir;
  const std::string indent(33, ' ');
  WriteFile("FILES.BBS",
            "box.zip  03/04/1995 10:12 PM  48213 Bytes The Box Game\r\n" +
                indent + "| +-----+\r\n" + indent + "| | BOX |\r\n" + indent +
                "| +-----+\r\n" + indent + "|\r\n" + indent +
                "|   - push the boxes\r\n");
  MakeZip("box.zip", {{"README.TXT", "box"}});
  BinaryRun run = RunBinary("-q --extended --keep-lines FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Unzip("box.zip", "FILE_ID.DIZ"),
            "The Box Game\r\n+-----+\r\n| BOX |\r\n+-----+\r\n\r\n"
            "  - push the boxes\r\n");
}

}  // namespace
}  // namespace veskar
