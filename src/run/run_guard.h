// What wraps a run, once, around its stages, so that it never harms the
// directory: one run at a time (the marker VESKAR.RUN, locked for as long as
// the run lasts and holding its process id and start time), no file of the
// sysop's under a work file's name, and no work file left behind however
// the run ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/directory.h"
#include "base/run_marker.h"

namespace veskar {

enum class GuardMode {
  kTakeMarker,  // a run that writes: it holds the marker and cleans up
  // A run that writes nothing: it takes no marker and cleans nothing up
  // on disk. Given a directory that keeps its writes to itself (a dry run's
  // overlay), it removes there what a dead run left, as a run would.
  kCheckOnly,
};

class RunGuard {
 public:
  // `directory` is the area as it stands on disk. `works_in`, where given,
  // is the directory the stages work through, which keeps some work files
  // to itself (in memory): the work files are removed there when the run
  // ends, so that a file a caller puts under one of those names on disk
  // while the run works is left alone, as it was never the run's.
  RunGuard(Directory& directory, RunMarker& marker, GuardMode mode,
           Directory* works_in = nullptr);
  // Ends the guarded run if End has not been called.
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  enum class Start { kClear, kBusy };

  // Before anything else is written. First each of VESKAR's own names that
  // stands for anything but a regular file (a symbolic link, FIFO, socket,
  // device or folder), and a list that leads to anything but a file, stop
  // the run: the error stop "Path/File access error" naming each and what
  // it is. Then kBusy: another run holds the marker
  // (busy_pid() names it); nothing was touched. kClear: the run may go on;
  // a marker left unlocked by a run that died has had that run's work
  // files removed (see notes()). Throws the error stop "File already
  // exists", naming every taken work file name and a list of a reserved
  // name (IsReservedListName), having written nothing; or the error stop
  // for a marker that cannot be made.
  Start Begin(std::string_view list_name);

  // The process id the busy marker holds; empty when it holds none yet.
  const std::string& busy_pid() const { return busy_pid_; }
  // Lines for standard error about what Begin cleaned up.
  const std::vector<std::string>& notes() const { return notes_; }

  // Removes the work files the run made, then its marker. Does nothing
  // when Begin did not clear the run, or in kCheckOnly mode.
  void End();

 private:
  void CheckKinds(std::string_view list_name);
  // Removes the files of `directory` under a work file's name; returns how
  // many entries bore one (a folder among them, which stays).
  static size_t RemoveWorkFiles(Directory& directory);
  // Removes the new versions the archiver of the dead run `pid` left named
  // but not renamed (a kill in that instant); returns how many.
  size_t RemoveLeftovers(const std::string& pid);
  std::string MarkerContent(bool checked) const;

  Directory& directory_;
  Directory& works_in_;
  RunMarker& marker_;
  GuardMode mode_;
  std::string marker_found_;
  bool holding_ = false;  // the marker is taken and must be removed
  bool cleared_ = false;  // the check passed: every work file is the run's
  std::string busy_pid_;
  std::string started_;
  std::vector<std::string> notes_;
};

}  // namespace veskar
