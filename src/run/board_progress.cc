/*
 * Turns the status box of a run's screen model into progress lines for its board. Prints and
 * flushes lead to Tell, which has ProgressOf read the box and writes only what changed.
 */
#include "run/board_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/status_cells.h"

namespace veskar {
namespace {

struct StageRow {
  int row;
  const char* name;
};
// Order matters: ProgressOf keeps the last row that matches.
constexpr StageRow kStages[] = {{box::kConvertingRow, "CONVERTING"},
                                {box::kCheckingRow, "CHECKING"},
                                {box::kMakingRow, "MAKING DIZ's"},
                                {box::kInsertingRow, "INSERTING"}};

// The percentage field: from its column up to the status column.
constexpr size_t kPercentWidth = box::kStatusColumn - box::kPercentColumn;

}  // namespace

std::string ProgressOf(const Screen& screen) {
  std::string progress;
  for (const StageRow& stage : kStages) {
    const std::string row = screen.Row(stage.row);
    std::string percent = row.substr(box::kPercentColumn - 1, kPercentWidth);
    const size_t first = percent.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    percent = percent.substr(first, percent.find_last_not_of(' ') - first + 1);
    // A field with anything but digits inside is passed over, so an earlier stage's line stands.
    if (percent.find_first_not_of("0123456789") != std::string::npos) continue;
    progress = std::string(stage.name) + " " + percent;
  }
  return progress;
}

int TakeBoardProgressFd() {
  const char* named = std::getenv(kProgressVariable);
  if (!named) return -1;
  const int fd = std::atoi(named);
  ::unsetenv(kProgressVariable);
  // A word that is no number gives 0 and is refused like the standard descriptors; fcntl fails on
  // one not open.
  if (fd <= STDERR_FILENO || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return fd;
}

void BoardProgress::Tell() {
  std::string progress = ProgressOf(screen_);
  if (progress.empty() || progress == told_) return;
  // Kept before the write, so a line lost to a full pipe is not sent again.
  told_ = progress;
  progress += '\n';
  // A board that has gone away is no reason to stop the run.
  while (::write(fd_, progress.data(), progress.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace veskar
