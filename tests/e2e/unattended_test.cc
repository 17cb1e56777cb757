// Runs left to themselves, as from cron: a file of the sysop's under a work
// file's name, runs killed or interrupted at any moment, two runs at once, a
// full disk, and what a script reads from the exit status and standard
// error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/tmux_window.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// Every name in the current directory with its bytes.
std::map<std::string, std::string> Contents() {
  std::map<std::string, std::string> all;
  for (auto& e : fs::directory_iterator("."))
    all[e.path().filename().string()] = ReadFile(e.path().string());
  return all;
}

std::set<std::string> Names() {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(".")) names.insert(e.path().filename());
  return names;
}

std::set<std::string> ErrLines(const std::string& err) {
  std::set<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// A file area of `count` archives A1.ZIP ... with 50 KB each, listed in
// FILES.BBS as "Archive number N.".
void MakeArea(int count) {
  fs::create_directory(".src");
  ASSERT_EQ(Shell("head -c 50000 /dev/urandom > .src/DATA.BIN && "
                  "cd .src && zip -q -0 ../.T.ZIP DATA.BIN"),
            0);
  fs::remove_all(".src");
  std::string list;
  for (int i = 1; i <= count; ++i) {
    std::string name = "A" + std::to_string(i) + ".ZIP";
    fs::copy_file(".T.ZIP", name);
    list += name + " Archive number " + std::to_string(i) + ".\r\n";
  }
  fs::remove(".T.ZIP");
  std::ofstream("FILES.BBS", std::ios::binary) << list;
}

// What a run may leave in the area: the list, FILELIST.DOC, the archives.
std::set<std::string> Leftovers() {
  std::set<std::string> left;
  for (const std::string& name : Names())
    if (name != "FILES.BBS" && name != "FILELIST.DOC" &&
        !(name[0] == 'A' && name.size() > 4 &&
          name.substr(name.size() - 4) == ".ZIP"))
      left.insert(name);
  return left;
}

// Every archive of the area is whole; each holds its own description or,
// with `all` false, may still lack one. Returns how many have theirs.
int CheckArea(int count, bool all) {
  EXPECT_EQ(Shell("unzip -tqq '*.ZIP' >/dev/null 2>&1"), 0);
  std::string dizzes;
  Shell("for i in $(seq 1 " + std::to_string(count) +
            "); do printf '%s:' $i; unzip -p A$i.ZIP FILE_ID.DIZ 2>/dev/null;"
            " echo; done",
        &dizzes);
  std::istringstream in(dizzes);
  int updated = 0;
  for (std::string line; std::getline(in, line);) {
    // A description ends in CR LF, and the echo's line end follows it.
    if (line.empty()) continue;
    size_t colon = line.find(':');
    std::string n = line.substr(0, colon), diz = line.substr(colon + 1);
    if (diz.empty() && !all) continue;
    EXPECT_EQ(diz, "Archive number " + n + ". \r") << "A" << n << ".ZIP";
    ++updated;
  }
  return updated;
}

// The run every test here starts: FILES.BBS /DEF in the current directory.
const std::vector<std::string> kRun = {VESKAR_BINARY, "FILES.BBS", "/DEF"};

// A moment of a run at which a test interrupts it; whether the marker
// names the run by then; how many archives a signal there lets the run
// finish: the one in hand, none after it; and whether the moment is the
// main thread's, which alone looks for a signal. An archive's update is
// made on an updater thread while the main thread goes on with the next
// batches: a moment there is one to kill the run at, not to signal it.
struct RunMoment {
  const char* what;
  Moment moment;
  bool named;
  int updated_after_signal;
  bool main_thread = true;
};
const RunMoment kMoments[] = {
    {"before the marker is made", {SYS_openat, "VESKAR.RUN"}, false, 0},
    {"before the marker names the run", {SYS_pwrite64, ""}, false, 0},
    {"as the list is read", {SYS_openat, "FILES.BBS"}, true, 0},
    {"as the working list is made", {SYS_openat, "FILELIST.DOC"}, true, 0},
    {"as the archives are looked for", {SYS_openat, "FILENAME.DOC"}, true, 0},
    // The batches and description files are kept in memory: the main
    // thread makes no call per archive, and the moments of the insertion
    // are its updater's and commit's.
    {"as the first archive's update opens it",
     {SYS_openat, "A1.ZIP"},
     true,
     1,
     false},
    {"as the 30th archive's new version takes its name",
     {SYS_renameat, "A30.ZIP"},
     true,
     30,
     false},
    {"midway through an archive's update",
     {SYS_openat, "A30.ZIP"},
     true,
     30,
     false},
};
constexpr int kAreaSize = 60;

TEST(UnattendedE2eTest, WorkFileNamesOfTheSysopsStopTheRunBeforeAnyWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> sysop_files;  // besides GOOD.ZIP
    std::string tail;
    std::set<std::string> want_taken;
  } cases[] = {
      {"every work name at once, in mixed case",
       {"FILES.BBS", "FileList.$$$", "zipname.doc", "NumFile.Doc", "temp.$$$",
        "FILENAME.doc", "Temp.Bat", "file_id.DIZ", "1.txt", "12.TXT"},
       "FILES.BBS /DEF",
       {"FileList.$$$", "zipname.doc", "NumFile.Doc", "temp.$$$",
        "FILENAME.doc", "Temp.Bat", "file_id.DIZ", "1.txt", "12.TXT"}},
      {"a description file of the last entry only",
       {"FILES.BBS", "3.TXT"},
       "FILES.BBS /DEF",
       {"3.TXT"}},
      {"a list named FILELIST.DOC",
       {"filelist.doc"},
       "FILELIST.DOC /DEF",
       {"FILELIST.DOC"}},
      {"a list under a work file's name",
       {"Temp.Bat"},
       "TEMP.BAT /DEF",
       {"Temp.Bat"}},
      {"a list named like a description file",
       {"7.TXT"},
       "7.TXT /SF",
       {"7.TXT"}},
      {"a list named like the marker",
       {"VESKAR.RUN"},
       "VESKAR.RUN /DEF",
       {"VESKAR.RUN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
    for (const std::string& name : c.sysop_files)
      dir.Write(name, "GOOD.ZIP the sysop's own " + name + "\r\n");
    const auto before = Contents();

    BinaryRun run = RunBinary(c.tail);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("File already exists in module VESKAR"),
              std::string::npos)
        << run.out;
    std::set<std::string> want;
    for (const std::string& name : c.want_taken)
      want.insert("veskar: " + name + ": already exists");
    EXPECT_EQ(ErrLines(run.err), want) << run.err;
    EXPECT_EQ(Contents(), before);
  }
}

TEST(UnattendedE2eTest, NamesThatOnlyLookLikeWorkFilesAreLeftAlone) {
  ScratchDir dir;
  MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
  dir.Write("FILES.BBS", "GOOD.ZIP Good one.\r\n");
  for (const char* name : {"0.TXT", "01.TXT", "README.TXT", "FILELIST.BAK"})
    dir.Write(name, "mine");
  BinaryRun run = RunBinary("FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Names(), (std::set<std::string>{"0.TXT", "01.TXT", "README.TXT",
                                            "FILELIST.BAK", "FILES.BBS",
                                            "FILELIST.DOC", "GOOD.ZIP"}));
}

