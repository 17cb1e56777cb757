// The extended FILES.BBS rule, checked on FILELIST.DOC byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/converters.h"
#include "convert/stage.h"
#include "convert/test_bytes.h"

namespace veskar {
namespace {

const std::string kList = "FILES.BBS";

// In the unnamed namespace, so a struct of the same name in another test file of the same program
// is a separate type and cannot clash with it.
struct Case {
  const char* what;
  std::string list;
  // The whole working list, so an entry too many or a missing one fails the case as surely as a
  // wrong description does.
  std::string want;
};

// Takes a pointer range so that tables of different lengths can share one body. The checks do not
// end the loop: a failing case is reported with its text and the next one still runs.
void ExpectConverted(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    Stage s;
    s.dir.files[kList] = c->list;
    ConvertExtendedDefList(s.w, kList);
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c->want))
        << c->what << "; list " << Shown(c->list);
    // Entries over several lines are joined here as under /PCB, yet no REN may run: this converter
    // does without the second file.
    EXPECT_TRUE(s.commands.commands_ran.empty()) << c->what;
    // Also shows that the list itself is still there and no FILELIST.$$$ was left behind.
    EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"FILELIST.DOC", kList}))
        << c->what;
  }
}

// One entry line, the text behind its name checked field by field.
TEST(ConvertExtendedDefListTest, LeadingFields) {
  // Behind the name, at most one size, one date, one time and one counter are dropped, in any
  // order, up to the first word that is none of these or repeats a kind already seen. In "03/04/95
  // 48,213 Bytes 100 games" the date and the size go, and 100 stays because the size is taken; in
  // "100 games" the 100 itself is the size and goes. A word must fit a form as a whole, so
  // "1234,567" stays uncut. Unlike under /DEF, a tab ends the name.
  const Case cases[] = {
      {"the area's layout", "ted.zip  03/04/1995 10:12 PM  48213 Bytes\r\n",
       Working("ted.zip", "")},
      {"no fields", "a.zip Text only\r\n", Working("a.zip", "Text only")},
      {"a name alone", "a.zip\r\n", Working("a.zip", "")},
      {"fields alone", "a.zip 48213 [0]\r\n", Working("a.zip", "")},
      // Sizes.
      {"digits", "a.zip 48213 Text\r\n", Working("a.zip", "Text")},
      {"thousands commas", "a.zip 1,234,567 Text\r\n",
       Working("a.zip", "Text")},
      {"Bytes apart", "a.zip 48,213 Bytes Text\r\n", Working("a.zip", "Text")},
      {"K attached", "a.zip 48K Text\r\n", Working("a.zip", "Text")},
      {"KB apart, any case", "a.zip 48 kb Text\r\n", Working("a.zip", "Text")},
      {"bytes attached", "a.zip 48213bytes Text\r\n", Working("a.zip", "Text")},
      {"a comma group of two is no size", "a.zip 48,21 Text\r\n",
       Working("a.zip", "48,21 Text")},
      {"four digits before a comma is no size", "a.zip 1234,567 Text\r\n",
       Working("a.zip", "1234,567 Text")},
      {"another unit is no size", "a.zip 1.5MB Text\r\n",
       Working("a.zip", "1.5MB Text")},
      {"a word run into the digits is no size", "a.zip 48Kx Text\r\n",
       Working("a.zip", "48Kx Text")},
      // Dates.
      {"MM/DD/YY", "a.zip 03/04/95 Text\r\n", Working("a.zip", "Text")},
      {"MM-DD-YYYY", "a.zip 03-04-1995 Text\r\n", Working("a.zip", "Text")},
      {"one-digit month and day", "a.zip 3/4/95 Text\r\n",
       Working("a.zip", "Text")},
      {"a three-digit year is no date", "a.zip 03/04/995 Text\r\n",
       Working("a.zip", "03/04/995 Text")},
      {"mixed separators are no date", "a.zip 03/04-95 Text\r\n",
       Working("a.zip", "03/04-95 Text")},
      // Times.
      {"HH:MM", "a.zip 10:12 Text\r\n", Working("a.zip", "Text")},
      {"PM attached", "a.zip 10:12PM Text\r\n", Working("a.zip", "Text")},
      {"am apart", "a.zip 9:05 am Text\r\n", Working("a.zip", "Text")},
      {"seconds are no time", "a.zip 10:12:33 Text\r\n",
       Working("a.zip", "10:12:33 Text")},
      {"one digit of minutes is no time", "a.zip 16:9 Text\r\n",
       Working("a.zip", "16:9 Text")},
      // Download counters.
      {"[0]", "a.zip [0] Text\r\n", Working("a.zip", "Text")},
      {"[12]", "a.zip [12] Text\r\n", Working("a.zip", "Text")},
      {"blanks inside the brackets", "a.zip [ 3] Text\r\n",
       Working("a.zip", "Text")},
      {"letters in brackets are no counter", "a.zip [new] Text\r\n",
       Working("a.zip", "[new] Text")},
      // Order and count.
      {"any order", "a.zip [3] 10:12 03-04-95 48K Text\r\n",
       Working("a.zip", "Text")},
      {"a number after the size stays whole", "a.zip 48213 100 games\r\n",
       Working("a.zip", "100 games")},
      {"a number after size and date stays whole",
       "a.zip 03/04/95 48,213 Bytes 100 games\r\n",
       Working("a.zip", "100 games")},
      {"without a size, a leading number is the size", "a.zip 100 games\r\n",
       Working("a.zip", "games")},
      {"a second date stays", "a.zip 03/04/95 03/05/95 Text\r\n",
       Working("a.zip", "03/05/95 Text")},
      {"a field behind the description stays", "a.zip Text 48213 03/04/95\r\n",
       Working("a.zip", "Text 48213 03/04/95")},
      // Blanks and tabs.
      {"tabs part the fields", "a.zip\t48213\t03/04/95\tText\r\n",
       Working("a.zip", "Text")},
      {"inner blanks and tabs stay, the ends go",
       "a.zip   two  words\there \t \r\n",
       Working("a.zip", "two  words\there")},
      // The name field.
      {"a 12-character name fills columns 1 to 13",
       "abcdefgh.zip 1K Twelve\r\n", "abcdefgh.zip Twelve\r\n"},
      {"a 13-character name is followed by one blank, as with /DEF",
       "abcdefghi.zip 1K Thirteen\r\n", "abcdefghi.zip Thirteen\r\n"},
      {"a name in quotes, its fields behind it",
       "\"My Game v1.2.zip\"\t03/04/1995  48K A game\r\n",
       "\"My Game v1.2.zip\" A game\r\n"},
  };
  // The array's length comes from its rows, so a new case is picked up without a count to keep in
  // step.
  ExpectConverted(std::begin(cases), std::end(cases));
}

