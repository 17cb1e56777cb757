#include "archive/programs/program_archiver.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/format_record.h"
#include "archive/programs/program_format.h"
#include "archive/programs/update_workers.h"
#include "archive/programs/work_folder.h"
#include "archive/zip/zip_attributes.h"
#include "archive/zip/zip_commit.h"
#include "archive/zip/zip_format.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"
#include "base/folder_sync.h"
#include "base/path.h"

namespace veskar {

namespace {

using zip::Descriptor;

// What an update does at one place of the archive: puts `bytes` there as
// `entry_name`, or, without bytes, leaves the place empty.
struct PlaceChange {
  std::string entry_name;
  std::optional<std::string> bytes;
  // The modification time of the file the bytes came from; none: now.
  std::optional<struct timespec> mtime = std::nullopt;
};

// Names a program is given on its command line: plain file names that no
// program reads as an option, a list file, a pattern or a path.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '-' || name[0] == '@' ||
      name[0] == '.')
    return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '$' ||
          c == '~' || c == '!' || c == '#' || c == '(' || c == ')'))
      return false;
  return true;
}

// An entry's name as a program may be given it: a plain name, or one after
// tar's "./", which is harmless.
bool PlainEntryName(const std::string& name) {
  return PlainName(name.starts_with("./") ? name.substr(2) : name);
}

