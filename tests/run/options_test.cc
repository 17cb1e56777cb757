#include "run/options.h"

#include <gtest/gtest.h>

namespace veskar {
namespace {

std::string Show(const std::vector<std::string>& words) {
  std::string shown;
  for (const std::string& w : words) shown += "[" + w + "]";
  return shown;
}

// What a parse gives, written compactly: the flags set, the report and
// directory arguments, the tail words and whether it was refused.
std::string Summary(const Options& o) {
  std::string s;
  if (o.dry_run) s += "n";
  if (o.keep) s += "k";
  if (o.test) s += "t";
  if (o.quiet) s += "q";
  if (o.extended) s += "x";
  if (o.force) s += "f";
  if (o.help) s += "h";
  if (o.version) s += "v";
  if (o.undo) s += "u";
  if (o.utf8) s += "8";
  if (o.keep_lines) s += "l";
  if (o.formats) s += "F";
  if (o.import) s += "i";
  if (o.import_width != 45) s += " w=" + std::to_string(o.import_width);
  if (o.report) s += " r=" + *o.report;
  if (o.directory) s += " C=" + *o.directory;
  for (ArchiveFormat f : o.skipped_formats)
    s += std::string(" skip=") + std::string(FactsOf(f).name);
  if (o.keep_journals) s += " journals=" + std::to_string(*o.keep_journals);
  if (o.program_timeout) s += " T=" + std::to_string(*o.program_timeout);
  s += " tail=" + Show(o.tail_words);
  if (!o.refusal.empty()) s += " refused";
  return s;
}

TEST(ParseOptionsTest, RecognisesOptionsWhereverTheyStand) {
  struct Case {
    std::vector<std::string> arguments;
    const char* summary;
  } cases[] = {
      {{"FILES.BBS", "/DEF"}, " tail=[FILES.BBS][/DEF]"},
      {{"-n", "FILES.BBS", "/DEF"}, "n tail=[FILES.BBS][/DEF]"},
      {{"FILES.BBS", "/DEF", "--dry-run"}, "n tail=[FILES.BBS][/DEF]"},
      {{"FILES.BBS", "-k", "/DEF", "-t"}, "kt tail=[FILES.BBS][/DEF]"},
      {{"-nkq", "F", "/SF"}, "nkq tail=[F][/SF]"},
      {{"--dry", "--ke", "F", "/SF"}, "nk tail=[F][/SF]"},
      // --ke and --keep still name --keep beside --keep-lines.
      {{"--keep", "--keep-", "--utf", "F", "/PCB"}, "k8l tail=[F][/PCB]"},
      {{"-r", "out.txt", "F", "/DEF"}, " r=out.txt tail=[F][/DEF]"},
      {{"-rout.txt", "F", "/DEF"}, " r=out.txt tail=[F][/DEF]"},
      {{"-nr", "-", "F", "/DEF"}, "n r=- tail=[F][/DEF]"},
      {{"--report=-", "F", "/DEF"}, " r=- tail=[F][/DEF]"},
      {{"--report", "x", "F", "/DEF"}, " r=x tail=[F][/DEF]"},
      {{"-C", "area1", "F", "/DEF"}, " C=area1 tail=[F][/DEF]"},
      {{"-Carea1", "F", "/DEF"}, " C=area1 tail=[F][/DEF]"},
      {{"--directory=a", "F", "/DEF"}, " C=a tail=[F][/DEF]"},
      {{"F", "/DEF", "--extended"}, "x tail=[F][/DEF]"},
      {{"--force", "F", "/DEF"}, "f tail=[F][/DEF]"},
      {{"F", "/DEF", "--fo"}, "f tail=[F][/DEF]"},
      {{"--version"}, "v tail="},
      // --formats is named in full only: --f and --for still mean --force
      // or nothing, as before it came.
      {{"--formats"}, "F tail="},
      {{"--for", "F", "/DEF"}, "f tail=[F][/DEF]"},
      {{"--format"}, " tail= refused"},
      {{"--undo", "-n"}, "nu tail="},
      {{"-C", "a", "--un"}, "u C=a tail="},
      {{"--program-timeout", "30", "F", "/DEF"}, " T=30 tail=[F][/DEF]"},
      {{"F", "/DEF", "--program-timeout=86400"}, " T=86400 tail=[F][/DEF]"},
      {{"--pro=1", "F", "/DEF"}, " T=1 tail=[F][/DEF]"},
      {{"-h"}, "h tail="},
      {{"--help"}, "h tail="},
      // Formats by the names --formats gives, in any letter case, in one
      // list or several.
      {{"--skip-format", "rar,Zoo,ACE", "F", "/DEF"},
       " skip=RAR skip=ZOO skip=ACE tail=[F][/DEF]"},
      {{"--skip=TAR.GZ", "--skip-format=7z", "F", "/DEF"},
       " skip=tar.gz skip=7z tail=[F][/DEF]"},
      {{"--keep-journals", "3", "F", "/DEF"}, " journals=3 tail=[F][/DEF]"},
      {{"--keep-journals=0", "F", "/DEF"}, " journals=0 tail=[F][/DEF]"},
      // Named in full only: --keep- still names --keep-lines.
      {{"--keep-j", "3", "F", "/DEF"}, " tail=[3][F][/DEF] refused"},
      // `--` ends the options: what follows is the tail, dashes and all.
      {{"--", "-LIST.BBS", "/DEF"}, " tail=[-LIST.BBS][/DEF]"},
      {{"-n", "--", "-n", "/DEF"}, "n tail=[-n][/DEF]"},
      // DOS words stay as typed, even an empty one.
      {{"", "/DEF"}, " tail=[][/DEF]"},
      {{"/?"}, " tail=[/?]"},
      // Refused: no such option, a missing argument, an argument where
      // none is taken, a prefix that names two options.
      {{"-x", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"F", "/DEF", "-nx"}, "n tail=[F][/DEF] refused"},
      {{"--dryrun", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"-", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"F", "/DEF", "-r"}, " tail=[F][/DEF] refused"},
      {{"F", "/DEF", "--report"}, " tail=[F][/DEF] refused"},
      {{"--keep=yes", "F", "/DEF"}, "k tail=[F][/DEF] refused"},
      {{"--force=1", "F", "/DEF"}, "f tail=[F][/DEF] refused"},
      {{"--d", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--skip-format", "rar,xyz", "F", "/DEF"},
       " skip=RAR tail=[F][/DEF] refused"},
      {{"--skip-format=", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--skip-format", "rar,", "F", "/DEF"},
       " skip=RAR tail=[F][/DEF] refused"},
      {{"--keep-journals", "-1", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--keep-journals", "ten", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"F", "/DEF", "--keep-journals"}, " tail=[F][/DEF] refused"},
      // A whole number of seconds, from 1 to a day; its argument is the
      // next word whatever it is.
      {{"--program-timeout", "0", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--program-timeout=86401", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--program-timeout=1.5", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--program-timeout=", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--program-timeout", "-5", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--program-timeout=99999999999", "F"}, " tail=[F] refused"},
      {{"F", "/DEF", "--program-timeout"}, " tail=[F][/DEF] refused"},
      // --im names --import beside --import-width, whose width is a
      // number a line can hold.
      {{"--im", "F", "/DEF"}, "i tail=[F][/DEF]"},
      {{"--import", "--import-width=60", "F", "/DEF"}, "i w=60 tail=[F][/DEF]"},
      {{"--import-w", "10", "F", "/DEF"}, " w=10 tail=[F][/DEF]"},
      {{"--import-width=9", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--import-width=201", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--import-width=4x", "F", "/DEF"}, " tail=[F][/DEF] refused"},
      {{"--import-width=", "F", "/DEF"}, " tail=[F][/DEF] refused"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Summary(ParseOptions(c.arguments)), c.summary)
        << Show(c.arguments);
}

// Where several words cannot be used, the first is named, whichever option
// it belongs to.
TEST(ParseOptionsTest, TheRefusalNamesTheFirstWordThatCannotBeUsed) {
  struct Case {
    std::vector<std::string> arguments;
    const char* refusal;
  } cases[] = {
      {{"-x", "--import-width=9"}, "unknown option: -x"},
      {{"--import-width=9", "-x"},
       "--import-width takes a number from 10 to 200"},
      {{"--keep-journals=x", "--import-width=9"},
       "--keep-journals takes a number of runs (0 keeps all): x"},
      {{"--program-timeout=0", "--skip-format=xyz"},
       "--program-timeout takes a number of seconds from 1 to 86400: 0"},
      {{"--keep=1", "-r"}, "option --keep takes no argument"},
      {{"-nZ", "--bogus"}, "unknown option: -Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseOptions(c.arguments).refusal, c.refusal)
        << Show(c.arguments);
}

// A new option is a row of the table: parsed, shortened and shown in the
// help from that row alone.
TEST(OptionTableTest, AnOptionIsOneRow) {
  std::vector<OptionRow> table(OptionTable().begin(), OptionTable().end());
  table.push_back({.long_name = "nightly",
                   .help = "-q and -k together, for cron",
                   .setter = [](Options& o, const std::string&) {
                     o.quiet = o.keep = true;
                     return std::string();
                   }});
  ASSERT_TRUE(WellFormed(table));
  EXPECT_EQ(Summary(ParseOptions({"F", "--nightly", "/DEF"}, table)),
            "kq tail=[F][/DEF]");
  EXPECT_EQ(Summary(ParseOptions({"--ni", "-n", "F", "/DEF"}, table)),
            "nkq tail=[F][/DEF]");
  EXPECT_EQ(ParseOptions({"--nightly=1"}, table).refusal,
            "option --nightly takes no argument");
  EXPECT_EQ(ParseOptions({"--nightly"}).refusal, "unknown option: --nightly");
  const std::string help = OptionsSummary(table);
  EXPECT_TRUE(
      help.ends_with("      --nightly      -q and -k together, for "
                     "cron\nSee veskar(1) for the report's format "
                     "and the exit statuses.\n"))
      << help;
}

// The help's layout: names from the third column, the help from the 22nd,
// on a line of its own after names that reach it, and each further line of
// the help under the first.
TEST(OptionTableTest, TheSummaryLaysOutEachRow) {
  struct Case {
    OptionRow row;
    const char* lines;
  } cases[] = {
      {{.short_name = 'n',
        .long_name = "dry-run",
        .help = "change nothing",
        .flag = &Options::dry_run},
       "  -n, --dry-run      change nothing\n"},
      {{.long_name = "force", .help = "one\ntwo", .flag = &Options::force},
       "      --force        one\n"
       "                     two\n"},
      {{.short_name = 'C',
        .long_name = "directory",
        .argument = "DIR",
        .help = "the area",
        .text = &Options::directory,
        .shown = Shown::kShortNameOnly},
       "  -C DIR             the area\n"},
      // The names end two columns before the help: still one line.
      {{.short_name = 'r',
        .long_name = "report",
        .argument = "FILE",
        .help = "the report",
        .text = &Options::report},
       "  -r, --report FILE  the report\n"},
      {{.long_name = "import-width",
        .argument = "N",
        .help = "the width",
        .text = &Options::report},
       "      --import-width N\n"
       "                     the width\n"},
  };
  const std::string head =
      "Options (anywhere on the command line; -- ends them):\n";
  const std::string foot =
      "See veskar(1) for the report's format and the exit statuses.\n";
  for (const Case& c : cases) {
    const OptionRow table[] = {c.row};
    EXPECT_EQ(OptionsSummary(table), head + c.lines + foot) << c.row.long_name;
  }
}

// The table's own check refuses the rows that would parse wrongly or not at
// all.
TEST(OptionTableTest, WellFormedRefusesRowsThatCannotWork) {
  const OptionRow keep = {
      .short_name = 'k', .long_name = "keep", .flag = &Options::keep};
  struct Case {
    const char* what;
    OptionRow row;
  } cases[] = {
      {"a short letter taken",
       {.short_name = 'k', .long_name = "kept", .flag = &Options::test}},
      {"a long name taken", {.long_name = "keep", .flag = &Options::test}},
      {"no long name", {.short_name = 'z', .flag = &Options::test}},
      {"a flag with an argument",
       {.long_name = "flag", .argument = "N", .flag = &Options::test}},
      {"a text without one", {.long_name = "text", .text = &Options::report}},
      {"nothing set", {.long_name = "idle"}},
      {"two things set",
       {.long_name = "both",
        .argument = "N",
        .text = &Options::report,
        .setter = [](Options&, const std::string&) { return std::string(); }}},
  };
  for (const Case& c : cases) {
    const OptionRow table[] = {keep, c.row};
    EXPECT_FALSE(WellFormed(table)) << c.what;
  }
  const OptionRow alone[] = {keep};
  EXPECT_TRUE(WellFormed(alone));
}

}  // namespace
}  // namespace veskar