TEST(UnattendedE2eTest, AKilledRunIsCleanedUpByTheNextOne) {
  for (const RunMoment& m : kMoments) {
    SCOPED_TRACE(std::string("killed ") + m.what + ", at " +
                 Describe(m.moment));
    ScratchDir dir;
    MakeArea(kAreaSize);
    ProgramRun first(kRun, m.moment);
    ASSERT_TRUE(first.WaitUntilHeld()) << first.why();
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Finish(), 128 + SIGKILL);
    CheckArea(kAreaSize, false);
    EXPECT_EQ(dir.Read("VESKAR.RUN").find("\npid ") != std::string::npos,
              m.named);

    BinaryRun second = RunBinary("FILES.BBS /DEF");
    EXPECT_EQ(second.status, 0) << second.err;
    if (m.named) {
      // One line that names the run that did not finish.
      std::string note = "veskar: a run that did not finish (pid " +
                         std::to_string(first.pid());
      const std::string err = WithoutSummary(second.err);
      EXPECT_EQ(err.rfind(note, 0), 0u) << second.err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << second.err;
    } else {
      // A marker that names no run leaves nothing to report.
      EXPECT_EQ(WithoutSummary(second.err), "");
    }
    EXPECT_EQ(CheckArea(kAreaSize, true), kAreaSize);
    EXPECT_EQ(Leftovers(), std::set<std::string>{});
  }
}

