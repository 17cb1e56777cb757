// The run sequence: the one place that knows the order of the stages.
#pragma once

#include <vector>

#include "diz/insertion.h"
#include "run/command_line.h"
#include "shell/workplace.h"

namespace veskar {

struct RunOutcome {
  // Archives the insertion could not update, with the reason.
  std::vector<NotUpdated> not_updated;
};

// Draws the status box and runs the stages for an accepted command line:
// the converter for the code, the archive check, the five steps of the
// MAKING DIZ's row with their stage steps, and the insertion batch; then the
// cursor goes to row 22. A failed operation throws ErrorStop; a signal seen
// between stages or archives throws Interrupted.
RunOutcome RunStages(Workplace& w, const CommandLine& line);

}  // namespace veskar
