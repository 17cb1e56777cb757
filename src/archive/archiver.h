// The archiver behind "PKZIP -A": adds files to a ZIP archive without ever
// damaging it. The archive is changed only by writing a complete new version
// beside it, flushing it to disk and renaming it over the old one; on any
// failure the old archive stays exactly as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/formats.h"
#include "base/interruption.h"

namespace veskar {

struct ArchiveMember {
  std::string host_path;   // the file to add, as it stands on disk
  std::string entry_name;  // its name in the archive, e.g. FILE_ID.DIZ
  // The file's bytes, read already; it is then dated `mtime`, or now
  // without one, and `host_path` is unused. The interpreter hands every
  // file so, as its directory has it (a run's FILE_ID.DIZ is what the run
  // wrote, whatever stands at the name by then; a dry run's is in memory).
  std::optional<std::string> bytes = std::nullopt;
  std::optional<struct timespec> mtime = std::nullopt;
};

// An entry an update took out of its archive, as it stood there: its local
// part (local header, data and data descriptor) and its central record, byte
// for byte, so that it can be put back exactly as it was. An entry of an
// archive of another format, which its program writes, keeps its bytes as
// `local_part` and its stored time as `central_record`, seconds and
// nanoseconds since the epoch ("762870840.000000000"), with which the
// program adds it back.
struct SavedEntry {
  std::string name;
  std::string local_part;
  std::string central_record;
  // Where it stood, so that it goes back there: its place (from 0) among
  // the archive's local parts in file order and among its central records,
  // and the bytes that lay between its local part and the next one (or the
  // central directory). A record of an older journal has no places: its
  // entry is put back last.
  std::optional<uint64_t> local_place = std::nullopt;
  std::optional<uint64_t> central_place = std::nullopt;
  std::string bytes_after = {};
};

// How a ZIP archive ended before an update: its central directory's place,
// size and CRC-32, and every byte after it (the ZIP64 end record with any
// data of its own and its locator, the end record, the archive comment).
// Once a restore has put every entry back where it stood, its central
// directory is that one again, byte for byte, and these are its end.
struct ArchiveEnding {
  uint64_t directory_offset = 0;
  uint64_t directory_size = 0;
  uint32_t directory_crc = 0;
  std::string records;
};

// A file an update wrote into its archive: its entry name and bytes.
struct WrittenEntry {
  std::string name;
  std::string bytes;
};

// What one update of an archive replaced: the entries it wrote, and the old
// entries of their places (none where the archive had none).
struct ReplacedEntries {
  std::string archive_host_path;
  std::vector<WrittenEntry> written;
  std::vector<SavedEntry> saved;
  // A ZIP archive's end before the update; none for other formats and in
  // a record of an older journal.
  std::optional<ArchiveEnding> ending = std::nullopt;
};

// Where the archiver records what each update replaces before the update
// is made, so that it can be undone.
class UpdateJournal {
 public:
  virtual ~UpdateJournal() = default;
  // Records `replaced`; called by Add, on its thread, before the update is
  // handed over. `*ticket` names the record for MakeDurable. On failure
  // the update is not made.
  virtual bool Record(const ReplacedEntries& replaced, uint64_t* ticket,
                      std::string* reason) = 0;
  // Makes the record of `ticket` durable, if it is not yet. Called before
  // each rename of a new version over its archive, on whichever thread
  // commits it; one sync covers every record written before it, so that
  // commits waiting together share it.
  virtual bool MakeDurable(uint64_t ticket, std::string* reason) = 0;
};

// What a run asks of the archiver besides adding.
struct ArchiverPolicy {
  // An archive that already holds an entry of a member's name (in any
  // spelling) is left as it is: an author's own FILE_ID.DIZ stays.
  bool keep_existing = false;
  // An empty member (no bytes) does not replace an entry the archive
  // already holds at its place: an empty FILE_ID.DIZ, all a blank
  // description gives, never takes the place of an author's own. An
  // archive that holds none still gets the empty one.
  bool empty_keeps_existing = false;
  // Every entry's data is tested (TestEntries) before an archive is
  // updated; a damaged archive is not updated.
  bool test_entries = false;
  // Each archive is examined as for an update, and nothing is written.
  bool vet_only = false;
  // Told what each update replaces, durably before its archive is replaced;
  // none records nothing. Not owned.
  UpdateJournal* journal = nullptr;
  // Archives of these formats are left as they are: Add refuses them with
  // WhySkipped's reason. One whose program is missing from the PATH is
  // refused with WhyCannotWrite's instead, a failure of the installation
  // that skipping does not hide.
  std::vector<ArchiveFormat> skipped_formats = {};
  // How long a format's own program (arj, 7zz, ...) may run before it is
  // killed and its update refused, and a second more for each MiB of the
  // archive. Once one has been killed, the archiver of its format runs it
  // no more in the run: the rest of that format's archives are refused at
  // once.
  std::chrono::milliseconds program_time_limit{std::chrono::minutes(2)};
  // Where a signal asking the run to end shows; none: nothing asks. Once it
  // has, a format's program at work is stopped with its process group and
  // none is started any more: those updates are refused as interrupted,
  // their archives as they were. The ZIP updates handed over, which take
  // no program and little time, are finished. Not owned.
  const Interruption* interruption = nullptr;
};

// Told, on the thread that called FinishAdds, each time more of the
// updates it waits for are done: how many are by then.
using AddsProgress = std::function<void(size_t done)>;

// What a Restore found.
enum class RestoreOutcome {
  kRestored,      // the old entries are back (or, vetting only, would be)
  kChangedSince,  // the archive no longer holds what the update wrote
  kAsBefore,      // it holds the saved entries already: never replaced
};

// What an Add that succeeded did to its archive.
enum class ArchiveChange {
  kUpdated,    // rewritten with the new entries (or, vetting only, would be)
  kUnchanged,  // it already held exactly those entries: nothing written
  kKept,       // it holds entries of those names, left alone (keep_existing,
               // or empty_keeps_existing for an empty member)
};

struct ArchiveFailure {
  std::string archive_host_path;
  std::string reason;
};

// How an Add begun with BeginAdd went: `added` and `change` as Add and
// last_change tell them, or the reason it failed.
struct AddOutcome {
  bool added = false;
  ArchiveChange change = ArchiveChange::kUpdated;
  std::string reason;
  // Set instead, by a ZIP archiver made to hand them back, for an archive
  // whose first bytes name another format: left untouched, that format, and
  // its members as read (their files may be gone by now) for that format's
  // archiver.
  struct OtherFormat {
    ArchiveFormat format;
    std::vector<ArchiveMember> members;
  };
  std::optional<OtherFormat> other_format = std::nullopt;
};

class Archiver {
 public:
  virtual ~Archiver() = default;

