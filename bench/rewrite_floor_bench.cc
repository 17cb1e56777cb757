// The floor of rewriting every archive of a folder durably, with none of
// VESKAR's own work: for each *.ZIP a nameless new file beside it, the old
// bytes copied in by the kernel (a clone where the file system shares
// extents, as XFS with reflink does), a few bytes more at its end, an fsync,
// a name for it, the rename over the old archive, and one fsync of the
// folder at the end; THREADS archives at once (default 16). No archive is
// read, checked or locked, so this is what a run that replaces each archive
// by a new, flushed file cannot go below.
//
//   rewrite_floor_bench DIR [THREADS]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool EndsWithZip(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".ZIP") == 0;
}

// Rewrites `name` in the folder `dir`; false, with a message, on a failure.
bool Rewrite(int dir, const std::string& name, int number) {
  const int old = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (old < 0) return perror(name.c_str()), false;
  const int fresh = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fresh < 0) return perror("O_TMPFILE"), close(old), false;
  bool ok = true;
  off_t copied = 0;
  for (;;) {
    const ssize_t n =
        copy_file_range(old, nullptr, fresh, nullptr, size_t{1} << 30, 0);
    if (n < 0) ok = (perror("copy_file_range"), false);
    if (n <= 0) break;
    copied += n;
  }
  static const char kTail[64] = "FILE_ID.DIZ and a new central directory";
  if (ok && pwrite(fresh, kTail, sizeof kTail, copied) != sizeof kTail)
    ok = (perror("pwrite"), false);
  if (ok && fsync(fresh) != 0) ok = (perror("fsync"), false);
  const std::string temporary = ".floor-" + std::to_string(number);
  if (ok && linkat(fresh, "", dir, temporary.c_str(), AT_EMPTY_PATH) != 0)
    ok = (perror("linkat"), false);
  if (ok && renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
    ok = (perror("renameat"), false);
  close(fresh);
  close(old);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s DIR [THREADS]\n", argv[0]);
    return 64;
  }
  const int threads = argc == 3 ? atoi(argv[2]) : 16;
  const int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return perror(argv[1]), 1;
  std::vector<std::string> names;
  DIR* listing = fdopendir(dup(dir));
  if (listing == nullptr) return perror(argv[1]), 1;
  while (const dirent* e = readdir(listing))
    if (e->d_type == DT_REG && EndsWithZip(e->d_name))
      names.emplace_back(e->d_name);
  closedir(listing);

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < std::max(threads, 1); ++t)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < names.size();)
        if (!Rewrite(dir, names[i], static_cast<int>(i))) failed = true;
    });
  for (std::thread& w : workers) w.join();
  if (fsync(dir) != 0) return perror("fsync of the folder"), 1;
  close(dir);
  return failed ? 1 : 0;
}
