// The archive name of a working-list line ends at its first blank: lists
// whose names are short put their date or size right behind them, inside
// the name field, and such an entry still finds its archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_log.h"
#include "convert/converters.h"
#include "convert/stage.h"
#include "convert/test_bytes.h"

namespace veskar {
namespace {

using Converter = void (*)(Workplace&, std::string_view);

const std::string kIndent(33, ' ');

// A real area's FILES.BBS layout: the date, time and size follow the name at
// once, the description stands on indented lines. ted.zip has a short name,
// tinyterm.zip fills the name field, gone.zip is not in the directory.
const std::string kList =
    "ted.zip  03/04/1995 10:12 PM  48213 Bytes\r\n" + kIndent +
    "TED v1.2 - a small text editor\r\n" + kIndent +
    "with macros and mouse support.\r\n"
    "tinyterm.zip  11/02/1994 09:40 AM  120533 Bytes\r\n" +
    kIndent + "TinyTerm 2.0, a serial terminal.\r\n" +
    "gone.zip  01/01/1995 08:00 AM  1234 Bytes\r\n" + kIndent +
    "Not in the directory.\r\n";

TEST(NameRuleTest, AShortNameFollowedByOtherFieldsFindsItsArchive) {
  const struct {
    const char* format;
    Converter convert;
    std::string want;  // FILELIST.DOC after the check
  } cases[] = {
      // The name text already ends at the first blank: as before.
      {"/DEF", ConvertDefList,
       Working("ted.zip", "03/04/1995 10:12 PM  48213 Bytes") +
           Working("tinyterm.zip", "11/02/1994 09:40 AM  120533 Bytes")},
      {"/SF", ConvertSfList,
       "ted.zip  03/ 13 Bytes\r\n"
       "tinyterm.zip   120533 Bytes\r\n"},
      {"/PCB", ConvertPcbList,
       "ted.zip  03/ 213 Bytes  TED v1.2 - a small text editor  with macros "
       "and mouse support. \r\n"
       "tinyterm.zip M  120533 Bytes  TinyTerm 2.0, a serial terminal. \r\n"},
      {"/RBBS", ConvertRbbsList,
       "ted.zip  03/ 213 Bytes TED v1.2 - a small text editor with macros and "
       "mouse support. \r\n"
       "tinyterm.zip M  120533 Bytes TinyTerm 2.0, a serial terminal. \r\n"},
      {"/DEF --extended", ConvertExtendedDefList,
       Working("ted.zip",
               "TED v1.2 - a small text editor with macros and mouse "
               "support.") +
           Working("tinyterm.zip", "TinyTerm 2.0, a serial terminal.")},
  };
  for (const auto& c : cases) {
    Stage s;
    s.dir.files["FILES.BBS"] = kList;
    s.dir.files["ted.zip"] = "PK";
    s.dir.files["tinyterm.zip"] = "PK";
    c.convert(s.w, "FILES.BBS");
    EXPECT_EQ(CheckArchives(s.w), 2) << c.format;
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c.want)) << c.format;
    EXPECT_EQ(s.screen.Row(11).substr(48, 15), " 2 FILES FOUND!") << c.format;
  }
}

// Lines that matched before match as before; a name field that begins with
// a blank names no archive.
TEST(NameRuleTest, WhatTheNameFieldGives) {
  const struct {
    const char* what;
    std::string line;
    bool kept;
  } cases[] = {
      {"a name padded with blanks", Working("ted.zip", "x"), true},
      {"a name that fills the field", Working("tinyterm.zip", "x"), true},
      {"a short name and a date", "ted.zip  03/ x\r\n", true},
      {"a short name and a size, one blank apart", "ted.zip 4821 x\r\n", true},
      {"a leading blank", " ted.zip     x\r\n", false},
      {"a name run into other text", "ted.zip03/04 x\r\n", false},
      {"a tab is not a blank", "ted.zip\t03/0 x\r\n", false},
  };
  for (const auto& c : cases) {
    Stage s;
    s.dir.files["FILELIST.DOC"] = c.line;
    s.dir.files["ted.zip"] = "PK";
    s.dir.files["tinyterm.zip"] = "PK";
    EXPECT_EQ(CheckArchives(s.w), c.kept ? 1 : 0) << c.what;
  }
}

