// Whole runs of the binary on real archives through the built-in command
// interpreter, read back with Info-ZIP's unzip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

// Writes a file list and small ZIPs into a scratch folder, runs the program there and checks what
// it leaves behind: exit status, status-box rows, standard error and the archives themselves.
// Formats lays out one catalogue in four list layouts, so a single set of expected descriptions
// serves them all. BoxRow builds the rows to compare with the transcript, while StateOf and
// ExpectUnchanged show that an archive was not rewritten. The tests use relative names, so the
// scratch folder has to stay the current one until the last check.
const std::string kGamesText =
    "Three classic card games for DOS: solitaire, hearts and cribbage, with "
    "mouse support.";
// Each line ends in a space before its CRLF, and the text is wrapped between words: the second
// line holds 36 characters, and taking in "mouse" would make it 42.
const std::string kGamesDiz =
    "Three classic card games for DOS: \r\n"
    "solitaire, hearts and cribbage, with \r\n"
    "mouse support. \r\n";
// The quotes, the comma inside them and the double space must all come through unchanged.
const std::string kToolsText = "Sysop toolkit \"Pro,\" for  logs.";
const std::string kToolsDiz = "Sysop toolkit \"Pro,\" for  logs. \r\n";
const std::string kTextedText = "Tiny text editor.";
const std::string kTextedDiz = "Tiny text editor. \r\n";

// Counts exact, case-sensitive name matches in the archive's listing, so a second entry of the
// same name shows up as 2 where merely extracting it would not. Both arguments stand in single
// quotes in the shell command and must not contain one.
int EntryCount(const std::string& archive, const std::string& entry) {
  std::string out;
  Shell("unzip -Z1 '" + archive + "' | grep -c -x '" + entry + "'", &out);
  return std::stoi(out.empty() ? "0" : out);
}

// A status-box row as the transcript shows it: the empty row with `cells`
// written at their columns.
std::string BoxRow(const std::string& name,
                   const std::vector<std::pair<int, std::string>>& cells,
                   bool not_applicable = false) {
  std::string row(67, ' ');
  row.replace(13, name.size(), name);
  // Byte 48 is column 49, where the closing messages such as "Program Complete." also start, so a
  // row shows one or the other.
  if (not_applicable) row.replace(48, 3, "N/A");
  // Columns count from 1, string offsets from 0: a cell at column 31 starts at offset 30.
  for (const auto& [column, text] : cells)
    row.replace(column - 1, text.size(), text);
  // The borders go in last because "│" is several bytes in UTF-8; put in earlier, it would shift
  // the offsets of the cells. They land in columns 12 and 68.
  return row.substr(0, 11) + "│" + row.substr(12) + "│";
}

struct Format {
  const char* code;
  const char* list_name;
  std::string list;  // GAMES.ZIP, tools.zip, MISSING.ZIP, TEXTED.ZIP
};

// The name must not be longer than `width`, since the subtraction is unsigned and would wrap round
// to a huge count.
std::string Padded(const std::string& name, size_t width) {
  return name + std::string(width - name.size(), ' ');
}

