#include "support/tmux_window.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

// How long a wait for an event of the window may last, in tenths of a
// second.
constexpr int kTenthsAtMost = 600;

// The windows this process has opened so far.
std::atomic<int> windows{0};

std::string ReadIfThere(const std::string& path) {
  std::string bytes;
  Shell("cat '" + path + "' 2>/dev/null", &bytes);
  return bytes;
}

}  // namespace

TmuxWindow::TmuxWindow(const std::string& name, const std::string& command)
    // A server of its own for each window: a server's kill-server returns
    // before it is gone, and a new session on its name could meet it
    // still going away.
    : tmux_("tmux -L " + name + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(windows++) + " "),
      ended_((std::filesystem::current_path() / ".ended").string()) {
  // The server, and so the command, start on the test's environment
  // without COMSPEC and with the test's state folder, as every run a test
  // starts.
  started_ =
      Shell("env -u COMSPEC LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_STATE_HOME='" +
            TestStateFolder(::getuid(), ::getgid()) + "' " + tmux_ +
            "new-session -d -s s -x 80 -y 25 '" + command +
            "; echo status $? >" + ended_ + "; sleep 30'") == 0;
}

TmuxWindow::~TmuxWindow() { Close(); }

std::string TmuxWindow::Pane() const {
  std::string pane;
  Shell(tmux_ + "capture-pane -p -t s", &pane);
  return pane;
}

std::string TmuxWindow::PaneShowing(const std::string& text) const {
  std::string pane = Pane();
  for (int i = 0; i < kTenthsAtMost && pane.find(text) == std::string::npos;
       ++i) {
    ::usleep(100000);
    pane = Pane();
  }
  return pane;
}

void TmuxWindow::Keys(const std::string& keys) const {
  Shell(tmux_ + "send-keys -t s " + keys);
}

std::string TmuxWindow::Value(const std::string& format) const {
  std::string value;
  Shell(tmux_ + "display -p -t s '" + format + "'", &value);
  return value;
}

std::string TmuxWindow::WaitForEnd() const {
  for (int i = 0; i < kTenthsAtMost && !std::filesystem::exists(ended_); ++i)
    ::usleep(100000);
  return ReadIfThere(ended_);
}

std::string TmuxWindow::WaitForFile(const std::string& path) const {
  while (!std::filesystem::exists(path)) {
    if (std::filesystem::exists(ended_))
      return std::filesystem::exists(path) ? "" : ReadIfThere(ended_);
    ::usleep(10000);
  }
  return "";
}

void TmuxWindow::Close() {
  if (closed_) return;
  closed_ = true;
  Shell(tmux_ + "kill-server 2>/dev/null");
}

}  // namespace veskar
