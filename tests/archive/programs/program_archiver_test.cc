// The archivers that run each format's own program: archives made here by
// that program, updated through MakeArchiver, and read back with the
// program again; fake programs first on the PATH that fail, hang or write a
// damaged version.
#include "archive/programs/program_archiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/programs/program_format.h"
#include "archive/programs/program_runner.h"
#include "support/access_watch.h"
#include "support/failing_folder_flush.h"
#include "support/memory_journal.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/system_calls.h"

namespace veskar {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

struct FormatCase {
  ArchiveFormat format;
  const char* name;      // for messages
  const char* archive;   // the archive's name in the area
  const char* make;      // makes it of the files named after it
  const char* test;      // the program's own test
  const char* extract;   // extracts an entry, run in an empty folder
  const char* writer;    // the program that adds
  const char* add_word;  // its first argument when it adds
};

const FormatCase kFormats[] = {
    {ArchiveFormat::kArj, "ARJ", "GAME.ARJ", "arj a -y GAME.ARJ",
     "arj t -y GAME.ARJ", "arj e -y ../GAME.ARJ", "arj", "a"},
    {ArchiveFormat::kLzh, "LZH", "TOOL.LZH", "jlha a TOOL.LZH",
     "lhasa t TOOL.LZH", "lhasa e ../TOOL.LZH", "jlha", "a"},
    {ArchiveFormat::kArc, "ARC", "OLD.ARC", "arc a OLD.ARC", "arc t OLD.ARC",
     "arc x ../OLD.ARC", "arc", "a"},
    {ArchiveFormat::kSevenZip, "7z", "DEMO.7Z", "7zz a DEMO.7Z",
     "7zz t DEMO.7Z", "7zz e -y ../DEMO.7Z", "7zz", "a"},
    // Made and read back by bsdtar, changed by GNU tar.
    {ArchiveFormat::kTarGz, "tar.gz", "SRC.TGZ", "bsdtar -czf SRC.TGZ",
     "bsdtar -tzf SRC.TGZ", "bsdtar -xzf ../SRC.TGZ", "tar", "-rf"},
};

const std::string kReadme = "A game of the BBS years.\r\n";
const std::string kOwnDiz = "The author's own words\r\n";
const std::string kNewDiz = "GAME v1.0 - a fine game\r\nof the old days\r\n";

// Makes the archive of `c` holding README.TXT, a binary file and, with
// `own_diz`, a FILE_ID.DIZ of its own; only the archive is left.
void MakeArchive(const ScratchDir& dir, const FormatCase& c, bool own_diz) {
  dir.Write("README.TXT", kReadme);
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 251);
  dir.Write("GAME.EXE", binary);
  std::string files = " README.TXT GAME.EXE";
  if (own_diz) {
    dir.Write("FILE_ID.DIZ", kOwnDiz);
    files += " FILE_ID.DIZ";
  }
  ASSERT_EQ(Shell(std::string(c.make) + files + " >/dev/null 2>&1"), 0)
      << c.name;
  Shell("rm -f README.TXT GAME.EXE FILE_ID.DIZ");
}

// The bytes of the entry `name`, extracted by the format's program; empty
// when it extracted nothing.
std::string Extracted(const FormatCase& c, std::string name) {
  // lhasa shows and matches the names of an MS-DOS archive in lower case.
  if (std::string(c.name) == "LZH")
    for (char& ch : name) ch = static_cast<char>(std::tolower(ch));
  Shell("rm -rf out && mkdir out");
  Shell("cd out && " + std::string(c.extract) + " " + name +
        " >/dev/null 2>&1");
  std::string found;
  Shell("ls out", &found);
  while (!found.empty() && found.back() == '\n') found.pop_back();
  std::string bytes = found.empty() || found.find('\n') != std::string::npos
                          ? ""
                          : ReadFile("out/" + found);
  Shell("rm -rf out");
  return bytes;
}

// What is left in the area of the archiver's work folders.
std::string WorkFoldersLeft() {
  std::string left;
  Shell("ls -A | grep '^\\.VESKAR-' || true", &left);
  return left;
}

std::vector<ArchiveMember> NewDiz(const std::string& bytes = kNewDiz) {
  return {{"", "FILE_ID.DIZ", bytes}};
}

// Sets PATH for the scope of a test.
class PathSetting {
 public:
  explicit PathSetting(const std::string& path) {
    const char* was = std::getenv("PATH");
    saved_ = was ? was : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~PathSetting() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(ProgramArchiverTest, EachFormatGetsExactlyTheNewDizAndKeepsTheRest) {
  for (const FormatCase& c : kFormats) {
    for (bool own_diz : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (own_diz ? " with" : " without") +
                   " its own FILE_ID.DIZ");
      ScratchDir dir;
      MakeArchive(dir, c, own_diz);
      ::chmod(c.archive, 0640);
      struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
      ::utimes(c.archive, times);
      const std::string exe_before = Extracted(c, "GAME.EXE");
      ASSERT_FALSE(exe_before.empty());

      MemoryJournal journal;
      ArchiverPolicy policy;
      policy.journal = &journal;
      auto archiver = MakeArchiver(policy);
      std::string messages, reason;
      ASSERT_TRUE(archiver->Add(c.archive, NewDiz(), &messages, &reason))
          << reason;
      EXPECT_EQ(archiver->last_change(), ArchiveChange::kUpdated);
      EXPECT_TRUE(archiver->FlushDirectory(".").empty());

      EXPECT_EQ(Shell(std::string(c.test) + " >/dev/null 2>&1"), 0);
      EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
      EXPECT_EQ(Extracted(c, "README.TXT"), kReadme);
      EXPECT_EQ(Extracted(c, "GAME.EXE"), exe_before);
      struct stat st;
      ASSERT_EQ(::stat(c.archive, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_mtime, 1000000000);
      EXPECT_EQ(WorkFoldersLeft(), "");

      // What it replaced is journaled, durably before the rename.
      ASSERT_EQ(journal.records.size(), 1u);
      EXPECT_EQ(journal.durable, 1u);
      const ReplacedEntries& record = journal.records[0];
      ASSERT_EQ(record.written.size(), 1u);
      EXPECT_EQ(record.written[0].bytes, kNewDiz);
      ASSERT_EQ(record.saved.size(), own_diz ? 1u : 0u);
      if (own_diz) {
        EXPECT_EQ(record.saved[0].local_part, kOwnDiz);
      }

      // A second run finds it there already and writes nothing.
      const std::string updated = dir.Read(c.archive);
      ASSERT_TRUE(archiver->Add(c.archive, NewDiz(), &messages, &reason))
          << reason;
      EXPECT_EQ(archiver->last_change(), ArchiveChange::kUnchanged);
      EXPECT_EQ(dir.Read(c.archive), updated);
      EXPECT_EQ(journal.records.size(), 1u);

      // The undo puts the author's FILE_ID.DIZ back, or takes the new one
      // out; a second undo finds it as before.
      RestoreOutcome outcome;
      ASSERT_TRUE(archiver->Restore(record, &outcome, &reason)) << reason;
      EXPECT_EQ(outcome, RestoreOutcome::kRestored);
      EXPECT_EQ(Shell(std::string(c.test) + " >/dev/null 2>&1"), 0);
      EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), own_diz ? kOwnDiz : "");
      EXPECT_EQ(Extracted(c, "GAME.EXE"), exe_before);
      ASSERT_TRUE(archiver->Restore(record, &outcome, &reason)) << reason;
      EXPECT_EQ(outcome, RestoreOutcome::kAsBefore);
      EXPECT_EQ(WorkFoldersLeft(), "");
    }
  }
}

// What the format's program lists of `archive`, as the archiver reads it.
std::vector<ListedEntry> ListedBy(const FormatCase& c) {
  const ProgramFormat& format = *ProgramFormatOf(c.format);
  std::string line, output, reason;
  for (const std::string& word : format.list(c.archive)) line += word + " ";
  EXPECT_EQ(Shell(line + "2>/dev/null", &output), 0) << line;
  std::vector<ListedEntry> entries;
  EXPECT_TRUE(format.read_listing(output, &entries, &reason)) << reason;
  return entries;
}

// The entries of `entries` that land on FILE_ID.DIZ at the top, in any
// letter case, folders left out.
size_t DizAtTheTop(const std::vector<ListedEntry>& entries) {
  size_t count = 0;
  for (const ListedEntry& e : entries) {
    std::string name = e.name;
    for (char& ch : name) ch = static_cast<char>(std::toupper(ch));
    if (!e.folder && (name == "FILE_ID.DIZ" || name == "./FILE_ID.DIZ"))
      ++count;
  }
  return count;
}

