// Numbering, naming and pairing: every entry of the working list gets a
// number, a description-file name made of it, and a FILENAME.DOC record that
// pairs its archive name with that file name. Entry n is the n-th line of
// FILELIST.DOC, of NUMFILE.DOC and the n-th record of FILENAME.DOC; the steps
// keep them in step by reading side by side.
#pragma once

#include "shell/workplace.h"

namespace veskar {

// Writes NUMFILE.DOC: the number text of 1 to `found_count`, one a line.
void NumberEntries(Workplace& w, float found_count);

// Rewrites NUMFILE.DOC as the names 1.TXT, 2.TXT, ...: writes them to
// TEMP.$$$, deletes NUMFILE.DOC and has the command interpreter run
// "REN TEMP.$$$ NUMFILE.DOC" (whose failure shows as a missing NUMFILE.DOC
// in the pairing step).
void NameDescriptionFiles(Workplace& w);

// Writes FILENAME.DOC, one record (archive name, description-file name) per
// NUMFILE.DOC line, and deletes NUMFILE.DOC.
void PairNames(Workplace& w);

}  // namespace veskar
