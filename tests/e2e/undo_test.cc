// Undo through the real binary: a run's journal in the state folder, then
// `--undo` giving every archive back the FILE_ID.DIZ it held (or none),
// leaving alone one the sysop changed since, `--undo -n`, a run killed at a
// moment of its insertion, and an undo with nothing left to undo.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/state_folder.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// Each entry of `archive` by name: its line of zipinfo (attributes, sizes,
// method, stored time) and its bytes; not their order, which the archives'
// very bytes show (UndoGivesBackEveryArchivesVeryBytes).
std::map<std::string, std::string> EntriesOf(const std::string& archive) {
  std::map<std::string, std::string> entries;
  std::istringstream names(ZipEntries(archive));
  for (std::string name; std::getline(names, name);) {
    std::string line;
    Shell("zipinfo -T -l '" + archive + "' '" + name + "'", &line);
    entries[name] = line + Unzip(archive, name);
  }
  return entries;
}

struct Archive {
  const char* name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Archives that hold their author's FILE_ID.DIZ in several spellings and
// places, and one that holds none; each is listed with a description.
const Archive kArchives[] = {
    {"OWN.ZIP",
     {{"README.TXT", "own readme\n"},
      {"FILE_ID.DIZ", "The author's own\r\ncareful words\r\n"}}},
    {"FIRST.ZIP",
     {{"file_id.diz", "lower case, and first\r\n"}, {"PROG.EXE", "MZ\x90"}}},
    {"NONE.ZIP", {{"DATA.BIN", std::string("\0\1\2", 3)}}},
    {"DOCS.ZIP",
     {{"DOCS/FILE_ID.DIZ", "in a folder: stays\r\n"},
      {"FILE_ID.DIZ", "at the top\r\n"}}},
};

// Written to a pipe, its entries' sizes in data descriptors after their
// data; its FILE_ID.DIZ first.
constexpr char kPiped[] = "PIPED.ZIP";

void MakeArea(ScratchDir& dir) {
  std::string list;
  for (const Archive& a : kArchives) {
    MakeZip(a.name, a.entries);
    list +=
        std::string(a.name) + " The list's description of " + a.name + "\r\n";
  }
  fs::create_directory(".piped");
  dir.Write(".piped/FILE_ID.DIZ", "Piped, streamed\r\n");
  dir.Write(".piped/GAME.EXE", std::string(3000, 'g'));
  if (Shell("cd .piped && zip -q -X - FILE_ID.DIZ GAME.EXE | cat > ../" +
            std::string(kPiped)) != 0)
    ADD_FAILURE() << "zip could not make " << kPiped;
  if (Shell("zipinfo -v " + std::string(kPiped) +
            " | grep -q 'extended local header: *yes'") != 0)
    ADD_FAILURE() << kPiped << " has no data descriptors";
  fs::remove_all(".piped");
  list += std::string(kPiped) + " Streamed\r\n";
  dir.Write("FILES.BBS", list);
}

std::map<std::string, std::map<std::string, std::string>> AreaEntries() {
  std::map<std::string, std::map<std::string, std::string>> all;
  for (const Archive& a : kArchives) all[a.name] = EntriesOf(a.name);
  all[kPiped] = EntriesOf(kPiped);
  return all;
}

TEST(UndoE2eTest, UndoGivesEveryArchiveBackWhatItHeld) {
  ScratchDir dir;
  StateFolder state;
  MakeArea(dir);
  const auto before = AreaEntries();
  const std::string own_bytes = ReadFile("OWN.ZIP");
  BinaryRun run = RunBinary("-q FILES.BBS /DEF", state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Archive& a : kArchives)
    ASSERT_NE(Unzip(a.name, "FILE_ID.DIZ"), "") << a.name;
  // One journal, named by the area's real path.
  ASSERT_EQ(state.Journals().size(), 1u);
  std::string encoded;
  for (char c : fs::canonical(dir.path()).string())
    encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  EXPECT_EQ(state.Journals()[0].rfind(encoded + "@", 0), 0u)
      << state.Journals()[0];

  BinaryRun undo = RunBinary("--undo", state.Environment());
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.err, "");
  for (const Archive& a : kArchives)
    EXPECT_NE(undo.out.find("restored\t" + std::string(a.name) + "\t\n"),
              std::string::npos)
        << a.name << " in\n"
        << undo.out;
  EXPECT_NE(undo.out.find("restored\tPIPED.ZIP\t\n"), std::string::npos)
      << undo.out;
  EXPECT_EQ(AreaEntries(), before);
  EXPECT_EQ(Shell("unzip -tqq '*.ZIP' >/dev/null 2>&1"), 0);
  // An archive whose FILE_ID.DIZ stood last is its very bytes again: every
  // entry is put back as it stood, local header and all.
  EXPECT_EQ(ReadFile("OWN.ZIP"), own_bytes);

