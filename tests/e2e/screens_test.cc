// The binary's screens as a sysop sees them: the usage screen, the status
// box and the error report, in the transcript and on a real terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/scratch_dir.h"
#include "support/tmux_window.h"
#include "support/veskar_binary.h"

namespace veskar {
namespace {

int FileCount() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(".")) n += e.exists();
  return n;
}

TEST(UsageScreenE2eTest,
     EveryRefusedCommandLineShowsTheSameScreenAndTouchesNothing) {
  ScratchDir dir;
  dir.Write("FILES.BBS", "A.ZIP thing\r\n");
  const std::string expected = RunBinary("").out;
  ASSERT_EQ(TranscriptRow(expected, 1),
            "VESKAR Import DIZ's to ZIP's Utility   Version 0.1ß   07-16-95");
  ASSERT_EQ(TranscriptRow(expected, 22),
            "Refere to Manual for more information on FFC's.");
  ASSERT_EQ(TranscriptRow(expected, 23), "");

  // A line VESKAR cannot use is a failure to a script (64), and standard
  // error says why in one line; a request for help is not. (The options,
  // -h and --help among them, have tests of their own.)
  const std::string use = " (use /DEF, /PCB, /RBBS or /SF)\n";
  struct Case {
    const char* tail;
    int status;
    std::string err;
  } cases[] = {
      {"", 64, "veskar: no file list and no format code given\n"},
      {"'   '", 64, "veskar: no file list and no format code given\n"},
      {"FILES.BBS", 64, "veskar: no format code" + use},
      {"FILES.BBS /", 64, "veskar: /: not a format code" + use},
      {"FILES.BBS /X", 64, "veskar: /X: not a format code" + use},
      {"/?", 0, ""},
      {"/H", 0, ""},
      {"/h", 0, ""},
      {"'/? '", 64, "veskar: /? : not a format code" + use},
      {"FILES.BBS /?", 64, "veskar: /?: not a format code" + use},
      {"FILES.BBS /DEFAULT", 64, "veskar: /DEFAULT: not a format code" + use},
      {"FILES.BBS /DFE", 64, "veskar: /DFE: not a format code" + use},
      {"FILES.BBS /PCBX", 64, "veskar: /PCBX: not a format code" + use},
      {"FILES.BBS /SFX", 64, "veskar: /SFX: not a format code" + use},
      {"FILES.BBS /SF EXTRA", 64,
       "veskar: extra words after the format code: EXTRA\n"},
      {"sub/FILES.BBS /DEF", 64,
       "veskar: sub/FILES.BBS: No such file or directory\n"},
      {"./FILES.BBS /DEF EXTRA", 64,
       "veskar: extra words after the format code: EXTRA\n"},
      {"./FILES.BBS /XYZ", 64, "veskar: /XYZ: not a format code" + use},
      {"/srv/none/FILES.BBS", 64, "veskar: no format code" + use},
      {"./ /DEF", 64, "veskar: ./: not a file\n"},
  };
  for (const Case& c : cases) {
    BinaryRun run = RunBinary(c.tail);
    EXPECT_EQ(run.status, c.status) << c.tail;
    EXPECT_EQ(run.out, expected) << c.tail;
    EXPECT_EQ(run.err, c.err) << c.tail;
    EXPECT_EQ(FileCount(), 1) << c.tail;
  }
}

TEST(StatusBoxE2eTest, MissingListStopsWithTheReportBelowTheFileType) {
  ScratchDir dir;
  BinaryRun run = RunBinary("NOSUCH.BBS /DEF");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(TranscriptRow(run.out, 1), "");
  // Row 8 is where the report went, over the box.
  for (int row : {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}) {
    std::string line = TranscriptRow(run.out, row);
    EXPECT_EQ(line.substr(0, 11), std::string(11, ' ')) << "row " << row;
    EXPECT_NE(line.substr(11, 1), " ") << "row " << row;
  }
  EXPECT_EQ(
      TranscriptRow(run.out, 6),
      "           │ File Type: Default or FILES.BBS type format.          │");
  EXPECT_EQ(TranscriptRow(run.out, 7).substr(0, 11), std::string(11, ' '));
  EXPECT_EQ(TranscriptRow(run.out, 8).substr(0, 44),
            "File not found in module VESKAR   at address");
  EXPECT_FALSE(dir.Exists("FILELIST.DOC"));
}

