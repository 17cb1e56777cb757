/*
 * Moves bytes at given offsets between files and memory, and keeps stretches of an old archive so
 * that a second look costs no read. Loops around the system calls turn short transfers into exact
 * ones and errors into reasons. Read and Look go through Fetch, which asks Holding for a kept
 * piece, else reads and hands the bytes to Keep, or bypasses the cache once its bound is reached.
 * Pieces are added and not dropped, so pointers and views into them last as long as the object.
 */
#include "archive/zip/zip_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/zip/zip_reasons.h"

namespace veskar::zip {

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string SystemFailure(const char* what, int error) {
  // Shortages get fixed reasons without `what`, since ShortageIn recognises them by comparing with
  // these constants.
  if (error == EMFILE) return reasons::kTooManyOpenFiles;
  if (error == ENFILE) return reasons::kTooManyOpenFilesInSystem;
  if (error == ENOMEM) return reasons::kOutOfMemory;
  return std::string(what) + ": " + std::strerror(error);
}

std::string WriteFailure(const char* what, int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG)
    return reasons::kDiskFull;
  if (error == EROFS) return reasons::kReadOnlyDisk;
  return SystemFailure(what, error);
}

bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out,
            std::string* reason) {
  // Sized up front, so after a failure `out` still has `size` bytes, of which only the first
  // `done` came from the file.
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out->data() + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = SystemFailure("cannot read the archive", errno);
      return false;
    }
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

uint64_t ArchiveBytes::tail_offset() const {
  // The min keeps the subtraction from wrapping: a file of 100,000 bytes gives 34,422, one of
  // 1,000 gives 0.
  return size_ - std::min(size_, kTailSize);
}

const ArchiveBytes::Piece* ArchiveBytes::Holding(uint64_t offset,
                                                 size_t size) const {
  // One piece must hold the whole range; two adjoining pieces do not count. A piece of 50 bytes at
  // 100 serves 30 bytes at 120, but not 31. Comparing by subtraction avoids overflow in offset
  // plus size.
  for (const Piece& p : kept_)
    if (offset >= p.offset && offset - p.offset <= p.bytes.size() &&
        size <= p.bytes.size() - (offset - p.offset))
      return &p;
  return nullptr;
}

void ArchiveBytes::Keep(uint64_t offset, std::string bytes) {
  kept_bytes_ += bytes.size();
  // Appending to a deque leaves earlier pieces where they are; a vector could move them and break
  // views already handed out.
  kept_.push_back({offset, std::move(bytes)});
}

bool ArchiveBytes::Fetch(uint64_t offset, size_t size, bool ahead,
                         const Piece** piece, std::string* direct,
                         std::string* reason) {
  if ((*piece = Holding(offset, size))) return true;
  const uint64_t tail = tail_offset();
  uint64_t from = offset;
  size_t length = size;
  const bool in_tail =
      offset >= tail && offset <= size_ && size <= size_ - offset;
  if (in_tail) {
    // The end, read whole once: both readers look for the end record in
    // it, and find the central directory there too in most archives.
    from = tail;
    length = static_cast<size_t>(size_ - tail);
  } else if (ahead && offset < size_) {
    // 100 bytes asked far from the end become 4,096. A request reaching past the end keeps its
    // full size, so ReadAt reports it as truncated instead of returning less.
    length = std::max(
        size, static_cast<size_t>(std::min<uint64_t>(kAhead, size_ - offset)));
  }
  // The tail is exempt from the bound; other reads beyond it shrink back to exactly what was
  // asked, without the read-ahead.
  if (!in_tail && kept_bytes_ + length > kMaxKept)
    return ReadAt(fd_, offset, size, direct, reason);
  std::string bytes;
  if (!ReadAt(fd_, from, length, &bytes, reason)) return false;
  Keep(from, std::move(bytes));
  *piece = &kept_.back();
  return true;
}

bool ArchiveBytes::Read(uint64_t offset, size_t size, std::string* out,
                        std::string* reason, bool ahead) {
  const Piece* p = nullptr;
  if (!Fetch(offset, size, ahead, &p, out, reason)) return false;
  // With no piece, Fetch has already put the bytes into `out`.
  if (p) out->assign(p->bytes, static_cast<size_t>(offset - p->offset), size);
  return true;
}

bool ArchiveBytes::Look(uint64_t offset, size_t size, std::string_view* out,
                        std::string* scratch, std::string* reason) {
  const Piece* p = nullptr;
  if (!Fetch(offset, size, false, &p, scratch, reason)) return false;
  *out = p ? std::string_view(p->bytes).substr(
                 static_cast<size_t>(offset - p->offset), size)
           : std::string_view(*scratch);
  return true;
}

ssize_t ArchiveBytes::CopyOut(uint64_t offset, char* buffer, size_t size,
                              int* error) const {
  if (offset >= size_) return 0;
  // Clamped before Holding is asked, so a request running past the end can still be served by a
  // kept tail.
  size = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  if (const Piece* p = Holding(offset, size)) {
    std::memcpy(buffer, p->bytes.data() + (offset - p->offset), size);
    return static_cast<ssize_t>(size);
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, buffer + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool ArchiveBytes::InMemory(uint64_t offset, size_t size) {
  if (Holding(offset, size)) return true;
  if (offset >= size_ || size > size_ - offset) return false;
  // The whole read-ahead stretch must be cached, not just the bytes asked for.
  const size_t length = std::max(
      size, static_cast<size_t>(std::min<uint64_t>(kAhead, size_ - offset)));
  if (kept_bytes_ + length > kMaxKept) return false;
  std::string bytes(length, '\0');
  struct iovec io = {bytes.data(), length};
  ssize_t n;
  do {
    // RWF_NOWAIT makes the call fail or come back short rather than wait for the disk; either
    // counts as not in memory, and nothing is kept.
    n = ::preadv2(fd_, &io, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(length)) return false;
  Keep(offset, std::move(bytes));
  return true;
}

bool CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t length,
               std::string* reason) {
  // The kernel advances both offsets by what it copied, so the loop below resumes where it
  // stopped, even after a partial copy.
  loff_t in_at = static_cast<loff_t>(from), out_at = static_cast<loff_t>(to);
  uint64_t left = length;
  while (left > 0) {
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
    // At most 1 MiB is held at a time: 2.5 MiB left goes in steps of 1, 1 and 0.5.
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
