#include "diz/reflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/screen.h"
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

// A description as the description step writes it, and the final form the
// three passes make of it.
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
    Stages s;
    s.dir.files["FILENAME.DOC"] = "\"FOO.ZIP\",\"1.TXT\"\r\n";
    s.dir.files["1.TXT"] = c.description + "\r\n";
    FormatDescriptions(s.w);
    EXPECT_EQ(s.dir.files["1.TXT"], c.final_form)
        << "description " << Shown(c.description);
    EXPECT_EQ(s.dir.Names(),
              (std::vector<std::string>{"1.TXT", "FILENAME.DOC"}))
        << "description " << Shown(c.description);
  }
}

TEST(ReflowTest, EveryFileOfFilenameDoc) {
  Stages s;
  s.dir.files["FILENAME.DOC"] =
      "\"A.ZIP\",\"1.TXT\"\r\n\"B.ZIP\",\"2.TXT\"\r\n\"C.ZIP\",\"10.TXT\"\r\n";
  s.dir.files["1.TXT"] = "first  one\r\n";
  s.dir.files["2.TXT"] = "\r\n";
  s.dir.files["10.TXT"] = k41 + "\r\n";
  s.dir.files["3.TXT"] = "not named\r\n";
  FormatDescriptions(s.w);
  EXPECT_EQ(s.dir.files["1.TXT"], "first  one \r\n");
  EXPECT_EQ(s.dir.files["2.TXT"], "");
  EXPECT_EQ(s.dir.files["10.TXT"], k41 + " \r\n");
  EXPECT_EQ(s.dir.files["3.TXT"], "not named\r\n");
  EXPECT_EQ(
      s.dir.files["FILENAME.DOC"],
      "\"A.ZIP\",\"1.TXT\"\r\n\"B.ZIP\",\"2.TXT\"\r\n\"C.ZIP\",\"10.TXT\"\r\n");
  EXPECT_FALSE(s.channels.Exists("TEMP.$$$"));
}

TEST(ReflowTest, MissingDescriptionFileStopsTheRun) {
  Stages s;
  s.dir.files["FILENAME.DOC"] = "\"A.ZIP\",\"1.TXT\"\r\n";
  try {
    FormatDescriptions(s.w);
    FAIL() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kFileNotFound);
  }
}

}  // namespace
}  // namespace veskar
