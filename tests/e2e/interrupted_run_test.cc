// Runs a signal asks to end at the moments where it is easiest to lose:
// while the archiver's threads make and commit the updates handed over,
// while a format's own program works on an archive's copy, and while the
// last updates are waited for; and a shell script looping over areas,
// which stops with the run. Each run ends with 128 plus the signal and
// "veskar: interrupted", every archive as it was or complete with its new
// FILE_ID.DIZ, and a report that calls updated exactly those that are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

std::string Description(int n) {
  return "Archive number " + std::to_string(n) + ".";
}

// The report's status of each archive it names.
std::map<std::string, std::string> StatusesIn(const std::string& report) {
  std::map<std::string, std::string> statuses;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    const size_t next = line.find('\t', tab + 1);
    if (tab == std::string::npos) continue;
    statuses[line.substr(tab + 1, next - tab - 1)] = line.substr(0, tab);
  }
  return statuses;
}

// Waits until the file at `path` is there, or the run has ended without
// making it; true when it is there.
bool WaitForFile(const std::string& path, const ProgramRun& run) {
  while (!fs::exists(path)) {
    if (!run.Running()) return fs::exists(path);
    ::usleep(1000);
  }
  return true;
}

// Whether the process `pid` is still there and not a zombie that nobody
// has reaped yet.

// The ZIP area: A1.ZIP ... of a README.TXT each, listed in order.
constexpr int kZipArchives = 60;

std::map<std::string, std::string> MakeZipArea() {
  std::string list;
  for (int i = 1; i <= kZipArchives; ++i) {
    const std::string name = "A" + std::to_string(i) + ".ZIP";
    MakeZip(name, {{"README.TXT", "Readme " + std::to_string(i) + "\r\n"}});
    list += name + " " + Description(i) + "\r\n";
  }
  std::ofstream("FILES.BBS", std::ios::binary) << list;
  std::map<std::string, std::string> made;
  for (int i = 1; i <= kZipArchives; ++i) {
    const std::string name = "A" + std::to_string(i) + ".ZIP";
    made[name] = ReadFile(name);
  }
  return made;
}

// The signal reaches a thread of the archiver's at work on an update, or
// a commit waiting to put a new version in place: the main thread sees it
// at its next look, between two batches or once the last updates are
// done. The run held at A60.ZIP's commit has run every batch: only the
// look after the last wait sees the signal there.
TEST(InterruptedRunE2eTest, ASignalWhileUpdatesGoOnEndsTheRunTruly) {
  // The archive in hand when the signal comes, and every one before it,
  // are finished: `at_least` of them.
  struct Case {
    const char* what;
    Moment moment;
    int signal;
    int at_least;
  } cases[] = {
      {"as an updater thread opens an archive",
       {SYS_openat, "A30.ZIP"},
       SIGINT,
       30},
      {"as a commit puts an archive's new version in place",
       {SYS_renameat, "A30.ZIP"},
       SIGTERM,
       30},
      {"as the last archive's commit waits, every batch run",
       {SYS_renameat, "A60.ZIP"},
       SIGHUP,
       kZipArchives},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + ::strsignal(c.signal));
    ScratchDir dir;
    fs::create_directory("AREA");
    fs::current_path("AREA");
    const std::map<std::string, std::string> made = MakeZipArea();
    const std::string report = dir.path() + "/REPORT";
    ProgramRun run({VESKAR_BINARY, "-r", report, "FILES.BBS", "/DEF"},
                   c.moment);
    ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
    run.Signal(c.signal);
    EXPECT_EQ(run.Finish(), 128 + c.signal);
    EXPECT_EQ(WithoutSummary(run.err()), "veskar: interrupted\n");

    const std::map<std::string, std::string> statuses =
        StatusesIn(ReadFile(report));
    int updated = 0;
    for (int i = 1; i <= kZipArchives; ++i) {
      const std::string name = "A" + std::to_string(i) + ".ZIP";
      const std::string diz = Unzip(name, "FILE_ID.DIZ");
      const bool is_new = !diz.empty();
      if (is_new) {
        EXPECT_EQ(diz, Description(i) + " \r\n") << name;
        EXPECT_EQ(Unzip(name, "README.TXT"),
                  "Readme " + std::to_string(i) + "\r\n")
            << name;
      } else {
        EXPECT_EQ(ReadFile(name), made.at(name)) << name;
      }
      EXPECT_EQ(statuses.count(name) && statuses.at(name) == "updated", is_new)
          << name << " is " << (is_new ? "new" : "old") << ", reported "
          << (statuses.count(name) ? statuses.at(name) : "nowhere");
      updated += is_new;
    }
    EXPECT_GE(updated, c.at_least);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(".")) {
      const std::string name = e.path().filename();
      if (!made.count(name) && name != "FILES.BBS" && name != "FILELIST.DOC")
        left.insert(name);
    }
    EXPECT_EQ(left, std::set<std::string>{});
    fs::current_path(dir.path());
  }
}

