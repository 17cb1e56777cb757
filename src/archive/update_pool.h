// Threads that make the updates an archiver begins (BeginAdd), several
// archives at once: each archive's updates one after the other in the order
// begun, the outcomes fetched in that order. The pool knows nothing of a
// format; an archiver hands it tasks, and says through Limits how many may
// run at once and how to free what the updates in flight hold.
//
// An update that ran short (of descriptors or memory) is made once more
// alone, after those in flight have let theirs go: on a pool thread,
// holding back those begun after it, or on the caller's thread where the
// pool has none. Where no thread can be started at all, each task is made
// as it is begun.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archiver.h"

namespace veskar {

// How a task whose last steps go on elsewhere (a commit queue's threads)
// tells the pool that they are over: it sets `later` once they are handed
// over, and whoever makes them runs `over` once, made or failed. Until then
// the task is not done.
struct LaterSteps {
  std::function<void()> over;
  bool later = false;
};

// One update handed to the pool.
class PoolTask {
 public:
  explicit PoolTask(std::string key) : key_(std::move(key)) {}
  virtual ~PoolTask() = default;

  // Makes one try at the update. `alone`: nothing else is in flight. Sets
  // `*again` where the try ran short and is worth another, alone; noting
  // the shortage is the task's. Where it hands its last steps on, it tells
  // `later` as LaterSteps says. No exception leaves it.
  virtual AddOutcome Attempt(bool alone, bool* again, LaterSteps* later) = 0;

  // Updates of one key go one after the other.
  const std::string& key() const { return key_; }

 private:
  friend class UpdatePool;
  std::string key_;
  uint64_t number_ = 0;  // in the order begun
  bool alone_ = false;   // to be made with nothing else in flight
};

class UpdatePool {
 public:
  // What the archiver tells the pool, called on any of its threads.
  struct Limits {
    // How many of `threads` may make updates at once: fewer after the
    // shortages met.
    std::function<size_t(size_t threads)> at_once;
    // Told when a thread could not be started.
    std::function<void()> short_of_threads;
    // Waits until nothing handed over holds descriptors or memory: before
    // an update made alone.
    std::function<void()> settle;
  };

  // At most `most_begun` updates begun and not yet made; Begin waits for
  // room. An update that cannot be begun for want of memory fails with
  // `out_of_memory`.
  UpdatePool(Limits limits, size_t most_begun, std::string out_of_memory);
  UpdatePool(const UpdatePool&) = delete;
  UpdatePool& operator=(const UpdatePool&) = delete;
  // Makes every update begun and waits until each is over, then stops the
  // threads.
  ~UpdatePool();

  // At most `threads` threads, started with the first update begun; none:
  // each is made as it is begun. Set before the first.
  void SetThreads(size_t threads);

  // Hands an update over, or, with none (no memory to make it), notes its
  // place as failed. Called from one thread, as are Finish and Done.
  void Begin(std::unique_ptr<PoolTask> task);

  // Waits until every update begun is over and gives their outcomes in the
  // order begun, telling `progress` each time more are done.
  std::vector<AddOutcome> Finish(const AddsProgress& progress);
  // Of the updates begun and not yet fetched, those done; one handed back
  // for another archiver is not done here.
  size_t Done() const;

  // Waits until no update of `key` is waiting or being made; for every one
  // when `key` is empty.
  void WaitFor(const std::string& key);

 private:
  using Waiting = std::deque<std::unique_ptr<PoolTask>>;
  // Updates waiting that wake a thread besides those at work; Finish and
  // WaitFor wake them for fewer.
  static constexpr size_t kBatch = 4;

  // With the lock held, these.
  size_t DoneLocked() const;
  // Tells Done what DoneLocked now says, after each change of it.
  void NoteDone();
  bool AllOver() const { return unfinished_ == 0 && unsettled_ == 0; }
  Waiting::iterator Startable();
  void StartThreads();
  // Wakes the threads waiting where an update waits that one may take:
  // before the caller waits for them.
  void WakeForWaiting(std::unique_lock<std::mutex>& lock);

  void Work();
  // Makes a task and notes its outcome in its place.
  void Make(std::unique_ptr<PoolTask> task);
  // Puts a task that ran short back first among those waiting, to be made
  // alone; false where it must be made again here instead.
  bool Requeue(std::unique_ptr<PoolTask>& task);

  const Limits limits_;
  const size_t most_begun_;
  const std::string out_of_memory_;
  mutable std::mutex mutex_;
  // `work_` wakes the threads, `room_` a Begin waiting for room, `done_`
  // whoever waits for updates to be over.
  std::condition_variable work_, room_, done_;
  size_t idle_ = 0;  // threads waiting for work
  bool waiting_for_room_ = false;
  size_t waiting_for_done_ = 0;
  Waiting waiting_;
  std::vector<std::string> making_;  // the keys of those being made
  // The outcomes not yet fetched, by number from `first_unfetched_`.
  std::deque<AddOutcome> outcomes_;
  uint64_t first_unfetched_ = 0;
  size_t unfinished_ = 0;  // begun, not yet made
  // Begun, and not yet over: made, and their later steps over.
  size_t unsettled_ = 0;
  // Of the outcomes not yet fetched, those handed back for another format.
  size_t handed_back_ = 0;
  size_t short_of_memory_ = 0;
  // DoneLocked as of its last change, for Done without the lock: the
  // caller asks after every update it begins, and took the lock from the
  // threads each time.
  std::atomic<size_t> done_count_{0};
  bool stopping_ = false;
  bool alone_ = false;  // a task is being made alone
  size_t most_threads_ = 8;
  std::vector<std::thread> threads_;
};

}  // namespace veskar
