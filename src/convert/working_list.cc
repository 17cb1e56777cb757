/*
 * Takes a line's name from its first kNameWidth characters, cutting longer names short.
 */
#include "convert/working_list.h"

#include "base/text.h"

namespace veskar {

std::string WorkingListName(std::string_view line) {
  return TrimRight(Left(line, kNameWidth));
}

}  // namespace veskar
