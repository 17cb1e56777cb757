// What the archiver that runs a format's own program needs to know of each
// format: the name its copy of an archive bears in the work folder, the
// argument vectors that add, remove, test, list and extract entries, and
// how to read the listing. Each format's ProgramFormat is part of its
// FormatRecord (archive/format_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/formats.h"

namespace veskar {

// An entry as the format's listing shows it.
struct ListedEntry {
  std::string name;
  uint64_t size = 0;
  std::optional<uint32_t> crc;  // where the format keeps one and lists it
  bool folder = false;          // a folder entry: no file to extract
  std::string comment;          // where the format keeps one
  bool operator==(const ListedEntry&) const = default;
};

// What an archive holds, as its program lists it: the entries in the
// listing's order, and the archive's own comment where the format keeps
// one.
struct Listing {
  std::vector<ListedEntry> entries;
  std::string comment;
};

// What the headers of an archive tell that its listing does not: each
// entry's CRC and comment, in the listing's order, and the archive's
// comment; and its size, which the listing must show too.
struct HeaderEntry {
  std::string name;
  uint32_t crc = 0;
  std::string comment;
  std::optional<uint64_t> size;  // where the headers tell it
};
struct ArchiveHeaders {
  std::vector<HeaderEntry> entries;
  std::string comment;
};

// A file to go into the archive: its name in the archive, and the name of
// the file in the work folder that holds its bytes.
struct NewFile {
  std::string entry_name;
  std::string file_name;
};

// A program's command line as data: its words, each given as it stands
// but for these stand-ins, which a call fills in:
//   "{archive}"    the archive's name in the work folder (A.ARJ);
//   "{entry}"      the one entry extracted;
//   "{files...}"   the name of each new entry's file, in order;
//   "{entries...}" each entry removed, once each, in each spelling the
//                  format's `spellings` gives (all it has where none).
// Program, verb and options come first: argv[0] is the program run.
class Verb {
 public:
  static constexpr size_t kMostWords = 8;
  constexpr Verb() = default;
  constexpr Verb(std::initializer_list<std::string_view> words)
      : size_(words.size()) {
    size_t i = 0;
    for (std::string_view w : words) words_[i++] = w;
  }

  // The command for `archive`, as the program's own test and listing take
  // it.
  std::vector<std::string> operator()(std::string_view archive) const {
    return Expand(archive);
  }
  std::vector<std::string> Expand(std::string_view archive,
                                  std::string_view entry = {},
                                  const std::vector<std::string>& files = {},
                                  const std::vector<std::string>& entries = {},
                                  std::vector<std::string> (*spellings)(
                                      const std::string&) = nullptr) const;
  std::string_view program() const { return words_[0]; }
  bool empty() const { return size_ == 0; }

 private:
  std::string_view words_[kMostWords] = {};
  size_t size_ = 0;
};

// The CRC a listing gives of an entry's bytes.
enum class ListedCrc {
  kNone,   // none, or one a new entry is not compared by
  kCrc32,  // zlib's (ARJ, 7z)
  kCrc16,  // CRC-16/ARC: polynomial 0x8005 reflected, from 0 (ARC, LZH)
};

// The CRC `crc` of `bytes`; its value for kNone is 0.
uint32_t CrcOf(ListedCrc crc, std::string_view bytes);

// What the archiver that runs a format's own program needs of it.
struct ProgramFormat {
  // The copy's name in the work folder, and the new version's: most
  // programs change the copy where it is; one may write a new file.
  std::string_view copy_name;
  std::string_view new_name;
  // The listing shows names in small letters that were added in capitals
  // (lhasa's of an MS-DOS archive): names compare in any case.
  bool listing_folds_case = false;
  // Each member's file in the work folder bears its entry name; else a
  // name of its own, which the add command maps to the entry name.
  bool files_bear_entry_names = true;
  // The add command appends, as tar's does, beside an entry of the same
  // name, which is then removed first; else it replaces that entry.
  bool add_appends = false;
  // The headers (`read_headers`) tell every entry the listing would, its
  // name and size among them: the program is not run to list.
  bool headers_list = false;
  // The CRC each entry is listed with, of its bytes, which the program's
  // test checks them by: a new entry whose size and CRC are those of its
  // bytes is not extracted again to be compared.
  ListedCrc listed_crc = ListedCrc::kNone;
  // The listing reads every header of the archive as the program's test
  // does, and no more (tar keeps no CRC): a new version, which is listed,
  // is not tested as well.
  bool listing_tests = false;

  // The command lines, run in the work folder ("{archive}" the copy), but
  // `extract`, run in a folder of its own inside it ("{archive}" the copy
  // from there).
  Verb add, remove, test, list, extract;
  // The spellings in which `remove` names an entry, where the program
  // needs more than its listed one. Null: that one alone.
  std::vector<std::string> (*spellings)(const std::string& name) = nullptr;

  // Reads the listing's output; false with the reason when it is not one.
  bool (*read_listing)(std::string_view output,
                       std::vector<ListedEntry>* entries,
                       std::string* reason) = nullptr;
  // Where the listing shows no CRC or comments but the archive keeps them:
  // reads them from the headers of the file open as `fd`; false with the
  // reason when they cannot be read. Null: the listing is all there is.
  bool (*read_headers)(int fd, ArchiveHeaders* headers,
                       std::string* reason) = nullptr;
  // Where the program works on another form of the archive than the
  // archive's own (GNU tar changes a tar only uncompressed): writes that
  // form of the archive open as `archive_fd` to the copy open as
  // `copy_fd`, before any program reads it, refusing with the reason an
  // archive that is damaged or not of the format. Null: the copy is the
  // archive's bytes.
  bool (*unpack)(int archive_fd, int copy_fd, std::string* reason) = nullptr;
  // And back, with `unpack`: writes the new version in the archive's own
  // form, from the changed copy open as `copy_fd` and the archive, to
  // `new_fd`.
  bool (*pack)(int archive_fd, int copy_fd, int new_fd,
               std::string* reason) = nullptr;
};

// The ProgramFormat of `format` (from its FormatRecord), or null for one no
// program writes.
const ProgramFormat* ProgramFormatOf(ArchiveFormat format);

namespace listing {

// The lines of `text`, without their line ends.
std::vector<std::string_view> Lines(std::string_view text);
// `text` without blanks at either end.
std::string_view Trimmed(std::string_view text);
// The blank-separated words of `line`.
std::vector<std::string_view> Words(std::string_view line);
// What is left of `line` after its first `count` words and the blanks
// after them; empty when it has fewer.
std::string_view AfterWords(std::string_view line, size_t count);
bool Decimal(std::string_view text, uint64_t* value);
bool Hex(std::string_view text, uint32_t* value);

}  // namespace listing

}  // namespace veskar
