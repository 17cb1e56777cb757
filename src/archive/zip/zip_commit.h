// The commit of a new version: the locks held on the old archive
// meanwhile, and the queue whose threads flush each new version to disk and
// only then put it in place of its archive, provided the archive is still
// the file that was vetted.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/archiver.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_limits.h"
#include "archive/zip/zip_temporary.h"

namespace veskar::zip {

// Takes the locks a well-behaved program holds while it changes a file;
// another program holding either kind means the archive is in use.
bool LockArchive(int fd, std::string* reason);

// Closes descriptors on threads of its own. The last close of an archive
// that was renamed over frees its blocks (and, with discards, waits for the
// disk to drop them), which on ext4 costs about as much as the fsync of its
// new version; done here it overlaps the next archive, and on several
// threads the frees of several archives overlap each other.
class BackgroundCloser {
 public:
  explicit BackgroundCloser(Shortages& shortages) : shortages_(shortages) {}
  BackgroundCloser(const BackgroundCloser&) = delete;
  BackgroundCloser& operator=(const BackgroundCloser&) = delete;
  ~BackgroundCloser();

  // At most `threads` threads, and `pending` descriptors waiting for them;
  // more are closed at once, by the caller. Set before the first Close.
  void Limit(size_t threads, size_t pending);
  void Close(int fd);
  // Waits until every descriptor handed over is closed.
  void Drain();

 private:
  void Work();

  // Descriptors waiting that wake a thread besides those closing.
  static constexpr size_t kBatch = 4;

  Shortages& shortages_;
  std::mutex mutex_;
  std::condition_variable wake_, drained_;
  size_t most_threads_ = 4;
  size_t most_pending_ = 64;
  std::deque<int> pending_;
  int busy_ = 0;      // descriptors being closed now
  size_t idle_ = 0;   // threads waiting for a descriptor
  int draining_ = 0;  // callers of Drain waiting
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A directory by identity: two spellings of one directory are the same.
struct DirectoryId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirectoryId&) const = default;
};

// What the archive was when it was vetted; the commit replaces it only if
// it is still that file, unchanged: its bytes, and its owner, mode,
// attributes and links, which the new version was given as they were then
// (each change of them moves the change time).
struct VettedFile {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  nlink_t links = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  static VettedFile Of(const struct stat& st) {
    return {true,        st.st_dev,  st.st_ino, st.st_size,
            st.st_nlink, st.st_mtim, st.st_ctim};
  }
  bool Matches(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_nlink == links && st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_ctim.tv_sec == ctime.tv_sec &&
           st.st_ctim.tv_nsec == ctime.tv_nsec;
  }
};

// An update written, waiting for its last steps: the new version checked
// (by `check`, when it was not checked before), flushed to disk and put in
// place of the archive.
struct PendingCommit {
  std::string host_path;  // as the caller named the archive, for its report
  DirectoryId dir_id;
  // Shared with other updates in the directory; declared before
  // `temporary`, which uses it to the end.
  std::shared_ptr<const Descriptor> dir;
  std::string name;
  VettedFile vetted;
  uint64_t new_size = 0;  // of the new version, for the queue's bound
  // Checks the new version in `temporary` and gives it the old archive's
  // attributes; run by the commit thread before the commit, so that the
  // check of one archive (whose pages a clone leaves on disk) overlaps the
  // work on the next. Empty when that is done already.
  std::function<bool(PendingCommit&, std::string* reason)> check;
  // Run after the new version is on disk and before it is put in place
  // (the journal's record of the update made durable); none when empty.
  std::function<bool(std::string* reason)> before_rename;
  // Run by the queue once the commit is over, made or failed, on the
  // thread that ran it, before its failure can be fetched; none when empty.
  std::function<void()> ended;
  // The old archive, open and locked until it has been replaced, so that
  // no well-behaved program changes it in between.
  Descriptor old_archive;
  std::unique_ptr<TemporaryFile> temporary;
  // Set by `check` when it refused the new version in a way a lack of
  // memory explains too (libzip words some as damage): the commit is then
  // tried once more, alone, before the refusal is believed.
  bool doubtful = false;
  bool retried = false;  // this is that second try

  bool IsOf(const DirectoryId& id, const std::string& base) const {
    return dir_id == id && name == base;
  }
};

// The last step of an update. On failure the archive is as it was and no
// temporary name is left; the nameless file goes with the descriptor.
bool Commit(PendingCommit& c, std::string* reason);

// Commits updates on threads of their own, checking first what is not yet
// checked, so that the fsyncs of many archives overlap (the journal takes
// several in one commit, and a disk that serialises its flushes is kept busy by
// many waiting at once) while the next archive is copied. At most as many
// updates as Limit says wait or run (fewer after a shortage), and new
// versions of at most kMaxPendingBytes together (one at least): each holds
// two descriptors and the disk space of its new version until the old archive
// is freed.
//
// The first thread starts with the first update, in the process that makes
// it (a child forked before that makes its own), and another only where a
// batch of commits waits and none is idle: as many as the file system keeps
// busy with their flushes, up to Limit's. Where none can be started (the
// process at its limit of threads or memory), Enqueue commits the update
// itself. A commit that runs short of descriptors or memory, or whose check
// is doubtful, is tried once more when no other commit runs; what fails
// then is reported with its reason.
class CommitQueue {
 public:
  CommitQueue(BackgroundCloser& closer, Shortages& shortages);
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;
  // Finishes every update handed over, then stops the threads. Failures
  // not fetched by then cannot be reported; the archives are whole.
  ~CommitQueue();

