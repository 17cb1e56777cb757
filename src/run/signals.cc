#include "run/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "run/program.h"

namespace veskar {
namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal caught; later ones change nothing, so a second Ctrl-C
// does not cut the clean-up short.
// The handler may run on any of the process's threads (an archiver's
// among them) and the run reads it on its own: an atomic, which a handler
// may set, orders the two.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> caught = 0;

struct sigaction saved[sizeof kWatched / sizeof kWatched[0]];

extern "C" void NoteSignal(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
}

}  // namespace

SignalWatch::SignalWatch() {
  caught = 0;
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // Slow calls (a read, a wait for a command) go on where they were.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof kWatched / sizeof kWatched[0]; ++i) {
    ::sigaction(kWatched[i], &action, &saved[i]);
    // A signal the run was started to ignore (nohup, a job started in the
    // background) stays ignored.
    if (saved[i].sa_handler == SIG_IGN)
      ::sigaction(kWatched[i], &saved[i], nullptr);
  }
}

SignalWatch::~SignalWatch() {
  for (size_t i = 0; i < sizeof kWatched / sizeof kWatched[0]; ++i)
    ::sigaction(kWatched[i], &saved[i], nullptr);
}

int SignalWatch::Signal() const { return caught; }

SignalQueue::SignalQueue() {
  caught = 0;
  sigemptyset(&waited_);
  for (int signal : kWatched) sigaddset(&waited_, signal);
  sigaddset(&waited_, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &waited_, &old_mask_);
  fd_ = ::signalfd(-1, &waited_, SFD_CLOEXEC);
}

SignalQueue::~SignalQueue() {
  if (fd_ >= 0) ::close(fd_);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

int SignalQueue::Wait() {
  for (;;) {
    int signal = -1;
    if (fd_ >= 0) {
      struct signalfd_siginfo info;
      if (::read(fd_, &info, sizeof info) == sizeof info)
        signal = static_cast<int>(info.ssi_signo);
    } else {
      signal = ::sigwaitinfo(&waited_, nullptr);
    }
    if (signal < 0) continue;  // EINTR: a signal outside the set
    int none = 0;
    if (signal != SIGCHLD) caught.compare_exchange_strong(none, signal);
    return signal;
  }
}

int SignalQueue::Signal() const { return caught; }

int EndAsSignalled(int status) {
  const int signal = caught;
  if (signal == 0 || status != kExitInterruptedBase + signal) return status;
  std::fflush(nullptr);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  return status;  // not reached: each of the signals ends the process
}

}  // namespace veskar
