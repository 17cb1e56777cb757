// The Linux directory. Names are looked up without regard to case; to keep
// that cheap for thousands of work files, the names of each directory are
// kept in a table, read once, patched by every change made through it, and
// read again after an outside program has run. The files it writes are
// kept as written, for the run to read them back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/case_blind_names.h"
#include "base/directory.h"
#include "base/path.h"
#include "base/text.h"

namespace veskar {

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kSymlink:
      return "a symbolic link";
    case FileKind::kFolder:
      return "a folder";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kDevice:
      return "a device";
  }
  return "not a regular file";
}

FsStatus RegularOpenStatusOfErrno(int error) {
  // A symbolic link (ELOOP, for O_NOFOLLOW), a FIFO without a reader or a
  // socket (ENXIO) is no file to take.
  return error == ELOOP || error == ENXIO ? FsStatus::kNotRegular
                                          : FsStatusOfErrno(error);
}

FsStatus FsStatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return FsStatus::kNotFound;
    case ENOTDIR:
      return FsStatus::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FsStatus::kAccessDenied;
    case EWOULDBLOCK:
      return FsStatus::kLocked;
    case EMFILE:
    case ENFILE:
      return FsStatus::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FsStatus::kDiskFull;
    case EEXIST:
      return FsStatus::kExists;
    default:
      return FsStatus::kOther;
  }
}

namespace {

// A file of the directory's own, opened for writing, is created with this
// mode: nobody but the run's user may write it, whatever the umask, so that
// what the run reads back through a descriptor it kept is what it wrote.
constexpr mode_t kOwnMode = 0644;

// A file of the directory's own of at most this many bytes is kept in
// memory as it was written (every description file, TEMP.BAT); a larger
// one (a working list of many thousand lines) by the descriptor it was
// written through.
constexpr size_t kKeptInMemory = 1 << 16;

// What a file of the directory's own held when it was closed: its bytes,
// or for a large one the descriptor it was written through, and the time
// of its last write, which an archive dates it by. It is what a reading of
// that file gives, whatever stands at the name on disk by then.
struct Kept {
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (fd >= 0) ::close(fd);
  }

  uint64_t Size() const { return fd >= 0 ? size : bytes.size(); }

  // Up to `capacity` bytes from `offset`; `*got` is 0 at the end.
  FsStatus ReadAt(uint64_t offset, char* buffer, size_t capacity,
                  size_t* got) const {
    *got = 0;
    if (offset >= Size()) return FsStatus::kOk;
    if (fd < 0) {
      *got = std::min<size_t>(capacity, bytes.size() - offset);
      std::memcpy(buffer, bytes.data() + offset, *got);
      return FsStatus::kOk;
    }
    const size_t want = std::min<uint64_t>(capacity, size - offset);
    ssize_t n;
    do n = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) return FsStatusOfErrno(errno);
    *got = static_cast<size_t>(n);
    return FsStatus::kOk;
  }

  dev_t device = 0;
  ino_t inode = 0;
  struct timespec written {};
  std::string bytes;
  int fd = -1;        // a large file's: its bytes are not kept
  uint64_t size = 0;  // the large file's length
};

// A reading of a file of the directory's own: what it kept.
class KeptFile : public FileHandle {
 public:
  explicit KeptFile(std::shared_ptr<const Kept> kept)
      : kept_(std::move(kept)) {}
  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    FsStatus status = kept_->ReadAt(read_, buffer, capacity, got);
    read_ += *got;
    return status;
  }
  FsStatus Write(const char*, size_t) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus Size(uint64_t* size) override {
    *size = kept_->Size();
    return FsStatus::kOk;
  }
  FsStatus Close() override { return FsStatus::kOk; }

 private:
  std::shared_ptr<const Kept> kept_;
  uint64_t read_ = 0;
};

