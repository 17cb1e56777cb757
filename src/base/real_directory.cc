// The Linux directory. Names are looked up without regard to case; to keep
// that cheap for thousands of work files, the names of each directory are
// kept in a table, read once, patched by every change made through it, and
// read again after an outside program has run.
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
#include <optional>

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

class RealFile : public FileHandle {
 public:
  // `stale` bytes of old content, of a file opened for writing, that are cut
  // off at close: writing over them and cutting the rest is far cheaper on
  // Linux file systems than emptying the file first, which matters for the
  // work files rewritten thousands of times in a run.
  explicit RealFile(int fd, uint64_t stale = 0) : fd_(fd), stale_(stale) {}
  // A regular file opened for reading, of `size` bytes when it was opened.
  static std::unique_ptr<RealFile> ForReading(int fd, uint64_t size) {
    auto file = std::make_unique<RealFile>(fd);
    file->size_at_open_ = size;
    return file;
  }
  ~RealFile() override {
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
    // would only say so (one system call for each work file read, thousands
    // in a run).
    if (n > 0 && static_cast<size_t>(n) < capacity && read_ >= size_at_open_)
      at_end_ = true;
    return FsStatus::kOk;
  }
  FsStatus Write(const char* data, size_t size) override {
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
    FsStatus cut = CutStale();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return FsStatusOfErrno(errno);
    return cut;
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
  // Reading: bytes read so far, and the size at open (none known: never
  // reached, so that every end is read).
  uint64_t read_ = 0;
  uint64_t size_at_open_ = UINT64_MAX;
  bool at_end_ = false;
};

// A fair bound of the number of entries of a directory, from its size in
// bytes, to make room for them before they are read (capped for a file
// system that gives folders a large size).
size_t EntriesAtMost(const struct stat& dir) {
  constexpr off_t kMost = 1 << 20;
  return static_cast<size_t>(std::clamp<off_t>(dir.st_size / 32, 0, kMost));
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
DirEntry EntryOf(int dir_fd, const char* name, unsigned char type) {
  DirEntry entry;
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return entry;
    type = IFTODT(st.st_mode);
  }
  entry.name = LastComponent(name);
  entry.symlink = type == DT_LNK;
  if (entry.symlink) {
    entry.regular = ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
  } else {
    entry.regular = type == DT_REG;
  }
  entry.kind = KindOfType(type);
  return entry;
}

// Closes `fd` and says why it is not taken: a folder is refused as DOS
// refuses it, anything else that is not a regular file is no file of ours.
FsStatus RefuseUnlessRegular(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FsStatus::kOk;
  ::close(fd);
  return S_ISDIR(st.st_mode) ? FsStatus::kAccessDenied : FsStatus::kNotRegular;
}

class RealDirectory : public Directory {
 public:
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
    return OpenRegularForReading(found, O_NOFOLLOW, file);
  }