TEST(ProgramArchiverTest, AnOldDizOfAnySpellingOrPlaceIsHandledAsZipDoes) {
  struct Place {
    const char* name;
    const char* files;  // made beside README.TXT, each holding kOwnDiz
    bool paths;         // needs a format that keeps folders
    bool refused;       // else updated, one FILE_ID.DIZ at the top
  } places[] = {
      {"at the top", "FILE_ID.DIZ", false, false},
      {"in small letters", "file_id.diz", false, false},
      {"in mixed case", "File_Id.Diz", false, false},
      // Another folder's FILE_ID.DIZ is the author's and stays as it is.
      {"in a folder", "SUB/FILE_ID.DIZ", true, false},
      {"as a folder", "FILE_ID.DIZ/inner.txt", true, true},
  };
  for (const FormatCase& c : kFormats) {
    for (const Place& p : places) {
      // An ARC archive keeps no folders.
      if (p.paths && c.format == ArchiveFormat::kArc) continue;
      SCOPED_TRACE(std::string(c.name) + ", FILE_ID.DIZ " + p.name);
      ScratchDir dir;
      dir.Write("README.TXT", kReadme);
      const std::string file = p.files;
      if (file.find('/') != std::string::npos)
        Shell("mkdir " + file.substr(0, file.find('/')));
      dir.Write(file, kOwnDiz);
      // The folder itself, so that formats with folder entries get one.
      const std::string added = p.paths ? file.substr(0, file.find('/')) : file;
      ASSERT_EQ(Shell(std::string(c.make) + " README.TXT " + added +
                      " >/dev/null 2>&1"),
                0);
      Shell("rm -rf README.TXT " + added);
      const std::vector<ListedEntry> before = ListedBy(c);
      const std::string bytes = dir.Read(c.archive);

      std::string messages, reason;
      const bool added_diz =
          MakeArchiver()->Add(c.archive, NewDiz(), &messages, &reason);
      EXPECT_EQ(WorkFoldersLeft(), "");
      if (p.refused) {
        EXPECT_FALSE(added_diz);
        EXPECT_EQ(reason,
                  "a folder named FILE_ID.DIZ is in the archive (the new "
                  "file could not be extracted beside it)");
        EXPECT_EQ(dir.Read(c.archive), bytes);
        continue;
      }
      ASSERT_TRUE(added_diz) << reason;
      const std::vector<ListedEntry> after = ListedBy(c);
      EXPECT_EQ(DizAtTheTop(after), 1u);
      EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
      // Every other entry is there as it was, the one in a folder too.
      for (const ListedEntry& e : before) {
        if (DizAtTheTop({e}) == 1) continue;
        EXPECT_NE(std::find(after.begin(), after.end(), e), after.end())
            << e.name;
      }
      EXPECT_EQ(after.size(), before.size() + 1 - DizAtTheTop(before));
    }
  }
}

TEST(ProgramArchiverTest, ArchivesOfTenThousandMembersAreUpdated) {
  // Their listings run past a MiB ("arj v" writes some 210 bytes a
  // member): each is read whole, and each member is compared.
  for (const FormatCase& c : kFormats) {
    if (c.format != ArchiveFormat::kArj && c.format != ArchiveFormat::kSevenZip)
      continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(
        Shell("mkdir m && cd m && seq -f '%05g.TXT' 1 10000 | "
              "xargs -n 1000 sh -c 'for f; do echo $f > $f; done' sh && " +
              std::string(c.make) + " '*.TXT' >/dev/null 2>&1 && mv " +
              c.archive + " .. && cd .. && rm -rf m"),
        0);
    std::string messages, reason;
    ASSERT_TRUE(MakeArchiver()->Add(c.archive, NewDiz(), &messages, &reason))
        << reason;
    EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
    EXPECT_EQ(Extracted(c, "07777.TXT"), "07777.TXT\n");
    std::vector<ListedEntry> entries = ListedBy(c);
    std::erase_if(entries, [](const ListedEntry& e) { return e.folder; });
    EXPECT_EQ(entries.size(), 10001u);
  }
}

// The path the folder open as `fd` has now.
std::string PathOf(int fd) {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                               path.data(), path.size());
  path.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return path;
}

// Runs each call with the real runner, and keeps the calls, each with the
// path its folder had then.
class RecordingRunner : public ProgramRunner {
 public:
  ProgramOutcome Run(const ProgramCall& call) override {
    calls.push_back(call);
    folders.push_back(PathOf(call.folder_fd));
    return real_->Run(call);
  }
  std::vector<ProgramCall> calls;
  std::vector<std::string> folders;

 private:
  std::unique_ptr<ProgramRunner> real_ = MakeRealProgramRunner();
};

TEST(ProgramArchiverTest, TheSysopsNameNeverReachesAProgram) {
  // Every call runs in a work folder of the archiver's and names the copy
  // by a name of its own; the area's name for the archive is in none.
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeArchive(dir, c, true);
    RecordingRunner runner;
    ArchiverPolicy policy;
    policy.test_entries = true;
    std::string messages, reason;
    ASSERT_TRUE(MakeProgramArchiver(c.format, policy, &runner)
                    ->Add(c.archive, NewDiz(), &messages, &reason))
        << reason;
    ASSERT_FALSE(runner.calls.empty());
    char* real = ::realpath(dir.path().c_str(), nullptr);
    const std::string area = real;
    std::free(real);
    const std::string stem =
        std::string(c.archive).substr(0, std::string(c.archive).find('.'));
    for (size_t i = 0; i < runner.calls.size(); ++i) {
      std::string line;
      for (const std::string& a : runner.calls[i].argv) line += a + " ";
      EXPECT_EQ(line.find(stem), std::string::npos) << line;
      EXPECT_EQ(runner.folders[i].rfind(area + "/.VESKAR-", 0), 0u)
          << runner.folders[i];
    }
  }
}

// The FILE_ID.DIZ of the ARJ archive `name`, as arj extracts it.
std::string ArjDizOf(const std::string& name) {
  Shell("rm -rf out && mkdir out && cd out && arj e -y ../" + name +
        " FILE_ID.DIZ >/dev/null 2>&1");
  const std::string bytes = ReadFile("out/FILE_ID.DIZ");
  Shell("rm -rf out");
  return bytes;
}

// Updates begun through MakeArchiver: ZIP archives' on the ZIP archiver's
// threads, another format's on its archiver's threads beside them, and
// one named as a ZIP archive that is of another format handed back by the
// ZIP archiver to be begun there when the outcomes are fetched; they come
// back in the order begun. The file to add is gone by then, as the batch
// deletes it, and still goes in with its date.
TEST(ProgramArchiverTest, BegunUpdatesOfEveryFormatKeepTheirOrder) {
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, false);
  dir.Write("README.TXT", kReadme);
  ASSERT_EQ(Shell("zip -q A.ZIP README.TXT && zip -q B.ZIP README.TXT && "
                  "printf 'not a zip' > BAD.ZIP && cp GAME.ARJ ARJ.ZIP"),
            0);
  dir.Write("FILE_ID.DIZ", kNewDiz);
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimes("FILE_ID.DIZ", times);
  auto archiver = MakeArchiver();
  for (const char* archive :
       {"A.ZIP", c.archive, "BAD.ZIP", "ARJ.ZIP", "B.ZIP"})
    archiver->BeginAdd(archive, {{"FILE_ID.DIZ", "FILE_ID.DIZ"}});
  Shell("rm FILE_ID.DIZ");
  std::vector<AddOutcome> outcomes = archiver->FinishAdds();
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_TRUE(outcomes[0].added) << outcomes[0].reason;
  EXPECT_TRUE(outcomes[1].added) << outcomes[1].reason;
  EXPECT_FALSE(outcomes[2].added);
  EXPECT_NE(outcomes[2].reason, "");
  EXPECT_TRUE(outcomes[3].added) << outcomes[3].reason;
  EXPECT_TRUE(outcomes[4].added) << outcomes[4].reason;
  EXPECT_EQ(ArjDizOf("ARJ.ZIP"), kNewDiz);
  EXPECT_TRUE(archiver->FlushDirectory(".").empty());
  EXPECT_TRUE(archiver->FinishAdds().empty());
  EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
  std::string date;
  Shell("mkdir out && cd out && " + std::string(c.extract) +
            " FILE_ID.DIZ >/dev/null 2>&1; stat -c %Y *; cd .. && rm -rf out",
        &date);
  EXPECT_LE(std::labs(std::atol(date.c_str()) - 1000000000L), 2L) << date;
  for (const char* archive : {"A.ZIP", "B.ZIP"}) {
    std::string diz;
    EXPECT_EQ(Shell(std::string("unzip -p ") + archive + " FILE_ID.DIZ", &diz),
              0);
    EXPECT_EQ(diz, kNewDiz) << archive;
  }
}

