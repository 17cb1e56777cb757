// The file operations the archiver is made of: a descriptor that closes
// itself, exact reads and writes at an offset, a range copy in the kernel,
// and the words a write failure is reported in.
#pragma once

#include <cstdint>
#include <string>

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

// Copies `length` bytes at `from` in `in` to `to` in `out`: in the kernel,
// sharing the blocks where the file system can clone them, else by reads and
// writes.
bool CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t length,
               std::string* reason);

}  // namespace veskar::zip
