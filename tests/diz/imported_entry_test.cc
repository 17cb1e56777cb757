/*
 * Checks how the text of a FILE_ID.DIZ becomes catalog entry lines. Raw bytes first pass through
 * CleanDiz, which yields plain lines and a flag for text cut at a limit; a format's entry writer
 * then turns those lines, an archive's facts, a continuation style and a width into the lines of
 * one entry. ExpectEntries runs both steps together, so the format tests start from raw DIZ bytes
 * as well. The last test covers where the continuation style comes from: the list that the entry
 * would join.
 */
#include "diz/imported_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp437.h"

namespace veskar {
namespace {

// Ends every line with a newline instead of putting newlines between lines, so a trailing empty
// line still counts: {"a", ""} gives "a\n\n" while {"a"} gives "a\n", and no lines at all differ
// from one empty line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

struct CleanCase {
  const char* what;
  std::string diz;
  std::vector<std::string> lines;
};

// Two literals here need care when edited. The control-byte case passes its length, 13, because it
// holds a NUL at which a plain C string would end. The escape before "7saved" is split into two
// literals because a hex escape takes every hex digit that follows, so "\x1B7" would be read as
// one value too large for a byte.
TEST(CleanDizTest, KeepsTheTextAndDropsWhatIsNoText) {
  const CleanCase kCases[] = {
      {"CR LF lines, blanks at their ends and blank lines after",
       "Game v1  \r\n  by me\r\n\r\n \r\n",
       {"Game v1", "  by me"}},
      {"blank lines before the text", "\r\n  \r\nText\r\n", {"Text"}},
      {"LF and a lone CR end lines too",
       "one\ntwo\rthree",
       {"one", "two", "three"}},
      {"a blank line inside stays", "one\r\n\r\ntwo\r\n", {"one", "", "two"}},
      {"ANSI colours and cursor moves",
       "\x1B[1;33mGOLD\x1B[0m \x1B[2J\x1B[10;1Hmoved\x1B"
       "7saved\r\n",
       {"GOLD movedsaved"}},
      {"control bytes go, a tab is a blank",
       std::string("be\x07l\x08l\0s\tand\x7F", 13),
       {"bells and"}},
      {"CP437 drawing characters stay",
       "\xDB\xB2\xB1\xB0 \xC9\xCD\xBB\r\n",
       {"\xDB\xB2\xB1\xB0 \xC9\xCD\xBB"}},
      {"Ctrl-Z ends the text", "text\r\n\x1Agarbage after\r\n", {"text"}},
      {"an escape at the very end", "text\x1B[1;3", {"text"}},
  };
  for (const CleanCase& c : kCases) {
    CleanedDiz diz = CleanDiz(c.diz);
    EXPECT_EQ(Joined(diz.lines), Joined(c.lines))
        << c.what << ": " << Escaped(c.diz, HighBytes::kAsTheyAre);
    // The flag stands for the size limits alone: dropping blank lines, escape sequences or the
    // text behind Ctrl-Z must leave it false.
    EXPECT_FALSE(diz.cut) << c.what;
  }
}

TEST(CleanDizTest, CutsADizOverTheLimits) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "line " + std::to_string(i) + "\r\n";
  CleanedDiz lines = CleanDiz(many);
  EXPECT_TRUE(lines.cut);
  ASSERT_EQ(lines.lines.size(), kDizLineLimit);
  EXPECT_EQ(lines.lines.back(), "line 99");

  // With no line end in the input, the byte limit has to cut inside a line, and the part before
  // the cut is still given as a line.
  CleanedDiz bytes = CleanDiz(std::string(kDizByteLimit + 10, 'x'));
  EXPECT_TRUE(bytes.cut);
  ASSERT_EQ(bytes.lines.size(), 1u);
  EXPECT_EQ(bytes.lines[0].size(), kDizByteLimit);

