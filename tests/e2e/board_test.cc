// A whole board served by one `veskar --areas`: five areas in different
// formats and options, one busy, one whose list is missing and one a run
// was killed in, each left as a single run leaves its twin; a signal that
// stops every area at work; and the undo of a board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/shown.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// Makes things in `folder` as if it were the current one.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : previous_(fs::current_path()) {
    fs::create_directories(folder);
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

std::string Left(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A PCBoard, RBBS or SpitFire entry line.
std::string ColumnLine(const std::string& name, const std::string& text) {
  return Left(name, 12) + "     1000  01-02-97  " + text + "\r\n";
}

enum class Trouble { kNone, kBusy, kKilledEarlier, kNoList };

struct BoardArea {
  std::string folder;
  std::string list_name;
  std::string list;
  std::string code_and_options;  // as the table's line has them
  std::vector<std::string> archives;
  Trouble trouble = Trouble::kNone;
};

std::vector<BoardArea> FiveAreas() {
  const std::string indent(33, ' ');
  return {
      {"games",
       "FILES.BBS",
       "G1.ZIP  Space shooter.\r\nG2.ZIP  Card games.\r\n"
       "OWN.ZIP  Has its own.\r\nGONE.ZIP  Not here.\r\n",
       "/DEF -k",
       {"G1.ZIP", "G2.ZIP", "OWN.ZIP", "EXTRA.ZIP"}},
      {"pcb",
       "DIR1.",
       ColumnLine("P1.ZIP", "Disk tools,") + std::string(31, ' ') +
           "|with source.\r\n" + ColumnLine("P2.ZIP", "Editor."),
       "/PCB",
       {"P1.ZIP", "P2.ZIP"}},
      {"new/ext",
       "FILES.BBS",
       "e1.zip  01/02/1997 01:00 AM  100 Bytes\r\n" + indent +
           "Mail reader\r\n" + indent + "| for DOS.\r\n" +
           "e2.zip  01/02/1997 02:00 AM  200 Bytes\r\n" + indent +
           "Door kit.\r\n",
       "/DEF --extended",
       {"E1.ZIP", "E2.ZIP"},
       Trouble::kKilledEarlier},
      {"rbbs",
       "1.DIR",
       ColumnLine("R1.ZIP", "Busy area."),
       "/RBBS",
       {"R1.ZIP"},
       Trouble::kBusy},
      {"sf", "SFFILES.BBS", "", "/SF", {"S1.ZIP"}, Trouble::kNoList},
  };
}

// Makes the areas under `base`; returns the table's text.
std::string MakeBoard(const std::string& base,
                      const std::vector<BoardArea>& areas) {
  InFolder in(base);
  std::string table = "# the night's board\n";
  for (const BoardArea& area : areas) {
    InFolder area_folder(area.folder);
    for (const std::string& archive : area.archives) {
      std::vector<std::pair<std::string, std::string>> entries = {
          {"README.TXT", "Read me: " + archive + "\r\n"}};
      if (archive == "OWN.ZIP")
        entries.push_back({"FILE_ID.DIZ", "The author's own.\r\n"});
      MakeZip(archive, entries);
    }
    if (area.trouble != Trouble::kNoList)
      std::ofstream(area.list_name, std::ios::binary) << area.list;
    table +=
        area.folder + " " + area.list_name + " " + area.code_and_options + "\n";
  }
  return table;
}

// A run in the area killed as it pairs the archives with their
// descriptions, leaving its marker and work files behind.
void KillARunIn(const std::string& folder, const BoardArea& area) {
  std::vector<std::string> argv = {VESKAR_BINARY, "-q", "-C", folder};
  std::istringstream words(area.list_name + " " + area.code_and_options);
  for (std::string word; words >> word;) argv.push_back(word);
  ProgramRun run(argv, Moment{SYS_openat, "FILENAME.DOC"});
  ASSERT_TRUE(run.WaitUntilHeld()) << run.why();
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Finish(), 128 + SIGKILL);
}

