#include "archive/programs/update_workers.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "archive/zip/zip_reasons.h"

namespace veskar {

namespace {

// Each halving of how many are made at once, for a shortage met; no
// fewer than one are made however many are met.
constexpr unsigned kMostHalvings = 6;

// No more at once than this, however many cores: each is a process of
// the format's program, and the area's disk is shared by all of them.
constexpr size_t kMostAtOnce = 16;
// Descriptors the rest of the run may hold open: the ZIP archiver's share
// is left to it as half of what is free.
constexpr uint64_t kFilesKept = 16;
// Held by each update being made: the archive and its folder, the work
// folder, the copy or a listing or an extracted file, the program's pipe,
// /dev/null and its process's descriptor, with room to spare.
constexpr uint64_t kFilesPerUpdate = 12;
// Taken from the user's processes by each update: its thread, the
// program, and a program the program starts itself.
constexpr uint64_t kProcessesPerUpdate = 3;

// Entries of the folder at `path` whose names are numbers, of the user
// `uid` where one is given.
uint64_t CountNumbered(const char* path, const uid_t* uid) {
  DIR* listing = ::opendir(path);
  if (!listing) return 0;
  uint64_t count = 0;
  while (struct dirent* e = ::readdir(listing)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    struct stat st;
    if (uid && (::fstatat(::dirfd(listing), e->d_name, &st, 0) != 0 ||
                st.st_uid != *uid))
      continue;
    ++count;
  }
  ::closedir(listing);
  return count;
}

bool EndsWithWords(std::string_view reason, std::string_view words) {
  return reason == words ||
         (reason.size() > words.size() + 2 && reason.ends_with(words) &&
          reason.substr(reason.size() - words.size() - 2, 2) == ": ");
}

}  // namespace

UpdateShortage ShortageOfUpdate(std::string_view reason) {
  namespace reasons = zip::reasons;
  if (EndsWithWords(reason, reasons::kTooManyOpenFiles) ||
      EndsWithWords(reason, reasons::kTooManyOpenFilesInSystem))
    return UpdateShortage::kFiles;
  if (EndsWithWords(reason, reasons::kOutOfMemory) ||
      EndsWithWords(reason, std::strerror(ENOMEM)))
    return UpdateShortage::kMemory;
  // The runner's words when fork finds no room for another process.
  if (EndsWithWords(reason, std::string("cannot start a process: ") +
                                std::strerror(EAGAIN)))
    return UpdateShortage::kProcesses;
  return UpdateShortage::kNone;
}

size_t UpdateGate::Most() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (most_ == 0) most_ = ProgramUpdatesAtOnce();
  return most_;
}

uint64_t UpdateGate::Ticket() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.insert(next_ticket_);
  return next_ticket_++;
}

void UpdateGate::Enter(uint64_t ticket, bool alone) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (most_ == 0) most_ = ProgramUpdatesAtOnce();
  changed_.wait(lock, [&] {
    return open_ > 0 && *waiting_.begin() == ticket && !alone_ &&
           (alone ? in_ == 0 : in_ < AtOnce());
  });
  waiting_.erase(waiting_.begin());
  alone_ = alone;
  ++in_;
  lock.unlock();
  // The next in line may find room too.
  changed_.notify_all();
}

void UpdateGate::Leave(uint64_t ticket, bool alone, bool answered, bool again) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_;
    if (alone) alone_ = false;
    answered_ = answered_ || answered;
    if (again) waiting_.insert(ticket);
  }
  changed_.notify_all();
}

void UpdateGate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_;
  }
  changed_.notify_all();
}

void UpdateGate::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (--open_ == 0)
    changed_.wait(lock, [this] { return open_ > 0 || in_ == 0; });
}

void UpdateGate::Met(UpdateShortage kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  met_ |= 1u << static_cast<unsigned>(kind);
  // A thread that cannot be had leaves its set smaller by itself.
  if (kind != UpdateShortage::kThreads && halvings_ < kMostHalvings)
    ++halvings_;
}

std::vector<std::string> UpdateGate::TakeRemarks() {
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned fresh = met_ & ~told_;
  told_ |= met_;
  std::vector<std::string> remarks;
  const auto said = [&](UpdateShortage kind, const char* what) {
    if (fresh & (1u << static_cast<unsigned>(kind)))
      remarks.push_back(std::string(what) + ": fewer archives at once");
  };
  said(UpdateShortage::kFiles, "too many open files");
  said(UpdateShortage::kProcesses, "no more processes to be had");
  said(UpdateShortage::kMemory, "out of memory");
  said(UpdateShortage::kThreads, "no more threads to be had");
  return remarks;
}

size_t UpdateGate::AtOnce() const {
  if (!answered_) return 1;
  return std::max<size_t>(1, most_ >> halvings_);
}

