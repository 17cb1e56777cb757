// The /DEF converter for extended FILES.BBS lists: entry lines that carry
// size, date, time or a download counter behind the name, and descriptions
// that run on over indented continuation lines.
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "base/text.h"
#include "convert/conversion_frame.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr size_t kNone = std::string_view::npos;

// In these lists a tab parts fields and indents continuation lines just as
// a blank does.
bool IsSpace(char c) { return c == kBlank || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipSpace(std::string_view s, size_t at) {
  while (at < s.size() && IsSpace(s[at])) ++at;
  return at;
}

size_t SkipDigits(std::string_view s, size_t at) {
  while (at < s.size() && IsDigit(s[at])) ++at;
  return at;
}

size_t SkipWord(std::string_view s, size_t at) {
  while (at < s.size() && !IsSpace(s[at])) ++at;
  return at;
}

// A field ends where a blank, a tab or the end of the line follows it.
bool FieldEndsAt(std::string_view s, size_t at) {
  return at == s.size() || IsSpace(s[at]);
}

bool IsOneOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// Where the word at `at` ends when it is one of `words` (letters in any
// case), kNone otherwise.
size_t WordAmong(std::string_view s, size_t at,
                 std::initializer_list<std::string_view> words) {
  size_t end = SkipWord(s, at);
  if (end == at) return kNone;
  for (std::string_view word : words)
    if (SameNameIgnoringCase(s.substr(at, end - at), word)) return end;
  return kNone;
}

// A number ending at `end` may carry a word after it, attached or as a word
// of its own ("48K", "48 KB"); where the field then ends, kNone when
// something other than such a word is attached.
size_t WithOptionalWord(std::string_view s, size_t end,
                        std::initializer_list<std::string_view> words) {
  if (!FieldEndsAt(s, end)) return WordAmong(s, end, words);
  size_t after = WordAmong(s, SkipSpace(s, end), words);
  return after == kNone ? end : after;
}

// Digits, with or without thousands commas (48213, 48,213, 1,234,567), then
// Bytes, K or KB, attached or apart, or no unit at all.
size_t SizeField(std::string_view s, size_t at) {
  size_t end = SkipDigits(s, at);
  if (end == at) return kNone;
  if (end < s.size() && s[end] == ',') {
    if (end - at > 3) return kNone;
    while (end < s.size() && s[end] == ',') {
      size_t group_end = SkipDigits(s, end + 1);
      if (group_end - (end + 1) != 3) return kNone;
      end = group_end;
    }
  }
  return WithOptionalWord(s, end, {"Bytes", "K", "KB"});
}

// Month and day of one or two digits and a year of two or four, all parted
// by the same "/" or "-": 03/04/1995, 3-4-95.
size_t DateField(std::string_view s, size_t at) {
  size_t month_end = SkipDigits(s, at);
  if (month_end == at || month_end - at > 2 || month_end == s.size() ||
      !IsOneOf(s[month_end], "/-"))
    return kNone;
  const char separator = s[month_end];
  size_t day_end = SkipDigits(s, month_end + 1);
  if (day_end == month_end + 1 || day_end - (month_end + 1) > 2 ||
      day_end == s.size() || s[day_end] != separator)
    return kNone;
  size_t year_end = SkipDigits(s, day_end + 1);
  size_t year_digits = year_end - (day_end + 1);
  if ((year_digits != 2 && year_digits != 4) || !FieldEndsAt(s, year_end))
    return kNone;
  return year_end;
}

// Hours of one or two digits, a colon and two digits of minutes, then AM or
// PM, attached or apart, or neither: 9:05, 10:12 PM, 10:12PM.
size_t TimeField(std::string_view s, size_t at) {
  size_t hours_end = SkipDigits(s, at);
  if (hours_end == at || hours_end - at > 2 || hours_end == s.size() ||
      s[hours_end] != ':')
    return kNone;
  size_t minutes_end = SkipDigits(s, hours_end + 1);
  if (minutes_end - (hours_end + 1) != 2) return kNone;
  return WithOptionalWord(s, minutes_end, {"AM", "PM"});
}

// Digits in brackets, blanks allowed inside: [0], [12], [ 3].
size_t CounterField(std::string_view s, size_t at) {
  if (at == s.size() || s[at] != '[') return kNone;
  size_t digits = SkipSpace(s, at + 1);
  size_t digits_end = SkipDigits(s, digits);
  if (digits_end == digits) return kNone;
  size_t close = SkipSpace(s, digits_end);
  if (close == s.size() || s[close] != ']' || !FieldEndsAt(s, close + 1))
    return kNone;
  return close + 1;
}

using FieldReader = size_t (*)(std::string_view s, size_t at);
constexpr FieldReader kFieldKinds[] = {SizeField, DateField, TimeField,
                                       CounterField};

// The text between `from` and the end of the line, without blanks or tabs
// at its end.
std::string_view TextFrom(std::string_view s, size_t from) {
  size_t end = s.size();
  while (end > from && IsSpace(s[end - 1])) --end;
  return s.substr(from, end - from);
}

// Where the description of an entry line begins: behind the leading fields,
// at most one of each kind, in any order. The first word that is no field,
// or a field of a kind already taken ("48213 100 games"), begins it.
size_t DescriptionStart(std::string_view line, size_t name_end) {
  bool taken[std::size(kFieldKinds)] = {};
  size_t at = SkipSpace(line, name_end);
  for (bool took = true; took && at < line.size();) {
    took = false;
    for (size_t kind = 0; kind < std::size(kFieldKinds) && !took; ++kind) {
      if (taken[kind]) continue;
      size_t end = kFieldKinds[kind](line, at);
      if (end == kNone) continue;
      taken[kind] = took = true;
      at = SkipSpace(line, end);
    }
  }
  return at;
}

// A continuation line's text: behind its indent, one "|" or "+" marker and
// the blanks after it.
std::string_view ContinuationText(std::string_view line) {
  size_t at = SkipSpace(line, 0);
  if (at < line.size() && IsOneOf(line[at], "|+")) at = SkipSpace(line, at + 1);
  return TextFrom(line, at);
}

class ExtendedDefRule : public EntryRule {
 public:
  void Line(Channels& ch, int channel, std::string_view line) override {
    if (SkipSpace(line, 0) == line.size()) return;  // blanks only, or empty
    if (IsSpace(line.front())) {
      if (open_) Join(ContinuationText(line));
      return;
    }
    WriteEntry(ch, channel);
    size_t name_end = SkipWord(line, 0);
    name_ = line.substr(0, name_end);
    description_ = TextFrom(line, DescriptionStart(line, name_end));
    open_ = true;
  }

  void End(Channels& ch, int channel) override { WriteEntry(ch, channel); }

 private:
  void Join(std::string_view piece) {
    if (piece.empty()) return;
    if (!description_.empty()) description_ += kBlank;
    description_ += piece;
  }

  // As the plain /DEF rule writes a line: the name and its blank, so that a
  // name of 13 characters or more has the column tab end the line as there.
  void WriteEntry(Channels& ch, int channel) {
    if (!open_) return;
    ch.WriteText(channel, name_);
    ch.WriteText(channel, " ");
    ch.ColumnTab(channel, kDescriptionColumn);
    ch.WriteText(channel, description_);
    ch.EndLine(channel);
    open_ = false;
  }

  bool open_ = false;
  std::string name_;
  std::string description_;
};

}  // namespace

void ConvertExtendedDefList(Workplace& w, std::string_view list_name) {
  ExtendedDefRule rule;
  RunConversionFrame(w, list_name, kDefFileType, rule);
}

}  // namespace veskar
