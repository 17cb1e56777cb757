// The run's per-archive work files kept in memory over the real directory:
// a kept name never reaches the disk, whatever stands under it there, and
// every other name is the disk's as ever.
#include "base/memory_names_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/channels.h"
#include "base/text.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// Any letter case, as a run's own rule takes them.
bool Kept(std::string_view name) {
  const std::string upper = Upper(name);
  return upper.ends_with(".TXT") || upper == "FILE_ID.DIZ";
}

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(Directory& d, const std::string& name) {
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(d, name, &bytes), FsStatus::kOk) << name;
  return bytes;
}

void Write(Directory& d, const std::string& name, const std::string& bytes) {
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(d.OpenForWriting(name, &file), FsStatus::kOk) << name;
  ASSERT_EQ(file->Write(bytes.data(), bytes.size()), FsStatus::kOk);
  ASSERT_EQ(file->Close(), FsStatus::kOk);
}

std::vector<std::string> OnDisk() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A description file's write, rename to FILE_ID.DIZ, reading as a member
// and removal, as the insertion makes them, leave the disk as it was: a
// caller's FILE_ID.DIZ and 1.TXT there are neither read nor changed, and a
// listing shows the files kept in their place.
TEST(MemoryNamesDirectoryTest, KeptNamesNeverReachTheDisk) {
  ScratchDir scratch;
  scratch.Write("FILE_ID.DIZ", "a caller's");
  scratch.Write("1.TXT", "a caller's too");
  scratch.Write("A.ZIP", "zip");
  std::unique_ptr<Directory> real = MakeRealDirectory();
  MemoryNamesDirectory d(*real, Kept);
  std::string found;
  EXPECT_EQ(d.Resolve("FILE_ID.DIZ", &found), FsStatus::kNotFound);
  std::unique_ptr<FileHandle> file;
  EXPECT_EQ(d.OpenForReading("1.TXT", &file), FsStatus::kNotFound);

  Write(d, "1.TXT", "Its own.\r\n");
  EXPECT_EQ(d.Resolve("1.txt", &found), FsStatus::kOk);
  EXPECT_EQ(found, "1.TXT");
  std::vector<DirEntry> entries;
  ASSERT_EQ(d.List("", &entries), FsStatus::kOk);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"1.TXT", "A.ZIP"}));
  ASSERT_EQ(d.KnownTwins("", "file_id.diz", &entries), FsStatus::kOk);
  EXPECT_TRUE(entries.empty());

  ASSERT_EQ(d.Rename("1.TXT", "FILE_ID.DIZ"), FsStatus::kOk);
  EXPECT_EQ(d.Resolve("1.TXT", &found), FsStatus::kNotFound);
  std::string bytes;
  std::optional<struct timespec> written;
  ASSERT_EQ(d.ReadMember("FILE_ID.DIZ", &bytes, &written), FsStatus::kOk);
  EXPECT_EQ(bytes, "Its own.\r\n");
  EXPECT_TRUE(written.has_value()) << "an archive dates it by its write";
  EXPECT_EQ(d.HostPath("FILE_ID.DIZ"), "");
  EXPECT_EQ(d.Remove("FILE_ID.DIZ"), FsStatus::kOk);
  EXPECT_EQ(d.Remove("FILE_ID.DIZ"), FsStatus::kNotFound);

  EXPECT_EQ(OnDisk(),
            (std::vector<std::string>{"1.TXT", "A.ZIP", "FILE_ID.DIZ"}));
  EXPECT_EQ(scratch.Read("FILE_ID.DIZ"), "a caller's");
  EXPECT_EQ(scratch.Read("1.TXT"), "a caller's too");
}

