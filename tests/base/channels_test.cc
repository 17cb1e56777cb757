// File channels over an in-memory directory: the reading and writing rules
// byte by byte, the file operations and their failures.
#include "base/channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stop_of.h"
#include "support/memory_directory.h"

namespace veskar {
namespace {

using Lines = std::vector<std::string>;

// Takes the size because a string built from a bare literal stops at its first NUL: "A\0B\0\r\n\0"
// would give "A", but with size 7 all its bytes are kept.
std::string Bytes(const char* text, size_t size) {
  return std::string(text, size);
}

// Every line of `bytes`, read as long as at end says there is more.
Lines ReadAllLines(const std::string& bytes) {
  // The directory lives in memory and is declared before the channels that refer to it, so it is
  // destroyed after them.
  MemoryDirectory dir;
  dir.files["IN.TXT"] = bytes;
  Channels channels(dir);
  channels.OpenForReading(1, "IN.TXT");
  Lines lines;
  while (!channels.AtEnd(1)) lines.push_back(channels.ReadLine(1));
  // Each use of this helper also checks that AtEnd and ReadLine agree: once the loop has seen the
  // end, one more read must stop with an error rather than give an empty line.
  EXPECT_EQ(StopOf([&] { channels.ReadLine(1); }), "Input past end of file")
      << "reading past the end of " << Shown(bytes);
  return lines;
}

// For failure messages only; the tests compare the vectors themselves.
std::string Joined(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += Shown(line) + " ";
  return out;
}

// CR, LF and CR LF each end one line, so "A\r\r\nB" gives "A", an empty line and "B". A NUL is
// dropped but still counts as something left to read: the one after the last CR LF in
// "A\0B\0\r\n\0" yields an empty second line. Ctrl-Z ends the data wherever it stands, and gives
// no line of its own when nothing precedes it on its line.
TEST(Channels, ReadPlainLines) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines want;
  } cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"lone CR", "A\rB\r", {"A", "B"}},
      {"lone LF", "A\nB\n", {"A", "B"}},
      {"mixed ends", "A\r\nB\rC\nD", {"A", "B", "C", "D"}},
      {"empty lines", "\r\n\r\nA\r\n\n", {"", "", "A", ""}},
      {"CR CR LF", "A\r\r\nB", {"A", "", "B"}},
      {"NUL dropped", Bytes("A\0B\0\r\n\0", 7), {"AB", ""}},
      {"last line without CR LF", "A\r\nLAST", {"A", "LAST"}},
      {"Ctrl-Z at end", "A\r\nB\r\n\x1A", {"A", "B"}},
      {"Ctrl-Z ends the last line", "A\r\nB\x1A", {"A", "B"}},
      {"Ctrl-Z in the middle",
       "A\r\nB\x1A"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"Ctrl-Z first",
       "\x1A"
       "A\r\n",
       {}},
      {"empty file", "", {}},
      {"tabs and high bytes stay", "\tA \xC9\xE1 \r\n", {"\tA \xC9\xE1 "}},
      {"a number line", " 7 \r\n 12 \r\n", {" 7 ", " 12 "}},
      {"a line longer than the buffer",
       std::string(1000, 'x') + "\r\nB",
       {std::string(1000, 'x'), "B"}},
      // CR as the last byte of one 512-byte buffer, its LF the first of the
      // next.
      {"CR LF across the buffer edge",
       std::string(511, 'x') + "\r\nB",
       {std::string(511, 'x'), "B"}},
      {"Ctrl-Z at the buffer edge",
       std::string(510, 'x') + "\r\n\x1A"
                               "B",
       {std::string(510, 'x')}},
  };
  for (const Case& c : cases) {
    Lines got = ReadAllLines(c.bytes);
    EXPECT_EQ(got, c.want) << c.what << ": " << Shown(c.bytes) << " gave "
                           << Joined(got);
  }
}

// A reading channel takes its file in pieces of Channels::kReadSize bytes:
// the odd corners of a line fall on the edge of a piece as well.
TEST(Channels, ReadPlainLinesAcrossTheReadPiece) {
  // Taken from the class rather than written as a number, so the cases stay on the edge if the
  // piece size changes.
  const size_t edge = Channels::kReadSize;
  // One byte less than a piece, so the next byte added is the last of the first piece and the one
  // after it the first of the second. In x + "\r\nB" the CR and its LF are thus parted, and the
  // reader must remember the CR to avoid an extra empty line.
  const std::string x(edge - 1, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    Lines want;
  } cases[] = {
      {"CR last of a piece, LF first of the next", x + "\r\nB", {x, "B"}},
      {"lone CR last of a piece", x + "\rB", {x, "B"}},
      {"LF first of the next piece", x + "A\nB", {x + "A", "B"}},
      {"NUL on the edge", x + Bytes("\0", 1) + "A\r\n", {x + "A"}},
      {"Ctrl-Z first of the next piece",
       x + "A\x1A"
           "B\r\n",
       {x + "A"}},
      {"a line over three pieces",
       std::string(2 * edge + 7, 'y') + "\r\nB",
       {std::string(2 * edge + 7, 'y'), "B"}},
      {"the last line without CR LF ends on the edge", x + "A", {x + "A"}},
  };
  for (const Case& c : cases) {
    Lines got = ReadAllLines(c.bytes);
    // Prints just the number of lines, since the lines themselves are as long as a whole piece.
    EXPECT_EQ(got, c.want) << c.what << " gave " << got.size() << " lines";
  }
}

