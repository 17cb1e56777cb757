#include "run/report.h"

#include "base/cp437.h"

namespace veskar {
namespace {

constexpr std::string_view kTextIndent = "    ";

// The FILE_ID.DIZ lines end in CR LF; the report's in LF alone.
void AppendIndented(std::string& out, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += kTextIndent;
    out += Cp437ToUtf8(line);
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
    out += name_prefix;
    out += line.name;
    out += '\t';
    out += line.detail;
    out += '\n';
    if (texts == ReportTexts::kYes && !line.text.empty())
      AppendIndented(out, line.text);
  }
  return out;
}

}  // namespace veskar
