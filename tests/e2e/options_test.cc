// The options of the command line through the real binary: the dry run, the
// author's own FILE_ID.DIZ, re-runs that write nothing, the test of every
// entry, the report, -C, -q, and where options may stand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// A FILE_ID.DIZ as the dry run's report shows it: each line indented by
// four blanks, without its CR.
std::string Indented(const std::string& diz) {
  std::string out, line;
  std::istringstream in(diz);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += "    " + line + "\n";
  }
  return out;
}

struct Area {
  const char* code;
  const char* list_name;
  std::string list;
};

// The same four entries in each format: GAMES.ZIP, tools.zip, MISSING.ZIP
// and TEXTED.ZIP, whose archives are GAMES.ZIP, TOOLS.ZIP and texted.zip;
// EXTRA.ZIP is in the directory but no entry names it.
std::vector<Area> Areas() {
  auto padded = [](std::string name, size_t width) {
    return name + std::string(width - name.size(), ' ');
  };
  auto fixed = [&](const std::string& name, const std::string& text) {
    return padded(name, 12) + "    12345  07-16-95  " + text + "\r\n";
  };
  std::string def =
      "GAMES.ZIP Three card games for DOS, with a high-score table and mouse "
      "support.\r\ntools.zip Sysop toolkit.\r\nMISSING.ZIP Gone.\r\n"
      "TEXTED.ZIP Tiny text editor.\r\n";
  std::string sf = fixed("GAMES.ZIP", "Three card games.") +
                   fixed("tools.zip", "Sysop toolkit.") +
                   fixed("MISSING.ZIP", "Gone.") +
                   fixed("TEXTED.ZIP", "Tiny text editor.");
  std::string pcb =
      fixed("GAMES.ZIP", "Three card games") + std::string(31, ' ') +
      "|for DOS.\r\n" + fixed("tools.zip", "Sysop toolkit.") +
      fixed("MISSING.ZIP", "Gone.") + fixed("TEXTED.ZIP", "Tiny text editor.");
  std::string rbbs = fixed("GAMES.ZIP", "Three card games") +
                     "      for DOS.\r\n" + fixed("tools.zip", "Toolkit.") +
                     fixed("MISSING.ZIP", "Gone.") +
                     fixed("TEXTED.ZIP", "Tiny text editor.");
  return {{"/DEF", "FILES.BBS", def},
          {"/SF", "SFFILES.BBS", sf},
          {"/PCB", "DIR1.", pcb},
          {"/RBBS", "1.DIR", rbbs}};
}

void MakeArea(const Area& area) {
  std::ofstream(area.list_name, std::ios::binary) << area.list;
  MakeZip("GAMES.ZIP", {{"README.TXT", "games\r\n"}});
  MakeZip("TOOLS.ZIP", {{"README.TXT", "tools\r\n"}});
  MakeZip("texted.zip", {{"file_id.diz", "The author's own text.\r\n"}});
  MakeZip("EXTRA.ZIP", {{"README.TXT", "extra\r\n"}});
}