// A byte that ends or changes a line is found at any place of a long line,
// among bytes that do neither (a tab, other control bytes, 80h and above).
TEST(Channels, ReadPlainLinesWithTheirEndAnywhere) {
  // Holds none of the four bytes tried below, so the byte put in is the only one that acts before
  // the closing CR LF.
  const std::string plain =
      "ab\t\x01\x19\x1B\x7F\x80\xFF cdefghijklmnopqrstuvwxyz01234";
  for (size_t at = 0; at < plain.size(); ++at) {
    // What stands before and after the replaced byte; the byte itself is in neither. At the last
    // place tail is empty, and a CR or LF there gives an empty second line.
    const std::string head = plain.substr(0, at), tail = plain.substr(at + 1);
    const struct {
      char byte;
      // Ctrl-Z at place 0 expects no lines at all, not one empty line, because the file then ends
      // before its first byte.
      Lines want;
    } cases[] = {
        {'\r', {head, tail}},
        {'\n', {head, tail}},
        {'\0', {head + tail}},
        {'\x1A', head.empty() ? Lines{} : Lines{head}},
    };
    for (const auto& c : cases) {
      // The closing CR LF keeps the last line from depending on the end of the file.
      std::string bytes = plain + "\r\n";
      bytes[at] = c.byte;
      EXPECT_EQ(ReadAllLines(bytes), c.want)
          << "byte " << int{c.byte} << " at " << at;
    }
  }
}

// The count pass skips lines by the same rules as it reads them: one for
// every line a reader gets, whatever ends them.
TEST(Channels, CountLinesAgreesWithReadLine) {
  // 3000 lines of 5 bytes without a single CR; a count that looked for CRs would find none.
  const std::string many_lf_only = [] {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "LINE\n";
    return bytes;
  }();
  // The opposite case, CRs with no LF behind them, where a count of LFs would give 0 instead of
  // 3000.
  const std::string many_lone_cr = [] {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "LINE\r";
    return bytes;
  }();
  for (const std::string& bytes :
       {std::string(), std::string("A\r\nB\rC\nD"), Bytes("A\0B\0\r\n\0", 7),
        std::string("A\r\nB\x1A"
                    "C\r\n"),
        std::string("\r\n\r\nA\r\n\n"), many_lf_only, many_lone_cr,
        std::string(Channels::kReadSize - 1, 'x') + "\r\nB"}) {
    MemoryDirectory dir;
    dir.files["IN.TXT"] = bytes;
    Channels channels(dir);
    // CountLines gets the file name and opens the channel itself. The expected count is a float,
    // which is exact for whole numbers up to 16,777,216.
    EXPECT_EQ(CountLines(channels, 1, "IN.TXT"),
              static_cast<float>(ReadAllLines(bytes).size()))
        << Shown(bytes.substr(0, 40));
  }
}

// Reads `fields` fields from `bytes`, then says what is left: the next plain
// line, or "<end>".
struct FieldCase {
  const char* what;
  std::string bytes;
  // Its size is also how many fields are asked for. With one wanted from "ABC.ZIP","1.TXT", the
  // second field stays behind and comes back from ReadLine with its quotes.
  Lines want;        // the fields read, in order
  // An empty string here means an empty line was left, which differs from "<end>".
  std::string rest;  // the plain line that follows, or "<end>"
};

