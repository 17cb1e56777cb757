// The report from what the stages told the log: entries in list order with
// their list lines, then the directory's unlisted archives.
#include "run/report.h"

#include <gtest/gtest.h>

#include "support/shown.h"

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
      // 9: a name in quotes, blanks and all; 10: an extended list's name
      // may end at a tab.
      "\"My Game v1.2.zip\" A quoted name",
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
  log.Ended("My Game v1.2.zip", Fate::kAbsent, "");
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
            "absent\tarea1/My Game v1.2.zip\tline 9\n"
            "absent\tarea1/tab.zip\tline 10\n"
            "unlisted\tarea1/EXTRA.ZIP\t\n");

  std::string plain = FormatReport(log.Report({}), "", ReportTexts::kNo);
  EXPECT_EQ(plain.find("    Again"), std::string::npos) << plain;
}

// Names from the list or the disk, the area given with -C, details that
// name entries inside an archive, and the FILE_ID.DIZ lines: their control
// bytes are shown escaped, so that none reaches a terminal and every line
// keeps exactly its three fields; any other name is shown as it was.
TEST(ReportTest, ControlBytesAreShownEscapedInEveryField) {
  struct Case {
    std::string prefix, name, detail, text;
    std::string want;
  } cases[] = {
      {"", "GAMES.ZIP", "line 1", "", "updated\tGAMES.ZIP\tline 1\n"},
      {"area 1/", "A+B.ZIP", "line 2: not a DOS name", "",
       "updated\tarea 1/A+B.ZIP\tline 2: not a DOS name\n"},
      {"", "A\x1B\x07.ZIP", "line 3: not a DOS name", "",
       "updated\tA\\x1b\\x07.ZIP\tline 3: not a DOS name\n"},
      {"", "T\x1B]0;pwned\x07.ZIP", "", "",
       "updated\tT\\x1b]0;pwned\\x07.ZIP\t\n"},
      {"", "TAB\tCR\rLF\n.ZIP", "", "",
       "updated\tTAB\\x09CR\\x0dLF\\x0a.ZIP\t\n"},
      {"", "D\x7F.ZIP", "", "", "updated\tD\\x7f.ZIP\t\n"},
      {"",
       "C\xC2\x9B"
       "2J.ZIP",
       "", "", "updated\tC\\xc2\\x9b2J.ZIP\t\n"},
      {"", "caf\xC3\xA9.zip", "", "", "updated\tcaf\xC3\xA9.zip\t\n"},
      {"", "A\\xB.ZIP", "line 4: entry DOCS\\README.TXT: damaged", "",
       "updated\tA\\x5cxB.ZIP\tline 4: entry DOCS\\README.TXT: damaged\n"},
      // The prefix and the name are one field, escaped as one.
      {"ar\x1B"
       "ea\\",
       "x.zip", "", "", "updated\tar\\x1bea\\x5cx.zip\t\n"},
      {"", "CRC.ZIP", "line 5: entry \x1B]0;t\x07.TXT\t: bad", "",
       "updated\tCRC.ZIP\tline 5: entry \\x1b]0;t\\x07.TXT\\x09: bad\n"},
      // The FILE_ID.DIZ: its CR LF ends a line; anything else is shown.
      {"", "GOOD.ZIP", "line 6",
       "Title \x1B]0;pwned\x07 here \r\nC:\\GAMES\tnow\r\n",
       "updated\tGOOD.ZIP\tline 6\n"
       "    Title \\x1b]0;pwned\\x07 here \n"
       "    C:\\GAMES\\x09now\n"},
      {"", "CP437.ZIP", "line 7", "\xC9\xCD\xBB \x82\x7F\rX\r\n",
       "updated\tCP437.ZIP\tline 7\n"
       "    ╔═╗ é\\x7f\\x0dX\n"},
  };
  for (const Case& c : cases) {
    std::string got = FormatReport({{Fate::kUpdated, c.name, c.detail, c.text}},
                                   c.prefix, ReportTexts::kYes);
    EXPECT_EQ(got, c.want) << Shown(c.prefix + c.name) << " " << Shown(c.detail)
                           << " " << Shown(c.text) << " gave " << Shown(got);
  }
}

