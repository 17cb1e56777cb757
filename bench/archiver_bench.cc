// Adding FILE_ID.DIZ to 1,000 archives of 20 KB to 2 MB, against the floor
// for a durable rewrite (cp -r of the same archives, then sync) and against
// Info-ZIP's zip called once per archive. All three run on fresh copies of
// the same archives in one scratch folder under /tmp.
//
//   archiver_bench [count]

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archiver.h"

namespace {

int Run(const std::string& command) {
  int status = std::system(command.c_str());
  if (status != 0)
    std::fprintf(stderr, "archiver_bench: failed (%d): %s\n", status,
                 command.c_str());
  return status;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

std::string ArchiveName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "U%05d.ZIP", i);
  return name;
}

// Archives as a board holds them: a few entries each, a short text and the
// rest data that does not compress (stored, so that making them is quick;
// copying them costs the same as deflated data of that size).
void MakeArchives(const std::string& root, int count) {
  std::mt19937_64 random(1994);
  std::uniform_real_distribution<double> log_size(std::log(20e3),
                                                  std::log(2e6));
  std::uniform_int_distribution<int> entries(2, 5);
  Run("mkdir -p '" + root + "/src' '" + root + "/work'");
  std::string script = "set -e; cd '" + root + "/work'\n";
  for (int i = 0; i < count; ++i) {
    size_t size = static_cast<size_t>(std::exp(log_size(random)));
    int n = entries(random);
    std::string files;
    for (int e = 0; e < n; ++e) {
      std::string file = root + "/work/" + std::to_string(i) + "_" +
                         std::to_string(e) + ".DAT";
      std::ofstream out(file, std::ios::binary);
      size_t part = e == 0 ? 600 : (size - 600) / (n - 1);
      if (e == 0) {
        for (size_t k = 0; k < part; k += 30)
          out << "Read me first, then play.    \n";
      } else {
        std::vector<uint64_t> block(part / 8 + 1);
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(part));
      }
      files += ' ';
      files += std::to_string(i);
      files += '_';
      files += std::to_string(e);
      files += ".DAT";
    }
    script +=
        "zip -q -0 ../src/" + ArchiveName(i) + files + " && rm" + files + "\n";
  }
  std::ofstream(root + "/make.sh") << script;
  Run("sh '" + root + "/make.sh'");
}

// The least any safe rewrite does per archive: copy it whole in the kernel
// to a new file, fsync that, rename it over the old one.
double CopyFsyncRename(const std::string& dir, int count) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::string path = dir + "/" + ArchiveName(i), temporary = path + ".TMP";
    int in = open(path.c_str(), O_RDONLY);
    int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat st;
    fstat(in, &st);
    loff_t from = 0, to = 0;
    while (from < st.st_size &&
           copy_file_range(in, &from, out, &to, st.st_size - from, 0) > 0) {
    }
    fsync(out);
    close(out);
    rename(temporary.c_str(), path.c_str());
    close(in);
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(fd);
  close(fd);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  char pattern[] = "/tmp/veskar-archiver-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string root = pattern;
  std::printf("making %d archives in %s ...\n", count, root.c_str());
  MakeArchives(root, count);
  std::ofstream(root + "/FILE_ID.DIZ", std::ios::binary)
      << "THE BEST DOOR GAME OF 1994, NOW WITH\r\nANSI MUSIC AND A NEW "
         "BANK.\r\n";
  Run("du -sh '" + root + "/src' && sync");

  auto start = std::chrono::steady_clock::now();
  Run("cp -r '" + root + "/src' '" + root + "/copy' && sync");
  const double copy_time = Seconds(start);

  Run("cp -r '" + root + "/src' '" + root + "/zip' && sync");
  start = std::chrono::steady_clock::now();
  Run("cd '" + root +
      "' && for f in zip/*.ZIP; do zip -q \"$f\" FILE_ID.DIZ; done");
  const double zip_time = Seconds(start);
  Run("sync");  // zip does not flush; shown apart, for what durability adds to
                // it
  const double zip_sync_time = Seconds(start);

  Run("cp -r '" + root + "/src' '" + root + "/ours' && sync");
  auto archiver = veskar::MakeZipArchiver();
  int failed = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::string messages, reason;
    if (!archiver->Add(root + "/ours/" + ArchiveName(i),
                       {{root + "/FILE_ID.DIZ", "FILE_ID.DIZ"}}, &messages,
                       &reason)) {
      if (failed++ < 5)
        std::fprintf(stderr, "%s: %s\n", ArchiveName(i).c_str(),
                     reason.c_str());
    }
  }
  // Commits still pending are finished by the flush.
  const double adds_time = Seconds(start);
  for (const veskar::ArchiveFailure& f :
       archiver->FlushDirectory(root + "/ours")) {
    if (failed++ < 5)
      std::fprintf(stderr, "%s: %s\n", f.archive_host_path.c_str(),
                   f.reason.c_str());
  }
  const double our_time = Seconds(start);

  Run("cp -r '" + root + "/src' '" + root + "/floor' && sync");
  const double floor_time = CopyFsyncRename(root + "/floor", count);

  std::printf("cp -r + sync:             %7.3f s\n", copy_time);
  std::printf("zip -q loop:              %7.3f s\n", zip_time);
  std::printf("zip -q loop, then sync:   %7.3f s\n", zip_sync_time);
  std::printf("archiver (+ one flush):   %7.3f s   (%d failed)\n", our_time,
              failed);
  std::printf("  of which the adds:       %7.3f s   (the rest: the flush)\n",
              adds_time);
  std::printf(
      "copy, fsync, rename each: %7.3f s   (a plain safe rewrite, for scale)\n",
      floor_time);
  std::printf("archiver / (cp + sync):   %7.2f   (target: at most 2)\n",
              our_time / copy_time);
  std::printf("zip loop / archiver:      %7.2f   (target: at least 5)\n",
              zip_time / our_time);
  Run("cd '" + root +
      "/ours' && for f in $(ls | head -20); do unzip -tq $f > /dev/null || "
      "echo BAD $f; done");
  Run("rm -rf '" + root + "'");
  return failed == 0 ? 0 : 1;
}
