// Whole runs over a file area of every archive format a board holds: ZIP,
// ARJ, LZH, ARC, 7z and tar.gz, each made by its own program and read back
// with it, and a RAR archive, which no free program writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// An archive of the area: how its own program makes it (in a folder that
// holds README.TXT), tests it and extracts it into the current folder.
struct Archive {
  const char* name;
  const char* make;  // "ARCHIVE" stands for the archive's path
  const char* test;
  const char* extract;
  const char* description;  // its entry in FILES.BBS
};

const Archive kArchives[] = {
    {"GAME.ZIP", "zip -q ARCHIVE README.TXT", "unzip -tqq ARCHIVE",
     "unzip -qq ARCHIVE", "A card game."},
    {"GAME2.ARJ", "arj a -y ARCHIVE README.TXT", "arj t -y ARCHIVE",
     "arj x -y ARCHIVE", "An adventure game."},
    {"TOOL.LZH", "jlha a ARCHIVE README.TXT", "lhasa t ARCHIVE",
     "lhasa x ARCHIVE", "A sysop tool."},
    {"OLD.ARC", "arc a ARCHIVE README.TXT", "arc t ARCHIVE", "arc x ARCHIVE",
     "Old utilities."},
    {"DEMO.7Z", "7zz a ARCHIVE README.TXT", "7zz t ARCHIVE", "7zz x ARCHIVE",
     "A demo."},
    {"SRC.TGZ", "bsdtar -czf ARCHIVE README.TXT", "bsdtar -tzf ARCHIVE",
     "bsdtar -xzf ARCHIVE", "The sources."},
};

// A RAR archive as far as its headers go: the mark and an empty main
// header. Nothing writes one, so nothing needs more.
const std::string kRar(
    "Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00\x00\x00"
    "\x00\x00\x00\x00",
    20);

// The command with `archive` in place of ARCHIVE; a name beginning with
// "-" as a path, so that the program does not take it for options.
std::string With(std::string command, const std::string& archive) {
  const std::string path = archive.starts_with('-') ? "./" + archive : archive;
  return command.replace(command.find("ARCHIVE"), 7, "'" + path + "'");
}

std::string ReadmeOf(const std::string& archive) {
  return "Readme of " + archive + ".\r\n";
}

std::string DizOf(const Archive& a) {
  return std::string(a.description) + " \r\n";
}

// The area: the six archives, each holding its README.TXT, OLD.RAR, and
// FILES.BBS listing all seven.
void MakeArea() {
  std::string list;
  for (const Archive& a : kArchives) {
    fs::create_directory(".src");
    std::ofstream(".src/README.TXT", std::ios::binary) << ReadmeOf(a.name);
    ASSERT_EQ(Shell("cd .src && " + With(a.make, std::string("../") + a.name) +
                    " >/dev/null 2>&1"),
              0)
        << a.make;
    fs::remove_all(".src");
    list += std::string(a.name) + " " + a.description + "\r\n";
  }
  std::ofstream("OLD.RAR", std::ios::binary) << kRar;
  list += "OLD.RAR An old RAR archive.\r\n";
  std::ofstream("FILES.BBS", std::ios::binary) << list;
}

// The entries of `archive` as its own program extracts them, by their
// names in capitals (the LZH program keeps names in lower case).
std::map<std::string, std::string> Extracted(const Archive& a) {
  const std::string folder = ".extracted";
  fs::remove_all(folder);
  fs::create_directory(folder);
  std::map<std::string, std::string> entries;
  if (Shell("cd " + folder + " && " +
            With(a.extract, std::string("../") + a.name) +
            " >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << a.name << " does not extract";
  }
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(c));
    entries[name] = ReadFile(e.path().string());
  }
  fs::remove_all(folder);
  return entries;
}

// Whether `a` is exactly as MakeArea made it, or holds its new FILE_ID.DIZ
// beside the README.TXT it had and passes its program's test; another
// state is a failure of the test. Returns whether it is updated.
bool CheckArchive(const Archive& a, const std::string& as_made) {
  if (ReadFile(a.name) == as_made) return false;
  EXPECT_EQ(Shell(With(a.test, a.name) + " >/dev/null 2>&1"), 0)
      << a.name << " fails its program's test";
  const std::map<std::string, std::string> want = {
      {"FILE_ID.DIZ", DizOf(a)}, {"README.TXT", ReadmeOf(a.name)}};
  EXPECT_EQ(Extracted(a), want) << a.name;
  return true;
}

