#include "diz/reflow.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/kept_lines.h"
#include "base/screen.h"
#include "base/text.h"
#include "diz/descriptions.h"
#include "diz/fake_interpreter.h"
#include "diz/work_files.h"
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

// The three passes the description files went through before each was
// written once, over the channels as they ran: split (one quoted word a
// line), re-flow, tidy. The oracle for FinalForm.
namespace three_passes {

// Each pass uses five channels from its first: FILENAME.DOC, then the
// description file read and the scratch file written, then the scratch file
// read and the description file written back.
struct PassChannels {
  int pairs_in;
  int description_in;
  int scratch_out;
  int scratch_in;
  int description_out;
};

constexpr PassChannels ChannelsFrom(int first) {
  return {first, first + 1, first + 2, first + 3, first + 4};
}

constexpr PassChannels kSplitChannels = ChannelsFrom(11);
constexpr PassChannels kReflowChannels = ChannelsFrom(16);
constexpr PassChannels kTidyChannels = ChannelsFrom(21);

// A line takes a word while the line, up to the end of that word, holds at
// most 40 characters.
constexpr float kLineLimit = 41;

constexpr char kQuote = '"';

// Copies the scratch file back over the description file `name`, one plain
// line at a time through `line_of`. The last line of the scratch file may
// lack its line end; it gets one here. The description file is written
// over rather than deleted and made anew: the bytes are the same, it costs
// a fraction of a new file on Linux file systems, and until the copy is
// done the file still holds its previous form.
template <typename LineOf>
void CopyBack(Channels& ch, const PassChannels& c, const std::string& name,
              LineOf line_of) {
  ch.OpenForReading(c.scratch_in, kScratchFile);
  ch.OpenForWriting(c.description_out, name);
  while (!ch.AtEnd(c.scratch_in))
    ch.WriteLine(c.description_out, line_of(ch.ReadLine(c.scratch_in)));
  ch.Close(c.scratch_in);
  ch.Close(c.description_out);
}

// Split pass: the description's words, one a line, each in double quotes.
// Every blank becomes a line end, so two blanks leave an empty word; a
// description that ends with a blank leaves the scratch file ending in a
// line end, and no empty word follows it.
void Split(Channels& ch, const PassChannels& c, const std::string& name) {
  ch.OpenForReading(c.description_in, name);
  std::string description = ch.ReadLine(c.description_in);
  ch.OpenForWriting(c.scratch_out, kScratchFile);
  size_t start = 0;
  for (size_t blank;
       (blank = description.find(kBlank, start)) != std::string::npos;
       start = blank + 1) {
    ch.WriteLine(c.scratch_out,
                 std::string_view(description).substr(start, blank - start));
  }
  ch.WriteText(c.scratch_out, std::string_view(description).substr(start));
  ch.Close(c.description_in);
  ch.Close(c.scratch_out);
  CopyBack(ch, c, name,
           [](const std::string& word) { return kQuote + word + kQuote; });
}

// The word of a split-pass line: the line without its enclosing double
// quotes. Taking the line whole, rather than as a quoted field, keeps a word
// that holds a double quote or a comma in one piece.
std::string_view WordOf(std::string_view line) {
  if (line.size() >= 2 && line.front() == kQuote && line.back() == kQuote)
    return line.substr(1, line.size() - 2);
  return line;
}

// Re-flow pass: the words joined into lines, each word followed by one
// blank. A word that does not fit ends the line before it, even on an empty
// line, which the tidy pass removes again.
void Reflow(Channels& ch, const PassChannels& c, const std::string& name) {
  ch.OpenForReading(c.description_in, name);
  ch.OpenForWriting(c.scratch_out, kScratchFile);
  float count = 0;
  while (!ch.AtEnd(c.description_in)) {
    std::string line = ch.ReadLine(c.description_in);
    std::string_view word = WordOf(line);
    count += static_cast<float>(word.size());
    if (count < kLineLimit) {
      count += 1;
    } else {
      ch.EndLine(c.scratch_out);
      count = static_cast<float>(word.size()) + 1;
    }
    ch.WriteText(c.scratch_out, word);
    ch.WriteText(c.scratch_out, " ");
  }
  ch.Close(c.description_in);
  ch.Close(c.scratch_out);
  CopyBack(ch, c, name, [](std::string line) { return line; });
}

// Tidy pass: empty lines go first, then leading blanks; a line of blanks
// only is not empty at the first step, so it stays, as an empty line.
void Tidy(Channels& ch, const PassChannels& c, const std::string& name) {
  ch.OpenForReading(c.description_in, name);
  ch.OpenForWriting(c.scratch_out, kScratchFile);
  while (!ch.AtEnd(c.description_in)) {
    std::string line = ch.ReadLine(c.description_in);
    if (!line.empty()) ch.WriteLine(c.scratch_out, line);
  }
  ch.Close(c.description_in);
  ch.Close(c.scratch_out);
  CopyBack(ch, c, name, [](const std::string& line) { return TrimLeft(line); });
}

// One pass over every description file FILENAME.DOC names.
template <typename Treat>
void EachDescription(Channels& ch, const PassChannels& c, Treat treat) {
  ch.OpenForReading(c.pairs_in, kFileNameDoc);
  while (!ch.AtEnd(c.pairs_in)) {
    ch.ReadField(c.pairs_in);  // the archive name, not needed here
    std::string name = ch.ReadField(c.pairs_in);
    treat(ch, c, name);
  }
  ch.Close(c.pairs_in);
  ch.Delete(kScratchFile);
}

void Run(Channels& ch) {
  EachDescription(ch, kSplitChannels, Split);
  EachDescription(ch, kReflowChannels, Reflow);
  EachDescription(ch, kTidyChannels, Tidy);
}

}  // namespace three_passes

// Descriptions of every kind the lists give (no CR, LF, NUL or Ctrl-Z: the
// working list's lines hold none), from a fixed seed.
TEST(ReflowTest, TheSameBytesAsTheThreePasses) {
  const std::string pieces[] = {"a",
                                "word",
                                "\"q\"",
                                "a\"b",
                                ",",
                                "\t",
                                "\x82",
                                "\x1b",
                                std::string(40, 'x'),
                                std::string(41, 'y'),
                                std::string(90, 'z'),
                                "",
                                ""};
  std::mt19937 random(19);
  for (int round = 0; round < 3000; ++round) {
    std::string description;
    const int words = static_cast<int>(random() % 120);
    for (int i = 0; i < words; ++i) {
      if (i > 0) description += ' ';
      description += pieces[random() % std::size(pieces)];
    }
    description.append(random() % 4 == 0 ? random() % 70 : 0, ' ');
    Stages s;
    s.dir.files["FILENAME.DOC"] = "\"A.ZIP\",\"1.TXT\"\r\n";
    s.dir.files["1.TXT"] = description + "\r\n";
    three_passes::Run(s.channels);
    ASSERT_EQ(FinalForm(description), s.dir.files["1.TXT"])
        << "description " << Shown(description);
  }
}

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
