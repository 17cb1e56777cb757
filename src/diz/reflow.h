// The description formatting: every description file FILENAME.DOC names is
// rewritten in place from its one long line into the final form that goes
// into the archive as FILE_ID.DIZ:
// - the words (the pieces between blanks, so two blanks leave an empty word)
//   in order, each followed by exactly one blank;
// - a line takes a word only while it holds at most 40 characters up to the
//   end of that word; a longer word stands alone on its line;
// - no leading blanks and no empty lines, except that a line that held only
//   blanks stays as an empty line; an empty description gives an empty file.
#pragma once

#include "shell/workplace.h"

namespace veskar {

// Runs the split, re-flow and tidy passes, each over every description
// file, through the scratch file TEMP.$$$, which is gone afterwards.
void FormatDescriptions(Workplace& w);

}  // namespace veskar
