// Conversion plus archive check on a generated file area: a list of N
// entries and a directory listing of N archive names, for N = 10,000 and
// 100,000, so that the growth shows. Each run is a child process in a fresh
// temporary directory, so its peak memory is its own.
//
// The listing command is answered by a stand-in that writes N names into
// ZIPNAME.DOC; REN is done through the directory. Nine of every ten entries
// have their archive listed. The archives listed are there as empty files,
// as DIR lists them from the folder, so that the check finds the listing's
// names in the folder's table of names as in a run.
//
// After the check, the format guard's look at the working list: on a list
// read in its own format (a read of FILELIST.DOC), and on the extended list
// read as plain /DEF, where it reads the list again in each other format.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/channels.h"
#include "base/directory.h"
#include "base/screen.h"
#include "convert/converters.h"
#include "run/command_line.h"
#include "run/format_guard.h"
#include "shell/command_runner.h"
#include "shell/workplace.h"

namespace veskar {
namespace {

enum class Format { kDef, kPcb, kExtended, kExtendedAsDef };

std::string ArchiveName(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%07ld.ZIP", i);
  return name;
}

// Listed archives: every entry's archive but every tenth, and as many
// others, so that the listing also holds N names.
bool Listed(long i) { return i % 10 != 0; }

// Calls `visit` with each of the N names the listing gives, in its order.
template <typename Visit>
void ForEachListed(long n, Visit visit) {
  long listed = 0;
  for (long i = 0; listed < n; ++i) {
    if (i >= n || Listed(i)) {
      visit(ArchiveName(i));
      ++listed;
    }
  }
}

class BenchCommands : public CommandRunner {
 public:
  BenchCommands(Directory& directory, long n) : directory_(directory), n_(n) {}

 protected:
  CommandResult Execute(std::string_view line) override {
    if (line.substr(0, 4) == "DIR ") return Listing();
    if (line.substr(0, 4) == "REN ") {
      std::string from, to;
      directory_.Resolve("FILELIST.$$$", &from);
      directory_.Resolve("FILELIST.DOC", &to);
      return {directory_.Rename(from, to) == FsStatus::kOk ? 0 : 1, ""};
    }
    return {1, "Bad command or file name"};
  }

 private:
  CommandResult Listing() {
    std::string found;
    directory_.Resolve("ZIPNAME.DOC", &found);
    std::unique_ptr<FileHandle> file;
    directory_.OpenForWriting(found, &file);
    std::string chunk;
    ForEachListed(n_, [&](const std::string& name) {
      chunk += name + "\r\n";
      if (chunk.size() > 60000) {
        file->Write(chunk.data(), chunk.size());
        chunk.clear();
      }
    });
    file->Write(chunk.data(), chunk.size());
    file->Close();
    return {};
  }

  Directory& directory_;
  long n_;
};

void WriteList(Format format, long n) {
  FILE* f = std::fopen("LIST", "wb");
  for (long i = 0; i < n; ++i) {
    std::string name = ArchiveName(i);
    if (format == Format::kDef) {
      std::fprintf(f, "%s  A description of archive %ld, with some words\r\n",
                   name.c_str(), i);
    } else if (format == Format::kExtended ||
               format == Format::kExtendedAsDef) {
      std::fprintf(f,
                   "%s  03/04/1995 10:12 PM  %ld Bytes\r\n"
                   "                                 A description of archive "
                   "%ld,\r\n"
                   "                                 | and its second line\r\n",
                   name.c_str(), 1000 + i, i);
    } else {
      std::fprintf(f,
                   "%-12s  %6ld  01-01-95  A description of archive %ld\r\n"
                   "                               | and its second line\r\n",
                   name.c_str(), 1000 + i, i);
    }
  }
  std::fclose(f);
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kDef:
      return "/DEF";
    case Format::kPcb:
      return "/PCB";
    case Format::kExtended:
      return "/DEF --extended";
    case Format::kExtendedAsDef:
      return "extended /DEF";
  }
  return "";
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

long MaxRssKb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// In the child: set up, run, print one line of figures.
int RunOne(Format format, long n) {
  WriteList(format, n);
  ForEachListed(n, [](const std::string& name) {
    std::fclose(std::fopen(name.c_str(), "wb"));
  });
  long rss_before = MaxRssKb();
  auto directory = MakeRealDirectory();
  Screen screen;
  Channels channels(*directory);
  BenchCommands commands(*directory, n);
  Workplace w{screen, channels, commands};

  double cpu0 = CpuSeconds();
  auto wall0 = std::chrono::steady_clock::now();
  CommandLine line;
  line.list_name = "LIST";
  line.code = format == Format::kPcb ? "/PCB" : "/DEF";
  line.extended = format == Format::kExtended;
  if (format == Format::kDef || format == Format::kExtendedAsDef) {
    ConvertDefList(w, "LIST");
  } else if (format == Format::kExtended) {
    ConvertExtendedDefList(w, "LIST");
  } else {
    ConvertPcbList(w, "LIST");
  }
  double cpu_convert = CpuSeconds() - cpu0;
  float found = CheckArchives(w);
  double cpu = CpuSeconds() - cpu0;
  double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0)
          .count();
  auto guard0 = std::chrono::steady_clock::now();
  double guard_cpu0 = CpuSeconds();
  bool misread = !MisreadingOf(*directory, line).empty();
  double guard_cpu = CpuSeconds() - guard_cpu0;
  double guard_wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - guard0)
          .count();
  std::printf(
      "%-15s %7ld entries  found %7.0f  cpu %.3f s (convert %.3f, "
      "check %.3f)  wall %.3f s  peak rss %ld KB (%ld KB before)  format "
      "guard cpu %.3f s wall %.3f s (%s)\n",
      FormatName(format), n, found, cpu, cpu_convert, cpu - cpu_convert, wall,
      MaxRssKb(), rss_before, guard_cpu, guard_wall,
      misread ? "stops" : "reads well");
  std::fflush(stdout);
  return found == n - (n + 9) / 10 ? 0 : 1;
}

int Child(Format format, long n) {
  std::string dir_template =
      (std::filesystem::temp_directory_path() / "veskar-bench-XXXXXX").string();
  if (!mkdtemp(dir_template.data())) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_template.c_str()) != 0) _exit(2);
    _exit(RunOne(format, n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir_template);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace
}  // namespace veskar

int main() {
  using veskar::Format;
  int failures = 0;
  for (Format format :
       {Format::kDef, Format::kPcb, Format::kExtended, Format::kExtendedAsDef})
    for (long n : {10000L, 100000L}) failures += veskar::Child(format, n) != 0;
  if (failures)
    std::printf("%d runs did not find what they should\n", failures);
  return failures ? 1 : 0;
}
