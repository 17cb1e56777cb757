// File channels on the real Linux directory: names found whatever their case,
// backslashes as separators, and the host's failures as the program's
// messages.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/directory.h"
#include "stop_of.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

using Names = std::vector<std::string>;

// Each entry as its name and types ("a.txt file link"), sorted.
Names Shown(const std::vector<DirEntry>& entries) {
  Names shown;
  for (const DirEntry& e : entries)
    shown.push_back(e.name + (e.regular ? " file" : "") +
                    (e.symlink ? " link" : ""));
  std::sort(shown.begin(), shown.end());
  return shown;
}

// The names in folder `dir` of the current directory, sorted.
Names NamesIn(const std::string& dir = ".") {
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RealDirectoryTest : public ::testing::Test {
 protected:
  std::string ReadAll(const std::string& name) {
    channels_.OpenForReading(9, name);
    std::string all;
    while (!channels_.AtEnd(9)) all += channels_.ReadLine(9) + "|";
    channels_.Close(9);
    return all;
  }
  void WriteAll(const std::string& name, const std::string& text) {
    channels_.OpenForWriting(9, name);
    channels_.WriteText(9, text);
    channels_.Close(9);
  }

  ScratchDir scratch_;
  std::unique_ptr<Directory> directory_ = MakeRealDirectory();
  Channels channels_{*directory_};
};

TEST_F(RealDirectoryTest, NamesAreFoundWhateverTheirCase) {
  scratch_.Write("foo.txt", "lower\r\n");
  EXPECT_EQ(ReadAll("FOO.TXT"), "lower|");
  EXPECT_EQ(ReadAll("Foo.Txt"), "lower|");
  EXPECT_TRUE(channels_.Exists("FOO.TXT"));
  EXPECT_FALSE(channels_.Exists("FOO.TX"));
}

TEST_F(RealDirectoryTest, AnExactMatchIsPreferred) {
  scratch_.Write("foo.txt", "lower\r\n");
  scratch_.Write("FOO.TXT", "upper\r\n");
  scratch_.Write("Foo.Txt", "mixed\r\n");
  // The given name is capitalised first, so FOO.TXT is the exact match.
  EXPECT_EQ(ReadAll("foo.txt"), "upper|");
  WriteAll("FOO.TXT", "new");
  EXPECT_EQ(scratch_.Read("FOO.TXT"), "new");
  EXPECT_EQ(scratch_.Read("foo.txt"), "lower\r\n");
  EXPECT_EQ(scratch_.Read("Foo.Txt"), "mixed\r\n");
}

TEST_F(RealDirectoryTest, NewFilesAreCapitalisedExistingOnesKeepTheirName) {
  scratch_.Write("old.txt", "old content");
  WriteAll("new.txt", "N");
  WriteAll("OLD.TXT", "O");
  EXPECT_EQ(NamesIn(), (Names{"NEW.TXT", "old.txt"}));
  EXPECT_EQ(scratch_.Read("NEW.TXT"), "N");
  EXPECT_EQ(scratch_.Read("old.txt"), "O");
  // Opened for writing and closed without a byte: empty.
  channels_.OpenForWriting(1, "Old.Txt");
  channels_.Close(1);
  EXPECT_EQ(scratch_.Read("old.txt"), "");
  EXPECT_EQ(std::filesystem::file_size("old.txt"), 0u);
}

// An existing file is written over and cut to what was written, whether
// that is shorter, longer or nothing; its length reads true meanwhile.
TEST_F(RealDirectoryTest, RewritingKeepsOnlyTheNewContent) {
  struct Case {
    std::string old_content;
    const char* new_content;
  } cases[] = {
      {"0123456789", "ab"},
      {"0123456789", ""},
      {"ab", "0123456789"},
      {std::string(2000, 'x'), "short"},
  };
  for (const Case& c : cases) {
    scratch_.Write("DATA.TXT", c.old_content);
    channels_.OpenForWriting(1, "DATA.TXT");
    channels_.WriteText(1, c.new_content);
    EXPECT_EQ(channels_.FileLength(1), std::strlen(c.new_content))
        << c.new_content;
    channels_.WriteText(1, "!");
    channels_.Close(1);
    EXPECT_EQ(scratch_.Read("DATA.TXT"), std::string(c.new_content) + "!")
        << c.new_content;
  }
}

// A file read to its end gives what it holds when it is read, whether it
// grew or was cut since it was opened, in pieces smaller or larger than it.
TEST_F(RealDirectoryTest, ReadingFindsTheEndAsTheFileStandsThen) {
  struct Case {
    const char* after_open;  // the content put in place once it is open
    size_t piece;
  } cases[] = {
      {"0123456789", 64},  // unchanged
      {"0123456789", 3},
      {"0123456789"
       "abcdef",
       64},  // grown
      {"0123456789"
       "abcdef",
       4},
      {"012", 64},  // cut
      {"", 64},
  };
  for (const Case& c : cases) {
    scratch_.Write("DATA.TXT", "0123456789");
    std::string found;
    ASSERT_EQ(directory_->Resolve("DATA.TXT", &found), FsStatus::kOk);
    std::unique_ptr<FileHandle> file;
    ASSERT_EQ(directory_->OpenForReading(found, &file), FsStatus::kOk);
    ASSERT_EQ(::truncate("DATA.TXT", 0), 0);
    std::FILE* out = std::fopen("DATA.TXT", "ab");
    std::fputs(c.after_open, out);
    std::fclose(out);
    std::string all;
    std::vector<char> buffer(c.piece);
    for (size_t got = 1; got > 0;) {
      ASSERT_EQ(file->Read(buffer.data(), buffer.size(), &got), FsStatus::kOk);
      all.append(buffer.data(), got);
    }
    EXPECT_EQ(all, c.after_open) << c.piece;
    size_t got = 1;
    EXPECT_EQ(file->Read(buffer.data(), buffer.size(), &got), FsStatus::kOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->Close(), FsStatus::kOk);
  }
}

TEST_F(RealDirectoryTest, BackslashSeparatesFolders) {
  std::filesystem::create_directories("sub/deeper");
  scratch_.Write("sub/file.txt", "in sub\r\n");
  EXPECT_EQ(ReadAll("SUB\\FILE.TXT"), "in sub|");
  EXPECT_EQ(ReadAll("sub/file.txt"), "in sub|");
  EXPECT_EQ(ReadAll(".\\SUB\\DEEPER\\..\\FILE.TXT"), "in sub|");
  WriteAll("Sub\\Deeper\\New.Txt", "deep");
  EXPECT_EQ(NamesIn("sub/deeper"), Names{"NEW.TXT"});
  // An absolute name is capitalised too, and found all the same.
  std::string absolute = scratch_.path() + "/sub/file.txt";
  EXPECT_EQ(ReadAll(absolute), "in sub|");
}

TEST_F(RealDirectoryTest, DeleteMatchesOnDisk) {
  std::filesystem::create_directories("sub");
  std::filesystem::create_directories("dir.txt");  // a folder is never deleted
  for (const char* name : {"a.txt", "B.TXT", "c.doc", "sub/x.txt", "sub/y.doc"})
    scratch_.Write(name, "x");
  channels_.Delete("*.TXT");
  EXPECT_EQ(NamesIn(), (Names{"c.doc", "dir.txt", "sub"}));
  channels_.Delete("SUB\\*.TXT");
  EXPECT_EQ(NamesIn("sub"), Names{"y.doc"});
  channels_.Delete("C.DOC");
  EXPECT_EQ(NamesIn(), (Names{"dir.txt", "sub"}));
  EXPECT_EQ(StopOf([&] { channels_.Delete("*.DOC"); }), "File not found");
  EXPECT_EQ(StopOf([&] { channels_.Delete("GONE.TXT"); }), "File not found");
  EXPECT_EQ(StopOf([&] { channels_.Delete("NODIR\\*.TXT"); }),
            "Path not found");
  EXPECT_EQ(StopOf([&] { channels_.Delete("NODIR\\X.TXT"); }),
            "Path not found");
  EXPECT_EQ(StopOf([&] { channels_.Delete("DIR.TXT"); }),
            "Path/File access error");
}

TEST_F(RealDirectoryTest, HostFailures) {
  std::filesystem::create_directories("folder");
  scratch_.Write("plain.txt", "x");
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string want;
  } cases[] = {
      {"read a missing file", [&] { channels_.OpenForReading(1, "NOPE.TXT"); },
       "File not found"},
      {"read in a missing folder",
       [&] { channels_.OpenForReading(1, "NODIR\\X.TXT"); }, "Path not found"},
      {"write in a missing folder",
       [&] { channels_.OpenForWriting(1, "NODIR\\X.TXT"); }, "Path not found"},
      {"a file used as a folder",
       [&] { channels_.OpenForReading(1, "PLAIN.TXT\\X"); }, "Path not found"},
      {"read a folder", [&] { channels_.OpenForReading(1, "FOLDER"); },
       "Path/File access error"},
      {"write a folder", [&] { channels_.OpenForWriting(1, "FOLDER"); },
       "Path/File access error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopOf(c.action), c.want) << c.what;
    channels_.CloseAll();
  }
}

// The exit status of a child that could not become the unprivileged user.
constexpr int kCannotSwitchUser = 99;

// Runs `action` in a child process as a user who may not write in another
// user's folder, puts what it returns in `*answer` and returns the child's
// exit status (128 + n when signal n ended it). A child of root first becomes
// user and group 65534 (nobody), since root may write anywhere, and ends with
// kCannotSwitchUser when it cannot; a child whose `action` throws ends with 1.
int AsAnUnprivilegedUser(const std::function<std::string()>& action,
                         std::string* answer) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                             ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(kCannotSwitchUser);
    // Nothing may leave the child but through _exit: an exception caught by
    // the test framework would go on to run the remaining tests here.
    try {
      std::string got = action();
      (void)!::write(pipe_fds[1], got.data(), got.size());
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  answer->clear();
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    answer->append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RealDirectoryTest, AFolderThatMayNotBeWritten) {
  std::filesystem::create_directories("locked");
  scratch_.Write("locked/old.txt", "x");
  ::chmod("locked", 0555);
  ::chmod("locked/old.txt", 0444);
  // The unprivileged user must be able to list the scratch folder and enter
  // it to reach LOCKED.
  ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0755));
  auto stop_message = [](std::function<void()> action) {
    return [action] { return StopOf(action); };
  };
  struct Case {
    const char* what;
    std::function<std::string()> action;
    std::string want;
  } cases[] = {
      {"create a file in it",
       stop_message([&] { channels_.OpenForWriting(1, "LOCKED\\NEW.TXT"); }),
       "Path/File access error"},
      {"write over its read-only file",
       stop_message([&] { channels_.OpenForWriting(1, "LOCKED\\OLD.TXT"); }),
       "Path/File access error"},
      {"delete its file",
       stop_message([&] { channels_.Delete("LOCKED\\OLD.TXT"); }),
       "Path/File access error"},
      {"read its file", [&] { return ReadAll("LOCKED\\OLD.TXT"); }, "x|"},
  };
  for (const Case& c : cases) {
    std::string got;
    int status = AsAnUnprivilegedUser(c.action, &got);
    if (status == kCannotSwitchUser) GTEST_SKIP() << "cannot become user 65534";
    ASSERT_EQ(status, 0) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(NamesIn("locked"), Names{"old.txt"});
  EXPECT_EQ(scratch_.Read("locked/old.txt"), "x");
}