// Entries over several lines, and the lines that belong to none.
TEST(ConvertExtendedDefListTest, ContinuationLines) {
  // Puts the text in column 34, as such lists lay it out, but the depth does not matter: other
  // cases indent by one blank or a tab.
  const std::string indent(33, ' ');
  // A line starting with a blank or tab continues the entry above it. Its indent, one | or +
  // marker and the blanks at both ends go, and what is left is joined with a single blank, unless
  // nothing is left. So "  || two" loses its indent and first bar, and "One" becomes "One | two".
  // Blank lines are skipped without closing the entry, so "two" still reaches a.zip across three
  // of them; under /PCB an empty line would open a nameless entry. Continuations before the first
  // entry are dropped, and a list of nothing else gives an empty working list.
  const Case cases[] = {
      {"the area's layout",
       "ted.zip  03/04/1995 10:12 PM  48213 Bytes\r\n" + indent +
           "TED v1.2 - a small text editor\r\n" + indent +
           "with macros and mouse support.\r\n"
           "tinyterm.zip  11/02/1994 09:40 AM  120533 Bytes\r\n" +
           indent + "TinyTerm 2.0, a serial terminal.\r\n",
       Working("ted.zip",
               "TED v1.2 - a small text editor with macros and mouse "
               "support.") +
           Working("tinyterm.zip", "TinyTerm 2.0, a serial terminal.")},
      {"the entry line's text comes first",
       "a.zip 1K One\r\n  two\r\n   three\r\n",
       Working("a.zip", "One two three")},
      {"a | marker", "a.zip One\r\n  | two\r\n", Working("a.zip", "One two")},
      {"a + marker, no blank behind it", "a.zip One\r\n +two\r\n",
       Working("a.zip", "One two")},
      {"only one marker goes", "a.zip One\r\n  || two\r\n",
       Working("a.zip", "One | two")},
      {"a marker inside the text stays", "a.zip One\r\n  two | three\r\n",
       Working("a.zip", "One two | three")},
      {"a marker alone adds nothing", "a.zip One\r\n  |\r\n  | two\r\n",
       Working("a.zip", "One two")},
      {"trailing blanks of a piece go", "a.zip One   \r\n  two   \r\n",
       Working("a.zip", "One two")},
      {"a tab indents a continuation", "a.zip One\r\n\t|\ttwo\t\r\n",
       Working("a.zip", "One two")},
      {"continuation lines before the first entry belong to none",
       "  orphan\r\n | text\r\na.zip One\r\n", Working("a.zip", "One")},
      {"blank lines belong to no entry",
       "a.zip One\r\n\r\n   \r\n\t\r\n  two\r\nb.zip Three\r\n\r\n",
       Working("a.zip", "One two") + Working("b.zip", "Three")},
      {"a header line is an entry of its own",
       "=== Editors ===\r\na.zip One\r\n",
       Working("===", "Editors ===") + Working("a.zip", "One")},
      {"a last line without its line end", "a.zip One\r\n  two",
       Working("a.zip", "One two")},
      {"a Ctrl-Z ends the list", "a.zip One\r\n  two\r\n\x1A  hidden\r\n",
       Working("a.zip", "One two")},
      {"only continuation lines", "  one\r\n  two\r\n", ""},
      {"an empty list", "", ""},
  };
  ExpectConverted(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace veskar