std::vector<Format> Formats() {
  // Joined by a space, the two pieces are kGamesText again, so the layouts that split the
  // description expect the same FILE_ID.DIZ as those that keep it on one line.
  const std::string games_1 = "Three classic card games for DOS:";
  const std::string games_2 =
      "solitaire, hearts and cribbage, with mouse support.";
  // The list says tools.zip and TEXTED.ZIP while the test creates TOOLS.ZIP and texted.zip, so
  // names have to match whatever their case.
  std::string def = "GAMES.ZIP " + kGamesText + "\r\ntools.zip    " +
                    kToolsText + "\r\nMISSING.ZIP Gone.\r\nTEXTED.ZIP " +
                    kTextedText + "\r\n";
  // The name takes 12 columns and the size and date 21 more, so the description starts in column
  // 34.
  auto sf_line = [](const std::string& name, const std::string& text) {
    return Padded(name, 12) + "    12345  07-16-95  " + text + "\r\n";
  };
  std::string sf =
      sf_line("GAMES.ZIP", kGamesText) + sf_line("tools.zip", kToolsText) +
      sf_line("MISSING.ZIP", "Gone.") + sf_line("TEXTED.ZIP", kTextedText);
  auto entry = [](const std::string& name, const std::string& text) {
    return Padded(name, 12) + "    12345  07-16-95 " + text + "\r\n";
  };
  // One space fewer after the date puts the description in column 33. The continuation lines up
  // with it: 31 spaces, the bar in column 32, then text.
  std::string pcb = entry("GAMES.ZIP", games_1) + std::string(31, ' ') + "|" +
                    games_2 + "\r\n" + entry("tools.zip", kToolsText) +
                    entry("MISSING.ZIP", "Gone.") +
                    entry("TEXTED.ZIP", kTextedText);
  std::string rbbs = entry("GAMES.ZIP", games_1) + "     " + games_2 + "\r\n" +
                     entry("tools.zip", kToolsText) +
                     entry("MISSING.ZIP", "Gone.") +
                     entry("TEXTED.ZIP", kTextedText);
  return {{"/DEF", "FILES.BBS", def},
          {"/SF", "SFFILES.BBS", sf},
          {"/PCB", "DIR1.", pcb},
          {"/RBBS", "1.DIR", rbbs}};
}

TEST(FullRunE2eTest, EveryFormatPutsTheDescriptionsIntoThePresentArchives) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.code);
    ScratchDir dir;
    dir.Write(format.list_name, format.list);
    MakeZip("GAMES.ZIP", {{"README.TXT", "games readme\r\n"}});
    MakeZip("TOOLS.ZIP", {{"README.TXT", "tools readme\r\n"}});
    MakeZip("texted.zip", {{"README.TXT", "editor readme\r\n"}});

    BinaryRun run =
        RunBinary(std::string(format.list_name) + " " + format.code);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(WithoutSummary(run.err), "");

    struct Expect {
      const char* archive;
      std::string diz;
      std::string readme;
    } expects[] = {{"GAMES.ZIP", kGamesDiz, "games readme\r\n"},
                   {"TOOLS.ZIP", kToolsDiz, "tools readme\r\n"},
                   {"texted.zip", kTextedDiz, "editor readme\r\n"}};
    for (const Expect& e : expects) {
      EXPECT_EQ(Shell(std::string("unzip -tq ") + e.archive + " >/dev/null"), 0)
          << e.archive;
      EXPECT_EQ(Unzip(e.archive, "FILE_ID.DIZ"), e.diz) << e.archive;
      EXPECT_EQ(EntryCount(e.archive, "FILE_ID.DIZ"), 1) << e.archive;
      EXPECT_EQ(Unzip(e.archive, "README.TXT"), e.readme) << e.archive;
    }
    EXPECT_FALSE(dir.Exists("MISSING.ZIP"));

    std::set<std::string> left;
    for (auto& f : std::filesystem::directory_iterator(dir.path()))
      left.insert(f.path().filename().string());
    std::set<std::string> expected = {format.list_name, "FILELIST.DOC",
                                      "GAMES.ZIP", "TOOLS.ZIP", "texted.zip"};
    EXPECT_EQ(left, expected);

    EXPECT_EQ(TranscriptRow(run.out, 10),
              BoxRow("CONVERTING", {{31, " 100 "}, {40, "Done.."}}, true));
    EXPECT_EQ(TranscriptRow(run.out, 11),
              BoxRow("CHECKING",
                     {{31, " 100 "}, {40, "Done.."}, {49, " 3 FILES FOUND!"}}));
    EXPECT_EQ(TranscriptRow(run.out, 12),
              BoxRow("MAKING DIZ's", {{31, " 100 "}, {40, "Done.."}}, true));
    EXPECT_EQ(
        TranscriptRow(run.out, 13),
        BoxRow("INSERTING DIZ's",
               {{31, " 100 "}, {40, "Done.."}, {49, "Program Complete."}}));
    EXPECT_EQ(TranscriptRow(run.out, 14), BoxRow("", {}));
  }
}

