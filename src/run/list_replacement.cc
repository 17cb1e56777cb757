/*
 * Swaps a list file for a new version by a rename, so that the old bytes stay in place until the
 * new ones are complete. The old file is opened through a folder descriptor, checked, and compared
 * with the expected bytes. Its attributes and the new bytes then go into a temporary file, which
 * is synced before the caller's callback runs. A last identity check accompanies the rename, and a
 * sync of the folder follows it.
 */
#include "run/list_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/zip/zip_attributes.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_temporary.h"
#include "base/folder_sync.h"
#include "base/path.h"

namespace veskar {
namespace {

using zip::Descriptor;

// Appends to `*out`, so the caller passes an empty string. On failure errno is left for the
// caller's message.
bool ReadAll(int fd, std::string* out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// A write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
// rest.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, and the caller builds its message from errno.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ListReplacement ReplaceList(
    const std::string& host_path, std::string_view expected,
    std::string_view bytes,
    const std::function<bool(std::string*)>& before_rename,
    std::string* reason) {
  const std::string name = LastComponent(host_path);
  Descriptor dir(
      ::open(FolderOf(host_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) {
    *reason = zip::SystemFailure("cannot open the list's folder", errno);
    return ListReplacement::kFailed;
  }
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is tested below. O_NONBLOCK keeps the
  // open from waiting on a FIFO without a writer, so that the regular file check can refuse it.
  Descriptor old(::openat(dir.get(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!old.ok() || ::fstat(old.get(), &st) != 0) {
    *reason = errno == ELOOP
                  ? "the list is a symbolic link, not replaced"
                  : zip::SystemFailure("cannot open the list", errno);
    return ListReplacement::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "the list is not a regular file";
    return ListReplacement::kFailed;
  }
  if (st.st_nlink != 1) {
    *reason = "the list has other names too, not replaced";
    return ListReplacement::kFailed;
  }
  std::string now;
  if (!ReadAll(old.get(), &now)) {
    *reason = zip::SystemFailure("cannot read the list", errno);
    return ListReplacement::kFailed;
  }
  // `*reason` is not set here; the result alone tells the caller.
  if (now != expected) return ListReplacement::kChangedSince;

  zip::FileAttributes attributes;
  if (!zip::ReadAttributes(old.get(), st, &attributes, reason))
    return ListReplacement::kFailed;
  zip::TemporaryFile made(dir.get());
  if (!made.Create(reason) ||
      !zip::GiveOwnerAndExtended(made.fd(), attributes, reason))
    return ListReplacement::kFailed;
  if (!WriteAll(made.fd(), bytes)) {
    *reason = zip::WriteFailure("cannot write the new list", errno);
    return ListReplacement::kFailed;
  }
  // Comes after the write, because writing moves the modification time and would undo one set
  // earlier.
  if (!zip::FinishAttributes(made.fd(), attributes, reason))
    return ListReplacement::kFailed;
  // Without this sync before the rename, a crash could leave the list's name on a file whose bytes
  // never reached the disk.
  if (::fsync(made.fd()) != 0) {
    *reason = zip::WriteFailure("cannot sync the new list", errno);
    return ListReplacement::kFailed;
  }
  if (!before_rename(reason)) return ListReplacement::kFailed;
  // The list the rename replaces must be the file read, unchanged.
  auto still_the_same = [&](std::string* why) {
    // Device and inode reveal another file put under the name; size and modification time reveal a
    // write into the same file.
    struct stat again;
    if (::fstatat(dir.get(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
        again.st_size != st.st_size ||
        again.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        again.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
      *why = "the list changed while it was being replaced";
      return false;
    }
    return true;
  };
  if (!made.ReplaceOver(name, still_the_same, reason))
    return ListReplacement::kFailed;
  // The rename is a change to the folder, so syncing the file alone would not make it last through
  // a power loss.
  if (!SyncFolder(dir.get(), reason, "the list's folder"))
    return ListReplacement::kFailed;
  return ListReplacement::kReplaced;
}

}  // namespace veskar