// A file on disk that is not one the directory wrote, opened for reading.
class DiskFile : public FileHandle {
 public:
  // A regular file of `size` bytes when it was opened.
  DiskFile(int fd, uint64_t size) : fd_(fd), size_at_open_(size) {}
  ~DiskFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    if (at_end_) {
      *got = 0;
      return FsStatus::kOk;
    }
    ssize_t n;
    do n = ::read(fd_, buffer, capacity);
    while (n < 0 && errno == EINTR);
    if (n < 0) return FsStatusOfErrno(errno);
    *got = static_cast<size_t>(n);
    read_ += static_cast<uint64_t>(n);
    // A read of a regular file that comes back short, at or past the size
    // the file had when it was opened, has met its end: the read after it
    // would only say so.
    if (n > 0 && static_cast<size_t>(n) < capacity && read_ >= size_at_open_)
      at_end_ = true;
    return FsStatus::kOk;
  }
  FsStatus Write(const char*, size_t) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FsStatusOfErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return FsStatus::kOk;
  }
  FsStatus Close() override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? FsStatus::kOk : FsStatusOfErrno(errno);
  }

 private:
  int fd_;
  uint64_t read_ = 0;
  uint64_t size_at_open_;
  bool at_end_ = false;
};

// A file of the directory's own, being written: the bytes go to disk and,
// for a small file, into what the directory keeps of it too.
class OwnFile : public FileHandle {
 public:
  // `stale` bytes of old content, of a file of the run's taken again, are
  // cut off at close: writing over them and cutting the rest is far
  // cheaper on Linux file systems than emptying the file first, which
  // matters for the work files rewritten thousands of times in a run.
  OwnFile(int fd, uint64_t stale, std::shared_ptr<Kept> kept)
      : fd_(fd), stale_(stale), kept_(std::move(kept)) {}
  ~OwnFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FsStatus Read(char*, size_t, size_t*) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus Write(const char* data, size_t size) override {
    if (written_ + size <= kKeptInMemory) {
      kept_->bytes.append(data, size);
    } else if (!kept_->bytes.empty()) {
      std::string().swap(kept_->bytes);  // kept by its descriptor instead
    }
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FsStatusOfErrno(errno);
      if (n == 0) return FsStatus::kDiskFull;
      data += n;
      size -= static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
    return FsStatus::kOk;
  }
  FsStatus Size(uint64_t* size) override {
    if (FsStatus status = CutStale(); status != FsStatus::kOk) return status;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FsStatusOfErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return FsStatus::kOk;
  }
  FsStatus Close() override {
    FsStatus status = CutStale();
    // The time of the last write, as an archive dates the file.
    struct stat st;
    if (::fstat(fd_, &st) == 0) kept_->written = st.st_mtim;
    int fd = std::exchange(fd_, -1);
    if (written_ > kKeptInMemory) {
      // Read back through this descriptor; the lock goes now, as it would
      // with the close.
      ::flock(fd, LOCK_UN);
      kept_->fd = fd;
      kept_->size = written_;
      return status;
    }
    if (::close(fd) != 0 && status == FsStatus::kOk)
      status = FsStatusOfErrno(errno);
    return status;
  }

 private:
  FsStatus CutStale() {
    if (stale_ <= written_) return FsStatus::kOk;
    stale_ = 0;
    return ::ftruncate(fd_, static_cast<off_t>(written_)) == 0
               ? FsStatus::kOk
               : FsStatusOfErrno(errno);
  }

  int fd_;
  uint64_t stale_;
  uint64_t written_ = 0;
  std::shared_ptr<Kept> kept_;
};

// A fair bound of the number of entries of a directory, from its size in
// bytes, to make room for them before they are read (capped for a file
// system that gives folders a large size).
// How many names added by changes a walk of a folder's table may look at
// one by one before the folder is read again instead.
constexpr size_t kUntypedBeforeReading = 1024;

size_t EntriesAtMost(const struct stat& dir) {
  constexpr off_t kMost = 1 << 20;
  return static_cast<size_t>(std::clamp<off_t>(dir.st_size / 24, 0, kMost));
}

FileKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_LNK:
      return FileKind::kSymlink;
    case DT_DIR:
      return FileKind::kFolder;
    case DT_FIFO:
      return FileKind::kFifo;
    case DT_SOCK:
      return FileKind::kSocket;
    case DT_CHR:
    case DT_BLK:
      return FileKind::kDevice;
    default:
      return FileKind::kRegular;
  }
}

// The entry `name` of the folder `dir_fd`, whose type the listing gave as
// `type`: the listing gives it on the file systems that matter, and only a
// symbolic link, or a type not known, costs a look at the entry itself. An
// entry that is gone has no name.
// Fills in the entry of `entry->name` of the folder `dir_fd` from its
// `type` (DT_UNKNOWN: looked up); false when it is not there.
bool FillEntry(int dir_fd, unsigned char type, DirEntry* entry) {
  const char* name = entry->name.c_str();
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    type = IFTODT(st.st_mode);
  }
  entry->symlink = type == DT_LNK;
  if (entry->symlink) {
    entry->regular =
        ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
  } else {
    entry->regular = type == DT_REG;
  }
  entry->kind = KindOfType(type);
  return true;
}

DirEntry EntryOf(int dir_fd, const char* name, unsigned char type) {
  DirEntry entry;
  entry.name = name;
  if (!FillEntry(dir_fd, type, &entry)) entry.name.clear();
  return entry;
}

// Closes `fd` and says why it is not taken: a folder is refused as DOS
// refuses it, anything else that is not a regular file is no file of ours.
FsStatus RefuseUnlessRegular(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FsStatus::kOk;
  ::close(fd);
  return S_ISDIR(st.st_mode) ? FsStatus::kAccessDenied : FsStatus::kNotRegular;
}

