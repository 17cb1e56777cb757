#include "base/archive_name.h"
#include "base/text.h"
#include "convert/conversion_frame.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

// The name is everything up to the first blank, whatever its length, or the
// text in the double quotes that open the line; a tab is an ordinary
// character of a bare name. A line without a blank gives no name: all of it
// is the description.
void DefLine(Channels& ch, int channel, std::string_view line) {
  const NameField field = ReadNameField(line);
  const bool named = field.quoted || field.end < line.size();
  const size_t name_end = named ? field.end : 0;
  WriteNameField(ch, channel, line.substr(0, name_end));
  ch.WriteText(channel, TrimLeftView(line.substr(name_end)));
  ch.EndLine(channel);
}

}  // namespace

void ConvertDefList(Workplace& w, std::string_view list_name) {
  RunConversionFrame(w, list_name, kDefFileType, DefLine, Compaction::kNo);
}

}  // namespace veskar
