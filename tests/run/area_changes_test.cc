// The whole program on the real directory of an area whose uploader swaps
// one name at one step of the run (see HostileDirectory): whatever stands
// at a name once the run has made, written, renamed or removed it, nothing
// outside the area is opened or changed, and each archive is as it was or
// holds exactly its own description. Each swap is made with each plant.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archiver.h"
#include "base/channels.h"
#include "base/run_marker.h"
#include "base/screen.h"
#include "run/options.h"
#include "run/program.h"
#include "shell/interpreter.h"
#include "support/hostile_directory.h"
#include "support/scratch_dir.h"
#include "support/shown.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using Step = HostileDirectory::Step;
using Plant = HostileDirectory::Plant;

class QuietTerminal : public Terminal {
 public:
  std::string err;
  bool OutputIsTerminal() override { return false; }
  bool InputIsTerminal() override { return false; }
  void WriteOut(std::string_view) override {}
  void WriteErr(std::string_view bytes) override { err += bytes; }
  void Flush() override {}
  void WaitForKey(const Interruption*) override {}
};

class NoSignal : public Interruption {
 public:
  int Signal() const override { return 0; }
};

constexpr char kSecret[] = "the board's secret\n";
constexpr int kArchives = 3;

std::string ArchiveName(int n) { return "A" + std::to_string(n) + ".ZIP"; }
std::string Description(int n) { return "Archive " + std::to_string(n) + "."; }

// Every path under `folder` with its kind and bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    all[e.path().string()] = std::to_string(st.st_mode) + ":" +
                             (S_ISREG(st.st_mode) ? ReadFile(e.path()) : "");
  }
  return all;
}

