// The string operations every stage uses. Strings are bytes in code page
// 437; positions count from 1; a blank is the byte 20h and nothing else.
// Arguments out of range are the error stop "Illegal function call".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
// The same without a copy: the part of `s` after its leading blanks.
inline std::string_view TrimLeftView(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlank);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}
std::string TrimRight(std::string_view s);
// Raises a to z only; code page 437 letters stay as they are.
std::string Upper(std::string_view s);
// Inline, as every case-blind hash and comparison of a name runs it for
// each byte.
constexpr char UpperByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first `count` bytes (at most 8) at `bytes` as one word, the rest of
// it zero, for tests of each byte at once (a whole word is one load; a
// shorter one is gathered a byte at a time, without a call).
inline uint64_t LoadWord(const char* bytes, size_t count) {
  uint64_t word = 0;
  if (count == 8) {
    std::memcpy(&word, bytes, 8);
    return word;
  }
  for (size_t i = 0; i < count; ++i)
    word |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return word;
}

// Upper on the eight bytes of a word at once: each byte a to z less 20h.
constexpr uint64_t UpperWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // Each byte's low seven bits plus an offset sets its high bit from 'a'
  // on, and from past 'z' on; a byte of 80h or more is no letter.
  const uint64_t low = word & ~kHighs;
  const uint64_t from_a = low + (0x80 - 'a') * kOnes;
  const uint64_t past_z = low + (0x80 - 'z' - 1) * kOnes;
  const uint64_t letters = (from_a ^ past_z) & ~word & kHighs;
  return word - (letters >> 2);
}

// Compares two names as the file services do: a to z without regard to case,
// every other byte exactly.
inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); at += 8) {
    const size_t count = a.size() - at < 8 ? a.size() - at : 8;
    if (UpperWord(LoadWord(a.data() + at, count)) !=
        UpperWord(LoadWord(b.data() + at, count)))
      return false;
  }
  return true;
}

}  // namespace veskar
