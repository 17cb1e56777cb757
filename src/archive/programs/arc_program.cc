// ARC archives, through arc. It writes its new archive in $TMPDIR, which is
// the work folder, so the rename stays on one file system.
#include "archive/programs/program_format.h"

namespace veskar {

namespace {

using namespace listing;

std::vector<std::string> Add(const std::vector<NewFile>& files,
                             const std::vector<std::string>&) {
  std::vector<std::string> argv = {"arc", "a", "A.ARC"};
  for (const NewFile& f : files) argv.push_back(f.file_name);
  return argv;
}

std::vector<std::string> Remove(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"arc", "d", "A.ARC"};
  argv.insert(argv.end(), names.begin(), names.end());
  return argv;
}

std::vector<std::string> Test(std::string_view archive) {
  return {"arc", "t", std::string(archive)};
}

std::vector<std::string> List(std::string_view archive) {
  return {"arc", "v", std::string(archive)};
}

std::vector<std::string> Extract(std::string_view archive,
                                 const std::string& name) {
  return {"arc", "x", std::string(archive), name};
}

// "arc v", below a rule of "=" and down to the totals' rule:
//   FILE_ID.DIZ          8     --       0%         8  25 Dec 26   5:42a  c60f
// a DOS name without blanks, the length, ..., and the CRC-16 in hex last.
bool ReadListing(std::string_view output, std::vector<ListedEntry>* entries,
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

}  // namespace

const ProgramFormat kArcProgram = {
    .format = ArchiveFormat::kArc,
    .copy_name = "A.ARC",
    .new_name = "A.ARC",
    .add = Add,
    .remove = Remove,
    .test = Test,
    .list = List,
    .read_listing = ReadListing,
    .extract = Extract,
};

}  // namespace veskar