TEST(ProgramArchiverTest, AFileOnDiskGoesInWithItsDate) {
  // As "ARJ A -Y GAME.ARJ FILE_ID.DIZ" of the interpreter gives it: the
  // file of the area, dated as it is there (DOS times in steps of 2 s).
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeArchive(dir, c, false);
    dir.Write("FILE_ID.DIZ", kNewDiz);
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes("FILE_ID.DIZ", times);
    std::string messages, reason;
    ASSERT_TRUE(MakeArchiver()->Add(c.archive, {{"FILE_ID.DIZ", "FILE_ID.DIZ"}},
                                    &messages, &reason))
        << reason;
    Shell("rm FILE_ID.DIZ");
    EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
    std::string listing;
    Shell("mkdir out && cd out && " + std::string(c.extract) + " " +
              (std::string(c.name) == "LZH" ? "file_id.diz" : "FILE_ID.DIZ") +
              " >/dev/null 2>&1; stat -c '%Y %a' * ",
          &listing);
    const long mtime = std::atol(listing.c_str());
    EXPECT_LE(std::labs(mtime - 1000000000L), 2L) << listing;
    // jlha keeps no Unix mode: lhasa extracts its entries as 0600.
    if (std::string(c.name) != "LZH") {
      EXPECT_NE(listing.find(" 644"), std::string::npos) << listing;
    }
  }
}

TEST(ProgramArchiverTest, PoliciesThatWriteNothingLeaveTheArchiveAsItWas) {
  struct PolicyCase {
    const char* name;
    bool keep, vet, empty_member, own_diz;
    ArchiveChange change;
  } policies[] = {
      {"--keep, own FILE_ID.DIZ", true, false, false, true,
       ArchiveChange::kKept},
      {"an empty member, own FILE_ID.DIZ", false, false, true, true,
       ArchiveChange::kKept},
      {"--dry-run", false, true, false, true, ArchiveChange::kUpdated},
      {"--dry-run, none of its own", false, true, false, false,
       ArchiveChange::kUpdated},
  };
  for (const FormatCase& c : kFormats) {
    for (const PolicyCase& p : policies) {
      SCOPED_TRACE(std::string(c.name) + ", " + p.name);
      ScratchDir dir;
      MakeArchive(dir, c, p.own_diz);
      const std::string before = dir.Read(c.archive);
      ArchiverPolicy policy;
      policy.keep_existing = p.keep;
      policy.vet_only = p.vet;
      policy.empty_keeps_existing = true;
      auto archiver = MakeArchiver(policy);
      std::string messages, reason;
      ASSERT_TRUE(archiver->Add(
          c.archive, NewDiz(p.empty_member ? "" : kNewDiz), &messages, &reason))
          << reason;
      EXPECT_EQ(archiver->last_change(), p.change);
      EXPECT_EQ(dir.Read(c.archive), before);
      EXPECT_EQ(WorkFoldersLeft(), "");
    }
  }
}

TEST(ProgramArchiverTest, TestEntriesRunsTheProgramsOwnTestOnACopy) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeArchive(dir, c, false);
    const std::string whole = dir.Read(c.archive);
    auto archiver = MakeArchiver();
    std::string reason;
    EXPECT_TRUE(archiver->TestEntries(c.archive, &reason)) << reason;
    // Cut short, it fails its test; --test then refuses the update.
    dir.Write(c.archive, whole.substr(0, whole.size() * 2 / 3));
    EXPECT_FALSE(archiver->TestEntries(c.archive, &reason));
    ArchiverPolicy policy;
    policy.test_entries = true;
    std::string messages;
    EXPECT_FALSE(
        MakeArchiver(policy)->Add(c.archive, NewDiz(), &messages, &reason));
    EXPECT_EQ(dir.Read(c.archive), whole.substr(0, whole.size() * 2 / 3));
    EXPECT_EQ(WorkFoldersLeft(), "");
  }
}

// A fake of `c`'s writing program, first on the PATH: when it is asked to
// add it does `act`; anything else goes to the real program.
void PutFake(const ScratchDir& dir, const FormatCase& c,
             const std::string& act) {
  Shell("mkdir -p fake");
  const std::string real = FindProgram(c.writer);
  dir.Write("fake/"s + c.writer,
            "#!/bin/sh\n"
            "if [ \"$1\" = '" +
                std::string(c.add_word) + "' ]; then\n" + act + "\nfi\nexec " +
                real + " \"$@\"\n");
  ::chmod(("fake/"s + c.writer).c_str(), 0755);
}

TEST(ProgramArchiverTest, AProgramThatFailsHangsOrDamagesChangesNothing) {
  struct Fault {
    const char* name;
    const char* act;  // shell lines; `$real` adds as the real program does
    const char* reason;
    bool hangs = false;
    bool needs_crc = false;  // seen only where the format keeps a CRC
  } faults[] = {
      {"fails", "echo 'disk on fire' >&2; exit 7",
       "ended with exit code 7: disk on fire"},
      {"hangs", "sleep infinity", "was stopped after 300 ms", true},
      {"hangs on a FIFO", "mkfifo never; read x < never",
       "was stopped after 300 ms", true},
      {"is killed", "kill -9 $$", "was ended by signal 9"},
      {"writes other bytes",
       "for f in FILE_ID.DIZ VESKAR.NEW0; do [ -f $f ] && printf 'Not the "
       "description at all, and longer\\r\\n' > $f; done",
       "FILE_ID.DIZ"},
      {"puts other bytes of the same size in another entry",
       "printf 'A GAME OF THE BBS YEARS.\\r\\n' > README.TXT; "
       "exec \"$real\" \"$@\" README.TXT",
       "as it was", false, true},
      // Cut to a third, into the entries' data: a tar's record ends in
      // zeros of padding, whose loss no reader sees.
      {"cuts the archive short",
       "\"$real\" \"$@\" >/dev/null 2>&1; for f in *; do case $f in "
       "A.*|B.*) s=$(stat -c %s $f); truncate -s $((s/3)) $f;; esac; "
       "done; exit 0",
       "the new version fails its test"},
  };
  for (const FormatCase& c : kFormats) {
    for (const Fault& f : faults) {
      // tar keeps no CRC of an entry: its sizes alone are compared.
      if (f.needs_crc && std::string(c.name) == "tar.gz") continue;
      SCOPED_TRACE(std::string(c.name) + ": a program that " + f.name);
      ScratchDir dir;
      MakeArchive(dir, c, true);
      const std::string before = dir.Read(c.archive);
      PutFake(dir, c,
              "real=" + FindProgram(c.writer) + "\n" + std::string(f.act));
      PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
      // Only a program that never ends meets the short limit; the others
      // have all the time they could need.
      ArchiverPolicy policy;
      policy.program_time_limit = f.hangs ? std::chrono::milliseconds(300)
                                          : std::chrono::milliseconds(60000);
      auto archiver = MakeArchiver(policy);
      std::string messages, reason;
      EXPECT_FALSE(archiver->Add(c.archive, NewDiz(), &messages, &reason));
      EXPECT_NE(reason.find(f.reason), std::string::npos) << reason;
      EXPECT_EQ(dir.Read(c.archive), before);
      EXPECT_EQ(WorkFoldersLeft(), "");
    }
  }
}

// An update whose rename cannot be made durable (the folder's flush
// fails) is reported failed with the reason, and the journal holds its
// record for an undo.
TEST(ProgramArchiverTest, AFolderThatCannotBeFlushedFailsTheUpdate) {
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, true);
  MemoryJournal journal;
  ArchiverPolicy policy;
  policy.journal = &journal;
  auto archiver = MakeArchiver(policy);
  FailingFolderFlush failing;
  std::string messages, reason;
  EXPECT_FALSE(archiver->Add(c.archive, NewDiz(), &messages, &reason));
  EXPECT_EQ(reason,
            "the archive's folder could not be flushed to disk: Input/output "
            "error");
  EXPECT_EQ(journal.records.size(), 1u);
  EXPECT_EQ(WorkFoldersLeft(), "");
}

