// The file operations the archiver is made of: a descriptor that closes
// itself, exact reads and writes at an offset, a range copy in the kernel,
// and the words a write failure is reported in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace veskar::zip {

// Closes the descriptor it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The reason for a failed system call: what the process ran short of (file
// handles, memory) as such, else `what` with the system's words for
// `error`.
std::string SystemFailure(const char* what, int error);

// The reason for a failed write: "disk full", "the disk is read-only", or
// as SystemFailure.
std::string WriteFailure(const char* what, int error);

// Reads exactly `size` bytes at `offset`; false on a short file or an error.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out,
            std::string* reason);

bool WriteAt(int fd, uint64_t offset, const std::string& bytes,
             std::string* reason);

// An archive open as `fd`, of `size` bytes, read through what is kept of
// it: its end (the end record with the longest comment and the ZIP64
// locator before it), read in one read, and the stretches around the local
// headers read, so that this archiver's reader and libzip's, which read the
// same places, take them from memory rather than from the file again. One
// thread uses it at a time.
class ArchiveBytes {
 public:
  // What the end read takes: as much as libzip reads when it looks for the
  // end record (the end record and a comment of up to 65,536 bytes by its
  // count, and the ZIP64 locator), which covers all an end record with the
  // longest comment and the locator before it can take.
  static constexpr uint64_t kTailSize = 65536 + 22 + 20;

  ArchiveBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  uint64_t tail_offset() const;

  // Reads exactly `size` bytes at `offset` (as ReadAt), from what is kept
  // where it holds them, else from the file. What the file gives is kept,
  // read on to at least 4 KB where `ahead` (the local headers that follow
  // a short entry), within a bound on all that is kept; the end is kept
  // whole with the first read in it.
  bool Read(uint64_t offset, size_t size, std::string* out, std::string* reason,
            bool ahead = false);
  // The same as a view, into what is kept (valid while this lives) or
  // into `*scratch` where it was not kept.
  bool Look(uint64_t offset, size_t size, std::string_view* out,
            std::string* scratch, std::string* reason);
  // Copies up to `size` bytes at `offset` into `buffer`: from what is kept,
  // else from the file, keeping nothing. The number copied (fewer only at
  // the end of the file), or -1 with `*error`.
  ssize_t CopyOut(uint64_t offset, char* buffer, size_t size, int* error) const;
  // Whether the `size` bytes at `offset` are kept.
  bool Holds(uint64_t offset, size_t size) const {
    return Holding(offset, size) != nullptr;
  }
  // Whether the `size` bytes at `offset` are in memory, kept or in the page
  // cache; those of the cache are read and kept. False where the system
  // cannot tell.
  bool InMemory(uint64_t offset, size_t size);

 private:
  struct Piece {
    uint64_t offset = 0;
    std::string bytes;
  };
  // What is kept at most besides the end (local headers, the central
  // directory); reads beyond it are made as asked and not kept.
  static constexpr size_t kMaxKept = size_t{1} << 20;
  static constexpr size_t kAhead = 4096;

  const Piece* Holding(uint64_t offset, size_t size) const;
  // The piece that holds the bytes, read and kept where needed; null with
  // the bytes read into `*direct` where they are beyond the bound.
  bool Fetch(uint64_t offset, size_t size, bool ahead, const Piece** piece,
             std::string* direct, std::string* reason);
  void Keep(uint64_t offset, std::string bytes);

  int fd_;
  uint64_t size_;
  std::deque<Piece> kept_;  // which a view into a piece outlives
  size_t kept_bytes_ = 0;
};

// Copies `length` bytes at `from` in `in` to `to` in `out`: in the kernel,
// sharing the blocks where the file system can clone them, else by reads and
// writes.
bool CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t length,
               std::string* reason);

}  // namespace veskar::zip
