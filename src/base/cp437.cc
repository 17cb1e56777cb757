/*
 * Turns code page 437 bytes into UTF-8 and back, and makes text printable by escaping control
 * bytes. One table of high characters serves both directions: outgoing bytes index it directly,
 * while incoming characters are looked up in a sorted copy built on first use. Incoming text goes
 * through a scan that skips ASCII runs and then a strict decoder; the converter and the
 * line-by-line UTF-8 check share both, so they agree on what is malformed. Apart from the sorted
 * copy, only that check keeps state between calls.
 */
#include "base/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace veskar {
namespace {

constexpr char16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Indexed by the byte less 80h. HighBytesByCharacter inverts this table, so a changed entry alters
// both directions, and a character entered twice would make the way back ambiguous.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

// Three bytes are enough for a char16_t: 2302h becomes E2h 8Ch 82h. Surrogates are not checked
// for, so the tables must hold none.
void AppendUtf8(char16_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character that code page 437 byte `b` stands for.
char16_t Cp437Char(uint8_t b) {
  return b < 0x20    ? kLow[b]
         : b == 0x7F ? 0x2302
         : b < 0x80  ? b
                     : kHigh[b - 0x80];
}

bool IsControl(uint8_t b) { return b < 0x20 || b == 0x7F; }

// The lead byte of U+0080 to U+00BF in UTF-8; with a second byte of 80h to
// 9Fh it is a C1 control.
constexpr uint8_t kC1Lead = 0xC2;
bool IsC1Second(uint8_t b) { return b >= 0x80 && b <= 0x9F; }

void AppendEscape(uint8_t b, std::string* out) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out->push_back('\\');
  out->push_back('x');
  out->push_back(kHexDigits[b >> 4]);
  out->push_back(kHexDigits[b & 0xF]);
}

}  // namespace

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) AppendUtf8(Cp437Char(static_cast<uint8_t>(ch)), &out);
  return out;
}

std::string Escaped(std::string_view bytes, HighBytes high) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    // Zero stands for no next byte: it is neither an x nor a C1 second byte, so a backslash or C2h
    // at the end is written as it is.
    uint8_t next =
        i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    if (IsControl(b) || (b == '\\' && next == 'x')) {
      AppendEscape(b, &out);
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (high == HighBytes::kCp437) {
      // No C1 check is needed here, since the lowest character in kHigh is U+00A0.
      AppendUtf8(Cp437Char(b), &out);
    } else if (b == kC1Lead && IsC1Second(next)) {
      AppendEscape(b, &out);
      AppendEscape(next, &out);
      // The second byte is already written; without this step it would come out twice.
      ++i;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

namespace {

constexpr char kNotInCp437 = '?';

// The length of the well-formed UTF-8 character at the start of `s` and
// its code point; 0 when `s` does not begin with one (a stray continuation
// byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view s, char32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  // Reads the first byte unchecked, so the caller must pass a text that is not empty.
  const uint8_t lead = byte(0);
  size_t length;
  char32_t c;
  char32_t least;
  // C0h and C1h could only start overlong forms, and F5h upward would pass U+10FFFF, so those
  // leads are refused at once.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds check.
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule out an overlong form: E0h 80h 80h decodes to 0, below the
  // least value of 800h for three bytes.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return length;
}

// The characters of bytes 80h to FFh, sorted, each with its byte.
using Cp437Entry = std::pair<char16_t, uint8_t>;
const std::array<Cp437Entry, 128>& HighBytesByCharacter() {
  static const std::array<Cp437Entry, 128> table = [] {
    std::array<Cp437Entry, 128> t{};
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = {kHigh[i], static_cast<uint8_t>(0x80 + i)};
    // Pairs compare by character first, which is the order the binary search in Cp437ByteOf relies
    // on.
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// The byte of `c` among 80h to FFh; 0 when code page 437 has none there.
uint8_t Cp437ByteOf(char32_t c) {
  // Must precede the narrowing cast below, which would cut U+100E9 down to U+00E9.
  if (c > 0xFFFF) return 0;
  const auto& table = HighBytesByCharacter();
  // Byte 0 sorts before every byte in the table, so the search lands on the character's own entry
  // if there is one.
  auto at = std::lower_bound(table.begin(), table.end(),
                             Cp437Entry{static_cast<char16_t>(c), 0});
  return at != table.end() && at->first == c ? at->second : 0;
}

// Where the first byte above 7Fh stands in `s`, from `from`; s.size() when
// none does. Eight bytes at a time: most description text is ASCII.
size_t NextHighByte(std::string_view s, size_t from) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t at = from;
  for (; at + 8 <= s.size(); at += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, because the position need not be aligned for
    // a 64-bit load.
    std::memcpy(&word, s.data() + at, sizeof word);
    // This only tells that one of the eight bytes is high; the loop below finds which, and also
    // covers a tail shorter than eight bytes.
    if (word & kHighBits) break;
  }
  while (at < s.size() && static_cast<uint8_t>(s[at]) < 0x80) ++at;
  return at;
}

}  // namespace

std::string Utf8ToCp437(std::string_view utf8, size_t* not_in_cp437) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t high = NextHighByte(utf8, at);
    out.append(utf8.substr(at, high - at));
    at = high;
    if (at == utf8.size()) break;
    char32_t code = 0;
    const size_t length = DecodeUtf8(utf8.substr(at), &code);
    if (length == 0) {
      // Only one byte is taken before decoding starts afresh, so a good character right after a
      // stray byte is still recognised.
      out.push_back(utf8[at]);
      ++at;
      continue;
    }
    const uint8_t b = Cp437ByteOf(code);
    if (b != 0) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(kNotInCp437);
      // Added to and never reset, so the caller sets the starting value and can total several
      // texts.
      ++*not_in_cp437;
    }
    at += length;
  }
  return out;
}

// A malformed byte settles the answer for good, and later calls return at once. Nothing is carried
// over from one call to the next, so a character split between two texts counts as malformed; pass
// whole lines.
void Utf8Look::Add(std::string_view text) {
  if (malformed_) return;
  size_t at = 0;
  while ((at = NextHighByte(text, at)) < text.size()) {
    char32_t code;
    const size_t length = DecodeUtf8(text.substr(at), &code);
    if (length == 0) {
      malformed_ = true;
      return;
    }
    beyond_ascii_ = true;
    at += length;
  }
}

}  // namespace veskar
