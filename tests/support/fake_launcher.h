// A program launcher that starts nothing: it records the launch it is
// given and ends it as told.
#pragma once

#include "base/program_launcher.h"

namespace veskar {

class FakeLauncher : public ProgramLauncher {
 public:
  ProgramLaunch launched;
  ProgramEnd end;
  ProgramEnd Run(const ProgramLaunch& launch) override {
    launched = launch;
    return end;
  }
};

}  // namespace veskar
