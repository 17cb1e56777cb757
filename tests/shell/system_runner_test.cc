/*
 * Tests how SystemCommandRunner carries out a command line: through the interpreter that COMSPEC
 * names, or otherwise through its builtin commands. Most tests build a Runner, whose COMSPEC names
 * a real shell script in a scratch folder, and then read the logs the script leaves there. The
 * last two put a FakeLauncher in place of real programs, to look at the launch asked for or to
 * dictate how it ended. The terminal and directory doubles count calls, so that a test can tell
 * that a command flushed the one and made the other forget its names.
 */
#include "shell/system_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/error_stop.h"
#include "support/fake_launcher.h"
#include "support/memory_directory.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

class FakeTerminal : public Terminal {
 public:
  int flushes = 0;
  bool OutputIsTerminal() override { return false; }
  bool InputIsTerminal() override { return false; }
  void WriteOut(std::string_view) override {}
  void WriteErr(std::string_view) override {}
  void Flush() override { ++flushes; }
  void WaitForKey(const Interruption*) override {}
};

// Add fails with a reason, while FlushDirectory reports no failures and only counts the call, so a
// test can assert that no flush was asked for.
class NoArchiver : public Archiver {
 public:
  int flushes = 0;
  bool Add(const std::string&, const std::vector<ArchiveMember>&, std::string*,
           std::string* reason) override {
    *reason = "no archiver here";
    return false;
  }
  std::vector<ArchiveFailure> FlushDirectory(const std::string&) override {
    ++flushes;
    return {};
  }
};

// The real directory, counting how often it is told to forget what it knows.
class CountingDirectory : public Directory {
 public:
  std::unique_ptr<Directory> real = MakeRealDirectory();
  int forgotten = 0;
  FsStatus Resolve(const std::string& path, std::string* found) override {
    return real->Resolve(path, found);
  }
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    return real->OpenForReading(found, file);
  }
  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    return real->OpenForWriting(found, file);
  }
  FsStatus Remove(const std::string& found) override {
    return real->Remove(found);
  }
  FsStatus Rename(const std::string& from, const std::string& to) override {
    return real->Rename(from, to);
  }
  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override {
    return real->List(found, entries);
  }
  std::string HostPath(const std::string& found) override {
    return real->HostPath(found);
  }
  // Passed on as well as counted: the rename test resolves a new name through the real directory
  // after the command has run.
  void Forget() override {
    ++forgotten;
    real->Forget();
  }
};

