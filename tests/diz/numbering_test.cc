#include "diz/numbering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/screen.h"
#include "diz/descriptions.h"
#include "diz/fake_interpreter.h"
#include "shell/workplace.h"
#include "support/shown.h"

namespace veskar {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST(NumberingTest, NumbersThenNames) {
  struct Case {
    float found;
    std::string numbers;  // NUMFILE.DOC after the numbering step
    std::string names;    // NUMFILE.DOC after the naming step
  };
  static const Case kCases[] = {
      {1, " 1 \r\n", "1.TXT\r\n"},
      {3, " 1 \r\n 2 \r\n 3 \r\n", "1.TXT\r\n2.TXT\r\n3.TXT\r\n"},
      {11,
       Lines({" 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ", " 8 ", " 9 ",
              " 10 ", " 11 "}),
       Lines({"1.TXT", "2.TXT", "3.TXT", "4.TXT", "5.TXT", "6.TXT", "7.TXT",
              "8.TXT", "9.TXT", "10.TXT", "11.TXT"})},
  };
  for (const Case& c : kCases) {
    Stages s;
    NumberEntries(s.w, c.found);
    EXPECT_EQ(s.dir.files["NUMFILE.DOC"], c.numbers) << "found " << c.found;
    NameDescriptionFiles(s.w);
    EXPECT_EQ(s.dir.files["NUMFILE.DOC"], c.names) << "found " << c.found;
    EXPECT_EQ(s.commands.commands_ran,
              std::vector<std::string>{"REN TEMP.$$$ NUMFILE.DOC"});
    EXPECT_EQ(s.dir.Names(), std::vector<std::string>{"NUMFILE.DOC"})
        << "found " << c.found;
  }
}

// The pairing and description steps, one working-list line at a time.
TEST(NumberingTest, RecordAndDescriptionFile) {
  struct Case {
    std::string line;    // the entry's FILELIST.DOC line
    std::string record;  // its FILENAME.DOC record
    std::string text;    // its description file 1.TXT, in its final form
  };
  static const Case kCases[] = {
      {"FOO.ZIP      A fine program", "\"FOO.ZIP\",\"1.TXT\"\r\n",
       "A fine program \r\n"},
      // A name that fills the field is taken whole.
      {"ABCDEFGH.ZIP Twelve", "\"ABCDEFGH.ZIP\",\"1.TXT\"\r\n", "Twelve \r\n"},
      // Blanks before the description go, blanks after it stay.
      {"FOO.ZIP         two  words  ", "\"FOO.ZIP\",\"1.TXT\"\r\n",
       "two  words  \r\n"},
      {"FOO.ZIP      ", "\"FOO.ZIP\",\"1.TXT\"\r\n", ""},
      {"FOO.ZIP", "\"FOO.ZIP\",\"1.TXT\"\r\n", ""},
      {"", "\"\",\"1.TXT\"\r\n", ""},
      {"FOO.ZIP      x", "\"FOO.ZIP\",\"1.TXT\"\r\n", "x \r\n"},
      // A short name followed by the list's date inside the name field:
      // the name ends at its first blank.
      {"ted.zip  03/ 13 Bytes", "\"ted.zip\",\"1.TXT\"\r\n", "13 Bytes \r\n"},
      // A longer name is taken whole, the description behind its blank; a
      // name in quotes keeps its blanks and loses its quotes, and a comma
      // in a name stays inside its field.
      {"longname_utility.zip A utility",
       "\"longname_utility.zip\",\"1.TXT\"\r\n", "A utility \r\n"},
      {"\"My Game v1.2.zip\" A game", "\"My Game v1.2.zip\",\"1.TXT\"\r\n",
       "A game \r\n"},
      {"\"a, b.zip\"    x", "\"a, b.zip\",\"1.TXT\"\r\n", "x \r\n"},
  };
  for (const Case& c : kCases) {
    Stages s;
    s.dir.files["FILELIST.DOC"] = c.line + "\r\n";
    NumberEntries(s.w, 1);
    NameDescriptionFiles(s.w);
    PairNames(s.w);
    WriteDescriptions(s.w, 1);
    EXPECT_EQ(s.dir.files["FILENAME.DOC"], c.record)
        << "line " << Shown(c.line);
    EXPECT_EQ(s.dir.files["1.TXT"], c.text) << "line " << Shown(c.line);
    EXPECT_EQ(s.dir.files["FILELIST.DOC"], c.line + "\r\n");
    EXPECT_EQ(s.dir.Names(), (std::vector<std::string>{"1.TXT", "FILELIST.DOC",
                                                       "FILENAME.DOC"}))
        << "line " << Shown(c.line);
  }
}

TEST(NumberingTest, TenthEntryIsTenTxt) {
  Stages s;
  std::vector<std::string> list;
  for (int n = 1; n <= 10; ++n) {
    std::string name = "A" + std::to_string(n) + ".ZIP";
    list.push_back(name + std::string(13 - name.size(), ' ') + "entry " +
                   std::to_string(n));
  }
  s.dir.files["FILELIST.DOC"] = Lines(list);
  NumberEntries(s.w, 10);
  NameDescriptionFiles(s.w);
  PairNames(s.w);
  WriteDescriptions(s.w, 10);
  std::string filename_doc = s.dir.files["FILENAME.DOC"];
  EXPECT_NE(
      filename_doc.find("\"A9.ZIP\",\"9.TXT\"\r\n\"A10.ZIP\",\"10.TXT\"\r\n"),
      std::string::npos)
      << Shown(filename_doc);
  EXPECT_EQ(s.dir.files["10.TXT"], "entry 10 \r\n");
  EXPECT_EQ(s.dir.files["9.TXT"], "entry 9 \r\n");
  EXPECT_FALSE(s.channels.Exists("NUMFILE.DOC"));
  EXPECT_FALSE(s.channels.Exists("TEMP.$$$"));
}

TEST(NumberingTest, ShortWorkingListStopsThePairing) {
  Stages s;
  s.dir.files["FILELIST.DOC"] = Lines({"FOO.ZIP      one"});
  NumberEntries(s.w, 2);
  NameDescriptionFiles(s.w);
  try {
    PairNames(s.w);
    FAIL() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kInputPastEndOfFile);
  }
}

// A description file of the sysop's is never emptied: the step refuses to
// start and names every taken file, whatever its letter case on disk.
TEST(NumberingTest, TakenDescriptionFileNamesStopTheRun) {
  Stages s;
  s.dir.files["FILELIST.DOC"] =
      Lines({"A.ZIP        one", "B.ZIP        two", "C.ZIP        three"});
  s.dir.files["1.TXT"] = "mine\r\n";
  s.dir.files["3.txt"] = "mine too\r\n";
  s.dir.files["4.TXT"] = "not in the way\r\n";
  NumberEntries(s.w, 3);
  NameDescriptionFiles(s.w);
  PairNames(s.w);
  try {
    WriteDescriptions(s.w, 3);
    FAIL() << "no error stop";
  } catch (const ErrorStop& e) {
    EXPECT_EQ(e.error(), Error::kFileAlreadyExists);
    EXPECT_EQ(e.names(), (std::vector<std::string>{"1.TXT", "3.TXT"}));
  }
  EXPECT_EQ(s.dir.files["1.TXT"], "mine\r\n");
  EXPECT_EQ(s.dir.files["3.txt"], "mine too\r\n");
  EXPECT_FALSE(s.channels.Exists("2.TXT"));
}

}  // namespace
}  // namespace veskar
