// --import: before the list is read, each archive of the area that the list
// lacks and that holds a FILE_ID.DIZ (or, lacking one, a DESC.SDI) at its
// top is given an entry in the list, in the list's own layout, made from
// that file. The list is replaced as an archive is, its old bytes in the
// run's journal first; a dry run keeps the new list in its overlay.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "base/directory.h"
#include "base/run_log.h"
#include "diz/imported_entry.h"
#include "run/journal.h"
#include "run/list_layouts.h"

namespace veskar {

// The archives of the directory, by their names on disk in the order of
// their names in capitals. A name ending in .ZIP is taken for a ZIP
// archive, as the listing of *.ZIP takes it; any other file is one when its
// first bytes show a format VESKAR knows, a self-extractor's by what
// follows its program (a symbolic link is not read, nor a hidden file,
// which the listing does not show either).
std::vector<std::string> ArchivesOf(Directory& directory);
// The same archives handed to `visit` one at a time, in no order.
void ForEachArchive(Directory& directory,
                    const std::function<void(const std::string&)>& visit);

struct ImportRequest {
  std::string list_name;  // as the command line names it
  bool list_is_path = false;
  // The list's layout, whose writer makes each entry; one without a
  // writer adds none.
  const ListLayout* layout = nullptr;
  size_t width = kImportWidth;
  bool utf8 = false;     // the list is UTF-8: the DIZ's CP437 is made so
  bool dry_run = false;  // `directory` is an overlay: nothing reaches the disk
};

struct ImportOutcome {
  // Why the list could not be read or replaced, which ends the run before
  // anything else is written; empty when it went as it should.
  std::string stop;
  // The archives whose description file could not be taken, and why, for
  // standard error.
  std::vector<std::pair<std::string, std::string>> failed;
};

// Adds the entries. `journal` (none in a dry run) keeps the list's old
// bytes; `log`, if any, hears of each archive the list lacked;
// `between_archives` is called before each archive is read (where a run
// that a signal asks to end ends, the list as it was).
ImportOutcome ImportUnlisted(Directory& directory, Archiver& archiver,
                             RunJournal* journal, const ImportRequest& request,
                             RunLog* log,
                             const std::function<void()>& between_archives);

}  // namespace veskar
