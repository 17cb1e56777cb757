#include "diz/insertion.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/interruption.h"
#include "base/run_log.h"
#include "base/screen.h"
#include "diz/fake_interpreter.h"
#include "shell/interpreter.h"
#include "shell/workplace.h"
#include "support/memory_directory.h"
#include "support/shown.h"

namespace veskar {
namespace {

// Keeps what was printed at row 13, column 31: every readout of the stage.
class ReadoutSink : public ScreenSink {
 public:
  std::vector<std::string> readouts;

  void Cleared() override { row_ = column_ = 1; }
  void CursorMoved(int row, int column) override {
    row_ = row;
    column_ = column;
  }
  void Printed(std::string_view bytes) override {
    if (row_ == 13 && column_ == 31) readouts.emplace_back(bytes);
    column_ += static_cast<int>(bytes.size());
  }
  void Scrolled() override {}

 private:
  int row_ = 1;
  int column_ = 1;
};

struct Record {
  std::string archive;
  std::string description_file;
  std::string text;  // the description file's final form
};

// FILENAME.DOC of `records`, their description files, and the working
// list, which the stage leaves.
void WriteRecords(MemoryDirectory& dir, const std::vector<Record>& records) {
  dir.files["FILELIST.DOC"] = "the working list\r\n";
  std::string& pairs = dir.files["FILENAME.DOC"];
  for (const Record& r : records) {
    pairs += "\"" + r.archive + "\",\"" + r.description_file + "\"\r\n";
    dir.files[r.description_file] = r.text;
  }
}

struct Stage : StageOn<FakeInterpreter> {
  ReadoutSink sink;

  explicit Stage(const std::vector<Record>& records) {
    screen.set_sink(&sink);
    WriteRecords(dir, records);
  }

