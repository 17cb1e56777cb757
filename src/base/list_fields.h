// The fields board software writes into a file list beside an archive's
// name: a size, a date, a time, a download counter. Each reader takes a
// line and the place a field would begin there, and gives where the field
// ends, or kNoField. A tab parts fields and words just as a blank does.
#pragma once

#include <cstddef>
#include <string_view>

namespace veskar::fields {

inline constexpr size_t kNoField = std::string_view::npos;

bool IsSpace(char c);
// Past the blanks and tabs, or the word, that stand at `at`.
size_t SkipSpace(std::string_view s, size_t at);
size_t SkipWord(std::string_view s, size_t at);

enum class Unit { kOptional, kRequired };

// Digits, with or without thousands commas (48213, 48,213, 1,234,567), then
// Bytes, K or KB, attached or apart (any letter case); with Unit::kOptional
// also a number without a unit.
size_t Size(std::string_view s, size_t at, Unit unit);
// Month and day of one or two digits and a year of two or four, all parted
// by the same "/" or "-": 03/04/1995, 3-4-95.
size_t Date(std::string_view s, size_t at);
// Hours of one or two digits, a colon and two digits of minutes, then AM or
// PM, attached or apart, or neither: 9:05, 10:12 PM, 10:12PM.
size_t Time(std::string_view s, size_t at);
// Digits in brackets, blanks allowed inside: [0], [12], [ 3].
size_t Counter(std::string_view s, size_t at);

}  // namespace veskar::fields
