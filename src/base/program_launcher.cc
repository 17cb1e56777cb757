#include "base/program_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veskar {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks for what it cannot be woken by: a signal taken on
// another thread, or an end when the kernel gives no pidfd.
constexpr std::chrono::milliseconds kLookEvery{100};

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};

// A descriptor of the launcher's own, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe whose ends are never a standard stream's number (for a run
// started with one of them closed), so that no dup2 of the child's puts one
// over the other. False, with errno, when it cannot be made.
bool MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int& fd : fds) {
    if (fd > STDERR_FILENO) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    fd = moved;
    if (moved < 0) {
      for (int other : fds)
        if (other >= 0) ::close(other);
      errno = error;
      return false;
    }
  }
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

std::vector<char*> PointersTo(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words)
    pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// What the child tells through its news pipe when it cannot start the
// program; nothing comes when the program started, the pipe closing at
// the exec.
struct News {
  ProgramEnd::Start start;
  int error;
};

// Everything the child does between the fork and the exec, in a process
// that may have had threads: system calls only, and nothing that allocates.
[[noreturn]] void StartInChild(const ProgramLaunch& launch, char* const* argv,
                               char* const* envp, pid_t parent, int kept,
                               int news) {
  const auto fail = [news](ProgramEnd::Start start, int error) {
    const News told{start, error};
    [[maybe_unused]] ssize_t n = ::write(news, &told, sizeof told);
    ::_exit(start == ProgramEnd::Start::kNotExecuted ? 127 : 126);
  };
  // Whatever this process set for itself, the program begins with every
  // signal at its default (signals are still all blocked here).
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &default_action, nullptr);
  if (launch.group == ProcessGroup::kOwn) {
    ::setpgid(0, 0);
    // The program dies with the run (the thread that waits for it): a
    // run killed leaves nothing working beside the next run. One already
    // gone is not waited for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) fail(ProgramEnd::Start::kNotSetUp, ESRCH);
  }
  if (launch.folder_fd != kRunsFolder && ::fchdir(launch.folder_fd) != 0)
    fail(ProgramEnd::Start::kNotSetUp, errno);
  const int streams[] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    const int source = streams[target] == kKeptStream ? kept : streams[target];
    if (source == kRunsStream) continue;
    // A stream given as itself stays, open across the exec.
    const int done =
        source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target);
    if (done < 0) fail(ProgramEnd::Start::kNotSetUp, errno);
  }
  if (launch.group == ProcessGroup::kOwn) {
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(news) - 1, 0);
    ::close_range(static_cast<unsigned>(news) + 1, ~0U, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(launch.path.c_str(), argv, envp);
  fail(ProgramEnd::Start::kNotExecuted, errno);
  ::_exit(127);  // not reached
}

// Reads what is there, at most a few buffers at a time so that a program
// that writes without end still meets its time limit; false at the pipe's
// end. Past twice kOutputKept bytes, all but the last kOutputKept go: a
// program's last words are kept, in bounded memory.
bool Drain(int fd, std::string* output) {
  char buffer[8192];
  for (int round = 0; round < 8; ++round) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    output->append(buffer, static_cast<size_t>(n));
    if (output->size() > 2 * ProgramEnd::kOutputKept)
      output->erase(0, output->size() - ProgramEnd::kOutputKept);
  }
  return true;
}

void NoteEnd(int status, ProgramEnd* end) {
  if (WIFEXITED(status)) end->exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end->signal = WTERMSIG(status);
}

