// The dry run's directory: every stage's writes, renames and deletes are
// seen through it, and the directory on disk stays exactly as it was.
#include "base/overlay_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/channels.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

std::vector<std::string> Listed(Directory& d) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(d.List("", &entries), FsStatus::kOk);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string DiskState() {
  std::string state;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    state += n + "=" + std::to_string(std::filesystem::file_size(n)) + ";";
  }
  return state;
}

// One name looked up, in any letter case, shows what a listing would show
// under it: the files beneath less those removed or written over here, and
// the files written here.
TEST(OverlayDirectoryTest, KnownTwinsShowsTheOverlay) {
  ScratchDir scratch;
  scratch.Write("game.arj", "g");
  scratch.Write("GAME.ARJ", "G");
  scratch.Write("OTHER.ARJ", "o");
  std::unique_ptr<Directory> real = MakeRealDirectory();
  OverlayDirectory overlay(*real);
  auto twins = [&](std::string_view name) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(overlay.KnownTwins("", name, &entries), FsStatus::kOk);
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(twins("Game.Arj"),
            (std::vector<std::string>{"GAME.ARJ", "game.arj"}));
  EXPECT_EQ(overlay.Remove("GAME.ARJ"), FsStatus::kOk);
  EXPECT_EQ(overlay.Rename("OTHER.ARJ", "Game.arj"), FsStatus::kOk);
  // A file written here takes its name in every letter case, as in a
  // listing of the overlay.
  EXPECT_EQ(twins("GAME.ARJ"), std::vector<std::string>{"Game.arj"});
  EXPECT_EQ(Listed(overlay), std::vector<std::string>{"Game.arj"});
  EXPECT_EQ(twins("OTHER.ARJ"), std::vector<std::string>{});
}

TEST(OverlayDirectoryTest, StagesSeeTheirWorkAndTheDiskStaysAsItWas) {
  ScratchDir scratch;
  scratch.Write("files.bbs", "GAME.ZIP A game\r\n");
  scratch.Write("OLD.TXT", "old");
  const std::string before = DiskState();

  std::unique_ptr<Directory> real = MakeRealDirectory();
  OverlayDirectory overlay(*real);
  Channels ch(overlay);

  // Written files read back; a file beneath is found whatever its case.
  ch.OpenForWriting(1, "FILELIST.DOC");
  ch.WriteLine(1, "GAME.ZIP     A game");
  ch.Close(1);
  ch.OpenForReading(2, "FILES.BBS");
  EXPECT_EQ(ch.ReadLine(2), "GAME.ZIP A game");
  ch.Close(2);
  ch.OpenForReading(1, "FILELIST.DOC");
  EXPECT_EQ(ch.ReadLine(1), "GAME.ZIP     A game");
  ch.Close(1);

  // A rename of a file beneath moves it here; a delete hides it.
  EXPECT_EQ(overlay.Rename("OLD.TXT", "NEW.TXT"), FsStatus::kOk);
  EXPECT_EQ(overlay.Rename("FILELIST.DOC", "NEW.TXT"), FsStatus::kExists);
  EXPECT_EQ(Listed(overlay),
            (std::vector<std::string>{"FILELIST.DOC", "NEW.TXT", "files.bbs"}));
  ch.OpenForReading(1, "NEW.TXT");
  EXPECT_EQ(ch.ReadLine(1), "old");
  ch.Close(1);
  EXPECT_FALSE(ch.Exists("OLD.TXT"));
  ch.Delete("NEW.TXT");
  ch.Delete("FILES.BBS");
  EXPECT_EQ(Listed(overlay), (std::vector<std::string>{"FILELIST.DOC"}));

  // Writing a file beneath shadows it; the one on disk keeps its bytes.
  scratch.Write("KEEP.DOC", "on disk");
  overlay.Forget();
  ch.OpenForWriting(1, "keep.doc");
  ch.WriteLine(1, "in memory");
  ch.Close(1);
  ch.OpenForReading(1, "KEEP.DOC");
  EXPECT_EQ(ch.ReadLine(1), "in memory");
  ch.Close(1);
  EXPECT_EQ(scratch.Read("KEEP.DOC"), "on disk");
  EXPECT_EQ(overlay.HostPath("FILELIST.DOC"), "");

  // A head is read from what the overlay holds, or from the disk beneath;
  // a file removed here has none.
  std::string head;
  EXPECT_EQ(overlay.ReadHead("KEEP.DOC", 4, &head), FsStatus::kOk);
  EXPECT_EQ(head, "in m");
  scratch.Write("GAME.ARJ", "\x60\xEA rest");
  EXPECT_EQ(overlay.ReadHead("GAME.ARJ", 2, &head), FsStatus::kOk);
  EXPECT_EQ(head, "\x60\xEA");
  ch.Delete("GAME.ARJ");
  EXPECT_EQ(overlay.ReadHead("GAME.ARJ", 2, &head), FsStatus::kNotFound);
  std::filesystem::remove("GAME.ARJ");

  std::filesystem::remove("KEEP.DOC");
  EXPECT_EQ(DiskState(), before);
}

}  // namespace
}  // namespace veskar
