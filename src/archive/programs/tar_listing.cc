// tar and tar.gz archives' listing, by GNU tar, which reads tar and nothing
// else: no other format's rules (an mtree's files named on the disk, cpio,
// shar) run on an upload. The gzip stream is not given to a program: VESKAR
// reads it itself (tar_gz_stream.h), every member's CRC-32 and length checked
// and what it holds required to begin as a tar archive, into the copy A.TAR, on
// which tar deletes and appends in place, every other entry's blocks kept
// as they were; the new version is that tar compressed again under the old
// stream's header. tar keeps no CRC of an entry, so the listing compares
// names and sizes.
#include <algorithm>
#include <iterator>

#include "archive/programs/listing_readers.h"

namespace veskar {

using namespace listing;

namespace {

// The name in double quotes at the start of `text`, with C's escapes, as
// --quoting-style=c writes it; false when it is not one.
bool Unquoted(std::string_view text, std::string* name) {
  if (text.empty() || text[0] != '"') return false;
  name->clear();
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return true;
    if (c != '\\') {
      *name += c;
      continue;
    }
    if (++i == text.size()) return false;
    const char e = text[i];
    if (e >= '0' && e <= '7') {
      // Three octal digits: a byte.
      if (i + 2 >= text.size()) return false;
      int byte = 0;
      for (size_t k = i; k < i + 3; ++k) {
        if (text[k] < '0' || text[k] > '7') return false;
        byte = byte * 8 + (text[k] - '0');
      }
      if (byte > 0xFF) return false;
      *name += static_cast<char>(byte);
      i += 2;
      continue;
    }
    // The escapes of one letter, and the byte each stands for.
    static constexpr struct {
      char letter, byte;
    } kEscapes[] = {{'\\', '\\'}, {'"', '"'},  {'?', '?'},  {'a', '\a'},
                    {'b', '\b'},  {'f', '\f'}, {'n', '\n'}, {'r', '\r'},
                    {'t', '\t'},  {'v', '\v'}};
    const auto* escape =
        std::find_if(std::begin(kEscapes), std::end(kEscapes),
                     [e](const auto& k) { return k.letter == e; });
    if (escape == std::end(kEscapes)) return false;
    *name += escape->byte;
  }
  return false;
}

}  // namespace

// "tar -tv --numeric-owner --quoting-style=c", one line per entry:
//   -rw-r--r-- 0/0              12 2024-12-25 05:42 "README.TXT"
// the mode (its first letter the kind of entry), owner and group by
// number, the size (major,minor for a device), the date and time, and the
// name in double quotes; a link's target after it (-> "..." or
// link to "..."). The name is the line's first quote: no word before it
// holds one. tar's warnings ("tar: Removing leading `../' from member
// names") come between the lines, standard output flushed before each.
bool ReadTarListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason) {
  for (std::string_view line : Lines(output)) {
    if (line.empty() || line.starts_with("tar: ")) continue;
    std::vector<std::string_view> words = Words(line);
    ListedEntry entry;
    const size_t quote = line.find('"');
    const bool device = !words.empty() && !words[0].empty() &&
                        (words[0][0] == 'c' || words[0][0] == 'b');
    if (words.size() < 6 || words[0].size() != 10 ||
        quote == std::string_view::npos ||
        !(device || Decimal(words[2], &entry.size)) ||
        !Unquoted(line.substr(quote), &entry.name)) {
      *reason = "tar's listing is not as expected";
      return false;
    }
    // The label of a volume is no entry; a folder is one, with no file to
    // extract.
    if (words[0][0] == 'V') continue;
    entry.folder = words[0][0] == 'd';
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace veskar