  // Adds each member, deflated, with its file's modification time; an entry
  // of the same name in any letter case is replaced, never duplicated. A
  // missing archive is created. Messages for the user are appended to
  // `*messages` (the command's standard output). On failure returns false
  // with `*reason` saying why, and the archive is untouched.
  virtual bool Add(const std::string& archive_host_path,
                   const std::vector<ArchiveMember>& members,
                   std::string* messages, std::string* reason) = 0;

  // What the last Add that returned true did.
  virtual ArchiveChange last_change() const { return ArchiveChange::kUpdated; }

  // An Add whose messages nobody reads, made on the archiver's own threads
  // where it has them: the members' files are read before BeginAdd
  // returns (they may go then), the rest goes on meanwhile, several
  // archives at once, each archive's updates in the order begun.
  // FinishAdds waits for every Add begun and not yet fetched and gives
  // their outcomes in that order, telling `progress` as they are done. Here,
  // the Add is made at once.
  virtual void BeginAdd(const std::string& archive_host_path,
                        const std::vector<ArchiveMember>& members) {
    AddOutcome outcome;
    std::string messages;
    outcome.added = Add(archive_host_path, members, &messages, &outcome.reason);
    if (outcome.added) outcome.change = last_change();
    begun_.push_back(std::move(outcome));
  }
  virtual std::vector<AddOutcome> FinishAdds(
      const AddsProgress& progress = {}) {
    (void)progress;
    return std::exchange(begun_, {});
  }
  // How many of the Adds begun and not yet fetched are done: written and
  // committed, found to need no change, or failed. Asked on the thread
  // that begins them, while they go on.
  virtual size_t AddsDone() const { return begun_.size(); }

