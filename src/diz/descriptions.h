// The description step: each entry's description goes, in its final form
// (FormDescription), into the description file FILENAME.DOC names for it.
// Each file is written once: one open, one write for all but the longest,
// one close. The files stay on disk for the insertion's batch, which an
// outside interpreter may run.
#pragma once

#include "shell/workplace.h"

namespace veskar {

// Writes 1.TXT to n.TXT from FILELIST.DOC and FILENAME.DOC. Before the first
// of them it makes sure none of 1.TXT to `found_count`.TXT is there already,
// in any letter case: a taken name is the error stop "File already exists"
// naming every taken file, and nothing is written. With --utf8, the log
// hears of each archive whose description held characters code page 437
// lacks. Returns whether, without --utf8, the descriptions read as UTF-8
// with characters beyond ASCII (Utf8Look), which the FILE_ID.DIZ files then
// hold as they are.
bool WriteDescriptions(Workplace& w, float found_count);

}  // namespace veskar
