#include "archive/zip/zip_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "archive/zip/zip_reasons.h"

namespace veskar::zip {
namespace {

// Descriptors the rest of the run may hold open beside the archiver's own
// at its most: the journal and its folder while it is made, the report,
// the folder a flush opens, a format's program with its pipe, /dev/null
// and the process's descriptor, the interpreter's batch file.
constexpr uint64_t kFilesKept = 10;
// Held by each update being made: the old archive, its new version, and a
// member's file or the archive's folder while it is opened.
constexpr uint64_t kFilesPerUpdate = 3;
// Held by each commit waiting: the old archive and its new version.
constexpr uint64_t kFilesPerCommit = 2;

// Address space the run takes besides the threads' stacks and arenas: the
// list and its work files in memory, each update's old central directory,
// new entries and the bytes read ahead, libzip's reading of them.
constexpr uint64_t kMemoryKept = uint64_t{128} << 20;
// What glibc reserves for the malloc arena of each thread that allocates
// (HEAP_MAX_SIZE on a 64-bit system).
constexpr uint64_t kArenaSize = uint64_t{64} << 20;
constexpr uint64_t kDefaultStack = uint64_t{8} << 20;

uint64_t CountOpenFiles() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return 3;
  uint64_t count = 0;
  while (struct dirent* e = ::readdir(listing))
    if (e->d_name[0] != '.') ++count;
  ::closedir(listing);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

// The process's size, from /proc: its first field counts pages. A plain
// read, as with no memory to spare a stream may not be had.
uint64_t AddressSpaceUsed() {
  char text[256];
  ssize_t n = -1;
  if (int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); fd >= 0) {
    n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
  }
  if (n <= 0) return 0;
  text[n] = '\0';
  const long page = ::sysconf(_SC_PAGESIZE);
  return std::strtoull(text, nullptr, 10) *
         static_cast<uint64_t>(page > 0 ? page : 4096);
}

uint64_t ThreadStack() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  return size > 0 ? size : kDefaultStack;
}

// `part` of `whole`'s share of `count`, rounded down.
size_t Share(size_t part, size_t whole, uint64_t count) {
  return static_cast<size_t>(part * count / whole);
}

}  // namespace

ProcessLimits ProcessLimits::Now() {
  ProcessLimits limits;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    limits.files = limit.rlim_cur;
    limits.files_open = CountOpenFiles();
  }
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    limits.address_space = limit.rlim_cur;
    limits.address_used = AddressSpaceUsed();
  }
  limits.thread_stack = ThreadStack();
  return limits;
}

Pools PoolsFor(const ProcessLimits& limits) {
  Pools pools;
  if (limits.files != 0) {
    const uint64_t taken = limits.files_open + kFilesKept;
    const uint64_t free = limits.files > taken ? limits.files - taken : 0;
    pools.updaters = static_cast<size_t>(std::min<uint64_t>(8, free / 24));
    pools.spares = static_cast<size_t>(std::min<uint64_t>(4, free / 64));
    pools.closers = static_cast<size_t>(std::min<uint64_t>(4, free / 32));
    pools.pending_closes =
        static_cast<size_t>(std::min<uint64_t>(64, free / 8));
    const uint64_t others =
        kFilesPerUpdate * std::max<uint64_t>(pools.updaters, 1) + pools.spares +
        pools.closers + pools.pending_closes;
    const uint64_t commits =
        free > others ? (free - others) / kFilesPerCommit : 0;
    pools.pending_commits =
        static_cast<size_t>(std::clamp<uint64_t>(commits, 1, 64));
    pools.committers = std::min<size_t>(48, pools.pending_commits);
  }
  if (limits.address_space != 0) {
    const uint64_t taken = limits.address_used + kMemoryKept;
    const uint64_t room =
        limits.address_space > taken ? limits.address_space - taken : 0;
    const uint64_t threads = room / (limits.thread_stack + kArenaSize);
    const size_t spare_thread = pools.spares > 0 ? 1 : 0;
    const size_t wanted =
        pools.updaters + pools.committers + pools.closers + spare_thread;
    if (threads < wanted) {
      // Each kind keeps its share of the threads there are.
      pools.updaters = Share(pools.updaters, wanted, threads);
      pools.committers = Share(pools.committers, wanted, threads);
      pools.closers = Share(pools.closers, wanted, threads);
      if (Share(spare_thread, wanted, threads) == 0) pools.spares = 0;
    }
  }
  if (pools.closers == 0) pools.pending_closes = 0;
  return pools;
}

Shortage ShortageIn(std::string_view reason) {
  if (reason == reasons::kTooManyOpenFiles ||
      reason == reasons::kTooManyOpenFilesInSystem ||
      reason.ends_with(": Too many open files") ||
      reason.ends_with(": Too many open files in system"))
    return Shortage::kFiles;
  if (reason == reasons::kOutOfMemory ||
      reason.ends_with(": Cannot allocate memory"))
    return Shortage::kMemory;
  return Shortage::kNone;
}

void Shortages::Met(Shortage kind) {
  if (kind == Shortage::kNone) return;
  met_.fetch_or(1u << static_cast<unsigned>(kind));
  // A thread that cannot be had leaves its pool smaller by itself.
  if (kind == Shortage::kThreads) return;
  unsigned now = halvings_.load();
  while (now < kMostHalvings &&
         !halvings_.compare_exchange_weak(now, now + 1)) {
  }
}

size_t Shortages::Scaled(size_t most) const {
  if (most == 0) return 0;
  return std::max<size_t>(1, most >> halvings_.load());
}

std::vector<std::string> Shortages::TakeRemarks() {
  const unsigned met = met_.load();
  const unsigned fresh = met & ~told_.fetch_or(met);
  std::vector<std::string> remarks;
  const auto said = [&](Shortage kind, const char* what) {
    if (fresh & (1u << static_cast<unsigned>(kind)))
      remarks.push_back(std::string(what) + ": fewer archives at once");
  };
  said(Shortage::kFiles, "too many open files");
  said(Shortage::kMemory, "out of memory");
  said(Shortage::kThreads, "no more threads to be had");
  return remarks;
}

}  // namespace veskar::zip
