/*
 * Checks the journal that lets the replaced entries of an area's archives be put back later. A
 * RunJournal takes records for one area and start time, and Record hands out a ticket that
 * MakeDurable takes. FindLastJournal then finds the newest journal of that area not yet undone,
 * and MarkUndone takes it out of later searches. The tests work on real files in a scratch folder,
 * and cut, write by hand or fail to flush them to reach the states a broken run leaves.
 */
#include "run/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/failing_folder_flush.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// Bytes such as "/", blank, "%" and those outside printable ASCII become "%" and two hex digits;
// escaping "%" itself keeps two paths from sharing a name. The nanoseconds are padded to nine
// digits, so 5 is written 000000005 and names of one area sort as text in order of time.
TEST(JournalTest, FileNamesAreSafeDistinctAndSortByTime) {
  const struct timespec t = {1766635200, 5};  // 2025-12-25 04:00:00 UTC
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"/bbs/files/area1",
       "%2Fbbs%2Ffiles%2Farea1@20251225T040000.000000005Z"
       ".journal"},
      {"/a b/%x/\n\xff",
       "%2Fa%20b%2F%25x%2F%0A%FF@20251225T040000.000000005Z"
       ".journal"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JournalFileName(c.path, t), c.name) << c.path;

  // A path too long for a file name is cut, and told from another that
  // begins the same by a hash of the whole.
  const std::string long_path = "/" + std::string(300, 'x');
  // The two paths differ only in their last byte, far beyond the 255 bytes a file name may have on
  // Linux, so a plain cut would give both areas the same journal.
  const std::string a = JournalFileName(long_path + "a", t);
  const std::string b = JournalFileName(long_path + "b", t);
  EXPECT_LE(a.size(), 255u);
  EXPECT_NE(a, b);

  // One second later but with fewer nanoseconds (0 against 5), so the order has to come from the
  // seconds first.
  const struct timespec later = {t.tv_sec + 1, 0};
  EXPECT_LT(JournalFileName("/x", t), JournalFileName("/x", later));
}

TEST(JournalTest, FolderFromTheEnvironment) {
  struct Case {
    const char* state;
    const char* home;
    std::string folder;
  } cases[] = {
      {"/s", "/h", "/s/veskar"},
      {nullptr, "/h", "/h/.local/state/veskar"},
      {"relative", "/h", "/h/.local/state/veskar"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Stands in for the process's environment: any name other than XDG_STATE_HOME is answered with
    // the home folder, and a null pointer means the variable is unset. A relative XDG_STATE_HOME
    // counts as unset, and with no home either the folder is empty.
    auto environment = [&](const char* name) {
      return std::string(name) == "XDG_STATE_HOME" ? c.state : c.home;
    };
    EXPECT_EQ(JournalFolder(environment), c.folder)
        << (c.state ? c.state : "(unset)") << " " << (c.home ? c.home : "");
  }
}

// A record made to be hard to read back: the saved bytes hold a NUL, a line end and "7:x", which
// looks like the journal's own length and colon. The lengths 11 and 4 are given because a NUL
// would otherwise end the string early. UINT64_MAX shows that offsets keep all 64 bits.
ReplacedEntries Record(const std::string& archive) {
  ReplacedEntries r{archive,
                    {{"FILE_ID.DIZ", "new\r\n"}},
                    {{"file_id.diz", std::string("local\0\n7:x\n", 11),
                      "central", 3, 0, std::string("\0gap", 4)}}};
  r.ending = ArchiveEnding{UINT64_MAX, 46, 0xfedcba98, "PK\5\6 end"};
  return r;
}

// A run killed while it wrote a record had not replaced that archive yet:
// the journal reads up to its last whole record.
TEST(JournalTest, ReadsBackEveryWholeRecordAndNoTornOne) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/state/veskar";
  const std::string area = "/bbs/area";
  {
    RunJournal journal(folder, area, {100, 0});
    std::string reason;
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(journal.Record(Record("A.ZIP"), &a, &reason)) << reason;
    ASSERT_TRUE(journal.Record(Record("B.ZIP"), &b, &reason)) << reason;
    // The later ticket is made durable first; asking for the earlier one afterwards must still
    // succeed.
    ASSERT_TRUE(journal.MakeDurable(b, &reason)) << reason;
    ASSERT_TRUE(journal.MakeDurable(a, &reason)) << reason;
  }
  const std::string path = folder + "/" + JournalFileName(area, {100, 0});
  const std::string whole = ReadFile(path);
  // The whole file gives two records. Losing its last byte or its last five damages only the
  // second, so "A.ZIP" must still be read, and without an error.
  for (size_t cut : {whole.size(), whole.size() - 1, whole.size() - 5}) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " of " +
                 std::to_string(whole.size()));
    // The stream is a temporary, closed at the end of this statement, so the cut file is complete
    // before it is searched.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << whole.substr(0, cut);
    std::optional<JournalContents> found;
    std::string reason;
    ASSERT_TRUE(FindLastJournal(folder, area, &found, &reason)) << reason;
    ASSERT_TRUE(found);
    ASSERT_EQ(found->records.size(), cut == whole.size() ? 2u : 1u);
    const ReplacedEntries& r = found->records[0];
    EXPECT_EQ(r.archive_host_path, "A.ZIP");
    ASSERT_EQ(r.written.size(), 1u);
    EXPECT_EQ(r.written[0].bytes, "new\r\n");
    ASSERT_EQ(r.saved.size(), 1u);
    EXPECT_EQ(r.saved[0].local_part, std::string("local\0\n7:x\n", 11));
    EXPECT_EQ(r.saved[0].central_record, "central");
    EXPECT_EQ(r.saved[0].local_place, 3u);
    EXPECT_EQ(r.saved[0].central_place, 0u);
    EXPECT_EQ(r.saved[0].bytes_after, std::string("\0gap", 4));
    ASSERT_TRUE(r.ending);
    EXPECT_EQ(r.ending->directory_offset, UINT64_MAX);
    EXPECT_EQ(r.ending->directory_size, 46u);
    EXPECT_EQ(r.ending->directory_crc, 0xfedcba98u);
    EXPECT_EQ(r.ending->records, "PK\5\6 end");
  }
}

