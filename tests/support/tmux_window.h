// A command run on a terminal as a person sees it: an 80 by 25 window of a
// tmux server of its own, in UTF-8, whose pane the test reads and into which
// it types keys.
#pragma once

#include <string>

namespace veskar {

class TmuxWindow {
 public:
  // Runs the shell command line `command` in the window of a server named
  // after `name` and this process, on the test's environment without
  // COMSPEC. When it ends, "status N" goes to the
  // file .ended of the current directory, and the window stays open.
  TmuxWindow(const std::string& name, const std::string& command);
  // Closes the window if Close has not.
  ~TmuxWindow();
  TmuxWindow(const TmuxWindow&) = delete;
  TmuxWindow& operator=(const TmuxWindow&) = delete;

  bool started() const { return started_; }
  // What the pane shows now, a row a line.
  std::string Pane() const;
  // The pane once it shows `text`, or after a minute: the wait ends with
  // the event, and the minute only keeps a broken test from hanging.
  std::string PaneShowing(const std::string& text) const;
  // Types `keys`, in tmux's names ("C-c", "x").
  void Keys(const std::string& keys) const;
  // tmux's value of `format` for the window, e.g. "#{cursor_y}".
  std::string Value(const std::string& format) const;
  // Waits for the command to end (a minute at most, as PaneShowing) and
  // gives what it left in .ended ("status N\n"; empty while it runs).
  std::string WaitForEnd() const;
  // Waits until the file `path` exists or the command has ended; gives
  // what the command left in .ended when it ended first, empty otherwise.
  std::string WaitForFile(const std::string& path) const;
  // Ends the server, the window and what still runs in it.
  void Close();

 private:
  std::string tmux_;  // the tmux command for this server, with a blank
  std::string ended_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace veskar
