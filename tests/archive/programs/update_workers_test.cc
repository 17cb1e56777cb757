// The worker threads of the formats' archivers, with jobs of the test's
// that wait for one another: how many are made at once, in what order,
// and where their outcomes go.
#include "archive/programs/update_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace veskar {
namespace {

// What the jobs of a test share: how many are being made, the most that
// ever were at once, and the names of those done, in the order they were.
class Stage {
 public:
  // Notes a job begun, and waits until `together` are being made at once
  // (or have been); false if that never comes, as when the workers make
  // fewer at once: the test then fails instead of hanging.
  bool Start(size_t together = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++making_;
    most_ = std::max(most_, making_);
    changed_.notify_all();
    return changed_.wait_for(lock, kNever, [&] { return most_ >= together; });
  }
  // Waits until the job `name` is done; false if that never comes.
  bool WaitFor(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kNever, [&] {
      return std::find(done_.begin(), done_.end(), name) != done_.end();
    });
  }
  void End(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    --making_;
    done_.push_back(name);
    changed_.notify_all();
  }
  size_t most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }
  void ResetMost() {
    std::lock_guard<std::mutex> lock(mutex_);
    most_ = making_;
  }
  std::vector<std::string> done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

 private:
  // Far longer than any job here takes: reached only when the workers
  // would never let the awaited moment come.
  static constexpr std::chrono::seconds kNever{60};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t making_ = 0, most_ = 0;
  std::vector<std::string> done_;
};

// A job named `name` that waits on `stage` for `together` at once, then
// for the job `after`, if one is named; its outcome's reason is its name,
// or what it waited for in vain.
UpdateWorkers::Job Waiting(Stage& stage, std::string name, size_t together = 1,
                           std::string after = "", bool answered = true) {
  return [&stage, name, together, after, answered] {
    UpdateWorkers::Made made;
    made.answered = answered;
    made.outcome.reason = name;
    if (!stage.Start(together))
      made.outcome.reason += ": never " + std::to_string(together) + " at once";
    else if (!after.empty() && !stage.WaitFor(after))
      made.outcome.reason += ": " + after + " never done";
    stage.End(name);
    return made;
  };
}

std::vector<std::string> Reasons(const std::vector<AddOutcome>& outcomes) {
  std::vector<std::string> reasons;
  for (const AddOutcome& o : outcomes) reasons.push_back(o.reason);
  return reasons;
}

using Names = std::vector<std::string>;

// Once an update has answered, several are made at once, and each outcome
// comes back in its place, though the first begun is done last.
TEST(UpdateWorkersTest, SeveralAreMadeAtOnceAndTheOutcomesKeepTheirOrder) {
  UpdateGate gate(3);
  UpdateWorkers workers(gate);
  Stage stage;
  workers.Begin("FIRST.ARJ", Waiting(stage, "first"));
  EXPECT_EQ(Reasons(workers.Finish({})), Names{"first"});

  workers.Begin("A.ARJ", Waiting(stage, "a", 3, "c"));
  workers.Begin("B.ARJ", Waiting(stage, "b", 3, "c"));
  workers.Begin("C.ARJ", Waiting(stage, "c", 3));
  std::vector<size_t> told;
  const std::vector<AddOutcome> outcomes =
      workers.Finish([&](size_t done) { told.push_back(done); });
  EXPECT_EQ(Reasons(outcomes), (Names{"a", "b", "c"}));
  EXPECT_EQ(stage.done().at(1), "c");
  EXPECT_EQ(stage.most(), 3u);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 3u);
  for (size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i], told[i - 1]);
  EXPECT_EQ(workers.Done(), 0u);
}

// Until an update has had its programs answer, one at a time: a program
// that hangs on every archive is met once, not on several at once.
TEST(UpdateWorkersTest, OneAtATimeUntilAnUpdateHasAnswered) {
  UpdateGate gate(4);
  UpdateWorkers workers(gate);
  Stage stage;
  workers.Begin("HUNG.ARJ", Waiting(stage, "hung", 1, "", false));
  workers.Begin("NEXT.ARJ", Waiting(stage, "next"));
  workers.Begin("A.ARJ", Waiting(stage, "a", 2));
  workers.Begin("B.ARJ", Waiting(stage, "b", 2));
  EXPECT_EQ(Reasons(workers.Finish({})), (Names{"hung", "next", "a", "b"}));
  EXPECT_EQ(stage.done().at(0), "hung");
  EXPECT_EQ(stage.done().at(1), "next");
  EXPECT_EQ(stage.most(), 2u);
}