  // Nothing is left to undo, and the second undo says so.
  const auto state_after = DirectoryState();
  BinaryRun again = RunBinary("--undo", state.Environment());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "veskar: nothing to undo here\n");
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(DirectoryState(), state_after);
}

std::string Sha256Of(const std::string& file) {
  std::string out;
  Shell("sha256sum '" + file + "'", &out);
  return out.substr(0, out.find(' '));
}

// A run and its undo leave every archive its very bytes (the sha256 a
// board keeps of it the same), wherever its FILE_ID.DIZ stood and whatever
// it was, and whatever else the archive holds.
TEST(UndoE2eTest, UndoGivesBackEveryArchivesVeryBytes) {
  const std::string raw =
      "python3 '" VESKAR_SOURCE_DIR "/tests/archive/zip/raw.py' ";
  const struct Case {
    const char* archive;
    std::string make;  // from DIZ (the author's), README.TXT and GAME.EXE
  } cases[] = {
      {"NONE.ZIP", "zip -q NONE.ZIP README.TXT GAME.EXE"},
      {"FIRST.ZIP", "zip -q FIRST.ZIP FILE_ID.DIZ README.TXT GAME.EXE"},
      {"MIDDLE.ZIP", "zip -q MIDDLE.ZIP README.TXT FILE_ID.DIZ GAME.EXE"},
      {"LAST.ZIP", "zip -q LAST.ZIP README.TXT GAME.EXE FILE_ID.DIZ"},
      {"LOWER.ZIP",
       "cp FILE_ID.DIZ file_id.diz && zip -q LOWER.ZIP README.TXT file_id.diz "
       "GAME.EXE && rm file_id.diz"},
      {"TWO.ZIP",
       "cp FILE_ID.DIZ file_id.diz && zip -q TWO.ZIP file_id.diz README.TXT "
       "FILE_ID.DIZ GAME.EXE && rm file_id.diz"},
      {"COMMENT.ZIP",
       "zip -q COMMENT.ZIP README.TXT FILE_ID.DIZ GAME.EXE && "
       "printf 'CALL 555-1234\\n' | zip -q -z COMMENT.ZIP"},
      {"ZIP64.ZIP", "zip -q -fz ZIP64.ZIP README.TXT FILE_ID.DIZ GAME.EXE"},
      {"PIPED.ZIP",
       "zip -q - FILE_ID.DIZ README.TXT GAME.EXE | cat > PIPED.ZIP"},
      {"GAPS.ZIP", raw + "gaps GAPS.ZIP"},
      {"ORDER.ZIP", raw + "order ORDER.ZIP"},
      {"ENDS.ZIP", raw + "zip64 ENDS.ZIP"},
      {"STREAMED.ZIP", raw + "streamed STREAMED.ZIP"},
  };
  ScratchDir dir;
  StateFolder state;
  dir.Write("FILE_ID.DIZ", "The author's own\r\ncareful words\r\n");
  dir.Write("README.TXT", "readme\n");
  dir.Write("GAME.EXE", std::string(5000, 'g'));
  std::string list;
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Shell("(" + c.make + ") 2>&1", &out), 0) << c.archive << out;
    list += std::string(c.archive) +
            "  03/04/1995 10:12 PM  48213 Bytes\r\n"
            "                 The list's words for " +
            c.archive + "\r\n";
  }
  for (const char* source : {"FILE_ID.DIZ", "README.TXT", "GAME.EXE"})
    fs::remove(source);
  dir.Write("FILES.BBS", list);
  std::map<std::string, std::string> before;
  for (const Case& c : cases) before[c.archive] = Sha256Of(c.archive);

  BinaryRun run =
      RunBinary("-q --extended FILES.BBS /DEF", state.Environment());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Case& c : cases)
    EXPECT_NE(Sha256Of(c.archive), before[c.archive]) << c.archive;
  BinaryRun undo = RunBinary("--undo", state.Environment());
  EXPECT_EQ(undo.status, 0) << undo.err << undo.out;
  for (const Case& c : cases)
    EXPECT_EQ(Sha256Of(c.archive), before[c.archive]) << c.archive;
}

