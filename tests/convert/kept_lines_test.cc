// --keep-lines in the converters of lists whose descriptions run over
// several lines: the working list carries a mark before each continuation
// line's text, joined otherwise as without the option.
#include "base/kept_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/converters.h"
#include "convert/stage.h"
#include "convert/test_bytes.h"

namespace veskar {
namespace {

// Runs small lists in two layouts through ConvertPcbList and ConvertExtendedDefList with
// keep_lines set, and compares the resulting FILELIST.DOC with lines built by Working. Each
// conversion gets a fresh Stage, so neither the option nor an earlier working list carries over.
// The first test also converts each list with the option left alone and derives that expectation
// from the marked one.
const std::string kList = "LIST";
const std::string m(1, kLineMark);

// The name takes 12 columns and the size and date 20, so the text starts in column 33.
std::string PcbEntry(std::string_view name, std::string_view text) {
  return Col(name, 12) + Col("  12345  01-01-95", 20) + std::string(text) +
         "\r\n";
}
// The bar stands in column 32, which puts the text behind it in column 33, in line with an
// entry's.
std::string PcbMore(std::string_view text) {
  return std::string(31, ' ') + "|" + std::string(text) + "\r\n";
}

TEST(KeptLinesTest, PcbMarksEachContinuationLine) {
  struct Case {
    const char* what;
    std::string list;
    std::string want;
  } cases[] = {
      {"an entry alone", PcbEntry("A.ZIP", "One"), Working("A.ZIP", "One ")},
      {"a drawing keeps its blanks",
       PcbEntry("A.ZIP", "Box") + PcbMore("+--+") + PcbMore("|  |") +
           PcbMore("  +--+"),
       Working("A.ZIP", "Box " + m + "+--+ " + m + "|  | " + m + "  +--+ ")},
      {"an empty continuation line is a line",
       PcbEntry("A.ZIP", "One") + PcbMore("") + PcbMore("Two"),
       Working("A.ZIP", "One " + m + " " + m + "Two ")},
      {"the next entry is its own line",
       PcbEntry("A.ZIP", "One") + PcbMore("Two") + PcbEntry("B.ZIP", "Three"),
       Working("A.ZIP", "One " + m + "Two ") + Working("B.ZIP", "Three ")},
  };
  for (const Case& c : cases) {
    Stage s;
    s.w.options.keep_lines = true;
    s.dir.files[kList] = c.list;
    ConvertPcbList(s.w, kList);
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c.want)) << c.what;
    // Without the option the same list joins as ever: the marks alone go.
    Stage plain;
    plain.dir.files[kList] = c.list;
    ConvertPcbList(plain.w, kList);
    std::string unmarked = c.want;
    // Erasing only the marks leaves the joining blanks in place, so the case with the empty
    // continuation line expects "One  Two " with both blanks.
    std::erase(unmarked, kLineMark);
    EXPECT_EQ(Shown(plain.dir.files["FILELIST.DOC"]), Shown(unmarked))
        << c.what;
  }
}

// One blank behind the marker is dropped and the rest stay: "|  |" gives " |", and the four blanks
// behind the plus give three. Unlike the other layout, no blank follows the last piece.
TEST(KeptLinesTest, ExtendedKeepsTheBlanksBehindTheMarker) {
  const std::string indent(33, ' ');
  struct Case {
    const char* what;
    std::string list;
    std::string want;
  } cases[] = {
      {"behind a bar one blank goes",
       "box.zip 48213 Box\r\n" + indent + "| +--+\r\n" + indent + "|  |\r\n" +
           indent + "+    x\r\n",
       Working("box.zip", "Box " + m + "+--+ " + m + " | " + m + "   x")},
      {"a bar alone is an empty line; a line of blanks is none",
       "a.zip One\r\n" + indent + "|\r\n" + indent + "\r\n" + indent +
           "Two\r\n",
       Working("a.zip", "One " + m + " " + m + "Two")},
      {"an entry line without text", "a.zip 03/04/95\r\n" + indent + "Two\r\n",
       Working("a.zip", m + "Two")},
  };
  for (const Case& c : cases) {
    Stage s;
    s.w.options.keep_lines = true;
    s.dir.files[kList] = c.list;
    ConvertExtendedDefList(s.w, kList);
    EXPECT_EQ(Shown(s.dir.files["FILELIST.DOC"]), Shown(c.want)) << c.what;
  }
}

}  // namespace
}  // namespace veskar
