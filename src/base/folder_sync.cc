/*
 * Flushes an open folder to disk through fsync or a substitute call held in an atomic pointer,
 * repeating the call when a signal interrupts it.
 */
#include "base/folder_sync.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace veskar {
namespace {

std::atomic<FolderFlushCall> flush_call{nullptr};

}  // namespace

bool SyncFolder(int dir_fd, std::string* reason, std::string_view folder) {
  const FolderFlushCall call = flush_call.load(std::memory_order_relaxed);
  int result;
  do {
    result = call ? call(dir_fd) : ::fsync(dir_fd);
  } while (result != 0 && errno == EINTR);
  // EINVAL counts as success: the descriptor does not support fsync. `*reason` is written only on
  // failure.
  if (result == 0 || errno == EINVAL) return true;
  *reason = std::string(folder) +
            " could not be flushed to disk: " + std::strerror(errno);
  return false;
}

void SetFolderFlushForTesting(FolderFlushCall call) {
  flush_call.store(call, std::memory_order_relaxed);
}

}  // namespace veskar