// A journal of the first version kept no places and no ending: its records
// read back without them, and its entries are put back last, as they were.
TEST(JournalTest, AJournalOfTheFirstVersionStillReads) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/veskar";
  fs::create_directories(folder);
  // A field is its byte count, a colon, the bytes and a line end. In "5:new\r\n\n" the five bytes
  // include the CR and LF, and only the last line end closes the field.
  std::ofstream(folder + "/" + JournalFileName("/area", {100, 0}),
                std::ios::binary)
      << "VESKAR JOURNAL 1\n5:/area\nR\n5:A.ZIP\n1:1\n11:FILE_ID.DIZ\n"
         "5:new\r\n\n1:1\n11:file_id.diz\n5:local\n7:central\nE\n";
  std::optional<JournalContents> found;
  std::string reason;
  ASSERT_TRUE(FindLastJournal(folder, "/area", &found, &reason)) << reason;
  ASSERT_TRUE(found);
  ASSERT_EQ(found->records.size(), 1u);
  const ReplacedEntries& r = found->records[0];
  EXPECT_EQ(r.archive_host_path, "A.ZIP");
  ASSERT_EQ(r.saved.size(), 1u);
  EXPECT_EQ(r.saved[0].local_part, "local");
  EXPECT_EQ(r.saved[0].central_record, "central");
  // A place that was not kept is an empty optional and not 0, since 0 is a place a record can
  // really hold, as Record's central_place does.
  EXPECT_FALSE(r.saved[0].local_place);
  EXPECT_FALSE(r.saved[0].central_place);
  EXPECT_FALSE(r.ending);
}

// The journal's file and its undone mark count only once their folder's
// entries are on disk: where that flush fails, no record is taken (and no
// archive replaced on its word), and a journal is not called undone.
TEST(JournalTest, AFolderThatCannotBeFlushedIsSaidSo) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/veskar";
  const std::string area = "/bbs/area";
  const std::string failed =
      "the journal's folder " + folder +
      " could not be flushed to disk: Input/output error";
  fs::create_directories(folder);
  {
    // The failure lasts as long as this object, so the journal in the next block is written
    // normally.
    FailingFolderFlush failing;
    RunJournal journal(folder, area, {100, 0});
    std::string reason;
    uint64_t ticket = 0;
    EXPECT_FALSE(journal.Record(Record("A.ZIP"), &ticket, &reason));
    EXPECT_EQ(reason, failed);
    EXPECT_FALSE(fs::exists(folder + "/" + JournalFileName(area, {100, 0})))
        << "a journal made but not flushed stays";
  }
  {
    RunJournal journal(folder, area, {200, 0});
    std::string reason;
    uint64_t ticket = 0;
    ASSERT_TRUE(journal.Record(Record("A.ZIP"), &ticket, &reason)) << reason;
    ASSERT_TRUE(journal.MakeDurable(ticket, &reason)) << reason;
  }
  std::optional<JournalContents> found;
  std::string reason;
  ASSERT_TRUE(FindLastJournal(folder, area, &found, &reason)) << reason;
  ASSERT_TRUE(found);
  // Set up only after the journal has been written and found, so that the mark is the one step
  // that meets the failure.
  FailingFolderFlush failing;
  EXPECT_FALSE(MarkUndone(*found, &reason));
  EXPECT_EQ(reason, failed);
}

TEST(JournalTest, TheLastJournalNotUndoneOfThatAreaIsFound) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/veskar";
  std::string reason;
  // The lambda returns nothing because ASSERT_TRUE leaves it with a plain return; a failure there
  // ends this call, not the test.
  auto write = [&](const std::string& area, time_t when,
                   const std::string& archive) {
    RunJournal journal(folder, area, {when, 0});
    uint64_t ticket = 0;
    ASSERT_TRUE(journal.Record(Record(archive), &ticket, &reason)) << reason;
  };
  write("/area", 100, "OLD.ZIP");
  write("/area", 200, "NEW.ZIP");
  write("/other", 300, "OTHER.ZIP");
  // The newest journal of the area, yet it must not be found below: without a record it leaves no
  // file, so the folder ends with three, those of 100, 200 and 300.
  RunJournal unused(folder, "/area", {400, 0});  // records nothing

  std::optional<JournalContents> found;
  ASSERT_TRUE(FindLastJournal(folder, "/area", &found, &reason)) << reason;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->records.at(0).archive_host_path, "NEW.ZIP");
  ASSERT_TRUE(MarkUndone(*found, &reason)) << reason;
  ASSERT_TRUE(FindLastJournal(folder, "/area", &found, &reason)) << reason;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->records.at(0).archive_host_path, "OLD.ZIP");
  ASSERT_TRUE(MarkUndone(*found, &reason)) << reason;
  ASSERT_TRUE(FindLastJournal(folder, "/area", &found, &reason)) << reason;
  // Having nothing left to undo is no error: the search succeeds and leaves found empty, though it
  // held a journal before the call.
  EXPECT_FALSE(found);
  // The undone ones stay, to be deleted by the user when they like.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 3);
}

}  // namespace
}  // namespace veskar