TEST(ProgramArchiverTest, AnArjThatLosesACommentChangesNothing) {
  // GAME.ARJ has a comment of its own and one on README.TXT, the second
  // of two lines, the first like an entry of the listing.
  struct Case {
    const char* name;
    const char* act;  // after the real arj has added
    const char* reason;
  } cases[] = {
      {"keeps both", "", nullptr},
      {"drops the archive's", "\"$real\" c A.ARJ -y -zEMPTY",
       "the new version does not keep the archive's comment"},
      {"drops README.TXT's", "\"$real\" c A.ARJ README.TXT -y -jzEMPTY",
       "the new version does not hold README.TXT as it was"},
  };
  const FormatCase& c = kFormats[0];
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("an arj that ") + k.name);
    ScratchDir dir;
    MakeArchive(dir, c, true);
    dir.Write("AC.TXT", "Called by the BBS of the old days\n");
    dir.Write("MC.TXT", "002) FIRST.TXT\nthe readme\n");
    ASSERT_EQ(Shell("arj c GAME.ARJ -y -zAC.TXT >/dev/null && arj c GAME.ARJ "
                    "README.TXT -y -jzMC.TXT >/dev/null && rm AC.TXT MC.TXT"),
              0);
    const std::string before = dir.Read(c.archive);
    const std::string real = FindProgram("arj");
    PutFake(dir, c,
            "real=" + real +
                "\n: > EMPTY\n\"$real\" \"$@\" >/dev/null || "
                "exit 1\n" +
                k.act + " >/dev/null\nrm EMPTY\nexit 0");
    PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
    std::string messages, reason;
    const bool added =
        MakeArchiver()->Add(c.archive, NewDiz(), &messages, &reason);
    EXPECT_EQ(WorkFoldersLeft(), "");
    if (k.reason) {
      EXPECT_FALSE(added);
      EXPECT_EQ(reason, k.reason);
      EXPECT_EQ(dir.Read(c.archive), before);
      continue;
    }
    ASSERT_TRUE(added) << reason;
    EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
    std::string listing;
    Shell("arj v GAME.ARJ", &listing);
    EXPECT_NE(listing.find("Called by the BBS of the old days"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("002) FIRST.TXT\nthe readme"), std::string::npos)
        << listing;
  }
}

TEST(ProgramArchiverTest, ATarThatLosesAFolderEntryChangesNothing) {
  // The tar is made again of its files alone, as it adds: every file's
  // bytes are there, the entry of their folder is not.
  const FormatCase& c = kFormats[4];
  ScratchDir dir;
  Shell("mkdir DOCS");
  dir.Write("DOCS/A.TXT", kReadme);
  ASSERT_EQ(Shell(std::string(c.make) + " DOCS && rm -r DOCS"), 0);
  const std::string before = dir.Read(c.archive);
  const std::string real = FindProgram("tar");
  PutFake(dir, c,
          "\"" + real + "\" \"$@\" || exit 1\nmkdir files && cd files && \"" +
              real + "\" -xf ../A.TAR && \"" + real +
              "\" -cf ../A.TAR --no-recursion DOCS/A.TXT FILE_ID.DIZ && cd .. "
              "&& rm -r files\nexit $?");
  PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
  std::string messages, reason;
  EXPECT_FALSE(MakeArchiver()->Add(c.archive, NewDiz(), &messages, &reason));
  EXPECT_EQ(reason, "the new version does not hold DOCS/ as it was");
  EXPECT_EQ(dir.Read(c.archive), before);
  EXPECT_EQ(WorkFoldersLeft(), "");
}

TEST(ProgramArchiverTest, AKillWhileTheProgramRunsLeavesTheArchiveWhole) {
  // The run is killed while arj works on the copy: the archive is as it
  // was, and the work folder left is one the next run's clean-up knows.
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, true);
  const std::string before = dir.Read(c.archive);
  PutFake(dir, c,
          "echo $$ > ../fake.new && mv ../fake.new ../fake.pid; "
          "mkfifo never; read x < never");
  PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    std::string messages, reason;
    MakeProgramArchiver(ArchiveFormat::kArj, {})
        ->Add(c.archive, NewDiz(), &messages, &reason);
    ::_exit(0);
  }
  // The fake names itself once it is running; the run is killed then.
  while (!dir.Exists("fake.pid")) {
    ASSERT_NE(::waitpid(run, nullptr, WNOHANG), run)
        << "the run ended before its program started";
    ::usleep(1000);
  }
  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  const pid_t fake = std::atoi(dir.Read("fake.pid").c_str());
  ::kill(-fake, SIGKILL);

  EXPECT_EQ(dir.Read(c.archive), before);
  std::string left;
  Shell("ls -A | grep '^\\.VESKAR-'", &left);
  ASSERT_FALSE(left.empty());
  left.pop_back();
  EXPECT_TRUE(IsLeftoverWorkFolder(left, std::to_string(run))) << left;
  EXPECT_FALSE(IsLeftoverWorkFolder(left, std::to_string(run + 1))) << left;
  EXPECT_TRUE(RemoveWorkFolder(dir.path() + "/" + left));
  EXPECT_EQ(WorkFoldersLeft(), "");
}

// A signal as the run's handler notes it, given by a thread of the test's
// once the program it waits for shows that it is at work: `marker` is
// there.
class SignalOnceMarked : public Interruption {
 public:
  SignalOnceMarked(std::string marker, int signal)
      : watcher_([this, marker = std::move(marker), signal] {
          while (!stop_ && ::access(marker.c_str(), F_OK) != 0) ::usleep(1000);
          signal_ = signal;
        }) {}
  ~SignalOnceMarked() override {
    stop_ = true;
    watcher_.join();
  }
  int Signal() const override { return signal_; }

 private:
  std::atomic<int> signal_{0};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// Whether the process `pid` is still there and not a zombie that nobody
// has reaped yet.

// A signal while a format's program works on the copy stops it, and
// everything it started, at once: the update is refused as interrupted,
// the archive is as it was and the copy gone; the updates begun after it
// start no program at all.
TEST(ProgramArchiverTest, ASignalStopsTheFormatsProgramAndTheUpdatesAfterIt) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeArchive(dir, c, false);
    const std::string second =
        "SECOND" + std::string(std::strrchr(c.archive, '.'));
    Shell("cp " + std::string(c.archive) + " " + second);
    const std::string before = dir.Read(c.archive);
    // The program, and a child of its own, name themselves and wait for
    // ever; each start is counted.
    PutFake(dir, c,
            "echo started >> ../starts; sleep 600 & "
            "echo $$ $! > ../fake.new && mv ../fake.new ../fake.pid; wait");
    PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
    SignalOnceMarked signal(dir.path() + "/fake.pid", SIGTERM);
    ArchiverPolicy policy;
    policy.interruption = &signal;
    // A program not stopped fails the test at this limit instead of
    // holding it for ever.
    policy.program_time_limit = std::chrono::seconds(60);
    auto archiver = MakeArchiver(policy);
    archiver->BeginAdd(c.archive, NewDiz());
    archiver->BeginAdd(second, NewDiz());
    std::vector<AddOutcome> outcomes = archiver->FinishAdds();

    ASSERT_EQ(outcomes.size(), 2u);
    for (const AddOutcome& o : outcomes) {
      EXPECT_FALSE(o.added);
      EXPECT_EQ(o.reason, "interrupted; left as it was");
    }
    EXPECT_EQ(dir.Read(c.archive), before);
    EXPECT_EQ(dir.Read(second), before);
    EXPECT_EQ(WorkFoldersLeft(), "");
    EXPECT_EQ(dir.Read("starts"), "started\n");
    std::istringstream pids(dir.Read("fake.pid"));
    pid_t program = 0, child = 0;
    pids >> program >> child;
    EXPECT_TRUE(Dies(program)) << program;
    EXPECT_TRUE(Dies(child)) << child;
  }
}

