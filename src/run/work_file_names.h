// The names a run writes in the current directory besides FILELIST.DOC:
// FILELIST.$$$, ZIPNAME.DOC, NUMFILE.DOC, TEMP.$$$, FILENAME.DOC, TEMP.BAT,
// FILE_ID.DIZ and the description files 1.TXT, 2.TXT, ... A file of the
// sysop's under one of them would be written over or deleted, so a run
// starts only when none is taken; and once it has started, whatever bears
// one of them is its own, to be removed however the run ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/directory.h"

namespace veskar {

// The marker a run holds in its directory (see RunGuard).
inline constexpr char kRunMarkerName[] = "VESKAR.RUN";

// Whether `name` (a bare name, any letter case) is a work file's.
bool IsWorkFileName(std::string_view name);

// Whether `name` (a bare name, any letter case) is one of the work files
// written again for each archive: the description files, TEMP.BAT and
// FILE_ID.DIZ. A few hundred bytes each, they are what a run under its own
// interpreter keeps in memory; the files the size of the list stay on disk.
bool IsArchiveWorkFileName(std::string_view name);

// Whether a file list of this name (as given on the command line) would be
// written over or deleted by a run: FILELIST.DOC, a work file's name or the
// marker's, wherever it stands.
bool IsReservedListName(std::string_view list_name);

// The entries of the current directory that bear a work file's name, as on
// disk and as the directory knows them, in no set order. A folder counts: no
// work file could be made in its place.
std::vector<DirEntry> WorkFilesPresent(Directory& directory);

}  // namespace veskar
