// The progress readout of a stage row: floor(done * 100 / total) in the
// percent column, once for every item handled.
#pragma once

#include <string>

#include "base/number.h"
#include "base/screen.h"
#include "base/status_cells.h"

namespace veskar {

class Readout {
 public:
  Readout(Screen& screen, int row, float total)
      : screen_(screen), row_(row), total_(total) {}

  // Shows the readout after `done` items. The number text is worked out
  // only when the value moves, and the cell redrawn only when the screen
  // does not already show it with the cursor where showing it leaves the
  // cursor: with tens of thousands of lines, formatting and drawing would
  // otherwise be the costliest steps of each line.
  void Show(float done) {
    float value = Percent(done, total_);
    if (text_.empty() || value != value_) {
      value_ = value;
      text_ = NumberText(value);
    }
    if (screen_.Shows(row_, box::kPercentColumn, text_)) return;
    screen_.ShowAt(row_, box::kPercentColumn, text_);
  }

 private:
  Screen& screen_;
  int row_;
  float total_;
  float value_ = 0;
  std::string text_;
};

}  // namespace veskar
