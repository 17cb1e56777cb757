// The report of a run: one line per list entry in list order, then one per
// ZIP archive of the directory that no entry names, each
// "STATUS<TAB>NAME<TAB>DETAIL". Stable for scripts: the statuses are
// updated, unchanged, kept, failed, absent, unlisted, skipped and duplicate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// How many of a file's first bytes HoldsAReport looks at.
inline constexpr size_t kReportHeadBytes = 16;

// Whether `head`, a file's first bytes, begins as a report does: a status
// (an undo's "restored" among them) and a TAB. A report file is written
// only over such a file or an empty one.
bool HoldsAReport(std::string_view head);

}  // namespace veskar
