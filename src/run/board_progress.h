// How an area's run tells its board how far it is: the stage it is in and
// that stage's percentage as its status box shows them, a line "STAGE PCT"
// each time they change ("CHECKING 45"), written to a pipe the board gave
// it. The board names the pipe's descriptor in the run's environment.
#pragma once

#include <string>

#include "base/screen.h"

namespace veskar {

// The environment variable that names the descriptor.
inline constexpr char kProgressVariable[] = "VESKAR_BOARD_PROGRESS_FD";

// Watches the screen model of a run that shows nothing (-q) and writes the
// stage and percentage of its status box to `fd` as they change.
class BoardProgress : public ScreenSink {
 public:
  BoardProgress(int fd, const Screen& screen) : fd_(fd), screen_(screen) {}
  void Cleared() override {}
  void CursorMoved(int, int) override {}
  void Printed(std::string_view) override { Tell(); }
  void Scrolled() override {}
  void Flush() override { Tell(); }

 private:
  void Tell();
  int fd_;
  const Screen& screen_;
  std::string told_;
};

// The descriptor the board named in the environment, taken out of it and
// kept from the programs the run starts; -1 outside a board.
int TakeBoardProgressFd();

// The line of the box's stage rows: the last stage whose percentage shows,
// "INSERTING 37"; empty before any.
std::string ProgressOf(const Screen& screen);

}  // namespace veskar
