// A request from outside to end the run early (SIGINT, SIGTERM, SIGHUP).
// The stages look for it only where stopping leaves nothing half done:
// between archives of the insertion and between stages.
#pragma once

namespace veskar {

class Interruption {
 public:
  virtual ~Interruption() = default;
  // The number of the signal that asked the run to end; 0 while none has.
  virtual int Signal() const = 0;
};

// Thrown at such a point and caught once, where the run ends. It is no
// ErrorStop: an interrupted run shows no error report.
struct Interrupted {
  int signal;
};

}  // namespace veskar
