/*
 * Checks how the words after the program name become a list name and a format code, or a refusal.
 * CommandTail joins the words into one DOS-style tail, and CheckCommandLine reads a list name and
 * a code out of such a tail. ReadCommandLine starts from the separate words and is handed a
 * function that looks at paths, so it can fall back on a Linux path and give a reason when it
 * refuses. The tests are tables of inputs and expected results, and none of them touches the disk.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

// The joined tail has one blank between arguments, and trailing blanks survive, as in "/sf "
// giving "/SF ". A carriage return ends the tail, so in the fourth row the rest of that argument
// and the whole next one are lost. A leading tab is not a blank here and stays. The byte 0x84
// passes through unchanged; its literal is split because "\x84b" would be read as one longer hex
// escape.
TEST(CommandTailTest, JoinsArgumentsDropsLeadingBlanksAndRaisesLetters) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"files.bbs", "/def"}, "FILES.BBS /DEF"},
      {{"  files.bbs", "/sf "}, "FILES.BBS /SF "},
      {{"a\rb", "/DEF"}, "A"},
      {{"\tx", "/def"}, "\tX /DEF"},
      {{"\x84"
        "b"},
       "\x84"
       "B"},
  };
  for (const Case& c : cases) {
    // Brackets show in a failure message where one argument ends and the next begins, which the
    // joined tail no longer tells.
    std::string joined;
    for (const auto& a : c.arguments) joined += "[" + a + "]";
    EXPECT_EQ(CommandTail(c.arguments), c.tail) << joined;
  }
}

// Tails as the checks see them (already capitalised); the number of blanks
// matters in several.
TEST(CheckCommandLineTest, AcceptsAndRefusesAsTheChecksSay) {
  // In refused rows the list name and the code are fillers that are not compared. One blank can
  // decide a row: "/SF EXTRA" is refused while "/SF  EXTRA" with two blanks is accepted, though
  // /DEF and /PCB take an extra word after a single blank. An accepted line may also have an empty
  // list name, as "/PCB" does.
  struct Case {
    const char* tail;
    bool accepted;
    const char* list_name;
    FormatCode code;
  } cases[] = {
      {"", false, "", FormatCode::kDef},
      {"FILES.BBS", false, "", FormatCode::kDef},
      {"FILES.BBS /", false, "", FormatCode::kDef},
      {"FILES.BBS /X", false, "", FormatCode::kDef},
      {"/?", false, "", FormatCode::kDef},
      {"/H", false, "", FormatCode::kDef},
      {"FILES.BBS /?", false, "", FormatCode::kDef},
      {"FILES.BBS /DEFAULT", false, "", FormatCode::kDef},
      {"FILES.BBS /PCBX", false, "", FormatCode::kDef},
      {"FILES.BBS /SFX", false, "", FormatCode::kDef},
      {"FILES.BBS /SF EXTRA", false, "", FormatCode::kDef},
      {"SUB/FILES.BBS /DEF", false, "", FormatCode::kDef},
      {"FILES.BBS /DEF", true, "FILES.BBS", FormatCode::kDef},
      {"FILES.BBS   /SF", true, "FILES.BBS", FormatCode::kSf},
      {"FILES.BBS /RBBSX", true, "FILES.BBS", FormatCode::kRbbs},
      {"FILES.BBS /DEF EXTRA", true, "FILES.BBS", FormatCode::kDef},
      {"FILES.BBS /PCB EXTRA", true, "FILES.BBS", FormatCode::kPcb},
      {"FILES.BBS /SF  EXTRA", true, "FILES.BBS", FormatCode::kSf},
      {"FILES.BBS EXTRA /DEF", true, "FILES.BBS", FormatCode::kDef},
      {"/DEF FILES.BBS", true, "/DEF", FormatCode::kDef},
      {"/PCB", true, "", FormatCode::kPcb},
      {"FILES.BBS/PCB", true, "", FormatCode::kPcb},
      {"SUB\\FILES.BBS /RBBS", true, "SUB\\FILES.BBS", FormatCode::kRbbs},
  };
  for (const Case& c : cases) {
    CommandLine line = CheckCommandLine(c.tail);
    EXPECT_EQ(line.accepted, c.accepted) << "tail [" << c.tail << "]";
    // Either side being refused ends the row: there is no name or code to compare, and a mismatch
    // has already been reported above.
    if (!c.accepted || !line.accepted) continue;
    EXPECT_EQ(line.list_name, c.list_name) << "tail [" << c.tail << "]";
    EXPECT_EQ(line.code, c.code) << "tail [" << c.tail << "]";
  }
}

// Goes through CommandTail first, since dropping the leading blanks is what leaves the tail empty.
TEST(CheckCommandLineTest, BlanksOnlyIsEmpty) {
  EXPECT_FALSE(CheckCommandLine(CommandTail({"   ", " "})).accepted);
}

// The words as typed, and a stand-in for the look at the disk: the paths
// that name a file.
TEST(ReadCommandLineTest, ALinuxPathAndWhyALineIsRefused) {
  // An empty answer means the path names a file; any other text is the reason it does not, and is
  // expected after the path in the refusal, as in "/srv/bbs: not a file". FILES.BBS is among the
  // files so that rows using it are refused for their code or extra words, not for a missing list.
  const PathLook look = [](const std::string& path) -> std::string {
    if (path == "/srv/bbs/FILES.BBS" || path == "./FILES.BBS" ||
        path == "FILES.BBS" || path == "my lists/a.b.bbs")
      return "";
    if (path == "/srv/bbs") return "not a file";
    return "No such file or directory";
  };
  const std::string use = " (use /DEF, /PCB, /RBBS or /SF)";
  // The DOS reading gives a capitalised name and list_is_path false; the path reading keeps the
  // spelling as typed and sets it true. Extra words show the order: "FILES.BBS /DEF EXTRA" passes
  // the DOS reading, but "FILES.BBS /SF EXTRA" fails it, and the second reading then names EXTRA
  // as the reason.
  struct Case {
    std::vector<std::string> words;
    bool accepted;
    std::string list_name;  // or, refused, the reason
    bool list_is_path;
    FormatCode code;
  } cases[] = {
      // The DOS reading first, as ever.
      {{"files.bbs", "/def"}, true, "FILES.BBS", false, FormatCode::kDef},
      {{"FILES.BBS", "/DEF", "EXTRA"},
       true,
       "FILES.BBS",
       false,
       FormatCode::kDef},
      {{"/DEF", "FILES.BBS"}, true, "/DEF", false, FormatCode::kDef},
      // Where it finds no code, a path and one code.
      {{"/srv/bbs/FILES.BBS", "/DEF"},
       true,
       "/srv/bbs/FILES.BBS",
       true,
       FormatCode::kDef},
      {{"./FILES.BBS", "/pcb"}, true, "./FILES.BBS", true, FormatCode::kPcb},
      {{"my lists/a.b.bbs", "/Rbbs"},
       true,
       "my lists/a.b.bbs",
       true,
       FormatCode::kRbbs},
      // Refused, each with its reason.
      {{}, false, "no file list and no format code given", false, {}},
      {{"FILES.BBS"}, false, "no format code" + use, false, {}},
      {{"/srv/bbs/FILES.BBS"}, false, "no format code" + use, false, {}},
      {{"FILES.BBS", "/XYZ"},
       false,
       "/XYZ: not a format code" + use,
       false,
       {}},
      {{"./FILES.BBS", "/DEFAULT"},
       false,
       "/DEFAULT: not a format code" + use,
       false,
       {}},
      {{"FILES.BBS", "/SF", "EXTRA"},
       false,
       "extra words after the format code: EXTRA",
       false,
       {}},
      {{"/srv/bbs/FILES.BBS", "/DEF", "EXTRA", "WORDS"},
       false,
       "extra words after the format code: EXTRA WORDS",
       false,
       {}},
      {{"/srv/none/FILES.BBS", "/DEF"},
       false,
       "/srv/none/FILES.BBS: No such file or directory",
       false,
       {}},
      {{"/srv/bbs", "/DEF"}, false, "/srv/bbs: not a file", false, {}},
      // Help is no refusal.
      {{"/?"}, false, "", false, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += "[" + w + "]";
    CommandLine line = ReadCommandLine(c.words, look);
    EXPECT_EQ(line.accepted, c.accepted) << joined;
    // An accepted line must carry no refusal text. For a refused one only the reason is compared,
    // and a request for help is refused with an empty reason, which tells it from a mistake.
    if (c.accepted) {
      EXPECT_EQ(line.list_name, c.list_name) << joined;
      EXPECT_EQ(line.list_is_path, c.list_is_path) << joined;
      EXPECT_EQ(line.code, c.code) << joined;
      EXPECT_EQ(line.refusal, "") << joined;
    } else {
      EXPECT_EQ(line.refusal, c.list_name) << joined;
    }
  }
}

}  // namespace
}  // namespace veskar
