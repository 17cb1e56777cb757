// The program's GNU-style options: the Linux face of a run, around the DOS
// command tail. Options are recognised wherever they stand, as GNU tools do
// (`veskar FILES.BBS /DEF -n` is a dry run); `--` ends them, so that a list
// whose name begins with `-` can be given. Every other word goes, in order,
// into the DOS command tail.
#pragma once

#include <cstddef>
#include <optional>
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

  // The words that make the DOS command tail.
  std::vector<std::string> tail_words;

  // Set when the arguments cannot be used: a word that begins with `-` and
  // is no option, or an option that lacks its argument. Says why.
  std::string refusal;
};

// The longest time --program-timeout takes, in seconds: a day.
constexpr int kMostProgramTimeout = 24 * 60 * 60;

// Reads the arguments (without the program's name). Long options may be
// abbreviated to any prefix that names one option; an option's argument
// follows it as the next word or, for a long option, after `=`; short
// options may be bundled (`-nk`, `-rREPORT`).
Options ParseOptions(const std::vector<std::string>& arguments);

// The short list of the options shown after the usage screen for --help.
std::string_view OptionsSummary();

}  // namespace veskar
