// The usage screen, shown for every command line the program cannot use.
#pragma once

#include "base/screen.h"

namespace veskar {

// Clears the screen and prints the 23 lines of the usage screen from row 1,
// leaving the cursor at column 1 of row 24. Touches no file.
void ShowUsageScreen(Screen& screen);

}  // namespace veskar
