// An uploader who races the run from a process of its own: while real runs
// of veskar go over a few hundred archives, it puts a symbolic link to a
// secret outside the area, or a FIFO, in place of FILE_ID.DIZ whenever it
// finds a regular file there. However the race falls, every run ends, opens
// nothing outside the area, leaves no work file behind, and each archive
// either holds exactly its own description or is reported not updated and
// is as it was. Under the built-in interpreter the run keeps FILE_ID.DIZ in
// memory, so the uploader never finds it and every archive is updated. Run
// as root, the runs go again as an ordinary user.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

constexpr RunAs kNobody = {65534, 65534};
// The uploader who owns the area, as root runs the tests: neither the
// sysop nor the run's ordinary user.
constexpr RunAs kUploader = {65533, 65533};
constexpr int kArchives = 300;
constexpr int kRunsEach = 2;
constexpr char kSecret[] = "the board's secret\n";

std::string ArchiveName(int n) { return "A" + std::to_string(n) + ".ZIP"; }
std::string Description(int n) {
  return "Archive number " + std::to_string(n) + ".";
}

// The bytes of each archive's FILE_ID.DIZ, read by Python's zipfile (a
// reader of its own), one process for all of them; an archive without one
// is missing.
std::map<std::string, std::string> Descriptions() {
  std::string out;
  Shell(
      "python3 -c 'import glob, zipfile\n"
      "for a in sorted(glob.glob(\"*.ZIP\")):\n"
      "  z = zipfile.ZipFile(a)\n"
      "  if \"FILE_ID.DIZ\" in z.namelist():\n"
      "    print(a, z.read(\"FILE_ID.DIZ\").hex())\n'",
      &out);
  std::map<std::string, std::string> found;
  std::istringstream lines(out);
  for (std::string name, hex; lines >> name >> hex;) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(
          static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    found[name] = bytes;
  }
  return found;
}

// The archives standard error says were not updated.
std::set<std::string> NotUpdated(const std::string& err) {
  std::set<std::string> names;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(": not updated: ");
    if (line.rfind("veskar: ", 0) == 0 && at != std::string::npos)
      names.insert(line.substr(8, at - 8));
  }
  return names;
}

// The uploader's loop, in a process of its own until it is killed: each
// time FILE_ID.DIZ is a regular file, a link to `secret` (or a FIFO) made
// under a spare name is renamed over it.
pid_t StartUploader(const std::string& secret, bool fifo, bool switch_user) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (switch_user &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kUploader.gid) != 0 ||
       ::setuid(kUploader.uid) != 0))
    ::_exit(126);
  for (;;) {
    struct stat st;
    if (::lstat("FILE_ID.DIZ", &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (fifo ? ::mkfifo("SPARE", 0666) : ::symlink(secret.c_str(), "SPARE"))
      continue;
    ::rename("SPARE", "FILE_ID.DIZ");
  }
}

// Waits for the run to end, for a minute at the most: a run that is right
// ends in well under a second.
bool Ends(const ProgramRun& run) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, run.pid(), 0));
  if (process < 0) return true;  // already reaped
  pollfd ended = {process, POLLIN, 0};
  int ready;
  do ready = ::poll(&ended, 1, 60000);
  while (ready < 0 && errno == EINTR);
  ::close(process);
  return ready > 0;
}

