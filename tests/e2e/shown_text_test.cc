// Names and descriptions that hold control bytes, through the real binary:
// the report and standard error show them escaped (\x1b), the transcript
// as the DOS glyphs, none of them reaches the terminal as a control, and
// what the run writes into the archives is exactly what it always wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"
#include "support/shown.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// What a crafted name or description could make a terminal do: ESC (CSI,
// OSC), BEL, and CSI as a C1 control in UTF-8.
std::string TerminalControlIn(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1B' || bytes[i] == '\x07')
      return "byte " + std::to_string(static_cast<unsigned char>(bytes[i])) +
             " at " + std::to_string(i);
    if (bytes.compare(i, 2, "\xC2\x9B") == 0)
      return "C1 CSI at " + std::to_string(i);
  }
  return "";
}

// A file area (named with an OSC title sequence, as a folder on disk may
// be) that holds an archive whose name holds ESC and BEL, one whose list
// description holds an OSC sequence, an unlisted one named with an OSC
// sequence, and one named with a UTF-8 CSI that is no ZIP archive.
TEST(ShownTextE2eTest, CraftedNamesAndDescriptionsNeverReachTheTerminal) {
  ScratchDir dir;
  const std::string area = "bbs\x1B]2;area\x07";
  const std::string shown_area = "bbs\\x1b]2;area\\x07/";
  const std::string bell = "A\x1B\x07.ZIP";
  const std::string csi =
      "C\xC2\x9B"
      "2J.ZIP";
  fs::create_directory(area);
  fs::current_path(area);
  std::ofstream("FILES.BBS", std::ios::binary)
      << bell + "  Bell and escape.\r\n"
      << "GOOD.ZIP  Title \x1B]0;pwned\x07 here\r\n"
      << csi + " Clears the screen.\r\n";
  MakeZip(bell, {{"README.TXT", "bell\r\n"}});
  MakeZip("GOOD.ZIP", {{"README.TXT", "good\r\n"}});
  MakeZip("N\x1B]0;x\x07.ZIP", {{"README.TXT", "unlisted\r\n"}});
  std::ofstream(csi, std::ios::binary) << "not a ZIP archive";
  const auto before = DirectoryState();
  fs::current_path("..");

  const std::string failed = "not updated: not a ZIP archive";
  const std::string want_err =
      "veskar: " + shown_area +
      "A\\x1b\\x07.ZIP: not updated: a control byte in its name\n" +
      "veskar: " + shown_area + "C\\xc2\\x9b2J.ZIP: " + failed + "\n";
  const std::string want_report =
      "skipped\t" + shown_area +
      "A\\x1b\\x07.ZIP\tline 1: a control byte in its name\n" + "updated\t" +
      shown_area + "GOOD.ZIP\tline 2\n";
  const std::string want_rest =
      "failed\t" + shown_area +
      "C\\xc2\\x9b2J.ZIP\tline 3: not a ZIP archive\n";
  const std::string want_unlisted =
      "unlisted\t" + shown_area + "N\\x1b]0;x\\x07.ZIP\t\n";

  // The dry run: the transcript, then the report with each FILE_ID.DIZ
  // that would be written.
  BinaryRun dry = RunBinary("-n -C '" + area + "' FILES.BBS /DEF");
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(TerminalControlIn(dry.out), "") << Shown(dry.out);
  EXPECT_EQ(TerminalControlIn(dry.err), "") << Shown(dry.err);
  EXPECT_NE(
      dry.out.find(want_report + "    Title \\x1b]0;pwned\\x07 here \n" +
                   want_rest + "    Clears the screen. \n" + want_unlisted),
      std::string::npos)
      << Shown(dry.out);
  EXPECT_EQ(WithoutSummary(dry.err), want_err);
  fs::current_path(area);
  EXPECT_EQ(DirectoryState(), before) << "the dry run changed the area";
  fs::current_path("..");

  // The run, its report to a file of its own.
  BinaryRun run = RunBinary("-r report.txt -C '" + area + "' FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string report = dir.Read("report.txt");
  EXPECT_EQ(TerminalControlIn(run.out), "") << Shown(run.out);
  EXPECT_EQ(TerminalControlIn(run.err), "") << Shown(run.err);
  EXPECT_EQ(TerminalControlIn(report), "") << Shown(report);
  EXPECT_EQ(report, want_report + want_rest + want_unlisted) << Shown(report);
  EXPECT_EQ(WithoutSummary(run.err), want_err);

  // What goes into the archive is the description's bytes, as ever.
  fs::current_path(area);
  EXPECT_EQ(Unzip("GOOD.ZIP", "FILE_ID.DIZ"),
            "Title \x1B]0;pwned\x07 here \r\n");
  auto after = DirectoryState();
  EXPECT_EQ(after[bell], before.at(bell)) << "a name the rules refuse";
  EXPECT_EQ(after[csi], before.at(csi));
}

// Each line on standard error and in the report names the file area and
// the archive as one escaped name: every control byte shown as \xHH, any
// other name exactly as before.
TEST(ShownTextE2eTest, EachControlByteOfANameIsShownEscaped) {
  struct Case {
    std::string area;     // the folder given with -C
    std::string archive;  // the archive's name, listed and on disk
    std::string shown;    // "AREA/ARCHIVE" as the lines show it
  } cases[] = {
      {"area", "BAD.ZIP", "area/BAD.ZIP"},
      {"a\x1B[31mred", "BAD.ZIP", "a\\x1b[31mred/BAD.ZIP"},
      {"bell\x07", "BAD.ZIP", "bell\\x07/BAD.ZIP"},
      {"\x1B]0;title\x07", "BAD.ZIP", "\\x1b]0;title\\x07/BAD.ZIP"},
      {"tab\there", "BAD.ZIP", "tab\\x09here/BAD.ZIP"},
      {"cr\rlf\n", "BAD.ZIP", "cr\\x0dlf\\x0a/BAD.ZIP"},
      {"del\x7F", "BAD.ZIP", "del\\x7f/BAD.ZIP"},
      {"back\\slash", "BAD.ZIP", "back\\slash/BAD.ZIP"},
      {"back\\x1b", "BAD.ZIP", "back\\x5cx1b/BAD.ZIP"},
      {"caf\xC3\xA9", "BAD.ZIP", "caf\xC3\xA9/BAD.ZIP"},
      {"area", "D\x7F.ZIP", "area/D\\x7f.ZIP"},
      {"area",
       "C\xC2\x9B"
       "2J.ZIP",
       "area/C\\xc2\\x9b2J.ZIP"},
      {"area", "M\x9AS.ZIP", "area/M\x9AS.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.area + "/" + c.archive));
    ScratchDir dir;
    fs::create_directory(c.area);
    std::ofstream(c.area + "/FILES.BBS", std::ios::binary)
        << c.archive << " Not a ZIP archive.\r\n";
    std::ofstream(c.area + "/" + c.archive, std::ios::binary) << "not a ZIP";

    BinaryRun run = RunBinary("-q -r - -C '" + c.area + "' FILES.BBS /DEF");
    EXPECT_EQ(run.status, 2) << Shown(run.err);
    EXPECT_EQ(run.out, "failed\t" + c.shown + "\tline 1: not a ZIP archive\n")
        << Shown(run.out);
    EXPECT_EQ(run.err,
              "veskar: " + c.shown + ": not updated: not a ZIP archive\n")
        << Shown(run.err);
  }
}

// The other lines of standard error that carry a name or a word of the
// command line: the file an error stop concerns, a remark about an
// archive, an option refused.
TEST(ShownTextE2eTest, EveryKindOfComplaintShowsItsNameEscaped) {
  ScratchDir dir;
  std::ofstream("L.BBS", std::ios::binary)
      << "D\x7F.ZIP One.\r\nD\x7F.ZIP Two.\r\n";
  MakeZip("D\x7F.ZIP", {{"README.TXT", "del\r\n"}});
  struct Case {
    std::string arguments;
    std::string err;
  } cases[] = {
      {"-q 'F\x1B]0;t\x07.BBS' /DEF",
       "veskar: F\\x1b]0;T\\x07.BBS: Bad file name\n"},
      {"-q 'NO\x7FNE.BBS' /DEF", "veskar: NO\\x7fNE.BBS: File not found\n"},
      {"-q -n L.BBS /DEF",
       "veskar: D\\x7f.ZIP: listed 2 times; the last description was used\n"},
      {"-q '--x\x1B[2J' L.BBS /DEF", "veskar: unknown option: --x\\x1b[2J\n"},
      {"-q -C 'NO\x1B]0;t\x07' L.BBS /DEF",
       "veskar: NO\\x1b]0;t\\x07: No such file or directory\n"},
      {"-q -r 'NO/R\x1B[2J' L.BBS /DEF",
       "veskar: NO/R\\x1b[2J: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(run.err, c.err)
        << Shown(c.arguments) << " gave " << Shown(run.err);
  }
}

}  // namespace
}  // namespace veskar