// A field takes the comma or CR LF behind it, so the next read starts on the next field or record.
// Unquoted fields lose trailing blanks but keep tabs: "A B\t ," gives "A B\t". After a closing
// quote, any other byte starts the next field, so "A"X,Y makes three. An LF on its own does not
// end an unquoted field: "A\nB" is read as "AB". When just blanks remain, one empty field is given
// before the end is reported.
TEST(Channels, ReadFields) {
  const FieldCase cases[] = {
      {"the record example",
       "\"ABC.ZIP\",\"1.TXT\"\r\nNEXT\r\n",
       {"ABC.ZIP", "1.TXT"},
       "NEXT"},
      {"a record read with fewer fields",
       "\"ABC.ZIP\",\"1.TXT\"\r\nNEXT\r\n",
       {"ABC.ZIP"},
       "\"1.TXT\""},
      {"quoted field with a comma", "\"A,B\",\"C\"\r\n", {"A,B", "C"}, "<end>"},
      {"quoted field with CR LF", "\"A\r\nB\",C\r\n", {"A\r\nB", "C"}, "<end>"},
      {"unquoted with trailing blanks",
       "ABC   ,DEF  \r\nX",
       {"ABC", "DEF"},
       "X"},
      {"unquoted keeps inner blanks and tabs",
       "A B\t ,C",
       {"A B\t", "C"},
       "<end>"},
      {"leading blanks, tabs and LF skipped",
       "  \t\n \"A\",\t  B\r\n",
       {"A", "B"},
       "<end>"},
      {"blanks before CR LF after a quote",
       "\"A\"   ,\"B\"  \r\nX",
       {"A", "B"},
       "X"},
      {"end of file inside a quoted field", "\"AB,C", {"AB,C"}, "<end>"},
      {"end of file after a quoted field", "\"A\"", {"A"}, "<end>"},
      {"a byte after the closing quote is left",
       "\"A\"X,Y",
       {"A", "X", "Y"},
       "<end>"},
      {"two quoted fields with a blank between",
       "\"A\" \"B\"",
       {"A", "B"},
       "<end>"},
      {"LF inside an unquoted field dropped", "A\nB,C", {"AB", "C"}, "<end>"},
      {"and a CR right after that LF", "A\n\rB,C\r\nX", {"AB", "C"}, "X"},
      {"NUL dropped", Bytes("\"A\0B\",C\0D", 9), {"AB", "CD"}, "<end>"},
      {"empty fields", ",,\"\"\r\nX", {"", "", ""}, "X"},
      {"numbers unquoted", "1,2\r\n3,4", {"1", "2", "3", "4"}, "<end>"},
      // The LF after the last field is left; a next field read would skip it.
      {"LF-only records", "\"A\",\"B\"\n\"C\"\n", {"A", "B", "C"}, ""},
      {"Ctrl-Z after the record",
       "\"A\",\"B\"\r\n\x1A\"C\"",
       {"A", "B"},
       "<end>"},
      {"Ctrl-Z inside a quoted field",
       "\"AB\x1A"
       "C\"",
       {"AB"},
       "<end>"},
      {"only blanks left", "\"A\"\r\n   ", {"A", ""}, "<end>"},
  };
  for (const FieldCase& c : cases) {
    MemoryDirectory dir;
    dir.files["IN.TXT"] = c.bytes;
    Channels channels(dir);
    channels.OpenForReading(1, "IN.TXT");
    Lines got;
    // Asks for exactly the wanted number without looking at AtEnd; one field too many at the end
    // would stop with an error.
    for (size_t i = 0; i < c.want.size(); ++i)
      got.push_back(channels.ReadField(1));
    // AtEnd is asked first because ReadLine would stop at the end of the file. With LF-only
    // records the last LF is still there, so the rest is an empty line.
    std::string rest = channels.AtEnd(1) ? "<end>" : channels.ReadLine(1);
    EXPECT_EQ(got, c.want) << c.what << ": " << Shown(c.bytes) << " gave "
                           << Joined(got);
    EXPECT_EQ(rest, c.rest)
        << c.what << ": " << Shown(c.bytes) << " left " << Shown(rest);
  }
}

TEST(Channels, ReadingAnEmptyFile) {
  // A file that begins with Ctrl-Z must act like one of no bytes, although its length is not zero.
  for (const std::string& bytes : {std::string(), std::string("\x1A"
                                                              "ABC")}) {
    MemoryDirectory dir;
    dir.files["EMPTY.TXT"] = bytes;
    Channels channels(dir);
    channels.OpenForReading(1, "EMPTY.TXT");
    EXPECT_TRUE(channels.AtEnd(1)) << Shown(bytes);
    EXPECT_EQ(StopOf([&] { channels.ReadLine(1); }), "Input past end of file")
        << Shown(bytes);
    EXPECT_EQ(StopOf([&] { channels.ReadField(1); }), "Input past end of file")
        << Shown(bytes);
    // The two failed reads leave the channel open and still at its end; otherwise AtEnd itself
    // would stop.
    EXPECT_TRUE(channels.AtEnd(1)) << Shown(bytes);
  }
}

