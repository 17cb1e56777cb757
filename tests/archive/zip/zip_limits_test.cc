// How much the ZIP archiver does at once: the pools sized from the
// process's limits, the shortages it meets and says once, and the commit
// queue trying again alone what ran short or was doubtful.
#include "archive/zip/zip_limits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip/zip_commit.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_temporary.h"
#include "support/scratch_dir.h"

namespace veskar::zip {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string Show(const Pools& p) {
  return "updaters " + std::to_string(p.updaters) + ", pending commits " +
         std::to_string(p.pending_commits) + ", committers " +
         std::to_string(p.committers) + ", closers " +
         std::to_string(p.closers) + " (" + std::to_string(p.pending_closes) +
         " waiting), spares " + std::to_string(p.spares);
}

// Whatever the limits, the pools hold no more descriptors and threads than
// the process may have besides what the rest of the run keeps (ten
// descriptors, 128 MiB), commit at least one update, and are whole where
// the limits are far.
TEST(PoolsTest, FitTheLimitsOfTheProcess) {
  struct Case {
    const char* label;
    ProcessLimits limits;
    bool whole;  // the pools of an unlimited process
  } cases[] = {
      {"no limits", {0, 0, 0, 0, 8 * kMiB}, true},
      {"the usual 1024 files", {1024, 7, 0, 0, 8 * kMiB}, true},
      {"256 files", {256, 7, 0, 0, 8 * kMiB}, false},
      {"ulimit -n 20", {20, 7, 0, 0, 8 * kMiB}, false},
      {"no file to spare", {12, 9, 0, 0, 8 * kMiB}, false},
      {"fewer files than are open", {5, 9, 0, 0, 8 * kMiB}, false},
      {"ulimit -v 800000", {0, 0, 800000 * 1024, 40 * kMiB, 8 * kMiB}, false},
      {"big stacks", {0, 0, 4096 * kMiB, 40 * kMiB, 64 * kMiB}, false},
      {"an address space all taken",
       {0, 0, 100 * kMiB, 120 * kMiB, 8 * kMiB},
       false},
      {"both", {20, 7, 800000 * 1024, 40 * kMiB, 8 * kMiB}, false},
  };
  for (const Case& c : cases) {
    const Pools pools = PoolsFor(c.limits);
    SCOPED_TRACE(std::string(c.label) + ": " + Show(pools));
    EXPECT_GE(pools.pending_commits, 1u);
    EXPECT_LE(pools.committers, pools.pending_commits);
    if (pools.closers == 0) {
      EXPECT_EQ(pools.pending_closes, 0u);
    }
    if (c.whole) {
      EXPECT_TRUE(pools == Pools{});
      continue;
    }
    const ProcessLimits& l = c.limits;
    // What is left when the rest of the run has its share; none below none.
    const auto left = [](uint64_t limit, uint64_t taken) {
      return limit > taken ? limit - taken : 0;
    };
    if (l.files != 0) {
      // Three for each update being made (one at least, on the caller's
      // thread), two for each commit waiting, one for each close and
      // spare: within what is left, but for the one update and one commit
      // every run needs.
      const uint64_t held = 3 * std::max<uint64_t>(pools.updaters, 1) +
                            2 * pools.pending_commits + pools.closers +
                            pools.pending_closes + pools.spares;
      EXPECT_LE(held, std::max<uint64_t>(left(l.files, l.files_open + 10), 5))
          << "descriptors held at most: " << held;
    }
    if (l.address_space != 0) {
      // A stack and a malloc arena for each thread.
      const uint64_t threads = pools.updaters + pools.committers +
                               pools.closers + (pools.spares > 0 ? 1 : 0);
      EXPECT_LE(threads * (l.thread_stack + 64 * kMiB),
                left(l.address_space, l.address_used + 128 * kMiB))
          << "threads: " << threads;
    }
  }
}

TEST(ShortagesTest, EachLackIsToldOnceAndHalvesWhatIsDoneAtOnce) {
  struct Case {
    const char* reason;
    Shortage kind;
  } reasons[] = {
      {"Too many open files", Shortage::kFiles},
      {"Too many open files in system", Shortage::kFiles},
      {"the journal /x cannot be made: Too many open files", Shortage::kFiles},
      {"out of memory", Shortage::kMemory},
      {"cannot read: Cannot allocate memory", Shortage::kMemory},
      {"not a ZIP archive", Shortage::kNone},
      {"disk full", Shortage::kNone},
      {"the file Too many open files.DIZ is missing", Shortage::kNone},
  };
  for (const Case& c : reasons)
    EXPECT_EQ(ShortageIn(c.reason), c.kind) << c.reason;

  Shortages shortages;
  EXPECT_EQ(shortages.Scaled(48), 48u);
  EXPECT_TRUE(shortages.TakeRemarks().empty());
  shortages.Met(Shortage::kFiles);
  shortages.Met(Shortage::kFiles);
  shortages.Met(Shortage::kThreads);  // a pool short of threads is smaller
  shortages.Met(Shortage::kNone);     // by itself, and nothing is halved
  EXPECT_EQ(shortages.Scaled(48), 12u);
  EXPECT_EQ(shortages.Scaled(1), 1u);
  EXPECT_EQ(shortages.Scaled(0), 0u);
  EXPECT_EQ(shortages.TakeRemarks(),
            (std::vector<std::string>{
                "too many open files: fewer archives at once",
                "no more threads to be had: fewer archives at once"}));
  shortages.Met(Shortage::kFiles);
  shortages.Met(Shortage::kMemory);
  EXPECT_EQ(shortages.TakeRemarks(),
            std::vector<std::string>{"out of memory: fewer archives at once"});
  EXPECT_TRUE(shortages.TakeRemarks().empty());
  for (int i = 0; i < 20; ++i) shortages.Met(Shortage::kMemory);
  EXPECT_EQ(shortages.Scaled(64), 1u);
}

// Replaces `name` in the directory open as `dir` with `bytes`, through the
// queue.
std::unique_ptr<PendingCommit> NewVersion(
    const std::shared_ptr<const Descriptor>& dir, const std::string& name,
    const std::string& bytes) {
  auto commit = std::make_unique<PendingCommit>();
  struct stat st;
  EXPECT_EQ(0, ::fstat(dir->get(), &st));
  commit->dir_id = {st.st_dev, st.st_ino};
  commit->dir = dir;
  commit->host_path = commit->name = name;
  EXPECT_EQ(0, ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
  commit->vetted = VettedFile::Of(st);
  commit->old_archive.Reset(
      ::openat(dir->get(), name.c_str(), O_RDWR | O_CLOEXEC));
  commit->temporary = std::make_unique<TemporaryFile>(dir->get());
  std::string reason;
  EXPECT_TRUE(commit->temporary->Create(&reason)) << reason;
  EXPECT_TRUE(WriteAt(commit->temporary->fd(), 0, bytes, &reason)) << reason;
  commit->new_size = bytes.size();
  return commit;
}

// A commit whose check runs short or is doubtful is tried once more when no
// other commit runs, and committed if it passes then; a firm refusal is
// reported at once, and what fails twice is reported with its reason.
TEST(CommitQueueTest, WhatRanShortOrWasDoubtfulIsTriedAgainAlone) {
  struct Answer {
    const char* reason;  // null: the check passes
    bool doubtful = false;
  };
  struct Case {
    const char* label;
    Answer first, second;
    int tries;
    const char* failure;  // null: committed
  } cases[] = {
      {"a doubtful refusal, then a pass",
       {"the new version failed its check (not a ZIP archive)", true},
       {nullptr},
       2,
       nullptr},
      {"no descriptor, then a pass",
       {"Too many open files"},
       {nullptr},
       2,
       nullptr},
      {"no memory twice",
       {"out of memory"},
       {"out of memory"},
       2,
       "out of memory"},
      {"doubtful twice",
       {"the new version failed its check (not a ZIP archive)", true},
       {"the new version failed its check (not a ZIP archive)", true},
       2,
       "the new version failed its check (not a ZIP archive)"},
      {"a firm refusal",
       {"cannot set the permissions: Input/output error"},
       {nullptr},
       1,
       "cannot set the permissions: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    for (const char* name : {"T.ZIP", "O1.ZIP", "O2.ZIP", "O3.ZIP"})
      dir.Write(name, "old");
    auto folder = std::make_shared<const Descriptor>(
        ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Shortages shortages;
    BackgroundCloser closer(shortages);
    CommitQueue queue(closer, shortages);
    std::atomic<int> checking{0}, tries{0}, beside_second{0};
    // The others' checks count how many run at once; the second try of
    // T.ZIP's sees how many others run beside it.
    for (const char* name : {"O1.ZIP", "T.ZIP", "O2.ZIP", "O3.ZIP"}) {
      auto commit = NewVersion(folder, name, std::string("new ") + name);
      const bool watched = std::string(name) == "T.ZIP";
      commit->check = [&, watched](PendingCommit& pending, std::string* why) {
        ++checking;
        bool pass = true;
        if (watched) {
          const Answer& answer = ++tries == 1 ? c.first : c.second;
          if (tries == 2) beside_second = checking - 1;
          if (answer.reason) {
            *why = answer.reason;
            pending.doubtful = answer.doubtful;
            pass = false;
          }
        }
        --checking;
        return pass;
      };
      queue.Enqueue(std::move(commit));
    }
    struct stat st;
    ASSERT_EQ(0, ::fstat(folder->get(), &st));
    const DirectoryId id{st.st_dev, st.st_ino};
    std::vector<CommitQueue::Renames> renames;
    std::vector<ArchiveFailure> failures = queue.Finish(&id, &renames);
    ASSERT_EQ(renames.size(), 1u);
    std::vector<std::string> committed = renames[0].archives;
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(beside_second, 0) << "the second try was not alone";
    std::sort(committed.begin(), committed.end());
    std::vector<std::string> others = {"O1.ZIP", "O2.ZIP", "O3.ZIP"};
    if (c.failure) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].archive_host_path, "T.ZIP");
      EXPECT_EQ(failures[0].reason, c.failure);
      EXPECT_EQ(committed, others);
      EXPECT_EQ(dir.Read("T.ZIP"), "old");
    } else {
      EXPECT_TRUE(failures.empty()) << failures[0].reason;
      others.insert(others.begin() + 3, "T.ZIP");
      EXPECT_EQ(committed, others);
      EXPECT_EQ(dir.Read("T.ZIP"), "new T.ZIP");
    }
    std::string left;
    Shell("ls -A | grep -v '^[OT][0-9]*\\.ZIP$' || true", &left);
    EXPECT_EQ(left, "") << "a temporary file was left behind";
  }
}

}  // namespace
}  // namespace veskar::zip
