// The guard against a list read in the wrong format, end to end: small
// areas whose archives all hold their author's own FILE_ID.DIZ, with a list
// in each layout that board software writes, read in every format that the
// guard must let through and in every one it must stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

const std::string kOwnDiz = "The author's own\r\nFILE_ID.DIZ.\r\n";

// One archive of the area: its name, the list's fields for it and its
// description, in pieces of at most 45 characters as lists that run on over
// continuation lines carry it.
struct Upload {
  std::string name;
  std::string size;
  std::string date;  // MM-DD-YY
  std::string year;  // the four-digit year, for layouts that write it
  std::string time;
  std::vector<std::string> text;
};

const std::vector<Upload>& Uploads() {
  static const std::vector<Upload> uploads = {
      {"4DECOMP.ZIP",
       "11258",
       "12-15-10",
       "2010",
       "06:34 PM",
       {"Decompiler for 4DOS batch files,", "with full source."}},
      {"TED.ZIP",
       "48213",
       "03-04-95",
       "1995",
       "10:12 PM",
       {"TED v1.2 - a small text editor", "with macros and mouse support."}},
      {"PKZ204G.ZIP",
       "202574",
       "02-01-93",
       "1993",
       "09:05 AM",
       {"PKZip v2.04g, the standard archiver", "for DOS."}},
      {"BWAVE.ZIP",
       "391022",
       "07-22-96",
       "1996",
       "11:47 AM",
       {"Blue Wave offline mail reader", "for DOS and OS/2."}},
      {"DOORKIT.ZIP",
       "1024733",
       "11-30-94",
       "1994",
       "04:00 PM",
       {"100 door games and the kit", "to run them on any board."}},
      {"LOGROT.ZIP",
       "7731",
       "01-09-97",
       "1997",
       "12:01 AM",
       {"Sysop toolkit: log rotation,", "user list cleanup and more."}},
  };
  return uploads;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces)
    out += (out.empty() ? "" : " ") + piece;
  return out;
}