  // Row 13 from `column` on, without trailing blanks.
  std::string Cell(int column) const {
    std::string row = screen.Row(13).substr(column - 1);
    return row.erase(row.find_last_not_of(' ') + 1);
  }
};

TEST(InsertionTest, BatchBytes) {
  struct Case {
    std::string archive;
    std::string description_file;
    std::string batch;
    size_t size;
  };
  static const Case kCases[] = {
      {"FOO.ZIP", "3.TXT",
       "@ECHO OFF\r\nREN 3.TXT FILE_ID.DIZ\r\nPKZIP -A FOO.ZIP FILE_ID.DIZ > "
       "NUL\r\n",
       70},
      {"FOO.ZIP", "12.TXT",
       "@ECHO OFF\r\nREN 12.TXT FILE_ID.DIZ\r\nPKZIP -A FOO.ZIP FILE_ID.DIZ > "
       "NUL\r\n",
       71},
  };
  for (const Case& c : kCases) {
    Stage s({{c.archive, c.description_file, "its description \r\n"}});
    EXPECT_TRUE(InsertDescriptions(s.w, 1).empty());
    ASSERT_EQ(s.commands.insertions.size(), 1u);
    EXPECT_EQ(s.commands.insertions[0].batch, c.batch)
        << Shown(c.archive + " " + c.description_file);
    EXPECT_EQ(s.commands.insertions[0].batch.size(), c.size);
    EXPECT_EQ(s.commands.insertions[0].diz, "its description \r\n");
    EXPECT_EQ(s.sink.readouts, std::vector<std::string>{" 100 "});
  }
}

// Each archive's line is its format's DOS command, told by its first bytes;
// a name ending in .ZIP is PKZIP's, as the listing of *.ZIP takes it.
TEST(InsertionTest, EachFormatGetsItsOwnCommand) {
  using namespace std::string_literals;
  struct Case {
    const char* archive;
    std::string head;  // the archive's first bytes
    const char* line;  // TEMP.BAT's third line
  } cases[] = {
      {"GAME2.ARJ", "\x60\xEA\x2A\x00"s,
       "ARJ A -Y GAME2.ARJ FILE_ID.DIZ > NUL"},
      {"TOOL.LZH", "\x25\x9F-lh5-"s, "LHA A TOOL.LZH FILE_ID.DIZ > NUL"},
      {"OLD.ARC", "\x1A\x08README.TXT\0"s, "ARC A OLD.ARC FILE_ID.DIZ > NUL"},
      {"DEMO.7Z", "7z\xBC\xAF\x27\x1C"s, "7Z A DEMO.7Z FILE_ID.DIZ > NUL"},
      {"SRC.TGZ", "\x1F\x8B\x08\x00"s, "TGZ A SRC.TGZ FILE_ID.DIZ > NUL"},
      {"OLD.RAR", "Rar!\x1A\x07\x00"s, "RAR A OLD.RAR FILE_ID.DIZ > NUL"},
      {"MAP.PK3", "PK\x03\x04"s, "PKZIP -A MAP.PK3 FILE_ID.DIZ > NUL"},
      {"game.arj", "\x60\xEA"s, "ARJ A -Y game.arj FILE_ID.DIZ > NUL"},
      {"GAME.ZIP", "\x60\xEA"s, "PKZIP -A GAME.ZIP FILE_ID.DIZ > NUL"},
      // A name that holds a blank stands in quotes, in every format.
      {"My Game.arj", "\x60\xEA"s,
       "ARJ A -Y \"My Game.arj\" FILE_ID.DIZ > NUL"},
      {"longname_demo.7z", "7z\xBC\xAF\x27\x1C"s,
       "7Z A longname_demo.7z FILE_ID.DIZ > NUL"},
  };
  for (const Case& c : cases) {
    Stage s({{c.archive, "1.TXT", "its description \r\n"}});
    s.dir.files[c.archive] = c.head;
    EXPECT_TRUE(InsertDescriptions(s.w, 1).empty()) << c.archive;
    ASSERT_EQ(s.commands.insertions.size(), 1u) << c.archive;
    EXPECT_EQ(
        s.commands.insertions[0].batch,
        "@ECHO OFF\r\nREN 1.TXT FILE_ID.DIZ\r\n" + std::string(c.line) + "\r\n")
        << c.archive;
    EXPECT_EQ(s.commands.insertions[0].archive, c.archive);
    EXPECT_EQ(s.commands.insertions[0].diz, "its description \r\n");
  }

  // A file that no longer holds an archive VESKAR knows gets no batch; it
  // is reported, and its description file stays for the run's clean-up.
  for (const char* head : {"no archive", ""}) {
    Stage s({{"GAME2.ARJ", "1.TXT", "text \r\n"}});
    RunLog log(false);
    s.w.log = &log;
    if (*head) s.dir.files["GAME2.ARJ"] = head;
    std::vector<NotUpdated> not_updated = InsertDescriptions(s.w, 1);
    ASSERT_EQ(not_updated.size(), 1u) << head;
    EXPECT_EQ(not_updated[0].archive, "GAME2.ARJ");
    EXPECT_EQ(not_updated[0].reason, "not an archive VESKAR knows");
    EXPECT_TRUE(s.commands.insertions.empty()) << head;
    EXPECT_TRUE(s.dir.files.count("1.TXT")) << head;
    EXPECT_EQ(s.Cell(49), " 1 NOT UPDATED!");
  }
}

TEST(InsertionTest, CompleteRun) {
  Stage s({{"A.ZIP", "1.TXT", "first \r\n"},
           {"B.ZIP", "2.TXT", ""},
           {"C.ZIP", "3.TXT", "third \r\n"}});
  s.dir.files["A.ZIP"] = s.dir.files["B.ZIP"] = s.dir.files["C.ZIP"] = "PK";
  EXPECT_TRUE(InsertDescriptions(s.w, 3).empty());

  EXPECT_EQ(s.sink.readouts,
            (std::vector<std::string>{" 33 ", " 66 ", " 100 "}));
  EXPECT_EQ(s.Cell(31), " 100     Done..   Program Complete.");
  EXPECT_EQ(s.commands.commands_ran,
            (std::vector<std::string>{"TEMP.BAT", "TEMP.BAT", "TEMP.BAT"}));
  ASSERT_EQ(s.commands.insertions.size(), 3u);
  const char* const kArchives[] = {"A.ZIP", "B.ZIP", "C.ZIP"};
  const char* const kDiz[] = {"first \r\n", "", "third \r\n"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.commands.insertions[i].archive, kArchives[i]);
    // Written anew each time: never more than the current archive's lines.
    EXPECT_EQ(s.commands.insertions[i].batch,
              "@ECHO OFF\r\nREN " + std::to_string(i + 1) +
                  ".TXT FILE_ID.DIZ\r\nPKZIP -A " + kArchives[i] +
                  " FILE_ID.DIZ > NUL\r\n");
    EXPECT_EQ(s.commands.insertions[i].diz, kDiz[i]);
  }
  EXPECT_EQ(s.commands.flushes, 1);
  EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP",
                                                     "FILELIST.DOC"}));
}

