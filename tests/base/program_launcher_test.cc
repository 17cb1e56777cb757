#include "base/program_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/scratch_dir.h"

namespace veskar {
namespace {

ProgramLaunch ShellLaunch(const std::string& script) {
  ProgramLaunch launch;
  launch.path = "/bin/sh";
  launch.argv = {"sh", "-c", script};
  launch.environment = {"PATH=/usr/bin:/bin"};
  launch.stdout_fd = kKeptStream;
  launch.stderr_fd = kKeptStream;
  return launch;
}

const char* GroupName(ProcessGroup group) {
  return group == ProcessGroup::kOwn ? "own group" : "the run's group";
}

TEST(ProgramLauncherTest, AProgramThatCannotStartSaysWhereItStopped) {
  ScratchDir dir;
  dir.Write("plain.txt", "not a program");
  const int file_fd = ::open("plain.txt", O_RDONLY | O_CLOEXEC);
  struct Case {
    const char* label;
    std::string path;
    int folder_fd;
    ProgramEnd::Start start;
    int error;
  } cases[] = {
      {"no such file", dir.path() + "/missing", kRunsFolder,
       ProgramEnd::Start::kNotExecuted, ENOENT},
      {"a file not executable", dir.path() + "/plain.txt", kRunsFolder,
       ProgramEnd::Start::kNotExecuted, EACCES},
      {"a folder", dir.path(), kRunsFolder, ProgramEnd::Start::kNotExecuted,
       EACCES},
      {"a folder that is a file", "/bin/true", file_fd,
       ProgramEnd::Start::kNotSetUp, ENOTDIR},
  };
  for (const ProcessGroup group : {ProcessGroup::kTheRuns, ProcessGroup::kOwn})
    for (const Case& c : cases) {
      ProgramLaunch launch;
      launch.path = c.path;
      launch.argv = {"program"};
      launch.folder_fd = c.folder_fd;
      launch.group = group;
      const ProgramEnd end = RealProgramLauncher().Run(launch);
      EXPECT_EQ(end.start, c.start) << c.label << ", " << GroupName(group);
      EXPECT_EQ(end.error, c.error) << c.label << ", " << GroupName(group)
                                    << ": " << std::strerror(end.error);
    }
  ::close(file_fd);
}

// However the run has set its signals and descriptors, the program begins
// with every signal at its default and none blocked; in a group of its own
// it holds only its standard streams, in the run's the run's descriptors
// not closed at an exec.
TEST(ProgramLauncherTest, AProgramStartsCleanInTheGroupAsked) {
  ScratchDir dir;
  const int inherited = ::open(".", O_RDONLY | O_DIRECTORY);  // not CLOEXEC
  ASSERT_GE(inherited, 3);
  struct sigaction ignore = {}, old_hup;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  struct Case {
    ProcessGroup group;
    bool own_group;
    bool keeps_run_descriptor;
  } cases[] = {{ProcessGroup::kTheRuns, false, true},
               {ProcessGroup::kOwn, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(GroupName(c.group));
    // Read by a program that leaves its signals as it found them (a shell
    // may not).
    ProgramLaunch signals;
    signals.path = "/bin/grep";
    signals.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
    signals.group = c.group;
    signals.stdout_fd = kKeptStream;
    EXPECT_EQ(RealProgramLauncher().Run(signals).output,
              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    ProgramLaunch launch = ShellLaunch(
        "echo pgrp $(cut -d' ' -f5 /proc/$$/stat) pid $$; "
        "[ -e /proc/$$/fd/" +
        std::to_string(inherited) + " ] && echo open || echo closed");
    launch.group = c.group;
    const ProgramEnd end = RealProgramLauncher().Run(launch);
    ASSERT_TRUE(end.Started()) << std::strerror(end.error);
    EXPECT_EQ(end.exit_code, 0) << end.output;
    const size_t pgrp = end.output.find("pgrp ");
    ASSERT_NE(pgrp, std::string::npos) << end.output;
    const std::string ids =
        end.output.substr(pgrp, end.output.find('\n', pgrp) - pgrp);
    const std::string leader = ids.substr(5, ids.find(' ', 5) - 5);
    const std::string pid = ids.substr(ids.rfind(' ') + 1);
    if (c.own_group) {
      EXPECT_EQ(leader, pid) << ids;
    } else {
      EXPECT_EQ(leader, std::to_string(::getpgrp())) << ids;
    }
    EXPECT_TRUE(
        end.output.ends_with(c.keeps_run_descriptor ? "open\n" : "closed\n"))
        << end.output;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::close(inherited);
}

TEST(ProgramLauncherTest, AProgramGetsTheEnvironmentGivenAndNoOther) {
  ::setenv("VESKAR_LAUNCHER_SECRET", "leaked", 1);
  ProgramLaunch launch;
  launch.path = "/usr/bin/env";
  launch.argv = {"env"};
  launch.environment = {"A=1", "B=two words"};
  launch.stdout_fd = kKeptStream;
  const ProgramEnd end = RealProgramLauncher().Run(launch);
  ::unsetenv("VESKAR_LAUNCHER_SECRET");
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.output, "A=1\nB=two words\n");
}

// Signals that the run is asked to end once the program has said it is
// ready for it (the file `ready` exists), so that the program's own
// handling of the signal is in place by then.
class AskedOnceReady : public Interruption {
 public:
  explicit AskedOnceReady(std::string ready) : ready_(std::move(ready)) {}
  int Signal() const override {
    struct stat st;
    return ::stat(ready_.c_str(), &st) == 0 ? SIGTERM : 0;
  }

 private:
  std::string ready_;
};

// A signal asking the run to end is passed on to a program of the run's
// group, which is waited for as it ends in its own way; a program in a
// group of its own is killed with its group at once.
TEST(ProgramLauncherTest, AnInterruptionIsPassedOnOrKillsTheGroup) {
  ScratchDir dir;
  const AskedOnceReady interruption(dir.path() + "/ready");
  struct Case {
    ProcessGroup group;
    int exit_code;
    std::string output;
  } cases[] = {{ProcessGroup::kTheRuns, 3, "passed on\n"},
               {ProcessGroup::kOwn, -1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(GroupName(c.group));
    ::unlink("ready");
    ProgramLaunch launch = ShellLaunch(
        "trap 'echo passed on; exit 3' TERM; touch ready; "
        "while :; do sleep 1 & wait $!; done");
    launch.group = c.group;
    launch.interruption = &interruption;
    const ProgramEnd end = RealProgramLauncher().Run(launch);
    EXPECT_EQ(end.interrupted, SIGTERM);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.output, c.output);
  }
}

// At its time limit a program is killed, whichever group it is in, and
// what it wrote before is kept.
TEST(ProgramLauncherTest, AProgramIsKilledAtItsTimeLimit) {
  for (const ProcessGroup group :
       {ProcessGroup::kTheRuns, ProcessGroup::kOwn}) {
    SCOPED_TRACE(GroupName(group));
    ProgramLaunch launch = ShellLaunch("echo started; exec sleep infinity");
    launch.group = group;
    launch.time_limit = std::chrono::milliseconds(200);
    const ProgramEnd end = RealProgramLauncher().Run(launch);
    EXPECT_TRUE(end.timed_out);
    EXPECT_EQ(end.interrupted, 0);
    EXPECT_EQ(end.exit_code, -1);
    EXPECT_EQ(end.output, "started\n");
  }
}

}  // namespace
}  // namespace veskar
