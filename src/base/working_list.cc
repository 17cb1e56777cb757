#include "base/working_list.h"

#include "base/text.h"

namespace veskar {

std::string WorkingListName(std::string_view line) {
  std::string field = Left(line, kNameWidth);
  int64_t blank = Find(field, " ");
  return blank == 0 ? field : Left(field, blank - 1);
}

std::string WorkingListDescription(std::string_view line) {
  return TrimLeft(Mid(line, kDescriptionColumn));
}

}  // namespace veskar