// An archive of a format VESKAR writes with that format's own program:
// how the program makes one of README.TXT, and the program and the first
// argument with which it adds.
struct ProgramFormat {
  const char* name;
  const char* make;
  const char* writer;
  const char* add_word;
};
const ProgramFormat kProgramFormats[] = {
    {"GAME.ARJ", "arj a -y GAME.ARJ README.TXT", "arj", "a"},
    {"TOOL.LZH", "jlha a TOOL.LZH README.TXT", "jlha", "a"},
    {"OLD.ARC", "arc a OLD.ARC README.TXT", "arc", "a"},
    {"DEMO.7Z", "7zz a DEMO.7Z README.TXT", "7zz", "a"},
    // Made by bsdtar, changed by GNU tar.
    {"SRC.TGZ", "bsdtar -czf SRC.TGZ README.TXT", "tar", "-rf"},
};

// Puts in `folder` a stand-in for the writer of `f` that, when it is to
// add, names its process in `marker` (only the first time, when `once`)
// and waits for ever; anything else it hands to the real program.
void PutBlockingWriter(const std::string& folder, const ProgramFormat& f,
                       const std::string& marker, bool once) {
  fs::create_directories(folder);
  std::string real;
  ASSERT_EQ(Shell(std::string("command -v ") + f.writer, &real), 0)
      << f.writer << " is not installed";
  real.pop_back();
  const std::string first =
      once ? " && mkdir '" + marker + ".taken' 2>/dev/null" : "";
  const std::string path = folder + "/" + f.writer;
  std::ofstream(path) << "#!/bin/sh\n"
                      << "if [ \"$1\" = '" << f.add_word << "' ]" << first
                      << "; then\n"
                      << "  echo $$ > '" << marker << ".new' && mv '" << marker
                      << ".new' '" << marker << "'\n"
                      << "  exec sleep 600\n"
                      << "fi\n"
                      << "exec " << real << " \"$@\"\n";
  ::chmod(path.c_str(), 0755);
}

// Makes, in the current folder, GAME.ZIP and two archives of `f` (the
// second a copy named COPY plus its extension), each holding a README.TXT,
// and FILES.BBS listing the three; returns the names of those two.
std::vector<std::string> MakeMixedArea(const ProgramFormat& f) {
  MakeZip("GAME.ZIP", {{"README.TXT", "The game.\r\n"}});
  std::ofstream("README.TXT", std::ios::binary) << "The tool.\r\n";
  EXPECT_EQ(Shell(std::string(f.make) + " >/dev/null 2>&1"), 0) << f.make;
  fs::remove("README.TXT");
  const std::string copy = "COPY" + fs::path(f.name).extension().string();
  fs::copy_file(f.name, copy);
  std::ofstream("FILES.BBS", std::ios::binary) << "GAME.ZIP The game.\r\n"
                                               << f.name << " The tool.\r\n"
                                               << copy << " Its copy.\r\n";
  return {f.name, copy};
}

