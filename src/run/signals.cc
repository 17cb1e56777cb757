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
// does not cut the clean-up short. Atomic, not only volatile: the
// archivers' threads read it while the handler writes it on another, and
// lock-free, so that the handler may.
std::atomic<int> caught = 0;
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction saved[sizeof kWatched / sizeof kWatched[0]];

extern "C" void NoteSignal(int signal) {
  if (caught == 0) caught = signal;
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
    if (signal != SIGCHLD && caught == 0) caught = signal;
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
