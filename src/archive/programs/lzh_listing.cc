// LZH archives' listing, by lhasa, and the names jlha (Java; slow to
// start) is given. jlha renames the archive to A.bak and writes it
// anew: in the work folder, where the .bak goes with the folder.
#include <algorithm>
#include <cctype>

#include "archive/programs/listing_readers.h"

namespace veskar {

using namespace listing;

// lhasa lists a name stored in capitals (an MS-DOS archive's) in small
// letters, and jlha matches names in their exact case, passing over those
// it does not find: a name listed in small letters is given in capitals
// too.
std::vector<std::string> LzhSpellings(const std::string& name) {
  std::vector<std::string> spellings = {name};
  std::string capitals = name;
  for (char& c : capitals)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (capitals != name &&
      std::none_of(name.begin(), name.end(),
                   [](unsigned char c) { return std::isupper(c); }))
    spellings.push_back(std::move(capitals));
  return spellings;
}

// "lhasa v", between two rules of dashes, one line per entry:
//   [generic]   12   12 100.0% -lh0- 9778 Dec 25 05:42 readme.txt
// the packed and original sizes, the ratio, the method ("-lh5-"), the
// CRC-16 in hex, a date of three words and the name. The permissions and
// owner columns before them may be blank, so the method is the landmark.
bool ReadLzhListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason) {
  int rules = 0;
  for (std::string_view line : Lines(output)) {
    if (line.starts_with("----------")) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::vector<std::string_view> words = Words(line);
    size_t method = 0;
    while (method < words.size() &&
           !(words[method].size() == 5 && words[method].front() == '-' &&
             words[method].back() == '-'))
      ++method;
    ListedEntry entry;
    uint32_t crc = 0;
    if (method < 2 || method + 5 >= words.size() ||
        !Decimal(words[method - 2], &entry.size) ||
        !Hex(words[method + 1], &crc)) {
      *reason = "lhasa's listing is not as expected";
      return false;
    }
    entry.folder = words[method] == "-lhd-";
    if (!entry.folder) entry.crc = crc;
    entry.name = std::string(AfterWords(line, method + 5));
    entries->push_back(std::move(entry));
  }
  if (rules < 2) {
    *reason = "lhasa's listing is not as expected";
    return false;
  }
  return true;
}

}  // namespace veskar