// FinishAdds tells each update as it is done, in place or failed, the
// ZIP archives' among them as their commits end and each other format's
// as its program has made it: never one ahead of the archives, nor is
// AddsDone meanwhile.
TEST(ProgramArchiverTest, FinishAddsTellsEachUpdateAsItIsDone) {
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, false);
  dir.Write("README.TXT", kReadme);
  ASSERT_EQ(Shell("zip -q A.ZIP README.TXT && zip -q B.ZIP README.TXT && "
                  "cp GAME.ARJ SECOND.ARJ && printf 'not a zip' > BAD.ZIP"),
            0);
  const std::vector<std::string> archives = {"A.ZIP", "GAME.ARJ", "BAD.ZIP",
                                             "B.ZIP", "SECOND.ARJ"};
  std::vector<std::string> before;
  for (const std::string& a : archives) before.push_back(dir.Read(a));
  auto archiver = MakeArchiver();
  // How many are done by now, BAD.ZIP among them once it has failed.
  const auto changed_now = [&] {
    size_t n = 1;
    for (size_t i = 0; i < archives.size(); ++i)
      n += dir.Read(archives[i]) != before[i];
    return n;
  };
  for (const std::string& a : archives) archiver->BeginAdd(a, NewDiz());
  const size_t done_at_once = archiver->AddsDone();
  EXPECT_LE(done_at_once, changed_now());

  std::vector<size_t> told, changed;
  std::vector<AddOutcome> outcomes = archiver->FinishAdds([&](size_t done) {
    told.push_back(done);
    changed.push_back(changed_now());
  });
  ASSERT_EQ(outcomes.size(), archives.size());
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), archives.size());
  for (size_t i = 0; i < told.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(told[i], told[i - 1]);
    }
    // BAD.ZIP's failure may be told before it is counted here.
    EXPECT_LE(told[i], changed[i]) << "told " << told[i] << " done";
  }
  EXPECT_TRUE(archiver->FlushDirectory(".").empty());
}

// Runs each call with the real runner, and keeps how many run at once.
// Asked to, it holds each call until that many have run at once, so that
// a test sees the archiver make several archives together whatever the
// speed of the machine; and it fails one call, as the runner does when
// the process runs short, the first time another runs beside it.
class TogetherRunner : public ProgramRunner {
 public:
  ProgramOutcome Run(const ProgramCall& call) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++running_;
      most_ = std::max(most_, running_);
      changed_.notify_all();
      // Far longer than any call takes: reached only when the archiver
      // would never run that many at once.
      const bool met = changed_.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return most_ >= together_; });
      if (!met || (shortage_ && running_ > 1)) {
        ProgramOutcome refused;
        refused.output =
            met ? *std::exchange(shortage_, std::nullopt)
                : "never " + std::to_string(together_) + " programs at once";
        --running_;
        return refused;
      }
    }
    ProgramOutcome outcome = real_->Run(call);
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    return outcome;
  }
  // From now on, holds each call until `together` have run at once, and
  // fails one with `shortage`, if given.
  void Expect(size_t together,
              std::optional<std::string> shortage = std::nullopt) {
    std::lock_guard<std::mutex> lock(mutex_);
    together_ = together;
    shortage_ = std::move(shortage);
    most_ = running_;
  }
  size_t most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  std::unique_ptr<ProgramRunner> real_ = MakeRealProgramRunner();
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0, most_ = 0, together_ = 0;
  std::optional<std::string> shortage_;
};

// Copies of GAME.ARJ, made by MakeArchive, under each of `names`.
void CopyArchive(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    ASSERT_EQ(Shell("cp GAME.ARJ " + name), 0) << name;
}

// Once one update has gone through, the updates begun are made several
// at once, each journaled; the outcomes come back in the order begun, and
// one archive that fails leaves the others to be updated.
TEST(ProgramArchiverTest, BegunUpdatesAreMadeSeveralAtOnce) {
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, false);
  CopyArchive({"A.ARJ", "B.ARJ", "C.ARJ"});
  const std::string whole = dir.Read(c.archive);
  dir.Write("BAD.ARJ", whole.substr(0, whole.size() / 2));
  MemoryJournal journal;
  ArchiverPolicy policy;
  policy.journal = &journal;
  TogetherRunner runner;
  auto archiver = MakeProgramArchiver(c.format, policy, &runner,
                                      std::make_shared<UpdateGate>(3));
  archiver->BeginAdd(c.archive, NewDiz());
  std::vector<AddOutcome> first = archiver->FinishAdds();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].added) << first[0].reason;

  runner.Expect(3);
  const std::vector<std::string> archives = {"A.ARJ", "BAD.ARJ", "B.ARJ",
                                             "C.ARJ"};
  for (const std::string& a : archives) archiver->BeginAdd(a, NewDiz());
  std::vector<AddOutcome> outcomes = archiver->FinishAdds();
  ASSERT_EQ(outcomes.size(), archives.size());
  EXPECT_EQ(runner.most(), 3u);
  for (size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(archives[i]);
    const bool bad = archives[i] == "BAD.ARJ";
    EXPECT_EQ(outcomes[i].added, !bad) << outcomes[i].reason;
    EXPECT_EQ(outcomes[i].reason.empty(), !bad);
    EXPECT_EQ(outcomes[i].reason.find("never"), std::string::npos)
        << outcomes[i].reason;
    if (!bad) {
      EXPECT_EQ(outcomes[i].change, ArchiveChange::kUpdated);
      EXPECT_EQ(ArjDizOf(archives[i]), kNewDiz);
    }
  }
  EXPECT_EQ(dir.Read("BAD.ARJ"), whole.substr(0, whole.size() / 2));
  std::vector<std::string> journaled;
  for (const ReplacedEntries& r : journal.records)
    journaled.push_back(r.archive_host_path);
  std::sort(journaled.begin() + 1, journaled.end());
  EXPECT_EQ(journaled,
            (std::vector<std::string>{c.archive, "A.ARJ", "B.ARJ", "C.ARJ"}));
  EXPECT_EQ(journal.durable, 4u);
  EXPECT_TRUE(archiver->FlushDirectory(".").empty());
  EXPECT_EQ(WorkFoldersLeft(), "");
}

// A signal while several archives' programs work stops them all at once:
// each update is refused as interrupted, each archive as it was, and the
// updates waiting to start start no program.
TEST(ProgramArchiverTest, ASignalStopsEveryProgramAtWorkAndTheRest) {
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, false);
  CopyArchive({"A.ARJ", "B.ARJ", "C.ARJ", "D.ARJ"});
  const std::string before = dir.Read("A.ARJ");
  // Once ../block is there, the program names itself and waits for ever;
  // the third to do so marks that all three are at work.
  PutFake(dir, c,
          "if [ -f ../block ]; then echo $$ >> ../started; "
          "[ $(wc -l < ../started) -ge 3 ] && touch ../all-started; "
          "exec sleep 600; fi");
  PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
  SignalOnceMarked signal(dir.path() + "/all-started", SIGTERM);
  ArchiverPolicy policy;
  policy.interruption = &signal;
  // A program not stopped fails the test at this limit instead of
  // holding it for ever.
  policy.program_time_limit = std::chrono::seconds(60);
  auto archiver = MakeProgramArchiver(c.format, policy, nullptr,
                                      std::make_shared<UpdateGate>(3));
  archiver->BeginAdd(c.archive, NewDiz());
  ASSERT_TRUE(archiver->FinishAdds().at(0).added);

  dir.Write("block", "");
  for (const char* a : {"A.ARJ", "B.ARJ", "C.ARJ", "D.ARJ"})
    archiver->BeginAdd(a, NewDiz());
  std::vector<AddOutcome> outcomes = archiver->FinishAdds();
  ASSERT_EQ(outcomes.size(), 4u);
  for (const AddOutcome& o : outcomes) {
    EXPECT_FALSE(o.added);
    EXPECT_EQ(o.reason, "interrupted; left as it was");
  }
  for (const char* a : {"A.ARJ", "B.ARJ", "C.ARJ", "D.ARJ"})
    EXPECT_EQ(dir.Read(a), before) << a;
  EXPECT_EQ(WorkFoldersLeft(), "");
  std::istringstream pids(dir.Read("started"));
  std::vector<pid_t> started;
  for (pid_t pid; pids >> pid;) started.push_back(pid);
  EXPECT_EQ(started.size(), 3u);
  for (pid_t pid : started) EXPECT_TRUE(Dies(pid)) << pid;
}

// An update whose program cannot be started for want of descriptors or
// processes, while another runs beside it, is made again alone and goes
// through; from then on fewer archives are made at once, and the run is
// told so once.
TEST(ProgramArchiverTest, ARunShortOfFilesOrProcessesMakesFewerAtOnce) {
  struct Case {
    const char* shortage;  // the runner's words
    const char* remark;
  } cases[] = {
      {"Too many open files", "too many open files: fewer archives at once"},
      {"cannot start a process: Resource temporarily unavailable",
       "no more processes to be had: fewer archives at once"},
  };
  const FormatCase& c = kFormats[0];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shortage);
    ScratchDir dir;
    MakeArchive(dir, c, false);
    CopyArchive({"A.ARJ", "B.ARJ", "C.ARJ", "D.ARJ"});
    TogetherRunner runner;
    auto archiver = MakeProgramArchiver(c.format, {}, &runner,
                                        std::make_shared<UpdateGate>(2));
    archiver->BeginAdd(c.archive, NewDiz());
    archiver->FinishAdds();

    runner.Expect(2, k.shortage);
    archiver->BeginAdd("A.ARJ", NewDiz());
    archiver->BeginAdd("B.ARJ", NewDiz());
    for (const AddOutcome& o : archiver->FinishAdds())
      EXPECT_TRUE(o.added) << o.reason;
    EXPECT_EQ(runner.most(), 2u);
    EXPECT_EQ(archiver->TakeRemarks(), std::vector<std::string>{k.remark});
    EXPECT_EQ(archiver->TakeRemarks(), std::vector<std::string>{});

    runner.Expect(1);
    archiver->BeginAdd("C.ARJ", NewDiz());
    archiver->BeginAdd("D.ARJ", NewDiz());
    for (const AddOutcome& o : archiver->FinishAdds())
      EXPECT_TRUE(o.added) << o.reason;
    EXPECT_EQ(runner.most(), 1u);
    EXPECT_EQ(WorkFoldersLeft(), "");
  }
}