std::string ExpectedReport(const std::string& fate,
                           const std::string& detail = "") {
  std::string report;
  int line = 0;
  for (const Archive& a : kArchives)
    report += fate + "\t" + a.name + "\tline " + std::to_string(++line) +
              (detail.empty() ? "" : ": " + detail) + "\n";
  return report + "failed\tOLD.RAR\tline " + std::to_string(++line) +
         ": no free program can write RAR archives\n";
}

// What a dry run with -r shows after the report: each archive's name and
// the FILE_ID.DIZ it would get, OLD.RAR's too, which its batch was to add.
// The texts a dry run would write: none for the RAR archive, which fails.
std::string ExpectedTexts() {
  std::string texts = "\n";
  for (const Archive& a : kArchives)
    texts += std::string(a.name) + "\n    " + a.description + " \n";
  return texts;
}

const char kRarNotUpdated[] =
    "veskar: OLD.RAR: not updated: no free program can write RAR archives\n";

// The bytes of every archive of the area, by name.
std::map<std::string, std::string> ArchiveBytes() {
  std::map<std::string, std::string> bytes;
  for (const Archive& a : kArchives) bytes[a.name] = ReadFile(a.name);
  bytes["OLD.RAR"] = ReadFile("OLD.RAR");
  return bytes;
}

// The state (bytes, mode, time, inode) of every archive of the area.
std::map<std::string, std::string> ArchiveStates() {
  std::map<std::string, std::string> states = DirectoryState();
  std::erase_if(states, [](const auto& entry) {
    return entry.first == "FILELIST.DOC" || entry.first == "FILES.BBS";
  });
  return states;
}

// What a run may leave in the area: the list, FILELIST.DOC, the archives.
std::set<std::string> Leftovers() {
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name != "FILES.BBS" && name != "FILELIST.DOC" && name != "OLD.RAR" &&
        std::none_of(std::begin(kArchives), std::end(kArchives),
                     [&name](const Archive& a) { return name == a.name; }))
      left.insert(name);
  }
  return left;
}