// Holds the area's marker as a run at work does, while it lives.
class HeldMarker {
 public:
  explicit HeldMarker(const std::string& folder)
      : fd_(::open((folder + "/VESKAR.RUN").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldMarker() { ::close(fd_); }

 private:
  int fd_;
};

// Each archive of the areas: its entries and its FILE_ID.DIZ.
std::map<std::string, std::string> ArchivesUnder(
    const std::string& base, const std::vector<BoardArea>& areas) {
  std::map<std::string, std::string> archives;
  InFolder in(base);
  for (const BoardArea& area : areas) {
    InFolder area_folder(area.folder);
    for (const std::string& archive : area.archives)
      archives[area.folder + "/" + archive] =
          ZipEntries(archive) + "--\n" + Unzip(archive, "FILE_ID.DIZ");
  }
  return archives;
}

TEST(BoardE2eTest, EveryAreaIsLeftAsASingleRunLeavesItsTwin) {
  ScratchDir dir;
  const std::vector<BoardArea> areas = FiveAreas();
  dir.Write("board.txt", MakeBoard("board", areas));
  fs::rename("board.txt", "board/board.txt");
  MakeBoard("single", areas);
  for (const BoardArea& area : areas) {
    if (area.trouble != Trouble::kKilledEarlier) continue;
    KillARunIn("board/" + area.folder, area);
    KillARunIn("single/" + area.folder, area);
  }
  HeldMarker busy_board("board/rbbs"), busy_single("single/rbbs");

  // The twins, one single run after another in the table's order, each
  // report named as the board names it.
  std::string reports;
  std::vector<int> statuses;
  {
    InFolder in("single");
    for (const BoardArea& area : areas) {
      BinaryRun single =
          RunBinary("-q -r - -C " + area.folder + " " + area.list_name + " " +
                    area.code_and_options);
      reports += single.out;
      statuses.push_back(single.status);
    }
  }
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 75, 1}));

  BinaryRun board = RunBinary("--areas board/board.txt -j 3 -r night.rep");
  // The worst area is the one whose list is missing: the error stop.
  EXPECT_EQ(board.status, 1) << board.err;
  EXPECT_EQ(board.out, "");
  EXPECT_EQ(ArchivesUnder("board", areas), ArchivesUnder("single", areas));
  EXPECT_NE(reports.find("updated\tgames/G1.ZIP"), std::string::npos)
      << reports;
  // Each area's summary, then the board's, at the end of standard error
  // and of the report.
  const std::pair<std::string, std::string> summaries[] = {
      {"games",
       "2 updated, 0 unchanged, 1 absent, 0 failed, 1 kept, 1 unlisted"},
      {"pcb", "2 updated, 0 unchanged, 0 absent, 0 failed"},
      {"new/ext", "2 updated, 0 unchanged, 0 absent, 0 failed"},
      {"rbbs", "busy, skipped"},
      {"sf", "0 updated, 0 unchanged, 0 absent, 0 failed, stopped by an error"},
      {"",
       "5 areas: 6 updated, 0 unchanged, 1 absent, 0 failed, 1 kept, "
       "1 unlisted"},
  };
  std::string summary_lines, report_summary;
  for (const auto& [area, summary] : summaries) {
    summary_lines +=
        "veskar: " + (area.empty() ? "" : area + ": ") + summary + "\n";
    report_summary += "summary\t" + area + "\t" + summary + "\n";
  }
  EXPECT_EQ(dir.Read("night.rep"), reports + report_summary);
  // Each area's complaints, in the table's order, then the summaries.
  const size_t killed =
      board.err.find("veskar: new/ext: a run that did not finish (pid ");
  const size_t busy =
      board.err.find("veskar: rbbs: another run is working in this directory");
  const size_t missing = board.err.find("veskar: sf/SFFILES.BBS: ");
  EXPECT_LT(killed, busy) << board.err;
  EXPECT_LT(busy, missing) << board.err;
  ASSERT_GE(board.err.size(), summary_lines.size());
  EXPECT_EQ(board.err.substr(board.err.size() - summary_lines.size()),
            summary_lines);
  // The killed run's leftovers are gone with the marker.
  for (const BoardArea& area : areas) {
    if (area.trouble == Trouble::kBusy) continue;
    EXPECT_FALSE(fs::exists("board/" + area.folder + "/VESKAR.RUN"))
        << area.folder;
    EXPECT_FALSE(fs::exists("board/" + area.folder + "/TEMP.BAT"))
        << area.folder;
  }
}

// Areas of `size` archives A1.ZIP ... of a README.TXT each, listed in
// FILES.BBS, one folder each; returns the table's text.
std::string MakeZipAreas(const std::vector<std::string>& folders, int size) {
  std::string table;
  for (const std::string& folder : folders) {
    InFolder in(folder);
    std::string list;
    for (int i = 1; i <= size; ++i) {
      const std::string name = "A" + std::to_string(i) + ".ZIP";
      MakeZip(name, {{"README.TXT", "Readme " + std::to_string(i) + "\r\n"}});
      list += name + " " + folder + " number " + std::to_string(i) + ".\r\n";
    }
    std::ofstream("FILES.BBS", std::ios::binary) << list;
    table += folder + " FILES.BBS /DEF\n";
  }
  return table;
}

