// How the screen's bytes and the names and texts of the report and standard
// error are shown: the DOS glyphs for the screen, the \xHH escapes for the
// report and standard error, and never a byte a terminal acts on.
#include "base/cp437.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "support/shown.h"

namespace veskar {
namespace {

// The first offending position in `shown`: a C0 control, DEL or a C1
// control in UTF-8; npos when there is none.
size_t FirstControl(const std::string& shown) {
  for (size_t i = 0; i < shown.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(shown[i]);
    if (b < 0x20 || b == 0x7F) return i;
    if (b == 0xC2 && i + 1 < shown.size() &&
        static_cast<uint8_t>(shown[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(shown[i + 1]) <= 0x9F)
      return i;
  }
  return std::string::npos;
}

// Reads each \xHH of `shown` back as its byte, as a script would.
std::string Unescaped(const std::string& shown) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size() &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
      out.push_back(
          static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(shown[i]);
    }
  }
  return out;
}

TEST(Cp437, ControlBytesShowAsTheirDosGlyphs) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {std::string(1, '\0'), " "},  // NUL is a blank cell
      {"\x01", "☺"},
      {"\x07", "•"},  // BEL
      {"\x09", "○"},  // TAB
      {"\x0A", "◙"},  // LF
      {"\x0D", "♪"},  // CR
      {"\x1B", "←"},  // ESC
      {"\x7F", "⌂"},  // DEL
      {"\x1B]0;title\x07", "←]0;title•"},
      {"\\", "\\"},
      {"\x9B\xE1\xFF", "¢ß\xC2\xA0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cp437ToUtf8(c.bytes), c.want) << Shown(c.bytes);
}

TEST(Cp437, NoByteShowsAsAControl) {
  for (int b = 0; b < 256; ++b) {
    std::string shown = Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(FirstControl(shown), std::string::npos)
        << "byte " << b << " shows as " << Shown(shown);
  }
}

TEST(Escaped, ControlBytesAreWrittenAsHexEscapes) {
  struct Case {
    std::string bytes;
    HighBytes high;
    std::string want;
  } cases[] = {
      // Text without control bytes, backslashes included, is unchanged.
      {"GAMES.ZIP", HighBytes::kAsTheyAre, "GAMES.ZIP"},
      {"area 1/A+B.ZIP", HighBytes::kAsTheyAre, "area 1/A+B.ZIP"},
      {"LISTS\\FILES.BBS", HighBytes::kAsTheyAre, "LISTS\\FILES.BBS"},
      {"C:\\GAMES\\", HighBytes::kAsTheyAre, "C:\\GAMES\\"},
      {"\\X1B", HighBytes::kAsTheyAre, "\\X1B"},
      {"", HighBytes::kAsTheyAre, ""},
      // Each control byte, in lower-case hex.
      {"A\x1B\x07.ZIP", HighBytes::kAsTheyAre, "A\\x1b\\x07.ZIP"},
      {"\x1B]0;pwned\x07", HighBytes::kAsTheyAre, "\\x1b]0;pwned\\x07"},
      {"\x1B[2J\x1B[31m", HighBytes::kAsTheyAre, "\\x1b[2J\\x1b[31m"},
      {"A\tB\rC\nD", HighBytes::kAsTheyAre, "A\\x09B\\x0dC\\x0aD"},
      {std::string("N\0L", 3), HighBytes::kAsTheyAre, "N\\x00L"},
      {"\x01\x1F", HighBytes::kAsTheyAre, "\\x01\\x1f"},
      {"DEL\x7F", HighBytes::kAsTheyAre, "DEL\\x7f"},
      // A backslash before an x would read as an escape: it is one itself.
      {"\\x1b", HighBytes::kAsTheyAre, "\\x5cx1b"},
      {"a\\\\x", HighBytes::kAsTheyAre, "a\\\\x5cx"},
      {"\\\x1B", HighBytes::kAsTheyAre, "\\\\x1b"},
      // High bytes as they are: UTF-8 and code page 437 names pass, a C1
      // control in UTF-8 (CSI, OSC) does not.
      {"caf\xC3\xA9.zip", HighBytes::kAsTheyAre, "caf\xC3\xA9.zip"},
      {"M\x9AS.ZIP", HighBytes::kAsTheyAre, "M\x9AS.ZIP"},
      {"\x9B"
       "2J",
       HighBytes::kAsTheyAre,
       "\x9B"
       "2J"},
      {"C\xC2\x9B"
       "2J.ZIP",
       HighBytes::kAsTheyAre, "C\\xc2\\x9b2J.ZIP"},
      {"\xC2\x9D"
       "0;t\xC2\x9C",
       HighBytes::kAsTheyAre, "\\xc2\\x9d0;t\\xc2\\x9c"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", HighBytes::kAsTheyAre,
       "\\xc2\\x80\\xc2\\x9f\xC2\xA0"},
      {"\xC2", HighBytes::kAsTheyAre, "\xC2"},
      // Code page 437 text: the high bytes as their characters, so that
      // C2h 9Bh is the two letters it is there.
      {"Caf\x82 \xC9\xCD\xBB", HighBytes::kCp437, "Café ╔═╗"},
      {"\xC2\x9B", HighBytes::kCp437, "┬¢"},
      {"Title \x1B]0;pwned\x07 here ", HighBytes::kCp437,
       "Title \\x1b]0;pwned\\x07 here "},
      {"C:\\x\x7F\t", HighBytes::kCp437, "C:\\x5cx\\x7f\\x09"},
  };
  for (const Case& c : cases) {
    std::string got = Escaped(c.bytes, c.high);
    EXPECT_EQ(got, c.want) << Shown(c.bytes) << " gave " << Shown(got);
  }
}

// Every text of one or two bytes, and each of them around a backslash and
// an x: nothing shown is a control, and reading the escapes back gives the
// bytes exactly.
TEST(Escaped, ShowsNoControlAndReadsBackExactly) {
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string bytes(1, static_cast<char>(a));
      if (b >= 0) bytes.push_back(static_cast<char>(b));
      for (const std::string& text :
           {bytes, "\\" + bytes, bytes + "x", "\\x" + bytes}) {
        std::string shown = Escaped(text, HighBytes::kAsTheyAre);
        ASSERT_EQ(FirstControl(shown), std::string::npos)
            << Shown(text) << " shows as " << Shown(shown);
        ASSERT_EQ(Unescaped(shown), text)
            << Shown(text) << " shows as " << Shown(shown);
        std::string cp437 = Escaped(text, HighBytes::kCp437);
        ASSERT_EQ(FirstControl(cp437), std::string::npos)
            << Shown(text) << " shows as " << Shown(cp437);
      }
    }
  }
}

