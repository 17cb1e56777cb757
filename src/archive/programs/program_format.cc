#include "archive/programs/program_format.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "archive/format_record.h"

namespace veskar {

std::vector<std::string> Verb::Expand(
    std::string_view archive, std::string_view entry,
    const std::vector<std::string>& files,
    const std::vector<std::string>& entries,
    std::vector<std::string> (*spellings)(const std::string&)) const {
  std::vector<std::string> argv;
  for (size_t i = 0; i < size_; ++i) {
    const std::string_view word = words_[i];
    if (word == "{archive}") {
      argv.emplace_back(archive);
    } else if (word == "{entry}") {
      argv.emplace_back(entry);
    } else if (word == "{files...}") {
      argv.insert(argv.end(), files.begin(), files.end());
    } else if (word == "{entries...}") {
      // Each once: tar would refuse a name given twice once the first had
      // taken all its entries.
      const size_t first = argv.size();
      auto add_once = [&](const std::string& name) {
        // The search starts at the first entry added here, so an entry spelt like the program or
        // an option before it is not dropped as a duplicate.
        if (std::find(argv.begin() + static_cast<ptrdiff_t>(first), argv.end(),
                      name) == argv.end())
          argv.push_back(name);
      };
      for (const std::string& name : entries) {
        if (!spellings) {
          add_once(name);
          continue;
        }
        // The listed name itself is passed only if it is among the spellings.
        for (const std::string& spelt : spellings(name)) add_once(spelt);
      }
    } else {
      argv.emplace_back(word);
    }
  }
  return argv;
}

uint32_t CrcOf(ListedCrc crc, std::string_view bytes) {
  switch (crc) {
    case ListedCrc::kNone:
      return 0;
    case ListedCrc::kCrc32:
      return static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uInt>(bytes.size())));
    case ListedCrc::kCrc16: {
      uint32_t value = 0;
      for (unsigned char byte : bytes) {
        // Low bit first, with no final inversion: the single byte 0x01 gives 0xC0C1.
        value ^= byte;
        for (int bit = 0; bit < 8; ++bit)
          value = value & 1 ? (value >> 1) ^ 0xA001 : value >> 1;
      }
      return value;
    }
  }
  return 0;
}

const ProgramFormat* ProgramFormatOf(ArchiveFormat format) {
  const FormatRecord* record = RecordOf(format);
  return record && record->writes() ? &record->program : nullptr;
}

namespace listing {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A line end at the very end of the text adds no empty line, but blank lines between others
    // are kept: "a\r\n\nb\n" gives "a", "" and "b".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    line = Trimmed(line);
    if (line.empty()) return words;
    size_t end = line.find_first_of(" \t");
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return words;
    line.remove_prefix(end);
  }
}

// Blanks inside and after the rest survive, as a name may hold them: "12  5 MY  FILE" after two
// words gives "MY  FILE".
std::string_view AfterWords(std::string_view line, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t");
    if (end == std::string_view::npos) return {};
    line.remove_prefix(end);
  }
  size_t start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view{}
                                         : line.substr(start);
}

// The whole text must be digits: a blank, a sign or an overflow fails. Use the value only on true,
// since "12K" stores 12 and returns false.
bool Decimal(std::string_view text, uint64_t* value) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() &&
         !text.empty();
}

// Takes no "0x" prefix, and fails above FFFFFFFF.
bool Hex(std::string_view text, uint32_t* value) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  return error == std::errc() && end == text.data() + text.size() &&
         !text.empty();
}

}  // namespace listing

}  // namespace veskar
