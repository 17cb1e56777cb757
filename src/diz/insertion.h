// The insertion batch: for every FILENAME.DOC record, a three-line TEMP.BAT
// renames the description file to FILE_ID.DIZ and has the archive's
// archiver add it: PKZIP -A for a ZIP archive, and the DOS command of its
// format for any other (ARJ A -Y, LHA A, ARC A, 7Z A, TGZ A; RAR A, ZOO A
// and ACE A, which the archiver refuses with the reason); the INSERTING
// DIZ's row shows the progress and the outcome.
#pragma once

#include <string>
#include <vector>

#include "shell/workplace.h"

namespace veskar {

// Inserts every description, cleans up TEMP.BAT and FILENAME.DOC, and shows
// "Done.." and then "Program Complete." on row 13, or, when some archive was
// not updated, their number followed by "NOT UPDATED!". A FILE_ID.DIZ
// already in the directory is the error stop "File already exists" before
// anything is touched. Returns the archives not updated, in list order.
std::vector<NotUpdated> InsertDescriptions(Workplace& w, float found_count);

}  // namespace veskar
