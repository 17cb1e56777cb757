// ARJ archives' listing and headers. The archiver lists an archive from
// its headers alone (ProgramFormat::headers_list), which tell all "arj v"
// does and its CRCs; the listing's reader stays for the tests, which read
// what arj itself shows.
#include <unistd.h>

#include <algorithm>

#include "archive/formats.h"
#include "archive/programs/listing_readers.h"
#include "archive/zip/zip_io.h"

namespace veskar {

using namespace listing;

// "arj v" gives each entry as "001) NAME", its path whole, then the lines
// of its comment, if it has one, and then a line of the revision, host
// and, in columns 14 to 23, the original size:
//   001) README.TXT
//    11 UNIX             12         12 1.000 26-12-25 05:42:07 ...
// A comment is the uploader's text, and may look like either: the headers
// tell each entry's size and comment, and where both are read any listing
// that does not agree with them is refused (ProgramFormat::read_headers).
// It lists no CRC, and the comments among other text: ReadArjHeaders reads
// them from the headers.
bool ReadArjListing(std::string_view output, std::vector<ListedEntry>* entries,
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
    auto size_line = [&](std::string_view l) {
      std::vector<std::string_view> words = Words(l);
      uint64_t revision = 0;
      return words.size() >= 3 && Decimal(words[0], &revision) &&
             l.size() >= kSizeAt + kSizeWidth &&
             Decimal(Trimmed(l.substr(kSizeAt, kSizeWidth)), &entry.size);
    };
    size_t at = i + 1;
    while (at < lines.size() && !lines[at].starts_with("------------") &&
           !size_line(lines[at]))
      ++at;
    if (at >= lines.size() || lines[at].starts_with("------------")) {
      *reason = "arj's listing is not as expected";
      return false;
    }
    i = at;
    entries->push_back(std::move(entry));
  }
  if (!ended) {
    *reason = "arj's listing is not as expected";
    return false;
  }
  return true;
}

namespace {

// An ARJ header, as the format's documentation lays it out: the id 60 EA,
// the basic header's size (0 ends the archive), then the basic header:
//   0  first header size       1  archiver version   2  version to extract
//   3  host OS                 4  flags              5  method
//   6  file type (2: the main header of the archive)  7  reserved
//   8  date and time (4)      12  compressed size (4)
//  16  original size (4)      20  original CRC-32 (4)
// then more fields up to the first header size, the NUL-ended name and
// comment, the basic header's CRC-32 (4) and extended headers, each a size
// (2; 0 ends them), its bytes and a CRC-32 (4); then the compressed data.
struct ArjHeader {
  static constexpr size_t kIdAndSize = 4;
  static constexpr size_t kFirstSize = 0, kFileType = 6, kCompressedSize = 12,
                          kOriginalSize = 16, kCrc = 20, kFixedPart = 24;
  static constexpr size_t kMaxBasicSize = 2600;
  static constexpr uint8_t kMainHeader = 2;
};

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               static_cast<uint8_t>(b[at + 1]) << 8);
}

// Every header's CRC-32 and comment, and the main header's comment, which
// "arj v" shows only among other text, of the ARJ archive whose main
// header is at `at`.
bool ReadHeadersFrom(int fd, uint64_t at, ArchiveHeaders* headers,
                     std::string* reason) {
  const std::string damaged = "the ARJ headers cannot be read";
  for (bool main = true;; main = false) {
    std::string head;
    if (!zip::ReadAt(fd, at, ArjHeader::kIdAndSize, &head, reason))
      return false;
    if (head[0] != '\x60' || head[1] != '\xEA') {
      *reason = damaged;
      return false;
    }
    const size_t size = Le16(head, 2);
    if (size == 0) return true;
    std::string basic;
    if (size < ArjHeader::kFixedPart || size > ArjHeader::kMaxBasicSize ||
        !zip::ReadAt(fd, at + ArjHeader::kIdAndSize, size, &basic, reason)) {
      if (reason->empty() || size < ArjHeader::kFixedPart) *reason = damaged;
      return false;
    }
    const size_t first = static_cast<uint8_t>(basic[ArjHeader::kFirstSize]);
    const size_t name_end = basic.find('\0', first);
    const size_t comment_end = name_end == std::string::npos
                                   ? std::string::npos
                                   : basic.find('\0', name_end + 1);
    if (first > size || comment_end == std::string::npos) {
      *reason = damaged;
      return false;
    }
    std::string comment =
        basic.substr(name_end + 1, comment_end - name_end - 1);
    at += ArjHeader::kIdAndSize + size + 4;  // and the header's CRC
    while (true) {
      std::string extended;
      if (!zip::ReadAt(fd, at, 2, &extended, reason)) return false;
      const uint16_t extended_size = Le16(extended, 0);
      at += 2;
      if (extended_size == 0) break;
      at += extended_size + 4u;
    }
    if (main) {
      headers->comment = std::move(comment);
      continue;
    }
    if (static_cast<uint8_t>(basic[ArjHeader::kFileType]) ==
        ArjHeader::kMainHeader)
      continue;
    at += Le32(basic, ArjHeader::kCompressedSize);
    headers->entries.push_back(
        {basic.substr(first, name_end - first), Le32(basic, ArjHeader::kCrc),
         std::move(comment), Le32(basic, ArjHeader::kOriginalSize)});
  }
}

}  // namespace

bool ReadArjHeaders(int fd, ArchiveHeaders* headers, std::string* reason) {
  return ReadHeadersFrom(fd, 0, headers, reason);
}

// A self-extracting archive: arj keeps its program only when told -je
// (else it writes the archive alone, no longer a program); its headers
// begin after the program.
bool ReadArjSfxHeaders(int fd, ArchiveHeaders* headers, std::string* reason) {
  std::string first;
  const uint64_t size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
  if (!zip::ReadAt(fd, 0,
                   static_cast<size_t>(std::min<uint64_t>(size, kProgramBytes)),
                   &first, reason))
    return false;
  const size_t at = ArjArchiveAfterProgram(first);
  if (at == std::string::npos) {
    *reason = "the ARJ headers cannot be read";
    return false;
  }
  return ReadHeadersFrom(fd, at, headers, reason);
}

}  // namespace veskar
