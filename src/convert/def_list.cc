#include "base/text.h"
#include "convert/conversion_frame.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

// The name is everything up to the first blank, that blank included; a tab
// is an ordinary character of the name. A name that reaches column 14 makes
// the column tab end the line, so the description gets a line of its own.
void DefLine(Channels& ch, int channel, std::string_view line) {
  int64_t blank = Find(line, " ");
  ch.WriteText(channel, Left(line, blank));
  ch.ColumnTab(channel, kDescriptionColumn);
  ch.WriteText(channel, TrimLeft(Mid(line, blank + 1)));
  ch.EndLine(channel);
}

}  // namespace

void ConvertDefList(Workplace& w, std::string_view list_name) {
  RunConversionFrame(w, list_name, kDefFileType, DefLine, Compaction::kNo);
}

}  // namespace veskar
