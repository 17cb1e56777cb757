/*
 * Keeps a directory as a map from stored names to their bytes, so that a test can set files up,
 * run code against the directory and inspect what is left. A path goes through Resolve first, and
 * the name it finds is what the other calls take, since those look the map up by exact name.
 * Opened files work on the strings inside the map.
 */
#include "support/memory_directory.h"

#include <algorithm>
#include <cstring>

#include "base/memory_file.h"
#include "base/text.h"

namespace veskar {
namespace {

// A file whose reads fail from byte `fails_at` on.
class FailingFile : public MemoryFile {
 public:
  FailingFile(std::string* data, size_t fails_at)
      : MemoryFile(data), left_(fails_at) {}

  // Reads are cut off at the failing byte, so the bytes before it still arrive. With `fails_at` 10
  // and a capacity of 4, the reads give 4, 4 and 2 bytes, and the next one fails.
  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    if (left_ == 0) return FsStatus::kOther;
    FsStatus status = MemoryFile::Read(buffer, std::min(capacity, left_), got);
    left_ -= *got;
    return status;
  }

 private:
  size_t left_;
};

}  // namespace

FsStatus MemoryDirectory::Resolve(const std::string& path, std::string* found) {
  if (path.find('/') != std::string::npos) return FsStatus::kPathNotFound;
  // An exact match wins, so two stored names that differ only in case can both be reached.
  if (files.count(path)) {
    *found = path;
    return FsStatus::kOk;
  }
  for (const auto& [name, data] : files) {
    if (SameNameIgnoringCase(name, path)) {
      *found = name;
      return FsStatus::kOk;
    }
  }
  *found = path;
  // The name is filled in even on failure, so that a caller can create the file under it.
  return FsStatus::kNotFound;
}

FsStatus MemoryDirectory::OpenForReading(const std::string& found,
                                         std::unique_ptr<FileHandle>* file) {
  auto it = files.find(found);
  if (it == files.end()) return FsStatus::kNotFound;
  // Openings count per stored name, and ReadHead adds nothing to them.
  const int opening = ++openings_[found];
  auto fails = read_fails.find(found);
  if (fails != read_fails.end() && opening >= fails->second.opening)
    *file = std::make_unique<FailingFile>(&it->second, fails->second.at);
  else
    *file = std::make_unique<MemoryFile>(&it->second, disk_room);
  return FsStatus::kOk;
}

FsStatus MemoryDirectory::ReadHead(const std::string& found, size_t size,
                                   std::string* head) {
  heads_read.push_back(found);
  auto it = files.find(found);
  if (it == files.end()) return FsStatus::kNotFound;
  *head = it->second.substr(0, size);
  return FsStatus::kOk;
}

FsStatus MemoryDirectory::OpenForWriting(const std::string& found,
                                         std::unique_ptr<FileHandle>* file) {
  // This check must come before `files[found]`, which makes the entry.
  if (!files.count(found)) created.push_back(found);
  std::string& data = files[found];
  data.clear();
  *file = std::make_unique<MemoryFile>(&data, disk_room);
  return FsStatus::kOk;
}

FsStatus MemoryDirectory::Remove(const std::string& found) {
  if (!files.erase(found)) return FsStatus::kNotFound;
  removed.push_back(found);
  return FsStatus::kOk;
}

FsStatus MemoryDirectory::Rename(const std::string& from,
                                 const std::string& to) {
  auto it = files.find(from);
  if (it == files.end()) return FsStatus::kNotFound;
  std::string taken;
  // The lookup ignores case, so changing only the case of a file's own name gives kExists too.
  if (Resolve(to, &taken) == FsStatus::kOk) return FsStatus::kExists;
  std::string data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return FsStatus::kOk;
}

FsStatus MemoryDirectory::List(const std::string& found,
                               std::vector<DirEntry>* entries) {
  if (!found.empty() && found != ".") return FsStatus::kPathNotFound;
  entries->clear();
  for (const auto& [name, data] : files)
    entries->push_back({name, true, false});
  return FsStatus::kOk;
}

std::vector<std::string> MemoryDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, data] : files) names.push_back(name);
  return names;
}

}  // namespace veskar
