// The archive name of a working-list line ends at its first blank: lists
// whose names are short put their date or size right behind them, inside
// the name field, and such an entry still finds its archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace veskar
