/*
 * Checks the string functions with tables of calls and results, then the case-blind name
 * comparison and hash byte by byte. Positions count from 1, 0 means not found, and strings are
 * taken by their length, so a NUL is a byte like any other. Arguments out of range end in an error
 * stop, whose message StopOf returns for comparison.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/case_blind_names.h"
#include "stop_of.h"

namespace veskar {
namespace {

// The result is the position of the first occurrence, counted from 1. In the last case the pattern
// starts with a NUL and is found at 2, so neither string may be cut at its first NUL.
TEST(Text, Find) {
  struct Case {
    std::string s, t;
    int64_t want;
  } cases[] = {
      {"", "", 0},  // an empty string holds nothing, not even ""
      {"", "A", 0},      {"ABC", "", 1},  // an empty pattern is found at once
      {"ABC", "C", 3},   {"ABCABC", "BC", 2},  // the first occurrence
      {"ABC", "abc", 0},                       // case matters
      {"AB", "ABC", 0},  {std::string("A\0B", 3), std::string("\0B", 2), 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Find(c.s, c.t), c.want)
        << "Find(" << Shown(c.s) << ", " << Shown(c.t) << ")";
}

TEST(Text, Parts) {
  const std::string five = "ABCDE";
  const std::string twelve = "ABCDEFGHIJKL";
  // Start 14 is one past the end of these 13 bytes and two past the end of the 12 above; both give
  // an empty string and no error stop. A count beyond the end is cut as well: Mid of ABCDE from 4
  // for 9 bytes gives DE.
  const std::string thirteen = "ABCDEFGHIJKLM";
  struct Case {
    const char* what;
    std::function<std::string()> part;
    std::string want;
  } cases[] = {
      {"Left(5 bytes, 0)", [&] { return Left(five, 0); }, ""},
      {"Left(5 bytes, 2)", [&] { return Left(five, 2); }, "AB"},
      {"Left(5 bytes, 12)", [&] { return Left(five, 12); }, "ABCDE"},
      {"Mid(5 bytes, 2, 3)", [&] { return Mid(five, 2, 3); }, "BCD"},
      {"Mid(5 bytes, 4, 9)", [&] { return Mid(five, 4, 9); }, "DE"},
      {"Mid(5 bytes, 5, 1)", [&] { return Mid(five, 5, 1); }, "E"},
      {"Mid(5 bytes, 6, 1)", [&] { return Mid(five, 6, 1); }, ""},
      {"Mid(5 bytes, 2, 0)", [&] { return Mid(five, 2, 0); }, ""},
      {"Mid(13 bytes, 14, 5)", [&] { return Mid(thirteen, 14, 5); }, ""},
      {"Mid(12 bytes, 14, 5)", [&] { return Mid(twelve, 14, 5); }, ""},
      {"Mid(13 bytes, 13)", [&] { return Mid(thirteen, 13); }, "M"},
      {"Mid(13 bytes, 14)", [&] { return Mid(thirteen, 14); }, ""},
      {"Mid(13 bytes, 1)", [&] { return Mid(thirteen, 1); }, thirteen},
      {"Mid(empty, 1, 1)", [&] { return Mid("", 1, 1); }, ""},
      // Positions and counts beyond 32767 work.
      {"Mid(40000 bytes, 39999, 5)",
       [&] { return Mid(std::string(39998, '.') + "XYZ", 39999, 5); }, "XYZ"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.part(), c.want) << c.what;
}

// A count of 0 is legal but a start of 0 is not, since the first byte is at 1. StopOf returns "no
// stop" for a call that comes back, so such a call fails the comparison.
TEST(Text, IllegalArguments) {
  struct Case {
    const char* what;
    std::function<void()> action;
  } cases[] = {
      {"Left(s, -1)", [] { Left("ABC", -1); }},
      {"Mid(s, 1, -1)", [] { Mid("ABC", 1, -1); }},
      {"Mid(s, 0, 1)", [] { Mid("ABC", 0, 1); }},
      {"Mid(s, -3, 1)", [] { Mid("ABC", -3, 1); }},
      {"Mid(s, 0)", [] { Mid("ABC", 0); }},
      // A negative count is refused even where the result would be empty.
      {"Mid(s, 9, -1)", [] { Mid("ABC", 9, -1); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StopOf(c.action), "Illegal function call") << c.what;
}

// Only blanks are trimmed: a tab or a NUL at the edge stays and shields the blanks behind it. The
// Upper case includes the bytes just outside both letter ranges, the backquote, brace, at sign and
// bracket, which catch a range that is one too wide.
TEST(Text, TrimUpper) {
  struct Case {
    const char* what;
    std::function<std::string()> result;
    std::string want;
  } cases[] = {
      {"TrimLeft", [] { return TrimLeft("  A B  "); }, "A B  "},
      {"TrimRight", [] { return TrimRight("  A B  "); }, "  A B"},
      {"TrimLeft all blanks", [] { return TrimLeft("   "); }, ""},
      {"TrimRight all blanks", [] { return TrimRight("   "); }, ""},
      {"TrimLeft keeps a tab", [] { return TrimLeft("\t A"); }, "\t A"},
      {"TrimLeftView", [] { return std::string(TrimLeftView("  A B  ")); },
       "A B  "},
      {"TrimLeftView all blanks",
       [] { return std::string(TrimLeftView("   ")); }, ""},
      {"TrimRight keeps a tab", [] { return TrimRight("A \t"); }, "A \t"},
      {"TrimRight keeps NUL", [] { return TrimRight(std::string("A\0", 2)); },
       std::string("A\0", 2)},
      {"trimmed number text", [] { return TrimLeft(TrimRight(" 7 ")); }, "7"},
      {"Upper", [] { return Upper("az AZ 09 `{@["); }, "AZ AZ 09 `{@["},
      {"Upper leaves 80h and above",
       [] {
         // Split so that the a is a letter of its own and not a further digit of the escape before
         // it.
         return Upper(
             "\x81\x84\x87\xE1\xA4\xFF"
             "a");
       },
       "\x81\x84\x87\xE1\xA4\xFF"
       "A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result(), c.want) << c.what << " gave " << Shown(c.result());
}

// The at sign and the backquote are 40h and 60h, as far apart as A and a, so folding by clearing
// that one bit without a range check would wrongly make them equal.
TEST(Text, SameNameIgnoringCase) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"files.bbs", "FILES.BBS", true},
      {"FILES.BBS", "FILES.BBS", true},
      {"FILES.BBS", "FILES.BB", false},
      {"\x84.TXT", "\x8E.TXT", false},  // only a to z fold
      {"A_B", "a_b", true},
      {"@", "`", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameNameIgnoringCase(c.a, c.b), c.want)
        << Shown(c.a) << " vs " << Shown(c.b);
}

// Names are compared and hashed eight bytes at a time: every pair of bytes,
// at every place of a word and in a short last word, folds as the byte
// rule does (a to z only), and a name that differs in case only hashes
// alike.
TEST(Text, WordsFoldAsTheirBytes) {
  // The lengths give a short word alone (1, 7), whole words (8, 16), and whole words followed by a
  // short one (9, 12, 19).
  for (size_t length : {1, 7, 8, 9, 12, 16, 19}) {
    for (size_t at = 0; at < length; ++at) {
      for (int x = 0; x < 256; ++x) {
        // All other places differ in case only, so they have to fold for any comparison below to
        // come out equal.
        std::string a(length, 'k'), b(length, 'K');
        a[at] = static_cast<char>(x);
        b[at] = UpperByte(static_cast<char>(x));
        ASSERT_TRUE(SameNameIgnoringCase(a, b))
            << Shown(a) << " vs " << Shown(b);
        ASSERT_EQ(CaseBlindHash(a), CaseBlindHash(b)) << Shown(a);
        // Rounds the place down to the start of its word and limits the load to the bytes left:
        // place 17 of 19 loads 3 bytes from 16.
        ASSERT_EQ(UpperWord(LoadWord(a.data() + at / 8 * 8,
                                     std::min<size_t>(8, length - at / 8 * 8))),
                  LoadWord(Upper(a).data() + at / 8 * 8,
                           std::min<size_t>(8, length - at / 8 * 8)))
            << Shown(a);
        for (int y = 0; y < 256; ++y) {
          // Replaces the folded byte, so from here on b matches a only where the two bytes fold
          // alike.
          b[at] = static_cast<char>(y);
          const bool want = UpperByte(static_cast<char>(x)) ==
                            UpperByte(static_cast<char>(y));
          ASSERT_EQ(SameNameIgnoringCase(a, b), want)
              << Shown(a) << " vs " << Shown(b);
        }
      }
    }
  }
}

}  // namespace
}  // namespace veskar