// An archive of another format, made by its own program of the files of
// the current folder, and extracted by it into the current folder; its
// author's FILE_ID.DIZ in a spelling of its own.
struct ProgramArchive {
  const char* name;
  const char* make;     // followed by the files' names
  const char* extract;  // followed by the archive's path
  const char* diz;
};

const ProgramArchive kProgramArchives[] = {
    {"GAME.ARJ", "arj a -y ../GAME.ARJ", "arj x -y", "FILE_ID.DIZ"},
    {"TOOL.LZH", "jlha a ../TOOL.LZH", "lhasa x", "File_Id.Diz"},
    {"OLD.ARC", "arc a ../OLD.ARC", "arc x", "file_id.diz"},
    {"DEMO.7Z", "7zz a ../DEMO.7Z", "7zz x -y", "file_id.diz"},
    {"SRC.TGZ", "bsdtar -czf ../SRC.TGZ", "bsdtar -xzf", "File_Id.Diz"},
};

// Each entry of `archive` as its program extracts it, by its name (lhasa
// gives an MS-DOS archive's names in small letters): its bytes and the
// modification time the file got, to the nanosecond.
std::map<std::string, std::string> ExtractedWithTimes(const ProgramArchive& a) {
  fs::remove_all(".out");
  fs::create_directory(".out");
  EXPECT_EQ(Shell("cd .out && " + std::string(a.extract) + " ../" + a.name +
                  " >/dev/null 2>&1"),
            0)
      << a.name;
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(".out")) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().lexically_relative(".out").string();
    struct stat st;
    ::stat(e.path().c_str(), &st);
    entries[name] = std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " " +
                    ReadFile(e.path().string());
  }
  fs::remove_all(".out");
  return entries;
}

TEST(UndoE2eTest, UndoGivesEveryFormatItsDizBackWithItsNameAndTime) {
  ScratchDir dir;
  StateFolder state;
  std::string list;
  for (const ProgramArchive& a : kProgramArchives) {
    fs::create_directory(".src");
    dir.Write(".src/README.TXT", "Readme\r\n");
    dir.Write(".src/" + std::string(a.diz), "The author's own words\r\n");
    ASSERT_EQ(Shell("cd .src && touch -d '1994-03-05 12:34:00' " +
                    std::string(a.diz) + " README.TXT && " + a.make + " " +
                    a.diz + " README.TXT >/dev/null 2>&1"),
              0)
        << a.name;
    fs::remove_all(".src");
    list += std::string(a.name) + " The list's own description\r\n";
  }
  dir.Write("FILES.BBS", list);
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const ProgramArchive& a : kProgramArchives)
    before[a.name] = ExtractedWithTimes(a);

  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);
  for (const ProgramArchive& a : kProgramArchives)
    ASSERT_NE(ExtractedWithTimes(a), before[a.name]) << a.name;
  BinaryRun undo = RunBinary("--undo", state.Environment());
  EXPECT_EQ(undo.status, 0) << undo.err;
  for (const ProgramArchive& a : kProgramArchives)
    EXPECT_EQ(ExtractedWithTimes(a), before[a.name]) << a.name;
}

