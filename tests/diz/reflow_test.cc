#include "diz/reflow.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/kept_lines.h"
#include "base/screen.h"
#include "diz/descriptions.h"
#include "diz/fake_interpreter.h"
#include "shell/workplace.h"
#include "support/shown.h"

namespace veskar {
namespace {

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

const std::string kTen = "aaaaaaaaaa";
const std::string kNine = "bbbbbbbbb";
const std::string k41 = std::string(41, 'x');

// A working list's description, and the final form the three passes of the
// DOS original made of it in its description file.
TEST(ReflowTest, FinalForm) {
  struct Case {
    std::string description;
    std::string final_form;
  };
  static const Case kCases[] = {
      {"", ""},
      {"word", "word \r\n"},
      // The blank after the last word is no word; each further one is an
      // empty word, so it adds a blank.
      {"word ", "word \r\n"},
      {"word  ", "word  \r\n"},
      {"a b   ", "a b   \r\n"},
      {"two  blanks", "two  blanks \r\n"},
      // 10 + 10 + 10 + 7 letters and their blanks fill a line of 40, written
      // with its trailing blank as 41; a fifth word begins the next line,
      // even an empty one, which ends as an empty line.
      {kTen + " " + kTen + " " + kTen + " 1234567",
       kTen + " " + kTen + " " + kTen + " 1234567 \r\n"},
      {kTen + " " + kTen + " " + kTen + " 1234567 e",
       kTen + " " + kTen + " " + kTen + " 1234567 \r\ne \r\n"},
      {kTen + " " + kTen + " " + kTen + " 1234567  ",
       kTen + " " + kTen + " " + kTen + " 1234567 \r\n\r\n"},
      {Repeat(kNine + " ", 4) + "eeeeeeeee",
       Repeat(kNine + " ", 4) + "\r\neeeeeeeee \r\n"},
      // A word of more than 40 stands alone; the empty line the re-flow puts
      // before it is tidied away.
      {k41 + " next", k41 + " \r\nnext \r\n"},
      {"ab " + k41 + " cd", "ab \r\n" + k41 + " \r\ncd \r\n"},
      // The blanks that do not fit make a line of blanks, which ends empty.
      {"a" + std::string(60, ' '), "a" + std::string(40, ' ') + "\r\n\r\n"},
      {" x", "x \r\n"},
      {"one, two,three", "one, two,three \r\n"},
      // A double quote stays inside its word.
      {"a\"b c", "a\"b c \r\n"},
      {"say \"hi\" \"", "say \"hi\" \" \r\n"},
      {"\"\" x", "\"\" x \r\n"},
      {"tab\there", "tab\there \r\n"},
      // Any length: 4,000 words of four letters, eight to a line.
      {Repeat("abcd ", 4000), Repeat(Repeat("abcd ", 8) + "\r\n", 500)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FinalForm(c.description), c.final_form)
        << "description " << Shown(c.description);
    // Without options the description step writes just that.
    FormedDescription formed = FormDescription(c.description, {});
    EXPECT_EQ(formed.text, c.final_form)
        << "description " << Shown(c.description);
    EXPECT_EQ(formed.not_in_cp437, 0u);
  }
}

// The description step writes every description file FILENAME.DOC names,
// once, in its final form, and no scratch file.
TEST(ReflowTest, EveryFileOfFilenameDocWrittenOnce) {
  Stages s;
  s.dir.files["FILELIST.DOC"] = "A.ZIP        first  one\r\nB.ZIP\r\nC.ZIP  " +
                                std::string(7, ' ') + k41 + "\r\n";
  s.dir.files["FILENAME.DOC"] =
      "\"A.ZIP\",\"1.TXT\"\r\n\"B.ZIP\",\"2.TXT\"\r\n\"C.ZIP\",\"10.TXT\"\r\n";
  s.dir.files["3.TXT"] = "not named\r\n";
  WriteDescriptions(s.w, 2);
  EXPECT_EQ(s.dir.files["1.TXT"], "first  one \r\n");
  EXPECT_EQ(s.dir.files["2.TXT"], "");
  EXPECT_EQ(s.dir.files["10.TXT"], k41 + " \r\n");
  EXPECT_EQ(s.dir.files["3.TXT"], "not named\r\n");
  EXPECT_EQ(
      s.dir.files["FILENAME.DOC"],
      "\"A.ZIP\",\"1.TXT\"\r\n\"B.ZIP\",\"2.TXT\"\r\n\"C.ZIP\",\"10.TXT\"\r\n");
  EXPECT_EQ(s.dir.created,
            (std::vector<std::string>{"1.TXT", "2.TXT", "10.TXT"}));
  EXPECT_TRUE(s.dir.removed.empty());
  EXPECT_FALSE(s.channels.Exists("TEMP.$$$"));
}

TEST(ReflowTest, ADescriptionFileTheDiskCannotTakeStopsTheRun) {
  Stages s;
  s.dir.files["FILELIST.DOC"] = "A.ZIP        some words\r\n";
  s.dir.files["FILENAME.DOC"] = "\"A.ZIP\",\"1.TXT\"\r\n";
  s.dir.disk_room = 4;
  try {
    WriteDescriptions(s.w, 1);
    FAIL() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kDiskFull);
    EXPECT_EQ(e.names(), std::vector<std::string>{"1.TXT"});
  }
}

// --utf8: the description is made code page 437, one byte a character,
// before it is cut and measured.
TEST(ReflowTest, Utf8DescriptionsAreCutInCharactersAndWrittenInCp437) {
  struct Case {
    std::string description;
    std::string diz;
    size_t not_in_cp437;
  };
  static const Case kCases[] = {
      // é ü ï are CP437's 82h 81h 8Bh; the en dash and the euro sign are not
      // there.
      {"Caf\xC3\xA9 M\xC3\xBCller \xE2\x80\x93 na\xC3\xAFve "
       "r\xC3\xA9sum\xC3\xA9 "
       "\xE2\x82\xAC"
       "5",
       "Caf\x82 M\x81ller ? na\x8Bve r\x82sum\x82 ?5 \r\n", 2},
      {"\xE2\x82\xAC"
       "5 \xF0\x9F\x98\x80 x",
       "?5 ? x \r\n", 2},
      // Forty characters fill a line however many bytes they take: twenty
      // of them two bytes each.
      {std::string(10, 'a') + " " +
           [] {
             std::string s;
             for (int i = 0; i < 19; ++i) s += "\xC3\xA9";
             return s;
           }() +
           " " + "bbbbbbbb" + " c",
       std::string(10, 'a') + " " + std::string(19, '\x82') +
           " bbbbbbbb \r\nc \r\n",
       0},
      // The glyphs DOS drew for control bytes would be controls in a file.
      {"\xE2\x98\xBA \xE2\x86\x92", "? ? \r\n", 2},
      // A byte that begins no UTF-8 character is a CP437 one already.
      {"Caf\x82 \xC3\xA9", "Caf\x82 \x82 \r\n", 0},
      {"box \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "box \xC9\xCD\xBB \r\n", 0},
  };
  StageOptions utf8;
  utf8.utf8 = true;
  for (const Case& c : kCases) {
    FormedDescription formed = FormDescription(c.description, utf8);
    EXPECT_EQ(formed.text, c.diz) << "description " << Shown(c.description);
    EXPECT_EQ(formed.not_in_cp437, c.not_in_cp437)
        << "description " << Shown(c.description);
  }
  // Without the option the bytes go through as they are, cut by bytes.
  EXPECT_EQ(FormDescription("Caf\xC3\xA9", {}).text, "Caf\xC3\xA9 \r\n");
}

// --keep-lines: the author's lines, parted by the converters' mark.
TEST(ReflowTest, KeptLines) {
  const std::string m(1, kLineMark);
  const std::string long_a =
      "a long line of prose that runs on past forty five characters";
  const std::string long_b = "and a second one that also runs past the limit";
  struct Case {
    std::string description;
    std::string diz;
  };
  const Case kCases[] = {
      // An ASCII-art box keeps its lines, leading blanks and all.
      {"The Box Game " + m + "+--------+ " + m + "|  BOX   | " + m +
           "  +------+ ",
       "The Box Game\r\n+--------+\r\n|  BOX   |\r\n  +------+\r\n"},
      // Longer lines are re-flowed together at 40, as without the option.
      {"Title " + m + long_a + " " + m + long_b + " " + m + "- one item ",
       "Title\r\n" + FinalForm(long_a + " " + long_b + " ") + "- one item\r\n"},
      // Forty-five characters stay; forty-six are re-flowed.
      {std::string(45, 'x') + " " + m + std::string(46, 'y') + " ",
       std::string(45, 'x') + "\r\n" + std::string(46, 'y') + " \r\n"},
      // Empty lines inside stay; those before the text and after it go.
      {" " + m + "one " + m + " " + m + "two " + m + " " + m,
       "one\r\n\r\ntwo\r\n"},
      {m + m, ""},
      // A description of one line is such a line too.
      {"just this ", "just this\r\n"},
  };
  StageOptions keep;
  keep.keep_lines = true;
  for (const Case& c : kCases)
    EXPECT_EQ(FormDescription(c.description, keep).text, c.diz)
        << "description " << Shown(c.description);
  // Measured in characters with --utf8: 45 two-byte letters stay a line.
  std::string accents;
  for (int i = 0; i < 45; ++i) accents += "\xC3\xA9";
  keep.utf8 = true;
  EXPECT_EQ(FormDescription("x " + m + accents + " ", keep).text,
            "x\r\n" + std::string(45, '\x82') + "\r\n");
}

}  // namespace
}  // namespace veskar
