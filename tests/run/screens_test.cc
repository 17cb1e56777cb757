/*
 * Checks the status box and the usage text by drawing each on a Screen model and comparing the
 * whole picture. The transcript gives the text in UTF-8, while Row gives the code page 437 bytes,
 * one for each cell. Rows and columns count from 1 but substr offsets from 0, so column 12 is
 * offset 11.
 */
#include <gtest/gtest.h>

#include "base/number.h"
#include "base/screen.h"
#include "run/status_box.h"
#include "run/usage_screen.h"

namespace veskar {
namespace {

std::string Utf8Rows(const Screen& screen) { return screen.Transcript(); }

TEST(StatusBoxTest, DrawsTheFourteenLinesFromColumnTwelve) {
  Screen screen;
  // Must be gone afterwards: the expected picture begins with an empty row.
  screen.PrintText("left over from before");
  DrawStatusBox(screen);
  const char* expected =
      "\n"
      "           ╔═══════════════════════════════════════════════════════╗\n"
      "           ║ VESKAR version 0.1ß Program written by: Quarvelothine ║\n"
      "           ╚═══════════════════════════════════════════════════════╝\n"
      "           ╒═══════════════════════════════════════════════════════╕\n"
      "           │ File Type:                                            │\n"
      "           │                                                       │\n"
      "           │ Process          % Done   Status   Notes              │\n"
      "           │ =======          ======   ======   =====              │\n"
      "           │ CONVERTING                         N/A                │\n"
      "           │ CHECKING                                              │\n"
      "           │ MAKING DIZ's                       N/A                │\n"
      "           │ INSERTING DIZ's                                       │\n"
      "           │                                                       │\n"
      "           ╘═══════════════════════════════════════════════════════╛\n";
  EXPECT_EQ(Utf8Rows(screen), expected);
  // The empty first row and the fourteen lines of the box fill rows 1 to 15, which leaves the
  // cursor at the start of row 16.
  EXPECT_EQ(screen.row(), 16);
  EXPECT_EQ(screen.column(), 1);
  // The frame is code page 437 bytes in the model.
  EXPECT_EQ(screen.Row(2).substr(11, 2), "\xC9\xCD");
  EXPECT_EQ(screen.Row(3).substr(31, 1), "\xE1");
  // The bottom right corner: eleven blanks, the left corner and 55 bars put it at offset 67.
  EXPECT_EQ(screen.Row(15).substr(67, 1), "\xBE");
}

// Ties the box constants to the drawn headings, so that moving one without the other fails.
TEST(StatusBoxTest, CellsLandWhereTheHeadingsAre) {
  Screen screen;
  DrawStatusBox(screen);
  screen.ShowAt(box::kCheckingRow, box::kPercentColumn, NumberText(100));
  screen.ShowAt(box::kCheckingRow, box::kStatusColumn, "Done..");
  EXPECT_EQ(screen.Row(8).substr(30, 6), "% Done");
  EXPECT_EQ(screen.Row(8).substr(39, 6), "Status");
  EXPECT_EQ(screen.Row(8).substr(48, 5), "Notes");
  // The number brings a leading blank, so 100 starts one cell after the heading does, at offset
  // 31. "Done.." starts at offset 39, right under "Status".
  EXPECT_EQ(screen.Row(11).substr(30, 15), " 100     Done..");
}

TEST(UsageScreenTest, PrintsTheTwentyThreeLines) {
  Screen screen;
  // Starts away from the top with text on the screen, so the test fails unless the usage screen
  // clears it and begins at row 1.
  screen.PlaceCursor(20, 5);
  screen.PrintText("old text");
  ShowUsageScreen(screen);
  const char* expected =
      "VESKAR Import DIZ's to ZIP's Utility   Version 0.1ß   07-16-95\n"
      "Program written by: Quarvelothine\n"
      "\n"
      "Usage:  VESKAR Filelist /File Format Code\n"
      "\n"
      "Simple Usage:   VESKAR Filelist /File Format Code\n"
      "                  |       |             |\n"
      "Program -----------       |             |\n"
      "                          |             |\n"
      "Name of the file          |             |\n"
      "with the descriptions -----             |\n"
      "                                        |\n"
      "Code needed for VESKAR                  |\n"
      "to work correctly -----------------------\n"
      "\n"
      "File Format Codes (FFC)\n"
      "/DEF   Default Format: Use on FILES.BBS type lists.\n"
      "/PCB   PCBoard Format: Use on DIR##. type lists.\n"
      "/RBBS     RBBS Format: Use on ##.DIR type lists.\n"
      "/SF   SpitFire Format: Use on SFFILES.BBS type lists.\n"
      "\n"
      "Refere to Manual for more information on FFC's.\n";
  EXPECT_EQ(Utf8Rows(screen), expected);
  // The expected text above has 22 lines, yet the cursor ends on row 24: the twenty-third line is
  // blank and leaves no trace in the transcript. Only this check covers it.
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
  // The sharp s of the version number is the single byte E1h in code page 437, though it takes two
  // bytes in the UTF-8 text above.
  EXPECT_EQ(screen.Row(1).substr(50, 1), "\xE1");
}

}  // namespace
}  // namespace veskar
