// `veskar --areas FILE`: every area of a board's table served in one call.
// Each area is a run of its own, the program itself started again in a
// child process with the area's folder (-C), list, code and options, so
// that it keeps everything a single run has: its marker and lock, its
// journal, its clean-up after a killed run, its signals. Several run at
// once (-j). Their reports are gathered into one in the table's order,
// whatever order they ended in, with a summary line per area and one for
// the board, which standard error gets too unless -q; the board's exit
// status is the worst of the areas'.
#pragma once

#include <string>
#include <vector>

#include "base/terminal.h"
#include "run/area_table.h"
#include "run/options.h"
#include "run/program.h"

namespace veskar {

// How many areas run at once without -j: the cores, at most this.
inline constexpr int kMostAreasAtOnce = 8;

// Serves the table `options.areas` names with the options of the command
// line (or, with --undo, undoes the last run of each area). The report,
// where one is asked for, goes to `report_file` or, without one, to
// standard output. `environment` is what each area's run is started with.
// Returns the exit status: 64 for a table that cannot be served (nothing
// is touched then), else the worst of the areas (1 over 2 over 0; a busy
// area counts as 2), or 128 plus the signal that stopped the board.
// The arguments one area's run is started with: quiet, in its folder, the
// options of the command line that hold for every area, then the area's
// own, its list and its code.
std::vector<std::string> AreaRunArguments(const Options& options,
                                          const Area& area);

int RunBoard(const Options& options, Terminal& terminal,
             ReportFile* report_file, char* const* environment);

}  // namespace veskar
