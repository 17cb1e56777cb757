// An in-memory directory for stage tests: a flat set of files whose names
// are looked up without regard to case, recording what was created and
// removed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/directory.h"

namespace veskar {

class MemoryDirectory : public Directory {
 public:
  // Files by their name as "on disk".
  std::map<std::string, std::string> files;
  std::vector<std::string> created;
  std::vector<std::string> removed;
  // The files whose heads were read (ReadHead), in order.
  std::vector<std::string> heads_read;
  // A write that would make a file larger than this fails with "disk full".
  size_t disk_room = static_cast<size_t>(-1);
  // Reading a file of this name fails at byte `at`, in its `opening`th
  // opening for reading (from 1) and each later one.
  struct ReadFailure {
    int opening;
    size_t at;
  };
  std::map<std::string, ReadFailure> read_fails;

  FsStatus Resolve(const std::string& path, std::string* found) override;
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override;
  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus Remove(const std::string& found) override;
  FsStatus Rename(const std::string& from, const std::string& to) override;
  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override;
  std::string HostPath(const std::string& found) override { return found; }

  // The names of the files, sorted.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, int> openings_;
};

}  // namespace veskar