// A name the command interpreter would take apart gets its readout, but no
// batch; its description file stays and it is reported.
TEST(InsertionTest, NameCheck) {
  struct Case {
    std::string archive;
    bool passed;
  };
  static const Case kCases[] = {
      {"GOOD.ZIP", true}, {"A&B.ZIP", true},  {"\xE1.ZIP", true},
      {"", false},        {"A B.ZIP", true},  {"A\x01.ZIP", false},
      {"A<B.ZIP", false}, {"A>B.ZIP", false}, {"A|B.ZIP", false},
      {"A%B.ZIP", false},
  };
  for (const Case& c : kCases) {
    Stage s(
        {{"FIRST.ZIP", "1.TXT", "one \r\n"}, {c.archive, "2.TXT", "two \r\n"}});
    std::vector<NotUpdated> not_updated = InsertDescriptions(s.w, 2);
    EXPECT_EQ(s.sink.readouts, (std::vector<std::string>{" 50 ", " 100 "}))
        << Shown(c.archive);
    EXPECT_EQ(s.commands.insertions.size(), c.passed ? 2u : 1u)
        << Shown(c.archive);
    EXPECT_FALSE(s.channels.Exists("FILE_ID.DIZ"));
    EXPECT_FALSE(s.channels.Exists("TEMP.BAT"));
    if (c.passed) {
      EXPECT_TRUE(not_updated.empty()) << Shown(c.archive);
      EXPECT_FALSE(s.channels.Exists("2.TXT")) << Shown(c.archive);
      EXPECT_EQ(s.Cell(40), "Done..   Program Complete.");
    } else {
      ASSERT_EQ(not_updated.size(), 1u) << Shown(c.archive);
      EXPECT_EQ(not_updated[0].archive, c.archive);
      EXPECT_EQ(not_updated[0].reason,
                "its name cannot be passed to the command interpreter");
      EXPECT_EQ(s.dir.files["2.TXT"], "two \r\n") << Shown(c.archive);
      EXPECT_EQ(s.Cell(40), "Done..    1 NOT UPDATED!") << Shown(c.archive);
    }
  }
}

// TEMP.BAT names the archive whole, whatever its length, and in double
// quotes when it holds a blank; an 8.3 name as ever.
TEST(InsertionTest, BatchNamesTheArchiveWhole) {
  const struct {
    std::string archive;
    std::string pkzip_line;
  } cases[] = {
      {"GAME.ZIP", "PKZIP -A GAME.ZIP FILE_ID.DIZ > NUL"},
      {"longname_utility.zip",
       "PKZIP -A longname_utility.zip FILE_ID.DIZ > NUL"},
      {"My Game v1.2.zip", "PKZIP -A \"My Game v1.2.zip\" FILE_ID.DIZ > NUL"},
      {" lead.zip", "PKZIP -A \" lead.zip\" FILE_ID.DIZ > NUL"},
  };
  for (const auto& c : cases) {
    Stage s({{c.archive, "12.TXT", "text \r\n"}});
    EXPECT_TRUE(InsertDescriptions(s.w, 1).empty()) << c.archive;
    ASSERT_EQ(s.commands.insertions.size(), 1u) << c.archive;
    const std::string want =
        "@ECHO OFF\r\nREN 12.TXT FILE_ID.DIZ\r\n" + c.pkzip_line + "\r\n";
    EXPECT_EQ(Shown(s.commands.insertions[0].batch), Shown(want)) << c.archive;
    // 58 bytes and the two names, and the quotes of a name with a blank.
    EXPECT_EQ(s.commands.insertions[0].batch.size(),
              58 + c.archive.size() + 6 +
                  (c.archive.find(' ') != std::string::npos ? 2 : 0))
        << c.archive;
    EXPECT_EQ(s.commands.insertions[0].archive, c.archive);
    EXPECT_EQ(s.commands.insertions[0].diz, "text \r\n") << c.archive;
  }
}

