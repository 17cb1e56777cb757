#include "run/options.h"

namespace veskar {
namespace {

// The formats of --skip-format's list; a name VESKAR does not know refuses
// the command line, the formats before it taken.
std::string SetSkippedFormats(Options& options, const std::string& argument) {
  std::string_view list = argument;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const ArchiveFormat format = FormatNamed(name);
    if (format == ArchiveFormat::kNone) {
      std::string known;
      for (ArchiveFormat f : ShownFormats())
        known += (known.empty() ? "" : ", ") + std::string(FactsOf(f).name);
      return "--skip-format: " +
             (name.empty() ? std::string("an empty name") : std::string(name)) +
             " is no archive format VESKAR knows (" + known + ")";
    }
    options.skipped_formats.push_back(format);
    if (comma == std::string_view::npos) return "";
    list.remove_prefix(comma + 1);
  }
}

std::string SetKeptJournals(Options& options, const std::string& count) {
  size_t n = 0;
  bool number = !count.empty() && count.size() <= 9;
  for (char c : count) {
    number = number && c >= '0' && c <= '9';
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (!number)
    return "--keep-journals takes a number of runs (0 keeps all): " + count;
  options.keep_journals = n;
  return "";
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

std::string SetProgramTimeout(Options& options, const std::string& argument) {
  options.program_timeout = Seconds(argument);
  if (options.program_timeout) return "";
  return "--program-timeout takes a number of seconds from 1 to " +
         std::to_string(kMostProgramTimeout) + ": " + argument;
}

// A width of one line of the list: a word of a DIZ must fit.
std::string SetImportWidth(Options& options, const std::string& argument) {
  const bool digits =
      !argument.empty() && argument.size() <= 3 &&
      argument.find_first_not_of("0123456789") == std::string::npos;
  const int width = digits ? std::stoi(argument) : 0;
  if (width < 10 || width > 200)
    return "--import-width takes a number from 10 to 200";
  options.import_width = static_cast<size_t>(width);
  return "";
}

// Every option the program knows. A new one is a row here, its field in
// Options and its entry in the manual's OPTIONS section, which a test holds
// to this table, name, argument and order.
constexpr OptionRow kTable[] = {
    {.short_name = 'n',
     .long_name = "dry-run",
     .help = "show what a run would do; change nothing",
     .flag = &Options::dry_run},
    {.short_name = 'k',
     .long_name = "keep",
     .help = "leave archives that hold their own FILE_ID.DIZ as they are",
     .flag = &Options::keep},
    {.short_name = 't',
     .long_name = "test",
     .help = "test every entry of an archive before it is updated",
     .flag = &Options::test},
    {.short_name = 'r',
     .long_name = "report",
     .argument = "FILE",
     .help = "write a report of every entry and archive (- is stdout)",
     .text = &Options::report},
    // Named -C alone, as make and tar's users know it.
    {.short_name = 'C',
     .long_name = "directory",
     .argument = "DIR",
     .help = "run in the file area DIR",
     .text = &Options::directory,
     .shown = Shown::kShortNameOnly},
    {.short_name = 'q',
     .long_name = "quiet",
     .help = "no status box; standard error and the report only",
     .flag = &Options::quiet},
    {.long_name = "extended",
     .help = "with /DEF: a FILES.BBS with size, date and counter fields\n"
             "and indented continuation lines",
     .flag = &Options::extended},
    {.long_name = "force",
     .help = "run even when the list seems to be in another format",
     .flag = &Options::force},
    {.long_name = "utf8",
     .help = "the list is UTF-8; the FILE_ID.DIZ is written in code\n"
             "page 437",
     .flag = &Options::utf8},
    {.long_name = "keep-lines",
     .help = "with /PCB or --extended: a description line of at most 45\n"
             "characters stays a line of its own",
     .flag = &Options::keep_lines},
    {.long_name = "import",
     .help = "add the unlisted archives to the list, each described by\n"
             "its own FILE_ID.DIZ (or DESC.SDI)",
     .flag = &Options::import},
    {.long_name = "import-width",
     .argument = "N",
     .help = "the width of an imported one-line description (45)",
     .setter = SetImportWidth},
    {.short_name = 'h',
     .long_name = "help",
     .help = "this screen",
     .flag = &Options::help},
    {.long_name = "undo",
     .help = "undo the last run in the area (with -n: show what it\n"
             "would do)",
     .flag = &Options::undo},
    {.long_name = "areas",
     .argument = "FILE",
     .help = "serve every area of the table FILE (- is stdin): a folder,\n"
             "a list, a format code and that area's options a line",
     .text = &Options::areas},
    {.short_name = 'j',
     .long_name = "jobs",
     .argument = "N",
     .help = "with --areas: N areas at once (default the cores, at most 8)",
     .text = &Options::jobs},
    {.long_name = "version",
     .help = "the program's version, and the archive formats as --formats",
     .flag = &Options::version},
    {.long_name = "formats",
     .help = "each archive format and the program found to write it",
     .flag = &Options::formats,
     .shortened = Shortened::kNever},
    {.long_name = "skip-format",
     .argument = "LIST",
     .help = "leave the archives of these formats (rar,zoo,ace) as they\n"
             "are, reported skipped",
     .setter = SetSkippedFormats},
    {.long_name = "keep-journals",
     .argument = "N",
     .help = "keep the journals of the area's last N runs (10; 0 keeps\n"
             "all)",
     .setter = SetKeptJournals,
     .shortened = Shortened::kNever},
    {.long_name = "program-timeout",
     .argument = "SECONDS",
     .help = "how long arj, 7zz and the other formats' programs may run\n"
             "(default 120, and a second more for each MiB of the\n"
             "archive)",
     .setter = SetProgramTimeout},
};

static_assert(WellFormed(kTable));

// Sets what `row` sets; the reason where its argument cannot be used.
std::string Set(Options& options, const OptionRow& row, std::string argument) {
  if (row.flag) {
    options.*row.flag = true;
    return "";
  }
  if (row.text) {
    options.*row.text = std::move(argument);
    return "";
  }
  return row.setter(options, argument);
}

// The one option of `table` that `name` names exactly or as the prefix of
// only one. Where it is the prefix of an option and of longer ones that
// begin with that option's whole name (--ke: keep and keep-lines), it names
// that option, as it did before the longer ones came.
const OptionRow* FindLong(std::span<const OptionRow> table,
                          std::string_view name) {
  auto shortens = [name](const OptionRow& row) {
    return !name.empty() && row.shortened == Shortened::kAllowed &&
           row.long_name.starts_with(name);
  };
  const OptionRow* shortest = nullptr;
  int prefixes = 0;
  for (const OptionRow& row : table) {
    if (row.long_name == name) return &row;
    if (shortens(row)) {
      if (!shortest || row.long_name.size() < shortest->long_name.size())
        shortest = &row;
      ++prefixes;
    }
  }
  if (prefixes == 0) return nullptr;
  for (const OptionRow& row : table)
    if (shortens(row) && !row.long_name.starts_with(shortest->long_name))
      return nullptr;
  return shortest;
}

const OptionRow* FindShort(std::span<const OptionRow> table, char c) {
  for (const OptionRow& row : table)
    if (row.short_name == c) return &row;
  return nullptr;
}

// The help starts in this column (counted from 0); names that reach within
// two columns of it stand on a line of their own.
constexpr size_t kHelpColumn = 21;

// The option's lines of the summary: its names and argument, then its help.
std::string SummaryLines(const OptionRow& row) {
  std::string names = "  ";
  names += row.short_name ? std::string{'-', row.short_name} : "  ";
  if (row.shown == Shown::kBothNames)
    names += (row.short_name ? ", --" : "  --") + std::string(row.long_name);
  if (!row.argument.empty()) names += " " + std::string(row.argument);
  const std::string indent(kHelpColumn, ' ');
  std::string lines = names;
  if (names.size() + 2 <= kHelpColumn)
    lines.resize(kHelpColumn, ' ');
  else
    lines += "\n" + indent;
  for (char c : row.help) lines += c == '\n' ? "\n" + indent : std::string{c};
  return lines + "\n";
}

}  // namespace

std::span<const OptionRow> OptionTable() { return kTable; }

Options ParseOptions(const std::vector<std::string>& arguments,
                     std::span<const OptionRow> table) {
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
      const OptionRow* row = FindLong(table, name);
      if (!row) {
        refuse("unknown option: --" + std::string(name));
      } else if (row->argument.empty()) {
        if (equals != std::string_view::npos)
          refuse("option --" + std::string(row->long_name) +
                 " takes no argument");
        refuse(Set(options, *row, {}));
      } else if (equals != std::string_view::npos) {
        refuse(Set(options, *row, std::string(body.substr(equals + 1))));
      } else if (i + 1 < arguments.size()) {
        refuse(Set(options, *row, arguments[++i]));
      } else {
        refuse("option --" + std::string(row->long_name) +
               " needs an argument");
      }
      continue;
    }
    // A bundle of short options; one that takes an argument takes the rest
    // of the word or, when that is empty, the next word.
    if (word.size() == 1) refuse("unknown option: -");
    for (size_t at = 1; at < word.size(); ++at) {
      const OptionRow* row = FindShort(table, word[at]);
      if (!row) {
        refuse(std::string("unknown option: -") + word[at]);
        break;
      }
      if (row->argument.empty()) {
        refuse(Set(options, *row, {}));
        continue;
      }
      if (at + 1 < word.size()) {
        refuse(Set(options, *row, word.substr(at + 1)));
      } else if (i + 1 < arguments.size()) {
        refuse(Set(options, *row, arguments[++i]));
      } else {
        refuse(std::string("option -") + word[at] + " needs an argument");
      }
      break;
    }
  }
  return options;
}

std::string OptionsSummary(std::span<const OptionRow> table) {
  std::string summary =
      "Options (anywhere on the command line; -- ends them):\n";
  for (const OptionRow& row : table) summary += SummaryLines(row);
  return summary +
         "See veskar(1) for the report's format and the exit statuses.\n";
}

}  // namespace veskar
