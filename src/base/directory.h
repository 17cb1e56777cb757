// The directory seam: every file operation of the program goes through a
// Directory, so that a stage can run against an in-memory one in a test.
// Paths are relative to the current directory (or absolute), separated by
// '/', and already capitalised; a Directory finds an existing entry whatever
// the letter case of its name on disk, as DOS does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/case_blind_names.h"
#include "base/text.h"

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
  // A symbolic link, FIFO, socket or device where a file is wanted: not
  // opened, so that it can neither lead a write elsewhere nor block the run.
  // Also a file under one of VESKAR's own names that is not the run's own:
  // one with other names, another user's, or a file the run made that was
  // moved there behind its back.
  kNotRegular,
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

// What an entry is in itself, a symbolic link not followed.
enum class FileKind { kRegular, kSymlink, kFolder, kFifo, kSocket, kDevice };

// "a symbolic link", "a FIFO", ... for messages.
const char* KindName(FileKind kind);

struct DirEntry {
  std::string name;      // as it stands on disk
  bool regular = false;  // a regular file, or a symbolic link to one
  bool symlink = false;
  FileKind kind = FileKind::kRegular;
  // Where VisitKnown gave it from the directory's table of names: its index
  // in KnownNames's table, which holds its name.
  uint32_t known = UINT32_MAX;
};

class Directory {
 public:
  virtual ~Directory() = default;

  // Finds `path` whatever the case of its components. kOk: `*found` is the
  // entry's path as on disk (an exact match preferred). kNotFound: `*found`
  // is the path a new file of that name gets (the directories as on disk,
  // the last component as given). kPathNotFound: a directory is missing.
  virtual FsStatus Resolve(const std::string& path, std::string* found) = 0;

  // The calls below take paths as Resolve gives them. A file of VESKAR's
  // own is opened only when it is a regular file, never through a symbolic
  // link (kNotRegular), and without waiting on a FIFO or a device. While a
  // run works, any name may change between two calls (an uploader owns the
  // folder): a file this directory wrote and reads back is what it wrote,
  // whatever stands at its name by then.
  virtual FsStatus OpenForReading(const std::string& found,
                                  std::unique_ptr<FileHandle>* file) = 0;
  // The sysop's file list: a symbolic link the sysop made is followed, but
  // what it leads to must be a regular file as well.
  virtual FsStatus OpenListForReading(const std::string& found,
                                      std::unique_ptr<FileHandle>* file) {
    return OpenForReading(found, file);
  }
  // Creates the file, or takes the existing one and empties it. An existing
  // file that has other names too, or belongs to someone else, is not
  // written through: its name gets a new file of the run's own.
  // Reads the first `size` bytes of the file `found` (all of a shorter file)
  // into `*head`, to tell an archive's format by its signature: as a regular
  // file only, never through a symbolic link (kNotRegular) and without
  // waiting on a FIFO or a device; one open and one read, so that a folder
  // of thousands of files is gone through quickly.
  // (A directory that does not say otherwise reads it as one of its own
  // files.)
  virtual FsStatus ReadHead(const std::string& found, size_t size,
                            std::string* head);
  // The bytes of the file `found` (replacing `*bytes`), for an archiver to
  // add, and when they were written, where this directory knows it (none:
  // the archiver dates them now). A file of the run's is what the run wrote
  // under that name; any other only a regular file of the run's user, with
  // no other name.
  virtual FsStatus ReadMember(const std::string& found, std::string* bytes,
                              std::optional<struct timespec>* written);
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

  // The same, each entry handed to `visit` as it comes instead of all of
  // them kept at once (a listing of a hundred thousand archives).
  using EntryVisit = std::function<void(const DirEntry& entry)>;
  virtual FsStatus VisitKnown(const std::string& found,
                              const NameFilter& wanted,
                              const EntryVisit& visit) {
    std::vector<DirEntry> entries;
    FsStatus status = ListKnown(found, wanted, &entries);
    for (const DirEntry& e : entries) visit(e);
    return status;
  }

  // The entries of directory `found` whose names equal `name` but for
  // letter case, as ListKnown gives them: a directory with a table of names
  // looks the one name up there instead of going through all of them.
  virtual FsStatus KnownTwins(const std::string& found, std::string_view name,
                              std::vector<DirEntry>* entries) {
    return ListKnown(
        found,
        [name](std::string_view n) { return SameNameIgnoringCase(n, name); },
        entries);
  }

  // A KnownTwins of a name whose CaseBlindHash is `hash` in directory
  // `found` comes soon: a directory with a table of names asks memory for
  // the place the lookup starts at, so that the lookups of several names
  // wait for memory at once.
  virtual void PrefetchTwins(const std::string& found, uint32_t hash) {
    (void)found;
    (void)hash;
  }

  // The table of names this directory keeps of folder `found`, which
  // ListKnown and VisitKnown answer from; null for one that keeps none. It
  // holds until the directory's next change or Forget.
  virtual const CaseBlindNames* KnownNames(const std::string& found) {
    (void)found;
    return nullptr;
  }

  // The path on the host's disk for `found`, for code that works on real
  // files: the archiver, for the archives (never for a file it adds, which
  // it gets from ReadMember).
  virtual std::string HostPath(const std::string& found) = 0;

  // An outside program may have changed the directory: drop what is known,
  // the files this directory wrote among it (an outside program may have
  // renamed or rewritten them: they are read from disk again).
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

inline FsStatus Directory::ReadHead(const std::string& found, size_t size,
                                    std::string* head) {
  std::unique_ptr<FileHandle> file;
  head->clear();
  FsStatus status = OpenForReading(found, &file);
  if (status != FsStatus::kOk) return status;
  head->resize(size);
  size_t filled = 0;
  for (size_t got = 1; got > 0 && filled < size; filled += got) {
    status = file->Read(head->data() + filled, size - filled, &got);
    if (status != FsStatus::kOk) {
      head->clear();
      return status;
    }
  }
  head->resize(filled);
  return file->Close();
}

inline FsStatus Directory::ReadMember(const std::string& found,
                                      std::string* bytes,
                                      std::optional<struct timespec>* written) {
  bytes->clear();
  written->reset();
  return ReadWholeFile(*this, found, bytes);
}

// The status for a failed Linux call's errno, for every seam on real files.
FsStatus FsStatusOfErrno(int error);
// The same for a failed open of a file taken only as a regular file (with
// O_NOFOLLOW and O_NONBLOCK): kNotRegular for a link, a FIFO or a socket.
FsStatus RegularOpenStatusOfErrno(int error);

// The real directory of the process.
std::unique_ptr<Directory> MakeRealDirectory();

}  // namespace veskar
