// A format that is no table's: its record, handed to the program archiver,
// is all it takes to update its archives. Its program, pak, is a small
// script of this test's: an archive is a line "PAK" and then, for each
// entry, a line of its name and length followed by its bytes; "pak a"
// replaces an entry of the same name, as most programs do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/format_record.h"
#include "archive/programs/program_archiver.h"
#include "support/memory_journal.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

constexpr char kPak[] = R"(#!/usr/bin/env python3
import os, sys, zlib
def read(path):
    entries, data = [], open(path, 'rb').read()
    if not data.startswith(b'PAK\n'): sys.exit('not a PAK archive')
    at = 4
    while at < len(data):
        end = data.index(b'\n', at)
        name, size = data[at:end].decode().rsplit(' ', 1)
        at = end + 1 + int(size)
        entries.append((name, data[end + 1:at]))
    return entries
def write(path, entries):
    with open(path, 'wb') as f:
        f.write(b'PAK\n')
        for name, data in entries:
            f.write(f'{name} {len(data)}\n'.encode() + data)
verb, archive, names = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = read(archive)
if verb == 'l':
    for name, data in entries: print(name, len(data), '%08x' % zlib.crc32(data))
elif verb == 'x':
    for name, data in entries:
        if name in names: open(name, 'wb').write(data)
elif verb == 'd':
    write(archive, [e for e in entries if e[0] not in names])
elif verb == 'a':
    added = [(os.path.basename(n), open(n, 'rb').read()) for n in names]
    write(archive, [e for e in entries if e[0] not in dict(added)] + added)
elif verb != 't':
    sys.exit('unknown verb ' + verb)
)";

// "NAME SIZE CRC" a line.
bool ReadPakListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason) {
  for (std::string_view line : listing::Lines(output)) {
    const std::vector<std::string_view> words = listing::Words(line);
    ListedEntry entry;
    uint32_t crc = 0;
    if (words.size() != 3 || !listing::Decimal(words[1], &entry.size) ||
        !listing::Hex(words[2], &crc)) {
      *reason = "pak's listing is not as expected";
      return false;
    }
    entry.name = std::string(words[0]);
    entry.crc = crc;
    entries->push_back(std::move(entry));
  }
  return true;
}

const FormatRecord kPakRecord = {
    .facts = {"PAK", "PAK A", "pak", "none"},
    .signatures = {{"PAK\n"}},
    .program =
        {
            .copy_name = "A.PAK",
            .new_name = "A.PAK",
            .add = {"pak", "a", "{archive}", "{files...}"},
            .remove = {"pak", "d", "{archive}", "{entries...}"},
            .test = {"pak", "t", "{archive}"},
            .list = {"pak", "l", "{archive}"},
            .extract = {"pak", "x", "{archive}", "{entry}"},
            .read_listing = ReadPakListing,
        },
};

TEST(MadeUpFormatTest, ARecordAloneLetsTheArchiverUpdateAndUndo) {
  ScratchDir dir;
  ASSERT_EQ(Shell("mkdir bin"), 0);
  dir.Write("bin/pak", kPak);
  ASSERT_EQ(Shell("chmod 755 bin/pak"), 0);
  const char* was = std::getenv("PATH");
  const std::string path = was ? was : "";
  setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);

  const std::string before = "PAK\nREADME.TXT 6\nhello\nFILE_ID.DIZ 4\nold\n";
  dir.Write("GAME.PAK", before);
  MemoryJournal journal;
  ArchiverPolicy policy;
  policy.journal = &journal;
  auto archiver = MakeProgramArchiver(kPakRecord, policy);
  std::string messages, reason;
  const std::vector<ArchiveMember> diz = {{"", "FILE_ID.DIZ", "new words\n"}};
  EXPECT_TRUE(archiver->Add("GAME.PAK", diz, &messages, &reason)) << reason;
  EXPECT_EQ(archiver->last_change(), ArchiveChange::kUpdated);
  EXPECT_EQ(dir.Read("GAME.PAK"),
            "PAK\nREADME.TXT 6\nhello\nFILE_ID.DIZ 10\nnew words\n");

  // A name the record's archive name takes is refused in the record's
  // name for the format.
  const std::vector<ArchiveMember> copy = {{"", "A.PAK", "x"}};
  EXPECT_FALSE(archiver->Add("GAME.PAK", copy, &messages, &reason));
  EXPECT_EQ(reason, "cannot add an entry named A.PAK to PAK archives");

  ASSERT_EQ(journal.records.size(), 1u);
  RestoreOutcome outcome;
  EXPECT_TRUE(archiver->Restore(journal.records[0], &outcome, &reason))
      << reason;
  EXPECT_EQ(outcome, RestoreOutcome::kRestored);
  EXPECT_EQ(dir.Read("GAME.PAK"), before);
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace veskar
