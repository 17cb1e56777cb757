// The commit of a new version: the temporary file it is written to, the
// locks held on the old archive meanwhile, and the queue whose threads
// flush each new version to disk and put it in place of its archive.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/archiver.h"
#include "shell/zip_io.h"

namespace veskar::zip {

// A name for a temporary file, unique in this process.
std::string UniqueTemporaryName();

// The temporary file of the new version: nameless until it is committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(int dir_fd) : dir_fd_(dir_fd) {}
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }

  bool Create(std::string* reason) {
    fd_.Reset(::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.ok()) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return Failed(reason);
    // A file system without O_TMPFILE: a named file, removed on failure.
    std::string name = UniqueTemporaryName();
    fd_.Reset(::openat(dir_fd_, name.c_str(),
                       O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (!fd_.ok()) return Failed(reason);
    name_ = name;
    return true;
  }

  int fd() const { return fd_.get(); }

  // Gives the file the name `target`, which must not exist: the commit of
  // a new archive, which must not take the place of a file that appeared
  // meanwhile.
  bool LinkAs(const std::string& target, std::string* reason) {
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

  // Puts the file in place of `target`, replacing it. `still_the_same` is
  // asked right before the rename, once the file has a name; false leaves
  // everything as it was.
  template <typename Check>
  bool ReplaceOver(const std::string& target, Check still_the_same,
                   std::string* reason) {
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
    name_.clear();
    return true;
  }

 private:
  // Links the O_TMPFILE file under `name`: through /proc, which needs no
  // privilege, else by its descriptor, which needs CAP_DAC_READ_SEARCH.
  bool LinkNameless(const std::string& name) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0 ||
           ::linkat(fd_.get(), "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0;
  }

  bool Failed(std::string* reason) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      *reason = "cannot write in the archive's directory";
    } else {
      *reason = WriteFailure("cannot make a temporary file", error);
    }
    return false;
  }

  int dir_fd_;
  Descriptor fd_;
  std::string name_;
};

// Takes the locks a well-behaved program holds while it changes a file;
// another program holding either kind means the archive is in use.
bool LockArchive(int fd, std::string* reason);

// Closes descriptors on a thread of its own. The last close of an archive
// that was renamed over frees its blocks, which on ext4 costs about as much
// as the fsync of its new version; done here it overlaps the next archive.
class BackgroundCloser {
 public:
  ~BackgroundCloser() {
    Drain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Close(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.size() < kMaxPending) {
        pending_.push_back(fd);
        fd = -1;
        if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
      }
    }
    if (fd >= 0) {
      ::close(fd);  // far behind: close here rather than pile up descriptors
    } else {
      wake_.notify_all();
    }
  }

  // Waits until every descriptor handed over is closed.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
  }

 private:
  static constexpr size_t kMaxPending = 64;

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      int fd = pending_.front();
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      ::close(fd);
      lock.lock();
      busy_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<int> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A directory by identity: two spellings of one directory are the same.
struct DirectoryId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirectoryId&) const = default;
};

// What the archive was when it was vetted; the commit replaces it only if
// it is still that file, unchanged.
struct VettedFile {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  bool Matches(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
};

// An update written and checked, waiting for its last step: the new version
// flushed to disk and put in place of the archive.
struct PendingCommit {
  std::string host_path;  // as the caller named the archive, for its report
  DirectoryId dir_id;
  Descriptor dir;  // declared before `temporary`, which uses it to the end
  std::string name;
  VettedFile vetted;
  // The old archive, open and locked until it has been replaced, so that
  // no well-behaved program changes it in between.
  Descriptor old_archive;
  std::unique_ptr<TemporaryFile> temporary;

  bool IsOf(const DirectoryId& id, const std::string& base) const {
    return dir_id == id && name == base;
  }
};

// The last step of an update. On failure the archive is as it was and no
// temporary name is left; the nameless file goes with the descriptor.
bool Commit(PendingCommit& c, std::string* reason);

// Commits updates on a few threads of their own, so that the fsyncs of
// many archives overlap (the journal takes several in one commit) while
// the next archive is copied. At most kMaxPending updates wait or run:
// each holds three descriptors and the disk space of its new version.
//
// The threads start with the first update, in the process that makes it:
// a child forked before that makes its own.
class CommitQueue {
 public:
  explicit CommitQueue(BackgroundCloser& closer) : closer_(closer) {}

