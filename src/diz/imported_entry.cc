#include "diz/imported_entry.h"

#include <algorithm>

#include "base/archive_name.h"
#include "base/list_fields.h"

namespace veskar {
namespace {

constexpr char kEscape = '\x1B';
constexpr char kDosEnd = '\x1A';
// An entry line's description begins in column 33 of a DIR##. list and
// in column 34 of an SFFILES.BBS list; the name fills columns 1 to 12.
constexpr size_t kPcbTextColumn = 33;
constexpr size_t kNameColumns = 12;
constexpr size_t kSizeColumns = 10;

bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text
                              : std::string(width - text.size(), ' ') + text;
}

// Where an ANSI escape sequence that begins at `at` (an ESC) ends: behind
// "[", its parameters and its final byte, or behind the one byte after ESC.
size_t EscapeEnd(std::string_view bytes, size_t at) {
  ++at;
  if (at >= bytes.size()) return at;
  if (bytes[at] != '[') return at + 1;
  for (++at; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c >= 0x40 && c <= 0x7E) return at + 1;
  }
  return at;
}

// Whether the extended list's reader would take the start of `text`, put
// behind an entry's name, for a size, date, time or download counter and
// leave it out of the description.
bool BeginsWithField(std::string_view text) {
  for (auto field : {fields::Date, fields::Time, fields::Counter})
    if (field(text, 0) != fields::kNoField) return true;
  return fields::Size(text, 0, fields::Unit::kOptional) != fields::kNoField;
}

// A continuation line of an extended /DEF list that its reader gives back
// as `text`, blanks at its start included, with --keep-lines: behind the
// marker one blank goes. In a list of unmarked lines a line that would lose
// its leading blanks or a "|" or "+" of its own, or an empty one, which the
// reader drops, is written marked.
std::string DefContinuation(const std::string& text,
                            const ContinuationStyle& style) {
  const std::string indent(style.indent, ' ');
  const bool needs_mark = text.empty() || text.front() == ' ' ||
                          text.front() == '|' || text.front() == '+';
  if (!style.marked && !needs_mark) return indent + text;
  return text.empty() ? indent + "|" : indent + "| " + text;
}

// A DIR##. list's continuation line: its piece, column 33 onward, is
// `text`, behind the "|" at the list's indent.
std::string PcbContinuation(const std::string& text,
                            const ContinuationStyle& style) {
  const size_t before = kPcbTextColumn - 1;
  const size_t mark = std::min(style.indent, before - 1);
  return std::string(mark, ' ') + "|" + std::string(before - mark - 1, ' ') +
         text;
}

// A ##.DIR list's continuation line, whose piece is the line without its
// leading blanks: the text at column 33.
std::string RbbsContinuation(const std::string& text) {
  return std::string(kPcbTextColumn - 1, ' ') + text;
}

// The name, size and date columns of a fixed-column entry line; a long
// name pushes the fields right, as the readers read it.
std::string FixedColumns(const ArchiveFacts& facts) {
  return Padded(NameFieldText(facts.name), kNameColumns) +
         RightAligned(std::to_string(facts.size), kSizeColumns) + " " +
         facts.date;
}

// A /PCB or /RBBS entry line: the columns, then the DIZ's first line.
std::string FixedEntryLine(const ArchiveFacts& facts, const CleanedDiz& diz) {
  return FixedColumns(facts) + " " + (diz.lines.empty() ? "" : diz.lines[0]);
}

// A list line never ends in blanks: its reader would keep them.
std::vector<std::string> WithoutTrailingBlanks(std::vector<std::string> lines) {
  for (std::string& line : lines)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  return lines;
}

}  // namespace

CleanedDiz CleanDiz(std::string_view bytes) {
  CleanedDiz diz;
  if (bytes.size() > kDizByteLimit) {
    bytes = bytes.substr(0, kDizByteLimit);
    diz.cut = true;
  }
  std::vector<std::string> lines(1);
  for (size_t at = 0; at < bytes.size();) {
    const char c = bytes[at];
    if (c == kDosEnd) break;
    if (c == kEscape) {
      at = EscapeEnd(bytes, at);
      continue;
    }
    ++at;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
      lines.emplace_back();
    } else if (c == '\t') {
      lines.back() += ' ';
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7F') {
      lines.back() += c;
    }
  }
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return !l.empty(); });
  lines.erase(lines.begin(), first);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() > kDizLineLimit) {
    lines.resize(kDizLineLimit);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    diz.cut = true;
  }
  diz.lines = std::move(lines);
  return diz;
}