// Reads the whole of the file `fd`, of `size` bytes when it was opened (and
// what it has grown by since), into `*bytes`.
FsStatus ReadWhole(int fd, uint64_t size, std::string* bytes) {
  bytes->clear();
  bytes->reserve(static_cast<size_t>(size));
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FsStatusOfErrno(errno);
    if (n == 0) return FsStatus::kOk;
    bytes->append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// Any name in a folder of the area may change between two system calls of
// the run: the uploader owns the folder. So every name is taken relative to
// a descriptor of its folder, held from the first time the folder is used
// (the area's from the start), and never through the current folder; every
// open is made with O_NOFOLLOW (but those of what the sysop names: the
// list, a folder given by its absolute path) and O_NONBLOCK, and what it
// opened is checked by its descriptor. A file the directory writes is kept
// as written and read back from what is kept, never opened again by its
// name.
class RealDirectory : public Directory {
 public:
  RealDirectory()
      : area_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)),
        euid_(::geteuid()) {}
  ~RealDirectory() override {
    DropFolders();
    if (area_ >= 0) ::close(area_);
  }
  RealDirectory(const RealDirectory&) = delete;
  RealDirectory& operator=(const RealDirectory&) = delete;

  FsStatus Resolve(const std::string& path, std::string* found) override {
    std::string dir = path.size() && path[0] == '/' ? "/" : "";
    size_t start = dir.size();
    while (true) {
      size_t end = path.find('/', start);
      bool last = end == std::string::npos;
      std::string part =
          path.substr(start, last ? std::string::npos : end - start);
      std::string here;
      if (part.empty() || part == "." || part == "..") {
        here = part.empty() ? dir : InFolder(dir, part);
      } else {
        Names* names = NamesOf(dir);
        if (!names) return FsStatus::kPathNotFound;
        std::string on_disk = names->Find(part);
        if (on_disk.empty() && Appeared(*names, dir, part)) on_disk = part;
        if (on_disk.empty()) {
          if (!last) return FsStatus::kPathNotFound;
          *found = InFolder(dir, part);
          return FsStatus::kNotFound;
        }
        here = InFolder(dir, on_disk);
      }
      if (last) {
        *found = here.empty() ? "." : here;
        return FsStatus::kOk;
      }
      dir = here;
      start = end + 1;
    }
  }

  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    if (const Own own = OwnAt(found); own.known) {
      if (!own.kept) return FsStatus::kNotFound;
      *file = std::make_unique<KeptFile>(own.kept);
      return FsStatus::kOk;
    }
    int fd;
    struct stat st;
    if (FsStatus status = OpenOwnOnDisk(found, &fd, &st);
        status != FsStatus::kOk)
      return status;
    if (FsStatus status = Lock(fd, LOCK_SH); status != FsStatus::kOk)
      return status;
    *file = std::make_unique<DiskFile>(fd, static_cast<uint64_t>(st.st_size));
    return FsStatus::kOk;
  }

  FsStatus OpenListForReading(const std::string& found,
                              std::unique_ptr<FileHandle>* file) override {
    if (OwnAt(found).known) return OpenForReading(found, file);
    // The sysop's list, named by the sysop: a symbolic link on its way is
    // followed, but what it leads to must be a regular file.
    int fd = ::openat(area_, found.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return RegularOpenStatusOfErrno(errno);
    struct stat st;
    if (FsStatus status = Stat(fd, &st); status != FsStatus::kOk) return status;
    if (FsStatus status = RefuseUnlessRegular(fd, st); status != FsStatus::kOk)
      return status;
    if (FsStatus status = Lock(fd, LOCK_SH); status != FsStatus::kOk)
      return status;
    *file = std::make_unique<DiskFile>(fd, static_cast<uint64_t>(st.st_size));
    return FsStatus::kOk;
  }

  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override {
    head->clear();
    if (const Own own = OwnAt(found); own.known) {
      if (!own.kept) return FsStatus::kNotFound;
      head->resize(size);
      size_t got = 0;
      FsStatus status = own.kept->ReadAt(0, head->data(), size, &got);
      head->resize(got);
      return status;
    }
    // Another's file, an archive: a regular file, whoever owns it.
    int fd;
    struct stat st;
    if (FsStatus status = OpenRegular(found, &fd, &st); status != FsStatus::kOk)
      return status;
    head->resize(size);
    ssize_t got;
    do {
      got = ::pread(fd, head->data(), size, 0);
    } while (got < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (got < 0) {
      head->clear();
      return FsStatusOfErrno(error);
    }
    head->resize(static_cast<size_t>(got));
    return FsStatus::kOk;
  }

  FsStatus ReadMember(const std::string& found, std::string* bytes,
                      std::optional<struct timespec>* written) override {
    bytes->clear();
    written->reset();
    if (const Own own = OwnAt(found); own.known) {
      if (!own.kept) return FsStatus::kNotFound;
      *written = own.kept->written;
      if (own.kept->fd < 0) {
        *bytes = own.kept->bytes;
        return FsStatus::kOk;
      }
      return ReadWhole(own.kept->fd, own.kept->size, bytes);
    }
    int fd;
    struct stat st;
    if (FsStatus status = OpenOwnOnDisk(found, &fd, &st);
        status != FsStatus::kOk)
      return status;
    if (FsStatus status = Lock(fd, LOCK_SH); status != FsStatus::kOk)
      return status;
    FsStatus status = ReadWhole(fd, static_cast<uint64_t>(st.st_size), bytes);
    ::close(fd);
    if (status == FsStatus::kOk) *written = st.st_mtim;
    return status;
  }

  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    constexpr int kFlags =
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Place place;
    if (FsStatus status = PlaceOf(found, &place); status != FsStatus::kOk)
      return status;
    int fd = ::openat(place.dir, place.name.c_str(), kFlags, kOwnMode);
    if (fd < 0) {
      if (errno == ENOSPC) return FsStatus::kTooManyFiles;
      return RegularOpenStatusOfErrno(errno);
    }
    Changed(found, true);
    struct stat st;
    if (FsStatus status = Stat(fd, &st); status != FsStatus::kOk) return status;
    if (FsStatus status = RefuseUnlessRegular(fd, st); status != FsStatus::kOk)
      return status;
    const Own own = OwnAt(found);
    const bool kept_here = own.kept && own.kept->device == st.st_dev &&
                           own.kept->inode == st.st_ino;
    if (!kept_here && (st.st_nlink > 1 || st.st_uid != euid_ ||
                       (st.st_mode & (S_IWGRP | S_IWOTH)) || Made(st))) {
      // Written through, it would change the file's other names, a file
      // its owner or others may change under the run, or a file of the
      // run's that was moved here from another name: the name gets a new
      // file.
      ::close(fd);
      if (::unlinkat(place.dir, place.name.c_str(), 0) != 0)
        return FsStatusOfErrno(errno);
      fd = ::openat(place.dir, place.name.c_str(), kFlags | O_EXCL, kOwnMode);
      if (fd < 0) return RegularOpenStatusOfErrno(errno);
      if (FsStatus status = Stat(fd, &st); status != FsStatus::kOk)
        return status;
      st.st_size = 0;
    }
    if (FsStatus status = Lock(fd, LOCK_EX); status != FsStatus::kOk)
      return status;
    auto kept = std::make_shared<Kept>();
    kept->device = st.st_dev;
    kept->inode = st.st_ino;
    kept->written = st.st_mtim;
    own_[found] = kept;
    made_.insert(InodeKey(st));
    // The old content is written over and its rest cut off at close (at the
    // latest), and only once the lock shows nobody else is using it.
    *file = std::make_unique<OwnFile>(fd, static_cast<uint64_t>(st.st_size),
                                      std::move(kept));
    return FsStatus::kOk;
  }

  FsStatus Remove(const std::string& found) override {
    Place place;
    if (FsStatus status = PlaceOf(found, &place); status != FsStatus::kOk)
      return status;
    // unlink refuses a folder with EISDIR, which is an access error here.
    if (::unlinkat(place.dir, place.name.c_str(), 0) != 0)
      return FsStatusOfErrno(errno);
    Changed(found, false);
    own_[found] = nullptr;
    return FsStatus::kOk;
  }

  FsStatus Rename(const std::string& from, const std::string& to) override {
    Place old_place, new_place;
    if (FsStatus status = PlaceOf(from, &old_place); status != FsStatus::kOk)
      return status;
    if (FsStatus status = PlaceOf(to, &new_place); status != FsStatus::kOk)
      return status;
    const char* old_name = old_place.name.c_str();
    const char* new_name = new_place.name.c_str();
    // renameat2 with RENAME_NOREPLACE keeps a rename from replacing a file
    // that appeared since the caller looked.
    if (::renameat2(old_place.dir, old_name, new_place.dir, new_name,
                    RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return FsStatusOfErrno(errno);
      struct stat st;
      if (::fstatat(new_place.dir, new_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return FsStatus::kExists;
      if (::renameat(old_place.dir, old_name, new_place.dir, new_name) != 0)
        return FsStatusOfErrno(errno);
    }
    Changed(from, false);
    Changed(to, true);
    // What the directory kept of the file goes with the name, whatever the
    // rename moved on disk; the old name holds nothing of the run's now.
    const Own own = OwnAt(from);
    own_[from] = nullptr;
    if (own.known) {
      own_[to] = own.kept;
    } else {
      own_.erase(to);
    }
    return FsStatus::kOk;
  }

  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override {
    DIR* d = nullptr;
    if (FsStatus status = OpenListing(found, &d); status != FsStatus::kOk)
      return status;
    entries->clear();
    int dir_fd = ::dirfd(d);
    struct stat dir_st;
    if (::fstat(dir_fd, &dir_st) == 0) entries->reserve(EntriesAtMost(dir_st));
    while (dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      entries->push_back(EntryOf(dir_fd, name, e->d_type));
    }
    ::closedir(d);
    return FsStatus::kOk;
  }

  FsStatus ListKnown(const std::string& found, const NameFilter& wanted,
                     std::vector<DirEntry>* entries) override {
    entries->clear();
    return VisitKnown(found, wanted,
                      [entries](const DirEntry& e) { entries->push_back(e); });
  }

  FsStatus VisitKnown(const std::string& found, const NameFilter& wanted,
                      const EntryVisit& visit) override {
    Names* names = NamesToVisit(found);
    if (!names) {
      // No table for a folder that cannot be read: List tells why.
      std::vector<DirEntry> all;
      FsStatus status = List(found, &all);
      for (const DirEntry& e : all)
        if (wanted(e.name)) visit(e);
      return status;
    }
    const int dir_fd = FolderFd(found);
    const CaseBlindNames& known = names->names;
    // One entry filled in again for each name (FillEntry sets every
    // field), its string's room kept.
    DirEntry e;
    known.ForEach([&](uint32_t i) {
      if (!wanted(known.Name(i))) return;
      // A name our own change added is looked at for its type; when an
      // outside program has removed it since, it is no entry.
      e.name.assign(known.Name(i));
      e.known = i;
      if (FillEntry(dir_fd, known.Tag(i), &e)) visit(e);
    });
    return FsStatus::kOk;
  }

  FsStatus KnownTwins(const std::string& found, std::string_view name,
                      std::vector<DirEntry>* entries) override {
    Names* names = NamesOf(found);
    if (!names) return Directory::KnownTwins(found, name, entries);
    entries->clear();
    const int dir_fd = FolderFd(found);
    const CaseBlindNames& known = names->names;
    known.ForEachTwin(name, [&](uint32_t i) {
      entries->push_back(
          EntryOf(dir_fd, std::string(known.Name(i)).c_str(), known.Tag(i)));
      return true;
    });
    std::erase_if(*entries, [](const DirEntry& e) { return e.name.empty(); });
    return FsStatus::kOk;
  }

  const CaseBlindNames* KnownNames(const std::string& found) override {
    // The table a VisitKnown right after answers from.
    Names* names = NamesToVisit(found);
    return names ? &names->names : nullptr;
  }

  void PrefetchTwins(const std::string& found, uint32_t hash) override {
    if (Names* names = NamesOf(found)) names->names.Prefetch(hash);
  }

  std::string HostPath(const std::string& found) override { return found; }

  void Forget() override {
    cache_.clear();
    own_.clear();
    made_.clear();
    DropFolders();
  }

  void Touched(const std::string& found) override {
    // The archiver's file now, not one the directory wrote.
    own_.erase(found);
    Place place;
    struct stat st;
    Changed(found, PlaceOf(found, &place) == FsStatus::kOk &&
                       ::fstatat(place.dir, place.name.c_str(), &st,
                                 AT_SYMLINK_NOFOLLOW) == 0);
  }

 private:
  // The names of one directory, looked up without regard to case, each
  // with the type the folder's listing gave it; a name added by a change
  // has its type looked up when it is asked for. One flat block for a
  // folder of a hundred thousand archives, read and dropped quickly.
  struct Names {
    CaseBlindNames names;

    // Exactly `part`, else the smallest of the names that differ only in
    // case; empty when there is none.
    std::string Find(const std::string& part) const {
      uint32_t i = names.Find(part);
      return i == CaseBlindNames::kNone ? "" : std::string(names.Name(i));
    }
    void Add(std::string_view name, unsigned char type = DT_UNKNOWN) {
      names.Add(name, type);
      if (type == DT_UNKNOWN) ++untyped;
    }
    // How many names changes have added (some since dropped again).
    size_t untyped = 0;
    void Drop(const std::string& name) { names.Drop(name); }
  };

  // A name and the held descriptor of its folder.
  struct Place {
    int dir = -1;
    std::string name;
  };

  // What the directory knows of a file of its own under a name: `known`
  // when it has written, renamed or removed that name since it last forgot;
  // then `kept` is what the file held, or null when the name holds nothing
  // of the run's any more.
  struct Own {
    bool known = false;
    std::shared_ptr<Kept> kept;
  };

  Own OwnAt(const std::string& found) const {
    auto it = own_.find(found);
    if (it == own_.end()) return {};
    return {true, it->second};
  }

  static uint64_t InodeKey(const struct stat& st) {
    // Devices and inodes as one number: the few devices of a run's folders
    // do not collide in the bits the inode numbers leave.
    return static_cast<uint64_t>(st.st_ino) ^
           (static_cast<uint64_t>(st.st_dev) << 48);
  }

  // Whether the file is one the directory made since it last forgot.
  bool Made(const struct stat& st) const {
    return made_.count(InodeKey(st)) > 0;
  }

  // The held descriptor of the folder `path` ("" or "." is the area);
  // -1 when it cannot be had, errno telling why. A folder named from the
  // area is reached one component at a time, none through a symbolic link;
  // an absolute one is taken as the sysop named it.
  int FolderFd(std::string path) {
    // "SUB/" is the folder SUB, as a listing's caller may name it.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path == ".") return area_;
    auto it = folders_.find(path);
    if (it != folders_.end()) return it->second;
    int fd;
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (path[0] == '/') {
      fd = ::open(path.c_str(), kFlags);
    } else {
      const int parent = FolderFd(FolderOf(path));
      if (parent < 0) return -1;
      fd = ::openat(parent, LastComponent(path).c_str(), kFlags | O_NOFOLLOW);
    }
    if (fd < 0) return -1;
    folders_.emplace(path, fd);
    return fd;
  }

  void DropFolders() {
    for (const auto& [path, fd] : folders_) ::close(fd);
    folders_.clear();
  }

  // The status for a folder that FolderFd could not have.
  static FsStatus FolderFailure(int error) {
    return error == EACCES ? FsStatus::kAccessDenied : FsStatus::kPathNotFound;
  }

  FsStatus PlaceOf(const std::string& found, Place* place) {
    place->dir = FolderFd(FolderOf(found));
    if (place->dir < 0) return FolderFailure(errno);
    place->name = LastComponent(found);
    return FsStatus::kOk;
  }

  // A fresh reading of the entries of the folder `found`.
  FsStatus OpenListing(const std::string& found, DIR** d) {
    const int dir_fd = FolderFd(found);
    if (dir_fd < 0) return FolderFailure(errno);
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR ? FsStatus::kPathNotFound
                                                 : FsStatusOfErrno(errno);
    *d = ::fdopendir(fd);
    if (!*d) {
      const int error = errno;
      ::close(fd);
      return FsStatusOfErrno(error);
    }
    return FsStatus::kOk;
  }

  // The table of `dir`, read once. It is kept true by the changes made
  // through this directory (and Touched), and read again after Forget,
  // which the runner of outside programs calls.
  Names* NamesOf(const std::string& dir) {
    std::string key = dir.empty() ? "." : dir;
    auto it = cache_.find(key);
    if (it != cache_.end()) return &it->second;
    DIR* d = nullptr;
    if (OpenListing(key, &d) != FsStatus::kOk) return nullptr;
    struct stat st;
    if (::fstat(::dirfd(d), &st) != 0) {
      ::closedir(d);
      return nullptr;
    }
    Names names;
    // Room for the names of as many entries as the folder's size allows,
    // of about 16 bytes each.
    const size_t most = EntriesAtMost(st);
    names.names.Reserve(most, most * 16);
    while (dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      names.Add(name, e->d_type);
    }
    ::closedir(d);
    return &(cache_[key] = std::move(names));
  }

  // The table of `found` to go through. Each name a change added is looked
  // at for its type on the way: where those are many (every archive of a
  // large area updated), one read of the folder costs less than a stat for
  // each.
  Names* NamesToVisit(const std::string& found) {
    Names* names = NamesOf(found);
    if (names && names->untyped > kUntypedBeforeReading &&
        names->untyped * 8 > names->names.size()) {
      cache_.erase(found.empty() ? "." : found);
      names = NamesOf(found);
    }
    return names;
  }

  // A name the table does not know may have come since it was read (another
  // program of the sysop's): one look on disk for the name as given.
  bool Appeared(Names& names, const std::string& dir, const std::string& part) {
    const int dir_fd = FolderFd(dir);
    struct stat st;
    if (dir_fd < 0 ||
        ::fstatat(dir_fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
    names.Add(part);
    return true;
  }

  // Our own change to the directory of `path`, patched into its table.
  void Changed(const std::string& path, bool exists) {
    auto it = cache_.find(FolderOf(path));
    if (it == cache_.end()) return;
    std::string name = LastComponent(path);
    Names& names = it->second;
    names.Drop(name);
    if (exists) names.Add(name);
  }

  // fstat of a file just opened; on failure it is closed.
  static FsStatus Stat(int fd, struct stat* st) {
    if (::fstat(fd, st) == 0) return FsStatus::kOk;
    const int error = errno;
    ::close(fd);
    return FsStatusOfErrno(error);
  }

  // Opens `found` for reading, never through a symbolic link and without
  // waiting on a FIFO or a device, and takes it only when it is a regular
  // file (Linux opens a folder for reading; DOS refuses it as a file):
  // `*fd` and `*st` then hold it.
  FsStatus OpenRegular(const std::string& found, int* fd, struct stat* st) {
    Place place;
    if (FsStatus status = PlaceOf(found, &place); status != FsStatus::kOk)
      return status;
    *fd = ::openat(place.dir, place.name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return RegularOpenStatusOfErrno(errno);
    if (FsStatus status = Stat(*fd, st); status != FsStatus::kOk) return status;
    return RefuseUnlessRegular(*fd, *st);
  }

  // The same for a file under one of VESKAR's names that the directory did
  // not write (an outside program's, or one there before): only a regular
  // file of the run's user with no other name, and none the run made under
  // another name and someone moved here.
  FsStatus OpenOwnOnDisk(const std::string& found, int* fd, struct stat* st) {
    if (FsStatus status = OpenRegular(found, fd, st); status != FsStatus::kOk)
      return status;
    if (st->st_nlink == 1 && st->st_uid == euid_ && !Made(*st))
      return FsStatus::kOk;
    ::close(*fd);
    return FsStatus::kNotRegular;
  }

  // Another program's lock, of either kind Linux has (flock or a POSIX
  // record lock), makes the file "Permission denied".
  static FsStatus Lock(int fd, int how) {
    struct flock probe = {};
    probe.l_type = how == LOCK_EX ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    bool record_locked =
        ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (record_locked ||
        (::flock(fd, how | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
      ::close(fd);
      return FsStatus::kLocked;
    }
    return FsStatus::kOk;
  }

  // The area: the current folder when the directory was made.
  const int area_;
  // The other folders worked in, by their paths as Resolve gives them.
  std::map<std::string, int> folders_;
  std::map<std::string, Names> cache_;
  // The files the directory wrote, renamed or removed since it last
  // forgot, by their paths as Resolve gives them: what each held, or null
  // where the run's file is gone.
  std::unordered_map<std::string, std::shared_ptr<Kept>> own_;
  // The files it made since it last forgot, by device and inode.
  std::unordered_set<uint64_t> made_;
  const uid_t euid_;
};

}  // namespace

std::unique_ptr<Directory> MakeRealDirectory() {
  return std::make_unique<RealDirectory>();
}

}  // namespace veskar
