#include "base/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/cp437.h"
#include "base/text.h"

namespace veskar {
namespace {

// How often the key prompt looks whether the run was asked to end.
constexpr int kKeyPollMilliseconds = 100;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;  // nowhere to show it; the run goes on
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

class RealTerminal : public Terminal {
 public:
  // Whatever is still gathered goes out, however the run ends.
  ~RealTerminal() override { Flush(); }
  // A terminal that cannot show the 80 by 25 box (no TERM, a dumb one, a
  // smaller window) is no terminal to the run: the transcript at the end
  // serves it better than a box drawn to pieces.
  bool OutputIsTerminal() override {
    if (!::isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::string_view(term) == "dumb") return false;
    winsize size;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 &&
        size.ws_row != 0 &&
        (size.ws_col < Screen::kColumns || size.ws_row < Screen::kRows))
      return false;
    return true;
  }
  bool InputIsTerminal() override { return ::isatty(STDIN_FILENO); }
  // Output to a terminal is gathered and written at most every 20 ms, so
  // that thousands of readouts cost little and are still seen as they come.
  void WriteOut(std::string_view bytes) override {
    pending_.append(bytes);
    auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ > std::chrono::milliseconds(20) ||
        pending_.size() > 65536)
      Flush();
  }
  void WriteErr(std::string_view bytes) override {
    Flush();
    WriteAll(STDERR_FILENO, bytes);
  }
  void Flush() override {
    WriteAll(STDOUT_FILENO, pending_);
    pending_.clear();
    last_flush_ = std::chrono::steady_clock::now();
  }
  void WaitForKey(const Interruption* interruption) override {
    Flush();
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    // A signal that asks the run to end (Ctrl-C, SIGTERM, a hang-up) ends
    // the wait as a key would; the read alone would go on after it.
    while (!interruption || interruption->Signal() == 0) {
      pollfd in = {STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&in, 1, kKeyPollMilliseconds);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        char key;
        if (::read(STDIN_FILENO, &key, 1) >= 0 || errno != EINTR) break;
      }
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }

 private:
  std::string pending_;
  std::chrono::steady_clock::time_point last_flush_;
};

std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

std::unique_ptr<Terminal> MakeRealTerminal() {
  return std::make_unique<RealTerminal>();
}

void TerminalMirror::Cleared() { terminal_.WriteOut("\x1b[H\x1b[2J"); }

void TerminalMirror::CursorMoved(int row, int column) {
  terminal_.WriteOut(CursorTo(row, column));
}

void TerminalMirror::Printed(std::string_view bytes) {
  terminal_.WriteOut(Cp437ToUtf8(bytes));
}

void TerminalMirror::Flush() { terminal_.Flush(); }

void TerminalMirror::Scrolled() {
  std::string all;
  for (int r = 1; r <= Screen::kTextRows; ++r)
    all += CursorTo(r, 1) + Cp437ToUtf8(TrimRight(screen_.Row(r))) + "\x1b[K";
  terminal_.WriteOut(all);
}

}  // namespace veskar
