// The update pool with tasks of its own: what it promises any archiver
// (order, one update of a key at a time, the limit at once, the update made
// again alone, the later steps), whatever the archiver's updates do.

#include "archive/update_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace veskar {
namespace {

// What the tasks of one test saw, shared by the pool's threads.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<int>> made;  // by key, in the order made
  std::map<std::string, int> running_by_key;
  int running = 0;
  int most_running = 0;
  int two_of_a_key = 0;  // a task started while one of its key ran
  int settles = 0;
  std::vector<std::string> faults;

  void Start(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    if (running_by_key[key]++ > 0) ++two_of_a_key;
    most_running = std::max(most_running, ++running);
    changed.notify_all();
  }
  void End(const std::string& key, int number) {
    std::lock_guard<std::mutex> lock(mutex);
    --running_by_key[key];
    --running;
    made[key].push_back(number);
    changed.notify_all();
  }
  // Waits until `ready` holds; false (a fault noted) where it never comes,
  // which a pool that left its threads asleep would cause. The bound only
  // turns such a hang into a failure; a passing run never reaches it.
  bool WaitUntil(const std::function<bool()>& ready, const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::minutes(2), ready)) return true;
    faults.push_back(what);
    return false;
  }
};

// A task of `key`, numbered in the order begun, whose outcome's reason is
// its number. `step` runs between its start and its end, with `alone`.
class LoggedTask : public PoolTask {
 public:
  LoggedTask(
      Log& log, std::string key, int number,
      std::function<void(bool alone, bool* again, LaterSteps*)> step = nullptr)
      : PoolTask(std::move(key)),
        log_(log),
        number_(number),
        step_(std::move(step)) {}

  AddOutcome Attempt(bool alone, bool* again, LaterSteps* later) override {
    log_.Start(key());
    if (step_) step_(alone, again, later);
    log_.End(key(), number_);
    return {!*again, ArchiveChange::kUpdated, std::to_string(number_)};
  }

 private:
  Log& log_;
  const int number_;
  std::function<void(bool, bool*, LaterSteps*)> step_;
};

UpdatePool::Limits LimitsOf(Log& log, size_t at_once) {
  return {[at_once](size_t threads) { return std::min(threads, at_once); },
          nullptr,
          [&log] {
            std::lock_guard<std::mutex> lock(log.mutex);
            ++log.settles;
          }};
}

std::vector<std::string> Reasons(const std::vector<AddOutcome>& outcomes) {
  std::vector<std::string> reasons;
  for (const AddOutcome& o : outcomes) reasons.push_back(o.reason);
  return reasons;
}

// Outcomes in the order begun, each key's updates one at a time and in that
// order, never more at once than the limit: with or without threads, with
// room for few begun updates (Begin waits for room) or many.
TEST(UpdatePoolTest, KeepsOrderOneOfAKeyAndTheLimit) {
  struct Case {
    size_t threads, at_once, most_begun;
  };
  const Case cases[] = {
      {0, 8, 64}, {1, 8, 64}, {4, 2, 3}, {8, 8, 1}, {8, 8, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", at once " +
                 std::to_string(c.at_once) + ", begun " +
                 std::to_string(c.most_begun));
    Log log;
    std::vector<std::string> want;
    {
      UpdatePool pool(LimitsOf(log, c.at_once), c.most_begun, "no memory");
      pool.SetThreads(c.threads);
      for (int i = 0; i < 200; ++i) {
        pool.Begin(
            std::make_unique<LoggedTask>(log, "K" + std::to_string(i % 7), i));
        want.push_back(std::to_string(i));
      }
      EXPECT_EQ(want, Reasons(pool.Finish({})));
    }
    EXPECT_EQ(0, log.two_of_a_key);
    EXPECT_LE(log.most_running, static_cast<int>(std::max<size_t>(
                                    1, std::min(c.threads, c.at_once))));
    for (const auto& [key, numbers] : log.made)
      EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << key;
  }
}

