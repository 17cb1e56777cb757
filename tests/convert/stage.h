// What a conversion or check test runs a stage in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/channels.h"
#include "base/screen.h"
#include "convert/fake_commands.h"
#include "shell/workplace.h"
#include "support/memory_directory.h"
#include "support/stage.h"

namespace veskar {

// One stage's surroundings, with the fake interpreter of these tests.
using Stage = StageOn<FakeCommands>;

// Records what is printed at each cell, so that every readout can be seen,
// not only the last.
class CellRecorder : public ScreenSink {
 public:
  struct Print {
    int row, column;
    std::string bytes;
    bool operator==(const Print&) const = default;
  };
  std::vector<Print> prints;

  void Cleared() override {}
  void CursorMoved(int row, int column) override {
    row_ = row;
    column_ = column;
  }
  void Printed(std::string_view bytes) override {
    prints.push_back({row_, column_, std::string(bytes)});
    column_ += static_cast<int>(bytes.size());
  }
  void Scrolled() override {}

  // What was printed, in order, at one cell.
  std::vector<std::string> At(int row, int column) const {
    std::vector<std::string> out;
    for (const Print& p : prints)
      if (p.row == row && p.column == column) out.push_back(p.bytes);
    return out;
  }

 private:
  int row_ = 1, column_ = 1;
};

}  // namespace veskar