  // The last steps of an update (checking the new version, flushing it to
  // disk and renaming it over the old one) may go on in the background after
  // Add has returned true. FlushDirectory waits until every update in
  // `host_dir` handed over so far is done, then flushes the directory entries
  // of the renames to disk: once at the end of an insertion, not per archive.
  // It returns the updates that failed in those last steps; their archives are
  // exactly as they were.
  virtual std::vector<ArchiveFailure> FlushDirectory(
      const std::string& host_dir) = 0;

  // Undoes the update that `replaced` records: provided the archive still
  // holds exactly the entries it wrote, each of their places, it is updated
  // to hold instead the saved old entries, byte for byte (or none). An
  // update like any other: complete, checked, made in the background and
  // reported by FlushDirectory. `*outcome` says whether it was still so; an
  // archive changed since, or one that holds the saved entries already (the
  // update was never committed), is not touched. On failure returns false with
  // `*reason`, and the archive is untouched.
  virtual bool Restore(const ReplacedEntries& replaced, RestoreOutcome* outcome,
                       std::string* reason) {
    (void)replaced;
    (void)outcome;
    *reason = "this archiver cannot restore entries";
    return false;
  }

  // Reads every entry's data to its end, as "unzip -t" does: inflated, its
  // size and CRC-32 compared. Add never does: an ordinary update copies the
  // old entries without reading them. Encrypted entries, and those of a
  // compression method the archiver cannot inflate, are passed over. On a
  // fault returns false with `*reason` naming the entry and the fault.
  virtual bool TestEntries(const std::string& archive_host_path,
                           std::string* reason) {
    (void)archive_host_path;
    *reason = "this archiver cannot test entries";
    return false;
  }

  // What the run should say once besides each archive's outcome: that the
  // archiver did fewer archives at once from some point on, for want of
  // file handles, memory or threads ("too many open files: fewer archives
  // at once"). Each remark is given once.
  virtual std::vector<std::string> TakeRemarks() { return {}; }

 private:
  std::vector<AddOutcome> begun_;  // by the BeginAdd made here
};

// Whether `name` is a new version that the archiver of process `pid` had
// finished and named, but not yet renamed over its archive, when the process
// was killed. Its archive is whole as it was; the file may go.
bool IsLeftoverNewVersion(std::string_view name, std::string_view pid);

// Whether `name` is a work folder in which the archiver of process `pid`
// ran a format's program on a copy of an archive when the process was
// killed. The archive is whole as it was; the folder may go, with all in it.
bool IsLeftoverWorkFolder(std::string_view name, std::string_view pid);

// Removes the folder at `host_path` and everything in it, provided it is a
// folder of this process's user. The folders above it are opened as any
// path of the area is; from there on nothing is looked up by a path: a
// symbolic link under the folder's name is not followed (the folder is not
// removed), everything in it is removed through a descriptor of the
// folder, and the folder itself by its name only while that name still
// leads to it. False when something is left.
bool RemoveWorkFolder(const std::string& host_path);

std::unique_ptr<Archiver> MakeZipArchiver(ArchiverPolicy policy = {});
// The same, but an update begun (BeginAdd) of an archive whose first bytes
// name another format is handed back in its outcome (`other_format`).
std::unique_ptr<Archiver> MakeZipArchiverHandingBack(ArchiverPolicy policy);

// The archiver of every format: it looks at each archive's signature and
// hands the call to the ZIP archiver or to the archiver that runs the
// format's own program on a copy. For a format it cannot write (RAR, or a
// program not installed) Add returns false with WhyCannotWrite's reason. A
// missing archive handed to Add is created as ZIP.
std::unique_ptr<Archiver> MakeArchiver(ArchiverPolicy policy = {});

}  // namespace veskar