TEST(ArchiveFormatsE2eTest, EveryWritableFormatOfTheAreaGetsItsDescription) {
  ScratchDir dir;
  MakeArea();
  const std::map<std::string, std::string> made = ArchiveBytes();
  const auto made_states = ArchiveStates();

  // A dry run tells the same and changes nothing.
  BinaryRun dry = RunBinary("-q -n -r - FILES.BBS /DEF");
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(dry.out, ExpectedReport("updated") + ExpectedTexts());
  EXPECT_EQ(dry.err, kRarNotUpdated);
  EXPECT_EQ(ArchiveStates(), made_states);

  BinaryRun run = RunBinary("-r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.out.find(ExpectedReport("updated")), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("absent"), std::string::npos) << run.out;
  EXPECT_NE(TranscriptRow(run.out, 13).find(" 1 NOT UPDATED!"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(WithoutSummary(run.err), kRarNotUpdated);
  for (const Archive& a : kArchives)
    EXPECT_TRUE(CheckArchive(a, made.at(a.name))) << a.name << " not updated";
  EXPECT_EQ(ReadFile("OLD.RAR"), kRar);
  EXPECT_EQ(DirectoryState().at("OLD.RAR"), made_states.at("OLD.RAR"));
  EXPECT_EQ(Leftovers(), std::set<std::string>{});

  // A second run finds every description in place and rewrites nothing;
  // with -k, neither does it.
  const auto updated_states = ArchiveStates();
  for (const char* options : {"-q -r -", "-q -k -r -"}) {
    BinaryRun again = RunBinary(std::string(options) + " FILES.BBS /DEF");
    EXPECT_EQ(again.status, 2) << options << "\n" << again.err;
    EXPECT_EQ(again.out,
              options == std::string("-q -r -")
                  ? ExpectedReport("unchanged")
                  : ExpectedReport("kept", "its own FILE_ID.DIZ (--keep)"))
        << options;
    EXPECT_EQ(ArchiveStates(), updated_states) << options;
  }
}

// Under the built-in interpreter a name beginning with "-" is an archive
// like any other: no program is handed it, and PKZIP -A and ARJ A -Y read
// none but their own options as options.
TEST(ArchiveFormatsE2eTest, ANameBeginningWithADashIsAnArchiveLikeAnyOther) {
  ScratchDir dir;
  std::vector<Archive> area;
  for (const auto& [format, name] :
       {std::pair{0, "-rf.ZIP"}, {1, "-y.ARJ"}, {2, "-x.LZH"}}) {
    Archive a = kArchives[format];
    a.name = name;
    area.push_back(a);
  }
  std::string list;
  std::map<std::string, std::string> made;
  for (const Archive& a : area) {
    fs::create_directory(".src");
    std::ofstream(".src/README.TXT", std::ios::binary) << ReadmeOf(a.name);
    ASSERT_EQ(Shell("cd .src && " + With(a.make, std::string("../") + a.name) +
                    " >/dev/null 2>&1"),
              0)
        << a.make;
    fs::remove_all(".src");
    made[a.name] = ReadFile(a.name);
    list += std::string(a.name) + " " + a.description + "\r\n";
  }
  std::ofstream("FILES.BBS", std::ios::binary) << list;

  BinaryRun run = RunBinary("-q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "updated\t-rf.ZIP\tline 1\nupdated\t-y.ARJ\tline 2\n"
            "updated\t-x.LZH\tline 3\n");
  EXPECT_EQ(run.err, "");
  for (const Archive& a : area)
    EXPECT_TRUE(CheckArchive(a, made.at(a.name))) << a.name << " not updated";
}

// Present archives are never absent: an archive no entry names is
// unlisted whatever its format; one whose program is not on the PATH is
// not updated, and the reason says what would fix it.
TEST(ArchiveFormatsE2eTest, UnlistedArchivesAndMissingProgramsAreReported) {
  {
    ScratchDir dir;
    MakeArea();
    std::ofstream("FILES.BBS", std::ios::binary) << "GAME.ZIP A card game.\r\n";
    BinaryRun unlisted = RunBinary("-q -n -r - FILES.BBS /DEF");
    EXPECT_EQ(unlisted.status, 0) << unlisted.err;
    EXPECT_EQ(unlisted.out,
              "updated\tGAME.ZIP\tline 1\nunlisted\tDEMO.7Z\t\n"
              "unlisted\tGAME2.ARJ\t\nunlisted\tOLD.ARC\t\n"
              "unlisted\tOLD.RAR\t\nunlisted\tSRC.TGZ\t\n"
              "unlisted\tTOOL.LZH\t\n"
              "\nGAME.ZIP\n    A card game. \n");
  }

  ScratchDir dir;
  MakeArea();
  const auto made_states = ArchiveStates();
  BinaryRun missing =
      RunBinary("-q -r - FILES.BBS /DEF", "PATH=" + dir.path() + "/nothing");
  EXPECT_EQ(missing.status, 2) << missing.err;
  EXPECT_EQ(
      missing.out,
      "updated\tGAME.ZIP\tline 1\n"
      "failed\tGAME2.ARJ\tline 2: ARJ archives need the arj program "
      "(Debian package arj)\n"
      "failed\tTOOL.LZH\tline 3: LZH archives need the jlha program "
      "(Debian package jlha-utils)\n"
      "failed\tOLD.ARC\tline 4: ARC archives need the arc program "
      "(Debian package arc)\n"
      "failed\tDEMO.7Z\tline 5: 7z archives need the 7zz program "
      "(Debian package 7zip)\n"
      "failed\tSRC.TGZ\tline 6: tar.gz archives need the tar program "
      "(Debian package tar)\n"
      "failed\tOLD.RAR\tline 7: no free program can write RAR archives\n");
  EXPECT_EQ(missing.err,
            "veskar: GAME2.ARJ: not updated: ARJ archives need the arj program "
            "(Debian package arj)\n"
            "veskar: TOOL.LZH: not updated: LZH archives need the jlha program "
            "(Debian package jlha-utils)\n"
            "veskar: OLD.ARC: not updated: ARC archives need the arc program "
            "(Debian package arc)\n"
            "veskar: DEMO.7Z: not updated: 7z archives need the 7zz program "
            "(Debian package 7zip)\n"
            "veskar: SRC.TGZ: not updated: tar.gz archives need the tar "
            "program (Debian package tar)\n" +
                std::string(kRarNotUpdated));
  auto states = ArchiveStates();
  states.erase("GAME.ZIP");
  auto want = made_states;
  want.erase("GAME.ZIP");
  EXPECT_EQ(states, want);

  // --formats says the same of the programs.
  BinaryRun formats = RunBinary("--formats", "PATH=" + dir.path() + "/nothing");
  EXPECT_EQ(formats.status, 0);
  EXPECT_EQ(formats.out,
            "ZIP     written by VESKAR itself\n"
            "ARJ     ARJ archives need the arj program (Debian package arj)\n"
            "LZH     LZH archives need the jlha program (Debian package "
            "jlha-utils)\n"
            "ARC     ARC archives need the arc program (Debian package arc)\n"
            "7z      7z archives need the 7zz program (Debian package 7zip)\n"
            "tar.gz  tar.gz archives need the tar program (Debian package "
            "tar)\n"
            "tar     tar archives need the tar program (Debian package tar)\n"
            "tar.xz  tar.xz archives are not written: VESKAR updates tar "
            "archives only uncompressed or gzipped\n"
            "tar.bz2 tar.bz2 archives are not written: VESKAR updates tar "
            "archives only uncompressed or gzipped\n"
            "RAR     no free program can write RAR archives\n"
            "ZOO     no free program can write ZOO archives\n"
            "ACE     no free program can write ACE archives\n");
}

// The archives of the formats --skip-format names are left as they are and
// reported skipped, and they do not make the exit status 2, so that a
// nightly run over an area with RAR archives stays quiet; a program missing
// from the PATH stays a failure, named or not.
TEST(ArchiveFormatsE2eTest, SkippedFormatsAreReportedSoAndFailNothing) {
  const std::string no_program = "PATH=/nonexistent";
  const struct Case {
    const char* what;
    bool after_a_run;  // the area updated once before, without the option
    std::string options;
    std::string environment;
    int status;
    std::vector<std::string> report_lines;  // among the report's
    std::vector<std::string> untouched;     // archives left as they were
    std::string err;  // what standard error begins with; "": all it holds
  } cases[] = {
      {"the run after, where all else is unchanged",
       true,
       "--skip-format rar,zoo,ace",
       "",
       0,
       {"unchanged\tGAME2.ARJ\tline 2\n",
        "skipped\tOLD.RAR\tline 7: no free program can write RAR archives\n"},
       {"OLD.RAR"},
       ""},
      {"a name in any letter case",
       false,
       "--skip-format Rar",
       "",
       0,
       {"updated\tGAME.ZIP\tline 1\n",
        "skipped\tOLD.RAR\tline 7: no free program can write RAR archives\n"},
       {"OLD.RAR"},
       ""},
      {"a dry run",
       false,
       "-n --skip-format rar",
       "",
       0,
       {"skipped\tOLD.RAR\tline 7: no free program can write RAR archives\n"},
       {"OLD.RAR", "GAME.ZIP", "GAME2.ARJ"},
       ""},
      {"a format that can be written",
       false,
       "--skip-format=arj,RAR",
       "",
       0,
       {"skipped\tGAME2.ARJ\tline 2: ARJ archives are skipped, as asked\n",
        "updated\tTOOL.LZH\tline 3\n"},
       {"GAME2.ARJ", "OLD.RAR"},
       ""},
      {"VESKAR's own format",
       false,
       "--skip-format zip,rar",
       "",
       0,
       {"skipped\tGAME.ZIP\tline 1: ZIP archives are skipped, as asked\n",
        "updated\tGAME2.ARJ\tline 2\n"},
       {"GAME.ZIP", "OLD.RAR"},
       ""},
      {"a skipped format's program missing",
       false,
       "--skip-format arj,rar",
       no_program,
       2,
       {"failed\tGAME2.ARJ\tline 2: ARJ archives need the arj program "
        "(Debian package arj)\n",
        "skipped\tOLD.RAR\tline 7: no free program can write RAR archives\n"},
       {"GAME2.ARJ", "OLD.RAR"},
       "veskar: GAME2.ARJ: not updated: ARJ archives need the arj program "
       "(Debian package arj)\n"},
      {"a name VESKAR does not know",
       false,
       "--skip-format rar,rra",
       "",
       64,
       {},
       {"GAME.ZIP", "GAME2.ARJ", "OLD.RAR"},
       "veskar: --skip-format: rra is no archive format VESKAR knows (ZIP, "
       "ARJ, LZH, ARC, 7z, tar.gz, tar, tar.xz, tar.bz2, RAR, ZOO, ACE)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeArea();
    if (c.after_a_run) {
      ASSERT_EQ(RunBinary("-q FILES.BBS /DEF").status, 2);
    }
    const auto before = ArchiveStates();
    BinaryRun run =
        RunBinary("-q -r - " + c.options + " FILES.BBS /DEF", c.environment);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(
        run.err.substr(0, c.err.empty() ? std::string::npos : c.err.size()),
        c.err);
    EXPECT_EQ(run.err.find("OLD.RAR"), std::string::npos) << run.err;
    for (const std::string& line : c.report_lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n"
                                                       << run.out;
    const auto after = ArchiveStates();
    for (const std::string& name : c.untouched)
      EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
}

// Killed while a format's program works on the archive's copy, the run
// takes the program with it: nothing of the killed run goes on writing in
// the area beside the next one. The test process takes in the run's
// orphans, so that it sees how the program ended.
TEST(ArchiveFormatsE2eTest, AFormatsProgramEndsWithTheKilledRun) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ScratchDir dir;
  MakeArea();
  // The first rename of the run's programs (the ARJ program's of its
  // copy): veskar itself renames with renameat.
  ProgramRun first({VESKAR_BINARY, "FILES.BBS", "/DEF"},
                   Moment{SYS_rename, "", 1});
  ASSERT_TRUE(first.WaitUntilHeld()) << first.why();
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Finish(), 128 + SIGKILL);
  // Every orphan the run left: each must have died of the run's death,
  // not gone on to its own end.
  int orphans = 0;
  for (int status; ::waitpid(-1, &status, 0) > 0; ++orphans)
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "a program went on after the run was killed, to "
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status)));
  EXPECT_EQ(orphans, 1);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Killed at the moment `moment` of a run over the area (made afresh),
// every archive is either as it was or fully updated, and the next run, not
// blocked by anything the killed one left, updates them all. False when the
// run made fewer such calls and ended whole.
bool KilledAt(const Moment& moment) {
  SCOPED_TRACE("killed at " + Describe(moment));
  ScratchDir dir;
  MakeArea();
  const std::map<std::string, std::string> made = ArchiveBytes();
  {
    ProgramRun first({VESKAR_BINARY, "FILES.BBS", "/DEF"}, moment);
    if (!first.WaitUntilHeld()) {
      EXPECT_EQ(first.Finish(), 2) << first.why();
      return false;
    }
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Finish(), 128 + SIGKILL);
  }
  for (const Archive& a : kArchives) CheckArchive(a, made.at(a.name));
  EXPECT_EQ(ReadFile("OLD.RAR"), kRar);

  BinaryRun next = RunBinary("-q -r - FILES.BBS /DEF");
  EXPECT_EQ(next.status, 2) << next.err;
  EXPECT_NE(next.err.find(kRarNotUpdated), std::string::npos) << next.err;
  for (const Archive& a : kArchives) {
    EXPECT_TRUE(CheckArchive(a, made.at(a.name))) << a.name;
    EXPECT_EQ(next.out.find("failed\t" + std::string(a.name)),
              std::string::npos)
        << next.out;
  }
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
  return true;
}

TEST(ArchiveFormatsE2eTest,
     AKilledRunLeavesEveryArchiveWholeAndTheNextRunFree) {
  // As the check reads the first archive of another format, and as each
  // archive's batch is made, the ones before it handed over.
  EXPECT_TRUE(KilledAt({SYS_openat, "GAME2.ARJ"}));
  // The batches are kept in memory: an archive's first bytes are read on
  // the main thread once by the check (but for a ZIP's) and again as its
  // command is chosen.
  for (const Archive& a : kArchives)
    EXPECT_TRUE(KilledAt({SYS_openat, a.name,
                          std::string_view(a.name).ends_with(".ZIP") ? 1 : 2}));
  // Right before each rename of a new version over its archive and each
  // link that names one, and each rename the archivers' programs make in
  // their work folder: every one of the run, until a run makes no more.
  for (int call : {SYS_renameat, SYS_linkat, SYS_rename}) {
    int count = 1;
    while (KilledAt({call, "", count})) ++count;
    EXPECT_GT(count, 1) << "no " << Describe({call, ""}) << " at all";
  }
}

}  // namespace
}  // namespace veskar
