// Conversion and check on a real directory with real ZIP archives (made by
// Info-ZIP zip): the real channels and the real directory, with only the
// interpreter stood in for.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/directory.h"
#include "base/run_log.h"
#include "base/screen.h"
#include "convert/converters.h"
#include "convert/fake_commands.h"
#include "convert/test_bytes.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

// Converts a three-entry list beside two real archives, checks it, and compares the working list,
// the screen, the directory and the commands run. The letter case of both names differs between
// list and disk, in opposite directions, so matching must ignore it while the working list keeps
// the list's spelling. GONE.ZIP has no archive and must drop out.
TEST(RealDirectoryTest, ConvertsAndKeepsThePresentArchives) {
  ScratchDir scratch;
  scratch.Write("README.TXT", "hello\r\n");
  // README.TXT goes once it is packed, so the listing at the end need not account for it.
  ASSERT_EQ(Shell("zip -q -X games.zip README.TXT && zip -q -X TOOLS.ZIP "
                  "README.TXT && rm README.TXT"),
            0);
  scratch.Write("DIR1.", Col("GAMES.ZIP", 32) + "Card games\r\n" +
                             Col(" ", 31) + "|for DOS\r\n" +
                             Col("GONE.ZIP", 32) + "Not here\r\n" +
                             Col("tools.zip", 32) + "Sysop tools\r\n");
  auto directory = MakeRealDirectory();
  Screen screen;
  Channels channels(*directory);
  FakeCommands commands(*directory);
  Workplace w{screen, channels, commands};

  ConvertPcbList(w, "DIR1.");
  EXPECT_EQ(CheckArchives(w), 2);

  EXPECT_EQ(Shown(scratch.Read("FILELIST.DOC")),
            Shown(Working("GAMES.ZIP", "Card games for DOS ") +
                  Working("tools.zip", "Sysop tools ")));
  EXPECT_EQ(screen.Row(11).substr(48, 15), " 2 FILES FOUND!");
  std::string names;
  // The C locale sorts capitals before small letters, which puts TOOLS.ZIP ahead of games.zip on
  // any machine. The exact listing also proves that no FILELIST.$$$ or ZIPNAME.DOC stays behind.
  Shell("LC_ALL=C ls -1", &names);
  EXPECT_EQ(names, "DIR1.\nFILELIST.DOC\nTOOLS.ZIP\ngames.zip\n");
  EXPECT_EQ(commands.commands_ran,
            (std::vector<std::string>{"REN FILELIST.$$$ FILELIST.DOC",
                                      "DIR *.ZIP /B  /O:N > ZIPNAME.DOC",
                                      "REN FILELIST.$$$ FILELIST.DOC"}));
}

// The real directory with its table of names hidden, as a directory that
// keeps none: the check then keeps every listing line in a table of its own.
class TablelessDirectory : public Directory {
 public:
  explicit TablelessDirectory(Directory& real) : real_(real) {}
  FsStatus Resolve(const std::string& path, std::string* found) override {
    return real_.Resolve(path, found);
  }
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    return real_.OpenForReading(found, file);
  }
  FsStatus OpenListForReading(const std::string& found,
                              std::unique_ptr<FileHandle>* file) override {
    return real_.OpenListForReading(found, file);
  }
  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override {
    return real_.ReadHead(found, size, head);
  }
  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    return real_.OpenForWriting(found, file);
  }
  FsStatus Remove(const std::string& found) override {
    return real_.Remove(found);
  }
  FsStatus Rename(const std::string& from, const std::string& to) override {
    return real_.Rename(from, to);
  }
  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override {
    return real_.List(found, entries);
  }
  FsStatus ListKnown(const std::string& found, const NameFilter& wanted,
                     std::vector<DirEntry>* entries) override {
    return real_.ListKnown(found, wanted, entries);
  }
  FsStatus VisitKnown(const std::string& found, const NameFilter& wanted,
                      const EntryVisit& visit) override {
    return real_.VisitKnown(found, wanted, visit);
  }
  FsStatus KnownTwins(const std::string& found, std::string_view name,
                      std::vector<DirEntry>* entries) override {
    return real_.KnownTwins(found, name, entries);
  }
  std::string HostPath(const std::string& found) override {
    return real_.HostPath(found);
  }

 private:
  Directory& real_;
};

// What a check leaves: the working list, the CHECKING row, the notes and
// the summary's counts.
struct Checked {
  float found;
  std::string working_list, row;
  std::vector<std::string> not_updated, remarks;
  size_t listed_none_here;
  FateCounts tally;
};