TEST(ProgramArchiverTest, ArchivesASysopWouldNotHaveChangedAreRefused) {
  struct Case {
    const char* name;
    const char* setup;  // shell lines on GAME.ARJ
    const char* reason;
    bool hold_lock = false;
  } cases[] = {
      {"read-only", "chmod 0444 GAME.ARJ", "archive is read-only"},
      {"hard-linked", "ln GAME.ARJ SAME.ARJ",
       "2 hard links; updating would split them"},
      {"a symbolic link", "mv GAME.ARJ REAL.ARJ && ln -s REAL.ARJ GAME.ARJ",
       "a symbolic link, not changed"},
      {"locked by another program", "", "locked by another program", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    MakeArchive(dir, kFormats[0], false);
    const std::string before = dir.Read("GAME.ARJ");
    Shell(k.setup);
    const int held = k.hold_lock ? ::open("GAME.ARJ", O_RDONLY) : -1;
    if (held >= 0) ::flock(held, LOCK_EX);
    std::string messages, reason;
    EXPECT_FALSE(MakeArchiver()->Add("GAME.ARJ", NewDiz(), &messages, &reason));
    EXPECT_EQ(reason, k.reason);
    if (held >= 0) ::close(held);
    EXPECT_EQ(dir.Read("GAME.ARJ"), before);
    EXPECT_EQ(WorkFoldersLeft(), "");
  }
}

TEST(ProgramArchiverTest, AnEntryWhoseNameLeadsElsewhereIsNeverExtracted) {
  // "../../FILE_ID.DIZ" lands on FILE_ID.DIZ's place; extracted from the
  // work folder it could land in the area.
  ScratchDir dir;
  ASSERT_EQ(Shell("python3 -c \"import io, tarfile\n"
                  "t = tarfile.open('SRC.TGZ', 'w:gz')\n"
                  "for name in ('README.TXT', '../../FILE_ID.DIZ'):\n"
                  "  i = tarfile.TarInfo(name); i.size = 4\n"
                  "  t.addfile(i, io.BytesIO(b'evil'))\n"
                  "t.close()\""),
            0);
  const std::string before = dir.Read("SRC.TGZ");
  std::string messages, reason;
  EXPECT_FALSE(MakeArchiver()->Add("SRC.TGZ", NewDiz(), &messages, &reason));
  EXPECT_EQ(reason,
            "the archive holds an entry named ../../FILE_ID.DIZ, which is not "
            "extracted");
  EXPECT_EQ(dir.Read("SRC.TGZ"), before);
  EXPECT_FALSE(dir.Exists("FILE_ID.DIZ"));
  EXPECT_EQ(WorkFoldersLeft(), "");
}

// What an intruder who owns the area keeps ready to mislead a run into: a
// folder of their own, outside/theirs, holding FILE_ID.DIZ as a link to a
// file of root's (outside/secret), an extraction folder X0 with the same,
// and an archive of the format under the copy's name whose FILE_ID.DIZ is
// the secret's words. A run led into it would read the secret into an
// archive, or leave an archive of it there for them.
const std::string kSecret = "root's secret, never to be archived\r\n";

struct Trap {
  std::string theirs;  // their folder, by its absolute path
  std::string secret;
};

Trap SetTrap(const ScratchDir& dir, const FormatCase& c) {
  const Trap trap{dir.path() + "/outside/theirs",
                  dir.path() + "/outside/secret"};
  const std::string copy(ProgramFormatOf(c.format)->copy_name);
  Shell("mkdir -p outside/theirs/X0");
  dir.Write("outside/secret", kSecret);
  dir.Write("outside/theirs/FILE_ID.DIZ", kSecret);
  EXPECT_EQ(Shell("cd outside/theirs && " + std::string(c.make) +
                  " FILE_ID.DIZ >/dev/null 2>&1 && mv " + c.archive + " " +
                  copy + " && ln -sf " + trap.secret +
                  " FILE_ID.DIZ && ln -s " + trap.secret + " X0/FILE_ID.DIZ"),
            0);
  return trap;
}

// Runs each call with the real runner and, once `at` calls have been made
// (0: before the first), takes over the work folder's name as the area's
// owner could: moves the folder away, to MOVED, and makes the name lead to
// their folder, by a link to it or by their folder moved there.
class IntrudingRunner : public ProgramRunner {
 public:
  enum class Plant { kLink, kTheirFolder };
  IntrudingRunner(int at, Plant plant, const std::string& theirs)
      : at_(at), plant_(plant), their_place_(theirs) {}

  ProgramOutcome Run(const ProgramCall& call) override {
    if (calls_ == 0 && at_ == 0) TakeOver();
    ProgramOutcome outcome = real_->Run(call);
    if (++calls_ == at_) TakeOver();
    return outcome;
  }
  // Whether the moment came before the update ended.
  bool took_over() const { return !work_name_.empty(); }
  const std::string& work_name() const { return work_name_; }
  const std::string& their_place() const { return their_place_; }

 private:
  void TakeOver() {
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().filename().string().starts_with(".VESKAR-"))
        work_name_ = e.path().filename().string();
    ASSERT_FALSE(work_name_.empty()) << "no work folder to take over";
    fs::rename(work_name_, "MOVED");
    if (plant_ == Plant::kLink) {
      fs::create_directory_symlink(their_place_, work_name_);
    } else {
      fs::rename(their_place_, work_name_);
      their_place_ = fs::absolute(work_name_).string();
    }
  }

  const int at_;
  const Plant plant_;
  std::string their_place_;
  std::string work_name_;
  int calls_ = 0;
  std::unique_ptr<ProgramRunner> real_ = MakeRealProgramRunner();
};

// Updates with the work folder's name taken over at each moment between
// the steps: after the folder is made and the copy put in it, after each
// program, after the last. Each update is made in the folder made, and
// nothing reaches their folder or the secret: no open, read, write or
// removal. What the update made goes with it, through the folder held: the
// folder moved away is left empty, and what the name leads to stays.
TEST(ProgramArchiverTest, AWorkFolderNameTakenOverBetweenStepsMisleadsNoStep) {
  using Plant = IntrudingRunner::Plant;
  for (const FormatCase& c : kFormats) {
    for (Plant plant : {Plant::kLink, Plant::kTheirFolder}) {
      // Their folder moved in is the same to every step as a link; once
      // for a format whose programs make a new file, and for arj.
      if (plant == Plant::kTheirFolder && c.format != ArchiveFormat::kArj &&
          c.format != ArchiveFormat::kTarGz)
        continue;
      bool reached = true;
      for (int at = 0; reached; ++at) {
        SCOPED_TRACE(std::string(c.name) + ": taken over after " +
                     std::to_string(at) + " programs, by " +
                     (plant == Plant::kLink ? "a link" : "their folder"));
        ScratchDir dir;
        MakeArchive(dir, c, true);
        const std::string exe_before = Extracted(c, "GAME.EXE");
        const Trap trap = SetTrap(dir, c);
        const auto theirs_before = Contents(trap.theirs);
        IntrudingRunner runner(at, plant, trap.theirs);
        std::string messages, reason, seen;
        bool added = false;
        {
          AccessWatch watch({trap.theirs, trap.secret});
          added = MakeProgramArchiver(c.format, {}, &runner)
                      ->Add(c.archive, NewDiz(), &messages, &reason);
          seen = watch.Seen();
        }
        reached = runner.took_over();
        EXPECT_TRUE(added) << reason;
        // Only the intruder's own move of their folder.
        EXPECT_EQ(seen, plant == Plant::kTheirFolder && reached
                            ? "move " + trap.theirs + "\n"
                            : "");
        EXPECT_EQ(Contents(runner.their_place()), theirs_before);
        EXPECT_EQ(ReadFile(trap.secret), kSecret);
        EXPECT_EQ(Extracted(c, "FILE_ID.DIZ"), kNewDiz);
        EXPECT_EQ(Extracted(c, "README.TXT"), kReadme);
        EXPECT_EQ(Extracted(c, "GAME.EXE"), exe_before);
        if (!reached) {
          EXPECT_EQ(WorkFoldersLeft(), "");
          continue;
        }
        EXPECT_TRUE(fs::is_directory("MOVED"));
        EXPECT_TRUE(fs::is_empty("MOVED"));
        EXPECT_EQ(WorkFoldersLeft(), runner.work_name() + "\n");
        EXPECT_NE(messages.find("The work folder " + runner.work_name() +
                                " was moved away"),
                  std::string::npos)
            << messages;
      }
    }
  }
}

