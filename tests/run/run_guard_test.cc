/*
 * Puts RunGuard through a run's start and end, and checks the names of the files a run may write.
 * Begin takes the area's VESKAR.RUN marker, what an earlier run left in it and the directory's
 * names, and answers clear or busy or throws with the names already taken. End or the destructor
 * then lets the marker go and clears the run's work files. FakeRunMarker and the guard normally
 * share one MemoryDirectory, so a marker shows up among the names each test compares; the work
 * folder test runs on a real directory instead.
 */
#include "run/run_guard.h"

#include <gtest/gtest.h>

#include <map>

#include "base/directory.h"
#include "base/error_stop.h"
#include "run/work_file_names.h"
#include "support/memory_directory.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

// Markers kept as files of a MemoryDirectory; `held_elsewhere` stands for
// another process's lock.
class FakeRunMarker : public RunMarker {
 public:
  explicit FakeRunMarker(MemoryDirectory& dir) : dir_(dir) {}
  bool held_elsewhere = false;
  std::vector<std::string> writes;

  // Indexing the map makes an empty entry when the marker is absent, so `previous` comes back
  // empty for a fresh area and the marker's file exists from here on.
  FsStatus Take(const std::string& path, bool* busy,
                std::string* previous) override {
    *busy = held_elsewhere;
    *previous = dir_.files[path];
    // Stays empty when another process holds the marker, so a later Release(true) cannot erase
    // that process's file.
    if (!held_elsewhere) held_ = path;
    return FsStatus::kOk;
  }
  FsStatus Look(const std::string& path, bool* busy,
                std::string* content) override {
    *busy = held_elsewhere;
    // Looks up without indexing, since indexing would add the marker to the directory and a check
    // must leave no trace.
    auto it = dir_.files.find(path);
    *content = it == dir_.files.end() ? "" : it->second;
    return FsStatus::kOk;
  }
  // Replaces the whole content under the path Take stored, so a successful Take has to come first.
  // Each content is also logged, which lets a test prove that nothing was written.
  FsStatus Write(std::string_view content) override {
    writes.emplace_back(content);
    dir_.files[held_] = std::string(content);
    return FsStatus::kOk;
  }
  FsStatus Release(bool remove) override {
    if (remove && !held_.empty()) dir_.files.erase(held_);
    held_.clear();
    return FsStatus::kOk;
  }

 private:
  MemoryDirectory& dir_;
  std::string held_;
};

