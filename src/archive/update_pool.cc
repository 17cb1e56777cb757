#include "archive/update_pool.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <utility>

namespace veskar {

UpdatePool::UpdatePool(Limits limits, size_t most_begun,
                       std::string out_of_memory)
    : limits_(std::move(limits)),
      most_begun_(std::max<size_t>(most_begun, 1)),
      out_of_memory_(std::move(out_of_memory)) {}

UpdatePool::~UpdatePool() {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeForWaiting(lock);
  ++waiting_for_done_;
  done_.wait(lock, [this] { return AllOver(); });
  --waiting_for_done_;
  stopping_ = true;
  lock.unlock();
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void UpdatePool::SetThreads(size_t threads) {
  std::lock_guard<std::mutex> lock(mutex_);
  most_threads_ = threads;
}

void UpdatePool::Begin(std::unique_ptr<PoolTask> task) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    if (task && short_of_memory_ == 0) {
      // Full, it waits until half the room is free: handed over in
      // batches, it is woken once for each, not for each update made.
      if (unfinished_ >= most_begun_) {
        WakeForWaiting(lock);  // fewer than a batch may be waiting
        waiting_for_room_ = true;
        room_.wait(lock, [this] { return unfinished_ <= most_begun_ / 2; });
        waiting_for_room_ = false;
      }
      outcomes_.emplace_back();  // its place, made before it is begun
      task->number_ = first_unfetched_ + outcomes_.size() - 1;
      ++unfinished_;
      ++unsettled_;
      StartThreads();
      if (threads_.empty()) {
        lock.unlock();
        Make(std::move(task));  // no thread to be had: made here
        return;
      }
      try {
        waiting_.push_back(std::move(task));
      } catch (const std::bad_alloc&) {
        // Still `task`: made here, after those of its key.
        lock.unlock();
        WaitFor(task->key());
        Make(std::move(task));
        return;
      }
      // A thread that is making an update takes the next when it is done;
      // one waiting is woken only for a batch, even where none is at work:
      // updates made at once (each archive refused) would otherwise cost
      // a wake-up each. Fewer than a batch wait for more, or for Finish,
      // WaitFor or a Begin short of room to wake a thread.
      const bool wake = idle_ > 0 && waiting_.size() >= kBatch;
      lock.unlock();
      if (wake) work_.notify_one();
      return;
    }
  } catch (const std::bad_alloc&) {
  }
  // No memory for the update's place: it fails, and so does every one
  // begun after it until the outcomes are fetched, which keeps them in
  // order.
  std::lock_guard<std::mutex> lock(mutex_);
  ++short_of_memory_;
  NoteDone();
}

std::vector<AddOutcome> UpdatePool::Finish(const AddsProgress& progress) {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeForWaiting(lock);
  size_t told = 0;
  for (;;) {
    const size_t done = DoneLocked();
    if (progress && done != told) {
      told = done;
      lock.unlock();
      progress(done);
      lock.lock();
      continue;
    }
    if (AllOver()) break;
    ++waiting_for_done_;
    done_.wait(lock);
    --waiting_for_done_;
  }
  std::vector<AddOutcome> outcomes(std::make_move_iterator(outcomes_.begin()),
                                   std::make_move_iterator(outcomes_.end()));
  first_unfetched_ += outcomes_.size();
  outcomes_.clear();
  handed_back_ = 0;
  for (; short_of_memory_ > 0; --short_of_memory_)
    outcomes.push_back({false, ArchiveChange::kUpdated, out_of_memory_});
  NoteDone();
  return outcomes;
}

size_t UpdatePool::Done() const {
  return done_count_.load(std::memory_order_acquire);
}

void UpdatePool::NoteDone() {
  done_count_.store(DoneLocked(), std::memory_order_release);
}

size_t UpdatePool::DoneLocked() const {
  return outcomes_.size() + short_of_memory_ - unsettled_ - handed_back_;
}

void UpdatePool::WaitFor(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeForWaiting(lock);
  ++waiting_for_done_;
  done_.wait(lock, [&] {
    if (key.empty()) return unfinished_ == 0;
    for (const auto& task : waiting_)
      if (task->key() == key) return false;
    return std::find(making_.begin(), making_.end(), key) == making_.end();
  });
  --waiting_for_done_;
}

