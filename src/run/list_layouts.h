// The layouts of file list VESKAR reads, one record each: everything the
// command line, the run sequence, the format guard and --import need to
// know of a layout stands in its record, and they take it from the table.
// A new layout is a record here (with its converter in src/convert and,
// for --import, its entry writer in src/diz/imported_entry).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "diz/imported_entry.h"
#include "shell/workplace.h"

namespace veskar {

// Reads the sysop's list `list_name` and writes the working list
// FILELIST.DOC (src/convert/converters.h).
using ListConverter = void (*)(Workplace& w, std::string_view list_name);

struct ListLayout {
  // The format code that picks it, in capitals: a "/" and at most four
  // letters, as the command line reads a code from its first "/" on.
  std::string_view code;
  // Picked by the code with --extended; a code has at most one of each.
  bool extended = false;
  // How its list files are named ("DIR##.": DIR1., DIR12.).
  std::string_view list_files;
  // What the format guard calls a list of this layout: "the list looks
  // like a PCBoard DIR##. list".
  std::string_view looks_like;
  ListConverter convert = nullptr;
  // The column an entry line's description is taken from, where the reading
  // takes it from a fixed column and so may cut a word of a list of another
  // layout; 0 where it begins after the blanks behind the name (or behind
  // the fields it skips).
  size_t description_column = 0;
  // An entry runs on over the lines below it that begin with a blank.
  bool continuation_lines = false;
  // --keep-lines keeps its continuation lines apart.
  bool keeps_lines = false;
  // Writes the lines --import adds for an archive; null where --import
  // cannot add an entry to such a list.
  EntryWriter write_entry = nullptr;
};

// Every layout, in the order the sysop is told of them.
std::span<const ListLayout> ListLayouts();

// The layout `code` picks, with --extended or without; null when it picks
// none (an unknown code, or --extended with a code that has no such
// layout).
const ListLayout* LayoutOf(std::string_view code, bool extended = false);

// The codes the sysop may type: "/DEF, /PCB, /RBBS or /SF".
std::string KnownCodes();

// Why --extended, --keep-lines or --import cannot go with `code`
// ("--extended goes with /DEF only"); empty when they can.
std::string WhyNotWithCode(std::string_view code, bool extended,
                           bool keep_lines, bool import);

}  // namespace veskar
