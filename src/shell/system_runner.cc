#include "shell/system_runner.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_stop.h"

extern char** environ;

namespace veskar {

SystemCommandRunner::SystemCommandRunner(Screen& screen, Directory& directory,
                                         Archiver& archiver, Terminal& terminal,
                                         EnvironmentReader environment,
                                         char* const* started_with,
                                         const Interruption* interruption,
                                         ProgramLauncher* launcher)
    : directory_(directory),
      terminal_(terminal),
      environment_(std::move(environment)),
      started_with_(started_with),
      interruption_(interruption),
      launcher_(launcher ? *launcher : RealProgramLauncher()),
      builtin_(screen, directory, archiver) {}

std::vector<CommandFailure> SystemCommandRunner::FlushChanges() {
  return builtin_.FlushChanges();
}

std::vector<CommandResult> SystemCommandRunner::FinishPending(
    const AddsProgress& progress) {
  // The readout moves as the archives are done, with no command between.
  return builtin_.FinishPending([&](size_t done) {
    if (progress) progress(done);
    terminal_.Flush();
  });
}

bool SystemCommandRunner::RunsBuiltIn(const EnvironmentReader& environment) {
  const char* comspec = environment ? environment("COMSPEC") : nullptr;
  return !comspec || !*comspec;
}

bool SystemCommandRunner::TakesEveryName() const {
  return RunsBuiltIn(environment_);
}

CommandResult SystemCommandRunner::Execute(std::string_view command_line) {
  // What the program has written must be on the terminal before a command
  // runs: the readout of an archive shows while the archive is rewritten,
  // and an outside interpreter writes there too.
  terminal_.Flush();
  if (RunsBuiltIn(environment_)) return builtin_.Run(command_line);

  ProgramLaunch launch;
  launch.path = environment_("COMSPEC");
  launch.argv = {launch.path, "/C", std::string(command_line)};
  for (char* const* entry = started_with_ ? started_with_ : environ; *entry;
       ++entry)
    launch.environment.emplace_back(*entry);
  launch.interruption = interruption_;
  const ProgramEnd end = launcher_.Run(launch);
  if (!end.Started()) {
    throw ErrorStop(end.error == ENOMEM || end.error == EAGAIN
                        ? Error::kOutOfMemory
                        : Error::kIllegalFunctionCall,
                    where::kCommand);
  }
  if (end.wait_error != 0)
    throw ErrorStop(Error::kIllegalFunctionCall, where::kCommand);
  const std::string& program = launch.path;
  // The interpreter may have created, renamed or removed anything.
  directory_.Forget();
  // Its command was cut short: what it was to make cannot be read, and
  // the run ends as it does at any point where a signal is seen.
  if (end.interrupted) throw Interrupted{end.interrupted};
  if (end.signal == 0) {
    const int code = end.exit_code;
    if (code == 0) return {};
    return {code, program + " ended with status " + std::to_string(code)};
  }
  const int sig = end.signal;
  return {128 + sig, program + " was ended by signal " + std::to_string(sig) +
                         " (" + ::strsignal(sig) + ")"};
}

}  // namespace veskar