// When the name check leaves every record alone no batch is ever written,
// and the clean-up does not trip over the missing TEMP.BAT.
TEST(InsertionTest, NoBatchEverWritten) {
  Stage s({{"A|B.ZIP", "1.TXT", "one \r\n"}, {"C>D.ZIP", "2.TXT", "two \r\n"}});
  std::vector<NotUpdated> not_updated = InsertDescriptions(s.w, 2);
  EXPECT_EQ(not_updated.size(), 2u);
  EXPECT_TRUE(s.commands.commands_ran.empty());
  EXPECT_EQ(s.Cell(31), " 100     Done..    2 NOT UPDATED!");
  EXPECT_EQ(s.dir.Names(),
            (std::vector<std::string>{"1.TXT", "2.TXT", "FILELIST.DOC"}));
}

TEST(InsertionTest, FailedArchiverIsReported) {
  Stage s({{"A.ZIP", "1.TXT", "one \r\n"},
           {"BAD.ZIP", "2.TXT", "two \r\n"},
           {"C.ZIP", "3.TXT", "three \r\n"},
           {"MUTE.ZIP", "4.TXT", "four \r\n"}});
  s.commands.outcomes["BAD.ZIP"] = {1, "not a ZIP archive"};
  s.commands.outcomes["MUTE.ZIP"] = {18, ""};
  std::vector<NotUpdated> not_updated = InsertDescriptions(s.w, 4);
  ASSERT_EQ(not_updated.size(), 2u);
  EXPECT_EQ(not_updated[0].archive, "BAD.ZIP");
  EXPECT_EQ(not_updated[0].reason, "not a ZIP archive");
  EXPECT_EQ(not_updated[1].archive, "MUTE.ZIP");
  EXPECT_EQ(not_updated[1].reason, "the archiver failed");
  EXPECT_EQ(s.commands.insertions.size(), 4u);
  EXPECT_EQ(s.sink.readouts,
            (std::vector<std::string>{" 25 ", " 50 ", " 75 ", " 100 "}));
  EXPECT_EQ(s.Cell(40), "Done..    2 NOT UPDATED!");
  // FILE_ID.DIZ goes after a failed run too, so the next rename finds the
  // name free.
  EXPECT_EQ(s.dir.Names(), std::vector<std::string>{"FILELIST.DOC"});
}

