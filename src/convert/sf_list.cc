#include <string>

#include "base/archive_name.h"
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

// A name that fits in columns 1 to 12 leaves them as they stand; a longer
// one (or a quoted one) pushes the size, the date and the description right
// by as many columns as it runs past column 12, and goes into the working
// list whole. A line too short to reach the description (a blank line, a
// header) has an empty one rather than stopping the run.
void SfLine(Channels& ch, int channel, std::string_view line) {
  const size_t pushed = ColumnsPushed(line, kNameWidth);
  WriteNameField(ch, channel, Left(line, kNameWidth + pushed));
  ch.WriteText(channel,
               Mid(line, kSfDescriptionColumn + static_cast<int64_t>(pushed)));
  ch.EndLine(channel);
}

}  // namespace

void ConvertSfList(Workplace& w, std::string_view list_name) {
  RunConversionFrame(w, list_name, kSfFileType, SfLine, Compaction::kNo);
}

}  // namespace veskar