std::string Left(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string Right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string SlashDate(const Upload& u) {
  return u.date.substr(0, 2) + "/" + u.date.substr(3, 2) + "/" + u.year;
}

// The absent entry and the header lines that real lists carry too.
const std::string kAbsent = "MISSING.ZIP";

// FILES.BBS as most boards keep it: the name, blanks, the description on
// one line.
std::string PlainFilesBbs() {
  std::string list;
  for (const Upload& u : Uploads())
    list += Left(u.name, 13) + Joined(u.text) + "\r\n";
  return list + Left(kAbsent, 13) + "Listed here but not in the area.\r\n";
}

// A FILES.BBS whose descriptions run on past column 33, where a list of
// fixed columns begins its description; most of them have a word there.
std::string LongFilesBbs() {
  const std::map<std::string, std::string> texts = {
      {"4DECOMP.ZIP",
       "4DOS batch file decompiler, with full source code and a manual."},
      {"TED.ZIP",
       "TED, the tiny editor: macros, mouse support and a spelling checker."},
      {"PKZ204G.ZIP",
       "PKZip version 2.04g, the standard archiver for DOS, with PKUNZIP."},
      {"BWAVE.ZIP",
       "Blue Wave offline mail reader for DOS and OS/2, registered version."},
      {"DOORKIT.ZIP",
       "A hundred door games and the kit to run them on any board."},
      {"LOGROT.ZIP",
       "Sysop toolkit for log rotation, user list cleanup and more."},
  };
  std::string list;
  for (const Upload& u : Uploads())
    list += Left(u.name, 13) + texts.at(u.name) + "\r\n";
  return list;
}

// A FILES.BBS of one-liners, as many utility areas have: every line ends
// before column 33, and one entry is a name alone.
std::string ShortFilesBbs() {
  std::string list;
  for (const Upload& u : Uploads()) {
    std::string text = u.text.front().substr(0, 18);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    list += Left(u.name, 13) + (u.name == "LOGROT.ZIP" ? "" : text) + "\r\n";
  }
  return list;
}

// Extended FILES.BBS as board software exports it, each program its own
// way: lower-case names, the fields behind the name, the description on
// lines indented to column 34, after a bar from the second on.
enum class Export {
  // The date with its four-digit year, the time and the size in bytes; the
  // description below.
  kDateTimeSize,
  // The size, the date with its two-digit year and the download counter;
  // the description's first line on the entry line.
  kSizeDateCounter,
};

std::string ExtendedFilesBbs(Export style) {
  const std::string indent(33, ' ');
  std::string list;
  int downloads = 0;
  for (const Upload& u : Uploads()) {
    std::string name;
    for (char c : u.name) name += static_cast<char>(std::tolower(c));
    std::vector<std::string> text = u.text;
    if (style == Export::kDateTimeSize) {
      list += name + "  " + SlashDate(u) + " " + u.time + "  " + u.size +
              " Bytes\r\n";
    } else {
      downloads += 7;
      list += Left(name, 13) + u.size + "  " + u.date + "  [" +
              std::to_string(downloads) + "]  " + text.front() + "\r\n";
      text.erase(text.begin());
    }
    for (size_t k = 0; k < text.size(); ++k)
      list += indent + (k > 0 ? "| " : "") + text[k] + "\r\n";
  }
  return list + "missing.zip  01/01/1998 01:00 AM  100 Bytes\r\n" + indent +
         "Listed here but not in the area.\r\n";
}

// The entry line of PCBoard and RBBS lists and the line of SpitFire ones:
// the name in columns 1 to 12, the size right-aligned to column 21, the
// date from 24 and the description from 34. A four-digit year pushes the
// description on by two columns.
std::string ColumnLine(const Upload& u, bool four_digit_year,
                       const std::string& text) {
  std::string date = four_digit_year ? u.date.substr(0, 6) + u.year : u.date;
  return Left(u.name, 12) + Right(u.size, 9) + "  " + date + "  " + text +
         "\r\n";
}

// PCBoard's DIR##.: a header, then each entry with its continuation lines,
// a bar in column 32 and the text from 33; one board wrote a four-digit
// year.
std::string PcbDir() {
  std::string list = "Utilities and mail readers\r\n";
  for (const Upload& u : Uploads()) {
    list += ColumnLine(u, u.name == "LOGROT.ZIP", u.text.front());
    for (size_t k = 1; k < u.text.size(); ++k)
      list += std::string(31, ' ') + "|" + u.text[k] + "\r\n";
  }
  return list + Left(kAbsent, 12) + Right("100", 9) + "  01-01-98  " +
         "Listed here but not in the area.\r\n";
}

// RBBS's ##.DIR: the same entry lines, the description run on over lines
// indented by eight blanks.
std::string RbbsDir() {
  std::string list;
  for (const Upload& u : Uploads()) {
    list += ColumnLine(u, false, u.text.front());
    for (size_t k = 1; k < u.text.size(); ++k)
      list += std::string(8, ' ') + u.text[k] + "\r\n";
  }
  return list;
}

// SpitFire's SFFILES.BBS: one line an entry.
std::string SfFilesBbs() {
  std::string list;
  for (const Upload& u : Uploads())
    list += ColumnLine(u, false, Joined(u.text));
  return list;
}

// Every listed archive holds its author's FILE_ID.DIZ, and one archive is
// in no list.
void MakeArea() {
  for (const Upload& u : Uploads())
    MakeZip(u.name, {{"README.TXT", "Read me: " + u.name + "\r\n"},
                     {"FILE_ID.DIZ", kOwnDiz}});
  MakeZip("EXTRA.ZIP", {{"FILE_ID.DIZ", kOwnDiz}});
}

struct Layout {
  const char* what;
  const char* list_name;
  std::string list;
};

// What a run in the area said and left.
struct Outcome {
  BinaryRun run;
  std::map<std::string, std::string> state;
  std::map<std::string, std::string> dizzes;  // archive: its FILE_ID.DIZ
};

Outcome RunIn(const Layout& layout, const std::string& arguments) {
  ScratchDir dir;
  dir.Write(layout.list_name, layout.list);
  MakeArea();
  Outcome outcome;
  outcome.run = RunBinary(arguments);
  outcome.state = DirectoryState();
  for (const Upload& u : Uploads())
    outcome.dizzes[u.name] = Unzip(u.name, "FILE_ID.DIZ");
  return outcome;
}

// Each layout read in its own format, and in the formats that read it just
// as well: the guard lets every run through, and the run writes what it
// writes with the guard set aside.
TEST(FormatGuardE2eTest, NeverStopsAListThatReadsWell) {
  struct Case {
    Layout layout;
    const char* reading;
  };
  const Case cases[] = {
      {{"FILES.BBS", "FILES.BBS", PlainFilesBbs()}, "/DEF"},
      {{"FILES.BBS", "FILES.BBS", PlainFilesBbs()}, "--extended /DEF"},
      {{"FILES.BBS of long lines", "FILES.BBS", LongFilesBbs()}, "/DEF"},
      {{"FILES.BBS of long lines", "FILES.BBS", LongFilesBbs()},
       "--extended /DEF"},
      {{"FILES.BBS of one-liners", "FILES.BBS", ShortFilesBbs()}, "/DEF"},
      {{"FILES.BBS of one-liners", "FILES.BBS", ShortFilesBbs()},
       "--extended /DEF"},
      {{"extended FILES.BBS, date, time and size", "FILES.BBS",
        ExtendedFilesBbs(Export::kDateTimeSize)},
       "--extended /DEF"},
      {{"extended FILES.BBS, size, date and counter", "FILES.BBS",
        ExtendedFilesBbs(Export::kSizeDateCounter)},
       "--extended /DEF"},
      {{"DIR##.", "DIR1.", PcbDir()}, "/PCB"},
      {{"##.DIR", "1.DIR", RbbsDir()}, "/RBBS"},
      {{"SFFILES.BBS", "SFFILES.BBS", SfFilesBbs()}, "/SF"},
  };
  for (const Case& c : cases) {
    const std::string command =
        std::string(c.layout.list_name) + " " + c.reading;
    SCOPED_TRACE(std::string(c.layout.what) + ": veskar " + command);
    Outcome guarded = RunIn(c.layout, command);
    Outcome forced = RunIn(c.layout, "--force " + command);
    EXPECT_EQ(guarded.run.status, 0) << guarded.run.out << guarded.run.err;
    EXPECT_EQ(guarded.run.err, "");
    EXPECT_EQ(guarded.run.out, forced.run.out);
    EXPECT_EQ(guarded.dizzes, forced.dizzes);
    // Every upload gets its description, but for one whose entry holds
    // none: it keeps its author's FILE_ID.DIZ.
    for (const Upload& u : Uploads()) {
      const bool blank =
          c.layout.list == ShortFilesBbs() && u.name == "LOGROT.ZIP";
      if (blank) {
        EXPECT_EQ(guarded.dizzes[u.name], kOwnDiz) << u.name;
      } else {
        EXPECT_NE(guarded.dizzes[u.name], kOwnDiz) << u.name;
      }
    }
  }
}

// The names whose file is new, gone or not as it was.
std::vector<std::string> Changed(
    const std::map<std::string, std::string>& before,
    const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, state] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != state) names.push_back(name);
  }
  for (const auto& [name, state] : before)
    if (!after.count(name)) names.push_back(name);
  return names;
}