  FsStatus OpenListForReading(const std::string& found,
                              std::unique_ptr<FileHandle>* file) override {
    return OpenRegularForReading(found, 0, file);
  }

  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override {
    int fd;
    struct stat st;
    if (FsStatus status = OpenRegular(found, O_NOFOLLOW, &fd, &st);
        status != FsStatus::kOk)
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

  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    constexpr int kFlags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(found.c_str(), kFlags, 0666);
    if (fd < 0) {
      if (errno == ENOSPC) return FsStatus::kTooManyFiles;
      return OpenFailure(found);
    }
    Changed(found, true);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      FsStatus status = FsStatusOfErrno(errno);
      ::close(fd);
      return status;
    }
    if (FsStatus status = RefuseUnlessRegular(fd, st); status != FsStatus::kOk)
      return status;
    if (st.st_nlink > 1 || st.st_uid != EffectiveUser()) {
      // Written through, it would change the file's other names, or a file
      // its owner may change under the run: the name gets a new file.
      ::close(fd);
      if (::unlink(found.c_str()) != 0) return FsStatusOfErrno(errno);
      fd = ::open(found.c_str(), kFlags | O_EXCL, 0666);
      if (fd < 0) return OpenFailure(found);
      st.st_size = 0;
    }
    FsStatus status = Lock(fd, LOCK_EX);
    if (status != FsStatus::kOk) return status;
    // The old content is written over and its rest cut off at close (at the
    // latest), and only once the lock shows nobody else is using it.
    *file = std::make_unique<RealFile>(fd, static_cast<uint64_t>(st.st_size));
    return FsStatus::kOk;
  }

  FsStatus Remove(const std::string& found) override {
    // unlink refuses a folder with EISDIR, which is an access error here.
    if (::unlink(found.c_str()) != 0) return FsStatusOfErrno(errno);
    Changed(found, false);
    return FsStatus::kOk;
  }

  FsStatus Rename(const std::string& from, const std::string& to) override {
    // renameat2 with RENAME_NOREPLACE keeps a rename from replacing a file
    // that appeared since the caller looked.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return FsStatusOfErrno(errno);
      if (::access(to.c_str(), F_OK) == 0) return FsStatus::kExists;
      if (::rename(from.c_str(), to.c_str()) != 0)
        return FsStatusOfErrno(errno);
    }
    Changed(from, false);
    Changed(to, true);
    return FsStatus::kOk;
  }

  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override {
    std::string dir = found.empty() ? "." : found;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
      return errno == ENOENT || errno == ENOTDIR ? FsStatus::kPathNotFound
                                                 : FsStatusOfErrno(errno);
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
    Names* names = NamesOf(found);
    if (!names) {
      // No table for a folder that cannot be read: List tells why.
      std::vector<DirEntry> all;
      FsStatus status = List(found, &all);
      for (const DirEntry& e : all)
        if (wanted(e.name)) visit(e);
      return status;
    }
    std::string dir = found.empty() ? "." : found;
    const CaseBlindNames& known = names->names;
    known.ForEach([&](uint32_t i) {
      std::string_view name = known.Name(i);
      if (!wanted(name)) return;
      // A name our own change added is looked at for its type; when an
      // outside program has removed it since, it is no entry.
      DirEntry e = EntryOf(AT_FDCWD, InFolder(dir, std::string(name)).c_str(),
                           known.Tag(i));
      if (!e.name.empty()) visit(e);
    });
    return FsStatus::kOk;
  }

  FsStatus KnownTwins(const std::string& found, std::string_view name,
                      std::vector<DirEntry>* entries) override {
    Names* names = NamesOf(found);
    if (!names) return Directory::KnownTwins(found, name, entries);
    entries->clear();
    std::string dir = found.empty() ? "." : found;
    const CaseBlindNames& known = names->names;
    known.ForEachTwin(name, [&](uint32_t i) {
      entries->push_back(
          EntryOf(AT_FDCWD, InFolder(dir, std::string(known.Name(i))).c_str(),
                  known.Tag(i)));
      return true;
    });
    std::erase_if(*entries, [](const DirEntry& e) { return e.name.empty(); });
    return FsStatus::kOk;
  }

  void PrefetchTwins(const std::string& found, uint32_t hash) override {
    if (Names* names = NamesOf(found)) names->names.Prefetch(hash);
  }

  std::string HostPath(const std::string& found) override { return found; }

  void Forget() override { cache_.clear(); }

  void Touched(const std::string& found) override {
    Changed(found, ::access(found.c_str(), F_OK) == 0);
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
    }
    void Drop(const std::string& name) { names.Drop(name); }
  };

  // The table of `dir`, read once. It is kept true by the changes made
  // through this directory (and Touched), and read again after Forget,
  // which the runner of outside programs calls.
  Names* NamesOf(const std::string& dir) {
    std::string key = dir.empty() ? "." : dir;
    auto it = cache_.find(key);
    if (it != cache_.end()) return &it->second;
    DIR* d = ::opendir(key.c_str());
    if (!d) return nullptr;
    struct stat st;
    if (::fstat(::dirfd(d), &st) != 0 || !S_ISDIR(st.st_mode)) {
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

  // A name the table does not know may have come since it was read (another
  // program of the sysop's): one look on disk for the name as given.
  bool Appeared(Names& names, const std::string& dir, const std::string& part) {
    struct stat st;
    if (::lstat(InFolder(dir, part).c_str(), &st) != 0) return false;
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

  // Opens `found` for reading, with `nofollow` O_NOFOLLOW or 0, without
  // waiting on a FIFO or a device, and takes it only when it is a regular
  // file (Linux opens a folder for reading; DOS refuses it as a file):
  // `*fd` and `*st` then hold it.
  FsStatus OpenRegular(const std::string& found, int nofollow, int* fd,
                       struct stat* st) {
    *fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow);
    if (*fd < 0) return OpenFailure(found);
    if (::fstat(*fd, st) != 0) {
      FsStatus status = FsStatusOfErrno(errno);
      ::close(*fd);
      return status;
    }
    return RefuseUnlessRegular(*fd, *st);
  }

  // The same, the file then locked for reading.
  FsStatus OpenRegularForReading(const std::string& found, int nofollow,
                                 std::unique_ptr<FileHandle>* file) {
    int fd;
    struct stat st;
    if (FsStatus status = OpenRegular(found, nofollow, &fd, &st);
        status != FsStatus::kOk)
      return status;
    FsStatus status = Lock(fd, LOCK_SH);
    if (status != FsStatus::kOk) return status;
    *file = RealFile::ForReading(fd, static_cast<uint64_t>(st.st_size));
    return FsStatus::kOk;
  }

  FsStatus OpenFailure(const std::string& found) {
    int error = errno;
    struct stat st;
    if (error == ENOENT && ::stat(FolderOf(found).c_str(), &st) != 0)
      return FsStatus::kPathNotFound;
    return RegularOpenStatusOfErrno(error);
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

  // The process's effective user, asked once: every file written is
  // compared with it.
  uid_t EffectiveUser() {
    if (!euid_) euid_ = ::geteuid();
    return *euid_;
  }

  std::map<std::string, Names> cache_;
  std::optional<uid_t> euid_;
};

}  // namespace

std::unique_ptr<Directory> MakeRealDirectory() {
  return std::make_unique<RealDirectory>();
}

}  // namespace veskar
