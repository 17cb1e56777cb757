// A file area callers upload into, tried as one of them would: names,
// links and file kinds planted to turn a run against the board. Each row
// plants one thing in an area of good archives and states what must hold
// afterwards: the exit status, what standard error says, that nothing
// outside the area was created or changed, and that every other archive
// was updated. Run as root, each row runs again as an ordinary user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

constexpr RunAs kNobody = {65534, 65534};

// Every file under `folder` with its bytes and mode: what a row must not
// change outside the area.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> all;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    all[e.path().string()] = std::to_string(st.st_mode) + ":" +
                             (e.is_regular_file() ? ReadFile(e.path()) : "");
  }
  return all;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// A COMMAND.COM written on a Unix shell, as a sysop might: the archiver's
// command becomes a shell command line, which the shell then reads, names
// and all. So a name that a shell reads as more than a name really runs
// here. (The run's own names, for REN, hold a $ that only a DOS
// interpreter takes as it is.)
constexpr char kShellInterpreter[] =
    "#!/bin/sh\n"
    "[ \"$1\" = /C ] || exit 1\n"
    "run() {\n"
    "  case \"$1\" in\n"
    "    '@ECHO OFF') ;;\n"
    "    DIR*) ls | grep -i '\\.zip$' | sort > ZIPNAME.DOC ;;\n"
    "    REN*) set -f; set -- $1; mv \"$2\" \"$3\" ;;\n"
    "    PKZIP*) eval \"zip -q ${1#PKZIP -A }\" ;;\n"
    "    TEMP.BAT) tr -d '\\r' < TEMP.BAT | while IFS= read -r l; do\n"
    "                run \"$l\" || exit 1; done ;;\n"
    "    *) exit 1 ;;\n"
    "  esac\n"
    "}\n"
    "run \"$2\"\n"
    "wait\n";

struct Row {
  const char* what;
  // Plants the hostile thing in the area (the current folder); `outside` is
  // a folder beside it that the run must leave as it is.
  std::function<void(const std::string& outside)> plant;
  bool external_interpreter;
  int want_status;
  std::set<std::string> want_err;
  // The planted archives, which are not updated; every other one is.
  std::set<std::string> planted_archives;
};

const Row kRows[] = {
    {"a symbolic link as FILELIST.DOC",
     [](const std::string& outside) {
       fs::create_symlink(outside + "/VICTIM", "FILELIST.DOC");
     },
     false,
     1,
     {"veskar: FILELIST.DOC: a symbolic link; VESKAR writes only its own "
      "regular files"},
     {}},
    {"a dangling symbolic link as FILELIST.DOC",
     [](const std::string& outside) {
       fs::create_symlink(outside + "/NEW", "FILELIST.DOC");
     },
     false,
     1,
     {"veskar: FILELIST.DOC: a symbolic link; VESKAR writes only its own "
      "regular files"},
     {}},
    {"a dangling symbolic link as the marker",
     [](const std::string& outside) {
       fs::create_symlink(outside + "/NEW", "VESKAR.RUN");
     },
     false,
     1,
     {"veskar: VESKAR.RUN: a symbolic link; VESKAR writes only its own "
      "regular files"},
     {}},
    {"a symbolic link as a work file",
     [](const std::string& outside) {
       fs::create_symlink(outside + "/VICTIM", "TEMP.BAT");
     },
     false,
     1,
     {"veskar: TEMP.BAT: a symbolic link; VESKAR writes only its own regular "
      "files"},
     {}},
    {"a FIFO as FILELIST.DOC",
     [](const std::string&) { ASSERT_EQ(::mkfifo("FILELIST.DOC", 0666), 0); },
     false,
     1,
     {"veskar: FILELIST.DOC: a FIFO; VESKAR writes only its own regular files"},
     {}},
    {"a FIFO as the list",
     [](const std::string&) {
       fs::remove("FILES.BBS");
       ASSERT_EQ(::mkfifo("FILES.BBS", 0666), 0);
     },
     false,
     1,
     {"veskar: FILES.BBS: not a regular file"},
     {}},
    {"a folder as FILELIST.DOC",
     [](const std::string&) { fs::create_directory("FILELIST.DOC"); },
     false,
     1,
     {"veskar: FILELIST.DOC: a folder; VESKAR writes only its own regular "
      "files"},
     {}},
    {"a hard link to a file outside as the marker",
     [](const std::string& outside) {
       fs::create_hard_link(outside + "/VICTIM", "VESKAR.RUN");
     },
     false,
     1,
     {"veskar: VESKAR.RUN: not a regular file of its own (a link, or a file "
      "with other names)"},
     {}},
    {"a hard link to a file outside as FILELIST.DOC",
     [](const std::string& outside) {
       fs::create_hard_link(outside + "/VICTIM", "FILELIST.DOC");
     },
     false,
     0,
     {},
     {}},
    {"names a shell reads as commands, under an outside interpreter",
     [](const std::string&) {
       // Each runs mktemp, which makes a file in TMPDIR, outside, if a
       // shell reads the name.
       for (const char* name : {"`mktemp`.ZIP", "&mktemp&.ZIP"}) {
         MakeZip(name, {{"README.TXT", name}});
         std::ofstream("FILES.BBS", std::ios::app | std::ios::binary)
             << name << " Planted.\r\n";
       }
     },
     true,
     2,
     {"veskar: `mktemp`.ZIP: not updated: a name the command interpreter "
      "could misread",
      "veskar: &mktemp&.ZIP: not updated: a name the command interpreter "
      "could misread"},
     {"`mktemp`.ZIP", "&mktemp&.ZIP"}},
    {"names an archiver reads as a pattern or as options, under an outside "
     "interpreter",
     [](const std::string&) {
       // Handed over, *.ZIP would take every archive of the area into one,
       // and -rf.ZIP would be options.
       for (const char* name : {"*.ZIP", "GOOD?.ZIP", "-rf.ZIP"}) {
         MakeZip(name, {{"README.TXT", name}});
         std::ofstream("FILES.BBS", std::ios::app | std::ios::binary)
             << name << " Planted.\r\n";
       }
     },
     true,
     2,
     {"veskar: *.ZIP: not updated: a name with * or ? or a leading - is not "
      "handed to an outside interpreter",
      "veskar: GOOD?.ZIP: not updated: a name with * or ? or a leading - is "
      "not handed to an outside interpreter",
      "veskar: -rf.ZIP: not updated: a name with * or ? or a leading - is not "
      "handed to an outside interpreter"},
     {"*.ZIP", "GOOD?.ZIP", "-rf.ZIP"}},
};