UpdateWorkers::~UpdateWorkers() {
  UpdateGate::Opened opened(gate_);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return AllDone(); });
  stopping_ = true;
  lock.unlock();
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void UpdateWorkers::Begin(std::string key, Job job) {
  const size_t most = gate_.Most();
  std::unique_lock<std::mutex> lock(mutex_);
  Begun begun{first_ + outcomes_.size(), std::move(key), std::move(job)};
  outcomes_.emplace_back();  // its place, made before it is begun
  // A thread for each update waiting, as far as the gate may let in.
  if (idle_ <= waiting_.size() && threads_.size() < most && !threads_failed_) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: each update is then made here.
      threads_failed_ = true;
      gate_.Met(UpdateShortage::kThreads);
    }
  }
  if (threads_.empty()) {
    // Every update before it was made here, and is done.
    const uint64_t ticket = gate_.Ticket();
    lock.unlock();
    Made made;
    {
      UpdateGate::Opened opened(gate_);
      gate_.Enter(ticket, true);
      made = begun.job();
      gate_.Leave(ticket, true, made.answered, false);
    }
    lock.lock();
    Settle(begun.number, std::move(made.outcome));
    return;
  }
  waiting_.push_back(std::move(begun));
  Admit();
  lock.unlock();
  changed_.notify_all();
}

std::vector<AddOutcome> UpdateWorkers::Finish(const AddsProgress& progress) {
  UpdateGate::Opened opened(gate_);
  std::unique_lock<std::mutex> lock(mutex_);
  size_t told = 0;
  for (;;) {
    if (progress && done_ != told) {
      told = done_;
      lock.unlock();
      progress(told);
      lock.lock();
      continue;
    }
    if (AllDone()) break;
    changed_.wait(lock);
  }
  std::vector<AddOutcome> outcomes;
  outcomes.reserve(outcomes_.size());
  for (std::optional<AddOutcome>& o : outcomes_)
    outcomes.push_back(std::move(*o));
  first_ += outcomes_.size();
  outcomes_.clear();
  done_ = 0;
  return outcomes;
}

size_t UpdateWorkers::Done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void UpdateWorkers::WaitFor(const std::string& key) {
  UpdateGate::Opened opened(gate_);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    if (key.empty()) return AllDone();
    for (const Begun& b : waiting_)
      if (b.key == key) return false;
    return std::find(making_.begin(), making_.end(), key) == making_.end();
  });
}

void UpdateWorkers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [this] {
      return (stopping_ && waiting_.empty()) || Startable() != waiting_.end();
    });
    --idle_;
    auto it = Startable();
    if (it == waiting_.end()) return;  // stopping, and nothing left
    Begun begun = std::move(*it);
    waiting_.erase(it);
    making_.push_back(begun.key);
    lock.unlock();
    gate_.Enter(*begun.ticket, begun.alone);
    Made made = begun.job();
    // Again, before any begun after it, once those in flight have let
    // theirs go.
    const bool again = made.short_of != UpdateShortage::kNone && !begun.alone;
    if (again) gate_.Met(made.short_of);
    gate_.Leave(*begun.ticket, begun.alone, made.answered, again);
    lock.lock();
    making_.erase(std::find(making_.begin(), making_.end(), begun.key));
    if (again) {
      begun.alone = true;
      waiting_.push_front(std::move(begun));
    } else {
      Settle(begun.number, std::move(made.outcome));
    }
    Admit();
    changed_.notify_all();
  }
}

void UpdateWorkers::Admit() {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->ticket) continue;
    bool blocked =
        std::find(making_.begin(), making_.end(), it->key) != making_.end();
    for (auto before = waiting_.begin(); !blocked && before != it; ++before)
      blocked = before->key == it->key;
    if (!blocked) it->ticket = gate_.Ticket();
  }
}

// Taken by the lowest ticket, so that the update the gate lets in next
// never waits for a thread: every thread waiting at the gate holds one
// before it.
std::deque<UpdateWorkers::Begun>::iterator UpdateWorkers::Startable() {
  auto first = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
    if (it->ticket && (first == waiting_.end() || *it->ticket < *first->ticket))
      first = it;
  return first;
}

void UpdateWorkers::Settle(uint64_t number, AddOutcome outcome) {
  outcomes_[number - first_] = std::move(outcome);
  ++done_;
}

size_t ProgramUpdatesAtOnce() {
  const unsigned cores = std::thread::hardware_concurrency();
  uint64_t at_once = std::min<uint64_t>(cores > 0 ? cores : 1, kMostAtOnce);
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t taken = CountNumbered("/proc/self/fd", nullptr) + kFilesKept;
    const uint64_t free = limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
    at_once = std::min(at_once, free / 2 / kFilesPerUpdate);
  }
  // Root's processes are not held to the limit.
  if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    const uid_t uid = ::getuid();
    // The user's processes, and this one's threads besides its first.
    uint64_t taken = CountNumbered("/proc", &uid);
    const uint64_t threads = CountNumbered("/proc/self/task", nullptr);
    if (threads > 1) taken += threads - 1;
    const uint64_t free = limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
    at_once = std::min(at_once, free / kProcessesPerUpdate);
  }
  return static_cast<size_t>(std::max<uint64_t>(at_once, 1));
}

}  // namespace veskar