  // The limit itself is still allowed: a DIZ of exactly that many bytes is whole.
  EXPECT_FALSE(CleanDiz(std::string(kDizByteLimit, 'x')).cut);
}

struct EntryCase {
  const char* what;
  std::string name;
  std::string diz;
  std::vector<std::string> lines;
};

// An indent of 31 blanks and then the mark, which puts "|" in column 32. StyleOfList gives the
// same style for a list without continuation lines.
const ContinuationStyle kMarked31{31, true};
// Size and date are the same for every name, so in the column formats the entry lines of two cases
// differ only through name and text.
const ArchiveFacts FactsFor(const std::string& name) {
  return {name, 48213, "03-04-95"};
}

// The writer is a parameter, so one table form serves every format. The style goes to each writer,
// even to those whose result shows no trace of it, such as the one-line formats.
void ExpectEntries(EntryWriter write, const ContinuationStyle& style,
                   const std::vector<EntryCase>& cases) {
  for (const EntryCase& c : cases) {
    const std::vector<std::string> lines =
        write(FactsFor(c.name), CleanDiz(c.diz), style, kImportWidth);
    EXPECT_EQ(Joined(lines), Joined(c.lines))
        << c.what << ": " << Escaped(c.diz, HighBytes::kAsTheyAre);
  }
}

// The first two lines hold no letter or digit, so the one-line formats begin at "Space Quest".
// Through "adventure" the text is 40 characters, " for" makes 44, and " 486" would make 48, over
// the width of 45; the entry therefore ends at "for".
const std::string kTenLines =
    "  \xDC\xDC\xDC \xDB\xDB \xDC\xDC\xDC\r\n"
    "-----------------\r\n"
    "Space Quest 9 v1.2 - a graphic adventure\r\n"
    "for 486 or better, VGA and a mouse.\r\n"
    "Sound Blaster supported.\r\n"
    "\r\n"
    "Registered version: more levels.\r\n"
    "Line eight\r\n"
    "Line nine\r\n"
    "Line ten\r\n";

// The width counts the description only, not the name and the two blanks behind it. In the joined
// case 20 + 1 + 24 is exactly 45, which still fits, so only "ccc" is left out. Skipping art must
// not leave an entry empty: when no line has a letter or digit, the art itself is used.
TEST(ImportedEntryTest, DefGivesOneLineCutAtAWord) {
  ExpectEntries(
      DefEntryLines, kMarked31,
      {
          {"one line",
           "GAME.ZIP",
           "A card game.\r\n",
           {"GAME.ZIP  A card game."}},
          {"ten lines: art and rule skipped, re-flowed, cut at 45",
           "SQ9.ZIP",
           kTenLines,
           {"SQ9.ZIP  Space Quest 9 v1.2 - a graphic adventure for"}},
          {"45-column lines joined up to the width",
           "W.ZIP",
           std::string(20, 'a') + " " + std::string(24, 'b') + "\r\n" +
               "ccc\r\n",
           {"W.ZIP  " + std::string(20, 'a') + " " + std::string(24, 'b')}},
          {"a first word longer than the width is cut",
           "L.ZIP",
           std::string(60, 'x') + "\r\n",
           {"L.ZIP  " + std::string(45, 'x')}},
          {"no letter or digit at all: the art is the text",
           "ART.ZIP",
           "\xDB\xDB \xB2\xB2\r\n",
           {"ART.ZIP  \xDB\xDB \xB2\xB2"}},
          {"ANSI and control bytes",
           "A.ZIP",
           "\x1B[31mRed\x1B[0m\x07 text\r\n",
           {"A.ZIP  Red text"}},
          {"a long name with a blank is quoted",
           "MY LONG GAME.ZIP",
           "Long.\r\n",
           {"\"MY LONG GAME.ZIP\"  Long."}},
      });
}

// Below the first line, a marked line is the indent, "|", one blank and then the text with its own
// blanks, so two leading blanks show as three behind the mark. When the first line would be
// misread as a date or size, the name stands alone and the whole text moves below it. In the
// unmarked style a line beginning with "+" gets the mark too.
TEST(ImportedEntryTest, ExtendedDefKeepsTheLinesInTheListsStyle) {
  ExpectEntries(
      ExtendedDefEntryLines, kMarked31,
      {
          {"one line",
           "GAME.ZIP",
           "A card game.\r\n",
           {"GAME.ZIP  A card game."}},
          {"blank lines inside are bare marks, art keeps its "
           "blanks",
           "ART.ZIP",
           "Title\r\n\r\n  \xDB\xDB art\r\n",
           {"ART.ZIP  Title", std::string(31, ' ') + "|",
            std::string(31, ' ') + "|   \xDB\xDB art"}},
          {"a line that looks like an entry is indented",
           "A.ZIP",
           "First\r\nGAME.ZIP  not an entry\r\n\"Q Q.ZIP\" no\r\n",
           {"A.ZIP  First", std::string(31, ' ') + "| GAME.ZIP  not an entry",
            std::string(31, ' ') + "| \"Q Q.ZIP\" no"}},
          {"leading blanks of the first line go",
           "B.ZIP",
           "   Indented title\r\n",
           {"B.ZIP  Indented title"}},
          {"a first line the reader takes for a date goes below",
           "D.ZIP",
           "03/04/95 release\r\nmore\r\n",
           {"D.ZIP", std::string(31, ' ') + "| 03/04/95 release",
            std::string(31, ' ') + "| more"}},
          {"a first line that begins with a size goes below",
           "S.ZIP",
           "48213 bytes of fun\r\n",
           {"S.ZIP", std::string(31, ' ') + "| 48213 bytes of fun"}},
      });
  // A list whose continuation lines are blanks only: the same, but a
  // line that would lose its blanks or a "|" of its own, or an empty one,
  // is marked.
  ExpectEntries(ExtendedDefEntryLines, {4, false},
                {
                    {"blank style",
                     "C.ZIP",
                     "Title\r\nplain\r\n\r\n  art\r\n| bar\r\n+ plus\r\n",
                     {"C.ZIP  Title", "    plain", "    |", "    |   art",
                      "    | | bar", "    | + plus"}},
                });
}

// Size and date follow a name field of 12 columns, and the description starts in column 33. The 14
// characters of LONGERNAME.ZIP move everything behind them two columns right, so its description
// starts in column 35.
TEST(ImportedEntryTest, PcbAndRbbsFillTheirColumns) {
  const std::string at33 = std::string(31, ' ') + "|";
  ExpectEntries(
      PcbEntryLines, kMarked31,
      {
          {"one line",
           "GAME.ZIP",
           "A card game.\r\n",
           {"GAME.ZIP         48213 03-04-95 A card game."}},
          {"further lines from column 33",
           "GAME.ZIP",
           "Title\r\n\r\n  art\r\n",
           {"GAME.ZIP         48213 03-04-95 Title", at33, at33 + "  art"}},
          {"a long name pushes the columns",
           "LONGERNAME.ZIP",
           "Long.\r\n",
           {"LONGERNAME.ZIP     48213 03-04-95 Long."}},
      });
  // The mark follows the list's indent but the text does not: 2 blanks, the mark and 29 blanks
  // fill 32 columns, so "more" still starts in column 33.
  ExpectEntries(PcbEntryLines, {2, true},
                {
                    {"the list's own indent of the mark",
                     "G.ZIP",
                     "Title\r\nmore\r\n",
                     {"G.ZIP            48213 03-04-95 Title",
                      "  |" + std::string(29, ' ') + "more"}},
                });
  // The style asks for a mark, yet RBBS continuation lines get 32 blanks and no "|".
  ExpectEntries(RbbsEntryLines, kMarked31,
                {
                    {"continuation lines without a mark",
                     "G.ZIP",
                     "Title\r\nmore\r\n",
                     {"G.ZIP            48213 03-04-95 Title",
                      std::string(32, ' ') + "more"}},
                    {"a blank line, which would begin an entry, left out",
                     "G.ZIP",
                     "Title\r\n\r\nmore\r\n",
                     {"G.ZIP            48213 03-04-95 Title",
                      std::string(32, ' ') + "more"}},
                });
}

// Two blanks follow the date here, against one in the PCB and RBBS entries, which is why the text
// begins one column later.
TEST(ImportedEntryTest, SfGivesTheEntryLineColumns) {
  ExpectEntries(SfEntryLines, kMarked31,
                {
                    {"description from column 34",
                     "GAME.ZIP",
                     "A card game.\r\n",
                     {"GAME.ZIP         48213 03-04-95  A card game."}},
                    {"ten lines in one",
                     "SQ9.ZIP",
                     kTenLines,
                     {"SQ9.ZIP          48213 03-04-95  Space Quest 9 v1.2 - a "
                      "graphic adventure for"}},
                });
}

// The first continuation line with text decides, and later ones change nothing: four blanks before
// "blank style" win over the marked line below it. A line of blanks alone is passed over, and a
// list with no continuation line falls back to {31, true}.
TEST(ImportedEntryTest, StyleComesFromTheFirstContinuationLine) {
  struct Case {
    const char* list;
    ContinuationStyle style;
  };
  const Case kCases[] = {
      {"A.ZIP one\r\n                               | more\r\n", {31, true}},
      {"A.ZIP one\r\n    blank style\r\n  | later\r\n", {4, false}},
      {"A.ZIP one\r\n   \r\n  | after a line of blanks\r\n", {2, true}},
      {"A.ZIP one\r\nB.ZIP two\r\n", {31, true}},
  };
  for (const Case& c : kCases) {
    ContinuationStyle style = StyleOfList(c.list);
    EXPECT_EQ(style.indent, c.style.indent) << c.list;
    EXPECT_EQ(style.marked, c.style.marked) << c.list;
  }
}

}  // namespace
}  // namespace veskar
