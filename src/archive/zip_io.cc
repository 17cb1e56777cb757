/*
 * Wraps the file system calls so that callers see whole transfers or a readable reason. ReadAt and
 * WriteAt repeat partial transfers at explicit offsets and leave the descriptor's own position
 * alone; CopyRange lets the kernel copy and finishes with those two where it cannot.
 */
#include "archive/zip_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/zip_reasons.h"

namespace veskar::zip {

// `fd` must not be the descriptor already held: that one is closed first, and its number would
// then be kept.
void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string SystemFailure(const char* what, int error) {
  if (error == EMFILE) return reasons::kTooManyOpenFiles;
  if (error == ENFILE) return reasons::kTooManyOpenFilesInSystem;
  if (error == ENOMEM) return reasons::kOutOfMemory;
  return std::string(what) + ": " + std::strerror(error);
}

// Only the errors particular to writing are sorted out here; shortages of handles or memory fall
// through to SystemFailure.
std::string WriteFailure(const char* what, int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG)
    return reasons::kDiskFull;
  if (error == EROFS) return reasons::kReadOnlyDisk;
  return SystemFailure(what, error);
}

bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out,
            std::string* reason) {
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    // A call may return less than asked: with `size` 10 and 4 bytes read, the next one asks for 6
    // at `offset` + 4.
    ssize_t n = ::pread(fd, out->data() + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = SystemFailure("cannot read the archive", errno);
      return false;
    }
    // pread returns 0 at the end of the file, so the range reaches past it; without this return
    // the loop would never end.
    if (n == 0) {
      *reason = reasons::kTruncated;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const std::string& bytes,
             std::string* reason) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = WriteFailure("cannot write the new archive", errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t length,
               std::string* reason) {
  loff_t in_at = static_cast<loff_t>(from), out_at = static_cast<loff_t>(to);
  uint64_t left = length;
  while (left > 0) {
    // The kernel advances `in_at` and `out_at` itself by what it copied, so after a break the loop
    // below carries on from the same place.
    ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EINVAL)) {
      break;  // not here: copy the rest by hand
    }
    if (n < 0) {
      *reason = WriteFailure("cannot write the new archive", errno);
      return false;
    }
    if (n == 0) {
      *reason = reasons::kTruncated;
      return false;
    }
    left -= static_cast<uint64_t>(n);
  }
  std::string buffer;
  while (left > 0) {
    // At most 1 MiB is held in memory at a time: 2.5 MiB left goes as 1, 1 and 0.5.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
    if (!ReadAt(in, static_cast<uint64_t>(in_at), chunk, &buffer, reason))
      return false;
    if (!WriteAt(out, static_cast<uint64_t>(out_at), buffer, reason))
      return false;
    in_at += static_cast<loff_t>(chunk);
    out_at += static_cast<loff_t>(chunk);
    left -= chunk;
  }
  return true;
}

}  // namespace veskar::zip