// SIGTERM, SIGINT or SIGHUP at each moment: the run ends at the next point
// where nothing is half done, with no work file left and 128 + the signal.
// The run is held at the moment until its handler has taken the signal.
void ExpectSignalEndsTheRunCleanly(int sig) {
  for (const RunMoment& m : kMoments) {
    if (!m.main_thread) continue;
    SCOPED_TRACE(std::string(::strsignal(sig)) + " " + m.what + ", at " +
                 Describe(m.moment));
    ScratchDir dir;
    MakeArea(kAreaSize);
    ProgramRun run(kRun, m.moment);
    ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
    run.Signal(sig);
    EXPECT_EQ(run.Finish(), 128 + sig);
    EXPECT_EQ(WithoutSummary(run.err()), "veskar: interrupted\n");
    EXPECT_EQ(Leftovers(), std::set<std::string>{});
    EXPECT_EQ(CheckArea(kAreaSize, false), m.updated_after_signal);
  }
}

TEST(UnattendedE2eTest, SigtermEndsTheRunCleanly) {
  ExpectSignalEndsTheRunCleanly(SIGTERM);
}
TEST(UnattendedE2eTest, SigintEndsTheRunCleanly) {
  ExpectSignalEndsTheRunCleanly(SIGINT);
}
TEST(UnattendedE2eTest, SighupEndsTheRunCleanly) {
  ExpectSignalEndsTheRunCleanly(SIGHUP);
}

