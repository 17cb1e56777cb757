// The threads that make the updates begun of the archivers that run a
// format's own program: several archives at once, each archive's updates
// one after the other in the order begun, and every outcome in its place
// among those begun. It starts one at a time and takes more at once only
// once an update has had its programs answer: a program that hangs or
// fails on every archive is found on the first, as it would be alone.
// Where an update runs short of open files, processes or memory, fewer are
// made at once from then on and it is made again with nothing else in
// flight; the run is told so once (TakeRemarks).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archiver.h"

namespace veskar {

// What an update could not have, for which it is worth making again alone.
enum class UpdateShortage { kNone, kFiles, kProcesses, kMemory, kThreads };

// The shortage a reason tells of: "Too many open files", "out of memory", a
// process that could not be started for want of room ("cannot start a
// process: Resource temporarily unavailable"), or one of them at the end of
// a longer reason; kNone for any other.
UpdateShortage ShortageOfUpdate(std::string_view reason);

class UpdateWorkers {
 public:
  // What one go at an update came to.
  struct Made {
    AddOutcome outcome;
    // What it ran short of before it changed anything; it is made again
    // alone, unless it was alone already.
    UpdateShortage short_of = UpdateShortage::kNone;
    // Its programs ran and answered (they did not hang, and no signal
    // stopped them): more may be made at once from then on.
    bool answered = false;
  };
  // Makes one update.
  using Job = std::function<Made()>;

  // At most `most` updates at once, one at least.
  explicit UpdateWorkers(size_t most);
  // Waits for every update begun, then ends the threads.
  ~UpdateWorkers();
  UpdateWorkers(const UpdateWorkers&) = delete;
  UpdateWorkers& operator=(const UpdateWorkers&) = delete;

  // Hands `job` over, made after every update of the same `key` (the
  // archive) begun before it. On the calling thread; where no thread can
  // be had, it is made here and now.
  void Begin(std::string key, Job job);
  // Waits for every update begun and not yet fetched and gives their
  // outcomes in the order begun, telling `progress`, on this thread, each
  // time more are done.
  std::vector<AddOutcome> Finish(const AddsProgress& progress);
  // Of the updates begun and not yet fetched, those done.
  size_t Done() const;
  // Waits until no update of `key` begun is waiting or being made; for
  // every one when `key` is empty.
  void WaitFor(const std::string& key);
  // What was met and not told yet, one line each: "too many open files:
  // fewer archives at once".
  std::vector<std::string> TakeRemarks();

 private:
  struct Begun {
    uint64_t number = 0;  // in the order begun
    std::string key;
    Job job;
    bool alone = false;  // to be made with nothing else in flight
  };

  void Work();
  // Notes `kind` met, halving how many are made at once for a shortage
  // of files, processes or memory; with the lock.
  void Met(UpdateShortage kind);
  // How many may be made at once now; with the lock.
  size_t AtOnce() const;
  // The first update waiting that may start; waiting_.end() for none.
  std::deque<Begun>::iterator Startable();
  // Puts `outcome` in the place of update `number`; with the lock.
  void Settle(uint64_t number, AddOutcome outcome);
  // Whether every update begun is done; with the lock.
  bool AllDone() const { return waiting_.empty() && making_.empty(); }

  const size_t most_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  std::deque<Begun> waiting_;
  std::vector<std::string> making_;  // the keys of those being made
  bool alone_ = false;               // one is being made alone
  bool answered_ = false;            // an update's programs have answered
  bool stopping_ = false;
  bool threads_failed_ = false;  // no more threads could be had
  unsigned halvings_ = 0;
  unsigned met_ = 0, told_ = 0;  // a bit for each kind of shortage
  // The outcomes of the updates begun since the last Finish, by number
  // from `first_`; none for those not done yet.
  std::deque<std::optional<AddOutcome>> outcomes_;
  uint64_t first_ = 0;
  size_t done_ = 0;
};

// How many updates of archives with a format's program are made at once
// here: one for each core, fewer where the files the process may have
// open (each update holds its archive, folder, work folder, copy and the
// program's pipes) or the processes its user may have (each update's
// thread, its program and one of the program's own) would not hold them.
size_t ProgramUpdatesAtOnce();

}  // namespace veskar
