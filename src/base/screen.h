// The 80 by 25 text screen as a model: cells of code page 437 bytes and a
// cursor. Every console operation changes the model; a terminal mirror (a
// ScreenSink) and the end-of-run transcript are two ways of showing it, so
// the model is always the truth of what the screen holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskar {

// Told of every change of the model, in order, so that a terminal can show
// the same thing as it happens.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  virtual void Cleared() = 0;
  // The cursor moved other than by printing along its row.
  virtual void CursorMoved(int row, int column) = 0;
  // `bytes` landed at the cursor, all on the cursor's row.
  virtual void Printed(std::string_view bytes) = 0;
  // The text area scrolled up by one row.
  virtual void Scrolled() = 0;
  // The program is about to wait for something outside it: whatever is
  // still gathered must be shown now.
  virtual void Flush() {}
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  // Clear blanks rows 1 to 24; ending a line on row 24 scrolls them.
  static constexpr int kTextRows = 24;

  Screen();

  void set_sink(ScreenSink* sink) { sink_ = sink; }

  void Clear();
  // Rows 1 to 24 and columns 1 to 80; anything else is the error stop
  // "Illegal function call".
  void PlaceCursor(int64_t row, int64_t column);
  // An item that does not fit in the rest of the row, with the cursor not in
  // column 1, starts on the next row.
  void PrintText(std::string_view bytes);
  void PrintNumber(float x);
  void EndLine();
  void ColumnTab(int64_t column);
  void SpaceCount(int64_t count);

  // Place the cursor, print one item, end the line: how every stage writes
  // into the status box.
  void ShowAt(int row, int column, std::string_view text);
  // Whether ShowAt(row, column, text) would change nothing: the cells
  // already hold the text, which fits on the row, and the cursor stands at
  // the start of the next row, where ShowAt leaves it.
  bool Shows(int row, int column, std::string_view text) const;
  // The number text of `count` directly followed by `text`, then the line
  // end: the found-count and not-updated notes.
  void ShowCountAt(int row, int column, float count, std::string_view text);

  // Shows everything drawn so far on the terminal at once. Call it before
  // waiting for a command, so that the last readout is not held back while
  // the command runs.
  void Flush();

  int row() const { return row_; }
  int column() const { return column_; }
  // The 80 bytes of row `row`.
  std::string Row(int row) const;
  // Rows 1 to the last row holding anything but blanks, each without its
  // trailing blanks, in UTF-8, each ended by LF.
  std::string Transcript() const;

 private:
  void NextRow();

  std::array<std::array<char, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  ScreenSink* sink_ = nullptr;
};

}  // namespace veskar