bool ReadWhole(int fd, std::string* out, std::string* reason) {
  out->clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = zip::SystemFailure("cannot read", errno);
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// Writes a new entry's file, readable by all as an extracted FILE_ID.DIZ
// should be (the programs keep the mode), dated as its source.
bool WriteMemberFile(int dir_fd, const std::string& name,
                     const PlaceChange& change, std::string* reason) {
  Descriptor fd(::openat(dir_fd, name.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
  if (!fd.ok() || ::fchmod(fd.get(), 0644) != 0) {
    *reason = zip::WriteFailure("cannot write in the work folder", errno);
    return false;
  }
  if (!zip::WriteAt(fd.get(), 0, *change.bytes, reason)) return false;
  if (change.mtime) {
    const struct timespec times[2] = {*change.mtime, *change.mtime};
    if (::futimens(fd.get(), times) != 0) {
      *reason = zip::WriteFailure("cannot date the new entry", errno);
      return false;
    }
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// One archive's work: the archive open as it was found, the work folder
// with its copy, and the program calls made there. The folder goes with
// the session. Everything in the folder is reached through its descriptor
// alone, so that what a program made is read from the folder it ran in,
// wherever the folder's name has been moved to meanwhile. A name found
// moved after a program ran is told to the user in `*messages`, if given.
class Session {
 public:
  // A program killed at its time limit is named in `*hung`.
  Session(const ProgramFormat& format, ProgramRunner& runner,
          const ArchiverPolicy& policy, const std::string& archive_path,
          std::string* hung, std::string* messages = nullptr)
      : format_(format),
        runner_(runner),
        policy_(policy),
        hung_(hung),
        archive_path_(archive_path),
        dir_path_(FolderOf(archive_path)),
        base_(LastComponent(archive_path)),
        messages_(messages) {}

  // Opens the archive and copies it into a new work folder: beside it,
  // or, vetting only, in the temporary folder, so that the area is left
  // untouched.
  bool Begin(std::string* reason) {
    dir_fd_.Reset(
        ::open(dir_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd_.ok()) {
      *reason = zip::SystemFailure("cannot open the archive's folder", errno);
      return false;
    }
    if (!OpenArchive(reason)) return false;
    if (!MakeWorkFolder(reason)) return false;
    return Copy(reason);
  }

  // Runs the program's own test on the copy.
  bool Test(std::string* reason) {
    return Run(format_.test(format_.copy_name), work_.fd(), reason);
  }

  // The copy's listing, whatever its length: the program's standard output
  // goes to a file of the work folder, nameless once opened, read back
  // whole.
  bool List(Listing* listing, std::string* reason) {
    if (format_.headers_list) return ListHeaders(listing, reason);
    static constexpr char kListed[] = "VESKAR.NEW.LST";
    Descriptor out(::openat(work_.fd(), kListed,
                            O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (!out.ok() || ::unlinkat(work_.fd(), kListed, 0) != 0) {
      *reason = zip::WriteFailure("cannot write in the work folder", errno);
      return false;
    }
    if (!Run(format_.list(format_.copy_name), work_.fd(), reason, out.get()))
      return false;
    std::string output;
    if (::lseek(out.get(), 0, SEEK_SET) != 0) {
      *reason = zip::SystemFailure("cannot read the listing", errno);
      return false;
    }
    if (!ReadWhole(out.get(), &output, reason)) return false;
    listing->entries.clear();
    listing->comment.clear();
    if (!format_.read_listing(output, &listing->entries, reason)) return false;
    if (!format_.read_headers) return true;
    ArchiveHeaders headers;
    if (!ReadCopyHeaders(&headers, reason)) return false;
    if (headers.entries.size() != listing->entries.size()) {
      *reason = "the headers and the listing do not agree";
      return false;
    }
    for (size_t i = 0; i < headers.entries.size(); ++i) {
      ListedEntry& entry = listing->entries[i];
      if (headers.entries[i].name != entry.name ||
          (headers.entries[i].size && *headers.entries[i].size != entry.size)) {
        *reason = "the headers and the listing do not agree";
        return false;
      }
      entry.crc = headers.entries[i].crc;
      entry.comment = std::move(headers.entries[i].comment);
    }
    listing->comment = std::move(headers.comment);
    return true;
  }

  // The headers of the copy, as the format reads them.
  bool ReadCopyHeaders(ArchiveHeaders* headers, std::string* reason) {
    Descriptor fd(::openat(work_.fd(), std::string(format_.copy_name).c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
      *reason = zip::SystemFailure("cannot open the copy", errno);
      return false;
    }
    return format_.read_headers(fd.get(), headers, reason);
  }

  // The copy's listing from its headers alone, where they tell all.
  bool ListHeaders(Listing* listing, std::string* reason) {
    ArchiveHeaders headers;
    if (!ReadCopyHeaders(&headers, reason)) return false;
    listing->entries.clear();
    for (HeaderEntry& h : headers.entries) {
      if (!h.size) {
        *reason = "the headers do not tell the size of " + h.name;
        return false;
      }
      listing->entries.push_back(
          {std::move(h.name), *h.size, h.crc, false, std::move(h.comment)});
    }
    listing->comment = std::move(headers.comment);
    return true;
  }

  // The bytes of the copy's entry `name`, extracted in a folder of their
  // own inside the work folder, and, if asked, the time the program gave
  // the file: the entry's stored time.
  bool Extract(const std::string& name, std::string* bytes, std::string* reason,
               struct timespec* mtime = nullptr) {
    // Only a name that stays in the folder it is extracted in, whatever
    // the program makes of "..", "/" or a backslash.
    if (!PlainEntryName(name)) {
      *reason = "the archive holds an entry named " + name +
                ", which is not extracted";
      return false;
    }
    const std::string sub = "X" + std::to_string(extractions_++);
    if (::mkdirat(work_.fd(), sub.c_str(), 0700) != 0) {
      *reason = zip::WriteFailure("cannot make a folder to extract in", errno);
      return false;
    }
    // Inside the work folder, which no one else may enter: its ".." is the
    // work folder, where the copy is.
    Descriptor sub_fd(
        ::openat(work_.fd(), sub.c_str(),
                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub_fd.ok()) {
      *reason = zip::SystemFailure("cannot open a folder to extract in", errno);
      return false;
    }
    if (!Run(format_.extract.Expand("../" + std::string(format_.copy_name),
                                    name),
             sub_fd.get(), reason))
      return false;
    // The one file it made, in whatever letter case the program gave it.
    std::vector<std::string> made;
    NamesIn(sub_fd.get(), &made);
    if (made.size() != 1) {
      *reason = std::string(format_.extract.program()) + " did not extract " +
                name + " alone";
      return false;
    }
    Descriptor fd(::openat(sub_fd.get(), made[0].c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Not a link of any kind: what is read must be the entry's own bytes.
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1) {
      *reason = "what was extracted as " + name + " is not a file";
      return false;
    }
    if (mtime) *mtime = st.st_mtim;
    return ReadWhole(fd.get(), bytes, reason);
  }

  // Makes each change on the copy, with the program: every old entry at a
  // changed place, in any spelling, is removed first (or left out by the
  // add command, where the files bear names of their own), then the files
  // are added; places left empty are removed. No program is left to decide
  // whether a name in another letter case is the same entry: jlha and arc
  // would keep both, and tar appends beside any.
  bool Change(const Listing& old, const std::vector<PlaceChange>& changes,
              std::string* reason) {
    std::vector<NewFile> files;
    std::vector<std::string> removed, left_out;
    auto add_once = [&](std::vector<std::string>* names, const std::string& n) {
      if (std::find(names->begin(), names->end(), n) == names->end())
        names->push_back(n);
    };
    for (size_t i = 0; i < changes.size(); ++i) {
      const PlaceChange& c = changes[i];
      for (const ListedEntry& e : old.entries)
        if (!e.folder && zip::SamePlace(e.name, c.entry_name) &&
            !(c.bytes && ReplacedByAdd(old, e.name, c.entry_name)))
          add_once(
              c.bytes && !format_.files_bear_entry_names ? &left_out : &removed,
              e.name);
      if (!c.bytes) continue;
      NewFile file{c.entry_name, format_.files_bear_entry_names
                                     ? c.entry_name
                                     : "VESKAR.NEW" + std::to_string(i)};
      if (!WriteMemberFile(work_.fd(), file.file_name, c, reason)) return false;
      files.push_back(std::move(file));
    }
    for (const std::string& name : removed)
      if (!PlainEntryName(name)) {
        *reason = "cannot give the entry name " + name + " to " +
                  std::string(format_.remove.program());
        return false;
      }
    std::vector<std::string> file_names;
    for (const NewFile& f : files) file_names.push_back(f.file_name);
    if (!removed.empty() &&
        !Step(format_.remove.Expand(format_.copy_name, {}, {}, removed,
                                    format_.spellings),
              reason))
      return false;
    if (!files.empty() &&
        !Step(format_.add.Expand(format_.copy_name, {}, file_names, left_out),
              reason))
      return false;
    for (const NewFile& f : files)
      if (::unlinkat(work_.fd(), f.file_name.c_str(), 0) != 0) {
        *reason = zip::SystemFailure("cannot clean the work folder", errno);
        return false;
      }
    return true;
  }

  // Whether the changed copy is the old archive with `changes` made and
  // nothing else: its program's test passes (its listing, where that is
  // the test), it keeps the archive's comment, its listing holds every old
  // entry of another place (folders among them) with the same name, size,
  // CRC and comment, one entry of each changed place, and each is exactly
  // its bytes: listed with their CRC, which the test has checked, or else
  // extracted and compared.
  bool Check(const Listing& old, const std::vector<PlaceChange>& changes,
             std::string* reason) {
    if (!format_.listing_tests && !Test(reason)) {
      *reason = "the new version fails its test: " + *reason;
      return false;
    }
    Listing now;
    if (!List(&now, reason)) {
      if (format_.listing_tests)
        *reason = "the new version fails its test: " + *reason;
      return false;
    }
    if (now.comment != old.comment) {
      *reason = "the new version does not keep the archive's comment";
      return false;
    }
    auto changed = [&](const ListedEntry& e) {
      for (const PlaceChange& c : changes)
        if (!e.folder && zip::SamePlace(e.name, c.entry_name)) return true;
      return false;
    };
    // The new entries by name, so that an archive of many thousands is
    // compared in one pass.
    std::unordered_multimap<std::string, size_t> by_name;
    for (size_t i = 0; i < now.entries.size(); ++i)
      by_name.emplace(NameKey(now.entries[i].name), i);
    std::vector<bool> matched(now.entries.size(), false);
    for (const ListedEntry& e : old.entries) {
      if (changed(e)) continue;
      bool found = false;
      auto [first, last] = by_name.equal_range(NameKey(e.name));
      for (auto it = first; it != last && !found; ++it) {
        const ListedEntry& n = now.entries[it->second];
        if (!matched[it->second] && SameName(n.name, e.name) &&
            n.size == e.size && n.crc == e.crc && n.folder == e.folder &&
            n.comment == e.comment)
          found = matched[it->second] = true;
      }
      if (!found) {
        *reason = "the new version does not hold " + e.name + " as it was";
        return false;
      }
    }
    for (const PlaceChange& c : changes) {
      std::vector<size_t> at;
      for (size_t i = 0; i < now.entries.size(); ++i)
        if (!now.entries[i].folder &&
            zip::SamePlace(now.entries[i].name, c.entry_name))
          at.push_back(i);
      if (!c.bytes) {
        if (!at.empty()) {
          *reason = "the new version still holds " + c.entry_name;
          return false;
        }
        continue;
      }
      const ListedEntry* entry = at.size() == 1 ? &now.entries[at[0]] : nullptr;
      if (!entry || !SameName(entry->name, c.entry_name) ||
          entry->size != c.bytes->size()) {
        *reason = "the new version does not hold " + c.entry_name +
                  " once, of its size";
        return false;
      }
      matched[at[0]] = true;
      // The program's test has checked the entry's bytes by its CRC.
      if (format_.listed_crc != ListedCrc::kNone && entry->crc &&
          *entry->crc == CrcOf(format_.listed_crc, *c.bytes))
        continue;
      std::string bytes;
      if (!Extract(entry->name, &bytes, reason)) return false;
      if (bytes != *c.bytes) {
        *reason = c.entry_name + " in the new version is not what was added";
        return false;
      }
    }
    for (size_t i = 0; i < now.entries.size(); ++i)
      if (!matched[i]) {
        *reason = "the new version holds " + now.entries[i].name +
                  ", which it should not";
        return false;
      }
    return true;
  }

  // Puts the changed copy in place of the archive: with the archive's
  // owner, extended attributes, mode and times, synced, the journal's
  // record durable, and only if the archive is still the file copied.
  bool Commit(const uint64_t* ticket, std::string* reason) {
    std::string name(format_.copy_name);
    if (format_.pack && !Pack(&name, reason)) return false;
    zip::FileAttributes attributes;
    if (!zip::ReadAttributes(archive_fd_.get(), found_, &attributes, reason))
      return false;
    Descriptor fd(
        ::openat(work_.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
      *reason = zip::SystemFailure("cannot open the new version", errno);
      return false;
    }
    if (!zip::GiveOwnerAndExtended(fd.get(), attributes, reason) ||
        !zip::FinishAttributes(fd.get(), attributes, reason))
      return false;
    if (::fsync(fd.get()) != 0) {
      *reason = zip::WriteFailure("cannot flush the new version", errno);
      return false;
    }
    if (ticket && policy_.journal &&
        !policy_.journal->MakeDurable(*ticket, reason))
      return false;
    struct stat now;
    if (::fstatat(dir_fd_.get(), base_.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !SameFile(now, found_)) {
      *reason = "the archive changed while it was being updated";
      return false;
    }
    if (::renameat(work_.fd(), name.c_str(), dir_fd_.get(), base_.c_str()) !=
        0) {
      *reason = zip::WriteFailure("cannot replace the archive", errno);
      return false;
    }
    // The rename made durable at once: each update here costs several
    // program runs, beside which one sync of the folder is nothing. Should
    // it fail, the archive is replaced but may not stay so after a crash:
    // the update is reported failed, its journal record there for an undo.
    return SyncFolder(dir_fd_.get(), reason, "the archive's folder");
  }

  // Whether the add command replaces the one old entry at `place`, named
  // `name`, by a file of the same name: where it does not append beside
  // it, the names compare in their exact case and no other entry is there,
  // it need not be removed first.
  bool ReplacedByAdd(const Listing& old, const std::string& name,
                     const std::string& place) const {
    if (format_.add_appends || format_.listing_folds_case ||
        !format_.files_bear_entry_names || name != place)
      return false;
    size_t at_place = 0;
    for (const ListedEntry& e : old.entries)
      if (!e.folder && zip::SamePlace(e.name, place)) ++at_place;
    return at_place == 1;
  }

  bool SameName(const std::string& a, const std::string& b) const {
    return NameKey(a) == NameKey(b);
  }

  // Whether the listing may show `name` for a name in capitals.
  bool MayBeFolded(const std::string& name) const {
    return format_.listing_folds_case &&
           std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return std::isupper(c); });
  }

  // What a name is compared by: itself, or, where the listing folds the
  // letter case, its small letters.
  std::string NameKey(const std::string& name) const {
    if (!format_.listing_folds_case) return name;
    std::string key = name;
    for (char& c : key)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
  }

 private:
  // Opens and locks the archive, refusing what a sysop would not have
  // changed, in the ZIP archiver's words: a symbolic link, a special file,
  // a read-only archive, one of several hard links, one another program
  // holds locked.
  bool OpenArchive(std::string* reason) {
    struct stat before;
    if (::fstatat(dir_fd_.get(), base_.c_str(), &before, AT_SYMLINK_NOFOLLOW) !=
        0) {
      *reason = zip::SystemFailure("cannot examine the archive", errno);
      return false;
    }
    if (S_ISLNK(before.st_mode)) {
      *reason = zip::reasons::kSymlink;
      return false;
    }
    if (!S_ISREG(before.st_mode)) {
      *reason = zip::reasons::kNotRegular;
      return false;
    }
    if ((before.st_mode & S_IWUSR) == 0) {
      *reason = zip::reasons::kReadOnly;
      return false;
    }
    // Open for writing, as the ZIP archiver does, though only read: the
    // write lock needs it, and a file the process may not write is one it
    // must not replace. Vetting only, a read does.
    const int mode = policy_.vet_only ? O_RDONLY : O_RDWR;
    archive_fd_.Reset(
        ::openat(dir_fd_.get(), base_.c_str(), mode | O_NOFOLLOW | O_CLOEXEC));
    if (!archive_fd_.ok()) {
      const int error = errno;
      *reason = error == EROFS   ? zip::reasons::kReadOnlyDisk
                : error == ELOOP ? zip::reasons::kSymlink
                : error == EACCES || error == EPERM || error == ETXTBSY
                    ? zip::reasons::kReadOnly
                    : zip::SystemFailure("cannot open the archive", error);
      return false;
    }
    if (::fstat(archive_fd_.get(), &found_) != 0) {
      *reason = zip::SystemFailure("cannot examine the archive", errno);
      return false;
    }
    if (found_.st_ino != before.st_ino || found_.st_dev != before.st_dev) {
      *reason = "the archive changed while it was being opened";
      return false;
    }
    if (found_.st_nlink > 1) {
      *reason = zip::reasons::HardLinks(found_.st_nlink);
      return false;
    }
    // Vetting only, the archive is open for reading, which takes no write
    // record lock: the flock alone tells whether another program has it.
    return zip::LockArchive(archive_fd_.get(), reason);
  }

  // Makes the work folder in the archive's folder, held open, or, vetting
  // only, in the temporary folder.
  bool MakeWorkFolder(std::string* reason) {
    static std::atomic<unsigned> counter{0};
    Descriptor tmp_fd;
    if (policy_.vet_only) {
      const char* tmp = std::getenv("TMPDIR");
      tmp_fd.Reset(::open(tmp && *tmp == '/' ? tmp : "/tmp",
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!tmp_fd.ok()) {
        *reason = zip::SystemFailure("cannot open the temporary folder", errno);
        return false;
      }
    }
    return work_.Make(policy_.vet_only ? tmp_fd.get() : dir_fd_.get(),
                      WorkFolderName(counter++), reason);
  }

  // Clones the archive into the work folder where the file system shares
  // blocks (FICLONE), else copies it.
  bool Copy(std::string* reason) {
    Descriptor copy(::openat(work_.fd(), std::string(format_.copy_name).c_str(),
                             O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (!copy.ok()) {
      *reason = zip::WriteFailure("cannot copy the archive", errno);
      return false;
    }
    if (format_.unpack)
      return format_.unpack(archive_fd_.get(), copy.get(), reason);
    if (::ioctl(copy.get(), FICLONE, archive_fd_.get()) == 0) return true;
    return zip::CopyRange(archive_fd_.get(), 0, copy.get(), 0,
                          static_cast<uint64_t>(found_.st_size), reason);
  }

  // Packs the changed copy named `*name` into the archive's own form, as
  // VESKAR.NEW in the work folder, which then is `*name`: a name no new
  // entry's file bears, as no entry may (ReadMembers).
  bool Pack(std::string* name, std::string* reason) {
    static constexpr char kPacked[] = "VESKAR.NEW";
    Descriptor copy(::openat(work_.fd(), name->c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!copy.ok()) {
      *reason = zip::SystemFailure("cannot open the new version", errno);
      return false;
    }
    Descriptor packed(::openat(work_.fd(), kPacked,
                               O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (!packed.ok()) {
      *reason = zip::WriteFailure("cannot write in the work folder", errno);
      return false;
    }
    if (!format_.pack(archive_fd_.get(), copy.get(), packed.get(), reason))
      return false;
    *name = kPacked;
    return true;
  }

  // Runs one program step whose new version may be a new file: it then
  // takes the copy's name, for the next step and the commit.
  bool Step(const std::vector<std::string>& argv, std::string* reason) {
    if (!Run(argv, work_.fd(), reason)) return false;
    if (format_.new_name == format_.copy_name) return true;
    if (::renameat(work_.fd(), std::string(format_.new_name).c_str(),
                   work_.fd(), std::string(format_.copy_name).c_str()) != 0) {
      *reason = argv[0] + " made no new version";
      return false;
    }
    return true;
  }

  // Runs one program; `output_fd`, if given, takes its standard output,
  // whose end joins its other words in the reason of a failure.
  bool Run(const std::vector<std::string>& argv, int folder_fd,
           std::string* reason, int output_fd = -1) {
    // A second more for each MiB of the archive: 7zz recompresses a whole
    // solid block, jlha and tar copy every entry.
    ProgramCall call{
        argv, folder_fd,
        policy_.program_time_limit + std::chrono::seconds(found_.st_size >> 20),
        policy_.interruption, output_fd};
    // Once a signal has asked the run to end, no step begins, and one at
    // work is stopped: the copy goes with the session, the archive as it
    // was.
    const bool asked_to_end =
        policy_.interruption && policy_.interruption->Signal() != 0;
    ProgramOutcome outcome;
    if (!asked_to_end) outcome = runner_.Run(call);
    NoteIfMoved(argv[0]);
    if (asked_to_end || outcome.interrupted) {
      *reason = zip::reasons::kInterrupted;
      return false;
    }
    if (!outcome.Succeeded()) {
      if (output_fd >= 0) outcome.output = EndOf(output_fd) + outcome.output;
      *reason = WhyProgramFailed(call, outcome, ShownNames());
      if (outcome.timed_out) *hung_ = argv[0];
      return false;
    }
    return true;
  }

  // The last few KiB written to the file open as `fd`.
  static std::string EndOf(int fd) {
    constexpr off_t kEnd = 4096;
    struct stat st;
    std::string end;
    if (::fstat(fd, &st) != 0) return end;
    const off_t from = st.st_size > kEnd ? st.st_size - kEnd : 0;
    std::string why;
    zip::ReadAt(fd, static_cast<uint64_t>(from),
                static_cast<size_t>(st.st_size - from), &end, &why);
    return end;
  }

  // The work folder's name led elsewhere after `program` ran: someone
  // moved it. Nothing depends on the name, so the update goes on; the user
  // is told once.
  void NoteIfMoved(const std::string& program) {
    if (moved_ || work_.InPlace()) return;
    moved_ = true;
    if (messages_)
      *messages_ += "The work folder " + work_.name() +
                    " was moved away while " + program +
                    " ran; the update was made in it all the same.\n";
  }

  // The names the program is given for the archive, and the archive's own
  // name, which its words should show instead.
  std::vector<ShownName> ShownNames() const {
    return {{std::string(format_.copy_name), base_},
            {std::string(format_.new_name), base_}};
  }

  const ProgramFormat& format_;
  ProgramRunner& runner_;
  const ArchiverPolicy& policy_;
  std::string* const hung_;
  const std::string archive_path_;
  const std::string dir_path_;
  const std::string base_;
  std::string* const messages_;
  Descriptor dir_fd_;
  Descriptor archive_fd_;
  struct stat found_ {};
  // Removed, with all in it, before the archive's lock is let go.
  WorkFolder work_;
  unsigned extractions_ = 0;
  bool moved_ = false;
};

// The file entries of `listing` at `place`.
std::vector<const ListedEntry*> AtPlace(const Listing& listing,
                                        const std::string& place) {
  std::vector<const ListedEntry*> at;
  for (const ListedEntry& e : listing.entries)
    if (!e.folder && zip::SamePlace(e.name, place)) at.push_back(&e);
  return at;
}

// A saved entry's stored time, as its journal record keeps it (in the
// place of a ZIP entry's central record): seconds and nanoseconds since
// the epoch, "762870840.000000000". Given to the file the program adds,
// it is the entry's time in every format.
std::string TimeText(const struct timespec& time) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld",
                static_cast<long long>(time.tv_sec), time.tv_nsec);
  return text;
}

// None for a record that keeps no time: the entry is dated now.
std::optional<struct timespec> TimeOfText(const std::string& text) {
  const size_t dot = text.find('.');
  uint64_t seconds = 0, nanoseconds = 0;
  if (dot == std::string::npos || text.size() != dot + 10 ||
      !listing::Decimal(std::string_view(text).substr(0, dot), &seconds) ||
      !listing::Decimal(std::string_view(text).substr(dot + 1), &nanoseconds) ||
      seconds > static_cast<uint64_t>(INT64_MAX))
    return std::nullopt;
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(nanoseconds);
  return time;
}

// What updates of one archive have in common whatever its path's spelling:
// its name in capitals. Updates of one name go one after the other.
std::string ArchiveKey(const std::string& path) {
  std::string key = LastComponent(path);
  for (char& c : key)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Runs each call with another runner, and tells whether the programs
// answered: one ran, and none was killed at its limit or stopped for a
// signal.
class AnswerWatch final : public ProgramRunner {
 public:
  explicit AnswerWatch(ProgramRunner& runner) : runner_(runner) {}
  ProgramOutcome Run(const ProgramCall& call) override {
    ProgramOutcome outcome = runner_.Run(call);
    ran_ = ran_ || outcome.ran;
    stopped_ = stopped_ || outcome.timed_out || outcome.interrupted;
    return outcome;
  }
  bool Answered() const { return ran_ && !stopped_; }

 private:
  ProgramRunner& runner_;
  bool ran_ = false;
  bool stopped_ = false;
};

// Updates are made one archive after another by Add, or, begun by
// BeginAdd, several archives at once on the threads of an UpdateWorkers
// while the calling thread waits for them, each archive's in the order
// begun. Add, BeginAdd, FinishAdds and FlushDirectory are called from one
// thread; the calls that read or change an archive first wait for the
// updates of its name begun before them.
class ProgramArchiver final : public Archiver {
 public:
  ProgramArchiver(const FormatRecord& record, ArchiverPolicy policy,
                  ProgramRunner* runner, std::shared_ptr<UpdateGate> gate)
      : record_(record),
        format_(record.program),
        policy_(policy),
        own_runner_(runner ? nullptr : MakeRealProgramRunner()),
        runner_(runner ? *runner : *own_runner_),
        gate_(gate ? std::move(gate) : std::make_shared<UpdateGate>()) {}
  // The updates begun are made before anything they use goes.
  ~ProgramArchiver() override { workers_.reset(); }
  ProgramArchiver(const ProgramArchiver&) = delete;
  ProgramArchiver& operator=(const ProgramArchiver&) = delete;

  bool Add(const std::string& archive_host_path,
           const std::vector<ArchiveMember>& members, std::string* messages,
           std::string* reason) override {
    WaitForBegun(ArchiveKey(archive_host_path));
    if (Hung(reason)) return false;
    std::vector<PlaceChange> changes;
    if (!ReadMembers(members, &changes, reason)) return false;
    ArchiveChange change = ArchiveChange::kUpdated;
    if (!Update(archive_host_path, std::move(changes), messages, &change,
                reason, nullptr, runner_))
      return false;
    last_change_ = change;
    return true;
  }

  ArchiveChange last_change() const override { return last_change_; }

  // The members are read here; the update is made on a worker thread, as
  // Add would make it, once this thread waits for it (FinishAdds,
  // FlushDirectory, or a call on its archive: UpdateGate tells why),
  // unless a signal has asked the run to end by the time its turn comes:
  // it is then refused as interrupted, its archive untouched. One that
  // ran short of files, processes or memory before its journal record was
  // made is made again alone.
  void BeginAdd(const std::string& archive_host_path,
                const std::vector<ArchiveMember>& members) override {
    std::vector<PlaceChange> changes;
    std::string unread;
    if (!ReadMembers(members, &changes, &unread) && unread.empty())
      unread = "the file to add could not be read";
    if (!workers_) workers_ = std::make_unique<UpdateWorkers>(*gate_);
    workers_->Begin(
        ArchiveKey(archive_host_path),
        [this, archive_host_path, changes = std::move(changes), unread] {
          UpdateWorkers::Made made;
          AddOutcome& outcome = made.outcome;
          if (policy_.interruption && policy_.interruption->Signal() != 0) {
            outcome.reason = zip::reasons::kInterrupted;
            return made;
          }
          if (Hung(&outcome.reason)) return made;
          if (!unread.empty()) {
            outcome.reason = unread;
            return made;
          }
          AnswerWatch watch(runner_);
          bool recorded = false;
          outcome.added =
              Update(archive_host_path, changes, nullptr, &outcome.change,
                     &outcome.reason, &recorded, watch);
          // Worth another try only while the archive and the journal are
          // as they were.
          if (!outcome.added && !recorded)
            made.short_of = ShortageOfUpdate(outcome.reason);
          made.answered = watch.Answered();
          return made;
        });
  }

  std::vector<AddOutcome> FinishAdds(
      const AddsProgress& progress = {}) override {
    if (!workers_) return {};
    return workers_->Finish(progress);
  }

  size_t AddsDone() const override { return workers_ ? workers_->Done() : 0; }

  // Each update is complete, its folder synced, when it is done: the
  // updates begun are waited for.
  std::vector<ArchiveFailure> FlushDirectory(const std::string&) override {
    WaitForBegun("");
    return {};
  }

  std::vector<std::string> TakeRemarks() override {
    return gate_->TakeRemarks();
  }

 private:
  // Makes the update of `changes` (the members read) on the archive, as
  // Add tells it; `*recorded`, if given, says whether its journal record
  // was made. The programs run with `runner`.
  bool Update(const std::string& archive_host_path,
              std::vector<PlaceChange> changes, std::string* messages,
              ArchiveChange* change, std::string* reason, bool* recorded,
              ProgramRunner& runner) {
    if (Hung(reason)) return false;
    HungNote hung(*this);
    Session session(format_, runner, policy_, archive_host_path, &hung.program,
                    messages);
    if (!session.Begin(reason)) return false;
    if (policy_.test_entries && !session.Test(reason)) {
      *reason = "the archive fails its test: " + *reason;
      return false;
    }
    Listing old;
    if (!session.List(&old, reason)) return false;
    for (const PlaceChange& c : changes)
      for (const ListedEntry& e : old.entries)
        if (zip::MakesFolderAt(e.folder ? e.name + "/" : e.name,
                               c.entry_name)) {
          *reason = zip::reasons::FolderInTheWay(c.entry_name);
          return false;
        }

    ReplacedEntries replaced{archive_host_path, {}, {}};
    bool kept = false, same = true;
    std::vector<PlaceChange> made;
    for (PlaceChange& c : changes) {
      std::vector<const ListedEntry*> at = AtPlace(old, c.entry_name);
      if (!at.empty() && (policy_.keep_existing ||
                          (policy_.empty_keeps_existing && c.bytes->empty()))) {
        kept = true;
        continue;
      }
      for (const ListedEntry* e : at) {
        SavedEntry saved{e->name, "", ""};
        struct timespec stored {};
        if (!session.Extract(e->name, &saved.local_part, reason, &stored))
          return false;
        saved.central_record = TimeText(stored);
        same = same && at.size() == 1 &&
               session.SameName(e->name, c.entry_name) &&
               saved.local_part == *c.bytes;
        replaced.saved.push_back(std::move(saved));
      }
      same = same && !at.empty();
      replaced.written.push_back({c.entry_name, *c.bytes});
      made.push_back(std::move(c));
    }
    if (made.empty() || same) {
      *change = made.empty() && kept ? ArchiveChange::kKept
                                     : ArchiveChange::kUnchanged;
      return true;
    }
    if (!session.Change(old, made, reason) || !session.Check(old, made, reason))
      return false;
    *change = ArchiveChange::kUpdated;
    return Commit(session, &replaced, reason, recorded);
  }

 public:
  bool Restore(const ReplacedEntries& replaced, RestoreOutcome* outcome,
               std::string* reason) override {
    WaitForBegun(ArchiveKey(replaced.archive_host_path));
    if (Hung(reason)) return false;
    HungNote hung(*this);
    Session session(format_, runner_, policy_, replaced.archive_host_path,
                    &hung.program);
    if (!session.Begin(reason)) return false;
    Listing old;
    if (!session.List(&old, reason)) return false;
    // Each written place as it stands: the bytes of its one entry, or none.
    auto holds = [&](const std::string& place,
                     const std::optional<std::string>& bytes, bool* yes) {
      std::vector<const ListedEntry*> at = AtPlace(old, place);
      *yes = false;
      if (!bytes) {
        *yes = at.empty();
        return true;
      }
      if (at.size() != 1 || at[0]->size != bytes->size()) return true;
      std::string now;
      if (!session.Extract(at[0]->name, &now, reason)) return false;
      *yes = now == *bytes;
      return true;
    };
    bool as_written = true, as_before = true;
    std::vector<PlaceChange> changes;
    for (const WrittenEntry& w : replaced.written) {
      bool yes = false;
      if (!holds(w.name, w.bytes, &yes)) return false;
      as_written = as_written && yes;
      PlaceChange change{w.name, std::nullopt};
      for (const SavedEntry& s : replaced.saved)
        if (zip::SamePlace(s.name, w.name)) {
          // A name the listing may have shown in small letters for
          // capitals (lhasa's of an MS-DOS archive) is put back as it was
          // written; any other in its own spelling.
          change = {
              session.MayBeFolded(s.name) && session.SameName(s.name, w.name)
                  ? w.name
                  : s.name,
              s.local_part, TimeOfText(s.central_record)};
          break;
        }
      if (!holds(change.entry_name, change.bytes, &yes)) return false;
      as_before = as_before && yes;
      changes.push_back(std::move(change));
    }
    if (!as_written) {
      *outcome =
          as_before ? RestoreOutcome::kAsBefore : RestoreOutcome::kChangedSince;
      return true;
    }
    *outcome = RestoreOutcome::kRestored;
    if (!session.Change(old, changes, reason) ||
        !session.Check(old, changes, reason))
      return false;
    return Commit(session, nullptr, reason);
  }

  // Extracted by the program in the work folder, as the check of a new
  // version extracts its entries; what it made must be one regular file.
  bool ReadEntry(const std::string& archive_host_path, std::string_view name,
                 uint64_t limit, std::optional<std::string>* bytes,
                 std::string* reason) override {
    bytes->reset();
    WaitForBegun(ArchiveKey(archive_host_path));
    if (Hung(reason)) return false;
    HungNote hung(*this);
    Session session(format_, runner_, policy_, archive_host_path,
                    &hung.program);
    Listing listed;
    if (!session.Begin(reason) || !session.List(&listed, reason)) return false;
    const ListedEntry* found = nullptr;
    for (const ListedEntry& e : listed.entries) {
      if (zip::MakesFolderAt(e.name, name)) {
        *reason = std::string(name) + " is a folder";
        return false;
      }
      if (!zip::SamePlace(e.name, name)) continue;
      if (found) {
        *reason = "the archive holds " + std::string(name) + " twice";
        return false;
      }
      found = &e;
    }
    if (!found) return true;
    if (found->size > limit) {
      *reason = std::string(name) + " is larger than " + std::to_string(limit) +
                " bytes";
      return false;
    }
    std::string read;
    if (!session.Extract(found->name, &read, reason)) return false;
    *bytes = std::move(read);
    return true;
  }

  bool TestEntries(const std::string& archive_host_path,
                   std::string* reason) override {
    WaitForBegun(ArchiveKey(archive_host_path));
    if (Hung(reason)) return false;
    HungNote hung(*this);
    Session session(format_, runner_, policy_, archive_host_path,
                    &hung.program);
    return session.Begin(reason) && session.Test(reason);
  }

 private:
  // Names, for the archiver once its session is over, the program the
  // session killed at its time limit, if it did.
  struct HungNote {
    explicit HungNote(ProgramArchiver& archiver) : archiver(archiver) {}
    ~HungNote() { archiver.NoteHung(program); }
    HungNote(const HungNote&) = delete;
    HungNote& operator=(const HungNote&) = delete;
    ProgramArchiver& archiver;
    std::string program;
  };

  // Whether a program of the format was killed at its time limit earlier
  // in the run: one that hung once likely hangs on the next archive too,
  // and each would cost the whole limit, so the rest are refused at once.
  // Those being made meanwhile on other threads go on.
  bool Hung(std::string* reason) const {
    std::lock_guard<std::mutex> lock(hung_mutex_);
    if (hung_.empty()) return false;
    *reason = hung_ + " did not answer earlier in this run";
    return true;
  }
  void NoteHung(const std::string& program) {
    if (program.empty()) return;
    std::lock_guard<std::mutex> lock(hung_mutex_);
    if (hung_.empty()) hung_ = program;
  }

  void WaitForBegun(const std::string& key) {
    if (workers_) workers_->WaitFor(key);
  }

  bool ReadMembers(const std::vector<ArchiveMember>& members,
                   std::vector<PlaceChange>* changes, std::string* reason) {
    for (const ArchiveMember& m : members) {
      if (!PlainName(m.entry_name) ||
          zip::SamePlace(m.entry_name, format_.copy_name) ||
          zip::SamePlace(m.entry_name, format_.new_name) ||
          m.entry_name.starts_with("VESKAR.NEW")) {
        *reason = "cannot add an entry named " + m.entry_name + " to " +
                  std::string(record_.facts.name) + " archives";
        return false;
      }
      PlaceChange change{m.entry_name, m.bytes, m.mtime};
      if (!change.bytes) {
        Descriptor fd(::open(m.host_path.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        change.bytes.emplace();
        if (!fd.ok()) {
          *reason =
              zip::SystemFailure(("cannot open " + m.host_path).c_str(), errno);
          return false;
        }
        if (!ReadWhole(fd.get(), &*change.bytes, reason)) return false;
        struct stat st;
        if (::fstat(fd.get(), &st) == 0) change.mtime = st.st_mtim;
      }
      // The later of two members for one place wins.
      std::erase_if(*changes, [&](const PlaceChange& c) {
        return zip::SamePlace(c.entry_name, m.entry_name);
      });
      changes->push_back(std::move(change));
    }
    return true;
  }

  // Journals the update (an undo's is not) and puts the new version in
  // place; vetting only, nothing is written.
  // `*recorded`, if given, says whether the record was made.
  bool Commit(Session& session, const ReplacedEntries* replaced,
              std::string* reason, bool* recorded = nullptr) {
    if (policy_.vet_only) return true;
    uint64_t ticket = 0;
    if (replaced && policy_.journal &&
        !policy_.journal->Record(*replaced, &ticket, reason))
      return false;
    // From here on a failure may come after the rename: the update is
    // not made again.
    if (recorded) *recorded = true;
    return session.Commit(replaced && policy_.journal ? &ticket : nullptr,
                          reason);
  }

  const FormatRecord& record_;
  const ProgramFormat& format_;
  const ArchiverPolicy policy_;
  std::unique_ptr<ProgramRunner> own_runner_;
  ProgramRunner& runner_;
  ArchiveChange last_change_ = ArchiveChange::kUpdated;  // of the last Add
  mutable std::mutex hung_mutex_;
  std::string hung_;  // the program killed at its time limit, if one was
  const std::shared_ptr<UpdateGate> gate_;
  // Made with the first update begun; last, so that it goes first.
  std::unique_ptr<UpdateWorkers> workers_;
};

}  // namespace

std::unique_ptr<Archiver> MakeProgramArchiver(
    ArchiveFormat format, ArchiverPolicy policy, ProgramRunner* runner,
    std::shared_ptr<UpdateGate> gate) {
  const FormatRecord* record = RecordOf(format);
  if (!record || !record->writes()) return nullptr;
  return MakeProgramArchiver(*record, policy, runner, std::move(gate));
}

std::unique_ptr<Archiver> MakeProgramArchiver(
    const FormatRecord& record, ArchiverPolicy policy, ProgramRunner* runner,
    std::shared_ptr<UpdateGate> gate) {
  return std::make_unique<ProgramArchiver>(record, policy, runner,
                                           std::move(gate));
}

}  // namespace veskar