TEST(WorkFileNamesTest, TellsTheNamesARunWrites) {
  struct Case {
    const char* name;
    bool work;
  } cases[] = {
      {"FILELIST.$$$", true}, {"zipname.doc", true},   {"NumFile.Doc", true},
      {"TEMP.$$$", true},     {"filename.DOC", true},  {"temp.bat", true},
      {"File_Id.Diz", true},  {"1.TXT", true},         {"10.txt", true},
      {"4711.TXT", true},     {"FILELIST.DOC", false}, {"0.TXT", false},
      {"01.TXT", false},      {".TXT", false},         {"1A.TXT", false},
      {"1.TXT.BAK", false},   {"TEMP.BAK", false},     {"VESKAR.RUN", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsWorkFileName(c.name), c.work) << c.name;
  EXPECT_TRUE(IsReservedListName("FILELIST.DOC"));
  EXPECT_TRUE(IsReservedListName("LISTS\\TEMP.BAT"));
  EXPECT_TRUE(IsReservedListName("VESKAR.RUN"));
  EXPECT_FALSE(IsReservedListName("FILES.BBS"));
  EXPECT_FALSE(IsReservedListName(""));
}

struct Guarded {
  // Declared before the marker, which is built from a reference to it and must not outlive it.
  MemoryDirectory dir;
  FakeRunMarker marker{dir};
};

// An empty result means that Begin did not throw; whether it answered clear or busy is not told.
std::vector<std::string> TakenNames(RunGuard& guard, std::string_view list) {
  try {
    guard.Begin(list);
  } catch (const ErrorStop& stop) {
    EXPECT_EQ(stop.error(), Error::kFileAlreadyExists);
    return stop.names();
  }
  return {};
}

TEST(RunGuardTest, HoldsTheMarkerForTheRunAndRemovesWhatTheRunMade) {
  Guarded g;
  g.dir.files["FILES.BBS"] = "list";
  {
    RunGuard guard(g.dir, g.marker, GuardMode::kTakeMarker);
    ASSERT_EQ(guard.Begin("FILES.BBS"), RunGuard::Start::kClear);
    EXPECT_TRUE(guard.notes().empty());
    // The marker is read while the guard still holds it, as it is gone once the block ends. The
    // newline in each searched string asks for the field at the start of a line after the first.
    const std::string& marker = g.dir.files["VESKAR.RUN"];
    EXPECT_NE(marker.find("\npid "), std::string::npos) << marker;
    EXPECT_NE(marker.find("\nstarted "), std::string::npos) << marker;
    // What the stages leave when a run stops half way.
    for (const char* name : {"NUMFILE.DOC", "3.TXT", "TEMP.BAT"})
      g.dir.files[name] = "work";
    g.dir.files["FILELIST.DOC"] = "the working list stays";
  }
  EXPECT_EQ(g.dir.Names(),
            (std::vector<std::string>{"FILELIST.DOC", "FILES.BBS"}));
}

TEST(RunGuardTest, TakenNamesStopTheRunAndAreAllNamed) {
  Guarded g;
  for (const char* name : {"FILES.BBS", "1.txt", "Temp.$$$", "file_id.diz"})
    g.dir.files[name] = "the sysop's";
  RunGuard guard(g.dir, g.marker, GuardMode::kTakeMarker);
  EXPECT_EQ(TakenNames(guard, "FILES.BBS"),
            (std::vector<std::string>{"1.txt", "Temp.$$$", "file_id.diz"}));
  // Begin threw after the marker was taken, so the guard still holds it and must let it go.
  guard.End();
  // The marker is gone again, and nothing of the sysop's was touched.
  EXPECT_EQ(g.dir.Names(),
            (std::vector<std::string>{"1.txt", "FILES.BBS", "Temp.$$$",
                                      "file_id.diz"}));
  // The fake marker erases its file straight from the map, so giving it back adds nothing to this
  // list.
  EXPECT_TRUE(g.dir.removed.empty());
}

TEST(RunGuardTest, AWorkFolderOfADeadRunGoesWithAllInIt) {
  // The work folder in which a killed run's archiver ran arj on a copy;
  // another process's folder, and a folder of the sysop's, stay. Links an
  // uploader planted, one in the folder and one under another of the dead
  // run's names, are not followed: the folder they lead to stays whole.
  ScratchDir area;
  Shell(
      "mkdir -p .VESKAR-4242-3.WORK/X0 .VESKAR-4243-1.WORK .VESKAR-4242-x.WORK"
      " theirs && echo theirs > theirs/FILE_ID.DIZ"
      " && echo copy > .VESKAR-4242-3.WORK/A.ARJ"
      " && echo diz > .VESKAR-4242-3.WORK/X0/FILE_ID.DIZ"
      " && ln -s ../../theirs .VESKAR-4242-3.WORK/X0/X1"
      " && ln -s theirs .VESKAR-4242-4.WORK");
  area.Write("FILES.BBS", "x");
  std::unique_ptr<Directory> disk = MakeRealDirectory();
  // The dead run's marker lives in memory, apart from the real directory that holds its folders.
  MemoryDirectory markers;
  markers.files["VESKAR.RUN"] =
      "VESKAR run marker\npid 4242\nstarted 2026-01-01 00:00:00 UTC\n"
      "work files: this run's\n";
  // The check comes first because it must leave both folder and marker as they were for the second
  // pass to find and remove.
  for (GuardMode mode : {GuardMode::kCheckOnly, GuardMode::kTakeMarker}) {
    FakeRunMarker marker(markers);
    RunGuard guard(*disk, marker, mode);
    ASSERT_EQ(guard.Begin("FILES.BBS"), RunGuard::Start::kClear);
    // The folder counts as one work file whatever it holds, and the link named like a second
    // folder is not counted.
    ASSERT_EQ(guard.notes().size(), 1u);
    EXPECT_NE(guard.notes()[0].find("left 1 work files"), std::string::npos)
        << guard.notes()[0];
    // A run that writes nothing only counts it.
    EXPECT_EQ(area.Exists(".VESKAR-4242-3.WORK"),
              mode == GuardMode::kCheckOnly);
    EXPECT_TRUE(area.Exists(".VESKAR-4243-1.WORK"));
    EXPECT_TRUE(area.Exists(".VESKAR-4242-x.WORK"));
    // The link itself stays too, although its name fits the dead run's pid.
    EXPECT_TRUE(area.Exists(".VESKAR-4242-4.WORK"));
    EXPECT_EQ(area.Read("theirs/FILE_ID.DIZ"), "theirs\n");
    guard.End();
  }
}

TEST(RunGuardTest, AMarkerLeftByADeadRunIsClearedOnlyWhenItsCheckHadPassed) {
  // The fourth line is what tells that the run's check had passed; the marker without it differs
  // in nothing else.
  const std::string checked =
      "VESKAR run marker\npid 4242\nstarted 2026-01-01 00:00:00 UTC\n"
      "work files: this run's\n";
  const std::string unchecked =
      "VESKAR run marker\npid 4242\nstarted 2026-01-01 00:00:00 UTC\n";
  {
    // Its check had passed: the work files are that run's.
    Guarded g;
    g.dir.files["VESKAR.RUN"] = checked;
    // A new version its archiver had named but not renamed goes too; one
    // of another process, or of another name, stays.
    for (const char* name :
         {"FILES.BBS", "1.TXT", "2.TXT", "FILENAME.DOC", ".VESKAR-4242-17.TMP",
          ".VESKAR-42421-1.TMP", ".VESKAR-4242-x.TMP"})
      g.dir.files[name] = "x";
    RunGuard guard(g.dir, g.marker, GuardMode::kTakeMarker);
    ASSERT_EQ(guard.Begin("FILES.BBS"), RunGuard::Start::kClear);
    ASSERT_EQ(guard.notes().size(), 1u);
    // The four are 1.TXT, 2.TXT, FILENAME.DOC and .VESKAR-4242-17.TMP. Pid 42421 merely begins
    // with 4242, and x is no number, so those two names stay.
    EXPECT_EQ(guard.notes()[0],
              "a run that did not finish (pid 4242, started 2026-01-01 "
              "00:00:00 UTC) left 4 work files; they and its marker were "
              "removed");
    // VESKAR.RUN is listed because the new guard now holds a marker of its own under that name.
    EXPECT_EQ(g.dir.Names(), (std::vector<std::string>{
                                 ".VESKAR-4242-x.TMP", ".VESKAR-42421-1.TMP",
                                 "FILES.BBS", "VESKAR.RUN"}));
  }
  {
    // It died before its check: what bears a work name is the sysop's.
    Guarded g;
    g.dir.files["VESKAR.RUN"] = unchecked;
    g.dir.files["FILES.BBS"] = "x";
    g.dir.files["1.TXT"] = "the sysop's";
    RunGuard guard(g.dir, g.marker, GuardMode::kTakeMarker);
    EXPECT_EQ(TakenNames(guard, "FILES.BBS"),
              std::vector<std::string>{"1.TXT"});
    EXPECT_EQ(g.dir.files["1.TXT"], "the sysop's");
  }
  {
    // A file of that name that is no marker of ours is the sysop's too.
    Guarded g;
    g.dir.files["VESKAR.RUN"] = "notes of the sysop";
    RunGuard guard(g.dir, g.marker, GuardMode::kTakeMarker);
    EXPECT_EQ(TakenNames(guard, "FILES.BBS"),
              std::vector<std::string>{"VESKAR.RUN"});
    guard.End();
    // Giving the marker back must not remove a file that the guard found to be someone else's.
    EXPECT_EQ(g.dir.files["VESKAR.RUN"], "notes of the sysop");
    EXPECT_TRUE(g.marker.writes.empty());
  }
}

TEST(RunGuardTest, AHeldMarkerMeansBusyAndNothingIsTouched) {
  for (GuardMode mode : {GuardMode::kTakeMarker, GuardMode::kCheckOnly}) {
    Guarded g;
    // The content is just what a dead run would leave after its check, so the lock alone keeps
    // 3.TXT from being cleared as a leftover.
    g.dir.files["VESKAR.RUN"] =
        "VESKAR run marker\npid 77\nstarted now\nwork files: this run's\n";
    g.dir.files["3.TXT"] = "the other run's";
    g.marker.held_elsewhere = true;
    {
      RunGuard guard(g.dir, g.marker, mode);
      EXPECT_EQ(guard.Begin("FILES.BBS"), RunGuard::Start::kBusy);
      EXPECT_EQ(guard.busy_pid(), "77");
    }
    EXPECT_EQ(g.dir.Names(), (std::vector<std::string>{"3.TXT", "VESKAR.RUN"}));
    EXPECT_TRUE(g.marker.writes.empty());
  }
}

TEST(RunGuardTest, CheckOnlyWritesAndRemovesNothing) {
  Guarded g;
  g.dir.files["FILES.BBS"] = "x";
  {
    RunGuard guard(g.dir, g.marker, GuardMode::kCheckOnly);
    EXPECT_EQ(guard.Begin("FILES.BBS"), RunGuard::Start::kClear);
    // A work name that appears after Begin would be removed at the end by a guard that took the
    // marker; here it has to survive the destructor.
    g.dir.files["1.TXT"] = "made meanwhile";
  }
  EXPECT_EQ(g.dir.Names(), (std::vector<std::string>{"1.TXT", "FILES.BBS"}));
  EXPECT_TRUE(g.marker.writes.empty());
}

}  // namespace
}  // namespace veskar
