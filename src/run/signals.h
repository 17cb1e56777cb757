// The signals that ask a run to end early: SIGINT (Ctrl-C), SIGTERM and
// SIGHUP (a dropped session). Their handler only notes the signal; the run
// looks at it where stopping leaves nothing half done, finishes what it
// handed over, cleans up and exits with 128 plus the signal number.
#pragma once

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

}  // namespace veskar
