// Markers locked with flock: the lock belongs to the open file, so it goes
// with the process however that ends, and a marker left behind is unlocked.
// The marker's name is taken relative to a descriptor of its folder, held
// while the marker is: an uploader may change any name in the area while
// the run works, but not which folder the run works in.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/path.h"
#include "base/run_marker.h"

namespace veskar {
namespace {

std::string ReadAll(int fd) {
  std::string content;
  char buffer[512];
  off_t at = 0;
  while (true) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return content;
}

// A descriptor of the folder of `host_path`, or -1.
int FolderOfMarker(const std::string& host_path) {
  return ::open(FolderOf(host_path).c_str(),
                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `fd` is still the file that `name` names in the folder `dir`: a
// run that ends removes its marker before it unlocks it, so a lock won on a
// marker already removed is worth nothing.
bool StillNamed(int fd, int dir, const std::string& name) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0 ||
      ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

class RealRunMarker : public RunMarker {
 public:
  ~RealRunMarker() override { LetGo(); }

  FsStatus Take(const std::string& host_path, bool* busy,
                std::string* previous) override {
    *busy = false;
    previous->clear();
    const int dir = FolderOfMarker(host_path);
    if (dir < 0) return FsStatusOfErrno(errno);
    const std::string name = LastComponent(host_path);
    while (true) {
      // Only a regular file of its own: never through a symbolic link, and
      // without waiting on a FIFO.
      int fd = ::openat(dir, name.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0644);
      if (fd < 0) {
        const int error = errno;
        ::close(dir);
        return RegularOpenStatusOfErrno(error);
      }
      // A marker with another name would write through to that file.
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        ::close(fd);
        ::close(dir);
        return FsStatus::kNotRegular;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
          *busy = true;
          *previous = ReadAll(fd);
        }
        ::close(fd);
        ::close(dir);
        return error == EWOULDBLOCK ? FsStatus::kOk : FsStatusOfErrno(error);
      }
      if (!StillNamed(fd, dir, name)) {
        ::close(fd);
        continue;
      }
      *previous = ReadAll(fd);
      LetGo();
      fd_ = fd;
      dir_ = dir;
      name_ = name;
      return FsStatus::kOk;
    }
  }

  FsStatus Look(const std::string& host_path, bool* busy,
                std::string* content) override {
    *busy = false;
    content->clear();
    const int dir = FolderOfMarker(host_path);
    if (dir < 0)
      return errno == ENOENT ? FsStatus::kOk : FsStatusOfErrno(errno);
    int fd = ::openat(dir, LastComponent(host_path).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
      if (error == ENOENT) return FsStatus::kOk;
      return RegularOpenStatusOfErrno(error);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return FsStatus::kNotRegular;
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
      *busy = errno == EWOULDBLOCK;
    } else {
      ::flock(fd, LOCK_UN);
    }
    *content = ReadAll(fd);
    ::close(fd);
    return FsStatus::kOk;
  }

  FsStatus Write(std::string_view content) override {
    if (fd_ < 0) return FsStatus::kOther;
    if (::ftruncate(fd_, 0) != 0) return FsStatusOfErrno(errno);
    off_t at = 0;
    while (at < static_cast<off_t>(content.size())) {
      ssize_t n = ::pwrite(fd_, content.data() + at, content.size() - at, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? FsStatusOfErrno(errno) : FsStatus::kDiskFull;
      at += n;
    }
    return ::fdatasync(fd_) == 0 ? FsStatus::kOk : FsStatusOfErrno(errno);
  }

  FsStatus Release(bool remove) override {
    if (fd_ < 0) return FsStatus::kOk;
    FsStatus status = FsStatus::kOk;
    if (remove && ::unlinkat(dir_, name_.c_str(), 0) != 0 && errno != ENOENT)
      status = FsStatusOfErrno(errno);
    LetGo();
    return status;
  }

 private:
  void LetGo() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (dir_ >= 0) ::close(std::exchange(dir_, -1));
  }

  int fd_ = -1;
  int dir_ = -1;  // the held marker's folder
  std::string name_;
};

}  // namespace

std::unique_ptr<RunMarker> MakeRealRunMarker() {
  return std::make_unique<RealRunMarker>();
}

}  // namespace veskar
