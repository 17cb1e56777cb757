/*
 * Drives the screen model through its cursor, print, clear and scroll calls and compares what it
 * holds with expected 80-column rows. The screen reports each change to the sink set on it, so
 * later tests attach one before the calls it is to see. ReplayingSink rebuilds the grid from those
 * reports alone, while TerminalMirror turns them into bytes that RecordingTerminal collects.
 * Positions count from 1, and each byte takes one cell.
 */
#include "base/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/number.h"
#include "base/readout.h"
#include "base/status_cells.h"
#include "base/terminal.h"
#include "stop_of.h"

namespace veskar {
namespace {

// The text may have at most 80 bytes: the subtraction is unsigned, so a longer one would wrap to a
// huge count and make the string constructor throw.
std::string Padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

TEST(Screen, ShowAtPlacesOneItemAndEndsTheLine) {
  Screen screen;
  screen.ShowAt(5, 10, "HELLO");
  EXPECT_EQ(screen.Row(5), Padded("         HELLO"));
  EXPECT_EQ(screen.row(), 6);
  EXPECT_EQ(screen.column(), 1);
  screen.ShowAt(7, 40, NumberText(66));
  EXPECT_EQ(screen.Row(7), Padded(std::string(39, ' ') + " 66 "));
}

// An item that does not fit in the rest of its row moves whole to the next one; an item longer
// than a row is split when it starts in column 1. From column 75 six cells are left: ABCDEF fills
// them and the cursor goes to row 4, column 1, while ABCDEFGH leaves row 3 blank and ends with the
// cursor in column 9 of row 4.
TEST(Screen, WrapRule) {
  struct Case {
    const char* what;
    int column;  // where the item is printed on row 3
    std::string item;
    std::string row3, row4;
    int want_row, want_column;
  } cases[] = {
      {"fits", 10, "ABC", std::string(9, ' ') + "ABC", "", 3, 13},
      {"does not fit: next row", 75, "ABCDEFGH", "", "ABCDEFGH", 4, 9},
      {"fills the row exactly", 75, "ABCDEF", std::string(74, ' ') + "ABCDEF",
       "", 4, 1},
      {"one byte in column 80", 80, "A", std::string(79, ' ') + "A", "", 4, 1},
      {"two bytes in column 80", 80, "AB", "", "AB", 4, 3},
      {"number text that does not fit", 78, " 100 ", "", " 100 ", 4, 6},
      {"longer than a row from column 1", 1, std::string(80, 'A') + "BC",
       std::string(80, 'A'), "BC", 4, 3},
      {"empty item at column 80", 80, "", "", "", 3, 80},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.PlaceCursor(3, c.column);
    screen.PrintText(c.item);
    EXPECT_EQ(screen.Row(3), Padded(c.row3)) << c.what;
    EXPECT_EQ(screen.Row(4), Padded(c.row4)) << c.what;
    EXPECT_EQ(screen.row(), c.want_row) << c.what;
    EXPECT_EQ(screen.column(), c.want_column) << c.what;
  }
}

// Rows 1 to 24 and columns 1 to 80 are accepted; each pair here breaks exactly one of these
// bounds.
TEST(Screen, PlaceCursorOffTheScreen) {
  struct Case {
    int64_t row, column;
  } cases[] = {{0, 1}, {1, 0}, {1, 81}, {25, 1}, {-1, 5}, {5, 1000}};
  for (const Case& c : cases) {
    Screen screen;
    EXPECT_EQ(StopOf([&] { screen.PlaceCursor(c.row, c.column); }),
              "Illegal function call")
        << "PlaceCursor(" << c.row << ", " << c.column << ")";
  }
  Screen screen;
  screen.PlaceCursor(24, 80);
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 80);
}

TEST(Screen, EndingALineOnRow24ScrollsTheTextArea) {
  Screen screen;
  screen.ShowAt(1, 1, "FIRST");
  screen.ShowAt(2, 1, "SECOND");
  screen.PlaceCursor(24, 1);
  screen.PrintText("LAST");
  EXPECT_EQ(screen.Row(24), Padded("LAST"));
  // Printing on row 24 moves nothing, but ending the line there shifts the rows up by one: FIRST
  // falls off the top, SECOND goes from row 2 to 1 and LAST from 24 to 23.
  screen.EndLine();
  EXPECT_EQ(screen.Row(1), Padded("SECOND"));
  EXPECT_EQ(screen.Row(23), Padded("LAST"));
  EXPECT_EQ(screen.Row(24), Padded(""));
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
}

TEST(Screen, ClearBlanksTheTextAreaAndHomesTheCursor) {
  Screen screen;
  screen.ShowAt(12, 30, "X");
  screen.Clear();
  EXPECT_EQ(screen.Transcript(), "");
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 1);
}

