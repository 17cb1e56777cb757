// The command line: the tail the program was given, and the checks that
// either accept it (a file list name and a file format code) or refuse it
// with the usage screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// The arguments joined by single blanks form the command tail; leading
// blanks are dropped, the tail ends at the first CR or NUL, and a to z are
// raised to capitals. Trailing blanks stay.
std::string CommandTail(const std::vector<std::string>& arguments);

struct CommandLine {
  bool accepted = false;
  std::string list_name;  // everything before the first blank; may be empty
  // The format code, as the table of layouts spells it (run/list_layouts.h).
  std::string code = "/DEF";
  // --extended: with /DEF the list is an extended FILES.BBS (fields behind
  // the name, continuation lines). The layout is the one of the code and
  // this (LayoutOf).
  bool extended = false;
  // The list was given as a Linux path (`/srv/bbs/area1/FILES.BBS /DEF`):
  // `list_name` is the path as typed, opened as it stands.
  bool list_is_path = false;
  // Why a refused command line cannot be used, in one line for standard
  // error; empty for an accepted one and for one that asks for help.
  std::string refusal;
};

// The checks, in order: empty tail; no "/"; the whole tail "/?" or "/H";
// then the name is cut before the first blank and the code is the five
// characters from the first "/", right-trimmed, which must be exactly the
// code of a layout: "/DEF", "/PCB", "/RBBS" or "/SF".
CommandLine CheckCommandLine(std::string_view tail);

// Whether the tail asks for the usage screen, rather than being a command
// line VESKAR cannot use: exactly "/?" or "/H" (typed in any case). The
// options -h and --help ask for it too; they never reach the tail.
bool AskedForHelp(std::string_view tail);

// Why `path` is no file that a list can be read from ("No such file or
// directory", "not a file"); empty when it is a regular file.
using PathLook = std::function<std::string(const std::string& path)>;

// The command line of the words that make the tail. The DOS reading
// (CheckCommandLine) comes first; where it finds no format code and the
// words are a path to an existing file followed by one format code in any
// letter case (`/srv/bbs/area1/FILES.BBS /DEF`, `./FILES.BBS /pcb`), that
// path is the list, as typed. A line that neither reading takes says why
// in `refusal`.
CommandLine ReadCommandLine(const std::vector<std::string>& words,
                            const PathLook& look);

}  // namespace veskar