// The updates of one archive, in any spelling the caller's key folds, go
// one after the other in the order begun, while another archive's go on
// beside them; gates shared by two worker sets start theirs in the order
// begun across both.
TEST(UpdateWorkersTest, AnArchivesUpdatesGoInTheOrderBegun) {
  UpdateGate gate(2);
  UpdateWorkers arj(gate), lzh(gate);
  Stage stage;
  arj.Begin("FIRST.ARJ", Waiting(stage, "first"));
  arj.Finish({});
  // The first update of GAME.ARJ waits for OTHER.LZH, begun after it, so
  // that the second, were it not held back, would be done before it.
  arj.Begin("GAME.ARJ", Waiting(stage, "game 1", 2, "other"));
  arj.Begin("GAME.ARJ", Waiting(stage, "game 2"));
  lzh.Begin("OTHER.LZH", Waiting(stage, "other", 2));
  EXPECT_EQ(Reasons(arj.Finish({})), (Names{"game 1", "game 2"}));
  EXPECT_EQ(Reasons(lzh.Finish({})), Names{"other"});
  EXPECT_EQ(stage.done(), (Names{"first", "other", "game 1", "game 2"}));
}

// No update is made before the calling thread waits for one, and when a
// wait ends none is still being made, another worker set's neither: the
// calling thread then opens files of its own, which a fork beside it
// would hold copies of.
TEST(UpdateWorkersTest, UpdatesAreMadeOnlyWhileTheCallerWaits) {
  UpdateGate gate(2);
  UpdateWorkers arj(gate), lzh(gate);
  Stage stage;
  arj.Begin("FIRST.ARJ", Waiting(stage, "first"));
  arj.Finish({});

  // OTHER.LZH, begun first, is let in first, and is still at work when
  // GAME.ARJ is done.
  lzh.Begin("OTHER.LZH", Waiting(stage, "other", 1, "game"));
  arj.Begin("GAME.ARJ", Waiting(stage, "game"));
  EXPECT_EQ(stage.done(), Names{"first"});
  EXPECT_EQ(Reasons(arj.Finish({})), Names{"game"});
  EXPECT_EQ(stage.done(), (Names{"first", "game", "other"}));
  EXPECT_EQ(Reasons(lzh.Finish({})), Names{"other"});
}

// An update that ran short is made again alone, and from then on fewer
// are made at once; the run is told once.
TEST(UpdateWorkersTest, AnUpdateShortOfFilesIsMadeAgainAloneAndFewerAtOnce) {
  struct Case {
    UpdateShortage short_of;
    const char* remark;
  } cases[] = {
      {UpdateShortage::kFiles, "too many open files: fewer archives at once"},
      {UpdateShortage::kProcesses,
       "no more processes to be had: fewer archives at once"},
      {UpdateShortage::kMemory, "out of memory: fewer archives at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remark);
    UpdateGate gate(2);
    UpdateWorkers workers(gate);
    Stage stage;
    workers.Begin("FIRST.ARJ", Waiting(stage, "first"));
    workers.Finish({});

    int tries = 0;
    size_t alone_with = 0;  // others being made at its second try
    workers.Begin("SHORT.ARJ", [&] {
      UpdateWorkers::Made made;
      made.answered = true;
      if (++tries == 1) {
        // Runs short only once the other is being made beside it.
        made.outcome.reason = stage.Start(2) ? "short" : "never 2 at once";
        made.short_of = c.short_of;
        stage.End("short, first try");
        return made;
      }
      stage.ResetMost();
      stage.Start();
      alone_with = stage.most() - 1;
      made.outcome.added = true;
      stage.End("short, again");
      return made;
    });
    workers.Begin("OTHER.ARJ", Waiting(stage, "other", 2));
    workers.Begin("AFTER.ARJ", Waiting(stage, "after"));
    const std::vector<AddOutcome> outcomes = workers.Finish({});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].added) << outcomes[0].reason;
    EXPECT_EQ(outcomes[1].reason, "other");
    EXPECT_EQ(outcomes[2].reason, "after");
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(alone_with, 0u);
    EXPECT_EQ(gate.TakeRemarks(), Names{c.remark});
    EXPECT_EQ(gate.TakeRemarks(), Names{});

    // Half as many at once now: one.
    stage.ResetMost();
    workers.Begin("C.ARJ", Waiting(stage, "c"));
    workers.Begin("D.ARJ", Waiting(stage, "d"));
    workers.Finish({});
    EXPECT_EQ(stage.most(), 1u);
  }
}

TEST(UpdateWorkersTest, ShortagesAreToldByTheirWords) {
  struct Case {
    const char* reason;
    UpdateShortage kind;
  } cases[] = {
      {"Too many open files", UpdateShortage::kFiles},
      {"the new version fails its test: Too many open files",
       UpdateShortage::kFiles},
      {"Too many open files in system", UpdateShortage::kFiles},
      {"out of memory", UpdateShortage::kMemory},
      {"cannot start a process: Resource temporarily unavailable",
       UpdateShortage::kProcesses},
      {"cannot start a process: Resource temporarily unavailable here",
       UpdateShortage::kNone},
      {"arj ended with exit code 3: Too many open files?",
       UpdateShortage::kNone},
      {"arj ended with exit code 2: out of memory", UpdateShortage::kMemory},
      {"the archive changed while it was being updated", UpdateShortage::kNone},
      {"", UpdateShortage::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShortageOfUpdate(c.reason), c.kind) << c.reason;
}

}  // namespace
}  // namespace veskar