// Names of any length, in quotes with their blanks, in every format: the
// working list holds each whole, the check finds each archive whatever the
// case of its name on disk, and names no archive may bear are skipped with
// their reason. In the formats of fixed columns a long name pushes the
// fields after it right.
TEST(NameRuleTest, LongQuotedAndRefusedNamesInEveryFormat) {
  using EntryLine =
      std::string (*)(std::string_view field, std::string_view text);
  const struct {
    const char* format;
    Converter convert;
    EntryLine entry;
    const char* tail;  // what the working list adds behind a description
  } formats[] = {
      {"/DEF", ConvertDefList,
       [](std::string_view field, std::string_view text) {
         return std::string(field) + "  " + std::string(text);
       },
       ""},
      {"/DEF --extended", ConvertExtendedDefList,
       [](std::string_view field, std::string_view text) {
         return std::string(field) + "  03/04/1995 10:12 PM  48213 Bytes " +
                std::string(text);
       },
       ""},
      // Columns 13 to 33 hold the size and date.
      {"/SF", ConvertSfList,
       [](std::string_view field, std::string_view text) {
         return Col(field, 12) + Col("   48213 03-04-95", 21) +
                std::string(text);
       },
       ""},
      // Columns 13 to 32 hold the size and date; the date with a four-digit
      // year runs two columns further.
      {"/PCB", ConvertPcbList,
       [](std::string_view field, std::string_view text) {
         return Col(field, 12) + "     48213 03-04-1995 " + std::string(text);
       },
       " "},
      {"/RBBS", ConvertRbbsList,
       [](std::string_view field, std::string_view text) {
         return Col(field, 12) + "    48213 03-04-95  " + std::string(text);
       },
       " "},
  };
  const struct {
    std::string field;  // as the list writes the name
    std::string text;
    bool present;
  } entries[] = {
      {"GAME.ZIP", "An 8.3 name", true},
      {"longname_utility.zip", "A long name", true},
      {"\"My Game v1.2.zip\"", "A name with blanks", true},
      {"Doom_Shareware_1.9.zip", "Two points, in other case on disk", true},
      {"A\\B.ZIP", "A backslash", true},
      {"bad\"name.zip", "A quote", false},
      {"gone_for_good_archive.zip", "Not here", false},
  };
  for (const auto& f : formats) {
    Stage s;
    RunLog log(false);
    s.w.log = &log;
    std::string list, converted, checked;
    for (const auto& e : entries) {
      list += f.entry(e.field, e.text) + "\r\n";
      const std::string line = Working(e.field, e.text + f.tail);
      converted += line;
      if (e.present && e.field != "A\\B.ZIP") checked += line;
    }
    s.dir.files["FILES.BBS"] = list;
    for (const char* archive :
         {"GAME.ZIP", "LONGNAME_UTILITY.ZIP", "My Game v1.2.zip",
          "doom_shareware_1.9.ZIP", "A\\B.ZIP"})
      s.dir.files[archive] = "PK";
    f.convert(s.w, "FILES.BBS");
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(converted)) << f.format;
    EXPECT_EQ(CheckArchives(s.w), 4) << f.format;
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(checked)) << f.format;
    ASSERT_EQ(s.notes.not_updated.size(), 1u) << f.format;
    EXPECT_EQ(s.notes.not_updated[0].archive, "A\\B.ZIP") << f.format;
    EXPECT_EQ(s.notes.not_updated[0].reason, "a \\ in its name") << f.format;
    // What the report tells of each entry; a found one, whose insertion
    // has not run, is "not reached".
    std::string report;
    for (const RunLog::Line& line : log.Report({}))
      report += std::string(FateWord(line.fate)) + "\t" + line.name + "\t" +
                line.detail + "\n";
    EXPECT_EQ(report,
              "failed\tGAME.ZIP\tline 1: not reached\n"
              "failed\tLONGNAME_UTILITY.ZIP\tline 2: not reached\n"
              "failed\tMy Game v1.2.zip\tline 3: not reached\n"
              "failed\tdoom_shareware_1.9.ZIP\tline 4: not reached\n"
              "skipped\tA\\B.ZIP\tline 5: a \\ in its name\n"
              "skipped\tbad\"name.zip\tline 6: a double quote in its name\n"
              "absent\tgone_for_good_archive.zip\tline 7\n")
        << f.format;
  }
}

}  // namespace
}  // namespace veskar
