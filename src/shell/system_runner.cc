#include "shell/system_runner.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
                                         const Interruption* interruption)
    : directory_(directory),
      terminal_(terminal),
      environment_(std::move(environment)),
      started_with_(started_with),
      interruption_(interruption),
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

int SystemCommandRunner::WaitForEnd(pid_t pid) const {
  if (!interruption_) return 0;
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return 0;
  // The signals that end a run are held back while the flag is looked at,
  // and let through only inside the wait, so that none slips in between.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  int passed_on = 0;
  for (;;) {
    if (const int sig = interruption_->Signal(); sig != 0 && !passed_on) {
      ::kill(pid, sig);
      passed_on = sig;
    }
    pollfd ended = {process, POLLIN, 0};
    if (::ppoll(&ended, 1, nullptr, &before) > 0) break;
    if (errno != EINTR) break;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(process);
  return passed_on;
}

bool SystemCommandRunner::TakesEveryName() const {
  const char* comspec = environment_ ? environment_("COMSPEC") : nullptr;
  return !comspec || !*comspec;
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
  const int interrupted = WaitForEnd(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw ErrorStop(Error::kIllegalFunctionCall, where::kCommand);
  }
  // The interpreter may have created, renamed or removed anything.
  directory_.Forget();
  // Its command was cut short: what it was to make cannot be read, and
  // the run ends as it does at any point where a signal is seen.
  if (interrupted) throw Interrupted{interrupted};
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
