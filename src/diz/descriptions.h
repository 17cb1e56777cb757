// The description step: each entry's description goes, as one plain line,
// into the description file FILENAME.DOC names for it.
#pragma once

#include "shell/workplace.h"

namespace veskar {

// Writes 1.TXT to n.TXT from FILELIST.DOC and FILENAME.DOC. Before the first
// of them it makes sure none of 1.TXT to `found_count`.TXT is there already,
// in any letter case: a taken name is the error stop "File already exists"
// naming every taken file, and nothing is written.
void WriteDescriptions(Workplace& w, float found_count);

}  // namespace veskar
