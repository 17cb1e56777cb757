#include "archive/zip/zip_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "archive/zip/zip_reasons.h"
#include "base/folder_sync.h"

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

void BackgroundCloser::Limit(size_t threads, size_t pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  most_threads_ = threads;
  most_pending_ = pending;
}

void BackgroundCloser::Close(int fd) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t most_pending = shortages_.Scaled(most_pending_);
    // A thread closing takes the next when it is done: another is woken,
    // or started, only for a batch, or where none is at work.
    const bool batch = busy_ == 0 || pending_.size() + 1 >= kBatch;
    try {
      if (pending_.size() < most_pending && threads_.size() < most_threads_ &&
          idle_ == 0 && (threads_.empty() || batch))
        threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // No thread to be had: the ones there are close it, or this one.
      most_threads_ = threads_.size();
      shortages_.Met(Shortage::kThreads);
    }
    if (pending_.size() < most_pending && !threads_.empty()) {
      try {
        pending_.push_back(fd);
        fd = -1;
      } catch (const std::bad_alloc&) {
      }
    }
    wake = fd < 0 && idle_ > 0 && batch;
  }
  if (fd >= 0) ::close(fd);  // far behind, or no thread: close here
  if (wake) wake_.notify_one();
}

void BackgroundCloser::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_.empty() && busy_ == 0) return;
  // Those held back for a batch are closed now, on every thread.
  if (!pending_.empty() && idle_ > 0) {
    lock.unlock();
    wake_.notify_all();
    lock.lock();
  }
  ++draining_;
  drained_.wait(lock, [this] { return pending_.empty() && busy_ == 0; });
  --draining_;
}

void BackgroundCloser::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock);
      --idle_;
      continue;
    }
    int fd = pending_.front();
    pending_.pop_front();
    ++busy_;
    lock.unlock();
    ::close(fd);
    lock.lock();
    --busy_;
    if (pending_.empty() && busy_ == 0 && draining_ > 0) drained_.notify_all();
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
    const bool there =
        ::fstatat(c.dir->get(), c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) {
      *why = SystemFailure("cannot examine the archive", errno);
      return false;
    }
    if (!there || !c.vetted.Matches(now)) {
      *why =
          "the archive was replaced or changed by another program before "
          "its update was committed; left as it is";
      return false;
    }
    return true;
  };
  return c.temporary->ReplaceOver(c.name, still_the_same, reason);
}

CommitQueue::CommitQueue(BackgroundCloser& closer, Shortages& shortages)
    : closer_(closer), shortages_(shortages) {}

CommitQueue::~CommitQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Nobody is left to hear of a failure here; the archives are whole.
  std::string ignored;
  for (auto& [id, renames] : unflushed_)
    if (renames.dir) SyncFolder(renames.dir->get(), &ignored);
}

void CommitQueue::Limit(size_t pending, size_t workers) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_pending_ = std::max<size_t>(pending, 1);
  most_workers_ = workers;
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
  // As many as the commits keep busy: one more only where a batch waits
  // and none is idle to take it.
  const bool wanted =
      workers_.empty() || (idle_ == 0 && queued_.size() + 1 >= kBatch);
  if (!wanted || workers_.size() >= most_workers_) return;
  try {
    workers_.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    // Fewer threads (or none: Enqueue commits itself) at the process's
    // limit.
    most_workers_ = workers_.size();
    shortages_.Met(Shortage::kThreads);
  }
}

void CommitQueue::MakeRoomFor(const DirectoryId& dir) {
  std::vector<std::string>& committed = unflushed_[dir].archives;
  // Room for every commit pending to be noted there; grown by halves, so
  // that a directory of many archives is not copied with each.
  const size_t wanted = committed.size() + Pending() + 1;
  if (committed.capacity() < wanted)
    committed.reserve(std::max(wanted, committed.capacity() * 3 / 2));
  failed_.reserve(failed_.size() + Pending() + 1);
  running_.reserve(Pending() + 1);
  retries_.reserve(Pending() + 1);
}

void CommitQueue::NoteCommitted(PendingCommit& commit) {
  auto unflushed = unflushed_.find(commit.dir_id);  // made with room
  if (unflushed == unflushed_.end()) return;
  // The directory's flush needs a descriptor of it: this one will do.
  if (!unflushed->second.dir) unflushed->second.dir = std::move(commit.dir);
  try {
    unflushed->second.archives.push_back(std::move(commit.host_path));
  } catch (const std::bad_alloc&) {
    // Beyond the room made (new archives made at once besides the queue's):
    // the flush still covers its rename, but could not name it on failure.
  }
}

void CommitQueue::Enqueue(std::unique_ptr<PendingCommit> commit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!HasRoomFor(commit->new_size)) {
    ++waiting_for_room_;
    room_.wait(lock, [&] { return HasRoomFor(commit->new_size); });
    --waiting_for_room_;
  }
  // What noting the commit's outcome needs, made first: a failure here
  // leaves the update not handed over.
  MakeRoomFor(commit->dir_id);
  StartWorkers();
  pending_bytes_ += commit->new_size;
  if (workers_.empty()) {
    Run(lock, std::move(commit));
    RunRetriesHere(lock);
    return;
  }
  try {
    queued_.push_back(std::move(commit));
  } catch (const std::bad_alloc&) {
    pending_bytes_ -= commit->new_size;
    throw;
  }
  // A worker that ends its commit takes the next: one waiting is woken
  // only for a batch, or where none is at work.
  const bool wake = idle_ > 0 && (running_.empty() || queued_.size() >= kBatch);
  lock.unlock();
  if (wake) work_.notify_one();
}