// Updates begun while others run are made at once beside them, as many as
// the threads: each of these waits for all the others to have started.
TEST(UpdatePoolTest, UpdatesBegunRunSideBySide) {
  for (const int count : {2, 3, 6}) {
    SCOPED_TRACE(count);
    Log log;
    UpdatePool pool(LimitsOf(log, 8), 64, "no memory");
    pool.SetThreads(8);
    for (int i = 0; i < count; ++i)
      pool.Begin(std::make_unique<LoggedTask>(
          log, "K" + std::to_string(i), i, [&log, count](bool, bool*, auto*) {
            log.WaitUntil([&] { return log.most_running == count; },
                          "the others never started");
          }));
    EXPECT_EQ(static_cast<size_t>(count), pool.Finish({}).size());
    EXPECT_EQ(std::vector<std::string>{}, log.faults);
  }
}

// One that ran short is made again alone, once the others have let go of
// what they hold (settle), its second try's outcome in its place; those
// begun after it wait for it.
TEST(UpdatePoolTest, OneThatRanShortIsMadeAgainAlone) {
  for (const size_t threads : {0, 4}) {
    SCOPED_TRACE(threads);
    Log log;
    int tries = 0, alone_running = -1;
    UpdatePool pool(LimitsOf(log, 8), 64, "no memory");
    pool.SetThreads(threads);
    pool.Begin(std::make_unique<LoggedTask>(log, "A", 0));
    pool.Begin(std::make_unique<LoggedTask>(
        log, "SHORT", 1, [&](bool alone, bool* again, auto*) {
          ++tries;
          *again = !alone;
          if (alone) {
            std::lock_guard<std::mutex> lock(log.mutex);
            alone_running = log.running;
          }
        }));
    for (int i = 2; i < 10; ++i)
      pool.Begin(std::make_unique<LoggedTask>(log, "B" + std::to_string(i), i));
    const std::vector<AddOutcome> outcomes = pool.Finish({});
    ASSERT_EQ(10u, outcomes.size());
    EXPECT_TRUE(outcomes[1].added);
    EXPECT_EQ("1", outcomes[1].reason);
    EXPECT_EQ(2, tries);
    EXPECT_EQ(1, alone_running);
    EXPECT_EQ(1, log.settles);
  }
}

// An update whose later steps go on elsewhere is done, and Finish returns,
// only once they are over.
TEST(UpdatePoolTest, LaterStepsMustEndBeforeTheUpdateIsDone) {
  Log log;
  std::function<void()> over;
  UpdatePool pool(LimitsOf(log, 8), 64, "no memory");
  pool.SetThreads(2);
  pool.Begin(std::make_unique<LoggedTask>(
      log, "A", 0, [&](bool, bool*, LaterSteps* later) {
        std::lock_guard<std::mutex> lock(log.mutex);
        over = later->over;
        later->later = true;
      }));
  pool.WaitFor("A");  // made, its later steps not over
  EXPECT_EQ(0u, pool.Done());
  over();
  EXPECT_EQ(1u, pool.Done());
  EXPECT_EQ(std::vector<std::string>{"0"}, Reasons(pool.Finish({})));
}

// An update that could not be begun for want of memory fails in its place,
// and so does every one begun after it until the outcomes are fetched.
TEST(UpdatePoolTest, NoMemoryToBeginFailsInItsPlace) {
  Log log;
  UpdatePool pool(LimitsOf(log, 8), 64, "no memory");
  pool.SetThreads(2);
  pool.Begin(std::make_unique<LoggedTask>(log, "A", 0));
  pool.Begin(nullptr);
  pool.Begin(std::make_unique<LoggedTask>(log, "B", 2));
  const std::vector<AddOutcome> outcomes = pool.Finish({});
  EXPECT_EQ((std::vector<std::string>{"0", "no memory", "no memory"}),
            Reasons(outcomes));
  EXPECT_TRUE(outcomes[0].added);
  EXPECT_FALSE(outcomes[2].added);
  pool.Begin(std::make_unique<LoggedTask>(log, "C", 3));
  EXPECT_EQ(std::vector<std::string>{"3"}, Reasons(pool.Finish({})));
}

}  // namespace
}  // namespace veskar
