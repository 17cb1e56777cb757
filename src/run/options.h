// The program's GNU-style options: the Linux face of a run, around the DOS
// command tail. Options are recognised wherever they stand, as GNU tools do
// (`veskar FILES.BBS /DEF -n` is a dry run); `--` ends them, so that a list
// whose name begins with `-` can be given. Every other word goes, in order,
// into the DOS command tail.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/formats.h"

namespace veskar {

struct Options {
  bool dry_run = false;     // -n, --dry-run
  bool keep = false;        // -k, --keep
  bool test = false;        // -t, --test
  bool quiet = false;       // -q, --quiet
  bool extended = false;    // --extended
  bool force = false;       // --force
  bool help = false;        // -h, --help
  bool version = false;     // --version
  bool formats = false;     // --formats, never shortened
  bool undo = false;        // --undo
  bool utf8 = false;        // --utf8
  bool keep_lines = false;  // --keep-lines
  bool import = false;      // --import
  // --import-width N: an imported one-line description's width.
  size_t import_width = 45;
  // -r FILE, --report FILE; "-" is standard output.
  std::optional<std::string> report;
  // -C DIR, --directory DIR.
  std::optional<std::string> directory;
  // --skip-format LIST: the formats, named as --formats names them in any
  // letter case and separated by commas, whose archives are left as they
  // are; the option may be given again.
  std::vector<ArchiveFormat> skipped_formats;
  // --keep-journals N: how many runs' journals of the area a run keeps;
  // 0 keeps them all.
  std::optional<size_t> keep_journals;
  // --program-timeout SECONDS: how long a format's own program (arj, 7zz,
  // ...) may run, before a second more for each MiB of the archive.
  std::optional<int> program_timeout;
  // --areas FILE: the table of a board's areas; "-" is standard input.
  std::optional<std::string> areas;
  // -j N, --jobs N: how many areas at once, as given.
  std::optional<std::string> jobs;

  // The words that make the DOS command tail.
  std::vector<std::string> tail_words;

  // Set when the arguments cannot be used: a word that begins with `-` and
  // is no option, or an option that lacks its argument. Says why.
  std::string refusal;
};

// The longest time --program-timeout takes, in seconds: a day.
constexpr int kMostProgramTimeout = 24 * 60 * 60;

// Sets what no plain field of Options can take: a number checked, a list
// split. Returns why the argument cannot be used; empty when it can. (An
// option that takes no argument gets an empty one.)
using OptionSetter = std::string (*)(Options& options,
                                     const std::string& argument);

// An option added after others that begin the same way is named in full
// only, so that their shortest forms keep their meaning (--fo is --force).
enum class Shortened { kAllowed, kNever };

// Which of an option's names the help and the manual show; the other works
// all the same.
enum class Shown { kBothNames, kShortNameOnly };

// One option: its names, its argument, its line of the help and what it
// sets. Exactly one of `flag`, `text` and `setter` is given: a flag takes no
// argument, a text takes one, a setter either.
struct OptionRow {
  char short_name = 0;  // 0 when there is none
  std::string_view long_name = {};
  // The argument's name in the help ("FILE"); empty when it takes none.
  std::string_view argument = {};
  // What the help says of it, its lines parted by '\n'.
  std::string_view help = {};
  bool Options::*flag = nullptr;
  std::optional<std::string> Options::*text = nullptr;
  OptionSetter setter = nullptr;
  Shortened shortened = Shortened::kAllowed;
  Shown shown = Shown::kBothNames;
};

// Every option, in the order the help and the manual list them.
std::span<const OptionRow> OptionTable();

// Whether every row of `table` sets one thing, takes an argument as what it
// sets needs, and has names no other row has: a short letter given twice
// would leave the second row unreachable.
constexpr bool WellFormed(std::span<const OptionRow> table) {
  for (size_t i = 0; i < table.size(); ++i) {
    const OptionRow& row = table[i];
    const int targets =
        (row.flag != nullptr) + (row.text != nullptr) + (row.setter != nullptr);
    if (targets != 1 || row.long_name.empty() ||
        (row.flag && !row.argument.empty()) ||
        (row.text && row.argument.empty()))
      return false;
    for (size_t j = 0; j < i; ++j)
      if (table[j].long_name == row.long_name ||
          (row.short_name != 0 && table[j].short_name == row.short_name))
        return false;
  }
  return true;
}

// Reads the arguments (without the program's name) by the options of
// `table`. Long options may be abbreviated to any prefix that names one
// option; an option's argument follows it as the next word or, for a long
// option, after `=`; short options may be bundled (`-nk`, `-rREPORT`). Where
// several words cannot be used, the refusal names the first.
Options ParseOptions(const std::vector<std::string>& arguments,
                     std::span<const OptionRow> table = OptionTable());

// The short list of the options shown after the usage screen for --help: a
// line for each option of `table`, its help from the 22nd column.
std::string OptionsSummary(std::span<const OptionRow> table = OptionTable());

}  // namespace veskar
