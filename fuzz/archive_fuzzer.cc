// Reads any bytes as an archive and adds FILE_ID.DIZ to it. A refused
// archive must be left exactly as it was; an accepted one must give a new
// version that libzip and the archiver's own reader both accept, that keeps
// every other old entry's local part and central record byte for byte, and
// that holds FILE_ID.DIZ once, with the new bytes; and an undo of the
// update, from what it recorded, must give back the old archive's very
// bytes.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archiver.h"
#include "archive/zip/zip_check.h"
#include "archive/zip/zip_format.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_layout.h"

namespace {

using namespace veskar;
using namespace veskar::zip;

// The text of NEW.DIZ, which every input adds; DizOf must read back exactly these bytes, CR LF
// included.
constexpr char kDiz[] = "A FUZZED DESCRIPTION\r\n";

// Aborts instead of returning an error, because libFuzzer takes the abort as a crash and keeps the
// input that led to it.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "archive_fuzzer: %s\n", what.c_str());
  std::abort();
}

// A file that cannot be opened reads as an empty string, so an archive that has vanished shows up
// in Check as changed bytes, unless the input was empty too.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

// A scratch folder in memory where there is one, made once per process.
const std::string& Scratch() {
  // The lambda runs on the first call only, so NEW.DIZ is written once and all later inputs share
  // the folder.
  static const std::string dir = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/veskar-fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
    WriteFile(pattern + "/NEW.DIZ", kDiz);
    return pattern;
  }();
  return dir;
}

// The layout of `bytes`, read through a file in memory.
bool LayoutOf(std::string_view bytes, Layout* layout, std::string* reason) {
  // Failing to set up the memory file aborts, since it says nothing about the input; a false
  // result therefore means that ReadLayout refused the bytes.
  Descriptor fd(memfd_create("archive", MFD_CLOEXEC));
  if (!fd.ok() || !WriteAt(fd.get(), 0, std::string(bytes), reason))
    Fail("cannot make a memory file");
  ArchiveBytes file(fd.get(), bytes.size());
  return ReadLayout(file, layout, reason);
}

// The result points into `bytes`, which must outlive it and be the same bytes that `e` was read
// from. `local_end` is exclusive: an offset of 100 and an end of 180 give 80 bytes.
std::string_view LocalPart(std::string_view bytes, const OldEntry& e) {
  return bytes.substr(e.record.local_offset,
                      e.local_end - e.record.local_offset);
}

// The new version's FILE_ID.DIZ, read by libzip.
std::string DizOf(const std::string& path, Consistency consistency) {
  int error = 0;
  zip_t* z =
      zip_open(path.c_str(),
               consistency == Consistency::kStrict ? ZIP_RDONLY | ZIP_CHECKCONS
                                                   : ZIP_RDONLY,
               &error);
  if (!z) Fail("libzip cannot open the new version");
  std::string data;
  // A missing entry gives a negative index and so an empty string, which Check reports as a wrong
  // FILE_ID.DIZ.
  zip_int64_t index = zip_name_locate(z, "FILE_ID.DIZ", 0);
  zip_file_t* f = index < 0
                      ? nullptr
                      : zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (f) {
    char buffer[256];
    zip_int64_t n;
    // zip_fread gives 0 at the end and -1 on an error; both end the loop, and data cut short then
    // fails the comparison with kDiz.
    while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
      data.append(buffer, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_discard(z);
  return data;
}

// Keeps what the last update recorded.
class LastRecord : public UpdateJournal {
 public:
  bool Record(const ReplacedEntries& replaced, uint64_t* ticket,
              std::string*) override {
    record = replaced;
    *ticket = 1;
    return true;
  }
  bool MakeDurable(uint64_t, std::string*) override { return true; }
  std::optional<ReplacedEntries> record;
};

void Check(std::string_view old_bytes) {
  static LastRecord journal;
  static std::unique_ptr<Archiver> archiver = [] {
    ArchiverPolicy policy;
    policy.journal = &journal;
    return MakeZipArchiver(policy);
  }();
  journal.record.reset();
  const std::string& dir = Scratch();
  const std::string archive = dir + "/T.ZIP";
  unlink(archive.c_str());
  WriteFile(archive, old_bytes);

  std::string messages, reason;
  bool ok = archiver->Add(archive, {{dir + "/NEW.DIZ", "FILE_ID.DIZ"}},
                          &messages, &reason);
  if (!archiver->FlushDirectory(dir).empty()) Fail("a commit failed");
  const std::string new_bytes = ReadFile(archive);
  if (!ok) {
    if (new_bytes != old_bytes)
      Fail("a refused archive was changed: " + reason);
    if (reason.empty()) Fail("a refusal without a reason");
    std::string test_reason;
    archiver->TestEntries(archive, &test_reason);
    return;
  }

  Layout before, after;
  std::string why;
  if (!LayoutOf(old_bytes, &before, &why))
    Fail("accepted, but the old archive does not read: " + why);
  if (!LayoutOf(new_bytes, &after, &why))
    Fail("the new version does not read: " + why);
  Consistency consistency = before.HasStreamedEntries()
                                ? Consistency::kCentralOnly
                                : Consistency::kStrict;
  {
    Descriptor fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!LibzipAccepts(ArchiveBytes(fd.get(), new_bytes.size()),
                       after.entries.size(), consistency, &why))
      Fail("libzip refuses the new version: " + why);
  }

  // The kept entries come first, in their old order, the new one last.
  size_t next = 0;
  for (const OldEntry& old : before.entries) {
    if (SamePlace(old.record.name, "FILE_ID.DIZ")) continue;
    if (next >= after.entries.size()) Fail("an old entry is missing");
    const OldEntry& now = after.entries[next++];
    if (LocalPart(old_bytes, old) != LocalPart(new_bytes, now))
      Fail("the local part of " + old.record.name + " changed");
    CentralRecord moved = old.record;
    moved.SetLocalOffset(now.record.local_offset);
    if (moved.Write() != now.record.Write())
      Fail("the central record of " + old.record.name + " changed");
  }
  if (next + 1 != after.entries.size()) Fail("not one new entry");
  int dizzes = 0;
  for (const OldEntry& e : after.entries)
    dizzes += SamePlace(e.record.name, "FILE_ID.DIZ");
  if (dizzes != 1) Fail("FILE_ID.DIZ is not there once");
  if (after.entries.back().record.name != "FILE_ID.DIZ")
    Fail("the new entry is not FILE_ID.DIZ");
  if (DizOf(archive, consistency) != kDiz) Fail("FILE_ID.DIZ reads wrong");
  if (after.comment != before.comment) Fail("the comment changed");

  // An archive that held that FILE_ID.DIZ already was not rewritten, and
  // nothing was recorded.
  if (!journal.record) {
    if (new_bytes != old_bytes) Fail("rewritten, but nothing recorded");
    return;
  }
  RestoreOutcome outcome = RestoreOutcome::kChangedSince;
  if (!archiver->Restore(*journal.record, &outcome, &why))
    Fail("the undo failed: " + why);
  if (outcome != RestoreOutcome::kRestored) Fail("the undo restored nothing");
  if (!archiver->FlushDirectory(dir).empty()) Fail("the undo's commit failed");
  if (ReadFile(archive) != old_bytes)
    Fail("the undo did not give back the archive's bytes");
}

}  // namespace

// An empty input is checked too, as an archive of no bytes. A broken rule aborts inside Check, so
// returning 0 means that the input passed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