TEST(Utf8ToCp437, EachCharacterOneByte) {
  struct Case {
    std::string utf8;
    std::string cp437;
    size_t not_in_cp437;
  } cases[] = {
      {"plain \t\x1b ascii", "plain \t\x1b ascii", 0},
      {"\xC3\xA9\xC3\xBC\xC3\x9F\xC2\xA0", "\x82\x81\xE1\xFF", 0},
      {"\xE2\x95\x94\xE2\x96\x91\xCF\x80", "\xC9\xB0\xE3", 0},
      // Not in it: the en dash, the euro, a letter with a combining accent's
      // accent, a character beyond the first plane, the glyphs of the control
      // bytes and of DEL.
      {"\xE2\x80\x93\xE2\x82\xAC", "??", 2},
      {"e\xCC\x81", "e?", 1},
      {"\xF0\x9F\x98\x80", "?", 1},
      {"\xE2\x98\xBA\xE2\x86\x92\xE2\x8C\x82", "???", 3},
      // A byte that begins no UTF-8 character stays the CP437 one it is:
      // stray continuation bytes, overlong forms, surrogates, cut short.
      {"\x82\xA9", "\x82\xA9", 0},
      {"\xC0\xAF", "\xC0\xAF", 0},
      {"\xED\xA0\x80", "\xED\xA0\x80", 0},
      {"ab\xC3", "ab\xC3", 0},
      {"\xC3\xA9\xC3", "\x82\xC3", 0},
  };
  for (const Case& c : cases) {
    size_t lacking = 0;
    EXPECT_EQ(Shown(Utf8ToCp437(c.utf8, &lacking)), Shown(c.cp437))
        << Shown(c.utf8);
    EXPECT_EQ(lacking, c.not_in_cp437) << Shown(c.utf8);
  }
  // Every character of bytes 80h to FFh comes back as its byte.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b));
    size_t lacking = 0;
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(byte), &lacking), byte) << b;
    EXPECT_EQ(lacking, 0u) << b;
  }
}

TEST(Utf8Look, UnicodeTextOnlyWhenWellFormedAndBeyondAscii) {
  struct Case {
    std::vector<std::string> lines;
    bool utf8;
  } cases[] = {
      {{}, false},
      {{"ascii only", "more"}, false},
      {{"ascii", "Caf\xC3\xA9"}, true},
      {{"Caf\xC3\xA9", "Caf\x82"}, false},
      {{"\xC9\xCD\xCD\xBB box in CP437"}, false},
      {{"cut short \xE2\x80"}, false},
  };
  for (const Case& c : cases) {
    Utf8Look look;
    std::string all;
    for (const std::string& line : c.lines) {
      look.Add(line);
      all += line + "|";
    }
    EXPECT_EQ(look.LooksLikeUtf8(), c.utf8) << Shown(all);
  }
}

}  // namespace
}  // namespace veskar
