// 7z archives, through 7zz. It writes A.7Z.tmp beside the copy and renames
// it; replacing a file inside a solid block recompresses that block.
#include "archive/programs/program_format.h"

namespace veskar {

namespace {

using namespace listing;

std::vector<std::string> Add(const std::vector<NewFile>& files,
                             const std::vector<std::string>&) {
  std::vector<std::string> argv = {"7zz", "a", "-y", "A.7Z", "--"};
  for (const NewFile& f : files) argv.push_back(f.file_name);
  return argv;
}

std::vector<std::string> Remove(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"7zz", "d", "-y", "A.7Z", "--"};
  argv.insert(argv.end(), names.begin(), names.end());
  return argv;
}

std::vector<std::string> Test(std::string_view archive) {
  return {"7zz", "t", "-y", std::string(archive)};
}

std::vector<std::string> List(std::string_view archive) {
  return {"7zz", "l", "-slt", "-y", std::string(archive)};
}

std::vector<std::string> Extract(std::string_view archive,
                                 const std::string& name) {
  return {"7zz", "e", "-y", std::string(archive), "--", name};
}

// "7zz l -slt": below a rule of ten dashes, one block of "Key = value"
// lines per entry, blocks parted by a blank line; Path, Size and CRC (empty
// for an empty file) are read, and whether it is a folder.
bool ReadListing(std::string_view output, std::vector<ListedEntry>* entries,
                 std::string* reason) {
  bool body = false;
  // The entry of the block being read, once its Path has been.
  ListedEntry entry;
  bool in_entry = false;
  auto end_block = [&] {
    if (in_entry) entries->push_back(std::move(entry));
    entry = ListedEntry{};
    in_entry = false;
  };
  for (std::string_view line : Lines(output)) {
    if (line == "----------") {
      body = true;
      continue;
    }
    if (!body) continue;
    if (line.empty()) {
      end_block();
      continue;
    }
    const size_t equals = line.find(" = ");
    std::string_view key = line.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? "" : line.substr(equals + 3);
    if (key == "Path") {
      end_block();
      in_entry = true;
      entry.name = std::string(value);
    } else if (!in_entry) {
      continue;
    } else if (key == "Size") {
      if (!Decimal(value, &entry.size)) {
        *reason = "7zz's listing is not as expected";
        return false;
      }
    } else if (key == "CRC" && !value.empty()) {
      uint32_t crc = 0;
      if (!Hex(value, &crc)) {
        *reason = "7zz's listing is not as expected";
        return false;
      }
      entry.crc = crc;
    } else if ((key == "Folder" && value == "+") ||
               (key == "Attributes" && value.starts_with("D"))) {
      entry.folder = true;
    }
  }
  end_block();
  if (!body) {
    *reason = "7zz's listing is not as expected";
    return false;
  }
  return true;
}

}  // namespace

const ProgramFormat kSevenZipProgram = {
    .format = ArchiveFormat::kSevenZip,
    .copy_name = "A.7Z",
    .new_name = "A.7Z",
    .add = Add,
    .remove = Remove,
    .test = Test,
    .list = List,
    .read_listing = ReadListing,
    .extract = Extract,
};

}  // namespace veskar