bool CommitQueue::CommitHere(std::unique_ptr<PendingCommit> commit,
                             std::string* reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MakeRoomFor(commit->dir_id);
  }
  if (!Commit(*commit, reason)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  NoteCommitted(*commit);
  return true;
}

std::vector<ArchiveFailure> CommitQueue::Finish(const DirectoryId* dir,
                                                std::vector<Renames>* renames) {
  const auto in = [dir](const DirectoryId& id) { return !dir || id == *dir; };
  WaitWhilePending([&](const PendingCommit& c) { return in(c.dir_id); });
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ArchiveFailure> failures;
  // Room first, so that nothing is lost for want of it.
  failures.reserve(static_cast<size_t>(
      std::count_if(failed_.begin(), failed_.end(),
                    [&](const auto& f) { return in(f.first); })));
  renames->reserve(renames->size() + (dir ? 1 : unflushed_.size()));
  std::erase_if(failed_, [&](std::pair<DirectoryId, ArchiveFailure>& f) {
    if (!in(f.first)) return false;
    failures.push_back(std::move(f.second));
    return true;
  });
  std::erase_if(unflushed_, [&](auto& kept) {
    if (!in(kept.first)) return false;
    renames->push_back(std::move(kept.second));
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
  const auto none_pending = [&] {
    for (const auto& c : queued_)
      if (match(*c)) return false;
    for (const PendingCommit* c : running_)
      if (match(*c)) return false;
    for (const auto& c : retries_)
      if (match(*c)) return false;
    return true;
  };
  if (none_pending()) return;
  // Those held back for a batch are started now, with all there is.
  if (!queued_.empty() && idle_ > 0) {
    lock.unlock();
    work_.notify_all();
    lock.lock();
  }
  ++waiting_for_done_;
  done_.wait(lock, none_pending);
  --waiting_for_done_;
}

void CommitQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!CanStart()) {
      if (stopping_ && queued_.empty() && retries_.empty()) return;
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    std::unique_ptr<PendingCommit> commit;
    if (!retries_.empty()) {
      commit = std::move(retries_.back());
      retries_.pop_back();
    } else {
      commit = std::move(queued_.front());
      queued_.pop_front();
      // A batch still waits: one more worker on it.
      if (queued_.size() >= kBatch && idle_ > 0) {
        lock.unlock();
        work_.notify_one();
        lock.lock();
      }
    }
    Run(lock, std::move(commit));
  }
}

void CommitQueue::RunRetriesHere(std::unique_lock<std::mutex>& lock) {
  while (!retries_.empty()) {
    ++waiting_for_done_;
    done_.wait(lock, [this] { return CanStart() || retries_.empty(); });
    --waiting_for_done_;
    if (retries_.empty()) return;
    std::unique_ptr<PendingCommit> commit = std::move(retries_.back());
    retries_.pop_back();
    Run(lock, std::move(commit));
  }
}

void CommitQueue::Run(std::unique_lock<std::mutex>& lock,
                      std::unique_ptr<PendingCommit> commit) {
  running_.push_back(commit.get());  // within the room reserved
  const bool alone = commit->retried;
  if (alone) alone_ = true;
  lock.unlock();

  std::string reason;
  bool checked = false, ok = false;
  try {
    checked = !commit->check || commit->check(*commit, &reason);
    ok = checked && Commit(*commit, &reason);
  } catch (const std::bad_alloc&) {
    reason = reasons::kOutOfMemory;  // short enough to need no memory
  }
  const Shortage shortage = ok ? Shortage::kNone : ShortageIn(reason);
  // Tried again, once no other commit holds descriptors or memory.
  const bool again = !ok && !commit->retried &&
                     (shortage != Shortage::kNone || commit->doubtful);
  if (again) {
    shortages_.Met(shortage);
    if (checked) commit->check = nullptr;
  } else {
    // The replaced archive's last close frees its blocks: the closer's
    // job. A failed one is still in place and closes at no cost.
    if (ok) closer_.Close(commit->old_archive.Release());
    commit->old_archive.Reset();
    commit->temporary.reset();  // removes a temporary name a failure left
    if (commit->ended) commit->ended();
  }

  lock.lock();
  std::erase(running_, commit.get());
  if (alone) alone_ = false;
  if (again) {
    commit->retried = true;
    commit->doubtful = false;
    retries_.push_back(std::move(commit));  // within the room reserved
    lock.unlock();
    done_.notify_all();
    work_.notify_all();
    lock.lock();
    return;
  }
  pending_bytes_ -= commit->new_size;
  if (ok) {
    NoteCommitted(*commit);
  } else {
    failed_.push_back(
        {commit->dir_id, {std::move(commit->host_path), std::move(reason)}});
  }
  commit.reset();
  // Those waiting for room are woken together once half of it is free,
  // not one by one for each commit; those waiting for a commit to end only
  // when someone does.
  const bool wake_room = waiting_for_room_ > 0 &&
                         (Pending() <= shortages_.Scaled(max_pending_) / 2 ||
                          pending_bytes_ <= kMaxPendingBytes / 2);
  const bool wake_done = waiting_for_done_ > 0;
  // A retry waits for the others to end, and the others for it.
  const bool wake_work = !retries_.empty() || alone;
  lock.unlock();
  if (wake_room) room_.notify_all();
  if (wake_done) done_.notify_all();
  if (wake_work) work_.notify_all();
  lock.lock();
}

}  // namespace veskar::zip
