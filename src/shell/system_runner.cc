#include "shell/system_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_stop.h"

extern char** environ;

namespace veskar {

SystemCommandRunner::SystemCommandRunner(Screen& screen, Directory& directory,
                                         Archiver& archiver, Terminal& terminal,
                                         EnvironmentReader environment,
                                         char* const* started_with)
    : directory_(directory),
      terminal_(terminal),
      environment_(std::move(environment)),
      started_with_(started_with),
      builtin_(screen, directory, archiver) {}

std::vector<CommandFailure> SystemCommandRunner::FlushChanges() {
  return builtin_.FlushChanges();
}

CommandResult SystemCommandRunner::Execute(std::string_view command_line) {
  // What the program has written must be on the terminal before a command
  // runs: the readout of an archive shows while the archive is rewritten,
  // and an outside interpreter writes there too.
  terminal_.Flush();
  const char* comspec = environment_ ? environment_("COMSPEC") : nullptr;
  if (!comspec || !*comspec) return builtin_.Run(command_line);

  std::string program = comspec;
  std::string option = "/C";
  std::string line(command_line);
  char* argv[] = {program.data(), option.data(), line.data(), nullptr};
  // The interpreter starts with every signal at its default and none
  // blocked, whatever this process has set for itself.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int error = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv,
                            started_with_ ? started_with_ : environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    throw ErrorStop(error == ENOMEM || error == EAGAIN
                        ? Error::kOutOfMemory
                        : Error::kIllegalFunctionCall,
                    where::kCommand);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw ErrorStop(Error::kIllegalFunctionCall, where::kCommand);
  }
  // The interpreter may have created, renamed or removed anything.
  directory_.Forget();
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return {code, program + " ended with status " + std::to_string(code)};
  }
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return {128 + sig, program + " was ended by signal " + std::to_string(sig) +
                         " (" + ::strsignal(sig) + ")"};
}

}  // namespace veskar
