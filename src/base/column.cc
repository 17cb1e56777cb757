/*
 * Works out blanks for a column tab or space count by remainder, writing nothing itself; width
 * must be above zero.
 */
#include "base/column.h"

namespace veskar {

TabPlan PlanColumnTab(int64_t current_column, int64_t c, int64_t width) {
  if (c < 1) c = 1;
  int64_t target = (c - 1) % width;
  TabPlan plan;
  if (current_column > target) {
    plan.end_line_first = true;
    current_column = 0;
  }
  plan.blanks = target - current_column;
  return plan;
}

int64_t SpaceCountBlanks(int64_t k, int64_t width) {
  return k < 0 ? 0 : k % width;
}

}  // namespace veskar