// A stand-in for COMMAND.COM: logs its arguments one to a line, then, a
// moment later so that a caller not waiting would miss it, carries out the
// command: REN as mv, EXIT n as its status, KILL as a death by SIGKILL.
constexpr char kFakeInterpreter[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$@\" > args.log\n"
    "sleep 0.3\n"
    "set -- $2\n"
    "case \"$1\" in\n"
    "  REN) mv \"$2\" \"$3\" ;;\n"
    "  EXIT) exit \"$2\" ;;\n"
    "  KILL) kill -9 $$ ;;\n"
    "esac\n"
    "echo \"$PWD\" > done.log\n";

// Members are built in the order declared, so runner stays last: it is handed references to the
// ones above it. Its lookup also holds this, so a copied or moved Runner would still read the old
// one's fields.
struct Runner {
  ScratchDir scratch;
  Screen screen;
  CountingDirectory directory;
  NoArchiver archiver;
  FakeTerminal terminal;
  std::string comspec;
  bool comspec_set = true;
  // The lookup reads comspec and comspec_set each time it is called, which lets a test change them
  // after construction and between two commands.
  SystemCommandRunner runner{
      screen, directory, archiver, terminal,
      [this](const char* name) -> const char* {
        // A null pointer means the variable is not set, as with getenv.
        if (std::string(name) != "COMSPEC" || !comspec_set) return nullptr;
        return comspec.c_str();
      }};

  // The script needs its execute bit, or it could not be started as a program.
  Runner() {
    scratch.Write("fake.sh", kFakeInterpreter);
    ::chmod((scratch.path() + "/fake.sh").c_str(), 0755);
    comspec = scratch.path() + "/fake.sh";
  }
};

TEST(SystemRunnerTest, ComspecGetsSlashCAndTheWholeLineAndIsWaitedFor) {
  Runner r;
  CommandResult result = r.runner.Run("DIR *.ZIP /B  /O:N > ZIPNAME.DOC");
  EXPECT_EQ(result.status, 0);
  // The script logs the argument count first, then each argument. A count of 2 and the two spaces
  // kept before /O:N show that the line arrived as one argument, neither split nor rejoined.
  EXPECT_EQ(r.scratch.Read("args.log"),
            "2\n/C\nDIR *.ZIP /B  /O:N > ZIPNAME.DOC\n");
  // Waited for, and run in our current directory.
  EXPECT_EQ(r.scratch.Read("done.log"), r.scratch.path() + "\n");
  EXPECT_FALSE(r.scratch.Exists("ZIPNAME.DOC"));  // the fake does not list
  EXPECT_EQ(r.terminal.flushes, 1);
  EXPECT_EQ(r.directory.forgotten, 1);
}

TEST(SystemRunnerTest, InterpreterCarriesOutTheCommand) {
  Runner r;
  // The script splits the command into words but does not expand the result again, so the $$$
  // reaches mv as it stands and not as a process number.
  r.scratch.Write("TEMP.$$$", "t");
  EXPECT_EQ(r.runner.Run("REN TEMP.$$$ NUMFILE.DOC").status, 0);
  EXPECT_EQ(r.scratch.Read("NUMFILE.DOC"), "t");
  // The directory was told to read its names again, so it finds the new one.
  std::string found;
  EXPECT_EQ(r.directory.Resolve("NUMFILE.DOC", &found), FsStatus::kOk);
}

TEST(SystemRunnerTest, StatusIsTheInterpretersExitStatus) {
  struct Case {
    const char* command;
    // A death by signal n is reported as 128 + n, the shell's convention, so SIGKILL, which is 9,
    // gives 137.
    int status;
  } cases[] = {{"EXIT 0", 0}, {"EXIT 3", 3}, {"KILL", 128 + 9}};
  for (const Case& c : cases) {
    // A fresh Runner for each case, so that the count of forgets starts from zero.
    Runner r;
    CommandResult result = r.runner.Run(c.command);
    EXPECT_EQ(result.status, c.status) << c.command;
    // A reason is given exactly when the status is not 0.
    EXPECT_EQ(result.reason.empty(), c.status == 0)
        << c.command << ": " << result.reason;
    // The directory has to forget after a failed command too, since it may have changed files
    // before it failed.
    EXPECT_EQ(r.directory.forgotten, 1) << c.command;
  }
}

TEST(SystemRunnerTest, InterpreterThatCannotStartIsTheErrorStop) {
  Runner r;
  r.scratch.Write("plain.txt", "not a program");
  ::chmod((r.scratch.path() + "/plain.txt").c_str(), 0644);
  // Three ways to fail: no such file, a file without an execute bit, and a folder.
  for (std::string comspec :
       {r.scratch.path() + "/missing", r.scratch.path() + "/plain.txt",
        r.scratch.path()}) {
    r.comspec = comspec;
    try {
      r.runner.Run("DIR");
      // ADD_FAILURE records the failure and goes on with the next path, where FAIL would return
      // from the test.
      ADD_FAILURE() << comspec << " started";
    } catch (const ErrorStop& stop) {
      EXPECT_EQ(stop.error(), Error::kIllegalFunctionCall) << comspec;
      EXPECT_EQ(stop.where(), where::kCommand) << comspec;
    }
  }
}

TEST(SystemRunnerTest, LongLineIsRefusedBeforeAnythingStarts) {
  Runner r;
  try {
    r.runner.Run(std::string(125, 'x'));
    FAIL() << "a line of 125 bytes ran";
  } catch (const ErrorStop& stop) {
    EXPECT_EQ(stop.error(), Error::kIllegalFunctionCall);
  }
  // The script writes this log first of all, so its absence shows that no interpreter ran.
  EXPECT_FALSE(r.scratch.Exists("args.log"));
}

TEST(SystemRunnerTest, WithoutComspecTheBuiltinRuns) {
  // With false the lookup gives a null pointer, with true it gives what comspec holds by then.
  // Both must lead to the builtin.
  for (bool set : {false, true}) {
    Runner r;
    r.comspec_set = set;
    r.comspec = "";
    r.scratch.Write("a.zip", "");
    CommandResult result = r.runner.Run("DIR *.ZIP /B  /O:N > ZIPNAME.DOC");
    EXPECT_EQ(result.status, 0);
    // The builtin honours the redirection itself, matches *.ZIP to a name in lower case and ends
    // the line as DOS does, with CR LF.
    EXPECT_EQ(r.scratch.Read("ZIPNAME.DOC"), "a.zip\r\n") << set;
    EXPECT_FALSE(r.scratch.Exists("args.log")) << set;
    EXPECT_EQ(r.runner.Run("NOSUCH").reason, "Bad command or file name");
    // The whole transcript is this one message, so the redirected DIR before it put nothing on the
    // screen.
    EXPECT_EQ(r.screen.Transcript(), "Bad command or file name\n");
    r.runner.FlushChanges();  // nothing was written: nothing to flush
    EXPECT_EQ(r.archiver.flushes, 0);
  }
}

// The interpreter is the sysop's: it runs where the run is, on the
// environment given, sharing the run's streams and process group, with no
// limit on its time.
TEST(SystemRunnerTest, TheInterpreterIsLaunchedAsPartOfTheRun) {
  ScratchDir scratch;
  Screen screen;
  CountingDirectory directory;
  NoArchiver archiver;
  FakeTerminal terminal;
  FakeLauncher launcher;
  launcher.end.exit_code = 0;
  // Laid out like environ: writable strings, with a null pointer marking the end.
  char a[] = "A=1", comspec[] = "COMSPEC=/opt/command.com";
  char* const environment[] = {a, comspec, nullptr};
  // This lookup gives the same path whatever name it is asked for. The environment array is a
  // separate argument, expected to be handed on to the interpreter.
  SystemCommandRunner runner(
      screen, directory, archiver, terminal,
      [](const char*) { return "/opt/command.com"; }, environment, nullptr,
      &launcher);
  EXPECT_EQ(runner.Run("DIR *.ZIP").status, 0);
  const ProgramLaunch& l = launcher.launched;
  EXPECT_EQ(l.path, "/opt/command.com");
  // The path is repeated as argv[0], by the usual convention, and the command line stays a single
  // argument.
  EXPECT_EQ(l.argv,
            (std::vector<std::string>{"/opt/command.com", "/C", "DIR *.ZIP"}));
  EXPECT_EQ(l.environment,
            (std::vector<std::string>{"A=1", "COMSPEC=/opt/command.com"}));
  EXPECT_EQ(l.folder_fd, kRunsFolder);
  EXPECT_EQ(l.group, ProcessGroup::kTheRuns);
  EXPECT_EQ(l.stdin_fd, kRunsStream);
  EXPECT_EQ(l.stdout_fd, kRunsStream);
  EXPECT_EQ(l.stderr_fd, kRunsStream);
  EXPECT_FALSE(l.time_limit.has_value());
}

// An interpreter that cannot start stops the run: for want of memory or
// processes as such, for any other reason as a call DOS refuses.
TEST(SystemRunnerTest, AFailedStartIsTheErrorStopForItsCause) {
  // Pairs the stage at which the start failed and its errno with the error expected. The stage
  // alone does not decide: kNotExecuted gives kOutOfMemory with ENOMEM but kIllegalFunctionCall
  // with ENOEXEC.
  struct Case {
    ProgramEnd::Start start;
    int error;
    Error stop;
  } cases[] = {
      {ProgramEnd::Start::kNoProcess, EAGAIN, Error::kOutOfMemory},
      {ProgramEnd::Start::kNoProcess, ENOMEM, Error::kOutOfMemory},
      {ProgramEnd::Start::kNoPipe, EMFILE, Error::kIllegalFunctionCall},
      {ProgramEnd::Start::kNotExecuted, ENOMEM, Error::kOutOfMemory},
      {ProgramEnd::Start::kNotExecuted, ENOEXEC, Error::kIllegalFunctionCall},
      {ProgramEnd::Start::kNotSetUp, ENOENT, Error::kIllegalFunctionCall},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    Screen screen;
    CountingDirectory directory;
    NoArchiver archiver;
    FakeTerminal terminal;
    FakeLauncher launcher;
    // The fake launcher returns this end from Run, so each failure is produced without exhausting
    // memory or processes.
    launcher.end.start = c.start;
    launcher.end.error = c.error;
    SystemCommandRunner runner(
        screen, directory, archiver, terminal,
        [](const char*) { return "/opt/command.com"; }, nullptr, nullptr,
        &launcher);
    try {
      runner.Run("DIR");
      ADD_FAILURE() << "started, error " << c.error;
    } catch (const ErrorStop& stop) {
      EXPECT_EQ(stop.error(), c.stop) << "error " << c.error;
      EXPECT_EQ(stop.where(), where::kCommand) << "error " << c.error;
    }
  }
}

}  // namespace
}  // namespace veskar
