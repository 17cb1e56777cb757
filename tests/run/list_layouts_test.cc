#include "run/list_layouts.h"

#include <gtest/gtest.h>

#include <string>

#include "run/command_line.h"

namespace veskar {
namespace {

std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Named(const ListLayout& layout) {
  return std::string(layout.code) + (layout.extended ? " --extended" : "");
}

// Each record is reachable as the sysop types it and holds what every
// stage takes from it: a code the command line reads (a "/" and at most
// four letters, since it reads five characters from the "/"), in either
// reading of the command line; one record for each code and --extended,
// and one without --extended for every code, so that a code alone always
// picks a layout.
TEST(ListLayoutsTest, EveryLayoutIsPickedByWhatTheSysopTypes) {
  const PathLook every_path_a_file = [](const std::string&) {
    return std::string();
  };
  for (const ListLayout& layout : ListLayouts()) {
    SCOPED_TRACE(Named(layout));
    EXPECT_EQ(LayoutOf(layout.code, layout.extended), &layout);
    EXPECT_NE(LayoutOf(layout.code), nullptr);
    EXPECT_NE(layout.convert, nullptr);
    EXPECT_FALSE(layout.looks_like.empty());
    EXPECT_FALSE(layout.list_files.empty());
    // --keep-lines keeps the lines an entry runs on over apart.
    EXPECT_TRUE(!layout.keeps_lines || layout.continuation_lines);

    const std::string code(layout.code);
    CommandLine dos = CheckCommandLine("FILES.BBS " + code);
    EXPECT_TRUE(dos.accepted);
    EXPECT_EQ(dos.code, code);
    CommandLine path =
        ReadCommandLine({"/srv/bbs/list", Lowered(code)}, every_path_a_file);
    EXPECT_TRUE(path.accepted) << path.refusal;
    EXPECT_EQ(path.code, code);
  }
}

// What the options that pick or serve a layout say when the code has no
// such layout, worded from the table, and that they go with those that do.
TEST(ListLayoutsTest, OptionsThatGoWithSomeLayoutsOnly) {
  struct Case {
    const char* code;
    bool extended, keep_lines, import;
    const char* why;
  } cases[] = {
      {"/DEF", false, false, true, ""},
      {"/DEF", true, true, true, ""},
      {"/PCB", false, true, true, ""},
      {"/SF", false, false, true, ""},
      {"/PCB", true, false, false, "--extended goes with /DEF only"},
      {"/SF", true, true, false, "--extended goes with /DEF only"},
      {"/DEF", false, true, false,
       "--keep-lines goes with /PCB or --extended only"},
      {"/RBBS", false, true, false,
       "--keep-lines goes with /PCB or --extended only"},
      // An unknown code is the command line's to refuse.
      {"/XYZ", false, true, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WhyNotWithCode(c.code, c.extended, c.keep_lines, c.import), c.why)
        << c.code << (c.extended ? " --extended" : "")
        << (c.keep_lines ? " --keep-lines" : "")
        << (c.import ? " --import" : "");
}

}  // namespace
}  // namespace veskar
