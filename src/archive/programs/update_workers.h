// The threads that make the updates begun of the archivers that run a
// format's own program: several archives at once, each archive's updates
// one after the other in the order begun, and every outcome in its place
// among those begun. The archivers of one run share a gate, which holds
// how many of their updates are made at once, whatever their formats: it
// lets one through at a time until an update has had its programs answer,
// so that a program that hangs or fails on every archive is found on the
// first, as it would be alone. Where an update runs short of open files,
// processes or memory, fewer are let through from then on and it is made
// again with nothing else in flight; the run is told so once
// (TakeRemarks).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// How many updates of archives with a format's program are made at once
// here: one for each core, fewer where the files the process may have
// open (each update holds its archive, folder, work folder, copy and the
// program's pipes) or the processes its user may have (each update's
// thread, its program and one of the program's own) would not hold them.
size_t ProgramUpdatesAtOnce();

// How many updates are made at once, by every worker set that shares it,
// in what order they start (the order begun, whatever their formats), and
// when: only while the calling thread waits for them (Opened). A program
// is started by a fork, whose child holds a copy of every descriptor of
// the process until it has closed them; a file of the batch the calling
// thread closed and opens again meanwhile would find its old lock still
// held, by the child. Safe on any thread.
class UpdateGate {
 public:
  // While one lives, updates are let in; when the last goes, it waits
  // until those let in are over. Made on the calling thread.
  class Opened {
   public:
    explicit Opened(UpdateGate& gate) : gate_(gate) { gate_.Open(); }
    ~Opened() { gate_.Close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

   private:
    UpdateGate& gate_;
  };

  // At most `most` at once, one at least; 0: ProgramUpdatesAtOnce(), read
  // when it is first asked.
  explicit UpdateGate(size_t most = 0) : most_(most) {}

  // The most that may ever be made at once.
  size_t Most();
  // The place of an update begun, for Enter.
  uint64_t Ticket();
  // Waits until every update given a ticket before `ticket` has been let
  // in, and there is room for one more, or, `alone`, none other is being
  // made.
  void Enter(uint64_t ticket, bool alone);
  // An update let in is over; `answered`: its programs ran and answered.
  // `again`: it is to be let in once more, alone, keeping its place.
  void Leave(uint64_t ticket, bool alone, bool answered, bool again);
  // Notes `kind` met, and for a shortage of files, processes or memory
  // halves how many are let in from then on.
  void Met(UpdateShortage kind);
  std::vector<std::string> TakeRemarks();

 private:
  void Open();
  void Close();
  size_t AtOnce() const;  // with the lock

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t most_;
  uint64_t next_ticket_ = 0;
  std::set<uint64_t> waiting_;  // the tickets not let in yet
  size_t in_ = 0;               // being made
  size_t open_ = 0;             // Opened alive
  bool alone_ = false;          // one is being made alone
  bool answered_ = false;       // an update's programs have answered
  unsigned halvings_ = 0;
  unsigned met_ = 0, told_ = 0;  // a bit for each kind of shortage
};

class UpdateWorkers {
 public:
  // What one go at an update came to.
  struct Made {
    AddOutcome outcome;
    // What it ran short of before it changed anything; it is made again
    // alone, unless it was alone already.
    UpdateShortage short_of = UpdateShortage::kNone;
    // Its programs ran and answered (they did not hang, and no signal
    // stopped them).
    bool answered = false;
  };
  // Makes one update.
  using Job = std::function<Made()>;

  // Let through `gate` (not owned), with as many threads as it may let
  // in, started as they are needed.
  explicit UpdateWorkers(UpdateGate& gate) : gate_(gate) {}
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

 private:
  struct Begun {
    uint64_t number = 0;  // in the order begun
    std::string key;
    Job job;
    bool alone = false;  // to be made with nothing else in flight
    // Its place at the gate, given once no update of its archive is
    // before it: one that waits for another of its archive holds no
    // other archive's back.
    std::optional<uint64_t> ticket = std::nullopt;
  };

  void Work();
  // Gives a ticket to each update waiting whose archive has none before it
  // waiting or being made; with the lock.
  void Admit();
  // Of the updates waiting with a ticket, the first at the gate;
  // waiting_.end() for none.
  std::deque<Begun>::iterator Startable();
  // Puts `outcome` in the place of update `number`; with the lock.
  void Settle(uint64_t number, AddOutcome outcome);
  // Whether every update begun is done; with the lock.
  bool AllDone() const { return waiting_.empty() && making_.empty(); }

  UpdateGate& gate_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;              // threads waiting for an update
  bool threads_failed_ = false;  // no more threads could be had
  bool stopping_ = false;
  std::deque<Begun> waiting_;
  std::vector<std::string> making_;  // the keys of those taken
  // The outcomes of the updates begun since the last Finish, by number
  // from `first_`; none for those not done yet.
  std::deque<std::optional<AddOutcome>> outcomes_;
  uint64_t first_ = 0;
  size_t done_ = 0;
};

}  // namespace veskar