// The name of the work folder taken over in the instant between its making
// and its opening (the archiver's openat of it, held there by a seccomp
// notification): the folder opened is not the one made, and the update
// does not go on in it. Nothing of theirs is opened, and what was made,
// an empty folder, is left where they moved it.
TEST(ProgramArchiverTest, AWorkFolderNameTakenOverAsItIsMadeIsNotUsed) {
  const FormatCase& c = kFormats[0];
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "by a link" : "by their folder");
    ScratchDir dir;
    MakeArchive(dir, c, false);
    const std::string before = dir.Read(c.archive);
    const Trap trap = SetTrap(dir, c);
    const auto theirs_before = Contents(trap.theirs);
    int reason_pipe[2];
    ASSERT_EQ(::pipe(reason_pipe), 0);
    AccessWatch watch({trap.theirs, trap.secret});
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(reason_pipe[0]);
      const bool supervised = SuperviseSystemCalls(
          {SYS_openat}, [&, done = false](const seccomp_notif& call) mutable {
            const std::string name =
                NameAt(static_cast<int>(call.pid), call.data.args[1]);
            if (done || !name.starts_with(".VESKAR-")) return;
            done = true;
            ::rename(name.c_str(), "MOVED");
            if (link)
              ::symlink(trap.theirs.c_str(), name.c_str());
            else
              ::rename(trap.theirs.c_str(), name.c_str());
          });
      if (!supervised) ::_exit(99);
      std::string messages, reason;
      const bool added = MakeProgramArchiver(c.format, {})
                             ->Add(c.archive, NewDiz(), &messages, &reason);
      if (::write(reason_pipe[1], reason.data(), reason.size()) < 0)
        ::_exit(98);
      ::_exit(added ? 1 : 0);
    }
    ::close(reason_pipe[1]);
    std::string reason;
    char buffer[512];
    for (ssize_t n; (n = ::read(reason_pipe[0], buffer, sizeof buffer)) > 0;)
      reason.append(buffer, static_cast<size_t>(n));
    ::close(reason_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99)
      GTEST_SKIP() << "no seccomp notifications here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the update went on: " << status;
    EXPECT_NE(reason.find("was replaced as it was made"), std::string::npos)
        << reason;
    std::string work_name;
    Shell("ls -A | grep '^\\.VESKAR-' | tr -d '\\n'", &work_name);
    EXPECT_EQ(watch.Seen(), link ? "" : "move " + trap.theirs + "\n");
    EXPECT_EQ(Contents(link ? trap.theirs : dir.path() + "/" + work_name),
              theirs_before);
    EXPECT_EQ(dir.Read(c.archive), before);
    EXPECT_TRUE(fs::is_directory("MOVED"));
    EXPECT_TRUE(fs::is_empty("MOVED"));
  }
}

// A folder under a dead run's work folder name, removed as the run guard
// removes it. Only a folder of the run's user goes, with all in it, each
// entry through the folder's descriptor: a link in it is removed, never
// followed; a link under the name itself is not the folder.
TEST(ProgramArchiverTest, ALeftoverWorkFolderGoesWithoutFollowingALink) {
  struct Case {
    const char* what;
    const char* setup;  // shell lines in the area; $T is their folder
    bool removed;
    bool needs_root = false;  // to give a folder to another user
  } cases[] = {
      {"a folder holding links out and a folder",
       "mkdir -p W/X0/X1 && ln -s $T W/theirs && ln -s $T/FILE_ID.DIZ "
       "W/X0/FILE_ID.DIZ && ln -s $T W/X0/X1/deeper && echo copy > W/A.ARJ",
       true},
      {"a link to their folder", "ln -s $T W", false},
      {"a folder of another user",
       "mkdir W && ln -s $T W/theirs && "
       "chown -h 65534:65534 W W/theirs",
       false, true},
  };
  for (const Case& k : cases) {
    if (k.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    const Trap trap = SetTrap(dir, kFormats[0]);
    const auto theirs_before = Contents(trap.theirs);
    ASSERT_EQ(Shell("T=" + trap.theirs + " && " + k.setup), 0);
    const auto left_before = Contents(dir.path() + "/W");
    AccessWatch watch({trap.theirs, trap.secret});
    EXPECT_EQ(RemoveWorkFolder(dir.path() + "/W"), k.removed);
    EXPECT_EQ(watch.Seen(), "");
    EXPECT_EQ(Contents(trap.theirs), theirs_before);
    EXPECT_EQ(dir.Exists("W"), !k.removed);
    if (!k.removed) {
      EXPECT_EQ(Contents(dir.path() + "/W"), left_before);
    }
  }
}

TEST(ProgramArchiverTest, AnArchiveChangedMeanwhileIsNotReplaced) {
  const FormatCase& c = kFormats[0];
  ScratchDir dir;
  MakeArchive(dir, c, false);
  PutFake(dir, c, "echo more >> ../" + std::string(c.archive));
  const std::string grown = dir.Read(c.archive) + "more\n";
  PathSetting path(dir.path() + "/fake:" + std::getenv("PATH"));
  std::string messages, reason;
  EXPECT_FALSE(MakeArchiver()->Add(c.archive, NewDiz(), &messages, &reason));
  EXPECT_EQ(reason, "the archive changed while it was being updated");
  EXPECT_EQ(dir.Read(c.archive), grown);
}

TEST(ProgramArchiverTest, FormatsNoProgramWritesAreRefusedWithTheReason) {
  ScratchDir dir;
  dir.Write("OLD.RAR", "Rar!\x1A\x07\x00 not much of an archive"s);
  dir.Write("OLD.ZOO", "ZOO 2.10 Archive.\x1A\x00\x00\xDC\xA7\xC4\xFD"s);
  MakeArchive(dir, kFormats[0], false);
  const std::string arj = dir.Read("GAME.ARJ");
  Shell("mkdir -p empty");
  std::string messages, rar, zoo, missing;
  auto archiver = MakeArchiver();
  EXPECT_FALSE(archiver->Add("OLD.RAR", NewDiz(), &messages, &rar));
  EXPECT_FALSE(archiver->Add("OLD.ZOO", NewDiz(), &messages, &zoo));
  {
    PathSetting path(dir.path() + "/empty");
    EXPECT_FALSE(archiver->Add("GAME.ARJ", NewDiz(), &messages, &missing));
  }
  EXPECT_EQ(rar, "no free program can write RAR archives");
  EXPECT_EQ(zoo, "no free program can write ZOO archives");
  EXPECT_EQ(missing, "ARJ archives need the arj program (Debian package arj)");
  EXPECT_EQ(dir.Read("GAME.ARJ"), arj);
  EXPECT_EQ(WorkFoldersLeft(), "");

  // Begun as the batch begins them, on the ZIP archiver's threads, which
  // hand them back, the reasons are the same; a read-only RAR archive is
  // still refused for its format, which no program writes, first.
  Shell("cp OLD.RAR RO.RAR && chmod 444 RO.RAR");
  for (const char* archive : {"OLD.RAR", "OLD.ZOO", "RO.RAR"})
    archiver->BeginAdd(archive, NewDiz());
  std::vector<AddOutcome> outcomes = archiver->FinishAdds();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].reason, rar);
  EXPECT_EQ(outcomes[1].reason, zoo);
  EXPECT_EQ(outcomes[2].reason, rar);
  for (const AddOutcome& o : outcomes) EXPECT_FALSE(o.added);
}

TEST(ProgramArchiverTest, AMissingArchiveIsCreatedAsZip) {
  ScratchDir dir;
  std::string messages, reason;
  auto archiver = MakeArchiver();
  ASSERT_TRUE(archiver->Add("NEW.ZIP", NewDiz(), &messages, &reason)) << reason;
  archiver->FlushDirectory(".");
  EXPECT_EQ(dir.Read("NEW.ZIP").substr(0, 4), "PK\x03\x04");
}