TEST(Channels, WriteBytes) {
  struct Case {
    const char* what;
    // Gets the channels with channel 1 already open for writing; the loop below closes it.
    std::function<void(Channels&)> write;
    std::string want;
  } cases[] = {
      {"record example",
       [](Channels& ch) {
         // A record quotes each field, puts commas between them without blanks and ends the line
         // itself.
         ch.WriteRecord(1, {"ABC.ZIP", "1.TXT"});
       },
       "\"ABC.ZIP\",\"1.TXT\"\r\n"},
      {"record of one empty field",
       [](Channels& ch) { ch.WriteRecord(1, {""}); }, "\"\"\r\n"},
      {"number and end line",
       [](Channels& ch) {
         ch.WriteNumber(1, 7);
         ch.EndLine(1);
       },
       " 7 \r\n"},
      {"numbers in a row",
       [](Channels& ch) {
         ch.WriteNumber(1, 1);
         // A number is followed by a blank, and led by one where a minus sign would stand: " 1 "
         // and "-2.5 " and then "X" make " 1 -2.5 X".
         ch.WriteNumber(1, -2.5f);
         ch.WriteLine(1, "X");
       },
       " 1 -2.5 X\r\n"},
      {"an open line continues",
       [](Channels& ch) {
         ch.WriteText(1, "AB");
         // WriteText adds nothing of its own, so the line stays open until EndLine.
         ch.WriteText(1, "CD");
         ch.EndLine(1);
       },
       "ABCD\r\n"},
      {"bytes as given",
       [](Channels& ch) { ch.WriteText(1, Bytes("\0\x1A\xFF\n", 4)); },
       Bytes("\0\x1A\xFF\n", 4)},
      {"more than one buffer",
       [](Channels& ch) {
         // 300 lines of 5 bytes make 1500, enough to show whether text is lost or doubled when a
         // 512-byte buffer is filled.
         for (int i = 0; i < 300; ++i) ch.WriteLine(1, "ABC");
       },
       [] {
         std::string all;
         for (int i = 0; i < 300; ++i) all += "ABC\r\n";
         return all;
       }()},
      {"a long file, in pieces of every size up to 70,000 bytes",
       [](Channels& ch) {
         // The sizes run 1, 4, 13, 40 and so on to 29524, ten pieces and 44,281 bytes in all.
         // Neighbouring pieces have different letters, so bytes lost or swapped where two pieces
         // meet would show.
         for (size_t n = 1; n < 70000; n = n * 3 + 1)
           ch.WriteText(1, std::string(n, static_cast<char>('a' + n % 26)));
       },
       [] {
         std::string all;
         for (size_t n = 1; n < 70000; n = n * 3 + 1)
           all += std::string(n, static_cast<char>('a' + n % 26));
         return all;
       }()},
      {"nothing", [](Channels&) {}, ""},
  };
  for (const Case& c : cases) {
    MemoryDirectory dir;
    // Longer than several of the wanted results, so a file written over but not emptied would keep
    // a tail of the old text.
    dir.files["OUT.TXT"] = "old content that must go";
    Channels channels(dir);
    channels.OpenForWriting(1, "OUT.TXT");
    c.write(channels);
    // Closing writes out what the channel still holds; the file's bytes can be compared only after
    // that.
    channels.Close(1);
    EXPECT_EQ(dir.files["OUT.TXT"], c.want)
        << c.what << ": got " << Shown(dir.files["OUT.TXT"]);
  }
}

// The column counts from the last CR one for each byte of 20h or more,
// whatever the pieces the text is written in.
TEST(Channels, ColumnCountsFromTheLastCr) {
  // In "A\tB\0\x1F\x7F\x80\xFF\n " the A, the B, 7Fh, 80h, FFh and the blank count, giving 6. LF
  // is a control byte like the others and does not start the count again: after "\r\nKL" the
  // column is 2.
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    int64_t want;
  } cases[] = {
      {"nothing", {}, 0},
      {"a word and a half", {"ABCDEFGHIJKL"}, 12},
      {"control bytes count nothing, 80h and above one each",
       {Bytes("A\tB\0\x1F\x7F\x80\xFF\n ", 10)},
       6},
      {"a CR in the first word", {"AB\rCDEFGHIJKLM"}, 11},
      {"a CR last", {"ABCDEFGHIJ\r"}, 0},
      {"a CR then LF", {"ABCDEFGHIJ\r\nKL"}, 2},
      {"two CRs in one word", {"A\rBC\rDEFGHIJ"}, 7},
      {"CRs in several words", {"ABCDEFG\rHIJKLMNOPQ\rRS"}, 2},
      {"from piece to piece",
       {"ABCDEFGHIJ", "KLM", "\r", "NO", "PQRSTUVWXYZ"},
       13},
  };
  for (const auto& c : cases) {
    MemoryDirectory dir;
    Channels channels(dir);
    channels.OpenForWriting(1, "OUT.TXT");
    // The column must carry over from one call to the next: after the piece "\r", "NO" and
    // "PQRSTUVWXYZ" add 2 and 11 to make 13.
    for (const std::string& piece : c.pieces) channels.WriteText(1, piece);
    EXPECT_EQ(channels.Column(1), c.want) << c.what;
  }
  // Every byte at every place of a text of three words, against the count
  // a byte at a time.
  for (size_t at = 0; at < 19; ++at) {
    for (int x = 0; x < 256; ++x) {
      std::string text = "ABCDEFGHIJKLMNOPQRS";
      text[at] = static_cast<char>(x);
      // The plain count to compare with: CR sets it to 0 and a byte of 20h or more adds one. The
      // cast to unsigned matters where char is signed, since 80h to FFh would otherwise be
      // negative and not count.
      int64_t want = 0;
      for (char c : text)
        want = c == '\r' ? 0 : want + (static_cast<unsigned char>(c) >= 0x20);
      // A new directory and channel for each text, so the column starts from 0 each time.
      MemoryDirectory dir;
      Channels channels(dir);
      channels.OpenForWriting(1, "OUT.TXT");
      channels.WriteText(1, text);
      // ASSERT rather than EXPECT, so that one broken rule does not print thousands of failures.
      ASSERT_EQ(channels.Column(1), want) << Shown(text);
    }
  }
}

