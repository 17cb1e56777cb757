// Lines of a list that hold no entry, and dates with four-digit years,
// through the real binary: the report names the entries only, and the
// FILE_ID.DIZ is what the same list with two-digit years gives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

// A /PCB or /RBBS list: a header indented over it (centred, so that its
// words reach past column 33), a rule, an entry, a blank line, a header in
// column 1 and a second entry, its dates written with `year`.
std::string List(const std::string& year, const std::string& more) {
  return std::string(26, ' ') + "*** BATCH UTILITIES ***\r\n" +
         std::string(60, '-') + "\r\n" + "TOOLS.ZIP      912345  04-11-" +
         year + "  Sysop toolkit: log rotation\r\n" + more + "\r\n\r\n" +
         "*** GAMES ***\r\n" + "GAMES.ZIP       48213  03-02-" + year +
         "  Card games.\r\n";
}

TEST(ListLinesE2eTest, LinesOfNoEntryAndFourDigitYears) {
  const struct {
    const char* code;
    std::string more;  // a continuation line as the format writes it
  } cases[] = {
      {"/PCB", std::string(31, ' ') + "|and user list cleanup."},
      {"/RBBS", "        and user list cleanup."},
  };
  for (const auto& c : cases) {
    std::string diz[2];
    for (int four = 0; four < 2; ++four) {
      ScratchDir dir;
      std::ofstream("DIR1.", std::ios::binary)
          << List(four ? "1995" : "95", c.more);
      MakeZip("TOOLS.ZIP", {{"TOOLS.EXE", "MZ"}});
      MakeZip("GAMES.ZIP", {{"GAMES.EXE", "MZ"}});
      BinaryRun run = RunBinary(std::string("-q -r - DIR1. ") + c.code);
      EXPECT_EQ(run.status, 0) << c.code << ": " << run.err;
      EXPECT_EQ(run.out,
                "updated\tTOOLS.ZIP\tline 3\nupdated\tGAMES.ZIP\tline 7\n")
          << c.code << (four ? " four-digit years" : " two-digit years");
      diz[four] = Unzip("TOOLS.ZIP", "FILE_ID.DIZ");
    }
    EXPECT_EQ(diz[1], diz[0]) << c.code;
    EXPECT_EQ(diz[0].substr(0, 14), "Sysop toolkit:")
        << c.code << ": " << diz[0];
  }
}

}  // namespace
}  // namespace veskar
