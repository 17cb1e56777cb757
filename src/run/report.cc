/*
 * Turns a run's log lines into tab-separated text and reads such text back by its first field.
 * FormatReport and FormatTexts lay out the description texts through the same helper, whose indent
 * is what lets CountStatuses tell those texts from report lines. Both CountStatuses overloads fill
 * a StatusCounts, which SummaryOf words and SummaryLine can carry as one more line; that line's
 * own status is left out of later counts.
 */
#include "run/report.h"

#include "base/cp437.h"

namespace veskar {
namespace {

constexpr std::string_view kTextIndent = "    ";
constexpr std::string_view kSummaryStatus = "summary";

// The FILE_ID.DIZ lines end in CR LF; the report's in LF alone. A control
// byte within a line is escaped, so the text is shown and not sent.
void AppendIndented(std::string& out, std::string_view text) {
  // "a\r\n\r\nb" gives three indented lines, the middle one holding the indent alone. A final LF
  // adds no empty line, since start then equals the size and the loop ends.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    // The CR has to go before Escaped sees the line, or it would be shown as an escaped control
    // byte. One CR at most is dropped; others stay and are escaped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += kTextIndent;
    out += Escaped(line, HighBytes::kCp437);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

std::string FormatReport(const std::vector<RunLog::Line>& lines,
                         std::string_view name_prefix, ReportTexts texts) {
  std::string out;
  for (const RunLog::Line& line : lines) {
    out += FateWord(line.fate);
    out += '\t';
    // The names come from the list, the disk and the command line, the
    // details may hold names from inside an archive: escaped, each field
    // stays one field of one line, whatever bytes it holds.
    out += Escaped(std::string(name_prefix) + line.name, HighBytes::kAsTheyAre);
    out += '\t';
    out += Escaped(line.detail, HighBytes::kAsTheyAre);
    out += '\n';
    if (texts == ReportTexts::kYes && !line.text.empty())
      AppendIndented(out, line.text);
  }
  return out;
}

std::string FormatTexts(const std::vector<RunLog::Line>& lines,
                        std::string_view name_prefix) {
  std::string out;
  for (const RunLog::Line& line : lines) {
    // Only the texts that would be written: a failed or kept archive's
    // stays out of it.
    if (line.text.empty() || line.fate != Fate::kUpdated) continue;
    out += Escaped(std::string(name_prefix) + line.name, HighBytes::kAsTheyAre);
    out += '\n';
    AppendIndented(out, line.text);
  }
  return out;
}

// A linear search that keeps each status once, in the order first added.
void StatusCounts::Add(std::string_view status, int64_t n) {
  for (auto& [name, count] : counts) {
    if (name == status) {
      count += n;
      return;
    }
  }
  counts.emplace_back(std::string(status), n);
}

void StatusCounts::Add(const StatusCounts& other) {
  for (const auto& [name, count] : other.counts) Add(name, count);
}

int64_t StatusCounts::Of(std::string_view status) const {
  for (const auto& [name, count] : counts)
    if (name == status) return count;
  return 0;
}

StatusCounts CountStatuses(std::string_view report) {
  StatusCounts counts;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    // A last line without an LF still counts; start then lies past the end and stops the loop.
    if (end == std::string_view::npos) end = report.size();
    const std::string_view line = report.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    // An indented description line would otherwise be taken for a status.
    if (line.starts_with(' ') || tab == std::string_view::npos) continue;
    const std::string_view status = line.substr(0, tab);
    if (status != kSummaryStatus) counts.Add(status);
  }
  return counts;
}

StatusCounts CountStatuses(const std::vector<RunLog::Line>& lines) {
  StatusCounts counts;
  for (const RunLog::Line& line : lines) counts.Add(FateWord(line.fate));
  return counts;
}

std::string SummaryOf(const StatusCounts& counts, Summarised what) {
  std::string summary;
  auto name = [&](std::string_view status) {
    if (!summary.empty()) summary += ", ";
    summary += std::to_string(counts.Of(status)) + " " + std::string(status);
  };
  if (what == Summarised::kUndo) {
    for (std::string_view status : {"restored", "kept", "failed"}) name(status);
    return summary;
  }
  // These four are named even at zero, the next five only above it: 3 updated and 1 kept give "3
  // updated, 0 unchanged, 0 absent, 0 failed, 1 kept". A status in neither list is dropped.
  for (std::string_view status : {"updated", "unchanged", "absent", "failed"})
    name(status);
  for (std::string_view status :
       {"kept", "imported", "unlisted", "skipped", "duplicate"})
    if (counts.Of(status) > 0) name(status);
  return summary;
}

// The summary goes in unescaped, so it must hold no TAB or LF if the line is to keep its three
// fields.
std::string SummaryLine(std::string_view area, std::string_view summary) {
  return std::string(kSummaryStatus) + '\t' +
         Escaped(area, HighBytes::kAsTheyAre) + '\t' + std::string(summary) +
         '\n';
}

bool HoldsAReport(std::string_view head) {
  // The whole first field must match, so a head cut off before its TAB is refused, as is an empty
  // one.
  const size_t tab = head.find('\t');
  if (tab == std::string_view::npos) return false;
  const std::string_view status = head.substr(0, tab);
  if (status == "restored" || status == kSummaryStatus) return true;
  for (Fate fate : {Fate::kUpdated, Fate::kUnchanged, Fate::kKept,
                    Fate::kFailed, Fate::kAbsent, Fate::kUnlisted,
                    Fate::kSkipped, Fate::kDuplicate, Fate::kImported})
    if (status == FateWord(fate)) return true;
  return false;
}

}  // namespace veskar