// Runs each row in an area of three good archives, as the user `user`
// when given.
void RunRows(std::optional<RunAs> user) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.what) + (user ? ", as an ordinary user" : ""));
    ScratchDir dir;
    const std::string outside = dir.path() + "/OUTSIDE";
    const std::string area = dir.path() + "/AREA";
    fs::create_directory(outside);
    fs::create_directory(area);
    dir.Write("OUTSIDE/VICTIM", "the board's own file\n");
    dir.Write("SHELL.SH", kShellInterpreter);
    ::chmod((dir.path() + "/SHELL.SH").c_str(), 0755);
    fs::current_path(area);
    std::string list;
    for (const char* name : {"GOOD1.ZIP", "GOOD2.ZIP", "GOOD3.ZIP"}) {
      MakeZip(name, {{"README.TXT", name}});
      list += std::string(name) + " A good one.\r\n";
    }
    dir.Write("AREA/FILES.BBS", list);
    row.plant(outside);
    if (user) {
      // What the run must not reach is open to that user too, so that only
      // VESKAR's care keeps it as it is.
      ASSERT_EQ(
          Shell("chmod a+rx '" + dir.path() + "' && chown -R 65534:65534 '" +
                area + "' && chmod -R a+rwX '" + outside + "'"),
          0);
    }
    const auto before = Snapshot(outside);

    std::vector<std::string> argv = {VeskarBinaryFor(user), "FILES.BBS",
                                     "/DEF"};
    if (row.external_interpreter)
      argv.insert(argv.begin(), {"/usr/bin/env", "TMPDIR=" + outside,
                                 "COMSPEC=" + dir.path() + "/SHELL.SH"});
    ProgramRun run(argv, std::nullopt, Output::kCaptured, user);
    EXPECT_EQ(run.Finish(), row.want_status) << run.err();
    EXPECT_EQ(Lines(WithoutSummary(run.err())), row.want_err);
    EXPECT_EQ(Snapshot(outside), before);
    for (auto& e : fs::directory_iterator(area)) {
      const std::string name = e.path().filename();
      if (name.size() < 4 || name.substr(name.size() - 4) != ".ZIP") continue;
      const std::string diz = Unzip(name, "FILE_ID.DIZ");
      if (row.want_status == 1 || row.planted_archives.count(name)) {
        EXPECT_EQ(diz, "") << name << " was changed";
      } else {
        EXPECT_EQ(diz, "A good one. \r\n") << name << " was not updated";
      }
      EXPECT_EQ(Unzip(name, "README.TXT"), name);
    }
    fs::current_path(dir.path());
  }
}