Checked CheckInFreshArea(const std::optional<std::string>& listing,
                         bool hide_table) {
  ScratchDir scratch;
  scratch.Write("README.TXT", "hello\r\n");
  EXPECT_EQ(Shell("zip -q -X games.zip README.TXT && zip -q -X TOOLS.ZIP "
                  "README.TXT && zip -q -X Tools.zip README.TXT && "
                  "rm README.TXT"),
            0);
  scratch.Write("NOTE.ZIP", "not an archive\r\n");
  scratch.Write("FILES.BBS",
                "GAMES.ZIP  Card games\r\nNOTE.ZIP  A note\r\n"
                "GONE.ZIP  Not here\r\nTOOLS.ZIP  Sysop tools\r\n"
                "tools.ZIP  Ambiguous\r\nGAMES.ZIP  Again\r\n"
                "MISSING.ZIP  Not here either\r\n");
  auto real = MakeRealDirectory();
  TablelessDirectory tableless(*real);
  Directory& directory = hide_table ? tableless : *real;
  Screen screen;
  Channels channels(directory);
  FakeCommands commands(directory);
  commands.listing = listing;
  RunNotes notes;
  RunLog log(false, LogUse::kSummary);
  Workplace w{screen, channels, commands};
  w.notes = &notes;
  w.log = &log;
  ConvertDefList(w, "FILES.BBS");
  Checked got;
  got.found = CheckArchives(w);
  got.working_list = scratch.Read("FILELIST.DOC");
  got.row = screen.Row(11);
  for (const NotUpdated& n : notes.not_updated)
    got.not_updated.push_back(n.archive + ": " + n.reason);
  got.remarks = notes.remarks;
  got.listed_none_here = notes.listed_none_here;
  got.tally = log.Tally([&](const RunLog::ArchiveVisit& visit) {
    for (const char* archive : {"games.zip", "TOOLS.ZIP", "Tools.zip"})
      visit(archive);
  });
  return got;
}

// The check answers from the folder's table of names what it answered from
// a table of ZIPNAME.DOC's own: a name the listing lacks is looked for as
// before (a cut-short listing), a line of another spelling or given twice,
// or naming no file, counts as it did.
TEST(RealDirectoryTest, CheckAnswersTheSameWithTheFolderTable) {
  const std::optional<std::string> listings[] = {
      std::nullopt,
      "NOTE.ZIP\r\n",
      "GAMES.ZIP\r\nGAMES.ZIP\r\nTOOLS.ZIP\r\ntools.zip\r\n",
      "GONE.ZIP\r\nGHOST.ZIP\r\nTools.zip\r\n",
      "",
  };
  for (const std::optional<std::string>& listing : listings) {
    const Checked with = CheckInFreshArea(listing, false);
    const Checked without = CheckInFreshArea(listing, true);
    const std::string what = "listing " + (listing ? "'" + Shown(*listing) + "'"
                                                   : "as DIR gives it");
    EXPECT_EQ(with.found, without.found) << what;
    EXPECT_EQ(Shown(with.working_list), Shown(without.working_list)) << what;
    EXPECT_EQ(with.row, without.row) << what;
    EXPECT_EQ(with.not_updated, without.not_updated) << what;
    EXPECT_EQ(with.remarks, without.remarks) << what;
    EXPECT_EQ(with.listed_none_here, without.listed_none_here) << what;
    EXPECT_EQ(with.tally, without.tally) << what;
  }
}

// None of the listed archives is there. An absent entry whose name no file
// of the folder bears keeps no name in the summary's log; one whose name a
// file bears that the check did not take (a symbolic link) still names it,
// so that the summary does not count it as unlisted.
TEST(RealDirectoryTest, SummaryCountsOnlyArchivesNoEntryNamesAsUnlisted) {
  ScratchDir scratch;
  scratch.Write("README.TXT", "hello\r\n");
  ASSERT_EQ(Shell("zip -q -X A.ZIP README.TXT && rm README.TXT && "
                  "ln -s A.ZIP link.zip"),
            0);
  scratch.Write("FILES.BBS",
                "X.ZIP  Gone\r\nLINK.ZIP  A link\r\nx.zip  Gone\r\n");
  auto directory = MakeRealDirectory();
  Screen screen;
  Channels channels(*directory);
  FakeCommands commands(*directory);
  commands.listing = "";
  RunNotes notes;
  RunLog log(false, LogUse::kSummary);
  Workplace w{screen, channels, commands};
  w.notes = &notes;
  w.log = &log;
  ConvertDefList(w, "FILES.BBS");
  EXPECT_EQ(CheckArchives(w), 0);
  EXPECT_EQ(notes.listed_none_here, 2u);
  const FateCounts tally = log.Tally([&](const RunLog::ArchiveVisit& visit) {
    for (const char* archive : {"A.ZIP", "link.zip"}) visit(archive);
  });
  EXPECT_EQ(tally[static_cast<size_t>(Fate::kAbsent)], 3);
  EXPECT_EQ(tally[static_cast<size_t>(Fate::kUnlisted)], 1);
}

}  // namespace
}  // namespace veskar