struct Misreading {
  Layout layout;
  const char* reading;
  std::string message;  // on standard error, after "veskar: LIST: "
};

std::vector<Misreading> Misreadings() {
  const Layout plain = {"FILES.BBS", "FILES.BBS", PlainFilesBbs()};
  const Layout plain_long = {"FILES.BBS of long lines", "FILES.BBS",
                             LongFilesBbs()};
  const Layout plain_short = {"FILES.BBS of one-liners", "FILES.BBS",
                              ShortFilesBbs()};
  const Layout extended = {"extended FILES.BBS, date, time and size",
                           "FILES.BBS",
                           ExtendedFilesBbs(Export::kDateTimeSize)};
  const Layout counted = {"extended FILES.BBS, size, date and counter",
                          "FILES.BBS",
                          ExtendedFilesBbs(Export::kSizeDateCounter)};
  const Layout pcb = {"DIR##.", "DIR1.", PcbDir()};
  const Layout rbbs = {"##.DIR", "1.DIR", RbbsDir()};
  const Layout sf = {"SFFILES.BBS", "SFFILES.BBS", SfFilesBbs()};
  const char* cut =
      "descriptions begin in the middle of a word; the list looks like a "
      "FILES.BBS: try /DEF";
  return {
      // Read at a fixed column, a FILES.BBS gives each archive the tail of
      // its line, mostly from the middle of a word ("ompiler, with").
      {plain_long, "/PCB", "5 of 6 " + std::string(cut)},
      {plain_long, "/RBBS", "5 of 6 " + std::string(cut)},
      {plain, "/SF", "5 of 6 " + std::string(cut)},
      {plain_short, "/PCB",
       "6 of 6 descriptions are empty; the list looks like a FILES.BBS: "
       "try /DEF"},
      {plain_short, "/RBBS",
       "6 of 6 descriptions are empty; the list looks like a FILES.BBS: "
       "try /DEF"},
      {plain_short, "/SF",
       "6 of 6 descriptions are empty; the list looks like a FILES.BBS: "
       "try /DEF"},
      {extended, "/DEF",
       "6 of 6 descriptions begin with a date; the list looks like an "
       "extended FILES.BBS: try --extended"},
      {extended, "/PCB",
       "6 of 6 descriptions begin with a size; the list looks like an "
       "extended FILES.BBS: try /DEF --extended"},
      {extended, "/RBBS",
       "6 of 6 descriptions begin with a size; the list looks like an "
       "extended FILES.BBS: try /DEF --extended"},
      {extended, "/SF",
       "6 of 6 descriptions begin with a size; the list looks like an "
       "extended FILES.BBS: try /DEF --extended"},
      {counted, "/DEF",
       "6 of 6 descriptions hold a date in their first words; the list "
       "looks like an extended FILES.BBS: try --extended"},
      {pcb, "/DEF",
       "6 of 6 descriptions hold a date in their first words; the list "
       "looks like a PCBoard DIR##. list: try /PCB"},
      {rbbs, "/DEF",
       "6 of 6 descriptions hold a date in their first words; the list "
       "looks like an RBBS ##.DIR list: try /RBBS"},
      {sf, "/DEF",
       "6 of 6 descriptions hold a date in their first words; the list "
       "looks like a SpitFire SFFILES.BBS: try /SF"},
  };
}