// Blanks at the end of a row and rows after the last used one are dropped, and each remaining row
// ends with a line feed. An item at row 3, column 5 thus gives two empty lines and then four
// blanks before its text. Bytes become UTF-8 by code page 437.
TEST(Screen, Transcript) {
  struct Case {
    const char* what;
    std::function<void(Screen&)> draw;
    std::string want;
  } cases[] = {
      {"empty screen", [](Screen&) {}, ""},
      {"rows up to the last one used", [](Screen& s) { s.ShowAt(3, 5, "A  "); },
       "\n\n    A\n"},
      {"inner blanks stay", [](Screen& s) { s.ShowAt(1, 1, "A  B"); },
       "A  B\n"},
      {"box characters in UTF-8",
       [](Screen& s) {
         s.ShowAt(2, 12, "\xC9\xCD\xBB");
         s.ShowAt(3, 12, "\xBA \xBA");
       },
       "\n           \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n"
       "           \xE2\x95\x91 \xE2\x95\x91\n"},
      {"sharp s", [](Screen& s) { s.ShowAt(1, 1, "\xE1"); }, "\xC3\x9F\n"},
      {"a NUL cell shows as a blank and is trimmed",
       [](Screen& s) { s.ShowAt(1, 1, std::string("A\0", 2)); }, "A\n"},
      {"the last row of the text area",
       [](Screen& s) {
         // ShowAt would also end the line, which on row 24 scrolls the text up to row 23; printing
         // alone keeps Z on the last row.
         s.PlaceCursor(24, 1);
         s.PrintText("Z");
       },
       std::string(23, '\n') + "Z\n"},
  };
  for (const Case& c : cases) {
    Screen screen;
    c.draw(screen);
    EXPECT_EQ(screen.Transcript(), c.want)
        << c.what << ": got " << Shown(screen.Transcript());
  }
}

// Replays what a sink is told onto a grid of its own: a terminal that
// follows the sink sees exactly the model.
class ReplayingSink : public ScreenSink {
 public:
  ReplayingSink() { Cleared(); }
  void Cleared() override {
    for (auto& line : cells) line.fill(' ');
    row = column = 1;
  }
  void CursorMoved(int r, int c) override {
    row = r;
    column = c;
  }
  // A run has to end within its row. From column 75 six bytes give 74 + 6 = 80 and pass, leaving
  // column at 81, so a cursor move must come before more text. On failure ASSERT_LE returns at
  // once, which keeps the loop from writing outside the row.
  void Printed(std::string_view bytes) override {
    ASSERT_LE(column - 1 + static_cast<int>(bytes.size()), 80)
        << "printed past the row";
    for (char b : bytes) cells[row - 1][column++ - 1] = b;
  }
  // Row 25 and the cursor stay as they are, so the screen has to report a cursor move of its own
  // after a scroll.
  void Scrolled() override {
    for (int r = 1; r < 24; ++r) cells[r - 1] = cells[r];
    cells[23].fill(' ');
  }
  std::string Row(int r) const {
    return std::string(cells[r - 1].begin(), cells[r - 1].end());
  }

  std::array<std::array<char, 80>, 25> cells;
  int row, column;
};

TEST(Screen, SinkSeesWhatTheModelHolds) {
  Screen screen;
  ReplayingSink sink;
  screen.set_sink(&sink);
  screen.Clear();
  screen.ShowAt(2, 12, "\xC9\xCD\xCD\xBB");
  screen.PlaceCursor(5, 70);
  screen.PrintText("WRAPS TO NEXT ROW");
  screen.PrintNumber(42);
  screen.ColumnTab(30);
  // Longer than any row, so it must reach the sink in pieces of at most 80 bytes with cursor moves
  // between them.
  screen.PrintText(std::string(200, 'L'));
  screen.PlaceCursor(23, 78);
  screen.PrintText("ABC");
  screen.EndLine();
  screen.EndLine();  // scrolls
  screen.SpaceCount(3);
  screen.PrintText("END");
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(sink.Row(r), screen.Row(r)) << "row " << r;
  EXPECT_EQ(sink.row, screen.row());
  EXPECT_EQ(sink.column, screen.column());
}

class RecordingTerminal : public Terminal {
 public:
  bool OutputIsTerminal() override { return true; }
  bool InputIsTerminal() override { return true; }
  void WriteOut(std::string_view bytes) override { out.append(bytes); }
  void WriteErr(std::string_view) override {}
  void Flush() override { ++flushes; }
  void WaitForKey(const Interruption*) override {}
  std::string out;
  int flushes = 0;
};

