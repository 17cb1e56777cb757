#include "run/command_line.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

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
    std::string joined;
    for (const auto& a : c.arguments) joined += "[" + a + "]";
    EXPECT_EQ(CommandTail(c.arguments), c.tail) << joined;
  }
}

// Tails as the checks see them (already capitalised); the number of blanks
// matters in several.
TEST(CheckCommandLineTest, AcceptsAndRefusesAsTheChecksSay) {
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
    if (!c.accepted || !line.accepted) continue;
    EXPECT_EQ(line.list_name, c.list_name) << "tail [" << c.tail << "]";
    EXPECT_EQ(line.code, c.code) << "tail [" << c.tail << "]";
  }
}

TEST(CheckCommandLineTest, BlanksOnlyIsEmpty) {
  EXPECT_FALSE(CheckCommandLine(CommandTail({"   ", " "})).accepted);
}

}  // namespace
}  // namespace veskar
