// A folder's flush that fails as a disk would, for the scope of a test:
// every SyncFolder of the process meanwhile fails with EIO, and each is
// counted.
#pragma once

#include <atomic>
#include <cerrno>

#include "base/folder_sync.h"

namespace veskar {

class FailingFolderFlush {
 public:
  FailingFolderFlush() {
    calls() = 0;
    SetFolderFlushForTesting([](int) {
      ++calls();
      errno = EIO;
      return -1;
    });
  }
  ~FailingFolderFlush() { SetFolderFlushForTesting(nullptr); }
  FailingFolderFlush(const FailingFolderFlush&) = delete;
  FailingFolderFlush& operator=(const FailingFolderFlush&) = delete;

  // The flushes tried so far.
  static int count() { return calls(); }

 private:
  static std::atomic<int>& calls() {
    static std::atomic<int> count{0};
    return count;
  }
};

}  // namespace veskar