void RaceRuns(std::optional<RunAs> user) {
  const bool root = ::geteuid() == 0;
  for (bool fifo : {false, true}) {
    for (int round = 0; round < kRunsEach; ++round) {
      SCOPED_TRACE(std::string(fifo ? "a FIFO" : "a link to a secret") +
                   (user ? ", as an ordinary user" : "") + ", run " +
                   std::to_string(round + 1));
      ScratchDir dir;
      const std::string outside = dir.path() + "/OUTSIDE";
      const std::string area = dir.path() + "/AREA";
      fs::create_directory(outside);
      fs::create_directory(area);
      dir.Write("OUTSIDE/SECRET", kSecret);
      fs::current_path(area);
      MakeZip("TEMPLATE.ZIP", {{"README.TXT", "an archive"}});
      std::string list;
      for (int n = 1; n <= kArchives; ++n) {
        fs::copy_file("TEMPLATE.ZIP", ArchiveName(n));
        list += ArchiveName(n) + " " + Description(n) + "\r\n";
      }
      fs::remove("TEMPLATE.ZIP");
      dir.Write("AREA/FILES.BBS", list);
      // The area is the uploader's and open to the run's user, who owns
      // the archives and the list; the secret is the run's user's to read.
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(area.c_str(), 0777), 0);
      if (root) {
        ASSERT_EQ(::chown(area.c_str(), kUploader.uid, kUploader.gid), 0);
        if (user) {
          ASSERT_EQ(Shell("chown " + std::to_string(user->uid) + ":" +
                          std::to_string(user->gid) + " *.ZIP FILES.BBS"),
                    0);
        }
      }
      const std::string before = ReadFile(outside + "/SECRET");
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(::inotify_add_watch(watch, outside.c_str(),
                                    IN_OPEN | IN_ACCESS | IN_MODIFY |
                                        IN_ATTRIB | IN_CREATE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO),
                0);

      const pid_t uploader = StartUploader(outside + "/SECRET", fifo, root);
      ProgramRun run({VeskarBinaryFor(user), "-q", "FILES.BBS", "/DEF"},
                     std::nullopt, Output::kCaptured, user);
      const bool ended = Ends(run);
      ::kill(uploader, SIGKILL);
      ::waitpid(uploader, nullptr, 0);
      ASSERT_TRUE(ended) << "the run did not end";
      const int status = run.Finish();
      EXPECT_TRUE(status == 0 || status == 2) << status << run.err();

      // Nothing outside was opened or changed.
      char events[4096];
      EXPECT_LT(::read(watch, events, sizeof events), 0)
          << "the run reached outside the area";
      ::close(watch);
      EXPECT_EQ(ReadFile(outside + "/SECRET"), before);
      std::set<std::string> outside_names;
      for (const auto& e : fs::directory_iterator(outside))
        outside_names.insert(e.path().filename());
      EXPECT_EQ(outside_names, std::set<std::string>{"SECRET"});

      // Each archive holds exactly its own description, or is named as
      // not updated and holds none.
      const std::map<std::string, std::string> held = Descriptions();
      const std::set<std::string> not_updated = NotUpdated(run.err());
      // Nothing of the run's stands under FILE_ID.DIZ on disk to be taken.
      EXPECT_EQ(status, 0) << run.err();
      EXPECT_EQ(not_updated, std::set<std::string>{});
      for (int n = 1; n <= kArchives; ++n) {
        const std::string name = ArchiveName(n);
        auto it = held.find(name);
        if (not_updated.count(name)) {
          EXPECT_TRUE(it == held.end()) << name << " holds " << it->second;
        } else {
          ASSERT_TRUE(it != held.end()) << name << " was not updated";
          EXPECT_EQ(it->second, Description(n) + " \r\n") << name;
        }
      }
      // No work file of the run's is left: what is there besides the
      // archives, the list and the working list is the uploader's.
      for (const auto& e : fs::directory_iterator(area)) {
        const std::string name = e.path().filename();
        if (e.is_symlink() || !e.is_regular_file()) continue;
        EXPECT_TRUE(name.ends_with(".ZIP") || name == "FILES.BBS" ||
                    name == "FILELIST.DOC")
            << name << " was left behind";
        EXPECT_EQ(ReadFile(e.path()).find("secret"), std::string::npos) << name;
      }
      fs::current_path(dir.path());
    }
  }
}

TEST(RacingUploaderE2eTest, EveryArchiveGetsItsOwnDescriptionOrNone) {
  RaceRuns(std::nullopt);
  if (::geteuid() == 0) RaceRuns(kNobody);
}

}  // namespace
}  // namespace veskar