// What the description step adds (--utf8: the characters code page 437
// lacks) shows only where the archive got, or already held, that text.
TEST(ReportTest, TheDescriptionStepsNoteGoesWithAnArchiveThatGotItsText) {
  RunLog log(false);
  const char* list[] = {"A.ZIP x", "B.ZIP x", "C.ZIP x", "D.ZIP x"};
  int64_t number = 0;
  for (const char* line : list) log.ListLine(line, ++number);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}) {
    log.Found(name, name);
    log.TextNote(name, "2 characters not in CP437");
  }
  log.Outcome("A.ZIP", Fate::kUpdated, "");
  log.Outcome("B.ZIP", Fate::kUnchanged, "");
  log.Outcome("C.ZIP", Fate::kFailed, "not a ZIP archive");
  // D.ZIP: the run ended before its insertion, with its note already told.
  EXPECT_EQ(FormatReport(log.Report({}), "", ReportTexts::kNo),
            "updated\tA.ZIP\tline 1: 2 characters not in CP437\n"
            "unchanged\tB.ZIP\tline 2: 2 characters not in CP437\n"
            "failed\tC.ZIP\tline 3: not a ZIP archive\n"
            "failed\tD.ZIP\tline 4: not reached\n");
}

// The check's word on an entry (a name listed alone: "listed without a
// description") is its detail whatever the archive's outcome, unless the
// archive could not be updated, whose reason it would hide.
TEST(ReportTest, TheChecksNoteOnAnEntryGivesWayOnlyToAFailure) {
  RunLog log(false);
  const char* names[] = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"};
  int64_t number = 0;
  for (const char* name : names) {
    log.ListLine(name, ++number);
    log.Found(name, name, "listed without a description");
  }
  log.Outcome("A.ZIP", Fate::kKept, "no description in the list");
  log.Outcome("B.ZIP", Fate::kUpdated, "");
  log.Outcome("C.ZIP", Fate::kUnchanged, "");
  log.Outcome("D.ZIP", Fate::kFailed, "not a ZIP archive");
  log.Outcome("E.ZIP", Fate::kSkipped,
              "a name the command interpreter could misread");
  EXPECT_EQ(FormatReport(log.Report({}), "", ReportTexts::kNo),
            "kept\tA.ZIP\tline 1: listed without a description\n"
            "updated\tB.ZIP\tline 2: listed without a description\n"
            "unchanged\tC.ZIP\tline 3: listed without a description\n"
            "failed\tD.ZIP\tline 4: not a ZIP archive\n"
            "skipped\tE.ZIP\tline 5: a name the command interpreter could "
            "misread\n");
}

