// Whole runs on a file area in the layout that board software of the time
// wrote and boards still import: lower-case names, the date, time and size
// right behind the name, the description on indented lines. Many archives
// already hold their author's file_id.diz. Read back with Info-ZIP's unzip.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

constexpr size_t kDizWidth = 40;

struct AreaEntry {
  std::string archive;
  std::vector<std::string> text;  // the continuation lines' text
  bool own_diz;                   // the archive holds a file_id.diz already
};

// 36 archives, names of 2 to 8 characters before ".zip" (a0.zip, ab1.zip,
// ..., abcdef35.zip), each described on one to three lines.
std::vector<AreaEntry> Area() {
  std::vector<AreaEntry> area;
  for (int i = 0; i < 36; ++i) {
    std::string base =
        std::string("abcdef").substr(0, 1 + i % 6) + std::to_string(i);
    AreaEntry e{base + ".zip", {}, i % 3 == 0};
    e.text.push_back(base + " v" + std::to_string(1 + i % 4) +
                     ".0 - a small tool for the board,");
    if (i % 2 == 0)
      e.text.push_back("number " + std::to_string(i) +
                       " of the area, with a longer line that runs on.");
    if (i % 5 == 0) e.text.push_back("Shareware.");
    area.push_back(e);
  }
  return area;
}

const std::string kIndent(33, ' ');

// The entry line: the name, then its date, time and size.
std::string EntryLine(const std::string& archive, int i) {
  char fields[64];
  std::snprintf(fields, sizeof fields,
                "  %02d/%02d/1995 %02d:%02d %s  %d Bytes", 1 + i % 12,
                1 + i % 28, 1 + i % 12, i % 60, i % 2 ? "PM" : "AM",
                1000 + 997 * i);
  return archive + fields + "\r\n";
}

// The area's FILES.BBS; gone.zip is listed but not in the directory.
std::string FilesBbs(const std::vector<AreaEntry>& area) {
  std::string list;
  int i = 0;
  for (const AreaEntry& e : area) {
    list += EntryLine(e.archive, i++);
    for (const std::string& line : e.text) list += kIndent + line + "\r\n";
  }
  list += EntryLine("gone.zip", i) + kIndent + "Not in this area.\r\n";
  return list;
}

void MakeArea(const ScratchDir& dir, const std::vector<AreaEntry>& area) {
  std::filesystem::create_directory(".src");
  std::ofstream(".src/readme.txt", std::ios::binary) << "read me\r\n";
  std::ofstream(".src/file_id.diz", std::ios::binary)
      << "The author's own.\r\n";
  for (const AreaEntry& e : area) {
    std::string files = e.own_diz ? "readme.txt file_id.diz" : "readme.txt";
    ASSERT_EQ(Shell("cd .src && zip -q -X '" + dir.path() + "/" + e.archive +
                    "' " + files),
              0);
  }
  ASSERT_EQ(Shell("cd .src && zip -q -X '" + dir.path() + "/extra.zip' " +
                  "readme.txt file_id.diz"),
            0);
  std::filesystem::remove_all(".src");
}

// FILE_ID.DIZ's lines without their trailing blank and CR LF.
std::vector<std::string> DizLines(const std::string& diz) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < diz.size(); at = end + 2) {
    end = diz.find("\r\n", at);
    if (end == std::string::npos) end = diz.size();
    std::string line = diz.substr(at, end - at);
    if (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces)
    out += (out.empty() ? "" : " ") + piece;
  return out;
}

// `diz` holds `text` re-flowed: the same words in order, each line at most
// 40 characters (or a single word), and no line that could have taken the
// next line's first word.
void ExpectReflowed(const std::string& diz, const std::string& text,
                    const std::string& archive) {
  std::vector<std::string> lines = DizLines(diz);
  EXPECT_EQ(Joined(lines), text) << archive << ": " << diz;
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_TRUE(lines[k].size() <= kDizWidth ||
                lines[k].find(' ') == std::string::npos)
        << archive << " line " << k << ": " << lines[k];
    if (k + 1 < lines.size()) {
      std::string next_word = lines[k + 1].substr(0, lines[k + 1].find(' '));
      EXPECT_GT(lines[k].size() + 1 + next_word.size(), kDizWidth)
          << archive << " line " << k << ": " << lines[k];
    }
  }
}

// Whether the transcript row shows `text` in the status box at `column`.
bool RowShows(const std::string& transcript, int row, int column,
              const std::string& text) {
  // The frame's "│" is three bytes in the UTF-8 transcript.
  std::string cells = TranscriptRow(transcript, row);
  size_t at = static_cast<size_t>(column - 1) + 2;
  return cells.compare(at, text.size(), text) == 0;
}