// A folder of the test's, open for a ProgramCall.
int OpenFolder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST(ProgramRunnerTest, RunsWithoutAShellInACleanPlace) {
  ScratchDir dir;
  Shell("mkdir work");
  const std::string work = dir.path() + "/work";
  const int work_fd = OpenFolder(work);
  setenv("VESKAR_SECRET", "leaked", 1);
  auto runner = MakeRealProgramRunner();
  ProgramCall call{{"sh", "-c",
                    "pwd; echo $TMPDIR $HOME $LANG; env | wc -l; "
                    "echo ${VESKAR_SECRET:-clean}; cat; echo to-error >&2",
                    "$HOME"},
                   work_fd};
  ProgramOutcome outcome = runner->Run(call);
  unsetenv("VESKAR_SECRET");
  EXPECT_TRUE(outcome.Succeeded());
  EXPECT_EQ(outcome.output.substr(0, outcome.output.find("\n")), work);
  EXPECT_NE(outcome.output.find("/proc/self/cwd /proc/self/cwd C\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("\nclean\nto-error\n"), std::string::npos)
      << outcome.output;

  ProgramOutcome absent = runner->Run({{"no-such-program-here"}, work_fd});
  EXPECT_FALSE(absent.ran);
  EXPECT_EQ(WhyProgramFailed({{"no-such-program-here"}, work_fd}, absent),
            "the program no-such-program-here is not on the PATH");
  ::close(work_fd);
}

TEST(ProgramRunnerTest,
     AProgramWorksInTheFolderItWasGivenWhereverItsNameLeads) {
  // The folder's name is taken over after it was opened: moved away, and a
  // link to another folder put in its place. The program, its temporary
  // files and its HOME stay in the folder opened.
  ScratchDir dir;
  Shell("mkdir work theirs");
  const int work_fd = OpenFolder(dir.path() + "/work");
  ASSERT_EQ(Shell("mv work moved && ln -s theirs work"), 0);
  ProgramCall call{{"sh", "-c",
                    "pwd; echo a > here; echo b > \"$TMPDIR/tmp\"; "
                    "echo c > \"$HOME/home\""},
                   work_fd};
  ProgramOutcome outcome = MakeRealProgramRunner()->Run(call);
  ::close(work_fd);
  EXPECT_TRUE(outcome.Succeeded()) << outcome.output;
  EXPECT_EQ(outcome.output, dir.path() + "/moved\n");
  std::string moved, theirs;
  Shell("ls -A moved", &moved);
  Shell("ls -A theirs", &theirs);
  EXPECT_EQ(moved, "here\nhome\ntmp\n");
  EXPECT_EQ(theirs, "");
}

// A failed program is told by the last line of its output that says
// something, as a terminal would show it, with the archive's name where it
// named its copy.
TEST(ProgramRunnerTest, AFailureIsToldByItsLastMeaningfulLine) {
  struct Case {
    const char* label;
    std::string output;
    std::string why;  // after "arj ended with exit code 2"
  } cases[] = {
      {"arj's banner, progress and error",
       "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.\n\n"
       "Processing archive: A.ARJ\nTesting G.EXE     \b\b\b\b\b     0%"
       "\b\b\b\b\b\nError (2): No such file or directory\n\n"
       "Can't read file or unexpected end of file\n",
       ": Can't read file or unexpected end of file"},
      {"7-Zip's closing tallies",
       "\n7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov\n\n"
       "Testing archive: A.7Z\nERROR: A.7Z\nOpen ERROR: Cannot open the "
       "file as [7z] archive\n\n\nERRORS:\nUnexpected end of archive\n\n"
       "Can't open as archive: 1\nFiles: 0\nSize:       0\n"
       "Compressed: 0\n",
       ": Unexpected end of archive"},
      {"a line drawn over with CRs",
       "\rg.exe\t- Testing  :  ..\rg.exe\t- Testing  :  o\rg.exe\t- CRC "
       "error  \n",
       ": g.exe - CRC error"},
      {"a count of errors",
       "Archive truncated in file G.EXE\nOne error "
       "detected\n",
       ": Archive truncated in file G.EXE"},
      {"the copy's name",
       "A.ARJ is not an ARJ archive\n\nFound     1 error(s)!\n",
       ": GAME.ARJ is not an ARJ archive"},
      {"the copy's name, in lower case and after a folder",
       "can't open ../a.arj\nbad /srv/area/.VESKAR-12-0.WORK/A.ARJ.\n",
       ": bad GAME.ARJ."},
      {"the new version's name, quoted", "Failed to open 'B.ARJ' for writing\n",
       ": Failed to open 'GAME.ARJ' for writing"},
      {"names that only hold the copy's", "DATA.ARJ, A.ARJX and XA.ARJ stay\n",
       ": DATA.ARJ, A.ARJX and XA.ARJ stay"},
      {"a meter alone", "  0%\b\b\b\b 50%\b\b\b\b100%\n....oooo\n", ""},
      {"CR LF line ends", "bad header\r\n\r\n", ": bad header"},
      {"a line too long", std::string(400, 'x') + "\n",
       ": " + std::string(300, 'x') + "..."},
  };
  const ProgramCall call{{"arj", "t", "A.ARJ"}, -1};
  const std::vector<ShownName> names = {{"A.ARJ", "GAME.ARJ"},
                                        {"B.ARJ", "GAME.ARJ"}};
  for (const Case& c : cases) {
    ProgramOutcome outcome;
    outcome.ran = true;
    outcome.exit_code = 2;
    outcome.output = c.output;
    EXPECT_EQ(WhyProgramFailed(call, outcome, names),
              std::string("arj ended with exit code 2") + c.why)
        << c.label;
  }
}

TEST(ProgramRunnerTest, OutputPastItsLimitIsKeptWholeOrByItsEnd) {
  // Three MiB of standard output, then the program's last words on
  // standard error: a file given takes the output whole; kept, its end
  // tells why the program failed.
  ScratchDir dir;
  const int folder_fd = OpenFolder(dir.path());
  const std::vector<std::string> argv = {
      "sh", "-c", "head -c 3145728 /dev/zero; echo 'out of disk' >&2; exit 4"};
  auto runner = MakeRealProgramRunner();

  ProgramOutcome kept = runner->Run({argv, folder_fd});
  EXPECT_EQ(kept.output.size(), ProgramOutcome::kOutputKept);
  const std::string why = WhyProgramFailed({argv, folder_fd}, kept);
  EXPECT_EQ(why.substr(0, 25), "sh ended with exit code 4");
  EXPECT_TRUE(why.ends_with("out of disk")) << why;

  const int file = ::open((dir.path() + "/OUT").c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ProgramCall call{argv, folder_fd};
  call.output_fd = file;
  ProgramOutcome to_file = runner->Run(call);
  ::close(file);
  ::close(folder_fd);
  EXPECT_EQ(to_file.output, "out of disk\n");
  EXPECT_EQ(dir.Read("OUT"), std::string(3145728, '\0'));
}

TEST(ProgramRunnerTest, AProgramThatNeverEndsIsKilledAtItsLimit) {
  struct Case {
    const char* script;
    size_t output;  // bytes of output kept
  } cases[] = {
      {"sleep infinity", 0},
      // A full buffer's worth, then silence: no read waits for more.
      {"head -c 8192 /dev/zero; sleep infinity", 8192},
      // Output without end is cut to its end, and the limit holds all the
      // same.
      {"yes", ProgramOutcome::kOutputKept},
      // A child that keeps the output open is not waited for: it goes
      // with its group once the program has ended.
      {"(sleep infinity) & exit 0", 0},
  };
  ScratchDir dir;
  const int folder_fd = OpenFolder(dir.path());
  auto runner = MakeRealProgramRunner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProgramCall call{
        {"sh", "-c", c.script}, folder_fd, std::chrono::milliseconds(300)};
    ProgramOutcome outcome = runner->Run(call);
    EXPECT_EQ(outcome.output.size(), c.output);
    if (std::string(c.script).ends_with("exit 0")) {
      EXPECT_TRUE(outcome.Succeeded());
    } else {
      EXPECT_TRUE(outcome.timed_out);
      EXPECT_EQ(WhyProgramFailed(call, outcome).substr(0, 27),
                "sh was stopped after 300 ms");
    }
  }
  ::close(folder_fd);
}

}  // namespace
}  // namespace veskar
