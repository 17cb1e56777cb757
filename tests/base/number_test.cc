/*
 * Checks how floats become text, whole numbers, percentages and quotients. Most tests walk a table
 * of inputs and wanted results, so a new case is one more row. Input with no answer goes through
 * StopOf, which runs a lambda and gives the message it stopped with, compared here as plain text.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "stop_of.h"

namespace veskar {
namespace {

// The first character is a minus sign or a space in its place, and a space follows the number. At
// most seven significant digits are kept, with no zero before the point. A small value goes to an
// exponent once it needs more than seven decimals: .05 stays plain, while .01234567 needs eight
// and becomes 1.234567E-02.
TEST(Number, Text) {
  struct Case {
    float x;
    std::string want;
  } cases[] = {
      {1, " 1 "},
      {20, " 20 "},
      {100, " 100 "},
      {0, " 0 "},
      {-0.0f, " 0 "},
      {-2.5f, "-2.5 "},
      {200 / 3.0f, " 66.66666 "},  // stored as 66.666664
      {2 / 3.0f, " .6666667 "},
      {1 / 3.0f, " .3333333 "},
      {1e7f, " 1E+07 "},
      {0.01234567f, " 1.234567E-02 "},
      {7, " 7 "},
      {0.5f, " .5 "},
      {0.05f, " .05 "},
      {0.1234567f, " .1234567 "},
      {100000, " 100000 "},
      {1234567, " 1234567 "},
      {9999999, " 9999999 "},
      {12345678, " 1.234568E+07 "},
      {-1234567, "-1234567 "},
      {123456.78f, " 123456.8 "},
      // 9999999.5 is stored as 10000000 already; 999999.97 is stored as
      // 999999.96875 and 1.9999996 as 1.99999964, whose eighth digit
      // carries through every 9; 0.99999994 has nothing to carry.
      {9999999.5f, " 1E+07 "},
      {999999.97f, " 1000000 "},
      {1.9999996f, " 2 "},
      {1.2345675f, " 1.234568 "},
      {0.99999994f, " .9999999 "},
      {1e-8f, " 1E-08 "},
      {1.5e-7f, " 1.5E-07 "},
      {1e38f, " 1E+38 "},
      {-1e-20f, "-1E-20 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NumberText(c.x), c.want) << "NumberText(" << c.x << ")";
}

// Whole numbers below ten million are written as their digits; from ten
// million on, in either sign, with an exponent.
TEST(Number, TextOfWholeNumbersAtTheLimit) {
  // 9999999 still fits seven digits; 16777216 has eight, so it is rounded to 1.677722E+07.
  struct Case {
    float x;
    std::string want;
  } cases[] = {
      {-1, "-1 "},        {-9999999, "-9999999 "},
      {-1e7f, "-1E+07 "}, {16777216, " 1.677722E+07 "},
      {-3e9f, "-3E+09 "}, {4096, " 4096 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NumberText(c.x), c.want) << "NumberText(" << c.x << ")";
}

TEST(Number, TextOfNonFiniteIsOverflow) {
  EXPECT_EQ(StopOf([] { NumberText(std::numeric_limits<float>::infinity()); }),
            "Overflow");
  EXPECT_EQ(StopOf([] { NumberText(std::nanf("")); }), "Overflow");
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
TEST(Number, ToWhole) {
  struct Case {
    float x;
    int64_t want;
  } cases[] = {
      {2.5f, 2},
      {3.5f, 4},
      {0.5f, 0},
      {1.5f, 2},
      {-2.5f, -2},
      {2.4f, 2},
      {2.6f, 3},
      {-0.4f, 0},
      {0, 0},
      {14, 14},
      // No 16-bit limit.
      {40000, 40000},
      {-40000, -40000},
      {1e9f, 1000000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToWhole(c.x), c.want) << "ToWhole(" << c.x << ")";
  // 1e30 is beyond int64_t, whose limit is about 9.2e18, and C++ leaves such a conversion
  // undefined, so the call has to stop instead.
  EXPECT_EQ(StopOf([] { ToWhole(1e30f); }), "Overflow");
  EXPECT_EQ(StopOf([] { ToWhole(std::nanf("")); }), "Overflow");
}

// The fraction is dropped, not rounded: 99999 of 100000 is 99.999 and gives 99, so unfinished work
// does not show as 100.
TEST(Number, Percent) {
  struct Case {
    float done, total, want;
  } cases[] = {
      {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {0, 3, 0},    {1, 1, 100},
      {7, 9, 77}, {1, 7, 14}, {6, 7, 85},  {49, 50, 98}, {99999, 100000, 99},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Percent(c.done, c.total), c.want)
        << "Percent(" << c.done << ", " << c.total << ")";
  EXPECT_EQ(StopOf([] { Percent(1, 0); }), "Division by zero");
  // Zero over zero is not a number, hence a different message from 1 over 0.
  EXPECT_EQ(StopOf([] { Percent(0, 0); }), "Overflow");
}

TEST(Number, Divide) {
  // The comparison is exact, so the quotient must be rounded to float just as 200 / 3.0f is.
  EXPECT_EQ(Divide(200, 3), 200 / 3.0f);
  EXPECT_EQ(Divide(0, 5), 0);
  EXPECT_EQ(StopOf([] { Divide(1, 0); }), "Division by zero");
  EXPECT_EQ(StopOf([] { Divide(-1, 0); }), "Division by zero");
  EXPECT_EQ(StopOf([] { Divide(0, 0); }), "Overflow");
}

}  // namespace
}  // namespace veskar