  // Finishes every update handed over, then stops the threads. Failures
  // not fetched by then cannot be reported; the archives are whole.
  ~CommitQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    for (auto& [id, dir] : unflushed_) ::fsync(dir.get());
  }

  // Waits until no update of `name` in the directory is pending, so that
  // whoever reads it next sees the committed version.
  void WaitForArchive(const DirectoryId& dir, const std::string& name) {
    WaitWhilePending([&](const PendingCommit& c) { return c.IsOf(dir, name); });
  }

  // The same for the file itself, under whatever other name it is pending.
  void WaitForFile(dev_t dev, ino_t ino) {
    WaitWhilePending([&](const PendingCommit& c) {
      return c.vetted.exists && c.vetted.dev == dev && c.vetted.ino == ino;
    });
  }

  // Hands an update over; waits while the queue is full.
  void Enqueue(std::unique_ptr<PendingCommit> commit) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return Pending() < kMaxPending; });
    if (workers_.empty()) {
      for (int i = 0; i < kWorkers; ++i)
        workers_.emplace_back([this] { Work(); });
    }
    if (!unflushed_.contains(commit->dir_id)) {
      unflushed_[commit->dir_id].Reset(
          ::fcntl(commit->dir.get(), F_DUPFD_CLOEXEC, 0));
    }
    queued_.push_back(std::move(commit));
    lock.unlock();
    work_.notify_one();
  }

  // Waits for every update in the directory, then returns and forgets its
  // failures. The caller flushes the directory itself.
  std::vector<ArchiveFailure> Finish(const DirectoryId& dir) {
    WaitWhilePending([&](const PendingCommit& c) { return c.dir_id == dir; });
    std::lock_guard<std::mutex> lock(mutex_);
    unflushed_.erase(dir);
    std::vector<ArchiveFailure> failures;
    std::erase_if(failed_, [&](std::pair<DirectoryId, ArchiveFailure>& f) {
      if (!(f.first == dir)) return false;
      failures.push_back(std::move(f.second));
      return true;
    });
    return failures;
  }

  // Waits for every update anywhere.
  void FinishAll() {
    WaitWhilePending([](const PendingCommit&) { return true; });
  }

 private:
  static constexpr size_t kMaxPending = 8;
  static constexpr int kWorkers = 3;

  struct DirectoryIdHash {
    size_t operator()(const DirectoryId& id) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(id.ino) * 31 +
                                   static_cast<uint64_t>(id.dev));
    }
  };

  size_t Pending() const { return queued_.size() + running_.size(); }

  template <typename Match>
  void WaitWhilePending(Match match) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
      for (const auto& c : queued_)
        if (match(*c)) return false;
      for (const PendingCommit* c : running_)
        if (match(*c)) return false;
      return true;
    });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;  // stopping, and nothing left to do
      std::unique_ptr<PendingCommit> commit = std::move(queued_.front());
      queued_.pop_front();
      running_.push_back(commit.get());
      lock.unlock();

      std::string reason;
      bool ok = Commit(*commit, &reason);
      // The replaced archive's last close frees its blocks: the closer's
      // job. A failed one is still in place and closes at no cost.
      if (ok) closer_.Close(commit->old_archive.Release());
      commit->old_archive.Reset();
      commit->temporary.reset();  // removes a temporary name a failure left

      lock.lock();
      std::erase(running_, commit.get());
      if (!ok) failed_.push_back({commit->dir_id, {commit->host_path, reason}});
      commit.reset();
      done_.notify_all();
    }
  }

  BackgroundCloser& closer_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::unique_ptr<PendingCommit>> queued_;
  std::vector<const PendingCommit*> running_;
  std::vector<std::pair<DirectoryId, ArchiveFailure>> failed_;
  // Directories with commits not yet flushed, flushed at the latest when
  // the queue ends.
  std::unordered_map<DirectoryId, Descriptor, DirectoryIdHash> unflushed_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veskar::zip
