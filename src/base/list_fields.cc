#include "base/list_fields.h"

#include <initializer_list>

#include "base/text.h"

namespace veskar::fields {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(std::string_view s, size_t at) {
  while (at < s.size() && IsDigit(s[at])) ++at;
  return at;
}

// A field ends where a blank, a tab or the end of the line follows it.
bool FieldEndsAt(std::string_view s, size_t at) {
  return at == s.size() || IsSpace(s[at]);
}

// Where the word at `at` ends when it is one of `words` (letters in any
// case), kNoField otherwise.
size_t WordAmong(std::string_view s, size_t at,
                 std::initializer_list<std::string_view> words) {
  size_t end = SkipWord(s, at);
  if (end == at) return kNoField;
  for (std::string_view word : words)
    if (SameNameIgnoringCase(s.substr(at, end - at), word)) return end;
  return kNoField;
}

// A number ending at `end` may carry a word after it, attached or as a word
// of its own ("48K", "48 KB"); where the field then ends, kNoField when
// something other than such a word is attached, or, with Unit::kRequired,
// when there is no such word.
size_t WithWord(std::string_view s, size_t end,
                std::initializer_list<std::string_view> words, Unit unit) {
  if (!FieldEndsAt(s, end)) return WordAmong(s, end, words);
  size_t after = WordAmong(s, SkipSpace(s, end), words);
  return after == kNoField && unit == Unit::kOptional ? end : after;
}

}  // namespace

bool IsSpace(char c) { return c == kBlank || c == '\t'; }

size_t SkipSpace(std::string_view s, size_t at) {
  while (at < s.size() && IsSpace(s[at])) ++at;
  return at;
}

size_t SkipWord(std::string_view s, size_t at) {
  while (at < s.size() && !IsSpace(s[at])) ++at;
  return at;
}

size_t Size(std::string_view s, size_t at, Unit unit) {
  size_t end = SkipDigits(s, at);
  if (end == at) return kNoField;
  if (end < s.size() && s[end] == ',') {
    if (end - at > 3) return kNoField;
    while (end < s.size() && s[end] == ',') {
      size_t group_end = SkipDigits(s, end + 1);
      if (group_end - (end + 1) != 3) return kNoField;
      end = group_end;
    }
  }
  return WithWord(s, end, {"Bytes", "K", "KB"}, unit);
}

size_t Date(std::string_view s, size_t at) {
  size_t month_end = SkipDigits(s, at);
  if (month_end == at || month_end - at > 2 || month_end == s.size() ||
      (s[month_end] != '/' && s[month_end] != '-'))
    return kNoField;
  const char separator = s[month_end];
  size_t day_end = SkipDigits(s, month_end + 1);
  if (day_end == month_end + 1 || day_end - (month_end + 1) > 2 ||
      day_end == s.size() || s[day_end] != separator)
    return kNoField;
  size_t year_end = SkipDigits(s, day_end + 1);
  size_t year_digits = year_end - (day_end + 1);
  if ((year_digits != 2 && year_digits != 4) || !FieldEndsAt(s, year_end))
    return kNoField;
  return year_end;
}

size_t Time(std::string_view s, size_t at) {
  size_t hours_end = SkipDigits(s, at);
  if (hours_end == at || hours_end - at > 2 || hours_end == s.size() ||
      s[hours_end] != ':')
    return kNoField;
  size_t minutes_end = SkipDigits(s, hours_end + 1);
  if (minutes_end - (hours_end + 1) != 2) return kNoField;
  return WithWord(s, minutes_end, {"AM", "PM"}, Unit::kOptional);
}

size_t Counter(std::string_view s, size_t at) {
  if (at == s.size() || s[at] != '[') return kNoField;
  size_t digits = SkipSpace(s, at + 1);
  size_t digits_end = SkipDigits(s, digits);
  if (digits_end == digits) return kNoField;
  size_t close = SkipSpace(s, digits_end);
  if (close == s.size() || s[close] != ']' || !FieldEndsAt(s, close + 1))
    return kNoField;
  return close + 1;
}

}  // namespace veskar::fields