TEST(UndoE2eTest, UndoWithCFindsTheAreaByItsRealPath) {
  ScratchDir dir;
  StateFolder state;
  MakeArea(dir);
  const auto before = AreaEntries();
  fs::create_directory("elsewhere");
  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);
  // The same area, reached by another spelling of its path; the report
  // names the archives by it.
  BinaryRun undo = RunBinary("--undo -C elsewhere/..", state.Environment());
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_NE(undo.out.find("restored\telsewhere/../OWN.ZIP\t\n"),
            std::string::npos)
      << undo.out;
  fs::remove("elsewhere");
  EXPECT_EQ(AreaEntries(), before);
}

TEST(UndoE2eTest, AnArchiveChangedSinceTheRunIsLeftAlone) {
  ScratchDir dir;
  StateFolder state;
  MakeArea(dir);
  auto before = AreaEntries();
  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);
  // The sysop writes a FILE_ID.DIZ of their own into one archive.
  fs::create_directory(".mine");
  dir.Write(".mine/FILE_ID.DIZ", "The sysop's own\r\n");
  ASSERT_EQ(Shell("cd .mine && zip -q ../OWN.ZIP FILE_ID.DIZ"), 0);
  fs::remove_all(".mine");
  const auto changed = EntriesOf("OWN.ZIP");

  BinaryRun undo = RunBinary("--undo", state.Environment());
  EXPECT_EQ(undo.status, 2) << undo.err;
  EXPECT_EQ(undo.err, "veskar: OWN.ZIP: changed since; not restored\n");
  EXPECT_NE(undo.out.find("kept\tOWN.ZIP\tchanged since; not restored\n"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(EntriesOf("OWN.ZIP"), changed);
  before["OWN.ZIP"] = changed;
  EXPECT_EQ(AreaEntries(), before);
}

TEST(UndoE2eTest, ADryUndoChangesNothingAndADryRunWritesNoJournal) {
  ScratchDir dir;
  StateFolder state;
  MakeArea(dir);
  const auto before = AreaEntries();
  ASSERT_EQ(RunBinary("-n FILES.BBS /DEF", state.Environment()).status, 0);
  EXPECT_EQ(state.Journals(), std::vector<std::string>{});
  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);

  const auto after_run = DirectoryState();
  const auto journals = state.Journals();
  BinaryRun dry = RunBinary("--undo -n", state.Environment());
  EXPECT_EQ(dry.status, 0) << dry.err;
  for (const Archive& a : kArchives)
    EXPECT_NE(dry.out.find("restored\t" + std::string(a.name) + "\t\n"),
              std::string::npos)
        << dry.out;
  EXPECT_EQ(DirectoryState(), after_run);
  EXPECT_EQ(state.Journals(), journals);

  // The run is still there to undo.
  EXPECT_EQ(RunBinary("--undo", state.Environment()).status, 0);
  EXPECT_EQ(AreaEntries(), before);
}

TEST(UndoE2eTest, UndoTakesBackOnlyTheLastRunNotYetUndone) {
  ScratchDir dir;
  StateFolder state;
  MakeArea(dir);
  const auto before = AreaEntries();
  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);
  const auto after_first = AreaEntries();
  dir.Write("FILES.BBS", "OWN.ZIP A second description\r\n");
  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);

  ASSERT_EQ(RunBinary("--undo", state.Environment()).status, 0);
  EXPECT_EQ(AreaEntries(), after_first);
  ASSERT_EQ(RunBinary("--undo", state.Environment()).status, 0);
  EXPECT_EQ(AreaEntries(), before);
}

TEST(UndoE2eTest, NoUndoWhileARunWorksInTheArea) {
  ScratchDir dir;
  StateFolder state;
  MakeArea(dir);
  ASSERT_EQ(RunBinary("-q FILES.BBS /DEF", state.Environment()).status, 0);
  const auto after_run = AreaEntries();
  ProgramRun running({"/usr/bin/env", "XDG_STATE_HOME=" + state.path(),
                      VESKAR_BINARY, "-q", "FILES.BBS", "/DEF"},
                     Moment{SYS_openat, "FILES.BBS"});
  ASSERT_TRUE(running.WaitUntilHeld()) << running.why();
  BinaryRun undo = RunBinary("--undo", state.Environment());
  EXPECT_EQ(undo.status, 75);
  EXPECT_EQ(undo.err, "veskar: another run is working in this directory (pid " +
                          std::to_string(running.pid()) + ")\n");
  EXPECT_EQ(AreaEntries(), after_run);
  running.Release();
  EXPECT_EQ(running.Finish(), 0) << running.err();
}

