// A file held in a string: what a directory that keeps files in memory
// hands out (a dry run's overlay, the stage tests' directory).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "base/directory.h"

namespace veskar {

class MemoryFile : public FileHandle {
 public:
  // Reads from the start of `*data` and appends what is written; a write
  // that would make it larger than `room` bytes fails with "disk full".
  explicit MemoryFile(std::string* data, size_t room = static_cast<size_t>(-1))
      : data_(data), room_(room) {}

  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    *got = offset_ < data_->size() ? std::min(capacity, data_->size() - offset_)
                                   : 0;
    std::memcpy(buffer, data_->data() + offset_, *got);
    offset_ += *got;
    return FsStatus::kOk;
  }
  FsStatus Write(const char* data, size_t size) override {
    if (data_->size() + size > room_) return FsStatus::kDiskFull;
    data_->append(data, size);
    return FsStatus::kOk;
  }
  FsStatus Size(uint64_t* size) override {
    *size = data_->size();
    return FsStatus::kOk;
  }
  FsStatus Close() override { return FsStatus::kOk; }

 private:
  std::string* data_;
  size_t room_;
  size_t offset_ = 0;
};

}  // namespace veskar