TEST(Channels, WrittenRecordsAndNumbersReadBack) {
  MemoryDirectory dir;
  Channels channels(dir);
  channels.OpenForWriting(1, "FILENAME.DOC");
  channels.WriteRecord(1, {"ABC.ZIP", "1.TXT"});
  // The comma and the blank are inside the quotes, so they must not part the field when it is read
  // back.
  channels.WriteRecord(1, {"A B,C.ZIP", "22.TXT"});
  channels.WriteNumber(1, 7);
  channels.EndLine(1);
  channels.Close(1);
  channels.OpenForReading(1, "FILENAME.DOC");
  Lines got;
  for (int i = 0; i < 4; ++i) got.push_back(channels.ReadField(1));
  // Works as a plain line because the fourth field read has taken the CR LF of its record. The
  // number keeps its blanks this way; ReadField would have skipped the leading one and cut the
  // trailing one.
  got.push_back(channels.ReadLine(1));
  EXPECT_TRUE(channels.AtEnd(1));
  EXPECT_EQ(got, (Lines{"ABC.ZIP", "1.TXT", "A B,C.ZIP", "22.TXT", " 7 "}))
      << Joined(got);
}

TEST(Channels, OpenForWritingKeepsTheNameOnDiskAndEmptiesTheFile) {
  MemoryDirectory dir;
  dir.files["old.txt"] = "old";
  Channels channels(dir);
  channels.OpenForWriting(1, "OLD.TXT");
  // Nothing was written, yet the file must end up empty: opening alone discards the old content.
  channels.Close(1);
  channels.OpenForWriting(2, "new.txt");
  channels.WriteText(2, "N");
  channels.Close(2);
  // An existing file keeps its lower-case name although it was opened as OLD.TXT, while a new one
  // is created in upper case. Names() gives capitals first, as in byte order.
  EXPECT_EQ(dir.Names(), (Lines{"NEW.TXT", "old.txt"}));
  EXPECT_EQ(dir.files["old.txt"], "");
  EXPECT_EQ(dir.files["NEW.TXT"], "N");
}

TEST(Channels, FileLength) {
  MemoryDirectory dir;
  // Two literals, because C and D are hex digits and would be taken into the \x1A escape. The
  // bytes are 2 + 2 + 1 + 2 = 7.
  dir.files["IN.TXT"] =
      "AB\r\n\x1A"
      "CD";
  Channels channels(dir);
  channels.OpenForReading(1, "IN.TXT");
  EXPECT_EQ(channels.FileLength(1), 7u) << "Ctrl-Z and what follows count";
  channels.ReadLine(1);
  // The length is that of the whole file, not of what is left after the line read.
  EXPECT_EQ(channels.FileLength(1), 7u);
  channels.OpenForWriting(2, "OUT.TXT");
  EXPECT_EQ(channels.FileLength(2), 0u);
  channels.WriteText(2, "12345");
  EXPECT_EQ(channels.FileLength(2), 5u) << "written out first";
  channels.WriteText(2, std::string(600, 'x'));
  // The 5 bytes from before and these 600; what has been written out and what is still held must
  // be counted once each.
  EXPECT_EQ(channels.FileLength(2), 605u);
  channels.Close(2);
  EXPECT_EQ(dir.files["OUT.TXT"].size(), 605u);
  // A channel has no length once closed, even though the file is still there.
  EXPECT_EQ(StopOf([&] { channels.FileLength(2); }), "Bad file name or number");
}