// Updates handed over by their batches are told when the last batch has
// run: each failure in its place among the archives not updated, in list
// order with the failures told at once and the refused names, before
// those of the flush.
TEST(InsertionTest, UpdatesHandedOverAreReportedInTheirPlaces) {
  Stage s({{"A.ZIP", "1.TXT", "one \r\n"},
           {"B.ZIP", "2.TXT", "two \r\n"},
           {"C|D.ZIP", "3.TXT", "three \r\n"},
           {"E.ZIP", "4.TXT", "four \r\n"},
           {"F.ZIP", "5.TXT", "five \r\n"},
           {"G.ZIP", "6.TXT", "six \r\n"}});
  s.commands.handed_over = {"B.ZIP", "E.ZIP", "F.ZIP", "G.ZIP"};
  s.commands.outcomes["A.ZIP"] = {1, "not a ZIP archive"};
  s.commands.outcomes["B.ZIP"] = {1, "archive is read-only"};
  s.commands.outcomes["E.ZIP"] = {1, "Disk full"};
  s.commands.outcomes["G.ZIP"] = {18, ""};
  s.commands.late_failures = {{"F.ZIP", "could not be written to disk"}};
  std::vector<NotUpdated> not_updated = InsertDescriptions(s.w, 6);
  std::vector<std::string> told;
  for (const NotUpdated& n : not_updated)
    told.push_back(n.archive + ": " + n.reason);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "A.ZIP: not a ZIP archive",
                      "B.ZIP: archive is read-only",
                      "C|D.ZIP: its name cannot be passed to the command "
                      "interpreter",
                      "E.ZIP: Disk full",
                      "G.ZIP: the archiver failed",
                      "F.ZIP: could not be written to disk",
                  }));
  EXPECT_EQ(s.commands.finishes, 1);
  EXPECT_EQ(s.Cell(40), "Done..    6 NOT UPDATED!");
  EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"3.TXT", "FILELIST.DOC"}));
}

// An update the archiver took on but could not make durable at the end is
// reported with the others, never as complete.
TEST(InsertionTest, FailureAtTheFlushIsReported) {
  Stage s({{"A.ZIP", "1.TXT", "one \r\n"}, {"b.zip", "2.TXT", "two \r\n"}});
  s.commands.late_failures = {{"b.zip", "disk full"}};
  std::vector<NotUpdated> not_updated = InsertDescriptions(s.w, 2);
  ASSERT_EQ(not_updated.size(), 1u);
  EXPECT_EQ(not_updated[0].archive, "b.zip");
  EXPECT_EQ(not_updated[0].reason, "disk full");
  EXPECT_EQ(s.Cell(40), "Done..    1 NOT UPDATED!");
}

// An archiver whose begun updates are done only at the test's command: as
// `done_when_begun` says when an archive's update is begun, and the rest one
// at a time when they are fetched, the test looking at each step.
class SteppedArchiver : public Archiver {
 public:
  std::map<std::string, size_t> done_when_begun;
  std::function<void()> at_each_step;
  std::map<std::string, std::string> failures;  // by archive: the reason

  bool Add(const std::string&, const std::vector<ArchiveMember>&, std::string*,
           std::string*) override {
    return true;
  }
  void BeginAdd(const std::string& archive,
                const std::vector<ArchiveMember>&) override {
    begun_.push_back(archive);
    if (auto done = done_when_begun.find(archive);
        done != done_when_begun.end())
      done_ = done->second;
  }
  size_t AddsDone() const override { return done_; }
  std::vector<AddOutcome> FinishAdds(const AddsProgress& progress) override {
    while (done_ < begun_.size()) {
      ++done_;
      if (progress) progress(done_);
      if (at_each_step) at_each_step();
    }
    std::vector<AddOutcome> outcomes;
    for (const std::string& archive : begun_) {
      AddOutcome outcome;
      auto failure = failures.find(archive);
      outcome.added = failure == failures.end();
      if (!outcome.added) outcome.reason = failure->second;
      outcomes.push_back(std::move(outcome));
    }
    begun_.clear();
    done_ = 0;
    return outcomes;
  }
  std::vector<ArchiveFailure> FlushDirectory(const std::string&) override {
    return {};
  }

 private:
  std::vector<std::string> begun_;
  size_t done_ = 0;
};

// The stage on the built-in interpreter, whose PKZIP -A ... > NUL hands
// each update over to a SteppedArchiver.
struct SteppedStage {
  MemoryDirectory dir;
  Screen screen;
  Channels channels{dir};
  SteppedArchiver archiver;
  BuiltinInterpreter commands{screen, dir, archiver};
  Workplace w{screen, channels, commands};
  ReadoutSink sink;

  explicit SteppedStage(const std::vector<Record>& records) {
    screen.set_sink(&sink);
    WriteRecords(dir, records);
    for (const Record& r : records) dir.files[r.archive] = "PK";
  }
};

