// The report from what the stages told the log: entries in list order with
// their list lines, then the directory's unlisted archives.
#include "run/report.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

TEST(ReportTest, EveryEntryInListOrderThenTheUnlistedArchives) {
  RunLog log(true);
  const char* list[] = {
      "GAME.ZIP  A game",    // 1
      "  more about it",     // 2: continues the entry above
      "GONE.ZIP  Absent",    // 3
      "A+B.ZIP   Bad name",  // 4
      "game.zip  Again",     // 5
      "BROKEN.ZIP Damaged",  // 6
      "SAME.ZIP  Same",      // 7
      "OWN.ZIP   Own",       // 8
      // 9: the name field is twelve wide; 10: an extended list's name may
      // end at a tab.
      "LONGNAME.ZIP12345 An SF line",
      "tab.zip\t03/04/95 An extended line",
  };
  int64_t number = 0;
  for (const char* line : list) log.ListLine(line, ++number);

  log.Ended("GAME.ZIP", Fate::kDuplicate, "listed again");
  log.Ended("GONE.ZIP", Fate::kAbsent, "");
  log.Ended("A+B.ZIP", Fate::kSkipped, "not a DOS name");
  log.Found("game.zip", "GAME.ZIP");
  log.Found("BROKEN.ZIP", "broken.zip");
  log.Found("SAME.ZIP", "SAME.ZIP");
  log.Found("OWN.ZIP", "OWN.ZIP");
  log.Ended("LONGNAME.ZIP", Fate::kAbsent, "");
  log.Ended("tab.zip", Fate::kAbsent, "");
  log.Outcome("game.zip", Fate::kUpdated, "");
  log.Text("game.zip", "Again\r\nand more\r\n");
  log.Outcome("BROKEN.ZIP", Fate::kFailed, "not a ZIP archive");
  log.Outcome("SAME.ZIP", Fate::kUnchanged, "");
  // OWN.ZIP was found but the run ended before its insertion.

  std::string report =
      FormatReport(log.Report({"broken.zip", "EXTRA.ZIP", "GAME.ZIP", "a+b.zip",
                               "OWN.ZIP", "SAME.ZIP"}),
                   "area1/", ReportTexts::kYes);
  EXPECT_EQ(report,
            "duplicate\tarea1/GAME.ZIP\tline 1: listed again\n"
            "absent\tarea1/GONE.ZIP\tline 3\n"
            "skipped\tarea1/A+B.ZIP\tline 4: not a DOS name\n"
            "updated\tarea1/GAME.ZIP\tline 5\n"
            "    Again\n"
            "    and more\n"
            "failed\tarea1/broken.zip\tline 6: not a ZIP archive\n"
            "unchanged\tarea1/SAME.ZIP\tline 7\n"
            "failed\tarea1/OWN.ZIP\tline 8: not reached\n"
            "absent\tarea1/LONGNAME.ZIP\tline 9\n"
            "absent\tarea1/tab.zip\tline 10\n"
            "unlisted\tarea1/EXTRA.ZIP\t\n");

  std::string plain = FormatReport(log.Report({}), "", ReportTexts::kNo);
  EXPECT_EQ(plain.find("    Again"), std::string::npos) << plain;
}

}  // namespace
}  // namespace veskar
