// The floor of rewriting every archive of a folder durably, with none of
// VESKAR's own work: for each *.ZIP a nameless new file beside it, the old
// bytes copied in by the kernel (a clone where the file system shares
// extents, as XFS with reflink does), a few bytes more at its end, an fsync,
// a name for it, the rename over the old archive, and one fsync of the
// folder at the end; THREADS archives at once (default 16). No archive is
// read, checked or locked, so this is what a run that replaces each archive
// by a new, flushed file cannot go below.
//
// With a BATCH, the new versions are made durable by batches instead of one
// by one: THREADS at once write BATCH new versions without flushing them,
// then the batch is flushed together, then its renames are made, then the
// next batch; one fsync of the folder at the end, as above. Either way an
// archive is replaced only by a new version already on disk.
//
//   rewrite_floor_bench DIR [THREADS [BATCH [syncfs|fsyncs|group]]]
//
// syncfs (the default with a BATCH): one syncfs of the file system for the
// batch. fsyncs: every new version of the batch fsynced at once, each on its
// thread, the renames only once all have returned. group: the writing never
// stops for a flush; one thread takes whatever new versions are written (up
// to BATCH), makes them durable with one syncfs and renames them, while the
// others write the next (at most four batches written ahead).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool EndsWithZip(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".ZIP") == 0;
}

// Writes the new version of `name` in the folder `dir` into a nameless file,
// returned in `*fresh`; false, with a message, on a failure.
bool WriteNew(int dir, const std::string& name, int* fresh) {
  const int old = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (old < 0) return perror(name.c_str()), false;
  *fresh = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (*fresh < 0) return perror("O_TMPFILE"), close(old), false;
  bool ok = true;
  off_t copied = 0;
  for (;;) {
    const ssize_t n =
        copy_file_range(old, nullptr, *fresh, nullptr, size_t{1} << 30, 0);
    if (n < 0) ok = (perror("copy_file_range"), false);
    if (n <= 0) break;
    copied += n;
  }
  static const char kTail[64] = "FILE_ID.DIZ and a new central directory";
  if (ok && pwrite(*fresh, kTail, sizeof kTail, copied) != sizeof kTail)
    ok = (perror("pwrite"), false);
  close(old);
  return ok;
}

// Names the flushed new version `fresh` and renames it over `name`.
bool PutInPlace(int dir, const std::string& name, int fresh, int number) {
  const std::string temporary = ".floor-" + std::to_string(number);
  if (linkat(fresh, "", dir, temporary.c_str(), AT_EMPTY_PATH) != 0)
    return perror("linkat"), false;
  if (renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
    return perror("renameat"), false;
  return true;
}

// Runs `work(i)` for every i below `count` on `threads` threads.
template <typename Work>
bool OnThreads(size_t count, int threads, const Work& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < std::max(threads, 1); ++t)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < count;)
        if (!work(i)) failed = true;
    });
  for (std::thread& w : workers) w.join();
  return !failed;
}

// Writes every new version on `threads` threads while one more makes those
// written durable, up to `batch` at a time with one syncfs, and renames
// them.
bool GroupCommit(int dir, const std::vector<std::string>& names, int threads,
                 size_t batch) {
  std::mutex mutex;
  std::condition_variable written, flushed;
  std::deque<std::pair<size_t, int>> waiting;  // written, not yet durable
  size_t ended = 0;                            // written or failed
  bool ok = true;
  std::thread flusher([&] {
    size_t done = 0;
    while (done < names.size()) {
      std::vector<std::pair<size_t, int>> taken;
      {
        std::unique_lock<std::mutex> lock(mutex);
        written.wait(lock, [&] { return !waiting.empty() || ended > done; });
        while (!waiting.empty() && taken.size() < batch) {
          taken.push_back(waiting.front());
          waiting.pop_front();
        }
        if (taken.empty()) {  // only failures ended since
          done = ended;
          continue;
        }
      }
      if (syncfs(dir) != 0) perror("syncfs"), exit(1);
      for (auto [index, fresh] : taken) {
        if (!PutInPlace(dir, names[index], fresh, static_cast<int>(index)))
          ok = false;
        close(fresh);
      }
      std::lock_guard<std::mutex> lock(mutex);
      done += taken.size();
      flushed.notify_all();
    }
  });
  const bool written_all = OnThreads(names.size(), threads, [&](size_t i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      flushed.wait(lock, [&] { return waiting.size() < 4 * batch; });
    }
    int fresh = -1;
    const bool done = WriteNew(dir, names[i], &fresh);
    std::lock_guard<std::mutex> lock(mutex);
    ++ended;
    if (done) {
      waiting.emplace_back(i, fresh);
    } else if (fresh >= 0) {
      close(fresh);
    }
    written.notify_one();
    return done;
  });
  flusher.join();
  return written_all && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5 ||
      (argc == 5 && strcmp(argv[4], "syncfs") != 0 &&
       strcmp(argv[4], "fsyncs") != 0 && strcmp(argv[4], "group") != 0)) {
    fprintf(stderr, "usage: %s DIR [THREADS [BATCH [syncfs|fsyncs|group]]]\n",
            argv[0]);
    return 64;
  }
  const int threads = argc >= 3 ? atoi(argv[2]) : 16;
  const size_t batch = argc >= 4 ? static_cast<size_t>(atol(argv[3])) : 0;
  const bool one_syncfs = argc < 5 || strcmp(argv[4], "syncfs") == 0;
  const bool group = argc == 5 && strcmp(argv[4], "group") == 0;
  const int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return perror(argv[1]), 1;
  std::vector<std::string> names;
  DIR* listing = fdopendir(dup(dir));
  if (listing == nullptr) return perror(argv[1]), 1;
  while (const dirent* e = readdir(listing))
    if (e->d_type == DT_REG && EndsWithZip(e->d_name))
      names.emplace_back(e->d_name);
  closedir(listing);

  bool ok = true;
  if (batch == 0) {
    ok = OnThreads(names.size(), threads, [&](size_t i) {
      int fresh = -1;
      bool done = WriteNew(dir, names[i], &fresh);
      if (done && fsync(fresh) != 0) done = (perror("fsync"), false);
      done = done && PutInPlace(dir, names[i], fresh, static_cast<int>(i));
      if (fresh >= 0) close(fresh);
      return done;
    });
  } else if (group) {
    ok = GroupCommit(dir, names, threads, batch);
  } else {
    for (size_t first = 0; first < names.size(); first += batch) {
      const size_t count = std::min(batch, names.size() - first);
      std::vector<int> fresh(count, -1);
      std::vector<char> written(count, 0);
      ok = OnThreads(count, threads,
                     [&](size_t i) {
                       written[i] =
                           WriteNew(dir, names[first + i], &fresh[i]) &&
                           (one_syncfs || fsync(fresh[i]) == 0 ||
                            (perror("fsync"), false));
                       return written[i] != 0;
                     }) &&
           ok;
      if (one_syncfs && syncfs(dir) != 0) return perror("syncfs"), 1;
      for (size_t i = 0; i < count; ++i) {
        if (written[i] && !PutInPlace(dir, names[first + i], fresh[i],
                                      static_cast<int>(first + i)))
          ok = false;
        if (fresh[i] >= 0) close(fresh[i]);
      }
    }
  }
  if (fsync(dir) != 0) return perror("fsync of the folder"), 1;
  close(dir);
  return ok ? 0 : 1;
}