// The signal comes while a format's program adds to an archive's copy:
// the program goes at once with its process group, its copy with it, and
// the archives of that format still to come are not begun. The ZIP
// archive, done before them, is done and told.
TEST(InterruptedRunE2eTest, ASignalStopsTheFormatsProgramAtWork) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM};
  for (size_t i = 0; i < std::size(kProgramFormats); ++i) {
    const ProgramFormat& f = kProgramFormats[i];
    const int sig = signals[i];
    SCOPED_TRACE(std::string(f.name) + ", " + ::strsignal(sig));
    ScratchDir dir;
    const std::string marker = dir.path() + "/WRITING";
    PutBlockingWriter(dir.path() + "/fake", f, marker, false);
    fs::create_directory("AREA");
    fs::current_path("AREA");
    const std::vector<std::string> others = MakeMixedArea(f);
    std::map<std::string, std::string> made;
    for (const std::string& name : others) made[name] = ReadFile(name);
    const std::string report = dir.path() + "/REPORT";
    ProgramRun run({"/usr/bin/env",
                    "PATH=" + dir.path() + "/fake:" + std::getenv("PATH"),
                    VESKAR_BINARY, "-r", report, "FILES.BBS", "/DEF"});
    ASSERT_TRUE(WaitForFile(marker, run))
        << "the run ended before its program added: " << run.err();
    ::kill(run.pid(), sig);
    EXPECT_EQ(run.Finish(), 128 + sig);
    EXPECT_EQ(WithoutSummary(run.err()), "veskar: interrupted\n");
    EXPECT_TRUE(Dies(std::stoi(ReadFile(marker))));

    EXPECT_EQ(Unzip("GAME.ZIP", "FILE_ID.DIZ"), "The game. \r\n");
    for (const std::string& name : others)
      EXPECT_EQ(ReadFile(name), made[name]) << name;
    EXPECT_EQ(ReadFile(report),
              "updated\tGAME.ZIP\tline 1\n"
              "failed\t" +
                  others[0] +
                  "\tline 2: interrupted; left as it was\n"
                  "failed\t" +
                  others[1] + "\tline 3: interrupted; left as it was\n");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("."))
      names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"FILELIST.DOC", "FILES.BBS",
                                            "GAME.ZIP", others[0], others[1]}));
    fs::current_path(dir.path());
  }
}

// A sysop's script runs VESKAR over each area in turn. Ctrl-C (SIGINT to
// the script's process group) while the first run works ends that run as
// killed by the signal, so that the shell stops the loop as well: the
// other areas are not touched.
TEST(InterruptedRunE2eTest, ASignalStopsTheShellLoopOverAreas) {
  ScratchDir dir;
  const ProgramFormat& arj = kProgramFormats[0];
  const std::string marker = dir.path() + "/WRITING";
  PutBlockingWriter(dir.path() + "/fake", arj, marker, true);
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const char* area : {"AREA1", "AREA2", "AREA3"}) {
    fs::create_directory(area);
    fs::current_path(area);
    MakeMixedArea(arj);
    before[area] = DirectoryState();
    fs::current_path(dir.path());
  }
  // The script leads its own process group, as a login shell's job does.
  ProgramRun run({"/usr/bin/env",
                  "PATH=" + dir.path() + "/fake:" + std::getenv("PATH"),
                  "setsid", "bash", "-c",
                  "for a in AREA1 AREA2 AREA3; do " VESKAR_BINARY
                  " -q -C \"$a\" FILES.BBS /DEF; done"});
  ASSERT_TRUE(WaitForFile(marker, run))
      << "the first run ended before its program added: " << run.err();
  ::kill(-run.pid(), SIGINT);
  EXPECT_EQ(run.Finish(), 128 + SIGINT) << run.err();
  EXPECT_EQ(run.err(), "veskar: AREA1: interrupted\n");
  EXPECT_TRUE(Dies(std::stoi(ReadFile(marker))));
  // The names each area holds that are not as they were before the run.
  auto changed = [&](const std::string& area) {
    fs::current_path(area);
    std::map<std::string, std::string> now = DirectoryState();
    fs::current_path(dir.path());
    std::set<std::string> names;
    for (const auto& [name, state] : now)
      if (!before[area].count(name) || before[area][name] != state)
        names.insert(name);
    for (const auto& [name, state] : before[area])
      if (!now.count(name)) names.insert(name);
    return names;
  };
  EXPECT_EQ(changed("AREA2"), std::set<std::string>{});
  EXPECT_EQ(changed("AREA3"), std::set<std::string>{});
  // The first area's ZIP archive was done before the program began.
  EXPECT_EQ(changed("AREA1"),
            (std::set<std::string>{"FILELIST.DOC", "GAME.ZIP"}));
}

}  // namespace
}  // namespace veskar
