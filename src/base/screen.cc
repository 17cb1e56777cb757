/*
 * Keeps a grid of characters and a cursor, and tells the sink, if one is set, of each change once
 * the model holds it. Text, numbers and blanks all go through PrintText, and row ends through
 * NextRow, which alone scrolls. Row 25 keeps the blanks given at construction.
 */
#include "base/screen.h"

#include <algorithm>

#include "base/column.h"
#include "base/cp437.h"
#include "base/error_stop.h"
#include "base/number.h"
#include "base/text.h"

namespace veskar {

Screen::Screen() {
  for (auto& line : cells_) line.fill(kBlank);
}

void Screen::Clear() {
  for (int r = 0; r < kTextRows; ++r) cells_[r].fill(kBlank);
  row_ = 1;
  column_ = 1;
  if (sink_) sink_->Cleared();
}

void Screen::PlaceCursor(int64_t row, int64_t column) {
  // Tested while still 64 bits wide, since narrowing first could bring a huge value into range; a
  // refused position leaves the cursor where it was.
  if (row < 1 || row > kTextRows || column < 1 || column > kColumns)
    throw ErrorStop(Error::kIllegalFunctionCall, where::kScreen);
  row_ = static_cast<int>(row);
  column_ = static_cast<int>(column);
  if (sink_) sink_->CursorMoved(row_, column_);
}

// On row 24 the rows shift up and row_ stays. Scrolled comes after the shift, as TerminalMirror
// redraws from the cells, and CursorMoved last, as that redraw moves the terminal's cursor.
void Screen::NextRow() {
  column_ = 1;
  if (row_ < kTextRows) {
    ++row_;
  } else {
    for (int r = 1; r < kTextRows; ++r) cells_[r - 1] = cells_[r];
    cells_[kTextRows - 1].fill(kBlank);
    if (sink_) sink_->Scrolled();
  }
  if (sink_) sink_->CursorMoved(row_, column_);
}

// From column 75 six bytes fit, while seven start on the next row; from column 1, 200 bytes take
// rows of 80, 80 and 40. Filling column 80 moves on at once, so column_ never stays at 81.
void Screen::PrintText(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > kColumns - column_ + 1 &&
      column_ != 1)
    NextRow();
  // Longer than a row: the rest goes on the rows below.
  while (!bytes.empty()) {
    size_t room = static_cast<size_t>(kColumns - column_ + 1);
    std::string_view piece = bytes.substr(0, room);
    for (char b : piece) cells_[row_ - 1][column_++ - 1] = b;
    if (sink_) sink_->Printed(piece);
    bytes.remove_prefix(piece.size());
    if (column_ > kColumns) NextRow();
  }
}

void Screen::PrintNumber(float x) { PrintText(NumberText(x)); }

void Screen::EndLine() { NextRow(); }

void Screen::ColumnTab(int64_t column) {
  TabPlan plan = PlanColumnTab(column_ - 1, column, kColumns);
  if (plan.end_line_first) EndLine();
  PrintText(std::string(plan.blanks, kBlank));
}

void Screen::SpaceCount(int64_t count) {
  PrintText(std::string(SpaceCountBlanks(count, kColumns), kBlank));
}

void Screen::ShowAt(int row, int column, std::string_view text) {
  PlaceCursor(row, column);
  PrintText(text);
  EndLine();
}

bool Screen::Shows(int row, int column, std::string_view text) const {
  // ShowAt on row 24 would scroll, so that row never matches.
  if (row < 1 || row >= kTextRows || column < 1 ||
      static_cast<int64_t>(text.size()) > kColumns - column + 1)
    return false;
  if (row_ != row + 1 || column_ != 1) return false;
  const auto& cells = cells_[row - 1];
  return std::equal(text.begin(), text.end(), cells.begin() + (column - 1));
}

void Screen::Flush() {
  if (sink_) sink_->Flush();
}

void Screen::ShowCountAt(int row, int column, float count,
                         std::string_view text) {
  PlaceCursor(row, column);
  PrintNumber(count);
  PrintText(text);
  EndLine();
}

std::string Screen::Row(int row) const {
  return std::string(cells_[row - 1].begin(), cells_[row - 1].end());
}

std::string Screen::Transcript() const {
  // Trimmed after the conversion, so that a NUL cell, which shows as a
  // blank, is trimmed like one.
  std::array<std::string, kRows> rows;
  int last = 0;
  for (int r = 1; r <= kRows; ++r) {
    rows[r - 1] = TrimRight(Cp437ToUtf8(Row(r)));
    if (!rows[r - 1].empty()) last = r;
  }
  std::string out;
  // Blank rows above the last filled one stay as empty lines.
  for (int r = 1; r <= last; ++r) out += rows[r - 1] + "\n";
  return out;
}

}  // namespace veskar