TEST(HostileAreaE2eTest, NothingPlantedTurnsTheRunAgainstTheBoard) {
  RunRows(std::nullopt);
  if (::geteuid() == 0) RunRows(kNobody);
}

// The value of the extended attribute `name` of `path`; empty when it has
// none.
std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "" : std::string(value, static_cast<size_t>(n));
}

// An ACL that lets user 65534 read and write, as the kernel keeps it: a
// version, then tag, permissions and id of owner, that user, owning group,
// mask and others.
std::string AclFor65534() {
  std::string bytes;
  auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
  };
  put(2, 4);
  const uint32_t entries[][3] = {{0x01, 6, ~0u},
                                 {0x02, 6, 65534},
                                 {0x04, 4, ~0u},
                                 {0x10, 6, ~0u},
                                 {0x20, 0, ~0u}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return bytes;
}

// An archive of another user's, with an attribute of the board's and an
// ACL, and an archive with two names: an update keeps all an archive
// carries or is not made, and never splits its names. As root the first is
// updated with all it carries; as an ordinary user it is not.
TEST(HostileAreaE2eTest, AnUpdateKeepsWhatTheArchiveCarriesOrIsNotMade) {
  const std::string acl = AclFor65534();
  for (std::optional<RunAs> user :
       {std::optional<RunAs>(), std::optional(kNobody)}) {
    if (user && ::geteuid() != 0) continue;
    SCOPED_TRACE(user ? "as an ordinary user"
                      : "as the one who runs the tests");
    ScratchDir dir;
    ASSERT_EQ(Shell("chmod a+rx ."), 0);
    MakeZip("OWNED.ZIP", {{"README.TXT", "owned"}});
    MakeZip("LINKED.ZIP", {{"README.TXT", "linked"}});
    fs::create_hard_link("LINKED.ZIP", "SECOND.ZIP");
    MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
    dir.Write("FILES.BBS",
              "OWNED.ZIP Owned.\r\nLINKED.ZIP Linked.\r\nSECOND.ZIP "
              "Second.\r\nGOOD.ZIP Good.\r\n");
    if (::setxattr("OWNED.ZIP", "user.board", "mine", 4, 0) != 0 ||
        ::setxattr("OWNED.ZIP", "system.posix_acl_access", acl.data(),
                   acl.size(), 0) != 0)
      GTEST_SKIP() << "no extended attributes or ACLs in " << dir.path();
    if (user) {
      ASSERT_EQ(Shell("chown 65534:65534 . FILES.BBS LINKED.ZIP GOOD.ZIP"), 0);
    }
    const bool owner_can_change = ::geteuid() == 0 && !user;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown("OWNED.ZIP", 1234, 1234), 0);
    }
    const std::string owned = dir.Read("OWNED.ZIP"),
                      linked = dir.Read("LINKED.ZIP");

    ProgramRun run({VeskarBinaryFor(user), "FILES.BBS", "/DEF"}, std::nullopt,
                   Output::kCaptured, user);
    EXPECT_EQ(run.Finish(), 2) << run.err();
    std::set<std::string> want = {
        "veskar: LINKED.ZIP: not updated: 2 hard links; updating would split "
        "them",
        "veskar: SECOND.ZIP: not updated: 2 hard links; updating would split "
        "them"};
    if (user)
      want.insert(
          "veskar: OWNED.ZIP: not updated: owned by 1234; updating would "
          "change its owner");
    EXPECT_EQ(Lines(WithoutSummary(run.err())), want);
    EXPECT_EQ(dir.Read("LINKED.ZIP"), linked);
    EXPECT_EQ(fs::hard_link_count("SECOND.ZIP"), 2u);
    EXPECT_EQ(Unzip("GOOD.ZIP", "FILE_ID.DIZ"), "Good. \r\n");
    if (user) {
      EXPECT_EQ(dir.Read("OWNED.ZIP"), owned);
    } else {
      EXPECT_EQ(Unzip("OWNED.ZIP", "FILE_ID.DIZ"), "Owned. \r\n");
      EXPECT_EQ(Unzip("OWNED.ZIP", "README.TXT"), "owned");
    }
    struct stat st;
    ASSERT_EQ(::stat("OWNED.ZIP", &st), 0);
    if (owner_can_change) {
      EXPECT_EQ(st.st_uid, 1234u);
    }
    EXPECT_EQ(Attribute("OWNED.ZIP", "user.board"), "mine");
    EXPECT_EQ(Attribute("OWNED.ZIP", "system.posix_acl_access"), acl);
  }
}

