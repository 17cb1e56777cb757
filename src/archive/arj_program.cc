// ARJ archives, through arj. It writes a fixed-name ARJTEMP.$00 beside the
// archive and renames it: in the work folder, where nothing else runs.
#include "archive/program_format.h"

namespace veskar {

namespace {

using namespace listing;

std::vector<std::string> Add(const std::vector<NewFile>& files,
                             const std::vector<std::string>&) {
  std::vector<std::string> argv = {"arj", "a", "-y", "A.ARJ"};
  for (const NewFile& f : files) argv.push_back(f.file_name);
  return argv;
}

std::vector<std::string> Remove(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"arj", "d", "-y", "A.ARJ"};
  argv.insert(argv.end(), names.begin(), names.end());
  return argv;
}

std::vector<std::string> Test(std::string_view archive) {
  return {"arj", "t", "-y", std::string(archive)};
}

std::vector<std::string> List(std::string_view archive) {
  return {"arj", "v", "-y", std::string(archive)};
}

std::vector<std::string> Extract(std::string_view archive,
                                 const std::string& name) {
  return {"arj", "e", "-y", std::string(archive), name};
}

// "arj v" gives each entry as "001) NAME", its path whole, and on the next
// line the revision, host and, in columns 14 to 23, the original size:
//   001) README.TXT
//    11 UNIX             12         12 1.000 26-12-25 05:42:07 ...
// It lists no CRC.
bool ReadListing(std::string_view output, std::vector<ListedEntry>* entries,
                 std::string* reason) {
  constexpr size_t kSizeAt = 13, kSizeWidth = 10;
  std::vector<std::string_view> lines = Lines(output);
  bool body = false, ended = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("------------ ----------")) {
      if (body) ended = true;
      body = true;
      continue;
    }
    if (!body || ended) continue;
    const size_t paren = line.find(") ");
    uint64_t sequence = 0;
    if (paren == std::string_view::npos ||
        !Decimal(line.substr(0, paren), &sequence))
      continue;
    ListedEntry entry;
    entry.name = std::string(line.substr(paren + 2));
    if (i + 1 >= lines.size() || lines[i + 1].size() < kSizeAt + kSizeWidth ||
        !Decimal(Trimmed(lines[i + 1].substr(kSizeAt, kSizeWidth)),
                 &entry.size)) {
      *reason = "arj's listing is not as expected";
      return false;
    }
    entries->push_back(std::move(entry));
  }
  if (!ended) {
    *reason = "arj's listing is not as expected";
    return false;
  }
  return true;
}

}  // namespace

const ProgramFormat kArjProgram = {
    .format = ArchiveFormat::kArj,
    .copy_name = "A.ARJ",
    .new_name = "A.ARJ",
    .add = Add,
    .remove = Remove,
    .test = Test,
    .list = List,
    .read_listing = ReadListing,
    .extract = Extract,
};

}  // namespace veskar
