// The status box: the framed screen that shows each stage's progress, and
// the cells the stages write into.
#pragma once

#include "base/screen.h"

namespace veskar {

namespace box {
constexpr int kFileTypeRow = 6;
constexpr int kFileTypeColumn = 25;
constexpr int kConvertingRow = 10;
constexpr int kCheckingRow = 11;
constexpr int kMakingRow = 12;
constexpr int kInsertingRow = 13;
constexpr int kPercentColumn = 31;
constexpr int kStatusColumn = 40;
constexpr int kNotesColumn = 49;
// Where the cursor waits for the prompt after a complete run.
constexpr int kFinalRow = 22;
}  // namespace box

// Clears the screen and draws the fourteen box lines on rows 2 to 15 from
// column 12, leaving the cursor at column 1 of row 16.
void DrawStatusBox(Screen& screen);

}  // namespace veskar