TEST(StatusBoxE2eTest, EmptyListNameIsABadFileName) {
  ScratchDir dir;
  struct Case {
    const char* tail;
    const char* file_type;
  } cases[] = {
      {"/PCB", "PCBoard or DIR##. type format."},
      {"FILES.BBS/RBBS", "RBBS or ##.DIR type format."},
  };
  for (const Case& c : cases) {
    BinaryRun run = RunBinary(c.tail);
    EXPECT_EQ(run.status, 1) << c.tail;
    EXPECT_EQ(TranscriptRow(run.out, 6).substr(0, 24 + strlen(c.file_type) + 2),
              std::string("           │ File Type: ") + c.file_type)
        << c.tail;
    EXPECT_EQ(TranscriptRow(run.out, 8).substr(0, 23),
              "Bad file name or number")
        << c.tail;
  }
}

// The terminal shows what the transcript says: the same run inside tmux,
// its pane captured, against the transcript of a run with output piped.
TEST(TerminalE2eTest, TmuxPaneMatchesTheTranscript) {
  if (Shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
  ScratchDir dir;
  // A whole run: one archive updated, one listed but absent.
  dir.Write("FILES.BBS", "A.ZIP thing\r\nB.ZIP absent\r\n");
  dir.Write("README.TXT", "readme\r\n");
  ASSERT_EQ(Shell("zip -q A.ZIP README.TXT"), 0);
  const std::string transcript = RunBinary("FILES.BBS /DEF").out;
  ASSERT_NE(transcript.find("Program Complete."), std::string::npos)
      << transcript;

  TmuxWindow window("veskar-e2e", VESKAR_BINARY " FILES.BBS /DEF");
  ASSERT_TRUE(window.started());
  window.WaitForEnd();
  std::string pane = window.Pane();
  window.Close();

  // The pane's trailing empty rows are not part of the transcript.
  while (pane.size() >= 2 && pane.substr(pane.size() - 2) == "\n\n")
    pane.pop_back();
  std::string trimmed;
  std::istringstream rows(pane);
  for (std::string row; std::getline(rows, row);) {
    row.erase(row.find_last_not_of(' ') + 1);
    trimmed += row + "\n";
  }
  // The terminal shows the summary on standard error under the box.
  std::string summary;
  trimmed = WithoutSummary(trimmed, &summary);
  EXPECT_EQ(summary, "0 updated, 1 unchanged, 1 absent, 0 failed") << pane;
  while (trimmed.size() >= 2 && trimmed.substr(trimmed.size() - 2) == "\n\n")
    trimmed.pop_back();
  EXPECT_EQ(trimmed, transcript);
}

// A terminal that cannot show the 80 by 25 box gets what a pipe gets: the
// transcript at the end, no escape sequence.
TEST(TerminalE2eTest, ATerminalThatCannotShowTheBoxGetsTheTranscript) {
  if (Shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script";
  ScratchDir dir;
  dir.Write("FILES.BBS", "A.ZIP thing\r\n");
  dir.Write("README.TXT", "readme\r\n");
  ASSERT_EQ(Shell("zip -q A.ZIP README.TXT"), 0);
  const std::string transcript = RunBinary("FILES.BBS /DEF").out;
  struct Case {
    const char* setup;  // shell commands on the terminal before the run
    bool box;
  } cases[] = {
      {"export TERM=dumb", false},
      {"unset TERM", false},
      {"export TERM=xterm; stty cols 79 rows 25", false},
      {"export TERM=xterm; stty cols 80 rows 24", false},
      {"export TERM=xterm; stty cols 80 rows 25", true},
  };
  for (const Case& c : cases) {
    std::string out;
    // script(1) gives the run a terminal of its own.
    int status = Shell(std::string("script -qec '") + c.setup +
                           "; env -u COMSPEC " VESKAR_BINARY
                           " FILES.BBS /DEF' /dev/null </dev/null",
                       &out);
    EXPECT_EQ(status, 0) << c.setup;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.box) << c.setup;
    if (!c.box) {
      // The terminal turns each line end into CR LF.
      std::string text;
      for (char ch : out)
        if (ch != '\r') text += ch;
      // The summary on standard error follows the transcript.
      EXPECT_EQ(WithoutSummary(text), transcript) << c.setup;
    }
  }
}

// On a terminal, with the keyboard too, the error report waits for a key.
TEST(TerminalE2eTest, ErrorReportWaitsForAKeyOnATerminal) {
  if (Shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
  ScratchDir dir;
  TmuxWindow window("veskar-key", VESKAR_BINARY " NOSUCH.BBS /DEF");
  ASSERT_TRUE(window.started());
  const std::string pane = window.PaneShowing("Hit any key");
  EXPECT_NE(pane.find("File not found in module VESKAR   at address"),
            std::string::npos)
      << pane;
  EXPECT_NE(pane.find("Hit any key to return to system"), std::string::npos)
      << pane;
  Shell("sleep 0.5");
  EXPECT_FALSE(dir.Exists(".ended")) << "did not wait for the key";
  window.Keys("x");
  EXPECT_EQ(window.WaitForEnd(), "status 1\n");
}

// The error report on a terminal stands below what the terminal shows:
// below the box, which stays whole, once the box is drawn; below the lines
// that were there before the run when it stops before drawing it. The key
// prompt, the cause on standard error and the cursor follow it.
TEST(TerminalE2eTest, TheErrorReportGoesBelowTheBoxOrWhatWasThere) {
  if (Shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
  const std::string frame(11, ' ');
  struct Case {
    const char* what;
    const char* taken;  // a work file name the sysop has taken, or null
    // How each row begins, from the first; the cursor ends on the last.
    std::vector<std::string> rows;
  } cases[] = {
      {"the list missing, after the box is drawn",
       nullptr,
       {"",
        frame + "╔═",
        frame + "║",
        frame + "╚",
        frame + "╒",
        frame + "│ File Type:",
        frame + "│",
        frame + "│ Process",
        frame + "│ =======",
        frame + "│ CONVERTING",
        frame + "│ CHECKING",
        frame + "│ MAKING",
        frame + "│ INSERTING",
        frame + "│",
        frame + "╘═",
        "",
        "File not found in module VESKAR   at address 1601:0001",
        "",
        "Hit any key to return to system",
        "veskar: NOSUCH.BBS: File not found",
        ""}},
      {"a work file name taken, before the box is drawn",
       "1.TXT",
       {"earlier output", "", "",
        "File already exists in module VESKAR   at address 3000:0010", "",
        "Hit any key to return to system", "veskar: 1.TXT: already exists",
        ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string list = "NOSUCH.BBS";
    if (c.taken) {
      list = "FILES.BBS";
      dir.Write(list, "A.ZIP thing\r\n");
      dir.Write(c.taken, "the sysop's\r\n");
    }
    // The terminal echoes nothing typed: a key that comes after the one
    // the prompt takes, before the run has ended, would stand in the
    // rows looked at.
    TmuxWindow window("veskar-below",
                      "clear; stty -echo; echo earlier output; echo; " +
                          std::string(VESKAR_BINARY) + " " + list + " /DEF");
    ASSERT_TRUE(window.started());
    window.PaneShowing("Hit any key");
    // The prompt drops the keys typed before it is ready for one: a key
    // goes each tenth of a second until the run has ended.
    for (int i = 0; i < 600 && !dir.Exists(".ended"); ++i) {
      window.Keys("x");
      ::usleep(100000);
    }
    EXPECT_EQ(window.WaitForEnd(), "status 1\n");
    const std::string pane = window.Pane();
    const std::string cursor = window.Value("#{cursor_y}");
    window.Close();
    std::vector<std::string> rows;
    std::istringstream in(pane);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    ASSERT_GE(rows.size(), c.rows.size()) << pane;
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(rows[i].substr(0, c.rows[i].size()), c.rows[i])
          << "row " << i + 1 << "\n"
          << pane;
    // The cursor stands on the row after the last line written.
    EXPECT_EQ(std::stoi(cursor), static_cast<int>(c.rows.size()) - 1) << pane;
  }
}

}  // namespace
}  // namespace veskar