TEST(Channels, SeveralChannelsAndCloseAll) {
  MemoryDirectory dir;
  dir.files["IN.TXT"] = "A\r\nB\r\n";
  Channels channels(dir);
  // One file may be read on several channels, each at its own place.
  channels.OpenForReading(1, "IN.TXT");
  // 255 is the highest channel number, and the name differs in case from the one opened on channel
  // 1. Its own place shows in the "A" it reads after channel 1 has gone on to "B".
  channels.OpenForReading(255, "in.txt");
  EXPECT_EQ(channels.ReadLine(1), "A");
  EXPECT_EQ(channels.ReadLine(1), "B");
  EXPECT_EQ(channels.ReadLine(255), "A");
  channels.OpenForWriting(2, "X.TXT");
  channels.OpenForWriting(3, "Y.TXT");
  channels.WriteText(2, "xx");
  channels.WriteText(3, "yy");
  // Must write out the held text of both writing channels, not just free their numbers.
  channels.CloseAll();
  EXPECT_EQ(dir.files["X.TXT"], "xx");
  EXPECT_EQ(dir.files["Y.TXT"], "yy");
  // Every channel is free again; closing a closed one does nothing.
  channels.Close(1);
  channels.Close(0);
  // Close ignores numbers outside 1 to 255, whereas opening on 0 or 256 stops with "Bad file name
  // or number".
  channels.Close(256);
  // Channel 1 had IN.TXT open before; reading "xx" shows that nothing of the old file is left in
  // it.
  channels.OpenForReading(1, "X.TXT");
  EXPECT_EQ(channels.ReadLine(1), "xx");
}

TEST(Channels, DestructorWritesOutOpenChannels) {
  MemoryDirectory dir;
  {
    // The inner block ends the life of the channels before the check, while the directory they
    // write to lives on.
    Channels channels(dir);
    channels.OpenForWriting(4, "OUT.TXT");
    channels.WriteLine(4, "kept");
  }
  EXPECT_EQ(dir.files["OUT.TXT"], "kept\r\n");
}

// Name and extension are matched apart and without regard to case. "*.TXT" takes b.txt as well,
// "?.TXT" leaves 22.TXT because ? stands for one character, and "*.*" also takes NOEXT, which has
// no extension.
TEST(Channels, Delete) {
  struct Case {
    std::string pattern;
    Lines left;
  } cases[] = {
      {"1.TXT", {"2.TXT", "22.TXT", "A.DOC", "b.txt", "NOEXT"}},
      {"b.txt", {"1.TXT", "2.TXT", "22.TXT", "A.DOC", "NOEXT"}},
      {"*.TXT", {"A.DOC", "NOEXT"}},
      {"?.TXT", {"22.TXT", "A.DOC", "NOEXT"}},
      {"*.*", {}},
      {"*",
       {"1.TXT", "2.TXT", "22.TXT", "A.DOC", "b.txt"}},  // no extension only
      {"A.*", {"1.TXT", "2.TXT", "22.TXT", "b.txt", "NOEXT"}},
  };
  for (const Case& c : cases) {
    MemoryDirectory dir;
    for (const char* name :
         {"1.TXT", "2.TXT", "22.TXT", "A.DOC", "b.txt", "NOEXT"})
      dir.files[name] = "x";
    Channels channels(dir);
    channels.Delete(c.pattern);
    // Gathered by walking the same list of names, so the order agrees with the table whatever
    // order the directory keeps.
    Lines left;
    for (const char* name :
         {"1.TXT", "2.TXT", "22.TXT", "A.DOC", "b.txt", "NOEXT"})
      if (dir.files.count(name)) left.push_back(name);
    EXPECT_EQ(left, c.left)
        << "Delete(" << c.pattern << ") left " << Joined(left);
  }
}

TEST(Channels, DeleteOfAnOpenFileDeletesNothing) {
  MemoryDirectory dir;
  dir.files["1.TXT"] = "1";
  dir.files["2.TXT"] = "2";
  Channels channels(dir);
  channels.OpenForReading(7, "2.TXT");
  // 1.TXT is closed and matches too, yet it must survive: the open files are checked before the
  // first deletion, so a refused pattern leaves no half-done work.
  EXPECT_EQ(StopOf([&] { channels.Delete("*.TXT"); }), "File already open");
  EXPECT_EQ(dir.Names(), (Lines{"1.TXT", "2.TXT"}));
  // The name given differs in case from the one opened, and must still be known as the same file.
  EXPECT_EQ(StopOf([&] { channels.Delete("2.txt"); }), "File already open");
  channels.Close(7);
  // The same pattern succeeds once the channel is closed, so the stop came from the open file
  // alone.
  channels.Delete("*.TXT");
  EXPECT_EQ(dir.Names(), Lines{});
}

