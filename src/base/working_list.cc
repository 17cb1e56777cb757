#include "base/working_list.h"

#include <algorithm>

#include "base/archive_name.h"
#include "base/text.h"

namespace veskar {

void WriteNameField(Channels& channels, int channel,
                    std::string_view field_text) {
  channels.WriteText(channel, field_text);
  // The column tab would end the line behind a longer name and give the
  // description a nameless line of its own.
  if (channels.Column(channel) <= kNameWidth) {
    channels.ColumnTab(channel, kDescriptionColumn);
  } else {
    channels.WriteText(channel, " ");
  }
}

std::string LineWithoutDescription(std::string_view name) {
  std::string line = NameFieldText(name);
  // Up to column 13 when the name fits in its 12 columns, else one blank.
  const size_t blanks = line.size() <= static_cast<size_t>(kNameWidth)
                            ? kDescriptionColumn - 1 - line.size()
                            : 1;
  line.append(blanks, ' ');
  return line;
}

std::string WorkingListName(std::string_view line) {
  return ReadNameField(line).name;
}

std::string WorkingListDescription(std::string_view line) {
  const auto field_end = static_cast<int64_t>(ReadNameField(line).end);
  return TrimLeft(
      Mid(line, std::max<int64_t>(kDescriptionColumn, field_end + 2)));
}

}  // namespace veskar