TEST(UnattendedE2eTest, CtrlCOnATerminalLeavesItClean) {
  if (Shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
  ScratchDir dir;
  MakeArea(kAreaSize);
  // The run is held as it pairs the archives with their descriptions
  // until the key has reached it; the shell keeps going after the key, to
  // tell the status.
  const std::string held = TemporaryFileName("veskar-held");
  fs::remove(held);
  TmuxWindow window("veskar-ctrlc",
                    "trap true INT; " HOLD_RUN_BINARY " " + held + " " +
                        std::to_string(SYS_openat) +
                        " FILENAME.DOC 1 " VESKAR_BINARY " FILES.BBS /DEF");
  ASSERT_TRUE(window.started());
  const std::string ended_early = window.WaitForFile(held);
  ASSERT_EQ(ended_early, "") << "the run ended before it paired the archives";
  fs::remove(held);
  window.Keys("C-c");
  const std::string ended = window.WaitForEnd();
  const std::string pane = window.Pane();
  const std::string cursor = window.Value("#{cursor_y}");
  window.Close();

  EXPECT_EQ(ended, "status 130\n");
  fs::remove(".ended");
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
  CheckArea(kAreaSize, false);
  // The box is whole, the note and the summary below it, and the cursor
  // under them.
  std::vector<std::string> rows;
  std::istringstream in(pane);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_GE(rows.size(), 24u) << pane;
  EXPECT_EQ(rows[1].rfind("           ╔═", 0), 0u) << pane;
  EXPECT_EQ(rows[14].rfind("           ╘═", 0), 0u) << pane;
  EXPECT_EQ(rows[21], "veskar: interrupted") << pane;
  EXPECT_EQ(WithoutSummary(rows[22] + "\n"), "") << pane;
  EXPECT_EQ(std::stoi(cursor), 23) << pane;
}

// The error report's key prompt is no place to stay for ever: Ctrl-C ends
// the wait, and the run cleans up as after a key.
TEST(UnattendedE2eTest, CtrlCAtTheKeyPromptEndsTheWait) {
  if (Shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
  ScratchDir dir;
  TmuxWindow window("veskar-prompt",
                    "trap true INT; " VESKAR_BINARY " NOSUCH.BBS /DEF");
  ASSERT_TRUE(window.started());
  window.PaneShowing("Hit any key");
  EXPECT_TRUE(dir.Exists("VESKAR.RUN"));
  window.Keys("C-c");
  const std::string ended = window.WaitForEnd();
  window.Close();
  EXPECT_EQ(ended, "status 1\n");
  fs::remove(".ended");
  EXPECT_EQ(Names(), std::set<std::string>{});
}

// Each run is held as it opens the list, which only the one that holds the
// marker reaches: the other ends meanwhile, however the two were scheduled.
const Moment kReadingTheList = {SYS_openat, "FILES.BBS"};

TEST(UnattendedE2eTest, OfTwoRunsStartedTogetherOneWorksTheOtherWaitsItsTurn) {
  ScratchDir dir;
  MakeArea(kAreaSize);
  ProgramRun one(kRun, kReadingTheList), other(kRun, kReadingTheList);
  const bool one_held = one.WaitUntilHeld();
  const bool other_held = other.WaitUntilHeld();
  ASSERT_NE(one_held, other_held) << one.why() << "; " << other.why();
  ProgramRun& winner = one_held ? one : other;
  ProgramRun& busy = one_held ? other : one;
  EXPECT_EQ(busy.Finish(), 75);
  // The winner may not have written its process id yet when the other
  // read the marker.
  const std::string message =
      "veskar: another run is working in this directory";
  EXPECT_TRUE(busy.err() == message + "\n" ||
              busy.err() ==
                  message + " (pid " + std::to_string(winner.pid()) + ")\n")
      << busy.err();
  winner.Release();
  EXPECT_EQ(winner.Finish(), 0) << winner.err();
  EXPECT_EQ(CheckArea(kAreaSize, true), kAreaSize);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
}

TEST(UnattendedE2eTest, ABusyDirectoryIsLeftAsItIs) {
  ScratchDir dir;
  MakeArea(kAreaSize);
  ProgramRun running(kRun, kReadingTheList);
  ASSERT_TRUE(running.WaitUntilHeld()) << running.why();
  BinaryRun second = RunBinary("FILES.BBS /DEF");
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.err,
            "veskar: another run is working in this directory (pid " +
                std::to_string(running.pid()) + ")\n");
  EXPECT_EQ(second.out, "");
  running.Release();
  EXPECT_EQ(running.Finish(), 0) << running.err();
  EXPECT_EQ(CheckArea(kAreaSize, true), kAreaSize);
}

// A small file system of our own, mounted on a folder of the scratch
// directory and entered; gone again with the object.
class Mounted {
 public:
  explicit Mounted(const std::string& how) {
    fs::create_directory("AREA");
    ok_ = Shell("mount " + how + " AREA 2>/dev/null") == 0;
    if (ok_) fs::current_path("AREA");
  }
  ~Mounted() {
    if (!ok_) return;
    fs::current_path("..");
    Shell("umount -l AREA");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST(UnattendedE2eTest, AListingTheDiskCannotTakeIsTheErrorStop) {
  ScratchDir dir;
  Mounted tmpfs("-t tmpfs -o size=256k tmpfs");
  if (!tmpfs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
  std::ofstream("FILES.BBS", std::ios::binary) << "GOOD.ZIP Good one.\r\n";
  // The disk is then full but for two blocks: the marker's and the working
  // list's; the listing gets none.
  Shell("dd if=/dev/zero of=FILLER bs=4096 2>/dev/null; sync");
  Shell("truncate -s -8192 FILLER");
  const std::string good = Contents()["GOOD.ZIP"];

  BinaryRun run = RunBinary("FILES.BBS /DEF");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Disk full in module VESKAR"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("FOUND!"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "veskar: ZIPNAME.DOC: Disk full\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"FILES.BBS", "FILELIST.DOC",
                                            "FILLER", "GOOD.ZIP"}));
  EXPECT_EQ(Contents()["GOOD.ZIP"], good);
}

TEST(UnattendedE2eTest, TheErrorStopIsNamedOnStandardError) {
  {
    // The crontab line of a sysop whose list went missing.
    ScratchDir dir;
    std::string err;
    int status =
        Shell("env -u COMSPEC " VESKAR_BINARY " FILES.BBS /DEF 2>&1 >/dev/null",
              &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "veskar: FILES.BBS: File not found\n");
    EXPECT_EQ(Names(), std::set<std::string>{});
  }
  {
    ScratchDir dir;
    fs::create_directory("RO");
    std::ofstream("RO/FILES.BBS", std::ios::binary) << "GOOD.ZIP Good one.\r\n";
    Mounted readonly("--bind -o ro RO");
    if (!readonly.ok()) GTEST_SKIP() << "cannot mount here";
    BinaryRun run = RunBinary("FILES.BBS /DEF");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "veskar: VESKAR.RUN: Path/File access error\n");
    EXPECT_EQ(Names(), std::set<std::string>{"FILES.BBS"});
  }
}

