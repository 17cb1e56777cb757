#include "run/signals.h"

#include <signal.h>

#include <csignal>

namespace veskar {
namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal caught; later ones change nothing, so a second Ctrl-C
// does not cut the clean-up short.
volatile std::sig_atomic_t caught = 0;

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

}  // namespace veskar