// What cannot be undone, or recorded, changes nothing in the area: a run
// that could keep no journal stops before it touches any archive, with one
// line that names the folder and the way out. {state} stands for the
// test's state folder, which `prepare` is run in first.
TEST(UndoE2eTest, RunsThatCannotKeepOrReadAJournalChangeNothing) {
  const std::string way_out =
      "; set XDG_STATE_HOME to a folder that can be written\n";
  struct Case {
    const char* what;
    std::string prepare;
    std::string environment;
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      {"an undo given a list", "", "XDG_STATE_HOME={state}",
       "--undo FILES.BBS /DEF", 64, "veskar: --undo takes no file list\n"},
      {"a run with no state folder", "", "-u XDG_STATE_HOME -u HOME",
       "-q FILES.BBS /DEF", 1,
       "veskar: no folder for the journal (neither XDG_STATE_HOME nor HOME is "
       "set)" +
           way_out},
      {"a state folder under a file", "touch FILE",
       "XDG_STATE_HOME={state}/FILE", "-q FILES.BBS /DEF", 1,
       "veskar: the journal's folder {state}/FILE/veskar cannot be made (Not a "
       "directory)" +
           way_out},
      {"a file where the journal's folder would be", "touch veskar",
       "XDG_STATE_HOME={state}", "FILES.BBS /DEF", 1,
       "veskar: the journal's folder {state}/veskar cannot be made (Not a "
       "directory)" +
           way_out},
      {"an undo with no state folder", "", "-u XDG_STATE_HOME -u HOME",
       "--undo", 1,
       "veskar: no folder for the journals (neither XDG_STATE_HOME nor HOME "
       "is set)\n"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A service account whose HOME is /nonexistent, as root can start one.
  if (::geteuid() == 0)
    all.push_back({"a service account's HOME that does not exist", "",
                   "-u XDG_STATE_HOME HOME=/nonexistent setpriv --reuid=65534 "
                   "--regid=65534 --clear-groups",
                   "-q FILES.BBS /DEF", 1,
                   "veskar: the journal's folder "
                   "/nonexistent/.local/state/veskar cannot be made "
                   "(Permission denied)" +
                       way_out});
  auto in_state = [](std::string text, const std::string& state) {
    for (size_t at; (at = text.find("{state}")) != std::string::npos;)
      text.replace(at, 7, state);
    return text;
  };
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    StateFolder state;
    MakeArea(dir);
    ASSERT_EQ(Shell("cd '" + state.path() + "' && " +
                    (c.prepare.empty() ? ":" : c.prepare)),
              0);
    const auto before = DirectoryState();
    BinaryRun run =
        RunBinary(c.arguments, in_state(c.environment, state.path()));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, in_state(c.err, state.path()));
    EXPECT_EQ(DirectoryState(), before);
    EXPECT_EQ(
        Shell("find '" + state.path() + "' -name '*.journal' | grep -q ."), 1);
  }
}

