#include "run/board_progress.h"

#include <gtest/gtest.h>

#include "base/status_cells.h"
#include "run/status_box.h"

namespace veskar {
namespace {

// What an area's run tells its board is the last stage whose percentage
// its box shows; the notes and status columns beside it are not read.
TEST(BoardProgressTest, TellsTheLastStageWithAPercentage) {
  struct Shown {
    int row;
    int column;
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Shown> shown;
    const char* progress;
  } cases[] = {
      {"the box alone", {}, ""},
      {"converting",
       {{box::kConvertingRow, box::kPercentColumn, "12"}},
       "CONVERTING 12"},
      {"the check after the conversion",
       {{box::kConvertingRow, box::kPercentColumn, "100"},
        {box::kConvertingRow, box::kStatusColumn, "Done.."},
        {box::kCheckingRow, box::kPercentColumn, " 45"}},
       "CHECKING 45"},
      {"a note is no percentage",
       {{box::kConvertingRow, box::kPercentColumn, "100"},
        {box::kCheckingRow, box::kNotesColumn, "2 FILES FOUND!"}},
       "CONVERTING 100"},
      {"the insertion",
       {{box::kMakingRow, box::kPercentColumn, "100"},
        {box::kInsertingRow, box::kPercentColumn, "7"}},
       "INSERTING 7"},
  };
  for (const Case& c : cases) {
    Screen screen;
    DrawStatusBox(screen);
    for (const Shown& s : c.shown) screen.ShowAt(s.row, s.column, s.text);
    EXPECT_EQ(ProgressOf(screen), c.progress) << c.what;
  }
}

}  // namespace
}  // namespace veskar