TEST(FullRunE2eTest, NothingFoundEndsAfterTheCheck) {
  ScratchDir dir;
  dir.Write("FILES.BBS", "NONE.ZIP not here\r\n");
  MakeZip("OTHER.ZIP", {{"README.TXT", "x"}});
  BinaryRun run = RunBinary("FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(TranscriptRow(run.out, 11),
            BoxRow("CHECKING",
                   {{31, " 100 "}, {40, "Done.."}, {49, "FILES NOT FOUND!"}}));
  // N/A without a percentage or "Done.." shows that this step was never carried out.
  EXPECT_EQ(TranscriptRow(run.out, 12), BoxRow("MAKING DIZ's", {}, true));
  EXPECT_EQ(EntryCount("OTHER.ZIP", "FILE_ID.DIZ"), 0);
}

struct FileState {
  std::string bytes;
  mode_t mode;
  struct timespec mtime;
};

FileState StateOf(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return {ReadFile(path), st.st_mode, st.st_mtim};
}

void ExpectUnchanged(const FileState& before, const std::string& path) {
  FileState after = StateOf(path);
  EXPECT_EQ(after.bytes, before.bytes) << path;
  EXPECT_EQ(after.mode, before.mode) << path;
  // The time is compared down to the nanosecond so that rewriting a file with identical bytes
  // still counts as a change.
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << path;
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << path;
}

