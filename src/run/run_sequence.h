// The run sequence: the one place that knows the order of the stages.
#pragma once

#include <functional>
#include <vector>

#include "diz/insertion.h"
#include "run/command_line.h"
#include "shell/workplace.h"

namespace veskar {

struct RunOutcome {
  // Archives the insertion could not update, with the reason.
  std::vector<NotUpdated> not_updated;
};

// Looks at the working list the archive check has kept, before anything
// is written for its archives; false ends the run there.
using BeforeWriting = std::function<bool(Workplace& w)>;

// Draws the status box and runs the stages for an accepted command line:
// the converter of its layout, the archive check, the five steps of the
// MAKING DIZ's row with their stage steps, and the insertion batch; then the
// cursor goes to row 22. `before_writing`, where there is one, is asked
// between the check and the numbering; when it ends the run, the cursor
// goes to row 22 at once. A failed operation throws ErrorStop; a signal seen
// between stages or archives throws Interrupted.
RunOutcome RunStages(Workplace& w, const CommandLine& line,
                     const BeforeWriting& before_writing = nullptr);

// The CONVERTING stage alone: the converter of the layout the command
// line's code and --extended pick (run/list_layouts.h) on its list.
void ConvertList(Workplace& w, const CommandLine& line);

}  // namespace veskar
