/*
 * Creates a temporary file in the archive's directory, without a name where it can, and later
 * links it under a new name or renames it over the old archive. name_ holds the name still to be
 * removed, which the destructor unlinks; empty means there is none. A background thread keeps a
 * stock of nameless files for callers to take. mutex_ guards that stock, and generation_, raised
 * whenever the directory is changed or let go, tells the thread whether a file it made outside the
 * lock still belongs.
 */
#include "archive/zip/zip_temporary.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>

#include "archive/archiver.h"

namespace veskar::zip {

namespace {

constexpr std::string_view kNamePrefix = ".VESKAR-";
constexpr std::string_view kNameSuffix = ".TMP";

}  // namespace

// The process id keeps processes apart and the atomic counter keeps threads apart: process 4711
// gets .VESKAR-4711-0.TMP, then .VESKAR-4711-1.TMP. IsLeftoverNewVersion parses this shape, so the
// two must change together.
std::string UniqueTemporaryName() {
  static std::atomic<unsigned> counter{0};
  return std::string(kNamePrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + std::string(kNameSuffix);
}

TemporaryFile::~TemporaryFile() {
  if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

bool TemporaryFile::Create(std::string* reason) {
  fd_.Reset(::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_.ok()) return true;
  // Only these three errors lead to the named fallback; any other, such as EACCES, is reported at
  // once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return Failed(reason);
  // A file system without O_TMPFILE: a named file, removed on failure.
  std::string name = UniqueTemporaryName();
  fd_.Reset(::openat(dir_fd_, name.c_str(),
                     O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (!fd_.ok()) return Failed(reason);
  // Set only after O_EXCL has made the file, so that the destructor cannot remove someone else's
  // file of that name.
  name_ = name;
  return true;
}

bool TemporaryFile::LinkAs(const std::string& target, std::string* reason) {
  bool linked = name_.empty() ? LinkNameless(target)
                              : ::linkat(dir_fd_, name_.c_str(), dir_fd_,
                                         target.c_str(), 0) == 0;
  if (!linked) {
    *reason = errno == EEXIST
                  ? "another file of that name appeared meanwhile"
                  : WriteFailure("cannot name the new archive", errno);
    return false;
  }
  return true;  // the destructor removes the temporary name, if any
}

bool TemporaryFile::ReplaceOver(
    const std::string& target,
    const std::function<bool(std::string*)>& still_the_same,
    std::string* reason) {
  // A link cannot replace an existing file, so a nameless one first gets a temporary name, which
  // the rename moves over the target in one step.
  if (name_.empty()) {
    std::string name = UniqueTemporaryName();
    if (!LinkNameless(name)) {
      *reason = WriteFailure("cannot name the new archive", errno);
      return false;
    }
    name_ = name;
  }
  if (!still_the_same(reason)) return false;
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    *reason = WriteFailure("cannot replace the archive", errno);
    return false;
  }
  // The rename used the name up, so the destructor must not unlink it.
  name_.clear();
  return true;
}

SpareTemporaries::~SpareTemporaries() {
  {
    // Set under the lock so that Work cannot miss it between its test and its wait; released
    // before the join, because Work needs the lock to return.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    DropLocked();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SpareTemporaries::Limit(size_t spares) {
  std::lock_guard<std::mutex> lock(mutex_);
  most_ = spares;
}

int SpareTemporaries::Take(const std::shared_ptr<const Descriptor>& dir,
                           dev_t dev, ino_t ino) {
  int fd = -1;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Wanted() == 0) {
      DropLocked();
      return -1;
    }
    // A call that changes the directory gets -1 and only sets the thread to work there.
    if (!dir_ || dev_ != dev || ino_ != ino) {
      DropLocked();
      dir_ = dir;
      dev_ = dev;
      ino_ = ino;
      ++generation_;
    } else if (!ready_.empty()) {
      fd = ready_.front();
      ready_.pop_front();
    }
    if (failed_ || !dir_ || !dir_->ok()) return fd;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Work(); });
      } catch (const std::exception&) {
        // No thread to be had: the archiver makes its own.
        shortages_.Met(Shortage::kThreads);
        failed_ = true;
        return fd;
      }
    }
    // Made two or more at a time: woken once half of them are taken.
    wake = ready_.size() <= Wanted() / 2;
  }
  // With four wanted, taking one leaves three and wakes nobody; taking another leaves two, and
  // Work refills to four.
  if (wake) wake_.notify_one();
  return fd;
}

void SpareTemporaries::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  DropLocked();
}

// The caller holds mutex_. Clearing failed_ gives the next directory a fresh try.
void SpareTemporaries::DropLocked() {
  for (int fd : ready_) ::close(fd);
  ready_.clear();
  dir_.reset();
  failed_ = false;
  ++generation_;
}

void SpareTemporaries::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] {
      return stopping_ || (dir_ && !failed_ && ready_.size() < Wanted());
    });
    if (stopping_) return;
    const unsigned generation = generation_;
    // Shared, so that a Drop meanwhile does not close it under the open.
    std::shared_ptr<const Descriptor> dir = dir_;
    // Unlocked during the open, so that Take need not wait for it.
    lock.unlock();
    int fd = ::openat(dir->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    dir.reset();
    lock.lock();
    if (generation != generation_) {
      if (fd >= 0) ::close(fd);  // made for a directory no longer wanted
    } else if (fd < 0) {
      // Also keeps the wait above from passing again at once and retrying without pause.
      failed_ = true;  // the archiver makes its own, and reports why not
    } else {
      ready_.push_back(fd);
    }
  }
}

// Links the O_TMPFILE file under `name`: through /proc, which needs no
// privilege, else by its descriptor, which needs CAP_DAC_READ_SEARCH.
bool TemporaryFile::LinkNameless(const std::string& name) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
  return ::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0 ||
         ::linkat(fd_.get(), "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool TemporaryFile::Failed(std::string* reason) {
  int error = errno;
  if (error == EACCES || error == EPERM) {
    *reason = "cannot write in the archive's directory";
  } else {
    *reason = WriteFailure("cannot make a temporary file", error);
  }
  return false;
}

}  // namespace veskar::zip

namespace veskar {

// For pid 12, .VESKAR-12-3.TMP is stripped to 12-3 and matches; .VESKAR-123-4.TMP does not, as a 3
// stands where the dash must be.
bool IsLeftoverNewVersion(std::string_view name, std::string_view pid) {
  using zip::kNamePrefix, zip::kNameSuffix;
  if (pid.empty() || !name.starts_with(kNamePrefix) ||
      !name.ends_with(kNameSuffix))
    return false;
  name.remove_prefix(kNamePrefix.size());
  name.remove_suffix(kNameSuffix.size());
  if (!name.starts_with(pid) || name.size() <= pid.size() + 1 ||
      name[pid.size()] != '-')
    return false;
  name.remove_prefix(pid.size() + 1);
  return name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace veskar