TEST(FullRunE2eTest, BadArchivesAreLeftAloneAndReported) {
  ScratchDir dir;
  // A width of 33 puts each description in column 34, as in the /SF list of Formats.
  dir.Write("SFFILES.BBS", Padded("GOOD.ZIP", 33) + "Good one.\r\n" +
                               Padded("BROKEN.ZIP", 33) +
                               "Not really a ZIP.\r\n" + Padded("RO.ZIP", 33) +
                               "Marked read-only.\r\n" + Padded("A%B.ZIP", 33) +
                               "Odd name.\r\n");
  MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
  MakeZip("RO.ZIP", {{"README.TXT", "ro"}});
  MakeZip("A%B.ZIP", {{"README.TXT", "odd"}});
  dir.Write("BROKEN.ZIP", "this is no archive at all\r\n");
  ::chmod("RO.ZIP", 0444);
  // Taken after the chmod, so the read-only mode is part of what must be preserved.
  FileState broken = StateOf("BROKEN.ZIP"), ro = StateOf("RO.ZIP"),
            odd = StateOf("A%B.ZIP");

  BinaryRun run = RunBinary("SFFILES.BBS /SF");
  // Status 2 means the run went to its end but left some archives out; GOOD.ZIP is still updated.
  // A run that stops early gives 1, as in the next test.
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(Unzip("GOOD.ZIP", "FILE_ID.DIZ"), "Good one. \r\n");
  ExpectUnchanged(broken, "BROKEN.ZIP");
  ExpectUnchanged(ro, "RO.ZIP");
  ExpectUnchanged(odd, "A%B.ZIP");
  EXPECT_EQ(TranscriptRow(run.out, 13),
            BoxRow("INSERTING DIZ's",
                   {{31, " 100 "}, {40, "Done.."}, {49, " 3 NOT UPDATED!"}}));
  // Only the start of each message is matched, which leaves the reason and the order of the three
  // open.
  EXPECT_NE(run.err.find("veskar: BROKEN.ZIP: not updated: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("veskar: RO.ZIP: not updated: "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("veskar: A%B.ZIP: not updated: "), std::string::npos)
      << run.err;
  EXPECT_FALSE(dir.Exists("FILE_ID.DIZ"));
}

TEST(FullRunE2eTest, AnExistingFileIdDizStopsTheRunBeforeAnyArchiveIsTouched) {
  ScratchDir dir;
  // The file in the way is planted in lower case, so the check for it must ignore case too.
  dir.Write("FILES.BBS", "GOOD.ZIP Good one.\r\n");
  MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
  dir.Write("file_id.diz", "the sysop's own\r\n");
  FileState good = StateOf("GOOD.ZIP");

  BinaryRun run = RunBinary("FILES.BBS /DEF");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("File already exists in module VESKAR   at address "),
            std::string::npos)
      << run.out;
  // Named as it stands on disk.
  EXPECT_EQ(run.err, "veskar: file_id.diz: already exists\n");
  ExpectUnchanged(good, "GOOD.ZIP");
  EXPECT_EQ(dir.Read("file_id.diz"), "the sysop's own\r\n");
}

// An interpreter the sysop names in COMSPEC is started on the environment
// the run was started with, whatever the run sets for itself.
TEST(FullRunE2eTest, AnOutsideInterpreterGetsTheRunsEnvironment) {
  // `environment` is written as arguments to env: "-u TZ" removes the variable even if the tests
  // themselves were started with it set.
  struct Case {
    const char* environment;
    const char* seen;
  } cases[] = {
      {"-u TZ", "TZ unset\n"},
      {"TZ=Asia/Kolkata", "TZ=Asia/Kolkata\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("FILES.BBS", "A.ZIP  An archive.\r\n");
    MakeZip("A.ZIP", {{"README.TXT", "read me"}});
    // ${TZ+set} tells an unset TZ from an empty one. The script appends, so every start of the
    // interpreter leaves its own line.
    dir.Write("SHELL.SH",
              "#!/bin/sh\n"
              "if [ \"${TZ+set}\" ]; then echo \"TZ=$TZ\"; else echo 'TZ "
              "unset'; fi >> SEEN.TXT\n");
    ::chmod("SHELL.SH", 0755);
    // The result is ignored because the script carries out none of the commands it is given.
    RunBinary("FILES.BBS /DEF", std::string(c.environment) +
                                    " COMSPEC=" + dir.path() + "/SHELL.SH");
    // Only the first start is compared. If nothing was written, find gives npos, adding 1 wraps to
    // 0, and the comparison fails on an empty string.
    std::string seen = dir.Read("SEEN.TXT");
    EXPECT_EQ(seen.substr(0, seen.find('\n') + 1), c.seen) << c.environment;
  }
}

// A run killed midway through the insertion, as it opens its 31st archive,
// leaves every archive valid: each as it was or with its new FILE_ID.DIZ,
// the 31st as it was.
TEST(FullRunE2eTest, KilledDuringInsertionLeavesEveryArchiveWhole) {
  ScratchDir dir;
  std::string list;
  // The index counts from 0, so 30 is the 31st archive, A30.ZIP.
  const int kArchives = 60, kKilledAt = 30;
  std::filesystem::create_directory("src");
  // Random bytes stored with -0 keep each archive at about 300 KB, and the checksum test below
  // covers all of that data.
  ASSERT_EQ(Shell("head -c 300000 /dev/urandom > src/DATA.BIN"), 0);
  for (int i = 0; i < kArchives; ++i) {
    std::string name = "A" + std::to_string(i) + ".ZIP";
    list += name + " Archive number " + std::to_string(i) + ".\r\n";
    ASSERT_EQ(Shell("cd src && zip -q -0 ../" + name + " DATA.BIN"), 0);
  }
  std::filesystem::remove_all("src");
  dir.Write("FILES.BBS", list);

  ProgramRun run({VESKAR_BINARY, "FILES.BBS", "/DEF"},
                 Moment{SYS_openat, "A" + std::to_string(kKilledAt) + ".ZIP"});
  // Without the hold the kill could come before or after the insertion and the checks below would
  // say nothing about it.
  ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
  // SIGKILL cannot be caught, so no cleanup runs and the archives must be valid at every moment by
  // themselves.
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Finish(), 128 + SIGKILL);

  for (int i = 0; i < kArchives; ++i) {
    std::string name = "A" + std::to_string(i) + ".ZIP";
    EXPECT_EQ(Shell("unzip -tq " + name + " >/dev/null 2>&1"), 0) << name;
    std::string diz = Unzip(name, "FILE_ID.DIZ");
    // The archives are updated several at once, so those after the one
    // being opened may be done already; that one cannot be.
    if (i == kKilledAt) {
      EXPECT_EQ(diz, "") << name;
    } else if (!diz.empty()) {
      // A description that is there at all must be complete; a truncated one fails.
      EXPECT_EQ(diz, "Archive number " + std::to_string(i) + ". \r\n") << name;
    }
  }
}

}  // namespace
}  // namespace veskar