// Each wrong reading of each layout that turns its descriptions into the
// fields of another layout, or into nothing: the run stops before any
// archive is written, every archive stays byte for byte as it was, and
// standard error says what was seen and which reading fits.
TEST(FormatGuardE2eTest, StopsEachWrongReadingBeforeAnyArchiveIsWritten) {
  for (const Misreading& m : Misreadings()) {
    const std::string command =
        std::string(m.layout.list_name) + " " + m.reading;
    SCOPED_TRACE(std::string(m.layout.what) + ": veskar " + command);
    ScratchDir dir;
    dir.Write(m.layout.list_name, m.layout.list);
    MakeArea();
    std::map<std::string, std::string> before = DirectoryState();

    BinaryRun run = RunBinary(command);
    EXPECT_EQ(run.status, 65) << run.out;
    EXPECT_EQ(run.err, "veskar: " + std::string(m.layout.list_name) + ": " +
                           m.message + "\n");
    // Only the working list is new: no archive, no work file.
    EXPECT_EQ(Changed(before, DirectoryState()),
              std::vector<std::string>{"FILELIST.DOC"});
  }
}

// The sample area that comes with VESKAR, its FILES.BBS read as SpitFire's
// list: two descriptions would begin inside a word ("ames for DOS",
// "otation, user list") and one would be empty, and the run stops before
// OLDDIZ.ZIP loses its own FILE_ID.DIZ.
TEST(FormatGuardE2eTest, StopsTheBundledSampleReadAsSpitFire) {
  ScratchDir dir;
  ASSERT_EQ(Shell(std::string(VESKAR_SOURCE_DIR) + "/examples/make-area " +
                  dir.path()),
            0);
  std::map<std::string, std::string> before = DirectoryState();

  BinaryRun run = RunBinary("FILES.BBS /SF");
  EXPECT_EQ(run.status, 65) << run.out;
  EXPECT_EQ(run.err,
            "veskar: FILES.BBS: 3 of 4 descriptions are empty or begin in "
            "the middle of a word; the list looks like a FILES.BBS: try "
            "/DEF\n");
  EXPECT_EQ(Changed(before, DirectoryState()),
            std::vector<std::string>{"FILELIST.DOC"});
}

// The extended FILES.BBS read as a plain one: --force writes what the
// reading gives, the dry run warns and goes on to show it, both together
// neither warn nor write.
TEST(FormatGuardE2eTest, ForceWritesAnywayAndTheDryRunWarnsAndGoesOn) {
  const std::string warning =
      "veskar: FILES.BBS: 6 of 6 descriptions begin with a date; the list "
      "looks like an extended FILES.BBS: try --extended\n";
  struct Case {
    const char* arguments;
    bool warns;
    bool writes;  // the archives get the dates as their FILE_ID.DIZ
  };
  const Case cases[] = {
      {"--force FILES.BBS /DEF", false, true},
      {"FILES.BBS /DEF --fo", false, true},
      {"-n FILES.BBS /DEF", true, false},
      {"-n --force FILES.BBS /DEF", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("veskar ") + c.arguments);
    ScratchDir dir;
    dir.Write("FILES.BBS", ExtendedFilesBbs(Export::kDateTimeSize));
    MakeArea();
    std::map<std::string, std::string> before = DirectoryState();

    BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, c.warns ? warning : "");
    EXPECT_NE(run.out.find("Program Complete."), std::string::npos) << run.out;
    for (const Upload& u : Uploads()) {
      std::string diz = Unzip(u.name, "FILE_ID.DIZ");
      if (c.writes) {
        EXPECT_EQ(diz.rfind(SlashDate(u) + " " + u.time, 0), 0u)
            << u.name << ": " << diz;
      } else {
        EXPECT_EQ(diz, kOwnDiz) << u.name;
      }
    }
    if (!c.writes) {
      EXPECT_EQ(Changed(before, DirectoryState()), std::vector<std::string>{});
      // The dry run shows the FILE_ID.DIZ each archive would get.
      EXPECT_NE(run.out.find("updated\tTED.ZIP\tline 4\n    03/04/1995"),
                std::string::npos)
          << run.out;
    }
  }
}

}  // namespace
}  // namespace veskar