// The readout counts the archives done, not the batches run: an update
// handed over counts once the archiver has done it, while the next batches
// run or while the last ones are waited for, one at a time; 100 only when
// the last is done.
TEST(InsertionTest, TheReadoutFollowsTheArchivesDone) {
  SteppedStage s({{"A.ZIP", "1.TXT", "one \r\n"},
                  {"B.ZIP", "2.TXT", "two \r\n"},
                  {"C.ZIP", "3.TXT", "three \r\n"},
                  {"D|E.ZIP", "4.TXT", "four \r\n"},
                  {"F.ZIP", "5.TXT", "five \r\n"}});
  s.archiver.done_when_begun = {{"C.ZIP", 1}};
  std::vector<std::string> while_waiting;
  s.archiver.at_each_step = [&] {
    while_waiting.push_back(s.sink.readouts.back());
  };
  InsertDescriptions(s.w, 5);
  EXPECT_EQ(s.sink.readouts,
            (std::vector<std::string>{" 0 ", " 20 ", " 40 ", " 60 ", " 80 ",
                                      " 100 "}));
  EXPECT_EQ(while_waiting, (std::vector<std::string>{" 60 ", " 80 ", " 100 "}));
}

// A signal that comes while the last updates are waited for is not lost
// once they are done: the run ends there, each archive told as it went.
TEST(InsertionTest, ASignalDuringTheLastUpdatesEndsTheRun) {
  class Flag : public Interruption {
   public:
    int Signal() const override { return signal; }
    int signal = 0;
  } flag;
  SteppedStage s(
      {{"A.ZIP", "1.TXT", "one \r\n"}, {"B.ZIP", "2.TXT", "two \r\n"}});
  RunLog log(false);
  for (const char* archive : {"A.ZIP", "B.ZIP"}) log.Found(archive, archive);
  log.Checked();
  s.w.interruption = &flag;
  s.w.log = &log;
  s.archiver.failures = {{"B.ZIP", "Disk full"}};
  s.archiver.at_each_step = [&] { flag.signal = SIGTERM; };
  try {
    InsertDescriptions(s.w, 2);
    FAIL() << "the signal was lost";
  } catch (const Interrupted& interrupted) {
    EXPECT_EQ(interrupted.signal, SIGTERM);
  }
  std::vector<std::string> told;
  for (const RunLog::Line& line : log.Report({}))
    told.push_back(std::string(FateWord(line.fate)) + " " + line.name + " " +
                   line.detail);
  EXPECT_EQ(told, (std::vector<std::string>{"updated A.ZIP ",
                                            "failed B.ZIP Disk full"}));
  EXPECT_EQ(s.screen.Row(13).find("Done.."), std::string::npos);
}

// A FILE_ID.DIZ of the sysop's would go into every archive: the stage
// stops before its first readout and touches nothing.
TEST(InsertionTest, TakenFileIdDizStopsTheRun) {
  Stage s({{"A.ZIP", "1.TXT", "one \r\n"}});
  s.dir.files["file_id.diz"] = "the sysop's own\r\n";
  const std::vector<std::string> before = s.dir.Names();
  try {
    InsertDescriptions(s.w, 1);
    FAIL() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kFileAlreadyExists);
    EXPECT_EQ(e.names(), std::vector<std::string>{"FILE_ID.DIZ"});
  }
  EXPECT_TRUE(s.commands.commands_ran.empty());
  EXPECT_TRUE(s.sink.readouts.empty());
  EXPECT_EQ(s.dir.Names(), before);
  EXPECT_EQ(s.dir.files["file_id.diz"], "the sysop's own\r\n");
}

// A description file that is not there leaves no FILE_ID.DIZ to delete.
TEST(InsertionTest, MissingDescriptionFileStopsTheRun) {
  Stage s({{"A.ZIP", "1.TXT", "one \r\n"}});
  s.dir.files.erase("1.TXT");
  try {
    InsertDescriptions(s.w, 1);
    FAIL() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kFileNotFound);
  }
}

}  // namespace
}  // namespace veskar