TEST(Channels, Failures) {
  struct Case {
    const char* what;
    // Where an action makes several calls, the earlier ones must succeed and the last one is the
    // call that stops.
    std::function<void(Channels&)> action;
    std::string want;
  } cases[] = {
      // File not found.
      {"open a missing file",
       [](Channels& ch) { ch.OpenForReading(1, "NOPE.TXT"); },
       "File not found"},
      {"delete a missing file", [](Channels& ch) { ch.Delete("NOPE.TXT"); },
       "File not found"},
      {"delete with no match", [](Channels& ch) { ch.Delete("*.XYZ"); },
       "File not found"},
      // File already open.
      {"open an open channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         // The file itself could be read twice, as on two channels; it is the channel number that
         // is taken.
         ch.OpenForReading(1, "IN.TXT");
       },
       "File already open"},
      {"open an open channel for writing",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         ch.OpenForWriting(1, "OTHER.TXT");
       },
       "File already open"},
      {"write a file that is being read",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         // Written as in.txt to show that the check for an open file ignores case.
         ch.OpenForWriting(2, "in.txt");
       },
       "File already open"},
      {"write a file that is being written",
       [](Channels& ch) {
         ch.OpenForWriting(1, "NEW.TXT");
         ch.OpenForWriting(2, "new.txt");
       },
       "File already open"},
      {"read a file that is being written",
       [](Channels& ch) {
         ch.OpenForWriting(1, "NEW.TXT");
         // Two readers may share a file, but a writer shares it with nobody, whichever of the two
         // came first.
         ch.OpenForReading(2, "NEW.TXT");
       },
       "File already open"},
      {"delete a file that is being written",
       [](Channels& ch) {
         ch.OpenForWriting(1, "NEW.TXT");
         ch.Delete("NEW.TXT");
       },
       "File already open"},
      // Bad file name or number.
      {"empty name to read", [](Channels& ch) { ch.OpenForReading(1, ""); },
       "Bad file name or number"},
      {"empty name to write", [](Channels& ch) { ch.OpenForWriting(1, ""); },
       "Bad file name or number"},
      {"empty name to delete", [](Channels& ch) { ch.Delete(""); },
       "Bad file name or number"},
      {"channel 0", [](Channels& ch) { ch.OpenForReading(0, "IN.TXT"); },
       "Bad file name or number"},
      {"channel 256", [](Channels& ch) { ch.OpenForWriting(256, "X.TXT"); },
       "Bad file name or number"},
      {"channel -1", [](Channels& ch) { ch.OpenForReading(-1, "IN.TXT"); },
       "Bad file name or number"},
      {"read a channel not open", [](Channels& ch) { ch.ReadLine(3); },
       "Bad file name or number"},
      {"read a field on a channel not open",
       [](Channels& ch) { ch.ReadField(3); }, "Bad file name or number"},
      {"at end of a channel not open", [](Channels& ch) { ch.AtEnd(3); },
       "Bad file name or number"},
      {"write a channel not open", [](Channels& ch) { ch.WriteText(3, "X"); },
       "Bad file name or number"},
      {"end line on channel 0", [](Channels& ch) { ch.EndLine(0); },
       "Bad file name or number"},
      {"a closed channel",
       [](Channels& ch) {
         ch.OpenForWriting(3, "X.TXT");
         ch.Close(3);
         // A channel that has been closed gives the same error as one that was not opened before.
         ch.WriteText(3, "X");
       },
       "Bad file name or number"},
      // Bad file mode.
      {"at end on a writing channel",
       [](Channels& ch) {
         ch.OpenForWriting(1, "X.TXT");
         // Asking for the end of a writing channel is a wrong mode, while reading from one,
         // further down, is reported as input past the end. The two messages must not be merged.
         ch.AtEnd(1);
       },
       "Bad file mode"},
      {"write text to a reading channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         ch.WriteText(1, "X");
       },
       "Bad file mode"},
      {"write number to a reading channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         ch.WriteNumber(1, 1);
       },
       "Bad file mode"},
      {"end line on a reading channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         ch.EndLine(1);
       },
       "Bad file mode"},
      {"column tab on a reading channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         ch.ColumnTab(1, 14);
       },
       "Bad file mode"},
      {"space count on a reading channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         // A count of 0 would write nothing, but the mode is checked all the same.
         ch.SpaceCount(1, 0);
       },
       "Bad file mode"},
      {"write record to a reading channel",
       [](Channels& ch) {
         ch.OpenForReading(1, "IN.TXT");
         ch.WriteRecord(1, {"A"});
       },
       "Bad file mode"},
      // Input past end of file.
      {"read a line from a writing channel",
       [](Channels& ch) {
         ch.OpenForWriting(1, "X.TXT");
         // A writing channel acts as if it had no input left, so the message is not "Bad file
         // mode".
         ch.ReadLine(1);
       },
       "Input past end of file"},
      {"read a field from a writing channel",
       [](Channels& ch) {
         ch.OpenForWriting(1, "X.TXT");
         ch.ReadField(1);
       },
       "Input past end of file"},
      // The in-memory directory has no folders.
      {"a missing folder",
       [](Channels& ch) { ch.OpenForReading(1, "SUB\\IN.TXT"); },
       "Path not found"},
      {"a missing folder to write",
       [](Channels& ch) { ch.OpenForWriting(1, "SUB\\X.TXT"); },
       "Path not found"},
      {"a missing folder to delete",
       [](Channels& ch) { ch.Delete("SUB\\*.TXT"); }, "Path not found"},
  };
  for (const Case& c : cases) {
    MemoryDirectory dir;
    // Each case starts with a fresh directory holding this one file, so files made by one action
    // cannot help or hinder the next.
    dir.files["IN.TXT"] = "A\r\n";
    Channels channels(dir);
    EXPECT_EQ(StopOf([&] { c.action(channels); }), c.want) << c.what;
  }
}