// Every other name is written, renamed and removed on disk, and the
// listings the run's check and pairing ask for show the disk's names of it
// beside the kept files, the disk's under a kept name left out.
TEST(MemoryNamesDirectoryTest, OtherNamesAreTheDisks) {
  ScratchDir scratch;
  scratch.Write("2.TXT", "a caller's");
  scratch.Write("A.ZIP", "zip");
  std::unique_ptr<Directory> real = MakeRealDirectory();
  MemoryNamesDirectory d(*real, Kept);
  Channels ch(d);
  ch.OpenForWriting(1, "TEMP.$$$");
  ch.WriteLine(1, "1.TXT");
  ch.Close(1);
  ch.OpenForWriting(1, "3.TXT");
  ch.Close(1);
  EXPECT_EQ(d.Rename("TEMP.$$$", "NUMFILE.DOC"), FsStatus::kOk);
  EXPECT_EQ(scratch.Read("NUMFILE.DOC"), "1.TXT\r\n");
  EXPECT_EQ(OnDisk(),
            (std::vector<std::string>{"2.TXT", "A.ZIP", "NUMFILE.DOC"}));

  std::vector<DirEntry> entries;
  ASSERT_EQ(d.ListKnown(
                "", [](std::string_view) { return true; }, &entries),
            FsStatus::kOk);
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"3.TXT", "A.ZIP", "NUMFILE.DOC"}));
  ASSERT_EQ(d.KnownTwins("", "a.zip", &entries), FsStatus::kOk);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(d.HostPath("A.ZIP"), "A.ZIP");
  ch.Delete("NUMFILE.DOC");
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{"2.TXT", "A.ZIP"}));
}

// A rename between a kept name and another moves the file between memory
// and the disk; one to a taken name is refused either way, and leaves both
// files as they were.
TEST(MemoryNamesDirectoryTest, ARenameAcrossMovesTheFile) {
  ScratchDir scratch;
  scratch.Write("TAKEN.DOC", "taken");
  std::unique_ptr<Directory> real = MakeRealDirectory();
  MemoryNamesDirectory d(*real, Kept);
  Write(d, "1.TXT", "one");
  Write(d, "2.TXT", "two");
  EXPECT_EQ(d.Rename("1.TXT", "2.TXT"), FsStatus::kExists);
  EXPECT_EQ(d.Rename("1.TXT", "TAKEN.DOC"), FsStatus::kExists);
  EXPECT_EQ(d.Rename("NONE.DOC", "5.TXT"), FsStatus::kNotFound);

  ASSERT_EQ(d.Rename("1.TXT", "ONE.DOC"), FsStatus::kOk);
  EXPECT_EQ(scratch.Read("ONE.DOC"), "one");
  std::string found;
  EXPECT_EQ(d.Resolve("1.TXT", &found), FsStatus::kNotFound);

  EXPECT_EQ(d.Rename("TAKEN.DOC", "2.TXT"), FsStatus::kExists);
  ASSERT_EQ(d.Rename("ONE.DOC", "9.TXT"), FsStatus::kOk);
  EXPECT_FALSE(scratch.Exists("ONE.DOC"));
  EXPECT_EQ(Read(d, "9.TXT"), "one");
  EXPECT_EQ(Read(d, "2.TXT"), "two");
  EXPECT_EQ(scratch.Read("TAKEN.DOC"), "taken");
  EXPECT_EQ(OnDisk(), std::vector<std::string>{"TAKEN.DOC"});
}

// The files come and go under a few names, archive after archive: each one
// made after a removal starts empty under the name it was made by, and a
// handle still open on a removed file reads that file's bytes to the end,
// whatever is written after it.
TEST(MemoryNamesDirectoryTest, AFileMadeAfterARemovalIsANewOne) {
  ScratchDir scratch;
  std::unique_ptr<Directory> real = MakeRealDirectory();
  MemoryNamesDirectory d(*real, Kept);
  Write(d, "1.TXT", "the first description, a long one");
  ASSERT_EQ(d.Remove("1.txt"), FsStatus::kOk);
  Write(d, "2.txt", "two");
  std::string found;
  ASSERT_EQ(d.Resolve("2.TXT", &found), FsStatus::kOk);
  EXPECT_EQ(found, "2.txt");
  EXPECT_EQ(d.Resolve("1.TXT", &found), FsStatus::kNotFound);
  EXPECT_EQ(Read(d, "2.TXT"), "two");

  std::unique_ptr<FileHandle> open;
  ASSERT_EQ(d.OpenForReading("2.txt", &open), FsStatus::kOk);
  ASSERT_EQ(d.Remove("2.txt"), FsStatus::kOk);
  Write(d, "3.TXT", "three");
  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(open->Read(buffer, sizeof buffer, &got), FsStatus::kOk);
  EXPECT_EQ(std::string(buffer, got), "two");
  EXPECT_EQ(Read(d, "3.TXT"), "three");
  std::vector<DirEntry> entries;
  ASSERT_EQ(d.List("", &entries), FsStatus::kOk);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"3.TXT"});
}

}  // namespace
}  // namespace veskar
