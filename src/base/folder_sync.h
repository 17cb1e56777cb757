// The flush of a folder's entries to disk: the one step after which a name
// made, renamed or removed in the folder survives a crash. Every step that
// relies on it (the journal made and marked undone, each new version
// renamed over its archive) goes through SyncFolder, so that a failure is
// said, never dropped.
#pragma once

#include <string>
#include <string_view>

namespace veskar {

// Flushes the entries of the folder open as `dir_fd`. False with `*reason`,
// "`folder` could not be flushed to disk: " and the system's words, when the
// file system says it could not: the change may not survive a crash. A file
// system that keeps no such step for folders (EINVAL) has nothing to flush.
bool SyncFolder(int dir_fd, std::string* reason,
                std::string_view folder = "the folder");

// The call SyncFolder makes in place of fsync(2), for the whole process: a
// test's, which fails as a disk would. Null puts fsync back.
using FolderFlushCall = int (*)(int fd);
void SetFolderFlushForTesting(FolderFlushCall call);

}  // namespace veskar