  // At most `pending` updates waiting or running, on at most `workers`
  // threads. Set before the first update.
  void Limit(size_t pending, size_t workers);
  // Waits until no update of `name` in the directory is pending, so that
  // whoever reads it next sees the committed version.
  void WaitForArchive(const DirectoryId& dir, const std::string& name);
  // The same for the file itself, under whatever other name it is pending.
  void WaitForFile(dev_t dev, ino_t ino);
  // Hands an update over; waits while the queue is full. Throws
  // std::bad_alloc, the update not handed over, when there is no memory for
  // its place in the queue.
  void Enqueue(std::unique_ptr<PendingCommit> commit);
  // Commits an update (already checked) on the calling thread, noted as
  // the queue's commits are for the directory's flush. Throws
  // std::bad_alloc, nothing done, when there is no memory for that note.
  bool CommitHere(std::unique_ptr<PendingCommit> commit, std::string* reason);

  // The archives renamed or linked in a directory since its last flush, by
  // the caller's names, and a descriptor of the directory kept from the
  // first of those commits, so that a flush needs no new one.
  struct Renames {
    std::shared_ptr<const Descriptor> dir;
    std::vector<std::string> archives;
  };
  // Waits for every update in the directory `*dir` (in every directory
  // where it is null: one that could not be told), then returns and
  // forgets their failures, and in `*renames` those of their renames that
  // the caller is to make durable by flushing their directory.
  std::vector<ArchiveFailure> Finish(const DirectoryId* dir,
                                     std::vector<Renames>* renames);
  // Waits for every update anywhere.
  void FinishAll();

 private:
  static constexpr uint64_t kMaxPendingBytes = uint64_t{128} << 20;
  // Commits queued that wake a worker besides those at work.
  static constexpr size_t kBatch = 4;

  struct DirectoryIdHash {
    size_t operator()(const DirectoryId& id) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(id.ino) * 31 +
                                   static_cast<uint64_t>(id.dev));
    }
  };

  size_t Pending() const {
    return queued_.size() + running_.size() + retries_.size();
  }
  bool HasRoomFor(uint64_t bytes) const {
    return Pending() == 0 || (Pending() < shortages_.Scaled(max_pending_) &&
                              pending_bytes_ + bytes <= kMaxPendingBytes);
  }
  // Whether a worker may take a commit now: a retry once no other runs,
  // else the next one queued, none while a retry runs.
  bool CanStart() const {
    if (alone_) return false;
    if (!retries_.empty()) return running_.empty();
    return !queued_.empty();
  }
  // Makes room for noting a commit in `dir` as committed or failed.
  void MakeRoomFor(const DirectoryId& dir);
  void NoteCommitted(PendingCommit& commit);
  void WaitWhilePending(const std::function<bool(const PendingCommit&)>& match);
  void StartWorkers();
  void Work();
  // Runs the last steps of `commit`, with `lock` (on mutex_) released
  // meanwhile, and notes how they went.
  void Run(std::unique_lock<std::mutex>& lock,
           std::unique_ptr<PendingCommit> commit);
  // Runs the retries on the calling thread, each alone: where the queue
  // has no workers.
  void RunRetriesHere(std::unique_lock<std::mutex>& lock);

  BackgroundCloser& closer_;
  Shortages& shortages_;
  size_t max_pending_ = 64;
  size_t most_workers_ = 48;
  std::mutex mutex_;
  // `work_` wakes the workers, `room_` an Enqueue waiting for room, `done_`
  // whoever waits for commits to end.
  std::condition_variable work_, room_, done_;
  size_t idle_ = 0;  // workers waiting for work
  size_t waiting_for_room_ = 0;
  size_t waiting_for_done_ = 0;
  std::deque<std::unique_ptr<PendingCommit>> queued_;
  std::vector<const PendingCommit*> running_;
  // Those to be tried once more, alone; `alone_` while one is.
  std::vector<std::unique_ptr<PendingCommit>> retries_;
  bool alone_ = false;
  uint64_t pending_bytes_ = 0;  // the sizes of the queued and running ones
  // Room for a failure of each pending update is made when it is handed
  // over, so that noting one needs no memory.
  std::vector<std::pair<DirectoryId, ArchiveFailure>> failed_;
  // Directories with commits not yet flushed, flushed at the latest when
  // the queue ends. Their places, and room for each commit's name, are
  // made when an update is handed over.
  std::unordered_map<DirectoryId, Renames, DirectoryIdHash> unflushed_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veskar::zip
