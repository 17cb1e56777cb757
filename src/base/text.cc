/*
 * Turns 1-based positions into the library's 0-based offsets and returns new strings, leaving the
 * input alone. A negative count or a position below 1 throws, while reaching past the end just
 * gives less.
 */
#include "base/text.h"

#include "base/error_stop.h"

namespace veskar {
namespace {

// Must run before the cast to size_t, where -1 would become the largest count and take the whole
// string.
void CheckCount(int64_t k) {
  if (k < 0) throw ErrorStop(Error::kIllegalFunctionCall, where::kString);
}

}  // namespace

int64_t Find(std::string_view s, std::string_view t) {
  // Without this an empty `t` would be found at offset 0 and give 1.
  if (s.empty()) return 0;
  size_t at = s.find(t);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

std::string Left(std::string_view s, int64_t k) {
  CheckCount(k);
  return std::string(s.substr(0, static_cast<size_t>(k)));
}

std::string Mid(std::string_view s, int64_t i, int64_t k) {
  CheckCount(k);
  if (i < 1) throw ErrorStop(Error::kIllegalFunctionCall, where::kString);
  // substr throws std::out_of_range for an offset beyond the size, as position 5 of "ABC" would
  // be.
  if (static_cast<uint64_t>(i) > s.size()) return {};
  return std::string(
      s.substr(static_cast<size_t>(i - 1), static_cast<size_t>(k)));
}

std::string Mid(std::string_view s, int64_t i) {
  if (i < 1) throw ErrorStop(Error::kIllegalFunctionCall, where::kString);
  if (static_cast<uint64_t>(i) > s.size()) return {};
  return std::string(s.substr(static_cast<size_t>(i - 1)));
}

std::string TrimLeft(std::string_view s) {
  size_t first = s.find_first_not_of(kBlank);
  return first == std::string_view::npos ? std::string()
                                         : std::string(s.substr(first));
}

std::string TrimRight(std::string_view s) {
  size_t last = s.find_last_not_of(kBlank);
  return last == std::string_view::npos ? std::string()
                                        : std::string(s.substr(0, last + 1));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperByte(c);
  return out;
}

}  // namespace veskar
