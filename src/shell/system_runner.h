// The command runner the program uses: the interpreter named by COMSPEC when
// the environment has one, as DOS does, and the built-in interpreter
// otherwise (the usual case on Linux).
#pragma once

#include <cstdlib>
#include <functional>
#include <string_view>

#include "archive/archiver.h"
#include "base/directory.h"
#include "base/interruption.h"
#include "base/program_launcher.h"
#include "base/screen.h"
#include "base/terminal.h"
#include "shell/command_runner.h"
#include "shell/interpreter.h"

namespace veskar {

class SystemCommandRunner : public CommandRunner {
 public:
  // Reads one entry of the environment; null when it is not set.
  using EnvironmentReader = std::function<const char*(const char*)>;

  // `started_with` is the environment the interpreter is started on (null:
  // the process's own, as it stands then).
  // A signal `interruption` sees while an outside interpreter runs is
  // passed on to it, so that one that hangs cannot hold the run.
  // `launcher` starts it (null: the real one).
  SystemCommandRunner(Screen& screen, Directory& directory, Archiver& archiver,
                      Terminal& terminal,
                      EnvironmentReader environment = &std::getenv,
                      char* const* started_with = nullptr,
                      const Interruption* interruption = nullptr,
                      ProgramLauncher* launcher = nullptr);

  std::vector<CommandFailure> FlushChanges() override;
  std::vector<CommandResult> FinishPending(
      const AddsProgress& progress = {}) override;
  size_t PendingDone() const override { return builtin_.PendingDone(); }
  // False when COMSPEC names an interpreter of the sysop's.
  bool TakesEveryName() const override;

  // Whether the built-in interpreter runs every command, as it does when
  // `environment` has no COMSPEC or an empty one: then nothing but the run
  // itself reads the files its commands work on.
  static bool RunsBuiltIn(const EnvironmentReader& environment);

 protected:
  // With COMSPEC set and not empty: starts it with the two arguments "/C" and
  // the command line, on the environment it was given (the process's own
  // by default), current directory, terminal and process group, every
  // signal at its default and none blocked, and waits for it; its exit
  // status is the status, and a death by a signal a failure. One that cannot be
  // started is the error stop "Illegal function call" ("Out of memory" when
  // memory is short). A signal that asks the run to end, seen while it runs,
  // is passed on to it and ends the run (Interrupted) once it has ended.
  CommandResult Execute(std::string_view command_line) override;

 private:
  Directory& directory_;
  Terminal& terminal_;
  EnvironmentReader environment_;
  char* const* started_with_;
  const Interruption* interruption_;
  ProgramLauncher& launcher_;
  BuiltinInterpreter builtin_;
};

}  // namespace veskar
