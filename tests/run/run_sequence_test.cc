// The run sequence picks the converter: /DEF reads an extended FILES.BBS
// only when the command line asks for it, and the later stages take what
// either converter wrote.
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/test_bytes.h"
#include "diz/fake_interpreter.h"

namespace veskar {
namespace {

// The description stages' interpreter, which also lists the directory's
// archives for the check.
class ListingInterpreter : public FakeInterpreter {
 public:
  explicit ListingInterpreter(MemoryDirectory& dir)
      : FakeInterpreter(dir), dir_(dir) {}

 protected:
  // The fake takes over one command line, matched byte for byte including the two blanks before
  // /O:N, and passes every other line to the base class.
  CommandResult Execute(std::string_view command_line) override {
    if (command_line != "DIR *.ZIP /B  /O:N > ZIPNAME.DOC")
      return FakeInterpreter::Execute(command_line);
    std::string listing;
    // Names are taken in the order Names() gives them, without sorting, and only a lower-case
    // ".zip" matches, so an archive in capitals would be left out.
    for (const std::string& name : dir_.Names())
      if (name.ends_with(".zip")) listing += name + "\r\n";
    dir_.files["ZIPNAME.DOC"] = listing;
    return {};
  }

 private:
  MemoryDirectory& dir_;
};

TEST(RunStagesTest, DefReadsAnExtendedListOnlyWhenAsked) {
  const std::string indent(33, ' ');
  // One entry in both readings: the text beside the name on the first line, and a description on
  // lines indented by 33 blanks.
  const std::string list = "ted.zip  03/04/1995 10:12 PM  48213 Bytes\r\n" +
                           indent + "TED v1.2 - a small text editor\r\n" +
                           indent + "with macros and mouse support.\r\n";
  // Without the flag the date and size become the description and the indented lines are dropped.
  // With it the indented lines are joined by a blank and replace the date and size; the DIZ then
  // breaks after "with", each line keeping a blank before its CR LF.
  const struct {
    bool extended;
    std::string want_working;
    std::string want_diz;
  } cases[] = {
      {false, Working("ted.zip", "03/04/1995 10:12 PM  48213 Bytes"),
       "03/04/1995 10:12 PM  48213 Bytes \r\n"},
      {true,
       Working("ted.zip",
               "TED v1.2 - a small text editor with macros and mouse "
               "support."),
       "TED v1.2 - a small text editor with \r\nmacros and mouse support. "
       "\r\n"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because a run leaves files and recorded insertions behind.
    MemoryDirectory dir;
    Channels channels{dir};
    Screen screen;
    ListingInterpreter commands{dir};
    Workplace w{screen, channels, commands};
    dir.files["FILES.BBS"] = list;
    dir.files["ted.zip"] = "PK";

    CommandLine line;
    line.accepted = true;
    line.list_name = "FILES.BBS";
    line.code = "/DEF";
    // The sole input that differs between the cases; the code stays /DEF.
    line.extended = c.extended;
    RunOutcome outcome = RunStages(w, line);

    EXPECT_TRUE(outcome.not_updated.empty()) << c.extended;
    EXPECT_EQ(Shown(dir.files["FILELIST.DOC"]), Shown(c.want_working))
        << c.extended;
    // Stops the test here if nothing was inserted, since the next checks index the first
    // insertion.
    ASSERT_EQ(commands.insertions.size(), 1u) << c.extended;
    EXPECT_EQ(commands.insertions[0].archive, "ted.zip") << c.extended;
    EXPECT_EQ(Shown(commands.insertions[0].diz), Shown(c.want_diz))
        << c.extended;
    // The format shown on the screen is the same with and without the flag.
    EXPECT_EQ(screen.Row(6).substr(24, 33), "Default or FILES.BBS type format.")
        << c.extended;
  }
}

}  // namespace
}  // namespace veskar
