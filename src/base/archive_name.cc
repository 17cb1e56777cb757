/*
 * Reads name fields out of text lines and writes them back, judges which names may be used, and
 * turns a given archive name into a path. A name with a blank travels between double quotes, which
 * works because NameRefusal and TryArchiveNamePath both refuse a quote inside a name.
 */
#include "base/archive_name.h"

#include <cstring>
#include <utility>

#include "base/error_stop.h"
#include "base/text.h"

namespace veskar {
namespace {

constexpr char kQuote = '"';

// The bytes below 20h, as DOS counts control bytes: no name may hold
// them, NUL among them.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool EndsName(char c, NameEnd ends) {
  return c == kBlank || (ends == NameEnd::kBlankOrTab && c == '\t');
}

// The longest path Linux takes in one call.
constexpr size_t kLongestPath = 4095;

}  // namespace

// `"A B.ZIP" X` gives the name A B.ZIP with `end` 9, just past the closing quote. A quote that is
// never closed, or whose closing one has more text right after it, counts as part of a plain name:
// `"AB"C` is read whole, quotes included.
NameField ReadNameField(std::string_view line, NameEnd ends) {
  NameField field;
  if (!line.empty() && line.front() == kQuote) {
    const size_t close = line.find(kQuote, 1);
    if (close != std::string_view::npos &&
        (close + 1 == line.size() || EndsName(line[close + 1], ends))) {
      field.name = line.substr(1, close - 1);
      field.end = close + 1;
      field.quoted = true;
      return field;
    }
  }
  size_t end = 0;
  while (end < line.size() && !EndsName(line[end], ends)) ++end;
  field.name = line.substr(0, end);
  field.end = end;
  return field;
}

// The quotes count as columns: `"A B.ZIP"` takes 9, so with a `width` of 8 the result is 1.
size_t ColumnsPushed(std::string_view line, size_t width) {
  const size_t end = ReadNameField(line).end;
  return end > width ? end - width : 0;
}

// Null means no objection, and an empty name gets null too; otherwise the first offence found is
// told.
const char* NameRefusal(std::string_view name) {
  if (name.size() > kLongestName) return "a name of more than 255 bytes";
  for (char c : name) {
    if (IsControl(c)) return "a control byte in its name";
    if (c == '/') return "a / in its name";
    if (c == '\\') return "a \\ in its name";
    if (c == kQuote) return "a double quote in its name";
  }
  return nullptr;
}

// A dot makes a word with a leading dash a name: -X is an option, -A.TXT is not. A leading slash
// makes an option either way.
bool ReadsAsOption(std::string_view word) {
  if (word.empty()) return false;
  return word[0] == '/' ||
         (word[0] == '-' && word.find('.') == std::string_view::npos);
}

const char* OutsideInterpreterRefusal(std::string_view name) {
  for (char c : name) {
    // Where char is signed, bytes from 80h up are negative; without the cast they would pass for
    // control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("&^()!%'`$;\"<>|", c))
      return "a name the command interpreter could misread";
  }
  if (name.find_first_of("*?") != std::string_view::npos ||
      name.starts_with('-'))
    return "a name with * or ? or a leading - is not handed to an outside "
           "interpreter";
  return nullptr;
}

std::string NameFieldText(std::string_view name) {
  if (name.find(kBlank) == std::string_view::npos) return std::string(name);
  return kQuote + std::string(name) + kQuote;
}

std::optional<Error> TryArchiveNamePath(std::string_view given,
                                        std::string* path) {
  if (given.empty()) return Error::kBadFileNameOrNumber;
  if (given.size() > kLongestPath) return Error::kBadFileName;
  std::string made = Upper(given);
  size_t component = 0;
  // `component` is the length of the current part and starts again at each separator: A\BC counts
  // 1, 0, 1, 2. The backslash is turned first so that both kinds of separator reset it. `*path` is
  // set only once every byte has passed.
  for (char& c : made) {
    if (c == '\\') c = '/';
    component = c == '/' ? 0 : component + 1;
    if (IsControl(c) || c == kQuote || c == '*' || c == '?' ||
        component > kLongestName)
      return Error::kBadFileName;
  }
  *path = std::move(made);
  return std::nullopt;
}

std::string ArchiveNamePath(std::string_view given) {
  std::string path;
  if (std::optional<Error> refusal = TryArchiveNamePath(given, &path))
    throw ErrorStop(*refusal, where::kChannel);
  return path;
}

}  // namespace veskar