// Every present archive that the list names got exactly one FILE_ID.DIZ
// (the author's own replaced), and its other files stayed.
void ExpectOneDizEach(const std::vector<AreaEntry>& area) {
  for (const AreaEntry& e : area) {
    EXPECT_EQ(Shell("unzip -tq '" + e.archive + "' >/dev/null"), 0)
        << e.archive;
    EXPECT_EQ(ZipEntries(e.archive), "readme.txt\nFILE_ID.DIZ\n") << e.archive;
    EXPECT_EQ(Unzip(e.archive, "readme.txt"), "read me\r\n") << e.archive;
  }
}

// Every present archive is found, and its FILE_ID.DIZ holds the entry line's
// text and its continuation lines re-flowed.
TEST(ExtendedListE2eTest, EveryPresentArchiveGetsItsContinuationText) {
  ScratchDir dir;
  const std::vector<AreaEntry> area = Area();
  dir.Write("FILES.BBS", FilesBbs(area));
  MakeArea(dir, area);
  const std::string extra = ZipEntries("extra.zip");

  BinaryRun run = RunBinary("FILES.BBS /DEF --extended");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  ExpectOneDizEach(area);
  for (const AreaEntry& e : area)
    ExpectReflowed(Unzip(e.archive, "FILE_ID.DIZ"), Joined(e.text), e.archive);
  EXPECT_EQ(Unzip("a0.zip", "FILE_ID.DIZ"),
            "a0 v1.0 - a small tool for the board, \r\n"
            "number 0 of the area, with a longer line \r\n"
            "that runs on. Shareware. \r\n");
  // Not in the list: left alone.
  EXPECT_EQ(ZipEntries("extra.zip"), extra);
  EXPECT_FALSE(dir.Exists("gone.zip"));

  EXPECT_TRUE(RowShows(run.out, 6, 25, "Default or FILES.BBS type format."))
      << TranscriptRow(run.out, 6);
  EXPECT_TRUE(RowShows(run.out, 11, 49, " 36 FILES FOUND!"))
      << TranscriptRow(run.out, 11);
  EXPECT_TRUE(RowShows(run.out, 13, 49, "Program Complete."))
      << TranscriptRow(run.out, 13);
  EXPECT_EQ(dir.Read("FILELIST.DOC").substr(0, 55),
            "a0.zip       a0 v1.0 - a small tool for the board, numb");
}

// With -k the archives that hold their author's file_id.diz are left as
// they are, byte for byte and inode; the report names each entry's fate.
TEST(ExtendedListE2eTest, KeepLeavesTheAuthorsFileIdDiz) {
  ScratchDir dir;
  const std::vector<AreaEntry> area = Area();
  dir.Write("FILES.BBS", FilesBbs(area));
  MakeArea(dir, area);
  auto before = DirectoryState();

  BinaryRun run = RunBinary("--extended -k -q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 0) << run.err;
  auto after = DirectoryState();
  std::string report;
  int line = 1;
  for (const AreaEntry& e : area) {
    report += std::string(e.own_diz ? "kept" : "updated") + "\t" + e.archive +
              "\tline " + std::to_string(line) +
              (e.own_diz ? ": its own FILE_ID.DIZ (--keep)" : "") + "\n";
    line += 1 + static_cast<int>(e.text.size());
    if (e.own_diz) {
      EXPECT_EQ(after[e.archive], before[e.archive]) << e.archive;
    } else {
      EXPECT_NE(after[e.archive], before[e.archive]) << e.archive;
    }
  }
  report += "absent\tgone.zip\tline " + std::to_string(line) + "\n";
  report += "unlisted\textra.zip\t\n";
  EXPECT_EQ(run.out, report);
}

// The same area read as an ##.DIR list, its nearest format: names shorter
// than the name field are found although the date follows within it. The
// descriptions then begin with what is left of the size, so the run stops
// unless forced.
TEST(ExtendedListE2eTest, RbbsFindsShortNamesFollowedByTheirDate) {
  ScratchDir dir;
  const std::vector<AreaEntry> area = Area();
  dir.Write("FILES.BBS", FilesBbs(area));
  MakeArea(dir, area);

  BinaryRun run = RunBinary("--force FILES.BBS /RBBS");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  ExpectOneDizEach(area);
  // The description is column 33 onward of the entry line, then the
  // continuation lines, as before.
  for (const AreaEntry& e : area) {
    std::string diz = Joined(DizLines(Unzip(e.archive, "FILE_ID.DIZ")));
    EXPECT_NE(diz.find(Joined(e.text)), std::string::npos)
        << e.archive << ": " << diz;
  }
  EXPECT_EQ(Unzip("a0.zip", "FILE_ID.DIZ"),
            "0 Bytes a0 v1.0 - a small tool for the \r\n"
            "board, number 0 of the area, with a \r\n"
            "longer line that runs on. Shareware. \r\n");
  EXPECT_TRUE(RowShows(run.out, 11, 49, " 36 FILES FOUND!"))
      << TranscriptRow(run.out, 11);
  EXPECT_TRUE(RowShows(run.out, 13, 49, "Program Complete."))
      << TranscriptRow(run.out, 13);
}

}  // namespace
}  // namespace veskar
