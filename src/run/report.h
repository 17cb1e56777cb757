// The report of a run: one line per list entry in list order, then one per
// ZIP archive of the directory that no entry names, each
// "STATUS<TAB>NAME<TAB>DETAIL". Stable for scripts: the statuses are
// updated, unchanged, kept, failed, absent, unlisted, skipped and duplicate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_log.h"

namespace veskar {

enum class ReportTexts { kNo, kYes };

// The report's text. Each NAME is preceded by `name_prefix` (the file
// area's folder when the run was given one). With ReportTexts::kYes each
// FILE_ID.DIZ that was or would be written follows its line, every line of
// it indented by four blanks and shown in UTF-8. NAME, DETAIL and the
// FILE_ID.DIZ lines show their control bytes (TAB, CR and LF among them)
// as Escaped writes them, so that no byte of theirs reaches a terminal as a
// control and each report line holds exactly its three fields.
std::string FormatReport(const std::vector<RunLog::Line>& lines,
                         std::string_view name_prefix, ReportTexts texts);

// The FILE_ID.DIZ texts alone, for a dry run whose report goes apart:
// each archive's name (after `name_prefix`) on a line of its own and its
// text under it, indented and shown as FormatReport shows it; nothing for
// a line without a text.
std::string FormatTexts(const std::vector<RunLog::Line>& lines,
                        std::string_view name_prefix);
// How many report lines of each status, in the order a summary names them.
struct StatusCounts {
  std::vector<std::pair<std::string, int64_t>> counts;
  void Add(std::string_view status, int64_t n = 1);
  void Add(const StatusCounts& other);
  int64_t Of(std::string_view status) const;
};

// The statuses of a report's text: the first field of each line that is no
// FILE_ID.DIZ line (indented) and no summary line.
StatusCounts CountStatuses(std::string_view report);
StatusCounts CountStatuses(const std::vector<RunLog::Line>& lines);

enum class Summarised { kRun, kUndo };

// A summary of the counts: for a run "812 updated, 20 unchanged, 3 absent,
// 1 failed", those four always and each other status that occurs after
// them (kept, unlisted, skipped, duplicate); for an undo "40 restored, 1
// kept, 0 failed".
std::string SummaryOf(const StatusCounts& counts, Summarised what);

// The report's line of one area's summary, or with an empty `area` of the
// whole board's: "summary<TAB>AREA<TAB>SUMMARY".
std::string SummaryLine(std::string_view area, std::string_view summary);

// How many of a file's first bytes HoldsAReport looks at.
inline constexpr size_t kReportHeadBytes = 16;

// Whether `head`, a file's first bytes, begins as a report does: a status
// (an undo's "restored" among them) and a TAB. A report file is written
// only over such a file or an empty one.
bool HoldsAReport(std::string_view head);

}  // namespace veskar
