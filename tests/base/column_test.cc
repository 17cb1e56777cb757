// The column tab and the space count, on the screen (width 80) and on a file
// channel (width 255).
#include "base/column.h"

#include <gtest/gtest.h>

#include <string>

#include "base/channels.h"
#include "base/screen.h"
#include "stop_of.h"
#include "support/memory_directory.h"

namespace veskar {
namespace {

// PlanColumnTab reduces a tab to two answers: whether to end the line first, and how many blanks
// follow. The target offset is (c - 1) mod width, with c below 1 taken as 1. At column 3, tab(94)
// on width 80 gives offset 13, so 10 blanks. A new line comes first only when current is already
// beyond that offset.
TEST(Column, Plan) {
  struct Case {
    // current counts the columns already used, 0 at line start, while c counts from 1. So current
    // 13 already stands at tab(14), and current 14 is one past it.
    int64_t current, c, width;
    bool end_line_first;
    // After a new line the blanks count from column 0, so they equal the whole offset and not the
    // difference from current.
    int64_t blanks;
  } cases[] = {
      {7, 14, 80, false, 6},   // after a 7-byte name: to column 14
      {13, 14, 80, false, 0},  // already there
      {14, 14, 80, true, 13},  // past it: new line, then 13 blanks
      {0, 12, 80, false, 11},   {0, 1, 80, false, 0},
      {0, 0, 80, false, 0},                             // c < 1 counts as 1
      {5, -7, 80, true, 0},     {0, 81, 80, false, 0},  // (81 - 1) mod 80 = 0
      {3, 94, 80, false, 10},                           // (94 - 1) mod 80 = 13
      {0, 256, 255, false, 0},  {0, 300, 255, false, 44},
      {300, 14, 255, true, 13},  // a file line may run past its width
  };
  for (const Case& c : cases) {
    TabPlan plan = PlanColumnTab(c.current, c.c, c.width);
    EXPECT_EQ(plan.end_line_first, c.end_line_first)
        << "column " << c.current << ", tab(" << c.c << "), width " << c.width;
    EXPECT_EQ(plan.blanks, c.blanks)
        << "column " << c.current << ", tab(" << c.c << "), width " << c.width;
  }
}

// Negative counts give 0 and others are taken mod width, so a full width gives none: 255 on width
// 255 is 0, and 300 is 45.
TEST(Column, SpaceCountBlanks) {
  struct Case {
    int64_t k, width, want;
  } cases[] = {
      {0, 80, 0},    {5, 80, 5},     {-3, 80, 0},
      {80, 80, 0},   {85, 80, 5},    {254, 255, 254},
      {255, 255, 0}, {300, 255, 45}, {-300, 255, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpaceCountBlanks(c.k, c.width), c.want)
        << "space count(" << c.k << "), width " << c.width;
}

TEST(Column, OnTheScreen) {
  struct Case {
    const char* what;
    std::string before;  // printed at row 3, column 1
    bool tab;            // column tab, else space count
    // The 1-based target column when tab is true, otherwise a number of blanks to add.
    int64_t n;
    // The cursor column counts from 1, one more than the columns used: space count(83) after 4
    // letters adds 83 mod 80 = 3 blanks and ends at column 8.
    int want_row, want_column;
  } cases[] = {
      {"tab(14) after 7", "ABCDEFG", true, 14, 3, 14},
      {"tab(14) after 13", "ABCDEFGHIJKLM", true, 14, 3, 14},
      {"tab(14) after 14", "ABCDEFGHIJKLMN", true, 14, 4, 14},
      {"tab(12) at row start", "", true, 12, 3, 12},
      {"tab(0) at row start", "", true, 0, 3, 1},
      {"tab(0) after 4", "ABCD", true, 0, 4, 1},
      {"tab(80) after 4", "ABCD", true, 80, 3, 80},
      {"space count(5) after 4", "ABCD", false, 5, 3, 10},
      {"space count(-5) after 4", "ABCD", false, -5, 3, 5},
      {"space count(83) after 4", "ABCD", false, 83, 3, 8},
  };
  for (const Case& c : cases) {
    Screen screen;
    // Starting at row 3 leaves row 4 free for the tabs that must end the line first.
    screen.PlaceCursor(3, 1);
    screen.PrintText(c.before);
    if (c.tab) {
      screen.ColumnTab(c.n);
    } else {
      screen.SpaceCount(c.n);
    }
    EXPECT_EQ(screen.row(), c.want_row) << c.what;
    EXPECT_EQ(screen.column(), c.want_column) << c.what;
    // What stood on the row stays, followed by blanks only.
    EXPECT_EQ(screen.Row(3), c.before + std::string(80 - c.before.size(), ' '))
        << c.what;
    // Row 4 stays blank even when the cursor moves there, since a tab writes nothing but blanks.
    EXPECT_EQ(screen.Row(4), std::string(80, ' ')) << c.what;
  }
}

// Here the channel must work out its column from the bytes written. Control bytes leave it
// unchanged, except CR, which resets it to 0: after "ABCDEF\rA" the column is 1, so tab(3) adds
// one blank.
TEST(Column, OnAFileChannel) {
  struct Case {
    const char* what;
    std::string before;
    bool tab;
    int64_t n;
    std::string want;  // the file, after "X" and end line
  } cases[] = {
      {"tab(14) after 7", "ABCDEFG", true, 14, "ABCDEFG      X\r\n"},
      {"tab(14) after 13", "ABCDEFGHIJKLM", true, 14, "ABCDEFGHIJKLMX\r\n"},
      {"tab(14) after 14", "ABCDEFGHIJKLMN", true, 14,
       "ABCDEFGHIJKLMN\r\n" + std::string(13, ' ') + "X\r\n"},
      {"tab(14) at line start", "", true, 14, std::string(13, ' ') + "X\r\n"},
      {"a tab byte does not advance", "\tAB", true, 5, "\tAB  X\r\n"},
      {"other control bytes do not advance", std::string("\0\x1A\n", 3) + "AB",
       true, 4, std::string("\0\x1A\n", 3) + "AB X\r\n"},
      {"a CR sets column 0", "ABCDEF\rA", true, 3, "ABCDEF\rA X\r\n"},
      {"bytes 80h and above advance", "\xC9\xCD", true, 5, "\xC9\xCD  X\r\n"},
      {"end line sets column 0", "ABCDEFGHIJ\r\nAB", true, 5,
       "ABCDEFGHIJ\r\nAB  X\r\n"},
      {"tab(0) at line start", "", true, 0, "X\r\n"},
      {"tab(-1) after 2", "AB", true, -1, "AB\r\nX\r\n"},
      {"tab(100) past the screen width", "", true, 100,
       std::string(99, ' ') + "X\r\n"},
      {"tab(256) is column 1", "AB", true, 256, "AB\r\nX\r\n"},
      {"tab(20) after 300", std::string(300, 'A'), true, 20,
       std::string(300, 'A') + "\r\n" + std::string(19, ' ') + "X\r\n"},
      {"space count(3)", "AB", false, 3, "AB   X\r\n"},
      {"space count(-3)", "AB", false, -3, "ABX\r\n"},
      {"space count(100)", "", false, 100, std::string(100, ' ') + "X\r\n"},
      {"space count(257)", "", false, 257, "  X\r\n"},
  };
  for (const Case& c : cases) {
    // A new directory and channel set for each case keeps bytes and column from carrying over.
    MemoryDirectory dir;
    Channels channels(dir);
    channels.OpenForWriting(1, "OUT.TXT");
    channels.WriteText(1, c.before);
    if (c.tab) {
      channels.ColumnTab(1, c.n);
    } else {
      channels.SpaceCount(1, c.n);
    }
    // The X marks where the next byte lands, so a missing or extra blank shifts it in the compared
    // text.
    channels.WriteText(1, "X");
    channels.EndLine(1);
    channels.Close(1);
    EXPECT_EQ(dir.files["OUT.TXT"], c.want)
        << c.what << ": got " << Shown(dir.files["OUT.TXT"]);
  }
}

}  // namespace
}  // namespace veskar