// A run that finds none of the archives its list names ends as a complete
// one ("FILES NOT FOUND!", exit 0); standard error, all that cron mails,
// says how many it names and which folder lacks them, even under -q.
TEST(UnattendedE2eTest, ARunThatFindsNoneOfTheListedArchivesSaysSo) {
  struct Case {
    const char* what;
    const char* list;
    std::vector<std::string> archives;  // in the area
    const char* arguments;  // AREA: the area's folder, LIST: the list's path
    const char* err;        // DIR: the area's folder as an absolute path
  } cases[] = {
      {"a list named by its path from another folder",
       "GAMES.ZIP Games.\r\nTOOLS.ZIP Tools.\r\ngames.zip Games again.\r\n"
       "MISSING.ZIP Gone.\r\n",
       {"OTHER.ZIP"},
       "-C AREA LIST /DEF",
       "veskar: none of the 3 listed archives is in DIR\n"},
      {"quiet",
       "GAMES.ZIP Games.\r\nTOOLS.ZIP Tools.\r\n",
       {},
       "-q -C AREA LIST /DEF",
       "veskar: none of the 2 listed archives is in DIR\n"},
      {"a dry run",
       "GAMES.ZIP Games.\r\nTOOLS.ZIP Tools.\r\n",
       {},
       "-n -C AREA LIST /DEF",
       "veskar: none of the 2 listed archives is in DIR\n"},
      {"one entry",
       "GAMES.ZIP Games.\r\n",
       {},
       "-C AREA LIST /DEF",
       "veskar: the 1 listed archive is not in DIR\n"},
      {"a list of no entries",
       "*** NEW UPLOADS ***\r\n\r\n",
       {},
       "-C AREA LIST /DEF",
       ""},
      {"one listed archive there",
       "GAMES.ZIP Games.\r\nTOOLS.ZIP Tools.\r\n",
       {"TOOLS.ZIP"},
       "-C AREA LIST /DEF",
       ""},
      // The archives are there, under names that differ only in case.
      {"archives none of which the list names exactly",
       "Games.zip Games.\r\n",
       {"GAMES.ZIP", "games.zip"},
       "-C AREA LIST /DEF",
       "veskar: AREA/GAMES.ZIP: not updated: ambiguous name: the list names "
       "it only as one of several archives that differ in letter case\n"
       "veskar: AREA/games.zip: not updated: ambiguous name: the list names "
       "it only as one of several archives that differ in letter case\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    fs::create_directory("area");
    fs::create_directory("lists");
    std::ofstream("lists/FILES.BBS", std::ios::binary) << c.list;
    for (const std::string& name : c.archives) {
      MakeZip(name, {{"README.TXT", name}});
      fs::rename(name, "area/" + name);
    }
    auto with = [&](std::string text) {
      for (auto [mark, value] :
           {std::pair<std::string, std::string>{"AREA", "area"},
            {"LIST", fs::canonical("lists/FILES.BBS").string()},
            {"DIR", fs::canonical("area").string()}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
          text.replace(at, mark.size(), value);
      return text;
    };
    BinaryRun run = RunBinary(with(c.arguments));
    EXPECT_EQ(run.status, c.archives.size() == 2 ? 2 : 0) << run.err;
    EXPECT_EQ(WithoutSummary(run.err), with(c.err));
  }
}

TEST(UnattendedE2eTest, EachArchiveGetsItsOwnDescriptionOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> archives;
    std::string list;
    int want_status;
    std::map<std::string, std::string> want_diz;  // "" for none
    std::set<std::string> want_err;
  } cases[] = {
      {"case twins, each listed exactly",
       {"GAME.ZIP", "game.zip"},
       "GAME.ZIP Upper case.\r\ngame.zip Lower case.\r\n",
       0,
       {{"GAME.ZIP", "Upper case. \r\n"}, {"game.zip", "Lower case. \r\n"}},
       {}},
      {"case twins, neither named exactly",
       {"GAME.ZIP", "game.zip", "OTHER.ZIP"},
       "Game.Zip Which one?\r\nOTHER.ZIP Other.\r\n",
       2,
       {{"GAME.ZIP", ""}, {"game.zip", ""}, {"OTHER.ZIP", "Other. \r\n"}},
       {"veskar: GAME.ZIP: not updated: ambiguous name: the list names it "
        "only as one of several archives that differ in letter case",
        "veskar: game.zip: not updated: ambiguous name: the list names it "
        "only as one of several archives that differ in letter case"}},
      {"one archive listed three times",
       {"GAME.ZIP"},
       "GAME.ZIP First.\r\ngame.zip Second.\r\nGAME.ZIP Third.\r\n",
       0,
       {{"GAME.ZIP", "Third. \r\n"}},
       {"veskar: GAME.ZIP: listed 3 times; the last description was used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const std::string& name : c.archives)
      MakeZip(name, {{"README.TXT", name}});
    dir.Write("FILES.BBS", c.list);
    BinaryRun run = RunBinary("FILES.BBS /DEF");
    EXPECT_EQ(run.status, c.want_status) << run.out << run.err;
    EXPECT_EQ(ErrLines(WithoutSummary(run.err)), c.want_err) << run.err;
    for (const auto& [archive, diz] : c.want_diz) {
      EXPECT_EQ(Unzip(archive, "FILE_ID.DIZ"), diz) << archive;
      EXPECT_EQ(Unzip(archive, "README.TXT"), archive) << archive;
    }
  }
}

TEST(UnattendedE2eTest, ANameTheBatchCannotTakeLeavesNoDescriptionFile) {
  ScratchDir dir;
  MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
  MakeZip("A%B.ZIP", {{"README.TXT", "odd"}});
  dir.Write("FILES.BBS", "A%B.ZIP Odd name.\r\nGOOD.ZIP Good one.\r\n");
  BinaryRun run = RunBinary("FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(Names(), (std::set<std::string>{"A%B.ZIP", "FILES.BBS",
                                            "FILELIST.DOC", "GOOD.ZIP"}));
}

}  // namespace
}  // namespace veskar
