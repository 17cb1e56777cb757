// The status box: the framed screen that shows each stage's progress, and
// the cells the stages write into.
#pragma once

#include "base/screen.h"
#include "base/status_cells.h"

namespace veskar {

// Clears the screen and draws the fourteen box lines on rows 2 to 15 from
// column 12, leaving the cursor at column 1 of row 16.
void DrawStatusBox(Screen& screen);

}  // namespace veskar
