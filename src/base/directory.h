// The directory seam: every file operation of the program goes through a
// Directory, so that a stage can run against an in-memory one in a test.
// Paths are relative to the current directory (or absolute), separated by
// '/', and already capitalised; a Directory finds an existing entry whatever
// the letter case of its name on disk, as DOS does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

enum class FsStatus {
  kOk,
  kNotFound,      // no such file
  kPathNotFound,  // a directory on the way is missing
  kAccessDenied,  // may not be opened, created, written or deleted
  kLocked,        // another program holds a lock on it
  kTooManyFiles,  // no free handle, or no room for a new entry
  kDiskFull,
  kExists,  // the target of a rename is taken
  kOther,
};

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Up to `capacity` bytes; `*got` is 0 at the end of the file.
  virtual FsStatus Read(char* buffer, size_t capacity, size_t* got) = 0;
  virtual FsStatus Write(const char* data, size_t size) = 0;
  virtual FsStatus Size(uint64_t* size) = 0;
  virtual FsStatus Close() = 0;
};

struct DirEntry {
  std::string name;      // as it stands on disk
  bool regular = false;  // a regular file, or a symbolic link to one
  bool symlink = false;
};

class Directory {
 public:
  virtual ~Directory() = default;

  // Finds `path` whatever the case of its components. kOk: `*found` is the
  // entry's path as on disk (an exact match preferred). kNotFound: `*found`
  // is the path a new file of that name gets (the directories as on disk,
  // the last component as given). kPathNotFound: a directory is missing.
  virtual FsStatus Resolve(const std::string& path, std::string* found) = 0;

  // The calls below take paths as Resolve gives them.
  virtual FsStatus OpenForReading(const std::string& found,
                                  std::unique_ptr<FileHandle>* file) = 0;
  // Creates the file, or takes the existing one and empties it.
  virtual FsStatus OpenForWriting(const std::string& found,
                                  std::unique_ptr<FileHandle>* file) = 0;
  virtual FsStatus Remove(const std::string& found) = 0;
  // kExists when `to` is taken: a rename never replaces a file.
  virtual FsStatus Rename(const std::string& from, const std::string& to) = 0;
  // The entries of directory `found` ("" is the current one), read afresh.
  virtual FsStatus List(const std::string& found,
                        std::vector<DirEntry>* entries) = 0;

  // The entries of directory `found` whose names `wanted` takes, as this
  // directory knows them: a directory that keeps a table of names answers
  // from it (read once, kept true by its own changes, read again after
  // Forget) instead of reading a folder of thousands of archives again.
  using NameFilter = std::function<bool(std::string_view name)>;
  virtual FsStatus ListKnown(const std::string& found, const NameFilter& wanted,
                             std::vector<DirEntry>* entries) {
    std::vector<DirEntry> all;
    FsStatus status = List(found, &all);
    entries->clear();
    for (DirEntry& e : all)
      if (wanted(e.name)) entries->push_back(std::move(e));
    return status;
  }

  // The path on the host's disk for `found`, for code that works on real
  // files (the archiver).
  virtual std::string HostPath(const std::string& found) = 0;

  // An outside program may have changed the directory: drop what is known.
  virtual void Forget() {}

  // `found` was written by code that works on real files (the archiver),
  // which left no other entry behind: update what is known of that one
  // entry, instead of reading the whole directory again.
  virtual void Touched(const std::string& found) {
    (void)found;
    Forget();
  }
};

// Appends the bytes of the file `found` (as Resolve gives it) to `*bytes`.
inline FsStatus ReadWholeFile(Directory& directory, const std::string& found,
                              std::string* bytes) {
  std::unique_ptr<FileHandle> file;
  FsStatus status = directory.OpenForReading(found, &file);
  if (status != FsStatus::kOk) return status;
  char buffer[1 << 16];
  for (size_t got = 1; got > 0;) {
    status = file->Read(buffer, sizeof buffer, &got);
    if (status != FsStatus::kOk) return status;
    bytes->append(buffer, got);
  }
  return file->Close();
}

// The status for a failed Linux call's errno, for every seam on real files.
FsStatus FsStatusOfErrno(int error);

// The real directory of the process.
std::unique_ptr<Directory> MakeRealDirectory();

}  // namespace veskar
