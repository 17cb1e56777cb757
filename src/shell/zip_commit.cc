/*
 * Puts finished archive versions in place of the old ones on worker threads. Enqueue hands over a
 * PendingCommit; a worker runs its optional check, then Commit flushes the temporary file and
 * gives it the archive's name. A replaced archive's descriptor goes on to BackgroundCloser, whose
 * threads do the close. In each class one mutex guards the lists and counters and is released
 * around the slow disk calls. Failures collect until Finish fetches them by directory. The queue
 * holds the closer by reference, so the closer must outlive it.
 */
#include "shell/zip_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/zip_reasons.h"

namespace veskar::zip {

// Takes a flock and then a record lock, since programs using one kind do not notice the other.
// Neither call blocks: a lock held elsewhere fails at once with kLocked. Both locks belong to the
// open file description and last until its last descriptor is closed.
bool LockArchive(int fd, std::string* reason) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *reason = errno == EWOULDBLOCK ? reasons::kLocked
                                   : std::string("cannot lock the archive: ") +
                                         std::strerror(errno);
    return false;
  }
  // Zeroed start and length cover the whole file however far it grows, and F_OFD_SETLK requires
  // l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      *reason = reasons::kLocked;
      return false;
    }
    // No record locks here (some network file systems): the flock must do.
  }
  return true;
}

BackgroundCloser::~BackgroundCloser() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BackgroundCloser::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.size() < kMaxPending) {
      pending_.push_back(fd);
      fd = -1;
      // Another thread when every one is busy with a close of its own.
      if (threads_.size() < kThreads &&
          static_cast<size_t>(busy_) + pending_.size() > threads_.size())
        threads_.emplace_back([this] { Work(); });
    }
  }
  if (fd >= 0) {
    ::close(fd);  // far behind: close here rather than pile up descriptors
  } else {
    wake_.notify_all();
  }
}

void BackgroundCloser::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty() && busy_ == 0; });
}

void BackgroundCloser::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Empty here means stopping; descriptors still pending are closed before a thread ends.
    if (pending_.empty()) return;
    int fd = pending_.front();
    pending_.pop_front();
    ++busy_;
    lock.unlock();
    ::close(fd);
    lock.lock();
    --busy_;
    if (pending_.empty() && busy_ == 0) idle_.notify_all();
  }
}

// The fsync comes before the file gets its name, so that a crash cannot leave the archive's name
// on data that never reached the disk.
bool Commit(PendingCommit& c, std::string* reason) {
  if (::fsync(c.temporary->fd()) != 0) {
    *reason = WriteFailure("could not be written to disk", errno);
    return false;
  }
  if (!c.vetted.exists) return c.temporary->LinkAs(c.name, reason);
  auto still_the_same = [&c](std::string* why) {
    struct stat now;
    // Not following links means a symbolic link put at the name is compared as itself and so does
    // not match.
    if (::fstatat(c.dir.get(), c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !c.vetted.Matches(now)) {
      *why =
          "the archive was replaced or changed by another program before "
          "its update was committed; left as it is";
      return false;
    }
    return true;
  };
  return c.temporary->ReplaceOver(c.name, still_the_same, reason);
}

namespace {

// How many updates may be pending with `most` descriptors open at once:
// three each, beside what the closer may hold and as much again for the
// rest of the program; never fewer than `fewest`.
size_t PendingFor(rlim_t most, size_t fewest, size_t largest, size_t closing) {
  if (most == RLIM_INFINITY) return largest;
  const rlim_t others = 2 * closing;
  // The types are unsigned, so without this return the subtraction below would wrap to a huge
  // count.
  if (most <= others) return fewest;
  // With `most` 1024 and `closing` 64, (1024 - 128) / 3 gives 298, which is then held between
  // `fewest` and `largest`.
  return std::clamp<size_t>(static_cast<size_t>((most - others) / 3), fewest,
                            largest);
}

}  // namespace

CommitQueue::CommitQueue(BackgroundCloser& closer) : closer_(closer) {
  struct rlimit limit;
  max_pending_ = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                     ? PendingFor(limit.rlim_cur, kFewestPending, kMaxPending,
                                  BackgroundCloser::kMaxPending)
                     : kFewestPending;
}

CommitQueue::~CommitQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Runs after the joins, when the last renames are done, so the flush covers them.
  for (auto& [id, dir] : unflushed_) ::fsync(dir.get());
}

void CommitQueue::WaitForArchive(const DirectoryId& dir,
                                 const std::string& name) {
  WaitWhilePending([&](const PendingCommit& c) { return c.IsOf(dir, name); });
}

void CommitQueue::WaitForFile(dev_t dev, ino_t ino) {
  WaitWhilePending([&](const PendingCommit& c) {
    return c.vetted.exists && c.vetted.dev == dev && c.vetted.ino == ino;
  });
}

void CommitQueue::Enqueue(std::unique_ptr<PendingCommit> commit) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return HasRoomFor(commit->new_size); });
  if (workers_.empty()) {
    for (int i = 0; i < kWorkers; ++i)
      workers_.emplace_back([this] { Work(); });
  }
  if (!unflushed_.contains(commit->dir_id)) {
    // A descriptor of the queue's own, because the commit's is closed with the commit, before the
    // directory is flushed.
    unflushed_[commit->dir_id].Reset(
        ::fcntl(commit->dir.get(), F_DUPFD_CLOEXEC, 0));
  }
  // Read before the move below, which leaves `commit` null.
  pending_bytes_ += commit->new_size;
  queued_.push_back(std::move(commit));
  lock.unlock();
  work_.notify_one();
}

std::vector<ArchiveFailure> CommitQueue::Finish(const DirectoryId& dir) {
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

void CommitQueue::FinishAll() {
  WaitWhilePending([](const PendingCommit&) { return true; });
}

void CommitQueue::WaitWhilePending(
    const std::function<bool(const PendingCommit&)>& match) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] {
    for (const auto& c : queued_)
      if (match(*c)) return false;
    for (const PendingCommit* c : running_)
      if (match(*c)) return false;
    return true;
  });
}

void CommitQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, and nothing left to do
    std::unique_ptr<PendingCommit> commit = std::move(queued_.front());
    queued_.pop_front();
    // Keeps the commit visible to WaitWhilePending once it has left queued_.
    running_.push_back(commit.get());
    lock.unlock();

    std::string reason;
    bool ok = (!commit->check || commit->check(*commit, &reason)) &&
              Commit(*commit, &reason);
    // The replaced archive's last close frees its blocks: the closer's
    // job. A failed one is still in place and closes at no cost.
    if (ok) closer_.Close(commit->old_archive.Release());
    // Does nothing after a Release; after a failure it closes the old archive, which has stayed
    // locked up to here.
    commit->old_archive.Reset();
    commit->temporary.reset();  // removes a temporary name a failure left

    lock.lock();
    // The raw pointer must leave running_ before the commit is destroyed, as waiters follow it
    // under the mutex.
    std::erase(running_, commit.get());
    pending_bytes_ -= commit->new_size;
    if (!ok) failed_.push_back({commit->dir_id, {commit->host_path, reason}});
    commit.reset();
    // Wakes all, since waiters look for different archives, directories or room, and a single
    // wake-up could reach one whose condition still fails.
    done_.notify_all();
  }
}

}  // namespace veskar::zip
