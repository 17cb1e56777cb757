#include "base/working_list.h"

#include "base/text.h"

namespace veskar {

std::string WorkingListName(std::string_view line) {
  return TrimRight(Left(line, kNameWidth));
}

std::string WorkingListDescription(std::string_view line) {
  return TrimLeft(Mid(line, kDescriptionColumn));
}

}  // namespace veskar
