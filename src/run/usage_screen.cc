/*
 * Prints a fixed table of lines from the top of a cleared screen. The strings are already in code
 * page 437 and go to the screen as they stand, and the connecting strokes of the drawing meet only
 * while the spacing inside the strings is kept.
 */
#include "run/usage_screen.h"

namespace veskar {
namespace {

// \xE1 is the sharp s of "0.1ß" in code page 437.
constexpr const char* kUsageLines[] = {
    "VESKAR Import DIZ's to ZIP's Utility   Version 0.1\xE1   07-16-95",
    "Program written by: Quarvelothine",
    "",
    "Usage:  VESKAR Filelist /File Format Code",
    "",
    "Simple Usage:   VESKAR Filelist /File Format Code",
    "                  |       |             |",
    "Program -----------       |             |",
    "                          |             |",
    "Name of the file          |             |",
    "with the descriptions -----             |",
    "                                        |",
    "Code needed for VESKAR                  |",
    "to work correctly -----------------------",
    "",
    "File Format Codes (FFC)",
    "/DEF   Default Format: Use on FILES.BBS type lists.",
    "/PCB   PCBoard Format: Use on DIR##. type lists.",
    "/RBBS     RBBS Format: Use on ##.DIR type lists.",
    "/SF   SpitFire Format: Use on SFFILES.BBS type lists.",
    "",
    "Refere to Manual for more information on FFC's.",
    "",
};

}  // namespace

void ShowUsageScreen(Screen& screen) {
  screen.Clear();
  // An empty string still takes up a row through EndLine, so the last one leaves row 23 blank and
  // the cursor on row 24.
  for (const char* line : kUsageLines) {
    screen.PrintText(line);
    screen.EndLine();
  }
}

}  // namespace veskar
