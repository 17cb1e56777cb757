// Conversion and check on a real directory with real ZIP archives (made by
// Info-ZIP zip): the real channels and the real directory, with only the
// interpreter stood in for.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/channels.h"
#include "base/directory.h"
#include "base/screen.h"
#include "convert/converters.h"
#include "convert/fake_commands.h"
#include "convert/test_bytes.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

// Converts a three-entry list beside two real archives, checks it, and compares the working list,
// the screen, the directory and the commands run. The letter case of both names differs between
// list and disk, in opposite directions, so matching must ignore it while the working list keeps
// the list's spelling. GONE.ZIP has no archive and must drop out.
TEST(RealDirectoryTest, ConvertsAndKeepsThePresentArchives) {
  ScratchDir scratch;
  scratch.Write("README.TXT", "hello\r\n");
  // README.TXT goes once it is packed, so the listing at the end need not account for it.
  ASSERT_EQ(Shell("zip -q -X games.zip README.TXT && zip -q -X TOOLS.ZIP "
                  "README.TXT && rm README.TXT"),
            0);
  scratch.Write("DIR1.", Col("GAMES.ZIP", 32) + "Card games\r\n" +
                             Col(" ", 31) + "|for DOS\r\n" +
                             Col("GONE.ZIP", 32) + "Not here\r\n" +
                             Col("tools.zip", 32) + "Sysop tools\r\n");
  auto directory = MakeRealDirectory();
  Screen screen;
  Channels channels(*directory);
  FakeCommands commands(*directory);
  Workplace w{screen, channels, commands};

  ConvertPcbList(w, "DIR1.");
  EXPECT_EQ(CheckArchives(w), 2);

  EXPECT_EQ(Shown(scratch.Read("FILELIST.DOC")),
            Shown(Working("GAMES.ZIP", "Card games for DOS ") +
                  Working("tools.zip", "Sysop tools ")));
  EXPECT_EQ(screen.Row(11).substr(48, 15), " 2 FILES FOUND!");
  std::string names;
  // The C locale sorts capitals before small letters, which puts TOOLS.ZIP ahead of games.zip on
  // any machine. The exact listing also proves that no FILELIST.$$$ or ZIPNAME.DOC stays behind.
  Shell("LC_ALL=C ls -1", &names);
  EXPECT_EQ(names, "DIR1.\nFILELIST.DOC\nTOOLS.ZIP\ngames.zip\n");
  EXPECT_EQ(commands.commands_ran,
            (std::vector<std::string>{"REN FILELIST.$$$ FILELIST.DOC",
                                      "DIR *.ZIP /B  /O:N > ZIPNAME.DOC",
                                      "REN FILELIST.$$$ FILELIST.DOC"}));
}

}  // namespace
}  // namespace veskar
