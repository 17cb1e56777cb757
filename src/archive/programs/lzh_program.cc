// LZH archives, through jlha (Java; slow to start), tested, listed and
// extracted by lhasa. jlha renames the archive to A.bak and writes it
// anew: in the work folder, where the .bak goes with the folder.
#include <algorithm>
#include <cctype>

#include "archive/programs/program_format.h"

namespace veskar {

namespace {

using namespace listing;

std::vector<std::string> Add(const std::vector<NewFile>& files,
                             const std::vector<std::string>&) {
  std::vector<std::string> argv = {"jlha", "a", "A.LZH"};
  for (const NewFile& f : files) argv.push_back(f.file_name);
  return argv;
}

// lhasa lists a name stored in capitals (an MS-DOS archive's) in small
// letters, and jlha matches names in their exact case, passing over those
// it does not find: a name listed in small letters is given in capitals
// too.
std::vector<std::string> Remove(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"jlha", "d", "A.LZH"};
  for (const std::string& name : names) {
    argv.push_back(name);
    std::string capitals = name;
    for (char& c : capitals)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (capitals != name &&
        std::none_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isupper(c); }))
      argv.push_back(std::move(capitals));
  }
  return argv;
}

std::vector<std::string> Test(std::string_view archive) {
  return {"lhasa", "t", std::string(archive)};
}

std::vector<std::string> List(std::string_view archive) {
  return {"lhasa", "v", std::string(archive)};
}

std::vector<std::string> Extract(std::string_view archive,
                                 const std::string& name) {
  return {"lhasa", "e", std::string(archive), name};
}

// "lhasa v", between two rules of dashes, one line per entry:
//   [generic]   12   12 100.0% -lh0- 9778 Dec 25 05:42 readme.txt
// the packed and original sizes, the ratio, the method ("-lh5-"), the
// CRC-16 in hex, a date of three words and the name. The permissions and
// owner columns before them may be blank, so the method is the landmark.
bool ReadListing(std::string_view output, std::vector<ListedEntry>* entries,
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

}  // namespace

const ProgramFormat kLzhProgram = {
    .format = ArchiveFormat::kLzh,
    .copy_name = "A.LZH",
    .new_name = "A.LZH",
    .listing_folds_case = true,
    .add = Add,
    .remove = Remove,
    .test = Test,
    .list = List,
    .read_listing = ReadListing,
    .extract = Extract,
};

}  // namespace veskar
