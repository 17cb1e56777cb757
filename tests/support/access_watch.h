// Tells whether anything touched a set of files and folders while it
// watched them, through the kernel's inotify: an open, a read, a write, a
// change of mode or owner, and, in a watched folder, an entry made, moved
// or removed, or a listing. What a test that plants a folder or a secret
// for a run to be misled into asserts afterwards: nothing reached them.
#pragma once

#include <string>
#include <vector>

namespace veskar {

class AccessWatch {
 public:
  // Watches each of `paths` (a folder with the entries in it, a file; a
  // symbolic link is followed to what it leads to).
  explicit AccessWatch(const std::vector<std::string>& paths);
  ~AccessWatch();
  AccessWatch(const AccessWatch&) = delete;
  AccessWatch& operator=(const AccessWatch&) = delete;

  // What was done to them since the watch began, one line per event
  // ("open theirs/FILE_ID.DIZ"), the first twenty of them and how many
  // more there were; empty when nothing was. The kernel has
  // queued an event before the call that caused it returns, so nothing
  // done before this call is missed.
  std::string Seen();

 private:
  int fd_ = -1;
  std::vector<std::string> paths_;  // by watch descriptor, from 1
};

}  // namespace veskar
