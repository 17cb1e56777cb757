// The column tab and the space count, shared by the screen (width 80) and
// the file channels (width 255). Both work on the 0-based column of the
// output.
#pragma once

#include <cstdint>

namespace veskar {

struct TabPlan {
  // The current column is already past the target: end the line first and
  // pad from column 0.
  bool end_line_first = false;
  int64_t blanks = 0;
};

// column tab (c): the target is (c - 1) mod width, c < 1 counting as 1. So
// column tab (14) after 7 bytes writes 6 blanks, after 13 writes none, and
// after 14 ends the line and writes 13.
TabPlan PlanColumnTab(int64_t current_column, int64_t c, int64_t width);

// space count (k): k mod width blanks, none for k < 0.
int64_t SpaceCountBlanks(int64_t k, int64_t width);

}  // namespace veskar
