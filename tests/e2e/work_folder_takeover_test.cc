// A whole run over an area of ARJ archives while the area's owner takes
// over the name of every work folder the run makes: moves the folder away
// and puts a link to a folder of their own in its place, a folder that
// holds FILE_ID.DIZ as a link to a file of root's. Whatever moment each
// takeover lands at, every archive is as it was or holds exactly its
// description, no archive holds the secret, their folder and the secret are
// never opened, written or removed, and the folders moved away are left
// empty.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/access_watch.h"
#include "support/scratch_dir.h"
#include "support/veskar_binary.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

constexpr int kArchives = 40;
const std::string kSecret = "root's secret, never to be archived\r\n";

std::string ArchiveName(int i) { return "GAME" + std::to_string(i) + ".ARJ"; }
std::string Readme(int i) {
  return "Readme of game " + std::to_string(i) + ".\r\n";
}
std::string Description(int i) {
  return "Game number " + std::to_string(i) + ".";
}

// The area's owner, on a thread of their own: told by inotify of each work
// folder the run makes, they take its name over at once or after a few
// changes in it (the folder's number decides how many), so that the
// takeovers land on every step of an update. It ends when told to, having
// read what was left to tell.
class Intruder {
 public:
  explicit Intruder(const std::string& theirs) : theirs_(theirs) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    area_watch_ = ::inotify_add_watch(inotify_, ".", IN_CREATE | IN_ONLYDIR);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Intruder() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    EXPECT_EQ(::write(stop_, &one, sizeof one), 8);
    thread_.join();
    ::close(inotify_);
    ::close(stop_);
  }
  // The work folders the run made, and how many of them were taken over.
  int made() const { return made_; }
  int taken_over() const { return taken_over_; }

 private:
  struct Watched {
    std::string name;
    int changes_left;
  };

  void Loop() {
    // Bounded however the run goes: a takeover per work folder, a few
    // events each.
    for (int round = 0; round < 100000; ++round) {
      struct pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      const bool stopping = fds[1].revents & POLLIN;
      Read(!stopping);
      if (stopping) return;
    }
  }

  // Reads the events there are; takes names over only with `act`.
  void Read(bool act) {
    alignas(struct inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e =
            reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += sizeof(struct inotify_event) + e->len;
        if (e->wd == area_watch_) {
          const std::string name = e->len ? e->name : "";
          if (!(e->mask & IN_ISDIR) || !name.starts_with(".VESKAR-")) continue;
          ++made_;
          const int changes = made_ % 6;
          if (!act) continue;
          if (changes == 0) {
            TakeOver(name);
            continue;
          }
          const int wd = ::inotify_add_watch(
              inotify_, name.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
          if (wd >= 0) watched_[wd] = {name, changes};
        } else if (auto it = watched_.find(e->wd); it != watched_.end()) {
          if (act && --it->second.changes_left == 0) {
            TakeOver(it->second.name);
            ::inotify_rm_watch(inotify_, e->wd);
            watched_.erase(it);
          }
        }
      }
    }
  }

  void TakeOver(const std::string& name) {
    const std::string moved = "MOVED" + std::to_string(taken_over_ + 1);
    if (::rename(name.c_str(), moved.c_str()) != 0) return;
    ++taken_over_;
    ::symlink(theirs_.c_str(), name.c_str());
  }

  const std::string theirs_;
  int inotify_ = -1, stop_ = -1, area_watch_ = -1;
  std::map<int, Watched> watched_;
  int made_ = 0, taken_over_ = 0;
  std::thread thread_;
};

TEST(WorkFolderTakeoverE2eTest, NoArchiveTakesTheSecretAndTheirFolderStays) {
  ScratchDir dir;
  // Their folder, beside the area's archives: FILE_ID.DIZ and X0/FILE_ID.DIZ
  // lead to the secret; A.ARJ, the name of the archiver's copy, holds the
  // secret's words as its FILE_ID.DIZ.
  const std::string theirs = dir.path() + "/outside/theirs";
  const std::string secret = dir.path() + "/outside/secret";
  fs::create_directories("outside/theirs/X0");
  dir.Write("outside/secret", kSecret);
  dir.Write("outside/theirs/FILE_ID.DIZ", kSecret);
  ASSERT_EQ(
      Shell("cd outside/theirs && arj a -y A.ARJ FILE_ID.DIZ "
            ">/dev/null 2>&1 && ln -sf " +
            secret + " FILE_ID.DIZ && ln -s " + secret + " X0/FILE_ID.DIZ"),
      0);
  const auto theirs_before = Contents(theirs);

  std::string list;
  fs::create_directory(".src");
  for (int i = 1; i <= kArchives; ++i) {
    std::ofstream(".src/README.TXT", std::ios::binary) << Readme(i);
    ASSERT_EQ(Shell("cd .src && arj a -y ../" + ArchiveName(i) +
                    " README.TXT >/dev/null 2>&1"),
              0);
    list += ArchiveName(i) + " " + Description(i) + "\r\n";
  }
  fs::remove_all(".src");
  std::ofstream("FILES.BBS", std::ios::binary) << list;
  std::map<std::string, std::string> made;
  for (int i = 1; i <= kArchives; ++i)
    made[ArchiveName(i)] = ReadFile(ArchiveName(i));

  BinaryRun run;
  std::string seen;
  int folders = 0, taken_over = 0;
  {
    AccessWatch watch({theirs, secret});
    Intruder intruder(theirs);
    run = RunBinary("-q -r - FILES.BBS /DEF");
    intruder.Stop();
    seen = watch.Seen();
    folders = intruder.made();
    taken_over = intruder.taken_over();
  }
  SCOPED_TRACE(std::to_string(taken_over) + " of " + std::to_string(folders) +
               " work folders taken over");
  // 2: some archives were not updated, their work folder taken over as it
  // was made.
  EXPECT_TRUE(run.status == 0 || run.status == 2) << run.status << run.err;
  // Every archive's update made a work folder, which the intruder saw.
  EXPECT_GE(folders, kArchives);

  EXPECT_EQ(seen, "");
  EXPECT_EQ(Contents(theirs), theirs_before);
  EXPECT_EQ(ReadFile(secret), kSecret);

  for (int i = 1; i <= kArchives; ++i) {
    const std::string name = ArchiveName(i);
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(name);
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    if (bytes == made[name]) {
      EXPECT_NE(run.out.find("failed\t" + name), std::string::npos) << run.out;
      continue;
    }
    EXPECT_EQ(Shell("arj t -y " + name + " >/dev/null 2>&1"), 0);
    fs::create_directory(".extracted");
    ASSERT_EQ(Shell("cd .extracted && arj x -y ../" + name + " >/dev/null"), 0);
    const std::map<std::string, std::string> want = {
        {"FILE_ID.DIZ", Description(i) + " \r\n"}, {"README.TXT", Readme(i)}};
    EXPECT_EQ(Contents(".extracted"), want);
    fs::remove_all(".extracted");
  }

  // What the run made in a folder taken over went with it: each is left
  // empty where it was moved to.
  for (int k = 1; k <= taken_over; ++k) {
    const std::string moved = "MOVED" + std::to_string(k);
    EXPECT_TRUE(fs::is_directory(moved)) << moved;
    EXPECT_TRUE(fs::is_empty(moved)) << moved;
  }
}

}  // namespace
}  // namespace veskar