TEST(Screen, TerminalMirrorWritesUtf8AndAbsolutePositions) {
  Screen screen;
  RecordingTerminal terminal;
  TerminalMirror mirror(terminal, screen);
  screen.set_sink(&mirror);
  screen.Clear();
  screen.PlaceCursor(3, 12);
  // The literal is split because a hex escape takes in every hex digit after it: the A would
  // become part of the escape.
  screen.PrintText(
      "\xC9"
      "A\xE1");
  EXPECT_EQ(terminal.out,
            "\x1b[H\x1b[2J\x1b[3;12H\xE2\x95\x94"
            "A\xC3\x9F")
      << Shown(terminal.out);
  screen.Flush();
  EXPECT_EQ(terminal.flushes, 1) << "the screen's flush reaches the terminal";
  screen.set_sink(nullptr);
  screen.Flush();  // nothing to show it on: does nothing
}

// A name or description with control bytes is drawn as the DOS screen drew
// it: each byte one cell of the model, and on the terminal, when it is
// printed, when the text area is redrawn after a scroll and in the
// transcript, the glyph of its cell, never the control itself.
TEST(Screen, ControlBytesAreCellsShownAsTheirGlyphs) {
  struct Case {
    std::string text;
    std::string glyphs;
  } cases[] = {
      {"A\x1B\x07.ZIP", "A←•.ZIP"},
      {"\x1B]0;pwned\x07", "←]0;pwned•"},
      {"\x1B[2J\x1B[31mRED", "←[2J←[31mRED"},
      {"TAB\tCR\rLF\n", "TAB○CR♪LF◙"},
      {"DEL\x7F \\x1b", "DEL⌂ \\x1b"},
      {"\x01\x02\x1F", "☺☻▼"},
  };
  for (const Case& c : cases) {
    Screen screen;
    RecordingTerminal terminal;
    TerminalMirror mirror(terminal, screen);
    screen.set_sink(&mirror);
    screen.PlaceCursor(7, 3);
    // Drops the cursor sequence that PlaceCursor wrote, so that only the printed glyphs are
    // compared.
    terminal.out.clear();
    screen.PrintText(c.text);
    EXPECT_EQ(screen.Row(7), Padded("  " + c.text)) << Shown(c.text);
    EXPECT_EQ(terminal.out, c.glyphs)
        << Shown(c.text) << " printed as " << Shown(terminal.out);
    terminal.out.clear();
    // Called on the mirror directly, without scrolling the model: the text stays on row 7, and the
    // redraw has to come from the model's cells.
    mirror.Scrolled();
    // A redrawn row is its position, its text without the blanks at the end, and an erase to the
    // end of the line; the empty row 6 has no text between the two sequences.
    std::string row7 = "\x1b[7;1H  " + c.glyphs + "\x1b[K";
    EXPECT_NE(terminal.out.find("\x1b[6;1H\x1b[K" + row7 + "\x1b[8;1H"),
              std::string::npos)
        << Shown(c.text) << " redrawn as " << Shown(terminal.out);
    EXPECT_EQ(screen.Transcript(),
              std::string(6, '\n') + "  " + c.glyphs + "\n")
        << Shown(c.text);
  }
}

// A readout that the screen already shows, with the cursor where showing it
// leaves the cursor, is not drawn again; anything that moved the cursor or
// wrote over the cell has it drawn again.
TEST(Screen, AReadoutIsDrawnOnlyWhenTheScreenDoesNotShowIt) {
  Screen screen;
  RecordingTerminal terminal;
  TerminalMirror mirror(terminal, screen);
  screen.set_sink(&mirror);
  const int row = 10;
  const std::string drawn_one = "\x1b[10;31H 1 \x1b[11;1H";
  Readout readout(screen, row, 200);  // 1 to 3 of 200 are 0, 1 and 1
  // Two calls bring the text to 1 percent, so the third, whose text is the same, has nothing to
  // draw.
  readout.Show(1);
  readout.Show(2);
  terminal.out.clear();
  readout.Show(3);
  EXPECT_EQ(terminal.out, "") << "the same text drawn again";

  screen.PlaceCursor(5, 1);
  terminal.out.clear();
  readout.Show(3);
  EXPECT_EQ(terminal.out, drawn_one) << Shown(terminal.out);

  // ShowAt leaves the cursor at row 11, column 1, just where a readout leaves it, so only the
  // changed cells can cause the drawing checked here.
  screen.ShowAt(row, box::kPercentColumn, "XX");
  terminal.out.clear();
  readout.Show(3);
  EXPECT_EQ(terminal.out, drawn_one) << Shown(terminal.out);
  EXPECT_EQ(screen.Row(row).substr(30, 3), " 1 ");
  EXPECT_EQ(screen.row(), row + 1);
  EXPECT_EQ(screen.column(), 1);
}

}  // namespace
}  // namespace veskar
