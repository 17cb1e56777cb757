// The run marker seam: a file in the directory that a run holds locked for
// as long as it lasts. A second run finds it locked and knows it is not
// alone; a run that died (killed, power lost) leaves it behind unlocked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/directory.h"

namespace veskar {

class RunMarker {
 public:
  virtual ~RunMarker() = default;

  // Opens the marker at host path `host_path`, creating it when missing,
  // and locks it without waiting. kOk and `*busy` false: this process holds
  // it now, and `*previous` is what it held before (empty for a new one).
  // kOk and `*busy` true: another process holds it; `*previous` is its
  // content and nothing is held.
  virtual FsStatus Take(const std::string& host_path, bool* busy,
                        std::string* previous) = 0;

  // Only looks, creating nothing: whether another process holds the marker
  // at `host_path` locked, and its content (empty when there is none).
  virtual FsStatus Look(const std::string& host_path, bool* busy,
                        std::string* content) = 0;

  // Replaces the content of the held marker, written through to disk.
  virtual FsStatus Write(std::string_view content) = 0;

  // Lets the held marker go, removing it first when `remove` is set. Does
  // nothing when none is held.
  virtual FsStatus Release(bool remove) = 0;
};

// Markers on the real disk, locked with flock.
std::unique_ptr<RunMarker> MakeRealRunMarker();

}  // namespace veskar
