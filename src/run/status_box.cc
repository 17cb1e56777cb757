/*
 * Builds the frame as strings and prints one per screen row. Rule and Row return 57 characters
 * each, a bar or corner on both sides of 55, so the right edge lines up in column 68. Stages later
 * write into these rows and columns by the box constants, so the layout here and those constants
 * must change together.
 */
#include "run/status_box.h"

#include <string>

namespace veskar {
namespace {

constexpr int kBoxColumn = 12;
constexpr size_t kInnerWidth = 55;

// Frame characters in code page 437.
constexpr char kDoubleTopLeft = '\xC9', kDoubleTopRight = '\xBB';
constexpr char kDoubleBottomLeft = '\xC8', kDoubleBottomRight = '\xBC';
constexpr char kDoubleVertical = '\xBA', kDoubleHorizontal = '\xCD';
constexpr char kMixedTopLeft = '\xD5', kMixedTopRight = '\xB8';
constexpr char kMixedBottomLeft = '\xD4', kMixedBottomRight = '\xBE';
constexpr char kSingleVertical = '\xB3';

std::string Rule(char left, char right) {
  return left + std::string(kInnerWidth, kDoubleHorizontal) + right;
}

// A row of the lower frame: `text` from the column after the bar, and the
// notes column's "N/A" where the row has one.
std::string Row(std::string text, bool not_applicable = false) {
  text.resize(kInnerWidth, ' ');
  // The text's first character stands in column 13, so screen column c is index c - 13; three
  // characters replace three, which keeps the width.
  if (not_applicable)
    text.replace(box::kNotesColumn - kBoxColumn - 1, 3, "N/A");
  return kSingleVertical + text + kSingleVertical;
}

}  // namespace

void DrawStatusBox(Screen& screen) {
  // The title line does not go through Row and is not padded, so its literal must itself be
  // exactly 55 characters long.
  const std::string lines[] = {
      Rule(kDoubleTopLeft, kDoubleTopRight),
      kDoubleVertical +
          std::string(
              " VESKAR version 0.1\xE1 Program written by: Quarvelothine ") +
          kDoubleVertical,
      Rule(kDoubleBottomLeft, kDoubleBottomRight),
      Rule(kMixedTopLeft, kMixedTopRight),
      Row(" File Type:"),
      Row(""),
      Row(" Process          % Done   Status   Notes"),
      Row(" =======          ======   ======   ====="),
      Row(" CONVERTING", true),
      Row(" CHECKING"),
      Row(" MAKING DIZ's", true),
      Row(" INSERTING DIZ's"),
      Row(""),
      Rule(kMixedBottomLeft, kMixedBottomRight),
  };
  screen.Clear();
  screen.EndLine();
  for (const std::string& line : lines) {
    screen.ColumnTab(kBoxColumn);
    screen.PrintText(line);
    screen.EndLine();
  }
}

}  // namespace veskar
