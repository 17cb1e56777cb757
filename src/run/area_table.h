// The table of a board's file areas that `--areas FILE` serves: one area a
// line, its folder, its list's name and its format code, then the options
// of that area alone (`/srv/bbs/games FILES.BBS /DEF --extended`). Words
// are separated by blanks or TABs; a word in double quotes may hold blanks
// (a folder "/srv/bbs/new files"); a word that begins with `#` starts a
// comment that runs to the end of the line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "run/options.h"

namespace veskar {

struct Area {
  int64_t line = 0;    // in the table, from 1
  std::string folder;  // as written
  std::string list;    // the list's name, as written
  std::string code;    // "/DEF", "/PCB", "/RBBS" or "/SF", in capitals
  // The area's own options, as written (`--keep`, `-t`), each one that a
  // single run takes for one area.
  std::vector<std::string> options;
};

// What the table reading learns of a folder: why it is none (empty when it
// is one) and, for one, its device and inode, which tell two spellings of
// the same folder apart from two folders.
struct FolderFacts {
  std::string why_not;
  dev_t device = 0;
  ino_t inode = 0;
};
using FolderLook = std::function<FolderFacts(const std::string& folder)>;

struct AreaTable {
  std::vector<Area> areas;  // in the table's order, each folder once
  // One line for each line that cannot be served, "LINE: why", in order;
  // a table with any of them is served not at all.
  std::vector<std::string> refusals;
};

// Reads the table's text. `look` tells about each area's folder as written;
// `global` is the options of the command line, which hold for every area
// and must go with each area's format code. Refused: a line that holds a
// control byte or an open quote, one with too few words or another word
// where an option should be, an unknown format code, an option that is the
// whole board's and not an area's (-r, -C, -q, -n, --undo, ...), options
// that do not go with the area's code (--extended with /PCB), a folder that
// is none, and a second line naming the same folder with another list or
// options (the same line twice is one area). No areas at all is refused
// too.
AreaTable ReadAreaTable(std::string_view text, const FolderLook& look,
                        const Options& global);

}  // namespace veskar
