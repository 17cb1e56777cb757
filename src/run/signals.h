// The signals that ask a run to end early: SIGINT (Ctrl-C), SIGTERM and
// SIGHUP (a dropped session). Their handler only notes the signal; the run
// looks at it where stopping leaves nothing half done, finishes what it
// handed over, cleans up and ends with 128 plus the signal number; the
// process then dies of the signal itself (EndAsSignalled).
#pragma once

#include <signal.h>

#include "base/interruption.h"

namespace veskar {

class SignalWatch : public Interruption {
 public:
  // Installs the handlers; the destructor puts the old ones back.
  SignalWatch();
  ~SignalWatch() override;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int Signal() const override;
};

// For a process that waits for runs of its own children: the watched
// signals and SIGCHLD blocked while it lives, taken one at a time by Wait,
// so that a signal that comes while the process waits is never missed.
// Signal() is the first watched signal taken, by which EndAsSignalled then
// ends the process.
class SignalQueue : public Interruption {
 public:
  SignalQueue();
  ~SignalQueue() override;
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Waits for a watched signal or the end of a child; returns its number.
  int Wait();
  // A descriptor that is readable while a signal waits to be taken, for a
  // process that waits for other things too (poll), then calls Wait.
  int fd() const { return fd_; }
  int Signal() const override;
  // The signal mask the process had: a child puts it back before it runs
  // a program.
  const sigset_t& old_mask() const { return old_mask_; }

 private:
  sigset_t waited_;
  sigset_t old_mask_;
  int fd_ = -1;
};

// Ends the process as killed by the signal the last SignalWatch caught,
// when `status` is the one a run ended by that signal returns (128 plus its
// number): the signal's default action put back and the signal raised, so
// that whoever waits for the process sees that death, as from any program
// a signal has stopped, and stops too (a shell looping over areas goes no
// further). Returns `status` otherwise. Called by main once the run is
// over, its report written and everything cleaned up.
int EndAsSignalled(int status);

}  // namespace veskar
