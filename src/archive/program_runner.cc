#include "archive/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/formats.h"
#include "archive/zip_io.h"

namespace veskar {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks for what it cannot be woken by.
constexpr std::chrono::milliseconds kLookEvery{100};

int OpenPidFd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

class RealProgramRunner final : public ProgramRunner {
 public:
  ProgramOutcome Run(const ProgramCall& call) override {
    ProgramOutcome outcome;
    if (call.argv.empty()) {
      outcome.output = "no program named";
      return outcome;
    }
    const std::string path = FindProgram(call.argv[0]);
    if (path.empty()) {
      outcome.output = "the program " + call.argv[0] + " is not on the PATH";
      return outcome;
    }
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, the child may only make system calls.
    std::vector<char*> argv;
    for (const std::string& a : call.argv)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* parent_path = std::getenv("PATH");
    std::vector<std::string> env_text = {
        std::string("PATH=") +
            (parent_path ? parent_path : "/usr/local/bin:/usr/bin:/bin"),
        "LANG=C", "LC_ALL=C", std::string("TMPDIR=") + kCurrentFolder,
        std::string("HOME=") + kCurrentFolder};
    std::vector<char*> env;
    for (const std::string& e : env_text)
      env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      outcome.output = zip::SystemFailure("cannot make a pipe", errno);
      return outcome;
    }
    zip::Descriptor read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    // Only this end: a read never waits past the time limit, while the
    // program's writes wait for room as they would on a terminal.
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    zip::Descriptor null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.ok()) {
      outcome.output = zip::SystemFailure("cannot open /dev/null", errno);
      return outcome;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      outcome.output = zip::SystemFailure("cannot start a process", errno);
      return outcome;
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      // The program dies with the run (this thread, which waits for it):
      // a run killed leaves nothing working in the area's work folder
      // beside the next run. One already gone is not waited for.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);
      if (::fchdir(call.folder_fd) != 0) ::_exit(126);
      ::dup2(null.get(), 0);
      ::dup2(call.output_fd >= 0 ? call.output_fd : write_end.get(), 1);
      ::dup2(write_end.get(), 2);
      ::close_range(3, ~0U, 0);
      ::execve(path.c_str(), argv.data(), env.data());
      ::_exit(127);
    }
    // Set here too, so that the group exists before it may be killed.
    ::setpgid(pid, pid);
    write_end.Reset();
    zip::Descriptor pid_fd(OpenPidFd(pid));
    outcome.ran = true;

    const Clock::time_point deadline = Clock::now() + call.time_limit;
    bool exited = false, open = true;
    while (!exited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) {
        outcome.timed_out = true;
        break;
      }
      if (call.interruption && call.interruption->Signal() != 0) {
        outcome.interrupted = true;
        break;
      }
      struct pollfd fds[2] = {{pid_fd.get(), POLLIN, 0},
                              {open ? read_end.get() : -1, POLLIN, 0}};
      // Without a pidfd the end is looked for every tenth of a second, and
      // so is a signal, which may be taken on any of the run's threads.
      const int wait_ms = static_cast<int>(
          pid_fd.ok() && !call.interruption
              ? left.count()
              : std::min<long long>(left.count(), kLookEvery.count()));
      const int n = ::poll(fds, 2, wait_ms);
      if (n < 0 && errno != EINTR) break;
      if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        open = Drain(read_end.get(), &outcome.output);
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        Ended(status, &outcome);
      }
    }
    // The group goes, with anything the program left running; a kill at
    // the time limit or for a signal reaps the program itself too.
    ::kill(-pid, SIGKILL);
    if (!exited) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!outcome.timed_out && !outcome.interrupted) Ended(status, &outcome);
    }
    if (open) Drain(read_end.get(), &outcome.output);
    if (outcome.output.size() > ProgramOutcome::kOutputKept)
      outcome.output.erase(0,
                           outcome.output.size() - ProgramOutcome::kOutputKept);
    return outcome;
  }

 private:
  // Reads what is there, at most a few buffers at a time so that a
  // program that writes without end still meets its time limit; false at
  // the pipe's end. Past twice kOutputKept bytes, all but the last
  // kOutputKept go: a program's last words are kept, in bounded memory.
  static bool Drain(int fd, std::string* output) {
    char buffer[8192];
    for (int round = 0; round < 8; ++round) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      output->append(buffer, static_cast<size_t>(n));
      if (output->size() > 2 * ProgramOutcome::kOutputKept)
        output->erase(0, output->size() - ProgramOutcome::kOutputKept);
    }
    return true;
  }

  static void Ended(int status, ProgramOutcome* outcome) {
    if (WIFEXITED(status)) outcome->exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome->signal = WTERMSIG(status);
  }
};

// The last lines of `output`, on one line, for a report.
std::string Words(const std::string& output) {
  std::string text;
  for (char c : output) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
    text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  constexpr size_t kKept = 300;
  if (text.size() > kKept) text = "..." + text.substr(text.size() - kKept);
  return text;
}

}  // namespace

std::unique_ptr<ProgramRunner> MakeRealProgramRunner() {
  return std::make_unique<RealProgramRunner>();
}

std::string WhyProgramFailed(const ProgramCall& call,
                             const ProgramOutcome& outcome) {
  const std::string name = call.argv.empty() ? "the program" : call.argv[0];
  std::string why;
  if (!outcome.ran) return outcome.output;
  if (outcome.interrupted) {
    why = name + " was stopped: the run was interrupted";
  } else if (outcome.timed_out) {
    const auto ms = call.time_limit.count();
    why = name + " was stopped after " +
          (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                          : std::to_string(ms) + " ms");
  } else if (outcome.signal != 0) {
    why = name + " was ended by signal " + std::to_string(outcome.signal);
  } else if (outcome.exit_code == 127 && outcome.output.empty()) {
    why = name + " could not be started";
  } else {
    why = name + " ended with exit code " + std::to_string(outcome.exit_code);
  }
  const std::string words = Words(outcome.output);
  return words.empty() ? why : why + ": " + words;
}

}  // namespace veskar