// Each thread holds the descriptors of an update besides those its later
// steps hold.
void UpdatePool::StartThreads() {
  try {
    making_.reserve(most_threads_);
    while (threads_.size() < most_threads_)
      threads_.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    // Fewer threads, or none: Begin then makes the update itself.
    most_threads_ = threads_.size();
    if (limits_.short_of_threads) limits_.short_of_threads();
  }
}

// The first task waiting that may start: none of its key is being made or
// waits before it, and fewer are being made than may be after the shortages
// met. One to be made alone waits until no other is, and holds back those
// after it.
UpdatePool::Waiting::iterator UpdatePool::Startable() {
  const size_t at_once =
      limits_.at_once ? limits_.at_once(threads_.size()) : threads_.size();
  if (alone_ || making_.size() >= at_once) return waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if ((*it)->alone_) return making_.empty() ? it : waiting_.end();
    const std::string& key = (*it)->key();
    bool blocked =
        std::find(making_.begin(), making_.end(), key) != making_.end();
    for (auto before = waiting_.begin(); !blocked && before != it; ++before)
      blocked = (*before)->key() == key;
    if (!blocked) return it;
  }
  return waiting_.end();
}

void UpdatePool::WakeForWaiting(std::unique_lock<std::mutex>& lock) {
  const bool wake = idle_ > 0 && Startable() != waiting_.end();
  lock.unlock();
  if (wake) work_.notify_all();
  lock.lock();
}

void UpdatePool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto it = Startable();
    if (it == waiting_.end()) {
      if (stopping_ && waiting_.empty()) return;
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    std::unique_ptr<PoolTask> task = std::move(*it);
    waiting_.erase(it);
    making_.push_back(task->key());  // within the room reserved
    const bool alone = task->alone_;
    alone_ = alone;
    // A batch still waits that this thread cannot take now: one more at
    // work.
    const bool relay =
        idle_ > 0 && waiting_.size() >= kBatch && Startable() != waiting_.end();
    lock.unlock();
    if (relay) work_.notify_one();
    if (alone && limits_.settle) limits_.settle();
    Make(std::move(task));
    lock.lock();
    if (alone) {
      alone_ = false;
      lock.unlock();
      work_.notify_all();  // those it held back
      lock.lock();
    }
  }
}

bool UpdatePool::Requeue(std::unique_ptr<PoolTask>& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (threads_.empty()) return false;
  const auto made = std::find(making_.begin(), making_.end(), task->key());
  task->alone_ = true;
  try {
    waiting_.push_front(std::move(task));
  } catch (const std::bad_alloc&) {
    task->alone_ = false;
    return false;  // still `task`
  }
  if (made != making_.end()) making_.erase(made);
  work_.notify_all();
  done_.notify_all();
  return true;
}

// A task that ran short is made again alone, after those in flight: on a
// pool thread, else here once they are done. It is over then, or, where it
// handed its last steps on, once they are.
void UpdatePool::Make(std::unique_ptr<PoolTask> task) {
  LaterSteps later;
  later.over = [this] {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --unsettled_;
      NoteDone();
      wake = waiting_for_done_ > 0;
    }
    if (wake) done_.notify_all();
  };
  bool again = false, wake_begin = false, wake_done = false;
  AddOutcome outcome = task->Attempt(task->alone_, &again, &later);
  if (again && !task->alone_) {
    if (Requeue(task)) return;  // made again by a pool thread
    if (limits_.settle) limits_.settle();
    task->alone_ = true;
    outcome = task->Attempt(true, &again, &later);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.other_format) ++handed_back_;
    if (!later.later) --unsettled_;
    NoteDone();
    outcomes_[task->number_ - first_unfetched_] = std::move(outcome);
    if (auto at = std::find(making_.begin(), making_.end(), task->key());
        at != making_.end())
      making_.erase(at);
    --unfinished_;
    wake_begin = waiting_for_room_ && unfinished_ <= most_begun_ / 2;
    wake_done = waiting_for_done_ > 0;
  }
  // The thread that made it takes the next itself: none other is woken.
  if (wake_begin) room_.notify_one();
  if (wake_done) done_.notify_all();
}

}  // namespace veskar
