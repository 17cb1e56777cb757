#include "run/report.h"

#include "base/cp437.h"

namespace veskar {
namespace {

constexpr std::string_view kTextIndent = "    ";

// The FILE_ID.DIZ lines end in CR LF; the report's in LF alone. A control
// byte within a line is escaped, so the text is shown and not sent.
void AppendIndented(std::string& out, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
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

bool HoldsAReport(std::string_view head) {
  const size_t tab = head.find('\t');
  if (tab == std::string_view::npos) return false;
  const std::string_view status = head.substr(0, tab);
  if (status == "restored") return true;
  for (Fate fate :
       {Fate::kUpdated, Fate::kUnchanged, Fate::kKept, Fate::kFailed,
        Fate::kAbsent, Fate::kUnlisted, Fate::kSkipped, Fate::kDuplicate})
    if (status == FateWord(fate)) return true;
  return false;
}

}  // namespace veskar