TEST(OptionsE2eTest, ADryRunChangesNothingAndReportsWhatARealRunDoes) {
  for (const Area& area : Areas()) {
    SCOPED_TRACE(area.code);
    ScratchDir dir;
    MakeArea(area);
    const std::string tail = std::string(area.list_name) + " " + area.code;
    const auto before = DirectoryState();

    BinaryRun shown = RunBinary(tail + " -n");
    BinaryRun texts = RunBinary("-q -n " + tail);
    BinaryRun plain = RunBinary("-q " + tail + " --dry-run -r -");
    BinaryRun apart = RunBinary("-q -n -r DRY.TXT " + tail);
    const std::string dry_report = dir.Read("DRY.TXT");
    fs::remove("DRY.TXT");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(texts.status, 0) << texts.err;
    EXPECT_EQ(DirectoryState(), before);

    BinaryRun real = RunBinary(tail + " -r REPORT.TXT");
    EXPECT_EQ(real.status, 0) << real.err;
    const std::string report = dir.Read("REPORT.TXT");
    // With -r the report is the real run's; after it, each archive's name
    // and the FILE_ID.DIZ the real run wrote.
    std::string written;
    for (const char* archive : {"GAMES.ZIP", "TOOLS.ZIP", "texted.zip"})
      written +=
          std::string(archive) + "\n" + Indented(Unzip(archive, "FILE_ID.DIZ"));
    EXPECT_EQ(plain.out, report + "\n" + written);
    // A report file holds the report alone; the texts go to standard output.
    EXPECT_EQ(dry_report, report);
    EXPECT_EQ(apart.out, written);
    // The continuation line of /PCB and /RBBS moves the later entries.
    const bool continued =
        area.code == std::string("/PCB") || area.code == std::string("/RBBS");
    auto at = [continued](int line) {
      return "line " + std::to_string(continued && line > 1 ? line + 1 : line);
    };
    EXPECT_EQ(report, "updated\tGAMES.ZIP\t" + at(1) +
                          "\n"
                          "updated\tTOOLS.ZIP\t" +
                          at(2) +
                          "\n"
                          "absent\tMISSING.ZIP\t" +
                          at(3) +
                          "\n"
                          "updated\ttexted.zip\t" +
                          at(4) +
                          "\n"
                          "unlisted\tEXTRA.ZIP\t\n");
    // The box of the dry run is the real run's, and the report follows it.
    ASSERT_EQ(shown.out.substr(0, real.out.size()), real.out);
    EXPECT_EQ(shown.out.substr(real.out.size()), texts.out);
    // Each text shown is the FILE_ID.DIZ the real run wrote.
    for (const char* archive : {"GAMES.ZIP", "TOOLS.ZIP", "texted.zip"})
      EXPECT_NE(texts.out.find(Indented(Unzip(archive, "FILE_ID.DIZ"))),
                std::string::npos)
          << archive << "\n"
          << texts.out;
  }
}

// Archives that hold their own FILE_ID.DIZ (in either case) are kept with
// -k; without it they are updated; and a run over an area that nothing
// changed in writes no archive.
TEST(OptionsE2eTest, KeepLeavesTheAuthorsTextAndReRunsWriteNothing) {
  ScratchDir dir;
  std::ofstream("FILES.BBS", std::ios::binary)
      << "OWN.ZIP Own text.\r\nOWN2.ZIP Own text too.\r\n"
         "SAME.ZIP Same text.\r\nPLAIN.ZIP Plain one.\r\n";
  MakeZip("OWN.ZIP", {{"file_id.diz", "The author's text.\r\n"}});
  MakeZip("OWN2.ZIP", {{"FILE_ID.DIZ", "The author's own.\r\n"}});
  // Its own FILE_ID.DIZ is exactly the one it would get: -k still keeps it.
  MakeZip("SAME.ZIP", {{"FILE_ID.DIZ", "Same text. \r\n"}});
  MakeZip("PLAIN.ZIP", {{"README.TXT", "plain"}});
  auto before = DirectoryState();

  BinaryRun kept = RunBinary("-k -q -r - FILES.BBS /DEF");
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out,
            "kept\tOWN.ZIP\tline 1: its own FILE_ID.DIZ (--keep)\n"
            "kept\tOWN2.ZIP\tline 2: its own FILE_ID.DIZ (--keep)\n"
            "kept\tSAME.ZIP\tline 3: its own FILE_ID.DIZ (--keep)\n"
            "updated\tPLAIN.ZIP\tline 4\n");
  auto after = DirectoryState();
  for (const char* archive : {"OWN.ZIP", "OWN2.ZIP", "SAME.ZIP"})
    EXPECT_EQ(after[archive], before[archive]) << archive;
  EXPECT_NE(after["PLAIN.ZIP"], before["PLAIN.ZIP"]);

  BinaryRun replaced = RunBinary("-q -r - FILES.BBS /DEF");
  EXPECT_EQ(replaced.out,
            "updated\tOWN.ZIP\tline 1\n"
            "updated\tOWN2.ZIP\tline 2\n"
            "unchanged\tSAME.ZIP\tline 3\n"
            "unchanged\tPLAIN.ZIP\tline 4\n");
  EXPECT_EQ(ZipEntries("OWN.ZIP"), "FILE_ID.DIZ\n");
  EXPECT_EQ(Unzip("OWN.ZIP", "FILE_ID.DIZ"), "Own text. \r\n");

  // Nothing changed since: every archive as it was, inode and bytes.
  before = DirectoryState();
  BinaryRun again = RunBinary("FILES.BBS /DEF -r -");
  EXPECT_EQ(again.status, 0) << again.err;
  after = DirectoryState();
  for (const char* archive : {"OWN.ZIP", "OWN2.ZIP", "SAME.ZIP", "PLAIN.ZIP"}) {
    EXPECT_EQ(after[archive], before[archive]) << archive;
    EXPECT_NE(again.out.find(std::string("unchanged\t") + archive),
              std::string::npos)
        << again.out;
  }
  // Unchanged archives count as done on the box.
  EXPECT_NE(again.out.find("Program Complete."), std::string::npos);
}