class LinuxLauncher final : public ProgramLauncher {
 public:
  ProgramEnd Run(const ProgramLaunch& launch) override {
    ProgramEnd end;
    Fd kept_read, kept_write;
    const bool keeps =
        launch.stdout_fd == kKeptStream || launch.stderr_fd == kKeptStream;
    Fd news_read, news_write;
    if ((keeps && !MakePipe(&kept_read, &kept_write)) ||
        !MakePipe(&news_read, &news_write))
      return NotStarted(ProgramEnd::Start::kNoPipe, errno);
    const pid_t pid = Fork(launch, kept_write.get(), news_write.get());
    if (pid < 0) return NotStarted(ProgramEnd::Start::kNoProcess, errno);
    news_write.Reset();
    kept_write.Reset();
    if (const std::optional<News> news = ReadNews(news_read.get())) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return NotStarted(news->start, news->error);
    }
    // Set here too, so that the group exists before it may be killed.
    if (launch.group == ProcessGroup::kOwn) ::setpgid(pid, pid);
    if (kept_read.ok()) ::fcntl(kept_read.get(), F_SETFL, O_NONBLOCK);
    WaitForEnd(launch, pid, kept_read.get(), &end);
    if (end.output.size() > ProgramEnd::kOutputKept)
      end.output.erase(0, end.output.size() - ProgramEnd::kOutputKept);
    return end;
  }

 private:
  static ProgramEnd NotStarted(ProgramEnd::Start start, int error) {
    ProgramEnd end;
    end.start = start;
    end.error = error;
    return end;
  }

  // Forks the child that starts the program; its pid, or -1 with errno.
  // Everything the child needs is made before: after the fork, in a process
  // with threads, it may only make system calls. Every signal is held back
  // on this thread across the fork, so that none reaches the child's copy
  // of the run's handlers before they are put to their defaults; one that
  // comes meanwhile waits, it is not lost.
  static pid_t Fork(const ProgramLaunch& launch, int kept, int news) {
    std::vector<char*> argv = PointersTo(launch.argv);
    std::vector<char*> envp = PointersTo(launch.environment);
    const pid_t parent = ::getpid();
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0)
      StartInChild(launch, argv.data(), envp.data(), parent, kept, news);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return pid;
  }

  // What the child told before its exec; none once the program started.
  static std::optional<News> ReadNews(int fd) {
    News news;
    ssize_t n;
    while ((n = ::read(fd, &news, sizeof news)) < 0 && errno == EINTR) {
    }
    if (n != sizeof news) return std::nullopt;
    return news;
  }

  // Waits until the program has ended, or kills it at its time limit or
  // for a signal asking the run to end, as its group says; then reaps it.
  static void WaitForEnd(const ProgramLaunch& launch, pid_t pid, int kept,
                         ProgramEnd* end) {
    const bool own = launch.group == ProcessGroup::kOwn;
    Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The signals that end a run are held back while the flag is looked
    // at, and let through only inside the wait, so that none slips in
    // between.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEnding) sigaddset(&ending, sig);
    if (launch.interruption) ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    const Clock::time_point deadline =
        Clock::now() +
        launch.time_limit.value_or(std::chrono::milliseconds::zero());
    bool exited = false, open = kept >= 0;
    while (!exited) {
      std::optional<std::chrono::milliseconds> left;
      if (launch.time_limit) {
        left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                            Clock::now());
        if (left->count() <= 0) {
          end->timed_out = true;
          break;
        }
      }
      if (Interrupted(launch, pid, end) && own) break;
      if (!process.ok() || launch.interruption)
        left = std::min(left.value_or(kLookEvery), kLookEvery);
      struct pollfd fds[2] = {{process.get(), POLLIN, 0},
                              {open ? kept : -1, POLLIN, 0}};
      if (!Poll(fds, left, launch.interruption ? &before : nullptr)) break;
      if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        open = Drain(kept, &end->output);
      exited = Reap(pid, WNOHANG, true, end);
    }
    if (launch.interruption) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // A group of its own goes whole, with anything the program left
    // running; a kill at the time limit or for a signal reaps the program
    // itself too, and how it ended then is no news.
    const bool killed = end->timed_out || (own && end->interrupted);
    if (own) {
      ::kill(-pid, SIGKILL);
    } else if (killed && !exited) {
      ::kill(pid, SIGKILL);
    }
    if (!exited) Reap(pid, 0, !killed, end);
    if (open) Drain(kept, &end->output);
  }

  // Looks at the run's flag: true once a signal has asked the run to end.
  // The first is passed on to a program of the run's group.
  static bool Interrupted(const ProgramLaunch& launch, pid_t pid,
                          ProgramEnd* end) {
    if (!launch.interruption) return false;
    if (end->interrupted) return true;
    end->interrupted = launch.interruption->Signal();
    if (end->interrupted && launch.group == ProcessGroup::kTheRuns)
      ::kill(pid, end->interrupted);
    return end->interrupted != 0;
  }

  // Waits for the program's end or output, at most `left` (none: without
  // limit), with the signal mask `during` while it waits (null: as it
  // is). False when the wait itself fails.
  static bool Poll(struct pollfd (&fds)[2],
                   std::optional<std::chrono::milliseconds> left,
                   const sigset_t* during) {
    timespec timeout{};
    if (left) {
      timeout.tv_sec = left->count() / 1000;
      timeout.tv_nsec = (left->count() % 1000) * 1000000;
    }
    return ::ppoll(fds, 2, left ? &timeout : nullptr, during) >= 0 ||
           errno == EINTR;
  }

  // Reaps the program if it has ended (waits for that unless WNOHANG is
  // among `flags`), noting how it ended when `noted`; true once it is gone,
  // or the wait failed.
  static bool Reap(pid_t pid, int flags, bool noted, ProgramEnd* end) {
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, flags)) < 0 && errno == EINTR) {
    }
    if (reaped < 0) {
      end->wait_error = errno;
      return true;
    }
    if (reaped != pid) return false;
    if (noted) NoteEnd(status, end);
    return true;
  }
};

}  // namespace

ProgramLauncher& RealProgramLauncher() {
  static LinuxLauncher launcher;
  return launcher;
}

}  // namespace veskar
