/*
 * Turns a given name into a capitalised path and matches names against wildcard patterns. The path
 * check refuses bad bytes first and then looks at the points of each component; one entry returns
 * the error, the other throws it. Matching splits both sides at the last point and compares the
 * halves separately.
 */
#include "base/dos_name.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/error_stop.h"
#include "base/text.h"

namespace veskar {
namespace {

constexpr size_t kMaxPathBytes = 128;

bool IsForbidden(char c) {
  // The cast keeps bytes above 7Fh from counting as negative and so as control bytes. NUL is
  // caught here too, before strchr could match its own terminator.
  return static_cast<unsigned char>(c) < 0x20 ||
         std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

// Each component between separators holds at most one point ("." and ".."
// name directories).
bool ComponentsValid(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part != "." && part != ".." &&
        std::count(part.begin(), part.end(), '.') > 1)
      return false;
    start = end + 1;
  }
  return true;
}

bool MatchPart(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // Tries each length the star can take, up to the whole name: "*P" on "ZIP" fails with 0 and 1
    // bytes skipped and succeeds with 2.
    for (size_t skip = 0; skip <= name.size(); ++skip)
      if (MatchPart(name.substr(skip), pattern.substr(1))) return true;
    return false;
  }
  if (name.empty())
    return pattern[0] == '?' && MatchPart(name, pattern.substr(1));
  if (pattern[0] != '?' &&
      !SameNameIgnoringCase(name.substr(0, 1), pattern.substr(0, 1)))
    return false;
  return MatchPart(name.substr(1), pattern.substr(1));
}

void SplitExtension(std::string_view name, std::string_view* base,
                    std::string_view* extension) {
  size_t point = name.rfind('.');
  if (point == std::string_view::npos) {
    *base = name;
    *extension = {};
  } else {
    *base = name.substr(0, point);
    *extension = name.substr(point + 1);
  }
}

}  // namespace

std::optional<Error> TryDosPath(std::string_view given, Wildcards wildcards,
                                std::string* path) {
  if (given.empty()) return Error::kBadFileNameOrNumber;
  if (given.size() > kMaxPathBytes) return Error::kBadFileName;
  std::string made = Upper(given);
  for (char& c : made) {
    if (c == '\\') c = '/';
    if (IsForbidden(c) ||
        (wildcards == Wildcards::kRefused && (c == '*' || c == '?')))
      return Error::kBadFileName;
  }
  // Runs after the loop because components are split at '/' only, so backslashes must already be
  // converted. On any refusal `*path` keeps its old value.
  if (!ComponentsValid(made)) return Error::kBadFileName;
  *path = std::move(made);
  return std::nullopt;
}

std::string DosPath(std::string_view given, Wildcards wildcards) {
  std::string path;
  if (std::optional<Error> refusal = TryDosPath(given, wildcards, &path))
    throw ErrorStop(*refusal, where::kChannel);
  return path;
}

bool IsDosName(std::string_view name) {
  for (char c : name)
    if (IsForbidden(c)) return false;
  return std::count(name.begin(), name.end(), '.') <= 1;
}

bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// Without a point the extension is empty, so "*" takes "FOO" but not "FOO.ZIP".
bool MatchesDosPattern(std::string_view name, std::string_view pattern) {
  std::string_view name_base, name_ext, pattern_base, pattern_ext;
  SplitExtension(name, &name_base, &name_ext);
  SplitExtension(pattern, &pattern_base, &pattern_ext);
  return MatchPart(name_base, pattern_base) && MatchPart(name_ext, pattern_ext);
}

}  // namespace veskar