// The report's status of each archive it names.
std::map<std::string, std::string> StatusesIn(const std::string& report) {
  std::map<std::string, std::string> statuses;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    const size_t next = line.find('\t', tab + 1);
    if (tab == std::string::npos || line.starts_with("summary\t")) continue;
    statuses[line.substr(tab + 1, next - tab - 1)] = line.substr(0, tab);
  }
  return statuses;
}

// The state of every file of `folder`.
std::map<std::string, std::string> ArchivesIn(const std::string& folder) {
  InFolder in(folder);
  return DirectoryState();
}

// A signal to the board while one area's run is held as it pairs the
// archives with their descriptions and another works beside it: every area at
// work stops as a single run stops, none starts after it, the board ends by the
// signal, and every archive is whole, either as it was or with its new
// FILE_ID.DIZ, which the report calls updated exactly where it is.
TEST(BoardE2eTest, ASignalStopsEveryAreaAtWork) {
  constexpr int kSize = 30;
  const std::vector<std::string> folders = {"a1", "a2", "a3", "a4"};
  ScratchDir dir;
  dir.Write("board.txt", MakeZipAreas(folders, kSize));
  ProgramRun board(
      {VESKAR_BINARY, "--areas", "board.txt", "-j", "2", "-r", "night.rep"},
      Moment{SYS_openat, "FILENAME.DOC"});
  ASSERT_TRUE(board.WaitUntilHeld()) << board.why();
  ASSERT_EQ(::kill(board.pid(), SIGTERM), 0);
  board.LetGoOnAfterASignal();
  EXPECT_EQ(board.Finish(), 128 + SIGTERM);

  const std::map<std::string, std::string> statuses =
      StatusesIn(dir.Read("night.rep"));
  for (const std::string& folder : folders) {
    InFolder in(folder);
    EXPECT_FALSE(fs::exists("VESKAR.RUN")) << folder;
    for (int i = 1; i <= kSize; ++i) {
      const std::string name = "A" + std::to_string(i) + ".ZIP";
      EXPECT_EQ(Shell("unzip -tqq " + name), 0) << folder << "/" << name;
      const std::string diz = Unzip(name, "FILE_ID.DIZ");
      const auto status = statuses.find(folder + "/" + name);
      const bool updated =
          status != statuses.end() && status->second == "updated";
      EXPECT_EQ(diz.empty(), !updated) << folder << "/" << name;
      if (updated) {
        EXPECT_NE(diz.find(folder + " number " + std::to_string(i) + "."),
                  std::string::npos)
            << diz;
      }
    }
  }
  // The held area and the one beside it end interrupted or done; the last
  // could only have started after the held one ended.
  EXPECT_NE(board.err().find("veskar: a4: not started\n"), std::string::npos)
      << board.err();
  EXPECT_NE(board.err().find(": interrupted\n"), std::string::npos)
      << board.err();
}

// `--undo --areas` undoes the last run of each area of the table.
TEST(BoardE2eTest, AnUndoOfTheBoardUndoesEachArea) {
  constexpr int kSize = 3;
  const std::vector<std::string> folders = {"a1", "a2"};
  ScratchDir dir;
  dir.Write("board.txt", MakeZipAreas(folders, kSize));
  // Quiet, a board that went well says nothing.
  BinaryRun run = RunBinary("-q --areas board.txt");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_NE(Unzip("a2/A1.ZIP", "FILE_ID.DIZ"), "");

  BinaryRun undo = RunBinary("--undo --areas board.txt -r -");
  EXPECT_EQ(undo.status, 0) << undo.err;
  for (const std::string& folder : folders)
    for (int i = 1; i <= kSize; ++i)
      EXPECT_EQ(
          Unzip(folder + "/A" + std::to_string(i) + ".ZIP", "FILE_ID.DIZ"), "")
          << folder << " " << i;
  EXPECT_EQ(StatusesIn(undo.out),
            (std::map<std::string, std::string>{{"a1/A1.ZIP", "restored"},
                                                {"a1/A2.ZIP", "restored"},
                                                {"a1/A3.ZIP", "restored"},
                                                {"a2/A1.ZIP", "restored"},
                                                {"a2/A2.ZIP", "restored"},
                                                {"a2/A3.ZIP", "restored"}}));
  EXPECT_NE(undo.out.find("summary\t\t2 areas: 6 restored, 0 kept, 0 failed\n"),
            std::string::npos)
      << undo.out;
}

