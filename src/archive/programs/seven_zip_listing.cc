// 7z archives' listing, by 7zz. It writes A.7Z.tmp beside the copy and renames
// it; replacing a file inside a solid block recompresses that block.
#include "archive/programs/listing_readers.h"

namespace veskar {

using namespace listing;

// "7zz l -slt": below a rule of ten dashes, one block of "Key = value"
// lines per entry, blocks parted by a blank line; Path, Size and CRC (empty
// for an empty file) are read, and whether it is a folder.
bool ReadSevenZipListing(std::string_view output,
                         std::vector<ListedEntry>* entries,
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

}  // namespace veskar
