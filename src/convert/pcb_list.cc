// The /PCB and /RBBS converters, which differ only in the piece that a
// continuation line gives.
#include <string>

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

// A continuation line begins with a blank; anything else, an empty line
// included, begins an entry.
bool IsContinuation(std::string_view line) {
  return !line.empty() && line.front() == ' ';
}

// Column 33 onward; empty for a line that does not reach it.
std::string ColumnPiece(std::string_view line) {
  return Mid(line, kPieceColumn);
}

void WritePiece(Channels& ch, int channel, std::string_view piece) {
  ch.WriteText(channel, piece);
  ch.WriteText(channel, " ");
}

// The name text is the entry line's first 12 characters with trailing
// blanks removed, whatever stands in them: a short name followed by the size
// or date goes into the working list as it stands in the list, and the
// readers take the name from it.
std::string EntryName(std::string_view line) {
  return TrimRight(Left(line, kNameWidth));
}

// The working-list line of an entry stays open so that its continuation
// lines can join it; the next entry closes it. That closing line end comes
// before the very first entry too, and the compaction pass removes the
// empty line it makes.
void EntryLine(Channels& ch, int channel, std::string_view line) {
  ch.EndLine(channel);
  ch.WriteText(channel, EntryName(line));
  ch.ColumnTab(channel, kDescriptionColumn);
  WritePiece(ch, channel, ColumnPiece(line));
}

void PcbLine(Channels& ch, int channel, std::string_view line) {
  if (IsContinuation(line)) {
    WritePiece(ch, channel, ColumnPiece(line));
  } else {
    EntryLine(ch, channel, line);
  }
}

void RbbsLine(Channels& ch, int channel, std::string_view line) {
  if (IsContinuation(line)) {
    WritePiece(ch, channel, TrimLeft(line));
  } else {
    EntryLine(ch, channel, line);
  }
}

}  // namespace

void ConvertPcbList(Workplace& w, std::string_view list_name) {
  RunConversionFrame(w, list_name, kPcbFileType, PcbLine, Compaction::kYes);
}

void ConvertRbbsList(Workplace& w, std::string_view list_name) {
  RunConversionFrame(w, list_name, kRbbsFileType, RbbsLine, Compaction::kYes);
}

}  // namespace veskar
