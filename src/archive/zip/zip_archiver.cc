// The ZIP archiver. It never lets libzip rewrite an archive: libzip only
// vets the old archive and the new version before it is committed. The new
// version is made here (zip_writer): the old local entries are copied with
// copy_file_range (in the kernel, cloned where the file system can), the
// replaced ones left out, then the new entries, the old central records
// with their offsets moved, the new central records and the end records
// follow. So every kept entry keeps its bytes exactly, local header, data
// descriptor and all, and nothing stale of a replaced entry survives.
//
// The new version is a temporary file in the archive's directory, made with
// O_TMPFILE where the file system has it (a kill leaves nothing behind),
// and written here, once it has the old archive's owner and extended
// attributes (zip_attributes). Then the update goes to the commit queue
// (zip_commit): a worker thread checks the new version, gives it the old
// archive's mode and times, checks that it has all the old archive's
// attributes, fsyncs it, makes the journal's record of the update durable
// (where the run keeps a journal) and only then links it under a temporary
// name and renames it over the archive, provided the archive is still the file
// that was vetted. The checks and fsyncs of several archives so overlap each
// other and the copy of the next; a failure in those steps is reported by
// FlushDirectory, the archive as it was. A new archive is checked and committed
// before Add returns.
//
// No exception leaves the archiver: an update that runs out of memory
// fails with that reason, the archive as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/update_pool.h"
#include "archive/zip/zip_attributes.h"
#include "archive/zip/zip_check.h"
#include "archive/zip/zip_commit.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_layout.h"
#include "archive/zip/zip_limits.h"
#include "archive/zip/zip_reasons.h"
#include "archive/zip/zip_writer.h"
#include "base/folder_sync.h"
#include "base/path.h"

