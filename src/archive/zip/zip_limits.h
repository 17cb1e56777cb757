// How much the ZIP archiver does at once, fitted to what the process may
// have: its open files (ulimit -n) and its address space (ulimit -v). Each
// update being made holds its archive and new version open, each commit
// waiting holds both until its rename, each thread its stack and its own
// malloc arena. The pools are sized from the limits when the first update
// begins; where a descriptor, memory or a thread still cannot be had, the
// archiver does fewer at once from then on (Shortages) and tries again,
// and the run says so once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::zip {

// What the process may have and has, read when the first update begins.
struct ProcessLimits {
  uint64_t files = 0;          // descriptors it may have open; 0: no limit
  uint64_t files_open = 0;     // of which are open
  uint64_t address_space = 0;  // bytes of address space; 0: no limit
  uint64_t address_used = 0;   // of which are taken
  uint64_t thread_stack = 0;   // bytes a new thread's stack takes

  static ProcessLimits Now();
};

// How much the archiver does at once.
struct Pools {
  // Threads that make begun updates; none: each is made as it is begun.
  size_t updaters = 8;
  // Updates handed over and not yet committed, at most; one at least.
  size_t pending_commits = 64;
  // Threads that commit them; none: each is committed as it is handed over.
  size_t committers = 48;
  // Threads that close replaced archives, and the descriptors that may
  // wait for them; none: each is closed by its committer.
  size_t closers = 4;
  size_t pending_closes = 64;
  // Nameless new versions made ahead on a thread of their own; none: each
  // is made when it is needed.
  size_t spares = 4;

  bool operator==(const Pools&) const = default;
};

// The pools that fit `limits`: as above where they are far off.
Pools PoolsFor(const ProcessLimits& limits);

// What an update could not have.
enum class Shortage { kNone, kFiles, kMemory, kThreads };

// The shortage a reason tells of: "Too many open files" (or a reason that
// ends in the system's words for it), "out of memory"; kNone for any other.
Shortage ShortageIn(std::string_view reason);

// The shortages an archiver met, shared by its parts on any thread. Each
// lack of descriptors or memory halves what they do at once from then on;
// each kind is told once, for the run to say.
class Shortages {
 public:
  // Needs no memory: it may be called where none is left.
  void Met(Shortage kind);
  // `most` as it stands after the halvings so far; at least one where
  // `most` is.
  size_t Scaled(size_t most) const;
  bool Any() const { return halvings_.load() > 0; }
  // What was met and not told yet, one line each: "too many open files:
  // fewer archives at once".
  std::vector<std::string> TakeRemarks();

 private:
  static constexpr unsigned kMostHalvings = 6;
  std::atomic<unsigned> halvings_{0};
  std::atomic<unsigned> met_{0};  // a bit for each kind met
  std::atomic<unsigned> told_{0};
};

}  // namespace veskar::zip
