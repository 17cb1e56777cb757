// Markers locked with flock: the lock belongs to the open file, so it goes
// with the process however that ends, and a marker left behind is unlocked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Whether `fd` is still the file that `path` names: a run that ends
// removes its marker before it unlocks it, so a lock won on a marker
// already removed is worth nothing.
bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0)
    return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

class RealRunMarker : public RunMarker {
 public:
  ~RealRunMarker() override {
    if (fd_ >= 0) ::close(fd_);
  }

  FsStatus Take(const std::string& host_path, bool* busy,
                std::string* previous) override {
    *busy = false;
    previous->clear();
    while (true) {
      // Only a regular file of its own: never through a symbolic link, and
      // without waiting on a FIFO.
      int fd =
          ::open(host_path.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd < 0) return RegularOpenStatusOfErrno(errno);
      // A marker with another name would write through to that file.
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        ::close(fd);
        return FsStatus::kNotRegular;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
          *busy = true;
          *previous = ReadAll(fd);
        }
        ::close(fd);
        return error == EWOULDBLOCK ? FsStatus::kOk : FsStatusOfErrno(error);
      }
      if (!StillNamed(fd, host_path)) {
        ::close(fd);
        continue;
      }
      *previous = ReadAll(fd);
      fd_ = fd;
      path_ = host_path;
      return FsStatus::kOk;
    }
  }

  FsStatus Look(const std::string& host_path, bool* busy,
                std::string* content) override {
    *busy = false;
    content->clear();
    int fd = ::open(host_path.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return FsStatus::kOk;
      return RegularOpenStatusOfErrno(errno);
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
    if (remove && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
      status = FsStatusOfErrno(errno);
    ::close(fd_);
    fd_ = -1;
    return status;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

std::unique_ptr<RunMarker> MakeRealRunMarker() {
  return std::make_unique<RealRunMarker>();
}

}  // namespace veskar
