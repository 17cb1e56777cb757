#include "run/options.h"

namespace veskar {
namespace {

enum class Takes { kNothing, kArgument };

// An option added after others that begin the same way is named in full
// only, so that their shortest forms keep their meaning (--fo is --force).
enum class Shortened { kAllowed, kNever };

struct Known {
  char short_name;  // 0 when there is none
  std::string_view long_name;
  Takes takes;
  Shortened shortened = Shortened::kAllowed;
};

constexpr Known kKnown[] = {
    {'n', "dry-run", Takes::kNothing},
    {'k', "keep", Takes::kNothing},
    {'t', "test", Takes::kNothing},
    {'q', "quiet", Takes::kNothing},
    {'h', "help", Takes::kNothing},
    {'r', "report", Takes::kArgument},
    {'C', "directory", Takes::kArgument},
    {0, "extended", Takes::kNothing},
    {0, "force", Takes::kNothing},
    {0, "version", Takes::kNothing},
    {0, "undo", Takes::kNothing},
    {0, "utf8", Takes::kNothing},
    {0, "keep-lines", Takes::kNothing},
    {0, "import", Takes::kNothing},
    {0, "import-width", Takes::kArgument},
    {0, "formats", Takes::kNothing, Shortened::kNever},
    {0, "skip-format", Takes::kArgument},
    {0, "keep-journals", Takes::kArgument, Shortened::kNever},
    {0, "program-timeout", Takes::kArgument},
    {0, "areas", Takes::kArgument},
    {'j', "jobs", Takes::kArgument},
};

// The formats of --skip-format's list; a name VESKAR does not know refuses
// the command line.
void SetSkippedFormats(Options& options, std::string_view list) {
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const ArchiveFormat format = FormatNamed(name);
    if (format == ArchiveFormat::kNone) {
      std::string known;
      for (ArchiveFormat f : ShownFormats())
        known += (known.empty() ? "" : ", ") + std::string(FactsOf(f).name);
      if (options.refusal.empty())
        options.refusal =
            "--skip-format: " +
            (name.empty() ? std::string("an empty name") : std::string(name)) +
            " is no archive format VESKAR knows (" + known + ")";
      return;
    }
    options.skipped_formats.push_back(format);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

void SetKeptJournals(Options& options, std::string_view count) {
  size_t n = 0;
  bool number = !count.empty() && count.size() <= 9;
  for (char c : count) {
    number = number && c >= '0' && c <= '9';
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (number) {
    options.keep_journals = n;
  } else if (options.refusal.empty()) {
    options.refusal = "--keep-journals takes a number of runs (0 keeps all): " +
                      std::string(count);
  }
}

// A whole number of seconds from 1 to kMostProgramTimeout, in decimal
// digits alone; none otherwise.
std::optional<int> Seconds(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds < 1 || seconds > kMostProgramTimeout) return std::nullopt;
  return seconds;
}

// Sets what `known` sets; the reason where its argument cannot be used.
std::string Set(Options& options, const Known& known, std::string argument) {
  switch (known.short_name) {
    case 'n':
      options.dry_run = true;
      return "";
    case 'k':
      options.keep = true;
      return "";
    case 't':
      options.test = true;
      return "";
    case 'q':
      options.quiet = true;
      return "";
    case 'h':
      options.help = true;
      return "";
    case 'r':
      options.report = std::move(argument);
      return "";
    case 'C':
      options.directory = std::move(argument);
      return "";
    case 'j':
      options.jobs = std::move(argument);
      return "";
  }
  if (known.long_name == "extended") options.extended = true;
  if (known.long_name == "force") options.force = true;
  if (known.long_name == "version") options.version = true;
  if (known.long_name == "undo") options.undo = true;
  if (known.long_name == "utf8") options.utf8 = true;
  if (known.long_name == "keep-lines") options.keep_lines = true;
  if (known.long_name == "import") options.import = true;
  if (known.long_name == "import-width") {
    // A width of one line of the list: a word of a DIZ must fit.
    const bool digits =
        !argument.empty() && argument.size() <= 3 &&
        argument.find_first_not_of("0123456789") == std::string::npos;
    const int width = digits ? std::stoi(argument) : 0;
    if (width < 10 || width > 200)
      options.refusal = "--import-width takes a number from 10 to 200";
    else
      options.import_width = static_cast<size_t>(width);
  }
  if (known.long_name == "formats") options.formats = true;
  if (known.long_name == "areas") options.areas = std::move(argument);
  if (known.long_name == "skip-format") SetSkippedFormats(options, argument);
  if (known.long_name == "keep-journals") SetKeptJournals(options, argument);
  if (known.long_name == "program-timeout") {
    options.program_timeout = Seconds(argument);
    if (!options.program_timeout)
      return "--program-timeout takes a number of seconds from 1 to " +
             std::to_string(kMostProgramTimeout) + ": " + argument;
  }
  return "";
}

// The one option that `name` names exactly or as the prefix of only one.
// Where it is the prefix of an option and of longer ones that begin with
// that option's whole name (--ke: keep and keep-lines), it names that
// option, as it did before the longer ones came.
const Known* FindLong(std::string_view name) {
  auto shortens = [name](const Known& known) {
    return !name.empty() && known.shortened == Shortened::kAllowed &&
           known.long_name.starts_with(name);
  };
  const Known* shortest = nullptr;
  int prefixes = 0;
  for (const Known& known : kKnown) {
    if (known.long_name == name) return &known;
    if (shortens(known)) {
      if (!shortest || known.long_name.size() < shortest->long_name.size())
        shortest = &known;
      ++prefixes;
    }
  }
  if (prefixes == 0) return nullptr;
  for (const Known& known : kKnown)
    if (shortens(known) && !known.long_name.starts_with(shortest->long_name))
      return nullptr;
  return shortest;
}

const Known* FindShort(char c) {
  for (const Known& known : kKnown)
    if (known.short_name == c) return &known;
  return nullptr;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  auto refuse = [&options](std::string why) {
    if (!why.empty() && options.refusal.empty())
      options.refusal = std::move(why);
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--") {
      options.tail_words.insert(options.tail_words.end(),
                                arguments.begin() + i + 1, arguments.end());
      break;
    }
    if (word.empty() || word[0] != '-') {
      options.tail_words.push_back(word);
      continue;
    }
    if (word.starts_with("--")) {
      std::string_view body = std::string_view(word).substr(2);
      size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      const Known* known = FindLong(name);
      if (!known) {
        refuse("unknown option: --" + std::string(name));
      } else if (known->takes == Takes::kNothing) {
        if (equals != std::string_view::npos)
          refuse("option --" + std::string(known->long_name) +
                 " takes no argument");
        refuse(Set(options, *known, {}));
      } else if (equals != std::string_view::npos) {
        refuse(Set(options, *known, std::string(body.substr(equals + 1))));
      } else if (i + 1 < arguments.size()) {
        refuse(Set(options, *known, arguments[++i]));
      } else {
        refuse("option --" + std::string(known->long_name) +
               " needs an argument");
      }
      continue;
    }
    // A bundle of short options; one that takes an argument takes the rest
    // of the word or, when that is empty, the next word.
    if (word.size() == 1) refuse("unknown option: -");
    for (size_t at = 1; at < word.size(); ++at) {
      const Known* known = FindShort(word[at]);
      if (!known) {
        refuse(std::string("unknown option: -") + word[at]);
        break;
      }
      if (known->takes == Takes::kNothing) {
        refuse(Set(options, *known, {}));
        continue;
      }
      if (at + 1 < word.size()) {
        refuse(Set(options, *known, word.substr(at + 1)));
      } else if (i + 1 < arguments.size()) {
        refuse(Set(options, *known, arguments[++i]));
      } else {
        refuse(std::string("option -") + word[at] + " needs an argument");
      }
      break;
    }
  }
  return options;
}

std::string_view OptionsSummary() {
  return "Options (anywhere on the command line; -- ends them):\n"
         "  -n, --dry-run      show what a run would do; change nothing\n"
         "  -k, --keep         leave archives that hold their own "
         "FILE_ID.DIZ as they are\n"
         "  -t, --test         test every entry of an archive before it is "
         "updated\n"
         "  -r, --report FILE  write a report of every entry and archive "
         "(- is stdout)\n"
         "  -C DIR             run in the file area DIR\n"
         "  -q, --quiet        no status box; standard error and the report "
         "only\n"
         "      --extended     with /DEF: a FILES.BBS with size, date and "
         "counter fields\n"
         "                     and indented continuation lines\n"
         "      --force        run even when the list seems to be in another "
         "format\n"
         "      --utf8         the list is UTF-8; the FILE_ID.DIZ is written "
         "in code\n"
         "                     page 437\n"
         "      --keep-lines   with /PCB or --extended: a description line of "
         "at most 45\n"
         "                     characters stays a line of its own\n"
         "      --import       add the unlisted archives to the list, each "
         "described by\n"
         "                     its own FILE_ID.DIZ (or DESC.SDI)\n"
         "      --import-width N\n"
         "                     the width of an imported one-line description "
         "(45)\n"
         "  -h, --help         this screen\n"
         "      --undo         undo the last run in the area (with -n: show "
         "what it\n"
         "                     would do)\n"
         "      --areas FILE   serve every area of the table FILE (- is "
         "stdin): a folder,\n"
         "                     a list, a format code and that area's "
         "options a line\n"
         "  -j, --jobs N       with --areas: N areas at once (default the "
         "cores, at most 8)\n"
         "      --version      the program's version, and the archive "
         "formats as --formats\n"
         "      --formats      each archive format and the program found "
         "to write it\n"
         "      --skip-format LIST\n"
         "                     leave the archives of these formats "
         "(rar,zoo,ace) as they\n"
         "                     are, reported skipped\n"
         "      --keep-journals N\n"
         "                     keep the journals of the area's last N runs "
         "(10; 0 keeps\n"
         "                     all)\n"
         "      --program-timeout SECONDS\n"
         "                     how long arj, 7zz and the other formats' "
         "programs may run\n"
         "                     (default 120, and a second more for each MiB "
         "of the\n"
         "                     archive)\n"
         "See veskar(1) for the report's format and the exit statuses.\n";
}

}  // namespace veskar