TEST(Channels, DiskFull) {
  MemoryDirectory dir;
  // The bytes this directory takes before a write fails.
  dir.disk_room = 100;
  Channels channels(dir);
  channels.OpenForWriting(1, "OUT.TXT");
  // 600 bytes are too many to be held back, so the failure comes up in the write itself.
  EXPECT_EQ(StopOf([&] { channels.WriteText(1, std::string(600, 'x')); }),
            "Disk full");
  channels.OpenForWriting(2, "SMALL.TXT");
  // One byte more than the room, but few enough to be held in memory, so this call succeeds and
  // the failure waits for Close. If Close then left the channel taken, the opening below would
  // stop with "File already open".
  channels.WriteText(2, std::string(101, 'x'));
  EXPECT_EQ(StopOf([&] { channels.Close(2); }), "Disk full");
  // The channel is closed all the same.
  channels.OpenForWriting(2, "OTHER.TXT");
}

TEST(Channels, BadFileNames) {
  struct Case {
    std::string name;
    // "File not found" or "Path not found" means the name passed the check and the search went on:
    // 128 bytes pass, 129 do not.
    std::string want;  // for open for reading; the file does not exist
  } cases[] = {
      {"A\"B.TXT", "Bad file name"},
      {"A+B.TXT", "Bad file name"},
      {"A,B.TXT", "Bad file name"},
      {"A:B.TXT", "Bad file name"},
      {"A;B.TXT", "Bad file name"},
      {"A<B.TXT", "Bad file name"},
      {"A=B.TXT", "Bad file name"},
      {"A>B.TXT", "Bad file name"},
      {"A[B.TXT", "Bad file name"},
      {"A]B.TXT", "Bad file name"},
      {"A|B.TXT", "Bad file name"},
      {"A\x01"
       "B.TXT",
       "Bad file name"},
      {"A\x1F"
       "B.TXT",
       "Bad file name"},
      {"A\tB.TXT", "Bad file name"},
      {"A.B.TXT", "Bad file name"},
      {"SUB\\A.B.C", "Bad file name"},
      {"*.TXT", "Bad file name"},
      {"A?.TXT", "Bad file name"},
      {std::string(129, 'A'), "Bad file name"},
      // Not bad: one point per component, 128 bytes, bytes 80h and above.
      {std::string(128, 'A'), "File not found"},
      {"SUB.X\\A.TXT", "Path not found"},
      {"\x84.TXT", "File not found"},
      {"A B.TXT", "File not found"},
  };
  for (const Case& c : cases) {
    MemoryDirectory dir;
    Channels channels(dir);
    EXPECT_EQ(StopOf([&] { channels.OpenForReading(1, c.name); }), c.want)
        << "open for reading " << Shown(c.name);
    // The good names are left out here because writing to them could succeed and create a file.
    if (c.want == "Bad file name") {
      EXPECT_EQ(StopOf([&] { channels.OpenForWriting(1, c.name); }), c.want)
          << "open for writing " << Shown(c.name);
      // In Delete, * and ? are wildcards and no fault in a name; a pattern without a match would
      // give "File not found" instead.
      if (c.name.find_first_of("*?") == std::string::npos) {
        EXPECT_EQ(StopOf([&] { channels.Delete(c.name); }), c.want)
            << "delete " << Shown(c.name);
      }
    }
  }
}

TEST(Channels, Exists) {
  MemoryDirectory dir;
  // Stored in lower case and with no content: the lookups below must ignore case, and an empty
  // file exists like any other.
  dir.files["files.bbs"] = "";
  Channels channels(dir);
  EXPECT_TRUE(channels.Exists("FILES.BBS"));
  EXPECT_TRUE(channels.Exists("Files.Bbs"));
  // One letter short of the stored name; a match on the beginning alone is not enough.
  EXPECT_FALSE(channels.Exists("FILES.BB"));
}

}  // namespace
}  // namespace veskar