// A single run that is not quiet ends with its summary on standard error,
// after its complaints; a quiet one prints none; with -C it names the
// area as every other line does.
TEST(BoardE2eTest, ASingleRunEndsWithItsSummary) {
  struct Case {
    const char* arguments;
    const char* last_lines;  // of standard error
  } cases[] = {
      {"-k FILES.BBS /DEF",
       "veskar: BAD.ZIP: not updated: not a ZIP archive\n"
       "veskar: 1 updated, 0 unchanged, 1 absent, 1 failed, 1 kept, "
       "1 unlisted\n"},
      {"-k -C area FILES.BBS /DEF",
       "veskar: area/BAD.ZIP: not updated: not a ZIP archive\n"
       "veskar: area: 1 updated, 0 unchanged, 1 absent, 1 failed, 1 kept, "
       "1 unlisted\n"},
      {"-q -k FILES.BBS /DEF",
       "veskar: BAD.ZIP: not updated: not a ZIP archive\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    {
      InFolder in("area");
      MakeZip("G1.ZIP", {{"README.TXT", "one\r\n"}});
      MakeZip("OWN.ZIP", {{"FILE_ID.DIZ", "Its own.\r\n"}});
      MakeZip("EXTRA.ZIP", {{"README.TXT", "extra\r\n"}});
      std::ofstream("BAD.ZIP") << "not a zip";
      std::ofstream("FILES.BBS", std::ios::binary)
          << "G1.ZIP One.\r\nOWN.ZIP Own.\r\nBAD.ZIP Bad.\r\n"
             "GONE.ZIP Gone.\r\n";
    }
    if (std::string(c.arguments).find("-C") == std::string::npos)
      fs::current_path("area");
    BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments << run.err;
    EXPECT_EQ(run.err, c.last_lines) << c.arguments;
    fs::current_path(dir.path());
  }
}

// A board that cannot be served is refused before any area is touched:
// every bad line of the table by its number, or the command line.
TEST(BoardE2eTest, ATableThatCannotBeServedTouchesNoArea) {
  struct Case {
    const char* what;
    std::string table;
    const char* arguments;
    const char* err;
  } cases[] = {
      {"a missing folder and an unknown code",
       "a1 FILES.BBS /DEF\nold FILES.BBS /DEF\na1 FILES.BBS /ZIP\n",
       "--areas board.txt",
       "veskar: board.txt:2: old: No such file or directory\n"
       "veskar: board.txt:3: /ZIP: not a format code (use /DEF, /PCB, /RBBS "
       "or /SF)\n"},
      {"a folder taken from the table's own folder, not the current one",
       "a1 FILES.BBS /DEF\n", "--areas a1/../sub/board.txt",
       "veskar: a1/../sub/board.txt:1: a1: No such file or directory\n"},
      {"no table", "", "--areas nothing.txt",
       "veskar: nothing.txt: No such file or directory\n"},
      {"a list beside the table", "a1 FILES.BBS /DEF\n",
       "--areas board.txt FILES.BBS /DEF",
       "veskar: --areas takes no file list: the table names each area's\n"},
      {"-C beside the table", "a1 FILES.BBS /DEF\n", "--areas board.txt -C a1",
       "veskar: --areas takes no -C: the table names each area's folder\n"},
      {"-j of no number", "a1 FILES.BBS /DEF\n", "--areas board.txt -j 0",
       "veskar: -j 0: not a number of areas from 1 to 64\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MakeZipAreas({"a1"}, 2);
    fs::create_directory("sub");
    dir.Write("board.txt", c.table);
    dir.Write("sub/board.txt", c.table);
    const auto before = ArchivesIn("a1");
    BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(run.status, 64) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(ArchivesIn("a1"), before) << c.what;
    EXPECT_FALSE(fs::exists("a1/FILELIST.DOC")) << c.what;
  }
}

// On a terminal the board draws its totals in place, under the areas at
// work, instead of each area's box, and takes them away before the
// summaries.
TEST(BoardE2eTest, OnATerminalTheBoardDrawsItsTotalsInPlace) {
  if (Shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script";
  ScratchDir dir;
  dir.Write("board.txt", MakeZipAreas({"a1", "a2"}, 2));
  std::string out;
  EXPECT_EQ(Shell("script -qec 'env -u COMSPEC " VESKAR_BINARY
                  " --areas board.txt' /dev/null </dev/null",
                  &out),
            0);
  const size_t first = out.find("0 of 2 areas done, 0 archives updated");
  const size_t last = out.find("2 of 2 areas done, 4 archives updated");
  const size_t summary =
      out.find("veskar: 2 areas: 4 updated, 0 unchanged, 0 absent, 0 failed");
  EXPECT_LT(first, last) << Shown(out);
  EXPECT_LT(last, summary) << Shown(out);
  // Drawn over: the cursor goes up over the lines before each drawing.
  EXPECT_NE(out.find("\x1b[1A\r\x1b[J"), std::string::npos) << Shown(out);
  EXPECT_EQ(out.find("VESKAR version"), std::string::npos) << Shown(out);
}

}  // namespace
}  // namespace veskar
