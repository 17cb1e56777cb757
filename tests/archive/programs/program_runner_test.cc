#include "archive/programs/program_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "support/fake_launcher.h"

namespace veskar {
namespace {

// A format's program is kept apart from the run: a group of its own, input
// from /dev/null, its output kept or taken into the file given, the
// environment it needs alone, its folder and time limit as called.
TEST(ProgramRunnerLaunchTest, AProgramIsLaunchedApartFromTheRun) {
  struct Case {
    const char* label;
    int output_fd;
    int stdout_fd;
  } cases[] = {{"output kept", -1, kKeptStream}, {"output to a file", 42, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeLauncher launcher;
    launcher.end.exit_code = 0;
    ProgramCall call{{"sh", "-c", "true"}, 7, std::chrono::milliseconds(1500)};
    call.output_fd = c.output_fd;
    EXPECT_TRUE(MakeRealProgramRunner(launcher)->Run(call).Succeeded());
    const ProgramLaunch& l = launcher.launched;
    EXPECT_TRUE(l.path.ends_with("/sh")) << l.path;
    EXPECT_EQ(l.argv, call.argv);
    EXPECT_EQ(l.group, ProcessGroup::kOwn);
    EXPECT_EQ(l.folder_fd, 7);
    EXPECT_GE(l.stdin_fd, 0);
    EXPECT_EQ(l.stdout_fd, c.stdout_fd);
    EXPECT_EQ(l.stderr_fd, kKeptStream);
    EXPECT_EQ(l.time_limit, std::chrono::milliseconds(1500));
    std::vector<std::string> names;
    for (const std::string& entry : l.environment)
      names.push_back(entry.substr(0, entry.find('=')));
    EXPECT_EQ(names, (std::vector<std::string>{"PATH", "LANG", "LC_ALL",
                                               "TMPDIR", "HOME"}));
  }
}

// How far a launch came is told as the report words it.
TEST(ProgramRunnerLaunchTest, EachEndIsToldInTheReportsWords) {
  struct Case {
    ProgramEnd::Start start;
    int error;
    int interrupted;
    const char* why;
  } cases[] = {
      {ProgramEnd::Start::kNoPipe, EPERM, 0,
       "cannot make a pipe: Operation not permitted"},
      {ProgramEnd::Start::kNoProcess, EPERM, 0,
       "cannot start a process: Operation not permitted"},
      {ProgramEnd::Start::kNotSetUp, ENOTDIR, 0, "sh ended with exit code 126"},
      {ProgramEnd::Start::kNotExecuted, ENOENT, 0, "sh could not be started"},
      {ProgramEnd::Start::kStarted, 0, SIGTERM,
       "sh was stopped: the run was interrupted"},
  };
  for (const Case& c : cases) {
    FakeLauncher launcher;
    launcher.end.start = c.start;
    launcher.end.error = c.error;
    launcher.end.interrupted = c.interrupted;
    const ProgramCall call{{"sh", "-c", "true"}, 7};
    const ProgramOutcome outcome = MakeRealProgramRunner(launcher)->Run(call);
    EXPECT_FALSE(outcome.Succeeded()) << c.why;
    EXPECT_EQ(WhyProgramFailed(call, outcome), c.why);
  }
}

}  // namespace
}  // namespace veskar
