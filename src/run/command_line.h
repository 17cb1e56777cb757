// The command line: the tail the program was given, and the checks that
// either accept it (a file list name and a file format code) or refuse it
// with the usage screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// The arguments joined by single blanks form the command tail; leading
// blanks are dropped, the tail ends at the first CR or NUL, and a to z are
// raised to capitals. Trailing blanks stay.
std::string CommandTail(const std::vector<std::string>& arguments);

enum class FormatCode { kDef, kPcb, kRbbs, kSf };

struct CommandLine {
  bool accepted = false;
  std::string list_name;  // everything before the first blank; may be empty
  FormatCode code = FormatCode::kDef;
  // With /DEF: the list is an extended FILES.BBS (fields behind the name,
  // continuation lines).
  bool extended = false;
};

// The checks, in order: empty tail; no "/"; the whole tail "/?" or "/H";
// then the name is cut before the first blank and the code is the five
// characters from the first "/", right-trimmed, which must be exactly
// "/DEF", "/PCB", "/RBBS" or "/SF".
CommandLine CheckCommandLine(std::string_view tail);

// Whether the tail asks for the usage screen, rather than being a command
// line VESKAR cannot use: exactly "/?" or "/H" (typed in any case). The
// options -h and --help ask for it too; they never reach the tail.
bool AskedForHelp(std::string_view tail);

}  // namespace veskar
