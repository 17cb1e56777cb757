// The /PCB and /RBBS converters, which differ only in the piece that a
// continuation line gives.
#include <algorithm>
#include <string>

#include "base/archive_name.h"
#include "base/kept_lines.h"
#include "base/text.h"
#include "convert/conversion_frame.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr std::string_view kPcbFileType = "PCBoard or DIR##. type format.";
constexpr std::string_view kRbbsFileType = "RBBS or ##.DIR type format.";

// Columns 13 to 32 of an entry line hold the size and date.
constexpr int kPieceColumn = 33;

// The date of an entry line stands in columns 24 to 31 (MM-DD-YY); with a
// four-digit year (MM-DD-YYYY) it runs on to column 33, and the piece
// begins as many columns later, so that the year's last digits do not lead
// the description.
constexpr size_t kDateStart = 23;  // 0-based
constexpr size_t kLongDateLength = 10;
constexpr int kYearDigitsAdded = 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether columns 24 to 33 hold a date with a four-digit year, its parts
// parted by the same "-" or "/", and a blank or the line's end after it.
bool HoldsLongDate(std::string_view line) {
  if (line.size() < kDateStart + kLongDateLength) return false;
  std::string_view date = line.substr(kDateStart, kLongDateLength);
  const char separator = date[2];
  if ((separator != '-' && separator != '/') || date[5] != separator)
    return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (!IsDigit(date[i])) return false;
  const size_t after = kDateStart + kLongDateLength;
  return after == line.size() || line[after] == ' ';
}

// A continuation line begins with a blank; anything else, an empty line
// included, begins an entry.
bool IsContinuation(std::string_view line) {
  return !line.empty() && line.front() == ' ';
}

// Column 33 onward; empty for a line that does not reach it.
std::string ColumnPiece(std::string_view line) {
  return Mid(line, kPieceColumn);
}

// An entry line's piece: column 33 onward, behind a four-digit year.
// `pushed` is how far a long name pushes the fields right: they are read
// from that many columns later.
std::string EntryPiece(std::string_view line, size_t pushed) {
  std::string_view fields = line.substr(std::min(pushed, line.size()));
  return Mid(fields,
             kPieceColumn + (HoldsLongDate(fields) ? kYearDigitsAdded : 0));
}

void WritePiece(Channels& ch, int channel, std::string_view piece) {
  ch.WriteText(channel, piece);
  ch.WriteText(channel, " ");
}

// The name text is the entry line's first 12 characters with trailing
// blanks removed, whatever stands in them: a short name followed by the size
// or date goes into the working list as it stands in the list, and the
// readers take the name from it. A longer name field goes in whole.
std::string EntryName(std::string_view line, size_t pushed) {
  return TrimRight(Left(line, kNameWidth + static_cast<int64_t>(pushed)));
}

using ContinuationPiece = std::string (*)(std::string_view line);

std::string RbbsContinuationPiece(std::string_view line) {
  return TrimLeft(line);
}

// The working-list line of an entry stays open so that its continuation
// lines can join it; the next entry closes it. That closing line end comes
// before the very first entry too, and the compaction pass removes the
// empty line it makes. Continuation lines before the first entry (a
// header indented over the list) belong to no entry and are dropped.
// With --keep-lines a mark before each continuation line's piece keeps
// the author's lines apart.
class JoinedEntries : public EntryRule {
 public:
  JoinedEntries(ContinuationPiece piece, bool keep_lines)
      : piece_(piece), keep_lines_(keep_lines) {}

  void Line(Channels& ch, int channel, std::string_view line) override {
    if (IsContinuation(line)) {
      if (!entry_open_) return;
      if (keep_lines_) ch.WriteText(channel, std::string_view(&kLineMark, 1));
      WritePiece(ch, channel, piece_(line));
      return;
    }
    ch.EndLine(channel);
    // A long name (or a quoted one) pushes the size, the date and the
    // description right.
    const size_t pushed = ColumnsPushed(line, kNameWidth);
    WriteNameField(ch, channel, EntryName(line, pushed));
    WritePiece(ch, channel, EntryPiece(line, pushed));
    entry_open_ = true;
  }
  void End(Channels&, int) override {}

 private:
  ContinuationPiece piece_;
  bool keep_lines_;
  bool entry_open_ = false;
};

}  // namespace

void ConvertPcbList(Workplace& w, std::string_view list_name) {
  JoinedEntries rule(ColumnPiece, w.options.keep_lines);
  RunConversionFrame(w, list_name, kPcbFileType, rule, Compaction::kYes);
}

void ConvertRbbsList(Workplace& w, std::string_view list_name) {
  JoinedEntries rule(RbbsContinuationPiece, false);
  RunConversionFrame(w, list_name, kRbbsFileType, rule, Compaction::kYes);
}

}  // namespace veskar
