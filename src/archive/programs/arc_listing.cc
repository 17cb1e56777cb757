// ARC archives' listing, by arc. It writes its new archive in $TMPDIR,
// which is the work folder, so the rename stays on one file system.
#include "archive/programs/listing_readers.h"

namespace veskar {

using namespace listing;

// "arc v", below a rule of "=" and down to the totals' rule:
//   FILE_ID.DIZ          8     --       0%         8  25 Dec 26   5:42a  c60f
// a DOS name without blanks, the length, ..., and the CRC-16 in hex last.
bool ReadArcListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason) {
  int rules = 0;
  for (std::string_view line : Lines(output)) {
    if (Trimmed(line).starts_with("====")) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::vector<std::string_view> words = Words(line);
    ListedEntry entry;
    uint32_t crc = 0;
    if (words.size() < 4 || !Decimal(words[1], &entry.size) ||
        !Hex(words.back(), &crc)) {
      *reason = "arc's listing is not as expected";
      return false;
    }
    entry.name = std::string(words[0]);
    entry.crc = crc;
    entries->push_back(std::move(entry));
  }
  // An empty archive lists nothing at all.
  if (rules == 1) {
    *reason = "arc's listing is not as expected";
    return false;
  }
  return true;
}

}  // namespace veskar
