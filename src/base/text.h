// The string operations every stage uses. Strings are bytes in code page
// 437; positions count from 1; a blank is the byte 20h and nothing else.
// Arguments out of range are the error stop "Illegal function call".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskar {

constexpr char kBlank = ' ';

// 1-based position of the first `t` in `s`, 0 when absent. An empty `s`
// gives 0 even for an empty `t`; an empty `t` in a non-empty `s` gives 1.
int64_t Find(std::string_view s, std::string_view t);

std::string Left(std::string_view s, int64_t k);
// `k` bytes from position `i`; fewer when the string ends sooner.
std::string Mid(std::string_view s, int64_t i, int64_t k);
// Everything from position `i` to the end.
std::string Mid(std::string_view s, int64_t i);

std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// Raises a to z only; code page 437 letters stay as they are.
std::string Upper(std::string_view s);
// Inline, as every case-blind hash and comparison of a name runs it for
// each byte.
constexpr char UpperByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares two names as the file services do: a to z without regard to case,
// every other byte exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace veskar
