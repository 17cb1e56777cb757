#include "base/text.h"
#include "convert/conversion_frame.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr std::string_view kSfFileType = "SpitFire or SFFILES.BBS type format.";

// Columns 13 to 33 hold the size and date, which the working list does not
// carry.
constexpr int kSfDescriptionColumn = 34;

// A line too short to reach column 34 (a blank line, a header) has an empty
// description rather than stopping the run.
void SfLine(Channels& ch, int channel, std::string_view line) {
  ch.WriteText(channel, Left(line, kNameWidth));
  ch.ColumnTab(channel, kDescriptionColumn);
  ch.WriteText(channel, Mid(line, kSfDescriptionColumn));
  ch.EndLine(channel);
}

}  // namespace

void ConvertSfList(Workplace& w, std::string_view list_name) {
  RunConversionFrame(w, list_name, kSfFileType, SfLine, Compaction::kNo);
}

}  // namespace veskar