// A run keeps the journals of the area's last runs, undone or not, its own
// among them, and removes the older ones; another area's journals are not
// its to count. The undo still takes the last run back.
TEST(UndoE2eTest, ARunKeepsTheJournalsOfTheLastRuns) {
  constexpr int kRuns = 13;
  const struct Case {
    const char* option;
    size_t kept;
  } cases[] = {
      {"", 10},
      {"--keep-journals 3", 3},
      {"--keep-journals=1", 1},
      {"--keep-journals 0", kRuns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.option ? c.option : "no option");
    ScratchDir dir;
    StateFolder state;
    fs::create_directory("other");
    MakeZip("OTHER.ZIP", {{"DATA.BIN", "other"}});
    fs::rename("OTHER.ZIP", "other/OTHER.ZIP");
    dir.Write("other/FILES.BBS", "OTHER.ZIP Another area's archive\r\n");
    ASSERT_EQ(
        RunBinary("-q -C other FILES.BBS /DEF", state.Environment()).status, 0);
    const std::vector<std::string> other = state.Journals();
    ASSERT_EQ(other.size(), 1u);

    MakeZip("GAME.ZIP", {{"GAME.EXE", "game"}});
    for (int run = 1; run <= kRuns; ++run) {
      dir.Write("FILES.BBS", "GAME.ZIP Run " + std::to_string(run) + "\r\n");
      BinaryRun r = RunBinary("-q " + std::string(c.option) + " FILES.BBS /DEF",
                              state.Environment());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // An undone run's journal counts as any other.
      if (run == 5) {
        ASSERT_EQ(RunBinary("--undo", state.Environment()).status, 0);
      }
    }
    std::vector<std::string> journals = state.Journals();
    EXPECT_EQ(std::count(journals.begin(), journals.end(), other[0]), 1);
    std::erase(journals, other[0]);
    EXPECT_EQ(journals.size(), c.kept);

    BinaryRun undo = RunBinary("--undo", state.Environment());
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "restored\tGAME.ZIP\t\n");
    EXPECT_EQ(Unzip("GAME.ZIP", "FILE_ID.DIZ"),
              "Run " + std::to_string(kRuns - 1) + " \r\n");
  }
}

// A run killed at a moment of its insertion: the undo gives every archive
// it had replaced its own FILE_ID.DIZ back, and finds the others as they
// were.
TEST(UndoE2eTest, UndoAfterAKilledRunRestoresEveryArchiveItTouched) {
  constexpr int kAreaSize = 24;
  struct Case {
    const char* what;
    Moment moment;
  } cases[] = {
      {"as the first new version is renamed over its archive",
       {SYS_renameat, "A1.ZIP"}},
      {"as a later archive is renamed over", {SYS_renameat, "A12.ZIP"}},
      {"as an archive midway is opened", {SYS_openat, "A18.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("killed ") + c.what + ", at " +
                 Describe(c.moment));
    ScratchDir dir;
    StateFolder state;
    std::string list;
    std::map<std::string, std::map<std::string, std::string>> before;
    for (int i = 1; i <= kAreaSize; ++i) {
      const std::string name = "A" + std::to_string(i) + ".ZIP";
      if (i % 3 == 0) {
        MakeZip(name, {{"DATA.BIN", "data " + std::to_string(i)}});
      } else {
        MakeZip(name,
                {{"FILE_ID.DIZ", "Author's DIZ " + std::to_string(i) + "\r\n"},
                 {"DATA.BIN", "data"}});
      }
      before[name] = EntriesOf(name);
      list += name + " Archive number " + std::to_string(i) + ".\r\n";
    }
    dir.Write("FILES.BBS", list);

    ProgramRun run({"/usr/bin/env", "XDG_STATE_HOME=" + state.path(),
                    VESKAR_BINARY, "-q", "FILES.BBS", "/DEF"},
                   c.moment);
    ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
    if (c.moment.call == SYS_renameat) {
      // Held as a new version is about to replace its archive: what that
      // archive held is in the journal by then.
      ASSERT_EQ(state.Journals().size(), 1u);
      EXPECT_NE(ReadFile(state.path() + "/veskar/" + state.Journals()[0])
                    .find(c.moment.name),
                std::string::npos);
    }
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Finish(), 128 + SIGKILL);
    int replaced = 0;
    for (const auto& [name, entries] : before)
      if (EntriesOf(name) != entries) ++replaced;

    BinaryRun undo = RunBinary("-q --undo", state.Environment());
    EXPECT_EQ(undo.status, 0) << undo.err << undo.out;
    EXPECT_EQ(undo.err, "");
    int restored = 0;
    for (size_t at = 0;
         (at = undo.out.find("restored\t", at)) != std::string::npos; ++at)
      ++restored;
    EXPECT_EQ(restored, replaced) << undo.out;
    for (const auto& [name, entries] : before)
      EXPECT_EQ(EntriesOf(name), entries) << name;
  }
}

}  // namespace
}  // namespace veskar
