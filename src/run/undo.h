// `veskar --undo`: the last run in the file area that is not yet undone,
// undone from its journal. Each archive that still holds exactly the
// FILE_ID.DIZ the run wrote gets back what it held before (or loses the
// entry the run added); one changed since is left alone.
#pragma once

#include <string>

#include "archive/archiver.h"
#include "base/terminal.h"
#include "run/program.h"

namespace veskar {

struct UndoPlace {
  std::string journal_folder;  // where the journals are
  std::string real_path;       // of the area, the current directory
  std::string name_prefix;     // before each archive's name (-C's folder)
};

// Undoes, through `archiver` (which only vets for `-n`), and reports one line
// per archive, "restored", "kept" (changed since) or "failed", to
// `report_file` or, without one, standard output. Returns the exit status:
// 2 when an archive was not restored, 1 when the journal cannot be read.
int RunUndo(const UndoPlace& place, bool dry_run, Archiver& archiver,
            Terminal& terminal, ReportFile* report_file);

}  // namespace veskar