// A caller who plants files under the names of the work files written for
// each archive once the run's check of the names has passed (a description
// file, TEMP.BAT as a FIFO, FILE_ID.DIZ as a link to a secret) meets a run
// that keeps those files in memory: nothing planted is read, written or
// removed, and every archive gets its own description.
TEST(HostileAreaE2eTest, FilesPlantedUnderKeptNamesMidRunAreLeftAlone) {
  ScratchDir dir;
  fs::create_directory("OUTSIDE");
  dir.Write("OUTSIDE/SECRET", "the board's secret\n");
  fs::create_directory("AREA");
  fs::current_path("AREA");
  std::string list;
  for (const char* name : {"GOOD1.ZIP", "GOOD2.ZIP", "GOOD3.ZIP"}) {
    MakeZip(name, {{"README.TXT", name}});
    list += std::string(name) + " A good one.\r\n";
  }
  dir.Write("AREA/FILES.BBS", list);
  const auto outside = Snapshot(dir.path() + "/OUTSIDE");

  // Held as the archives are paired with their description files: the
  // check is over, and no description file is written yet.
  ProgramRun run({VESKAR_BINARY, "FILES.BBS", "/DEF"},
                 Moment{SYS_openat, "FILENAME.DOC"});
  ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
  dir.Write("AREA/2.TXT", "the caller's\r\n");
  ASSERT_EQ(::mkfifo("TEMP.BAT", 0666), 0);
  fs::create_symlink(dir.path() + "/OUTSIDE/SECRET", "FILE_ID.DIZ");
  run.Release();
  EXPECT_EQ(run.Finish(), 0) << run.err();
  EXPECT_EQ(WithoutSummary(run.err()), "");

  for (const char* name : {"GOOD1.ZIP", "GOOD2.ZIP", "GOOD3.ZIP"}) {
    EXPECT_EQ(Unzip(name, "FILE_ID.DIZ"), "A good one. \r\n") << name;
    EXPECT_EQ(Unzip(name, "README.TXT"), name);
  }
  EXPECT_EQ(dir.Read("AREA/2.TXT"), "the caller's\r\n");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("TEMP.BAT")));
  EXPECT_EQ(fs::read_symlink("FILE_ID.DIZ"), dir.path() + "/OUTSIDE/SECRET");
  EXPECT_EQ(Snapshot(dir.path() + "/OUTSIDE"), outside);
  fs::current_path(dir.path());
}

// An outside interpreter that never ends cannot hold the run: the signal
// that asks the run to end is passed on to it.
TEST(HostileAreaE2eTest, AHungInterpreterDoesNotOutlastASignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    ScratchDir dir;
    dir.Write("HANG.SH", "#!/bin/sh\ntouch ../STARTED\nexec sleep 600\n");
    ::chmod((dir.path() + "/HANG.SH").c_str(), 0755);
    fs::create_directory("AREA");
    fs::current_path("AREA");
    MakeZip("GOOD.ZIP", {{"README.TXT", "good"}});
    dir.Write("AREA/FILES.BBS", "GOOD.ZIP A good one.\r\n");
    // The interpreter tells when it has started; the run then waits for it.
    ProgramRun run({"/usr/bin/env", "COMSPEC=" + dir.path() + "/HANG.SH",
                    VESKAR_BINARY, "FILES.BBS", "/DEF"});
    while (!fs::exists(dir.path() + "/STARTED") && run.Running())
      ::usleep(1000);
    ASSERT_TRUE(fs::exists(dir.path() + "/STARTED"))
        << "the run ended before it started the interpreter: " << run.err();
    ::kill(run.pid(), sig);
    EXPECT_EQ(run.Finish(), 128 + sig);
    EXPECT_EQ(run.err(), "veskar: interrupted\n");
    EXPECT_EQ(Unzip("GOOD.ZIP", "FILE_ID.DIZ"), "");
    fs::current_path(dir.path());
  }
}

}  // namespace
}  // namespace veskar