// A board's summary counts the statuses of the areas' reports: not the
// FILE_ID.DIZ lines a dry run shows under its archives, nor the summary
// lines, whose NAME and DETAIL could look like anything.
TEST(ReportTest, TheSummaryCountsEachArchiveLineOnce) {
  struct Case {
    const char* what;
    std::string report;
    Summarised summarised;
    const char* summary;
  } cases[] = {
      {"an empty report", "", Summarised::kRun,
       "0 updated, 0 unchanged, 0 absent, 0 failed"},
      {"the four always, the others when there",
       "updated\tA.ZIP\tline 1\nupdated\tB.ZIP\tline 2\n"
       "kept\tC.ZIP\tline 3\nabsent\tD.ZIP\tline 4\n"
       "unlisted\tE.ZIP\t\n",
       Summarised::kRun,
       "2 updated, 0 unchanged, 1 absent, 0 failed, 1 kept, 1 unlisted"},
      {"the entries imported",
       "imported\tNEW.ZIP\tline 3\nunchanged\tNEW.ZIP\tline 3\n",
       Summarised::kRun,
       "0 updated, 1 unchanged, 0 absent, 0 failed, 1 imported"},
      {"texts and summary lines are not counted",
       "updated\tA.ZIP\tline 1\n    updated\tlooks like a line\n"
       "summary\tgames\t9 updated\nfailed\tB.ZIP\tline 2: no room",
       Summarised::kRun, "1 updated, 0 unchanged, 0 absent, 1 failed"},
      {"an undo", "restored\tA.ZIP\t\nkept\tB.ZIP\tchanged since\n",
       Summarised::kUndo, "1 restored, 1 kept, 0 failed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SummaryOf(CountStatuses(c.report), c.summarised), c.summary)
        << c.what;
}

// A log kept for the summary alone counts what a report's log would show:
// every fate of the entries and of the directory's archives, fed the same
// steps of a run, the archives named by an entry in another case, found
// for one listed again, refused for their name or not imported among them.
TEST(ReportTest, TheSummarysLogCountsWhatTheReportShows) {
  const auto feed = [](RunLog& log) {
    const char* list[] = {"GAME.ZIP  A game",   "GONE.ZIP  Absent",
                          "A+B.ZIP   Bad name", "game.zip  Again",
                          "BROKEN.ZIP Damaged", "SAME.ZIP  Same",
                          "OWN.ZIP   Own",      "KEPT.ZIP  Kept"};
    int64_t number = 0;
    for (const char* line : list) log.ListLine(line, ++number);
    log.Imported("NEW.ZIP", 9, "", "");
    log.NotImported("ODD.ZIP", Fate::kFailed, "no FILE_ID.DIZ to read");
    const size_t first = log.Found("GAME.ZIP", "GAME.ZIP");
    log.Ended("GONE.ZIP", Fate::kAbsent, "");
    log.Ended("A+B.ZIP", Fate::kSkipped, "not a DOS name");
    log.Found("game.zip", "GAME.ZIP");
    log.Superseded(first);
    log.Found("BROKEN.ZIP", "broken.zip");
    log.Found("SAME.ZIP", "SAME.ZIP", "listed without a description");
    log.Found("OWN.ZIP", "OWN.ZIP");
    log.Found("KEPT.ZIP", "KEPT.ZIP");
    log.Outcome("game.zip", Fate::kUpdated, "");
    log.TextNote("game.zip", "3 characters not in CP437");
    log.Outcome("BROKEN.ZIP", Fate::kFailed, "not a ZIP archive");
    log.Outcome("SAME.ZIP", Fate::kUnchanged, "");
    log.Outcome("KEPT.ZIP", Fate::kKept, "its own FILE_ID.DIZ");
    log.Checked();
  };
  const std::vector<std::string> archives = {
      "broken.zip", "EXTRA.ZIP", "GAME.ZIP", "a+b.zip",     "OWN.ZIP",
      "SAME.ZIP",   "odd.zip",   "KEPT.ZIP", "gone.ZIP.OLD"};
  const auto each_archive = [&](const RunLog::ArchiveVisit& visit) {
    for (auto it = archives.rbegin(); it != archives.rend(); ++it) visit(*it);
  };

  RunLog report_log(false);
  feed(report_log);
  const std::string shown =
      SummaryOf(CountStatuses(report_log.Report(archives)), Summarised::kRun);
  EXPECT_EQ(shown,
            "1 updated, 1 unchanged, 1 absent, 3 failed, 1 kept, 1 imported, "
            "2 unlisted, 1 skipped, 1 duplicate");
  for (LogUse use : {LogUse::kReport, LogUse::kSummary}) {
    RunLog log(false, use);
    feed(log);
    const FateCounts tally = log.Tally(each_archive);
    StatusCounts counts;
    for (size_t fate = 0; fate < kFateCount; ++fate)
      counts.Add(FateWord(static_cast<Fate>(fate)), tally[fate]);
    EXPECT_EQ(SummaryOf(counts, Summarised::kRun), shown)
        << (use == LogUse::kSummary ? "summary" : "report");
  }
}

}  // namespace
}  // namespace veskar