std::string OneLineDescription(const CleanedDiz& diz, size_t width) {
  auto from = std::find_if(
      diz.lines.begin(), diz.lines.end(), [](const std::string& l) {
        return std::any_of(l.begin(), l.end(), IsAlphanumeric);
      });
  if (from == diz.lines.end()) from = diz.lines.begin();
  std::string text;
  for (auto line = from; line != diz.lines.end(); ++line) {
    for (size_t at = fields::SkipSpace(*line, 0); at < line->size();) {
      const size_t end = fields::SkipWord(*line, at);
      std::string_view word = std::string_view(*line).substr(at, end - at);
      at = fields::SkipSpace(*line, end);
      const size_t with =
          text.empty() ? word.size() : text.size() + 1 + word.size();
      if (with > width) {
        if (text.empty()) text = word.substr(0, width);
        return text;
      }
      if (!text.empty()) text += ' ';
      text += word;
    }
  }
  return text;
}

ContinuationStyle StyleOfList(std::string_view list) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    start = end + 1;
    if (line.empty() || !fields::IsSpace(line.front())) continue;
    const size_t text = fields::SkipSpace(line, 0);
    if (text == line.size()) continue;
    return {text, line[text] == '|'};
  }
  return {};
}

std::vector<std::string> DefEntryLines(const ArchiveFacts& facts,
                                       const CleanedDiz& diz,
                                       const ContinuationStyle&, size_t width) {
  return WithoutTrailingBlanks(
      {NameFieldText(facts.name) + "  " + OneLineDescription(diz, width)});
}

std::vector<std::string> ExtendedDefEntryLines(const ArchiveFacts& facts,
                                               const CleanedDiz& diz,
                                               const ContinuationStyle& style,
                                               size_t) {
  const std::string name = NameFieldText(facts.name);
  std::vector<std::string> lines;
  // A first line the reader would take for a size or a date goes below
  // the entry line, as the others do.
  size_t next = 0;
  std::string first = diz.lines.empty() ? "" : diz.lines[0];
  first.erase(0, fields::SkipSpace(first, 0));
  if (!first.empty() && !BeginsWithField(first)) {
    lines.push_back(name + "  " + first);
    next = 1;
  } else {
    lines.push_back(name);
  }
  for (; next < diz.lines.size(); ++next)
    lines.push_back(DefContinuation(diz.lines[next], style));
  return WithoutTrailingBlanks(std::move(lines));
}

std::vector<std::string> PcbEntryLines(const ArchiveFacts& facts,
                                       const CleanedDiz& diz,
                                       const ContinuationStyle& style, size_t) {
  std::vector<std::string> lines = {FixedEntryLine(facts, diz)};
  for (size_t i = 1; i < diz.lines.size(); ++i)
    lines.push_back(PcbContinuation(diz.lines[i], style));
  return WithoutTrailingBlanks(std::move(lines));
}

std::vector<std::string> RbbsEntryLines(const ArchiveFacts& facts,
                                        const CleanedDiz& diz,
                                        const ContinuationStyle&, size_t) {
  std::vector<std::string> lines = {FixedEntryLine(facts, diz)};
  // A ##.DIR list's reader takes an empty line for an entry's; its
  // descriptions are joined into one, so a blank line holds nothing.
  for (size_t i = 1; i < diz.lines.size(); ++i)
    if (!diz.lines[i].empty()) lines.push_back(RbbsContinuation(diz.lines[i]));
  return WithoutTrailingBlanks(std::move(lines));
}

std::vector<std::string> SfEntryLines(const ArchiveFacts& facts,
                                      const CleanedDiz& diz,
                                      const ContinuationStyle&, size_t width) {
  return WithoutTrailingBlanks(
      {FixedColumns(facts) + "  " + OneLineDescription(diz, width)});
}

}  // namespace veskar