// A child process that holds a lock on a file until it is told to go.
class LockHolder {
 public:
  enum Kind { kFlockShared, kFlockExclusive, kRecordRead, kRecordWrite };

  LockHolder(const std::string& path, Kind kind) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      int fd = ::open(path.c_str(), kind == kRecordWrite ? O_RDWR : O_RDONLY);
      bool held = false;
      if (kind == kFlockShared || kind == kFlockExclusive) {
        held = ::flock(fd, kind == kFlockShared ? LOCK_SH : LOCK_EX) == 0;
      } else {
        struct flock lock = {};
        lock.l_type = kind == kRecordRead ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        held = ::fcntl(fd, F_SETLK, &lock) == 0;
      }
      char byte = held ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(done[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char byte = 'n';
    held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::close(done_);
    ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool held_ = false;
};

TEST_F(RealDirectoryTest, AFileLockedByAnotherProgram) {
  struct Case {
    const char* what;
    LockHolder::Kind kind;
    std::string read_gives, write_gives, delete_gives;
  } cases[] = {
      {"flock, shared", LockHolder::kFlockShared, "no stop",
       "Permission denied", "no stop"},
      {"flock, exclusive", LockHolder::kFlockExclusive, "Permission denied",
       "Permission denied", "no stop"},
      {"record lock, read", LockHolder::kRecordRead, "no stop",
       "Permission denied", "no stop"},
      {"record lock, write", LockHolder::kRecordWrite, "Permission denied",
       "Permission denied", "no stop"},
  };
  for (const Case& c : cases) {
    scratch_.Write("held.txt", "content\r\n");
    directory_->Forget();  // written behind the directory's back
    LockHolder holder(scratch_.path() + "/held.txt", c.kind);
    ASSERT_TRUE(holder.held()) << c.what;
    EXPECT_EQ(StopOf([&] { channels_.OpenForReading(1, "HELD.TXT"); }),
              c.read_gives)
        << c.what;
    channels_.CloseAll();
    EXPECT_EQ(StopOf([&] { channels_.OpenForWriting(1, "HELD.TXT"); }),
              c.write_gives)
        << c.what;
    channels_.CloseAll();
    // A refused open for writing leaves the content alone.
    if (c.write_gives != "no stop") {
      EXPECT_EQ(scratch_.Read("held.txt"), "content\r\n") << c.what;
    }
    // Linux locks are advisory: the name may still go.
    EXPECT_EQ(StopOf([&] { channels_.Delete("HELD.TXT"); }), c.delete_gives)
        << c.what;
  }
}

TEST_F(RealDirectoryTest, ManyFilesInOneFolder) {
  // Thousands of names looked up, created and deleted in a folder that holds
  // thousands already: every one is found in its own case.
  for (int i = 0; i < 3000; ++i)
    scratch_.Write("old" + std::to_string(i) + ".txt", "");
  for (int i = 1; i <= 3000; ++i) {
    std::string name = std::to_string(i) + ".TXT";
    EXPECT_FALSE(channels_.Exists(name)) << name;
    WriteAll(name, std::to_string(i));
    EXPECT_TRUE(channels_.Exists("OLD" + std::to_string(i - 1) + ".TXT"));
  }
  for (int i = 1; i <= 3000; i += 7)
    ASSERT_EQ(ReadAll(std::to_string(i) + ".txt"), std::to_string(i) + "|");
  for (int i = 1; i <= 3000; ++i) channels_.Delete(std::to_string(i) + ".TXT");
  EXPECT_EQ(NamesIn().size(), 3000u);
  EXPECT_FALSE(channels_.Exists("1.TXT"));
}

TEST_F(RealDirectoryTest, RenameNeverReplaces) {
  scratch_.Write("a.txt", "a");
  scratch_.Write("B.TXT", "b");
  std::string a, b;
  ASSERT_EQ(directory_->Resolve("A.TXT", &a), FsStatus::kOk);
  ASSERT_EQ(directory_->Resolve("B.TXT", &b), FsStatus::kOk);
  EXPECT_EQ(directory_->Rename(a, b), FsStatus::kExists);
  EXPECT_EQ(scratch_.Read("B.TXT"), "b");
  std::string c;
  ASSERT_EQ(directory_->Resolve("C.TXT", &c), FsStatus::kNotFound);
  EXPECT_EQ(directory_->Rename(a, c), FsStatus::kOk);
  EXPECT_EQ(NamesIn(), (Names{"B.TXT", "C.TXT"}));
  EXPECT_TRUE(channels_.Exists("C.TXT"));
  EXPECT_FALSE(channels_.Exists("A.TXT"));
}

TEST_F(RealDirectoryTest, ListKnownAnswersFromTheTable) {
  // The table read once, then patched by the program's own changes, gives
  // each wanted entry with its type, as a fresh listing would.
  scratch_.Write("keep.txt", "k");
  scratch_.Write("gone.txt", "g");
  std::filesystem::create_directory(scratch_.path() + "/sub.txt");
  ASSERT_EQ(::symlink("keep.txt", (scratch_.path() + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (scratch_.path() + "/dangling.txt").c_str()),
            0);
  scratch_.Write("other.doc", "o");
  EXPECT_FALSE(channels_.Exists("X"));  // the table is read here
  WriteAll("made.txt", "m");
  channels_.Delete("gone.txt");
  ASSERT_EQ(::unlink((scratch_.path() + "/keep.txt").c_str()), 0);
  ASSERT_EQ(::rename((scratch_.path() + "/other.doc").c_str(),
                     (scratch_.path() + "/keep.txt").c_str()),
            0);  // an outside program's change, unseen until Forget

  auto txt = [](std::string_view name) {
    return name.ends_with(".txt") || name.ends_with(".TXT");
  };
  auto known = [&] {
    std::vector<DirEntry> entries;
    EXPECT_EQ(directory_->ListKnown("", txt, &entries), FsStatus::kOk);
    return Shown(entries);
  };
  EXPECT_EQ(known(), (Names{"MADE.TXT file", "dangling.txt link",
                            "keep.txt file", "link.txt file link", "sub.txt"}));
  ASSERT_EQ(::unlink((scratch_.path() + "/MADE.TXT").c_str()), 0);
  EXPECT_EQ(known(), (Names{"dangling.txt link", "keep.txt file",
                            "link.txt file link", "sub.txt"}));
}

// Past a thousand names added by the program's own changes, a walk of the
// table reads the folder again instead of looking at each: it gives the
// same entries, each once, with their types, and the table stays true for
// the changes after it.
TEST_F(RealDirectoryTest, ListKnownAfterManyChangesGivesTheSameEntries) {
  scratch_.Write("old.txt", "o");
  std::filesystem::create_directory(scratch_.path() + "/sub.txt");
  EXPECT_FALSE(channels_.Exists("X"));  // the table is read here
  Names want = {"old.txt file", "sub.txt"};
  for (size_t changes : {10, 3000}) {
    SCOPED_TRACE(changes);
    for (size_t i = 0; i < changes; ++i) {
      const std::string name = "N" + std::to_string(changes + i) + ".TXT";
      WriteAll(name, "n");
      if (i % 2 == 0) {
        channels_.Delete(name);
      } else {
        want.push_back(name + " file");
      }
    }
    std::sort(want.begin(), want.end());
    std::vector<DirEntry> entries;
    ASSERT_EQ(directory_->ListKnown(
                  "", [](std::string_view) { return true; }, &entries),
              FsStatus::kOk);
    EXPECT_EQ(Shown(entries), want);
  }
  WriteAll("LAST.TXT", "l");
  channels_.Delete("old.txt");
  EXPECT_TRUE(channels_.Exists("last.txt"));
  EXPECT_FALSE(channels_.Exists("OLD.TXT"));
}

TEST_F(RealDirectoryTest, KnownTwinsLooksOneNameUpInTheTable) {
  // The entries under one name in any letter case, with their types, from
  // the table: the program's own changes seen at once, an outside
  // program's after Forget.
  scratch_.Write("game.arj", "g");
  scratch_.Write("GAME.ARJ", "G");
  ASSERT_EQ(::symlink("game.arj", (scratch_.path() + "/Game.Arj").c_str()), 0);
  scratch_.Write("other.arj", "o");
  EXPECT_FALSE(channels_.Exists("X"));  // the table is read here
  channels_.Delete("GAME.ARJ");
  scratch_.Write("gAME.ARJ", "outside");
  auto twins = [&](std::string_view name) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(directory_->KnownTwins("", name, &entries), FsStatus::kOk);
    return Shown(entries);
  };
  EXPECT_EQ(twins("GAME.arj"), (Names{"Game.Arj file link", "game.arj file"}));
  EXPECT_EQ(twins("NONE.ARJ"), Names{});
  directory_->Forget();
  EXPECT_EQ(twins("GAME.arj"),
            (Names{"Game.Arj file link", "gAME.ARJ file", "game.arj file"}));
}

// A head is read from a regular file only: never through a symbolic link,
// never waiting on a FIFO nobody writes, and no folder or missing name.
TEST_F(RealDirectoryTest, ReadHeadTakesRegularFilesOnly) {
  scratch_.Write("long.arj", std::string(100, 'x'));
  scratch_.Write("short.arj", "ab");
  scratch_.Write("empty.arj", "");
  ASSERT_EQ(::symlink("long.arj", (scratch_.path() + "/link.arj").c_str()), 0);
  ASSERT_EQ(::mkfifo((scratch_.path() + "/fifo.arj").c_str(), 0600), 0);
  std::filesystem::create_directory(scratch_.path() + "/folder.arj");
  struct Case {
    const char* name;
    FsStatus status;
    std::string head;
  } cases[] = {
      {"long.arj", FsStatus::kOk, std::string(32, 'x')},
      {"short.arj", FsStatus::kOk, "ab"},
      {"empty.arj", FsStatus::kOk, ""},
      {"link.arj", FsStatus::kNotRegular, ""},
      {"fifo.arj", FsStatus::kNotRegular, ""},
      {"folder.arj", FsStatus::kAccessDenied, ""},
      {"missing.arj", FsStatus::kNotFound, ""},
  };
  for (const Case& c : cases) {
    std::string head = "left over";
    EXPECT_EQ(directory_->ReadHead(c.name, 32, &head), c.status) << c.name;
    if (c.status == FsStatus::kOk) {
      EXPECT_EQ(head, c.head) << c.name;
    }
  }
}

// What an uploader may leave where a file of the run's was: each is swapped
// in by name, as another process would, after the run wrote the file.
struct Swap {
  const char* what;
  std::function<void(const std::string& name)> put;
  FsStatus rename_gives = FsStatus::kOk;
};
const Swap kSwaps[] = {
    {"a link to a file outside",
     [](const std::string& name) {
       std::filesystem::remove(name);
       std::filesystem::create_symlink("OUTSIDE/SECRET", name);
     }},
    {"a FIFO",
     [](const std::string& name) {
       std::filesystem::remove(name);
       ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
     }},
    {"a folder",
     [](const std::string& name) {
       std::filesystem::remove(name);
       std::filesystem::create_directory(name);
     }},
    {"another file",
     [](const std::string& name) {
       std::filesystem::remove(name);
       std::ofstream(name) << "planted";
     }},
    {"nothing", [](const std::string& name) { std::filesystem::remove(name); },
     FsStatus::kNotFound},
};

// A file of the run's reads back as it was written, by every reading and
// under the name a rename gives it, whatever stands at the name on disk by
// then: kept in memory, or for a large file by its descriptor.
TEST_F(RealDirectoryTest, AFileOfItsOwnReadsAsItWasWritten) {
  std::string large;
  for (int i = 0; large.size() < 200000; ++i)
    large += "line " + std::to_string(i) + "\r\n";
  std::filesystem::create_directory("OUTSIDE");
  std::ofstream("OUTSIDE/SECRET") << "secret";
  for (const std::string& content : {std::string("desc\r\n"), large}) {
    for (const Swap& swap : kSwaps) {
      SCOPED_TRACE(std::string(swap.what) + ", " +
                   std::to_string(content.size()) + " bytes");
      WriteAll("1.TXT", content);
      struct stat written;
      ASSERT_EQ(::stat("1.TXT", &written), 0);
      swap.put("1.TXT");
      std::string bytes, head;
      std::optional<struct timespec> when;
      EXPECT_EQ(directory_->ReadMember("1.TXT", &bytes, &when), FsStatus::kOk);
      EXPECT_TRUE(bytes == content) << veskar::Shown(bytes.substr(0, 40));
      ASSERT_TRUE(when.has_value());
      EXPECT_EQ(when->tv_sec, written.st_mtim.tv_sec);
      EXPECT_EQ(when->tv_nsec, written.st_mtim.tv_nsec);
      EXPECT_EQ(directory_->ReadHead("1.TXT", 4, &head), FsStatus::kOk);
      EXPECT_EQ(head, content.substr(0, 4));
      // A rename takes what was written with the name, whatever it moved
      // on disk; the old name then holds nothing of the run's.
      ASSERT_EQ(directory_->Rename("1.TXT", "FILE_ID.DIZ"), swap.rename_gives);
      if (swap.rename_gives == FsStatus::kOk) {
        std::string read;
        EXPECT_EQ(ReadWholeFile(*directory_, "FILE_ID.DIZ", &read),
                  FsStatus::kOk);
        EXPECT_TRUE(read == content) << veskar::Shown(read.substr(0, 40));
        std::unique_ptr<FileHandle> file;
        EXPECT_EQ(directory_->OpenForReading("1.TXT", &file),
                  FsStatus::kNotFound);
      }
      directory_->Forget();
      std::filesystem::remove_all("1.TXT");
      std::filesystem::remove_all("FILE_ID.DIZ");
    }
  }
  EXPECT_EQ(NamesIn(), Names{"OUTSIDE"});
}

// A file under a name the directory did not write since it last forgot is
// read from disk only when it is a regular file of the run's user with no
// other name; one the run made and removed, or one it made under another
// name and someone moved here, holds nothing of the run's. After Forget (an
// outside program may have done it all) only the file's kind counts.
TEST_F(RealDirectoryTest, OnlyTheRunsOwnFilesAreReadFromDisk) {
  struct Case {
    const char* what;
    std::function<void()> make;  // leaves X.TXT for the directory to read
    FsStatus read_gives, after_forget;
  } cases[] = {
      {"a file of the run's user", [] { std::ofstream("X.TXT") << "x"; },
       FsStatus::kOk, FsStatus::kOk},
      {"a file with two names",
       [] {
         std::ofstream("X.TXT") << "x";
         std::filesystem::create_hard_link("X.TXT", "SECOND");
       },
       FsStatus::kNotRegular, FsStatus::kNotRegular},
      {"a file the run removed, made again",
       [&] {
         WriteAll("X.TXT", "the run's");
         channels_.Delete("X.TXT");
         std::ofstream("X.TXT") << "x";
       },
       FsStatus::kNotFound, FsStatus::kOk},
      {"a file of the run's, moved here",
       [&] {
         WriteAll("OTHER.TXT", "x");
         std::filesystem::rename("OTHER.TXT", "X.TXT");
       },
       FsStatus::kNotRegular, FsStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    for (FsStatus want : {c.read_gives, c.after_forget}) {
      std::unique_ptr<FileHandle> file;
      EXPECT_EQ(directory_->OpenForReading("X.TXT", &file), want);
      std::string bytes;
      std::optional<struct timespec> when;
      EXPECT_EQ(directory_->ReadMember("X.TXT", &bytes, &when), want);
      if (want == FsStatus::kOk) {
        EXPECT_EQ(bytes, "x");
        EXPECT_TRUE(when.has_value());
      }
      directory_->Forget();
    }
    Shell("rm -f X.TXT SECOND");
  }
  // An archiver is not handed another user's file.
  if (::geteuid() == 0) {
    std::ofstream("X.TXT") << "x";
    ASSERT_EQ(::chown("X.TXT", 1234, 1234), 0);
    std::string bytes;
    std::optional<struct timespec> when;
    EXPECT_EQ(directory_->ReadMember("X.TXT", &bytes, &when),
              FsStatus::kNotRegular);
  }
}

// A file is written through only when it is the run's own under that name
// (or no one else's at all); else the name gets a new file, and what the
// run keeps of another file of its own is not changed through it.
TEST_F(RealDirectoryTest, WritingTakesOnlyAFileOfItsOwn) {
  std::string large(100000, 'L');
  WriteAll("LARGE.DOC", large);
  std::filesystem::rename("LARGE.DOC", "TEMP.BAT");
  WriteAll("TEMP.BAT", "@ECHO OFF");
  std::string read;
  EXPECT_EQ(ReadWholeFile(*directory_, "LARGE.DOC", &read), FsStatus::kOk);
  EXPECT_TRUE(read == large) << veskar::Shown(read.substr(0, 40));
  EXPECT_EQ(scratch_.Read("TEMP.BAT"), "@ECHO OFF");

  // A file that others may write is not the run's to write through: the
  // old one, held open here, keeps its bytes.
  scratch_.Write("OPEN.TXT", "old");
  ASSERT_EQ(::chmod("OPEN.TXT", 0666), 0);
  const int old_file = ::open("OPEN.TXT", O_RDONLY);
  WriteAll("OPEN.TXT", "new");
  char bytes[8] = {};
  EXPECT_EQ(::pread(old_file, bytes, sizeof bytes, 0), 3);
  EXPECT_STREQ(bytes, "old");
  ::close(old_file);
  EXPECT_EQ(scratch_.Read("OPEN.TXT"), "new");
  // Nor is a file the run makes, whatever the umask: what it reads back
  // through a descriptor it kept is what it wrote.
  const mode_t umask_before = ::umask(0);
  WriteAll("MADE.TXT", "m");
  ::umask(umask_before);
  for (const char* name : {"OPEN.TXT", "MADE.TXT"}) {
    struct stat st;
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
}

TEST_F(RealDirectoryTest, ForgetSeesWhatAnOutsideProgramDid) {
  EXPECT_FALSE(channels_.Exists("OUTSIDE.TXT"));
  ASSERT_EQ(Shell("echo x > outside.txt"), 0);
  directory_->Forget();
  EXPECT_TRUE(channels_.Exists("OUTSIDE.TXT"));
  ASSERT_EQ(Shell("mv outside.txt renamed.txt"), 0);
  directory_->Forget();
  EXPECT_FALSE(channels_.Exists("OUTSIDE.TXT"));
  EXPECT_TRUE(channels_.Exists("RENAMED.TXT"));
}

}  // namespace
}  // namespace veskar