// Cuts the last `cut` bytes of the data of the one entry of `archive`
// (made by zip -X, so without extra fields), keeping every record
// consistent: a deflate stream that ends too soon.
void CutEntryData(const ScratchDir& dir, const std::string& archive,
                  uint32_t cut) {
  std::string z = dir.Read(archive);
  auto get16 = [&z](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(z[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(z[at + 1])) << 8;
  };
  auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
  auto put32 = [&z](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>(v >> (8 * i));
  };
  const size_t data = 30 + get16(26) + get16(28);
  const uint32_t size = get32(18);
  const size_t end_record = z.size() - 22;
  const size_t central = get32(end_record + 16);
  z.erase(data + size - cut, cut);
  put32(18, size - cut);
  put32(central - cut + 20, size - cut);
  put32(end_record - cut + 16, static_cast<uint32_t>(central - cut));
  dir.Write(archive, z);
}

TEST(OptionsE2eTest, TestRefusesDamagedEntriesAndUpdatesTheRest) {
  ScratchDir dir;
  std::ofstream("FILES.BBS", std::ios::binary)
      << "GOOD.ZIP Good.\r\nCRC.ZIP Bad CRC.\r\nCUT.ZIP Cut short.\r\n"
         "FINE.ZIP Fine.\r\n";
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\n";
  MakeZip("GOOD.ZIP", {{"A.TXT", text}});
  MakeZip("FINE.ZIP", {{"A.TXT", text}});
  // A stored entry with one byte changed: its CRC-32 no longer matches.
  std::ofstream("DATA.TXT", std::ios::binary) << std::string(200, 'X');
  ASSERT_EQ(Shell("zip -q -0 -X CRC.ZIP DATA.TXT && rm DATA.TXT"), 0);
  std::string crc = dir.Read("CRC.ZIP");
  crc[crc.find("XXXX") + 100] = 'Y';
  dir.Write("CRC.ZIP", crc);
  MakeZip("CUT.ZIP", {{"A.TXT", text}});
  CutEntryData(dir, "CUT.ZIP", 40);
  const auto before = DirectoryState();

  BinaryRun run = RunBinary("-t -q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << run.out;
  EXPECT_EQ(got[0], "updated\tGOOD.ZIP\tline 1");
  EXPECT_EQ(got[1].rfind("failed\tCRC.ZIP\tline 2: ", 0), 0u) << got[1];
  EXPECT_NE(got[1].find("DATA.TXT"), std::string::npos) << got[1];
  EXPECT_EQ(got[2].rfind("failed\tCUT.ZIP\tline 3: ", 0), 0u) << got[2];
  EXPECT_NE(got[2].find("A.TXT"), std::string::npos) << got[2];
  EXPECT_EQ(got[3], "updated\tFINE.ZIP\tline 4");
  auto after = DirectoryState();
  EXPECT_EQ(after["CRC.ZIP"], before.at("CRC.ZIP"));
  EXPECT_EQ(after["CUT.ZIP"], before.at("CUT.ZIP"));
  EXPECT_NE(run.err.find("CRC.ZIP: not updated: "), std::string::npos)
      << run.err;
}

// A list with every kind of entry, run from the folder above with -C: the
// report's lines in list order, then the unlisted archive, each name with
// the area in front, and standard error naming them the same way.
TEST(OptionsE2eTest, TheReportNamesEveryEntryAndArchive) {
  ScratchDir dir;
  fs::create_directory("area");
  fs::current_path("area");
  std::ofstream("FILES.BBS", std::ios::binary)
      << "GAME.ZIP First text.\r\n"
         "GONE.ZIP Not here.\r\n"
         "A\"B.ZIP No archive's name.\r\n"
         "A%B.ZIP A name the interpreter would split.\r\n"
         "\r\n"
         "GAME.ZIP Last text.\r\n";
  for (const char* archive : {"GAME.ZIP", "A\"B.ZIP", "A%B.ZIP", "EXTRA.ZIP"})
    MakeZip(archive, {{"README.TXT", archive}});
  fs::current_path("..");

  BinaryRun run = RunBinary("-C area -q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out,
            "duplicate\tarea/GAME.ZIP\tline 1: listed again on line 6\n"
            "absent\tarea/GONE.ZIP\tline 2\n"
            "skipped\tarea/A\"B.ZIP\tline 3: a double quote in its name\n"
            "skipped\tarea/A%B.ZIP\tline 4: its name cannot be passed to "
            "the command interpreter\n"
            "updated\tarea/GAME.ZIP\tline 6\n"
            "unlisted\tarea/EXTRA.ZIP\t\n");
  // Both present archives the run leaves alone for their names are named,
  // the one the check refuses first.
  EXPECT_EQ(run.err,
            "veskar: area/A\"B.ZIP: not updated: a double quote in its name\n"
            "veskar: area/A%B.ZIP: not updated: its name cannot be passed to "
            "the command interpreter\n"
            "veskar: area/GAME.ZIP: listed 2 times; the last description was "
            "used\n");
  EXPECT_EQ(Unzip("area/GAME.ZIP", "FILE_ID.DIZ"), "Last text. \r\n");

  // Quiet, and no report asked for: nothing on standard output.
  BinaryRun quiet = RunBinary("-q -C area FILES.BBS /DEF");
  EXPECT_EQ(quiet.out, "");
}

TEST(OptionsE2eTest, OptionsStandAnywhereAndUnknownOnesAreRefused) {
  ScratchDir dir;
  std::ofstream("-LIST.BBS", std::ios::binary) << "GAME.ZIP A game.\r\n";
  MakeZip("GAME.ZIP", {{"README.TXT", "game"}});
  const auto before = DirectoryState();

  // The same dry run, its option before and after the tail.
  BinaryRun first = RunBinary("-n -- -LIST.BBS /DEF");
  BinaryRun after = RunBinary("--dry-run -- -LIST.BBS /DEF");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("updated\tGAME.ZIP\tline 1\n    A game. \n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(after.out, first.out);
  EXPECT_EQ(DirectoryState(), before);

  struct Case {
    const char* arguments;
    int status;
    const char* out_has;
    const char* err;
  } cases[] = {
      {"-x -- -LIST.BBS /DEF", 64, "Usage:", "veskar: unknown option: -x\n"},
      {"--version", 0, "veskar 1.0.0\n", ""},
      {"--help", 0, "--dry-run", ""},
      {"-h -- -LIST.BBS /DEF", 0, "--dry-run", ""},
      {"-H", 64, "Usage:", "veskar: unknown option: -H\n"},
      // After `--`, -h is a word of the tail: a list name without a code.
      {"-- -h", 64,
       "Usage:", "veskar: no format code (use /DEF, /PCB, /RBBS or /SF)\n"},
      {"--keep-lines -- -LIST.BBS /DEF", 64,
       "Usage:", "veskar: --keep-lines goes with /PCB or --extended only\n"},
      {"-r", 64, "Usage:", "veskar: option -r needs an argument\n"},
      {"--extended -- -LIST.BBS /SF", 64,
       "Usage:", "veskar: --extended goes with /DEF only\n"},
      {"--program-timeout 2m -- -LIST.BBS /DEF", 64, "Usage:",
       "veskar: --program-timeout takes a number of seconds from 1 to "
       "86400: 2m\n"},
  };
  for (const Case& c : cases) {
    BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.out.find(c.out_has), std::string::npos) << c.arguments << "\n"
                                                          << run.out;
    EXPECT_EQ(run.err, c.err) << c.arguments;
  }
  EXPECT_EQ(DirectoryState(), before);

  // After `--` a word with a dash is the DOS tail's, which ignores what
  // follows the code: a real run.
  BinaryRun real = RunBinary("-- -LIST.BBS /DEF -n");
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(Unzip("GAME.ZIP", "FILE_ID.DIZ"), "A game. \r\n");
}

// Beside a live run a dry run stops like any second run, touching nothing.
TEST(OptionsE2eTest, ADryRunBesideALiveRunExits75) {
  ScratchDir dir;
  std::ofstream("FILES.BBS", std::ios::binary) << "GAME.ZIP A game.\r\n";
  MakeZip("GAME.ZIP", {{"README.TXT", "game"}});
  std::ofstream("VESKAR.RUN", std::ios::binary)
      << "VESKAR run marker\npid 1\nstarted now\n";
  const auto before = DirectoryState();
  BinaryRun run = RunBinary("-n FILES.BBS /DEF", "flock -x VESKAR.RUN");
  EXPECT_EQ(run.status, 75) << run.err;
  EXPECT_EQ(DirectoryState(), before);
}

// The report is written over an earlier report or an empty file only, and
// a file is emptied only when the report is written: a slip such as "-r
// FILES.BBS /DEF", the report's own name forgotten, leaves the list as it
// was, and "-r GAME.ZIP" the archive.
TEST(OptionsE2eTest, TheReportReplacesOnlyAnEarlierReport) {
  ScratchDir dir;
  const std::string list = "GAME.ZIP A game.\r\n";
  struct Case {
    const char* arguments;
    int status;
    const char* err;
  } cases[] = {
      {"-q -r FILES.BBS /DEF", 1,
       "veskar: FILES.BBS: not a report; a report is written only over an "
       "earlier one\n"},
      {"-q -r FILES.BBS FILES.BBS /DEF", 1,
       "veskar: FILES.BBS: not a report; a report is written only over an "
       "earlier one\n"},
      {"-q -r GAME.ZIP FILES.BBS /DEF", 1,
       "veskar: GAME.ZIP: not a report; a report is written only over an "
       "earlier one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::ofstream("FILES.BBS", std::ios::binary) << list;
    MakeZip("GAME.ZIP", {{"README.TXT", "game"}});
    const auto before = DirectoryState();
    BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(DirectoryState(), before);
    fs::remove("GAME.ZIP");
  }

  // An earlier report, longer than the new one, is replaced whole; so is
  // an empty file.
  std::ofstream("FILES.BBS", std::ios::binary) << list;
  MakeZip("GAME.ZIP", {{"README.TXT", "game"}});
  std::ofstream("R.TXT", std::ios::binary)
      << "absent\tGONE.ZIP\tline 1\n" + std::string(200, 'x') + "\n";
  std::ofstream("EMPTY.TXT", std::ios::binary);
  EXPECT_EQ(RunBinary("-q -r R.TXT FILES.BBS /DEF").status, 0);
  EXPECT_EQ(dir.Read("R.TXT"), "updated\tGAME.ZIP\tline 1\n");
  EXPECT_EQ(RunBinary("-q -r EMPTY.TXT FILES.BBS /DEF").status, 0);
  EXPECT_EQ(dir.Read("EMPTY.TXT"), "unchanged\tGAME.ZIP\tline 1\n");
}

}  // namespace
}  // namespace veskar