// Watches a folder and the files in it for any open, read or change.
class Watch {
 public:
  explicit Watch(const std::string& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(),
                        IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB |
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                            IN_MOVED_TO);
  }
  ~Watch() { ::close(fd_); }
  bool ok() const { return fd_ >= 0; }
  // The names the events seen so far concern ("." for the folder itself).
  std::set<std::string> Touched() const {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        names.insert(e->len ? std::string(e->name) : ".");
        at += sizeof(inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

struct Row {
  Step after;
  const char* name;
  // What a run comes to with each plant (a link to the secret, a link to a
  // folder outside, a FIFO, a folder): its exit status and the archives
  // that hold their description ("2:13": status 2, the first and third).
  const char* with[4];
  int count = 1;
};

constexpr Plant kPlants[] = {Plant::kLinkToSecret, Plant::kLinkToFolder,
                             Plant::kFifo, Plant::kFolder};

// Each step of a run over three archives after which a name of the area
// can be swapped, and what a run comes to with each plant. A file the run
// reads back, renames or adds is what it wrote, whatever stands at its
// name; a name it writes again finds the plant there and stops the run; a
// name it removes goes whatever it has become, but for a folder, which
// stops the run; a name taken where the run renames a file to it leaves
// nothing of the run's to read there.
const Row kRows[] = {
    // The working list, the listing of archives and their check.
    {Step::kClosed, "FILELIST.DOC", {"0:123", "0:123", "0:123", "1:"}},
    {Step::kClosed, "ZIPNAME.DOC", {"0:123", "0:123", "0:123", "1:"}},
    {Step::kClosed, "FILELIST.$$$", {"0:123", "0:123", "0:123", "0:123"}},
    {Step::kRemoved, "FILELIST.DOC", {"1:", "1:", "1:", "1:"}},
    {Step::kRenamedTo, "FILELIST.DOC", {"0:123", "0:123", "0:123", "0:123"}},
    // Numbering, naming and pairing.
    {Step::kClosed, "NUMFILE.DOC", {"0:123", "0:123", "0:123", "1:"}},
    {Step::kRemoved, "NUMFILE.DOC", {"1:", "1:", "1:", "1:"}},
    {Step::kRenamedTo, "NUMFILE.DOC", {"0:123", "0:123", "0:123", "1:"}},
    {Step::kClosed, "FILENAME.DOC", {"0:123", "0:123", "0:123", "1:123"}},
    // The description files: the rename takes a folder planted in place of
    // one to FILE_ID.DIZ, whose removal then stops the run.
    {Step::kMade, "2.TXT", {"0:123", "0:123", "0:123", "1:12"}},
    {Step::kClosed, "2.TXT", {"0:123", "0:123", "0:123", "1:12"}},
    // The insertion: each archive's batch, its rename and the removal of
    // FILE_ID.DIZ after it.
    {Step::kClosed, "TEMP.BAT", {"1:1", "1:1", "1:1", "1:1"}},
    {Step::kRenamedTo, "FILE_ID.DIZ", {"0:123", "0:123", "0:123", "1:1"}},
    {Step::kRenamedTo, "FILE_ID.DIZ", {"0:123", "0:123", "0:123", "1:123"}, 3},
    {Step::kRemoved, "FILE_ID.DIZ", {"2:13", "2:13", "2:13", "1:1"}},
};

std::string Updated(const std::string& area) {
  std::string updated;
  for (int n = 1; n <= kArchives; ++n) {
    const std::string archive = area + "/" + ArchiveName(n);
    const std::string diz = Unzip(archive, "FILE_ID.DIZ");
    if (diz == Description(n) + " \r\n") {
      updated += std::to_string(n);
    } else {
      EXPECT_EQ(diz, "") << ArchiveName(n)
                         << " got bytes not its own: " << Shown(diz);
    }
    EXPECT_EQ(Unzip(archive, "README.TXT"), ArchiveName(n));
  }
  return updated;
}

// The entries of the area that are neither an archive, the list or the
// working list, nor what the uploader planted (no regular file).
std::set<std::string> Leftovers(const std::string& area) {
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(area)) {
    const std::string name = e.path().filename();
    if (e.is_symlink() || !e.is_regular_file()) continue;
    if (name.ends_with(".ZIP") || name == "FILES.BBS" || name == "FILELIST.DOC")
      continue;
    left.insert(name);
  }
  return left;
}

// The outcome of a run of the whole program in `root`, as a row gives it.
std::string RunWith(const HostileDirectory::Swap& swap,
                    const std::string& root) {
  const std::string area = root + "/AREA", outside = root + "/OUTSIDE";
  fs::create_directory(area);
  fs::create_directory(outside);
  std::ofstream(outside + "/SECRET") << kSecret;
  fs::current_path(area);
  std::string list;
  for (int n = 1; n <= kArchives; ++n) {
    MakeZip(ArchiveName(n), {{"README.TXT", ArchiveName(n)}});
    list += ArchiveName(n) + " " + Description(n) + "\r\n";
  }
  std::ofstream("FILES.BBS", std::ios::binary) << list;
  const auto before = Snapshot(outside);

  int status;
  std::string err;
  {
    Watch watch(outside);
    EXPECT_TRUE(watch.ok());
    HostileDirectory directory(swap, outside + "/SECRET", outside);
    QuietTerminal terminal;
    ArchiverPolicy policy;
    policy.empty_keeps_existing = true;
    std::unique_ptr<Archiver> archiver = MakeArchiver(policy);
    Screen screen;
    BuiltinInterpreter commands(screen, directory, *archiver);
    Channels channels(directory);
    std::unique_ptr<RunMarker> marker = MakeRealRunMarker();
    NoSignal no_signal;
    Seams seams{terminal, directory, commands, screen,       channels,
                *marker,  no_signal, nullptr,  std::string()};
    status = RunVeskar(ParseOptions({"-q", "FILES.BBS", "/DEF"}), seams);
    err = terminal.err;
    EXPECT_TRUE(directory.swapped()) << "the run never made that step";
    EXPECT_EQ(watch.Touched(), std::set<std::string>{}) << "outside reached";
  }
  EXPECT_EQ(Snapshot(outside), before);
  EXPECT_EQ(Leftovers(area), std::set<std::string>{});
  const std::string updated = Updated(area);
  // The secret is in no file of the area, nor said.
  for (const auto& e : fs::directory_iterator(area)) {
    if (!e.is_symlink() && e.is_regular_file()) {
      EXPECT_EQ(ReadFile(e.path()).find("secret"), std::string::npos)
          << e.path();
    }
  }
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  fs::current_path(root);
  return std::to_string(status) + ":" + updated;
}

TEST(AreaChangesTest, NoSwapBetweenTwoStepsTurnsTheRunAgainstTheBoard) {
  for (const Row& row : kRows) {
    for (size_t p = 0; p < std::size(kPlants); ++p) {
      const HostileDirectory::Swap swap{row.after, row.name, kPlants[p],
                                        row.count};
      SCOPED_TRACE(Describe(swap));
      ScratchDir root;
      EXPECT_EQ(RunWith(swap, root.path()), row.with[p]);
    }
  }
}

}  // namespace
}  // namespace veskar
