#include "archive/zip_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "archive/zip_reasons.h"

namespace veskar::zip {

bool LockArchive(int fd, std::string* reason) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *reason = errno == EWOULDBLOCK
                  ? reasons::kLocked
                  : SystemFailure("cannot lock the archive", errno);
    return false;
  }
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
    try {
      // Another thread when every one is busy with a close of its own.
      if (pending_.size() < kMaxPending && threads_.size() < kThreads &&
          static_cast<size_t>(busy_) + pending_.size() + 1 > threads_.size())
        threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // No thread to be had: the ones there are close it, or this one.
    }
    if (pending_.size() < kMaxPending && !threads_.empty()) {
      try {
        pending_.push_back(fd);
        fd = -1;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (fd >= 0) {
    ::close(fd);  // far behind, or no thread: close here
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

bool Commit(PendingCommit& c, std::string* reason) {
  if (::fsync(c.temporary->fd()) != 0) {
    *reason = WriteFailure("could not be written to disk", errno);
    return false;
  }
  if (c.before_rename && !c.before_rename(reason)) return false;
  if (!c.vetted.exists) return c.temporary->LinkAs(c.name, reason);
  // Compared with the archive as it was vetted, a hard link made meanwhile
  // included: the rename would split it.
  auto still_the_same = [&c](std::string* why) {
    struct stat now;
    if (::fstatat(c.dir->get(), c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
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
  if (most <= others) return fewest;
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
  running_.reserve(max_pending_);
}

CommitQueue::~CommitQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  for (auto& [id, dir] : unflushed_)
    if (dir) ::fsync(dir->get());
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

void CommitQueue::StartWorkers() {
  try {
    while (workers_.size() < kWorkers)
      workers_.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    // Fewer threads (or none: Enqueue commits itself) at the process's
    // limit; asked again with the next update.
  }
}

void CommitQueue::Enqueue(std::unique_ptr<PendingCommit> commit) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return HasRoomFor(commit->new_size); });
  // What noting the commit's outcome needs, made first: a failure here
  // leaves the update not handed over.
  unflushed_.try_emplace(commit->dir_id);
  failed_.reserve(failed_.size() + Pending() + 1);
  StartWorkers();
  pending_bytes_ += commit->new_size;
  if (workers_.empty()) {
    Run(lock, std::move(commit));
    return;
  }
  try {
    queued_.push_back(std::move(commit));
  } catch (const std::bad_alloc&) {
    pending_bytes_ -= commit->new_size;
    throw;
  }
  lock.unlock();
  work_.notify_one();
}

std::vector<ArchiveFailure> CommitQueue::Finish(
    const DirectoryId& dir, std::shared_ptr<const Descriptor>* renamed_in) {
  WaitWhilePending([&](const PendingCommit& c) { return c.dir_id == dir; });
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ArchiveFailure> failures;
  // Room first, so that no failure is lost for want of it.
  failures.reserve(static_cast<size_t>(
      std::count_if(failed_.begin(), failed_.end(),
                    [&](const auto& f) { return f.first == dir; })));
  std::erase_if(failed_, [&](std::pair<DirectoryId, ArchiveFailure>& f) {
    if (!(f.first == dir)) return false;
    failures.push_back(std::move(f.second));
    return true;
  });
  if (auto kept = unflushed_.find(dir); kept != unflushed_.end()) {
    *renamed_in = std::move(kept->second);
    unflushed_.erase(kept);
  }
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
    Run(lock, std::move(commit));
  }
}

void CommitQueue::Run(std::unique_lock<std::mutex>& lock,
                      std::unique_ptr<PendingCommit> commit) {
  running_.push_back(commit.get());  // within the room reserved
  lock.unlock();

  std::string reason;
  bool ok = false;
  try {
    ok = (!commit->check || commit->check(*commit, &reason)) &&
         Commit(*commit, &reason);
  } catch (const std::bad_alloc&) {
    reason = reasons::kOutOfMemory;  // short enough to need no memory
  }
  // The replaced archive's last close frees its blocks: the closer's
  // job. A failed one is still in place and closes at no cost.
  if (ok) closer_.Close(commit->old_archive.Release());
  commit->old_archive.Reset();
  commit->temporary.reset();  // removes a temporary name a failure left
  if (commit->ended) commit->ended();

  lock.lock();
  std::erase(running_, commit.get());
  pending_bytes_ -= commit->new_size;
  if (ok) {
    // The directory's flush needs a descriptor of it: this one will do.
    if (auto kept = unflushed_.find(commit->dir_id);
        kept != unflushed_.end() && !kept->second)
      kept->second = std::move(commit->dir);
  } else {
    failed_.push_back(
        {commit->dir_id, {std::move(commit->host_path), std::move(reason)}});
  }
  commit.reset();
  done_.notify_all();
}

}  // namespace veskar::zip
