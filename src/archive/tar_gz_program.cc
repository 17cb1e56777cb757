// tar.gz archives, through bsdtar: the new version is a new file, made of
// the old entries less those replaced and the new files, each renamed to
// its entry name by -s, since a file of the entry's own name would be
// excluded with the old entry. The gzip stream is recompressed; tar keeps
// no CRC of an entry, so the listing compares names and sizes.
#include "archive/program_format.h"

namespace veskar {

namespace {

using namespace listing;

// -s's expression with its "." taken literally.
std::string Literal(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> Add(const std::vector<NewFile>& files,
                             const std::vector<std::string>& replaced) {
  std::vector<std::string> argv = {"bsdtar", "-czf", "B.TGZ"};
  for (const NewFile& f : files) {
    argv.insert(argv.end(), {"--exclude", f.entry_name});
    argv.insert(argv.end(), {"-s", ",^" + Literal(f.file_name) + "$," +
                                       f.entry_name + ","});
  }
  for (const std::string& name : replaced)
    argv.insert(argv.end(), {"--exclude", name});
  argv.push_back("@A.TGZ");
  for (const NewFile& f : files) argv.push_back(f.file_name);
  return argv;
}

std::vector<std::string> Remove(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"bsdtar", "-czf", "B.TGZ"};
  for (const std::string& name : names)
    argv.insert(argv.end(), {"--exclude", name});
  argv.push_back("@A.TGZ");
  return argv;
}

std::vector<std::string> Test(std::string_view archive) {
  return {"bsdtar", "-tzf", std::string(archive)};
}

std::vector<std::string> List(std::string_view archive) {
  return {"bsdtar", "-tvzf", std::string(archive)};
}

std::vector<std::string> Extract(std::string_view archive,
                                 const std::string& name) {
  return {"bsdtar", "-xzf", std::string(archive), name};
}

// "bsdtar -tv", one line per entry, as ls -l:
//   -rw-r--r--  0 root   root       12 Dec 25 05:42 README.TXT
// mode, links, owner, group, size, a date of three words, the name.
bool ReadListing(std::string_view output, std::vector<ListedEntry>* entries,
                 std::string* reason) {
  for (std::string_view line : Lines(output)) {
    if (line.empty()) continue;
    std::vector<std::string_view> words = Words(line);
    ListedEntry entry;
    if (words.size() < 9 || !Decimal(words[4], &entry.size)) {
      *reason = "bsdtar's listing is not as expected";
      return false;
    }
    if (words[0].starts_with("d")) continue;  // a folder
    entry.name = std::string(AfterWords(line, 8));
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

const ProgramFormat kTarGzProgram = {
    .format = ArchiveFormat::kTarGz,
    .copy_name = "A.TGZ",
    .new_name = "B.TGZ",
    .files_bear_entry_names = false,
    .add = Add,
    .remove = Remove,
    .test = Test,
    .list = List,
    .read_listing = ReadListing,
    .extract = Extract,
};

}  // namespace veskar