namespace veskar::zip {
namespace {

// The process's file mode mask, read without changing it where /proc tells
// it; else set and put back, once, before any commit thread runs.
mode_t ReadUmask() {
  // A plain read: with no file handle to spare the open fails, and a
  // stream would then be read in a state it does not expect.
  char text[4096];
  ssize_t n = -1;
  if (int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
  }
  if (n > 0) {
    text[n] = '\0';
    if (const char* at = std::strstr(text, "\nUmask:"))
      return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8));
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool IdOf(int dir_fd, DirectoryId* id) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// The files to add, read and deflated. The later of two members for one
// place wins, as it would when added one after the other.
bool PrepareEntries(std::vector<MemberBytes> members,
                    std::vector<NewEntry>* entries, std::string* reason) {
  for (MemberBytes& member : members) {
    NewEntry entry;
    if (!PrepareEntry(std::move(member), &entry, reason)) return false;
    std::erase_if(*entries, [&](const NewEntry& e) {
      return SamePlace(e.name, entry.name);
    });
    entries->push_back(std::move(entry));
  }
  return true;
}

// The old entries that land where `name` does when extracted, whatever
// their spelling ("./FILE_ID.DIZ", "file_id.diz "): what a new entry of
// that name replaces.
std::vector<size_t> OldEntriesAt(const Layout& layout,
                                 const std::string& name) {
  std::vector<size_t> found;
  for (size_t i = 0; i < layout.entries.size(); ++i)
    if (SamePlace(layout.entries[i].record.name, name)) found.push_back(i);
  return found;
}

// Whether the archive already holds each new entry exactly (`*holds`): one
// old entry of its place, of its very name, with its bytes. Only then is
// there nothing to write. The sizes and CRC-32 in the central records rule
// out almost every archive before any data is read. An entry that cannot be
// read (damaged) is not held; false, with the reason, when the process
// lacked file handles or memory to find out.
bool HoldsAlready(const ArchiveBytes& file, const Layout& layout,
                  const std::vector<NewEntry>& entries, bool* holds,
                  std::string* reason) {
  *holds = false;
  std::vector<std::pair<size_t, const NewEntry*>> same;
  for (const NewEntry& e : entries) {
    std::vector<size_t> old = OldEntriesAt(layout, e.name);
    if (old.size() != 1) return true;
    const CentralRecord& record = layout.entries[old[0]].record;
    if (record.name != e.name || record.size != e.size || record.crc != e.crc)
      return true;
    same.emplace_back(old[0], &e);
  }
  for (const auto& [index, e] : same) {
    std::string data, why;
    if (!ReadEntryData(file, index, &data, &why)) {
      if (!reasons::IsShortage(why)) return true;
      *reason = why;
      return false;
    }
    if (data != e->bytes) return true;
  }
  *holds = true;
  return true;
}

// Which old entries the new version keeps: all but those the new entries
// replace. Refuses an archive with a folder where a new entry would land,
// which no extraction could put beside it.
bool ChooseKept(const Layout& layout, std::vector<NewEntry>* entries,
                std::vector<bool>* keep, std::string* reason) {
  keep->assign(layout.entries.size(), true);
  for (NewEntry& e : *entries) {
    for (const OldEntry& old : layout.entries) {
      if (MakesFolderAt(old.record.name, e.name)) {
        *reason = reasons::FolderInTheWay(e.name);
        return false;
      }
    }
    for (size_t i : OldEntriesAt(layout, e.name)) {
      (*keep)[i] = false;
      e.replaces = true;
    }
  }
  return true;
}

// The open, locked old archive and what it was when it was vetted.
struct OldArchive {
  // Where to say that the archive is of another format, when that is asked:
  // kZip where it is not.
  ArchiveFormat* other_format = nullptr;
  bool exists = false;
  struct stat st {};
  FileAttributes attributes;  // what its new version must keep
  // Read through what is kept of it, once it is open.
  std::shared_ptr<ArchiveBytes> bytes;
  Layout layout;
  Consistency consistency = Consistency::kStrict;
};

// The format of `file` (FormatOfFile); kZip for an empty or short file,
// or one no format claims. The first bytes are read with the
// pages after them, where the first local header of a ZIP archive is then
// found.
ArchiveFormat FormatOfBytes(ArchiveBytes& file) {
  std::string head, ignored;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(file.size(), kSignatureBytes));
  if (want == 0 || !file.Read(0, want, &head, &ignored, true))
    return ArchiveFormat::kZip;
  // A self-extractor's program is read whole, the archive after it found.
  const ArchiveFormat format =
      FormatOfFile(head, [&file](size_t size, std::string* bytes) {
        std::string ignored;
        return file.Read(
            0, static_cast<size_t>(std::min<uint64_t>(file.size(), size)),
            bytes, &ignored);
      });
  return format == ArchiveFormat::kNone ? ArchiveFormat::kZip : format;
}

// The files to add, read.
bool ReadMembers(const std::vector<ArchiveMember>& members,
                 std::vector<MemberBytes>* read, std::string* reason) {
  for (const ArchiveMember& member : members) {
    MemberBytes bytes;
    if (!ReadMemberBytes(member, &bytes, reason)) return false;
    read->push_back(std::move(bytes));
  }
  return true;
}

// What updates of one archive have in common whatever its path's spelling:
// its name in capitals. Updates of one name go one after the other.
std::string NameKey(const std::string& path) {
  std::string key = LastComponent(path);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// Whether an update that failed with `reason` is worth making again with
// nothing else in flight: it ran short of descriptors or memory, or libzip
// refused what may have been a lack of memory it did not name.
bool WorthAnotherTry(const std::string& reason, bool doubtful) {
  return doubtful || ShortageIn(reason) != Shortage::kNone;
}

// Updates are serialised per archive: an Add waits for the pending commit
// of the same archive (by directory identity and name, or by the file
// itself), so it reads the committed version, and for the updates of its
// name begun before it. Add, BeginAdd, FinishAdds and FlushDirectory are
// called from one thread; the updates begun are made by the pool's
// threads, several archives at once, each as Add would make it.
class ZipArchiver : public Archiver {
 public:
  ZipArchiver(ArchiverPolicy policy, bool hand_back_other_formats)
      : policy_(policy), hand_back_(hand_back_other_formats) {}
  ZipArchiver(const ZipArchiver&) = delete;
  ZipArchiver& operator=(const ZipArchiver&) = delete;

  ArchiveChange last_change() const override { return change_; }

  bool Add(const std::string& archive_host_path,
           const std::vector<ArchiveMember>& members, std::string* messages,
           std::string* reason) override {
    FitPools();
    std::string why;
    const bool ok = AgainAloneIfShort(
        [&](std::string* why, bool* doubtful) {
          try {
            updates_.WaitFor(NameKey(archive_host_path));
            std::vector<MemberBytes> read;
            return ReadMembers(members, &read, why) &&
                   Update(archive_host_path, std::move(read), messages,
                          &change_, why, nullptr, doubtful);
          } catch (const std::bad_alloc&) {
            *why = reasons::kOutOfMemory;  // what was made of it is gone
            return false;
          }
        },
        &why);
    if (!ok && reason) *reason = why;
    return ok;
  }

  void BeginAdd(const std::string& archive_host_path,
                const std::vector<ArchiveMember>& members) override {
    FitPools();
    std::unique_ptr<BegunAdd> add;
    try {
      add = std::make_unique<BegunAdd>(*this, archive_host_path);
      bool read = ReadMembers(members, &add->members, &add->unread);
      if (!read && ShortageIn(add->unread) != Shortage::kNone) {
        // No descriptor or memory to read them with: again once the
        // updates in flight have let theirs go.
        shortages_.Met(ShortageIn(add->unread));
        updates_.WaitFor("");
        Settle();
        add->members.clear();
        add->unread.clear();
        read = ReadMembers(members, &add->members, &add->unread);
      }
      if (!read && add->unread.empty())
        add->unread = "the file to add could not be read";
    } catch (const std::bad_alloc&) {
      add.reset();  // its place is noted as failed
    }
    updates_.Begin(std::move(add));
  }

  // Waits for the commits of the updates too, so that each is told done
  // only once it is in place (or has failed), as FlushDirectory would
  // wait for them next anyway.
  std::vector<AddOutcome> FinishAdds(
      const AddsProgress& progress = {}) override {
    return updates_.Finish(progress);
  }

  // An update handed back for another format is not done here.
  size_t AddsDone() const override { return updates_.Done(); }

  std::vector<ArchiveFailure> FlushDirectory(
      const std::string& host_dir) override {
    updates_.WaitFor("");
    const char* path = host_dir.empty() ? "." : host_dir.c_str();
    Descriptor dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without a descriptor to spare, the directory is still known by its
    // identity, and flushed with one kept from its commits. One that cannot
    // be told (gone, or no memory to stat it) is taken for every directory
    // with commits, so that no failure is kept back.
    struct stat st;
    const bool told =
        dir.ok() ? ::fstat(dir.get(), &st) == 0 : ::stat(path, &st) == 0;
    const DirectoryId id{told ? st.st_dev : 0, told ? st.st_ino : 0};
    std::vector<ArchiveFailure> failures;
    std::vector<CommitQueue::Renames> renames;
    try {
      failures = commits_.Finish(told ? &id : nullptr, &renames);
    } catch (const std::bad_alloc&) {
      // No memory to hand the failures over: the queue keeps them for a
      // later flush to report. Their archives are as they were; the
      // renames made there are flushed all the same.
      std::string ignored;
      if (dir.ok()) SyncFolder(dir.get(), &ignored);
    }
    // The renames made durable; where a flush fails, each archive renamed
    // there may not stay so after a crash, and is reported.
    for (CommitQueue::Renames& made : renames) {
      const int flushed = told && dir.ok() ? dir.get()
                          : made.dir       ? made.dir->get()
                                           : -1;
      // A directory whose commits all failed has nothing to flush.
      std::string why;
      if ((!made.dir && made.archives.empty()) ||
          SyncFolder(flushed, &why, "the archive's folder"))
        continue;
      try {
        for (std::string& archive : made.archives)
          failures.push_back({std::move(archive), why});
      } catch (const std::bad_alloc&) {
      }
    }
    closer_.Drain();
    spares_.Drop();
    {
      std::lock_guard<std::mutex> lock(folder_mutex_);
      folder_dir_.reset();
    }
    return failures;
  }

  bool Restore(const ReplacedEntries& replaced, RestoreOutcome* outcome,
               std::string* reason) override {
    FitPools();
    return AgainAloneIfShort(
        [&](std::string* why, bool* doubtful) {
          try {
            updates_.WaitFor(NameKey(replaced.archive_host_path));
            return RestoreEntries(replaced, outcome, why, doubtful);
          } catch (const std::bad_alloc&) {
            *why = reasons::kOutOfMemory;
            return false;
          }
        },
        reason);
  }

  bool ReadEntry(const std::string& archive_host_path, std::string_view name,
                 uint64_t limit, std::optional<std::string>* bytes,
                 std::string* reason) override {
    try {
      updates_.WaitFor(NameKey(archive_host_path));
      return ReadArchiveEntry(archive_host_path, name, limit, bytes, reason);
    } catch (const std::bad_alloc&) {
      *reason = reasons::kOutOfMemory;
      return false;
    }
  }

  bool TestEntries(const std::string& archive_host_path,
                   std::string* reason) override {
    FitPools();
    return AgainAloneIfShort(
        [&](std::string* why, bool*) {
          try {
            updates_.WaitFor(NameKey(archive_host_path));
            return TestArchive(archive_host_path, why);
          } catch (const std::bad_alloc&) {
            *why = reasons::kOutOfMemory;
            return false;
          }
        },
        reason);
  }

  std::vector<std::string> TakeRemarks() override {
    try {
      return shortages_.TakeRemarks();
    } catch (const std::bad_alloc&) {
      return {};
    }
  }

 private:
  // Updates begun and not yet made, at most; BeginAdd waits for room.
  static constexpr size_t kMaxBegun = 64;

  // An update begun by BeginAdd, for the pool: made as Add would make it.
  struct BegunAdd : PoolTask {
    BegunAdd(ZipArchiver& archiver, const std::string& path)
        : PoolTask(NameKey(path)), archiver(archiver), path(path) {}
    AddOutcome Attempt(bool alone, bool* again, LaterSteps* later) override {
      return archiver.AttemptBegun(*this, alone, again, later);
    }

    ZipArchiver& archiver;
    std::string path;
    std::vector<MemberBytes> members;
    std::string unread;  // why a member could not be read: the update fails
  };

  // Sizes the pools from what the process may have, with the first update:
  // by then the run holds open what it keeps open. On the caller's thread,
  // before any of the archiver's threads has started.
  void FitPools() {
    if (fitted_) return;
    fitted_ = true;
    const Pools pools = PoolsFor(ProcessLimits::Now());
    closer_.Limit(pools.closers, pools.pending_closes);
    commits_.Limit(pools.pending_commits, pools.committers);
    spares_.Limit(pools.spares);
    updates_.SetThreads(pools.updaters);
  }

  // Waits until nothing handed over holds descriptors or memory: every
  // commit made, every replaced archive closed, no spare left open.
  void Settle() {
    commits_.FinishAll();
    closer_.Drain();
    spares_.Drop();
  }

  // Makes `attempt` (which returns false with the reason, and says whether
  // a refusal is doubtful) and, where it ran short or was doubtful, once
  // more on the caller's thread with nothing else in flight: whatever
  // comes of that is the outcome.
  template <typename Attempt>
  bool AgainAloneIfShort(const Attempt& attempt, std::string* reason) {
    bool doubtful = false;
    if (attempt(reason, &doubtful)) return true;
    if (!WorthAnotherTry(*reason, doubtful)) return false;
    shortages_.Met(ShortageIn(*reason));
    updates_.WaitFor("");
    Settle();
    reason->clear();
    doubtful = false;
    return attempt(reason, &doubtful);
  }

  // One try at a begun update; `*again` says whether it is worth another,
  // alone, the shortage it met noted where this was not that other try.
  // `later` is told when a commit handed to the queue is over.
  AddOutcome AttemptBegun(BegunAdd& add, bool alone, bool* again,
                          LaterSteps* later) {
    AddOutcome outcome;
    bool doubtful = false;
    *again = false;
    try {
      if (!add.unread.empty()) {
        outcome.reason = add.unread;
        return outcome;
      }
      // Kept for a second try, or to be handed back.
      std::vector<MemberBytes> read = add.members;
      ArchiveFormat other_format = ArchiveFormat::kZip;
      outcome.added = Update(
          add.path, std::move(read), nullptr, &outcome.change, &outcome.reason,
          hand_back_ ? &other_format : nullptr, &doubtful, later);
      if (other_format != ArchiveFormat::kZip) {
        outcome.reason.clear();
        auto& other = outcome.other_format.emplace();
        other.format = other_format;
        for (MemberBytes& m : add.members)
          other.members.push_back(ArchiveMember{"", std::move(m.entry_name),
                                                std::move(m.bytes), m.mtime});
        return outcome;
      }
    } catch (const std::bad_alloc&) {
      outcome.added = false;
      outcome.reason = reasons::kOutOfMemory;
    }
    *again = !outcome.added && WorthAnotherTry(outcome.reason, doubtful);
    if (*again && !alone) shortages_.Met(ShortageIn(outcome.reason));
    return outcome;
  }

  // Opens the archive at `path` to be read, as a regular file only, never
  // through a symbolic link nor waiting on a FIFO; `*st` as it was opened.
  static bool OpenToRead(const std::string& path, Descriptor* archive,
                         struct stat* st, std::string* reason) {
    archive->Reset(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!archive->ok() || ::fstat(archive->get(), st) != 0) {
      *reason = errno == ELOOP
                    ? std::string(reasons::kSymlink)
                    : SystemFailure("cannot open the archive", errno);
      return false;
    }
    if (!S_ISREG(st->st_mode)) {
      *reason = reasons::kNotRegular;
      return false;
    }
    return true;
  }

  // ReadEntry, which may run out of memory. The entry is found in the
  // central directory as this archiver reads it, and read by libzip.
  bool ReadArchiveEntry(const std::string& archive_host_path,
                        std::string_view name, uint64_t limit,
                        std::optional<std::string>* bytes,
                        std::string* reason) {
    bytes->reset();
    Descriptor archive;
    struct stat st;
    if (!OpenToRead(archive_host_path, &archive, &st, reason)) return false;
    ArchiveBytes file(archive.get(), static_cast<uint64_t>(st.st_size));
    Layout layout;
    if (!ReadLayout(file, &layout, reason)) return false;
    std::optional<size_t> found;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
      const CentralRecord& r = layout.entries[i].record;
      if (MakesFolderAt(r.name, name)) {
        *reason = std::string(name) + " is a folder";
        return false;
      }
      if (!SamePlace(r.name, name)) continue;
      if (found) {
        *reason = "the archive holds " + std::string(name) + " twice";
        return false;
      }
      // Made on Unix (3), the high half of the attributes is the mode.
      const mode_t mode = r.external_attributes >> 16;
      if ((r.version_made_by >> 8) == 3 && S_ISLNK(mode)) {
        *reason = std::string(name) + " is a symbolic link";
        return false;
      }
      if (r.size > limit) {
        *reason = std::string(name) + " is larger than " +
                  std::to_string(limit) + " bytes";
        return false;
      }
      found = i;
    }
    if (!found) return true;
    std::string data;
    if (!ReadEntryData(file, *found, &data, reason)) return false;
    *bytes = std::move(data);
    return true;
  }

  // TestEntries, which may run out of memory.
  bool TestArchive(const std::string& archive_host_path, std::string* reason) {
    Descriptor dir(::open(FolderOf(archive_host_path).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DirectoryId id;
    const std::string name = LastComponent(archive_host_path);
    if (dir.ok() && IdOf(dir.get(), &id)) commits_.WaitForArchive(id, name);
    Descriptor archive;
    struct stat st;
    if (!OpenToRead(archive_host_path, &archive, &st, reason)) return false;
    return TestEntryData(
        ArchiveBytes(archive.get(), static_cast<uint64_t>(st.st_size)), reason);
  }

  // Opens the archive's directory and waits for a pending update of the
  // archive, so that what is read next is the committed version. The
  // directory of the last update is taken again while its folder's name
  // still leads to it: a stat instead of an open and a close.
  bool OpenDirectory(const std::string& path, PendingCommit* commit,
                     std::string* reason) {
    commit->host_path = path;
    commit->name = LastComponent(path);
    const std::string folder = FolderOf(path);
    std::shared_ptr<const Descriptor> last;
    DirectoryId last_id;
    {
      std::lock_guard<std::mutex> lock(folder_mutex_);
      if (folder == folder_) {
        last = folder_dir_;
        last_id = folder_id_;
      }
    }
    struct stat st;
    if (last && ::stat(folder.c_str(), &st) == 0 &&
        DirectoryId{st.st_dev, st.st_ino} == last_id) {
      commit->dir = std::move(last);
      commit->dir_id = last_id;
    } else {
      auto dir = std::make_shared<Descriptor>(
          ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dir->ok() || !IdOf(dir->get(), &commit->dir_id)) {
        *reason = SystemFailure("cannot open the archive's directory", errno);
        return false;
      }
      commit->dir = dir;
      std::lock_guard<std::mutex> lock(folder_mutex_);
      folder_ = folder;
      folder_dir_ = std::move(dir);
      folder_id_ = commit->dir_id;
    }
    commits_.WaitForArchive(commit->dir_id, commit->name);
    return true;
  }

  // Opens and locks the old archive, if there is one, refusing what a
  // sysop would not have changed: a symbolic link, a special file, a
  // read-only archive, one another program holds, one whose owner, links
  // or attributes an update could not keep. Reads what its new version
  // must keep.
  bool OpenOldArchive(PendingCommit* commit, OldArchive* old,
                      std::string* reason) {
    const int dir = commit->dir->get();
    const std::string& name = commit->name;
    struct stat& before = old->st;
    old->exists =
        ::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (!old->exists) {
      if (errno == ENOENT) return true;
      *reason = SystemFailure("cannot examine the archive", errno);
      return false;
    }
    if (S_ISLNK(before.st_mode)) {
      *reason = reasons::kSymlink;
      return false;
    }
    if (!S_ISREG(before.st_mode)) {
      *reason = reasons::kNotRegular;
      return false;
    }
    // An archive that may not be written, when it is of another format, is
    // handed back all the same: its own archiver says first whether that
    // format can be written at all.
    const auto refuse_writing = [&](std::string why) {
      if (old->other_format) *old->other_format = FormatOfArchiveAt(dir, name);
      if (!old->other_format || *old->other_format == ArchiveFormat::kZip)
        *reason = std::move(why);
      return false;
    };
    // A sysop marks an archive read-only to protect it; that holds for
    // root too, though the directory would let the rename through.
    if ((before.st_mode & S_IWUSR) == 0)
      return refuse_writing(std::string(reasons::kReadOnly));
    // The same file pending under another name (a hard link).
    commits_.WaitForFile(before.st_dev, before.st_ino);
    Descriptor& archive = commit->old_archive;
    archive.Reset(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!archive.ok()) {
      int error = errno;
      if (error == EROFS) {
        return refuse_writing(std::string(reasons::kReadOnlyDisk));
      } else if (error == EACCES || error == EPERM || error == ETXTBSY) {
        return refuse_writing(std::string(reasons::kReadOnly));
      } else if (error == ELOOP) {
        *reason = reasons::kSymlink;
      } else {
        *reason = SystemFailure("cannot open the archive", error);
      }
      return false;
    }
    struct stat opened;
    if (::fstat(archive.get(), &opened) != 0) {
      *reason = SystemFailure("cannot examine the archive", errno);
      return false;
    }
    if (opened.st_ino != before.st_ino || opened.st_dev != before.st_dev) {
      *reason = "the archive changed while it was being opened";
      return false;
    }
    before = opened;
    old->bytes = std::make_shared<ArchiveBytes>(
        archive.get(), static_cast<uint64_t>(before.st_size));
    // Up to here the archiver of any format refuses alike; what follows is
    // for that format's archiver to ask.
    if (old->other_format) {
      *old->other_format = FormatOfBytes(*old->bytes);
      if (*old->other_format != ArchiveFormat::kZip) return false;
    }
    // The new version takes the place of one name only; the others would
    // keep the old archive.
    if (before.st_nlink > 1) {
      *reason = reasons::HardLinks(before.st_nlink);
      return false;
    }
    return LockArchive(archive.get(), reason) &&
           ReadAttributes(archive.get(), before, ids_, &old->attributes,
                          reason);
  }

  // Reads the old archive's layout and has libzip vet it. An archive with
  // streamed entries, whose local headers libzip's own check takes for
  // damage, is vetted on its central directory; its local headers were
  // checked by ReadLayout. So is one made from such an archive with its
  // streamed entries left out (`made_from_streamed`): a restore's.
  // `*doubtful` as LibzipAccepts sets it.
  static bool VetOldArchive(PendingCommit* commit, OldArchive* old,
                            std::string* reason, bool* doubtful,
                            bool made_from_streamed = false) {
    ArchiveBytes& file = *old->bytes;
    if (!ReadLayout(file, &old->layout, reason)) return false;
    const uint64_t count = old->layout.entries.size();
    if (!LibzipAccepts(file, count, Consistency::kStrict, reason, doubtful)) {
      if (!(made_from_streamed || old->layout.HasStreamedEntries()) ||
          reason->compare(reasons::kInconsistent) != 0)
        return false;
      old->consistency = Consistency::kCentralOnly;
      if (!LibzipAccepts(file, count, old->consistency, reason, doubtful))
        return false;
    }
    // Vetted as it is now, locked: the commit checks it is still so.
    commit->vetted = VettedFile::Of(old->st);
    return true;
  }

  // Takes the temporary file the new version is written to: a spare made
  // ahead for the archive's directory, or a new one.
  bool TakeTemporary(PendingCommit* commit, std::string* reason) {
    commit->temporary = std::make_unique<TemporaryFile>(commit->dir->get());
    int spare =
        spares_.Take(commit->dir, commit->dir_id.dev, commit->dir_id.ino);
    if (spare >= 0) {
      commit->temporary->Adopt(spare);
      return true;
    }
    return commit->temporary->Create(reason);
  }

  // Writes the new version to the temporary file and starts its write-back.
  // `*count` is the number of entries it holds; its size goes to the
  // commit, for the queue's bound.
  // With `ending`, a restore's: the archive's end records as they were.
  static bool WriteNew(PendingCommit* commit, const OldArchive& old,
                       const std::vector<bool>& keep,
                       const std::vector<NewEntry>& entries, uint64_t* count,
                       std::string* reason,
                       const ArchiveEnding* ending = nullptr) {
    const int out = commit->temporary->fd();
    if (!WriteNewVersion(commit->old_archive.get(), old.layout, keep, entries,
                         out, count, &commit->new_size, reason, ending))
      return false;
    // The check reads from the cache meanwhile.
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
  }

  // Checks the new version of `count` entries as the old one was checked,
  // by libzip and by this archiver's own reader. Touches nothing of the
  // archiver's, so that a commit thread may run it. A refusal sets
  // `*doubtful`: this archiver's own writer made the version, so that a
  // lack of memory libzip did not name explains it better than damage.
  static bool CheckNew(const PendingCommit& commit, const OldArchive& old,
                       uint64_t count, std::string* reason, bool* doubtful) {
    ArchiveBytes file(commit.temporary->fd(), commit.new_size);
    std::string check;
    Layout layout;
    bool ok = ReadLayout(file, &layout, &check) &&
              LibzipAccepts(file, count, old.consistency, &check);
    if (ok && layout.entries.size() != count) {
      check = reasons::kInconsistent;
      ok = false;
    }
    if (!ok) {
      // A lack of file handles or memory is said as it is: it says nothing
      // of the new version.
      const bool shortage = ShortageIn(check) != Shortage::kNone;
      *doubtful = !shortage;
      *reason = shortage ? check
                         : "the new version failed its check (" + check +
                               "); archive left as it was";
    }
    return ok;
  }

  // Gives the new version the old archive's attributes (those it has not
  // been given before it was written), or a new archive the mode a new file
  // gets.
  static bool SetAttributes(int out, const OldArchive& old, mode_t umask,
                            std::string* reason) {
    if (old.exists) return FinishAttributes(out, old.attributes, reason);
    if (::fchmod(out, 0666 & ~umask) != 0) {
      *reason = WriteFailure("cannot set the permissions", errno);
      return false;
    }
    return true;
  }

  // What PKZIP says of the update.
  static std::string Report(const std::string& path, bool existed,
                            const std::vector<NewEntry>& entries) {
    std::string messages;
    messages.append(existed ? "Updating ZIP: " : "Creating ZIP: ")
        .append(LastComponent(path))
        .append("\r\n");
    for (const NewEntry& e : entries) {
      int saved =
          e.size == 0
              ? 0
              : static_cast<int>(100 - std::min<uint64_t>(
                                           100, e.data.size() * 100 / e.size));
      messages.append(e.replaces ? "  Updating: " : "    Adding: ")
          .append(e.name)
          .append("  Deflating (" + std::to_string(saved) + "%), done.\r\n");
    }
    return messages;
  }

  // Makes one update on the calling thread; `*change` says what it did.
  // Without `messages`, PKZIP's report is not made.
  // With `other_format`, an archive whose first bytes name another format
  // is left as it is, and `*other_format` set to that format. `*doubtful`
  // is set where a refusal may have been a lack of memory libzip did not
  // name. With `later`, a commit handed to the queue tells it when it is
  // over.
  bool Update(const std::string& path, std::vector<MemberBytes> members,
              std::string* messages, ArchiveChange* change, std::string* reason,
              ArchiveFormat* other_format, bool* doubtful,
              LaterSteps* later = nullptr) {
    auto commit = std::make_unique<PendingCommit>();
    if (!OpenDirectory(path, commit.get(), reason)) return false;
    OldArchive old;
    old.other_format = other_format;
    if (!OpenOldArchive(commit.get(), &old, reason)) return false;
    if (old.exists && !VetOldArchive(commit.get(), &old, reason, doubtful))
      return false;
    // Deflated only once the archive is known to take them: an archive
    // refused above (no ZIP, held, read-only) costs no compression. Only a
    // lack of memory fails here, which no refusal above depends on.
    std::vector<NewEntry> entries;
    if (!PrepareEntries(std::move(members), &entries, reason)) return false;
    std::vector<bool> keep;
    if (!ChooseKept(old.layout, &entries, &keep, reason)) return false;
    if (old.exists && policy_.test_entries &&
        !TestEntryData(*old.bytes, reason))
      return false;
    *change = ArchiveChange::kUpdated;
    auto keeps_old = [this](const NewEntry& e) {
      return e.replaces && (policy_.keep_existing ||
                            (policy_.empty_keeps_existing && e.size == 0));
    };
    if (old.exists && std::any_of(entries.begin(), entries.end(), keeps_old)) {
      *change = ArchiveChange::kKept;
      return true;
    }
    bool holds = false;
    if (old.exists &&
        !HoldsAlready(*old.bytes, old.layout, entries, &holds, reason))
      return false;
    if (holds) {
      *change = ArchiveChange::kUnchanged;
      return true;
    }
    if (policy_.vet_only) return true;
    // The new version's file first: without a descriptor for it the update
    // is tried again, and the journal should not record it twice.
    if (!TakeTemporary(commit.get(), reason)) return false;
    uint64_t ticket = 0;
    if (policy_.journal && !RecordReplaced(path, old.bytes.get(), old.layout,
                                           keep, entries, &ticket, reason))
      return false;
    // Made ready before the update is handed over, and room for it made in
    // `*messages`: after that, running out of memory would report an
    // update that is made.
    std::string report;
    if (messages) {
      report = Report(path, old.exists, entries);
      messages->reserve(messages->size() + report.size());
    }
    if (!HandOver(std::move(commit), std::move(old), keep, entries,
                  policy_.journal, ticket, reason, doubtful, later))
      return false;
    if (messages) messages->append(report);
    return true;
  }

  // Tells the journal what the update replaces: the entries it writes, the
  // old entries it leaves out for them, read as they stand, with their
  // places and the bytes after them, and how the archive ends, so that an
  // undo can give back the archive's very bytes.
  bool RecordReplaced(const std::string& path, ArchiveBytes* old_file,
                      const Layout& layout, const std::vector<bool>& keep,
                      const std::vector<NewEntry>& entries, uint64_t* ticket,
                      std::string* reason) {
    ReplacedEntries replaced;
    replaced.archive_host_path = path;
    for (const NewEntry& e : entries)
      replaced.written.push_back({e.name, e.bytes});
    std::vector<uint64_t> local_place(layout.entries.size());
    for (size_t place = 0; place < layout.by_offset.size(); ++place)
      local_place[layout.by_offset[place]] = place;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
      if (keep[i]) continue;
      const OldEntry& e = layout.entries[i];
      SavedEntry saved;
      saved.name = e.record.name;
      saved.central_record = e.record.Write();
      saved.local_place = local_place[i];
      saved.central_place = i;
      if (!old_file->Read(
              e.record.local_offset,
              static_cast<size_t>(e.local_end - e.record.local_offset),
              &saved.local_part, reason) ||
          (e.extent_end > e.local_end &&
           !old_file->Read(e.local_end,
                           static_cast<size_t>(e.extent_end - e.local_end),
                           &saved.bytes_after, reason)))
        return false;
      replaced.saved.push_back(std::move(saved));
    }
    if (old_file) {
      ArchiveEnding& ending = replaced.ending.emplace();
      ending.directory_offset = layout.directory_offset;
      ending.directory_size = layout.directory_size;
      const uint64_t end = layout.directory_offset + layout.directory_size;
      std::string_view directory;
      std::string scratch;
      if (!old_file->Look(layout.directory_offset,
                          static_cast<size_t>(layout.directory_size),
                          &directory, &scratch, reason) ||
          !old_file->Read(end, static_cast<size_t>(old_file->size() - end),
                          &ending.records, reason))
        return false;
      ending.directory_crc = Crc32(directory);
    }
    return policy_.journal->Record(replaced, ticket, reason);
  }

  // Writes the new version and hands it to the commit queue (a new archive
  // is committed here and now), the record `ticket` of `journal`, if any,
  // made durable before it replaces its archive; `later`, if any, is told
  // when the queue's commit is over; a restore gives the archive's old
  // `ending`. On failure nothing is written.
  bool HandOver(std::unique_ptr<PendingCommit> commit, OldArchive old,
                const std::vector<bool>& keep,
                const std::vector<NewEntry>& entries, UpdateJournal* journal,
                uint64_t ticket, std::string* reason, bool* doubtful,
                LaterSteps* later = nullptr,
                const ArchiveEnding* ending = nullptr) {
    const bool existed = old.exists;
    uint64_t count = 0;
    if (!commit->temporary && !TakeTemporary(commit.get(), reason))
      return false;
    // The owner and extended attributes first, on the empty new version:
    // one that cannot be given refuses the update before it is written.
    if (existed &&
        !GiveOwnerAndExtended(commit->temporary->fd(), old.attributes, reason))
      return false;
    if (!WriteNew(commit.get(), old, keep, entries, &count, reason, ending))
      return false;
    // The record is synced after the new version, while the syncs of other
    // commits run: the file system joins them into fewer flushes.
    if (journal)
      commit->before_rename = [journal, ticket](std::string* why) {
        return journal->MakeDurable(ticket, why);
      };
    if (!existed) {
      // A new archive is checked and committed here and now, so that it
      // exists when Add returns, as whoever lists the directory next
      // expects.
      if (!CheckNew(*commit, old, count, reason, doubtful) ||
          !SetAttributes(commit->temporary->fd(), old, umask_, reason) ||
          !commits_.CommitHere(std::move(commit), reason))
        return false;
    } else {
      // The rest (the check of the new version, its attributes, the
      // journal made durable, fsync, rename) in the background; a failure
      // there is reported by FlushDirectory, the archive as it was.
      // What the check and the attributes need of the old archive is its
      // stat and how it was vetted; its layout, as large as its central
      // directory, is not kept while the update waits.
      old.layout = Layout();
      old.bytes.reset();
      commit->check = [old = std::move(old), count, umask = umask_](
                          PendingCommit& c, std::string* why) {
        return CheckNew(c, old, count, why, &c.doubtful) &&
               SetAttributes(c.temporary->fd(), old, umask, why);
      };
      if (later) commit->ended = later->over;
      commits_.Enqueue(std::move(commit));
      if (later) later->later = true;
    }
    return true;
  }

  // Whether the places of the written entries hold exactly the saved
  // entries (`*holds`): each with its central record (wherever it lies) and
  // its local part, byte for byte.
  static bool HoldsSaved(ArchiveBytes& file, const Layout& layout,
                         const ReplacedEntries& replaced, bool* holds,
                         std::string* reason) {
    *holds = false;
    std::vector<size_t> at;
    for (const WrittenEntry& w : replaced.written)
      for (size_t i : OldEntriesAt(layout, w.name))
        if (std::find(at.begin(), at.end(), i) == at.end()) at.push_back(i);
    if (at.size() != replaced.saved.size()) return true;
    std::vector<bool> matched(replaced.saved.size(), false);
    for (size_t i : at) {
      CentralRecord record = layout.entries[i].record;
      const uint64_t offset = record.local_offset;
      record.SetLocalOffset(0);
      const std::string central = record.Write();
      bool found = false;
      for (size_t k = 0; k < replaced.saved.size() && !found; ++k) {
        if (matched[k]) continue;
        CentralRecord saved;
        if (saved.Parse(replaced.saved[k].central_record) != Parsed::kOk)
          continue;
        saved.SetLocalOffset(0);
        if (saved.Write() != central) continue;
        std::string local;
        const std::string& want = replaced.saved[k].local_part;
        if (layout.entries[i].local_end - offset != want.size()) continue;
        if (!file.Read(offset, want.size(), &local, reason)) return false;
        if (local != want) continue;
        matched[k] = found = true;
      }
      if (!found) return true;
    }
    *holds = true;
    return true;
  }

  bool RestoreEntries(const ReplacedEntries& replaced, RestoreOutcome* outcome,
                      std::string* reason, bool* doubtful) {
    auto commit = std::make_unique<PendingCommit>();
    if (!OpenDirectory(replaced.archive_host_path, commit.get(), reason))
      return false;
    OldArchive old;
    if (!OpenOldArchive(commit.get(), &old, reason)) return false;
    if (!old.exists) {
      *outcome = RestoreOutcome::kChangedSince;
      return true;
    }
    // The archive before the run, streamed entries and all, was vetted on
    // its central directory where their local headers did not match it;
    // so are the version the run made of it and its restored version,
    // which is that archive again.
    bool streamed = std::any_of(
        replaced.saved.begin(), replaced.saved.end(), [](const SavedEntry& s) {
          LocalHeader local;
          return local.Parse(s.local_part) == Parsed::kOk &&
                 (local.flags & kFlagDataDescriptor) != 0;
        });
    if (!VetOldArchive(commit.get(), &old, reason, doubtful, streamed))
      return false;
    streamed = streamed || old.layout.HasStreamedEntries();
    // What the update wrote, as an Add of it would see it held.
    std::vector<NewEntry> written;
    for (const WrittenEntry& w : replaced.written) {
      NewEntry e;
      e.name = w.name;
      e.bytes = w.bytes;
      e.size = w.bytes.size();
      e.crc = static_cast<uint32_t>(crc32(
          crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(w.bytes.data()),
          static_cast<uInt>(w.bytes.size())));
      written.push_back(std::move(e));
    }
    bool holds = false;
    if (!HoldsAlready(*old.bytes, old.layout, written, &holds, reason))
      return false;
    if (!holds) {
      bool as_before = false;
      if (!HoldsSaved(*old.bytes, old.layout, replaced, &as_before, reason))
        return false;
      *outcome =
          as_before ? RestoreOutcome::kAsBefore : RestoreOutcome::kChangedSince;
      return true;
    }
    *outcome = RestoreOutcome::kRestored;
    std::vector<bool> keep(old.layout.entries.size(), true);
    for (const NewEntry& e : written)
      for (size_t i : OldEntriesAt(old.layout, e.name)) keep[i] = false;
    // Each saved entry goes back where it stood, and the archive's end as it
    // was: the archive is then its very bytes before the run, provided
    // nothing else has changed it since. An older journal's entries, which
    // have no places, go last.
    std::vector<NewEntry> entries;
    for (const SavedEntry& saved : replaced.saved) {
      NewEntry e;
      e.name = saved.name;
      e.saved_local_part = saved.local_part;
      e.saved_bytes_after = saved.bytes_after;
      e.local_place = saved.local_place;
      e.central_place = saved.central_place;
      CentralRecord record;
      if (record.Parse(saved.central_record) != Parsed::kOk) {
        *reason = "the journal's record of " + saved.name + " is damaged";
        return false;
      }
      e.saved_record = std::move(record);
      entries.push_back(std::move(e));
    }
    if (streamed) old.consistency = Consistency::kCentralOnly;
    if (policy_.vet_only) return true;
    // A restore is recorded in no journal.
    return HandOver(std::move(commit), std::move(old), keep, entries, nullptr,
                    0, reason, doubtful, /*later=*/nullptr,
                    replaced.ending ? &*replaced.ending : nullptr);
  }

  const ArchiverPolicy policy_;
  const bool hand_back_;
  ArchiveChange change_ = ArchiveChange::kUpdated;
  const mode_t umask_ = ReadUmask();
  // The process's user and group, which do not change while it runs.
  const ProcessIds ids_ = ProcessIds::Now();
  // The directory of the last update opened, by its folder's name.
  std::mutex folder_mutex_;
  std::string folder_;
  std::shared_ptr<const Descriptor> folder_dir_;
  DirectoryId folder_id_;
  // What the archiver ran short of; declared before the parts that note it.
  Shortages shortages_;
  bool fitted_ = false;  // the pools sized, with the first update
  // Declared before the queue, so that it outlives the commits that hand it
  // the replaced archives.
  BackgroundCloser closer_{shortages_};
  CommitQueue commits_{closer_, shortages_};
  SpareTemporaries spares_{shortages_};
  // The updates begun; declared after the queue, so that the pool's threads
  // end before it does.
  UpdatePool updates_{
      {[this](size_t threads) { return shortages_.Scaled(threads); },
       [this] { shortages_.Met(Shortage::kThreads); }, [this] { Settle(); }},
      kMaxBegun,
      reasons::kOutOfMemory};
};

}  // namespace
}  // namespace veskar::zip

namespace veskar {

std::unique_ptr<Archiver> MakeZipArchiver(ArchiverPolicy policy) {
  return std::make_unique<zip::ZipArchiver>(policy, false);
}

std::unique_ptr<Archiver> MakeZipArchiverHandingBack(ArchiverPolicy policy) {
  return std::make_unique<zip::ZipArchiver>(policy, true);
}

}  // namespace veskar
