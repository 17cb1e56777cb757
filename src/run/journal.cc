#include "run/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/folder_sync.h"

namespace veskar {
namespace {

// The first line of every journal; a file without it is not one. A
// journal of the first version keeps no places of the entries saved, nor
// the archive's end.
constexpr std::string_view kMagic = "VESKAR JOURNAL 2\n";
constexpr std::string_view kFirstMagic = "VESKAR JOURNAL 1\n";
constexpr std::string_view kSuffix = ".journal";
// Must not end in kSuffix: FindLastJournal selects by that ending, and this is what hides an
// undone journal from it.
constexpr std::string_view kUndoneSuffix = ".undone";
// An encoded path longer than this is cut and given a hash of the whole,
// so that the name stays well within the 255 bytes a file name may have.
constexpr size_t kMaxEncodedPath = 160;

std::string Failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Each field is its length in decimal, a colon, its bytes and a newline:
// any bytes at all can be told back exactly.
void PutField(std::string* out, std::string_view bytes) {
  // "abc" becomes "3:abc\n" and an empty field "0:\n"; the length alone says where a field ends.
  out->append(std::to_string(bytes.size())).append(":");
  out->append(bytes).append("\n");
}

void PutNumber(std::string* out, std::optional<uint64_t> n) {
  PutField(out, n ? std::to_string(*n) : std::string());
}

class FieldScanner {
 public:
  explicit FieldScanner(std::string_view text) : text_(text) {}
  bool Literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  bool Field(std::string* out) {
    size_t colon = text_.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 20)
      return false;
    uint64_t size = 0;
    for (char c : text_.substr(0, colon)) {
      if (c < '0' || c > '9') return false;
      size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    if (size > text_.size() - colon - 1 ||
        text_.size() - colon - 1 - size < 1 || text_[colon + 1 + size] != '\n')
      return false;
    out->assign(text_.substr(colon + 1, size));
    text_.remove_prefix(colon + 2 + size);
    return true;
  }
  bool Count(uint64_t* n) {
    std::string field;
    return Field(&field) && field.size() <= 9 && Decimal(field, n);
  }
  // A number of up to 64 bits, or none (an empty field).
  bool Number(std::optional<uint64_t>* n) {
    std::string field;
    if (!Field(&field)) return false;
    n->reset();
    if (field.empty()) return true;
    uint64_t value = 0;
    if (!Decimal(field, &value)) return false;
    *n = value;
    return true;
  }
  bool Number(uint64_t* n) {
    std::optional<uint64_t> value;
    if (!Number(&value) || !value) return false;
    *n = *value;
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  static bool Decimal(std::string_view digits, uint64_t* n) {
    if (digits.empty() || digits.size() > 20) return false;
    *n = 0;
    for (char c : digits) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (c < '0' || c > '9' || *n > (UINT64_MAX - digit) / 10) return false;
      *n = *n * 10 + digit;
    }
    return true;
  }

  std::string_view text_;
};

// A write may take only part of the bytes, so it is repeated with the rest until none are left. A
// write of 0 bytes sets no errno and is reported as a full disk.
bool WriteAll(int fd, std::string_view bytes, std::string* reason) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason =
          Failure("the journal could not be written", n < 0 ? errno : ENOSPC);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushes the entries of the folder at `folder`: a journal made, or renamed
// undone, in it.
bool SyncFolderAt(const std::string& folder, std::string* reason) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *reason =
        Failure("the journal's folder " + folder + " cannot be opened", errno);
    return false;
  }
  const bool synced = SyncFolder(fd, reason, "the journal's folder " + folder);
  ::close(fd);
  return synced;
}

// Makes `folder` and the folders above it that are missing, each synced
// into its parent. False with `*error`, the system's error number (ENOTDIR
// where a name on the way is no folder).
bool MakeFolders(const std::string& folder, int* error) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    *error = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  if (errno != ENOENT) {
    *error = errno;
    return false;
  }
  size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) {
    *error = ENOENT;
    return false;
  }
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  if (!MakeFolders(parent, error)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = errno;
    return false;
  }
  std::string ignored;
  if (!SyncFolderAt(parent, &ignored)) {
    *error = errno;
    return false;
  }
  return true;
}

// What every refusal of the journal's folder ends with: the way out.
constexpr std::string_view kWayOut =
    "; set XDG_STATE_HOME to a folder that can be written";

// Since `@` and `~` in a path are written %40 and %7E, the `@` before the stamp and the `~` before
// the hash cannot be mistaken for part of the path.
std::string EncodedPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.size() <= kMaxEncodedPath) return out;
  // FNV-1a of the whole path: the cut names of two long paths differ.
  uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char c : path) hash = (hash ^ c) * 0x100000001b3;
  char tail[24];
  std::snprintf(tail, sizeof tail, "~%016llx",
                static_cast<unsigned long long>(hash));
  // The tail is `~` and 16 hex digits, 17 bytes, so a cut name is exactly 143 + 17 = 160 bytes.
  // The cut may fall inside a %HH, which does no harm because the name is compared and not
  // decoded.
  return out.substr(0, kMaxEncodedPath - 17) + tail;
}

// The area a journal names in its first line after the magic; false when
// the file is not one of VESKAR's journals.
bool ReadJournalArea(const std::string& path, std::string* area) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The magic, the field's length, and a path as long as Linux allows.
  std::string head(kMagic.size() + 24 + PATH_MAX, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  head.resize(static_cast<size_t>(n));
  FieldScanner scan(head);
  return (scan.Literal(kMagic) || scan.Literal(kFirstMagic)) &&
         scan.Field(area);
}

// Reads a journal whole; its records up to the last whole one (a run
// killed while it wrote one had not yet replaced that archive).
bool ReadJournal(const std::string& path, JournalContents* out,
                 std::string* reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *reason = Failure("the journal " + path + " cannot be read", errno);
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = Failure("the journal " + path + " cannot be read", errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  out->path = path;
  FieldScanner scan(text);
  const bool first_version = scan.Literal(kFirstMagic);
  if ((!first_version && !scan.Literal(kMagic)) || !scan.Field(&out->area)) {
    *reason = "the journal " + path + " is not one of VESKAR's";
    return false;
  }
  // Each saved entry's places and the bytes after it, and the archive's
  // end, follow in a journal of this version.
  auto read_places = [&](SavedEntry* s) {
    return first_version ||
           (scan.Number(&s->local_place) && scan.Number(&s->central_place) &&
            scan.Field(&s->bytes_after));
  };
  auto read_ending = [&](ReplacedEntries* r) {
    uint64_t endings = 0;
    if (first_version) return true;
    if (!scan.Count(&endings) || endings > 1) return false;
    if (endings == 0) return true;
    ArchiveEnding& e = r->ending.emplace();
    uint64_t crc = 0;
    if (!scan.Number(&e.directory_offset) || !scan.Number(&e.directory_size) ||
        !scan.Number(&crc) || crc > UINT32_MAX || !scan.Field(&e.records))
      return false;
    e.directory_crc = static_cast<uint32_t>(crc);
    return true;
  };
  while (!scan.AtEnd()) {
    if (scan.Literal("L\n")) {
      ReplacedList l;
      if (!scan.Field(&l.host_path) || !scan.Field(&l.old_bytes) ||
          !scan.Field(&l.new_bytes) || !scan.Literal("E\n"))
        break;
      out->lists.push_back(std::move(l));
      continue;
    }
    ReplacedEntries r;
    uint64_t written = 0, saved = 0;
    if (!scan.Literal("R\n") || !scan.Field(&r.archive_host_path) ||
        !scan.Count(&written))
      break;
    bool whole = true;
    for (uint64_t i = 0; whole && i < written; ++i) {
      WrittenEntry w;
      whole = scan.Field(&w.name) && scan.Field(&w.bytes);
      r.written.push_back(std::move(w));
    }
    whole = whole && scan.Count(&saved);
    for (uint64_t i = 0; whole && i < saved; ++i) {
      SavedEntry s;
      whole = scan.Field(&s.name) && scan.Field(&s.local_part) &&
              scan.Field(&s.central_record) && read_places(&s);
      r.saved.push_back(std::move(s));
    }
    if (!whole || !read_ending(&r) || !scan.Literal("E\n")) break;
    out->records.push_back(std::move(r));
  }
  return true;
}

}  // namespace

std::string JournalFolder(
    const std::function<const char*(const char*)>& environment) {
  const char* state = environment("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/veskar";
  const char* home = environment("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/veskar";
  return "";
}

std::string JournalFileName(const std::string& real_path,
                            const struct timespec& started) {
  // Every part of the stamp is zero-padded to a fixed width, so that comparing names as text
  // compares times: 10:12:09 and 7 ns on 5 March 1995 gives "@19950305T101209.000000007Z".
  struct tm utc;
  gmtime_r(&started.tv_sec, &utc);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "@%04d%02d%02dT%02d%02d%02d.%09ldZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, static_cast<long>(started.tv_nsec));
  return EncodedPath(real_path) + stamp + std::string(kSuffix);
}

RunJournal::RunJournal(std::string folder, std::string real_path,
                       struct timespec started)
    : folder_(std::move(folder)),
      real_path_(std::move(real_path)),
      started_(started) {}

RunJournal::~RunJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunJournal::Create(std::string* reason) {
  if (folder_.empty()) {
    *reason =
        "no folder for the journal (neither XDG_STATE_HOME nor HOME is "
        "set)";
    return false;
  }
  if (int error = 0; !MakeFolders(folder_, &error)) {
    *reason =
        Failure("the journal's folder " + folder_ + " cannot be made", error);
    return false;
  }
  const std::string path =
      folder_ + "/" + JournalFileName(real_path_, started_);
  int fd = ::open(
      path.c_str(),
      O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *reason = Failure("the journal " + path + " cannot be made", errno);
    return false;
  }
  std::string header(kMagic);
  PutField(&header, real_path_);
  // The file and its name are on disk before any record counts on them.
  std::string why;
  if (!WriteAll(fd, header, &why) || ::fsync(fd) != 0 ||
      !SyncFolderAt(folder_, &why)) {
    *reason =
        why.empty() ? Failure("the journal cannot be synced", errno) : why;
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  fd_ = fd;
  return true;
}

bool RunJournal::Record(const ReplacedEntries& replaced, uint64_t* ticket,
                        std::string* reason) {
  std::string record = "R\n";
  PutField(&record, replaced.archive_host_path);
  PutField(&record, std::to_string(replaced.written.size()));
  for (const WrittenEntry& w : replaced.written) {
    PutField(&record, w.name);
    PutField(&record, w.bytes);
  }
  PutField(&record, std::to_string(replaced.saved.size()));
  for (const SavedEntry& s : replaced.saved) {
    PutField(&record, s.name);
    PutField(&record, s.local_part);
    PutField(&record, s.central_record);
    PutNumber(&record, s.local_place);
    PutNumber(&record, s.central_place);
    PutField(&record, s.bytes_after);
  }
  PutField(&record, replaced.ending ? "1" : "0");
  if (const std::optional<ArchiveEnding>& e = replaced.ending) {
    PutNumber(&record, e->directory_offset);
    PutNumber(&record, e->directory_size);
    PutNumber(&record, e->directory_crc);
    PutField(&record, e->records);
  }
  record += "E\n";
  return Append(record, ticket, reason);
}

bool RunJournal::Append(const std::string& record, uint64_t* ticket,
                        std::string* reason) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (!broken_.empty()) {
    *reason = broken_;
    return false;
  }
  if (fd_ < 0 && !Create(reason)) return false;
  // A record only partly written would make every later one unreadable.
  if (!WriteAll(fd_, record, reason)) {
    broken_ = *reason;
    return false;
  }
  *ticket = ++records_;
  return true;
}

bool RunJournal::RecordList(const std::string& host_path,
                            std::string_view old_bytes,
                            std::string_view new_bytes, std::string* reason) {
  std::string record = "L\n";
  PutField(&record, host_path);
  PutField(&record, old_bytes);
  PutField(&record, new_bytes);
  record += "E\n";
  uint64_t ticket = 0;
  return Append(record, &ticket, reason) && MakeDurable(ticket, reason);
}

bool RunJournal::MakeDurable(uint64_t ticket, std::string* reason) {
  // A record a sync that began after it was written has covered is on disk
  // already. Syncs of several commits run at once rather than one after
  // the other: the file system joins them into one flush.
  if (durable_.load() >= ticket) return true;
  uint64_t target = 0;
  int fd = -1;
  {
    // The count is taken before the sync begins. Records up to it are already written, so the sync
    // covers them; later ones may or may not be covered and are not claimed.
    std::lock_guard<std::mutex> lock(write_mutex_);
    target = records_;
    fd = fd_;
  }
  if (::fdatasync(fd) != 0) {
    *reason = Failure("the journal could not be synced", errno);
    return false;
  }
  uint64_t known = durable_.load();
  // Raises durable_ and never lowers it. If a sync for 8 records finishes before one for 5, the
  // second finds 8 known and leaves it. A failed exchange reloads `known` for the next test.
  while (known < target && !durable_.compare_exchange_weak(known, target)) {
  }
  return true;
}

// The names in `folder` of the journals of the area at `real_path` (and of
// any area whose cut name it shares), those undone too `with_undone`;
// false with the reason when the folder cannot be read. A folder not made
// yet holds none.
bool AreaJournalNames(const std::string& folder, const std::string& real_path,
                      bool with_undone, std::vector<std::string>* names,
                      std::string* reason) {
  names->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return true;
    *reason =
        Failure("the journal folder " + folder + " cannot be read", errno);
    return false;
  }
  const std::string prefix = EncodedPath(real_path) + "@";
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix) &&
        (name.ends_with(kSuffix) ||
         (with_undone && name.ends_with(kUndoneSuffix))))
      names->emplace_back(name);
  }
  ::closedir(dir);
  return true;
}

bool FindLastJournal(const std::string& folder, const std::string& real_path,
                     std::optional<JournalContents>* found,
                     std::string* reason) {
  found->reset();
  if (folder.empty()) return true;
  std::vector<std::string> names;
  if (!AreaJournalNames(folder, real_path, false, &names, reason)) return false;
  // The stamps sort as the times they stand for: the newest last.
  std::sort(names.begin(), names.end());
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    JournalContents contents;
    if (!ReadJournal(folder + "/" + *name, &contents, reason)) return false;
    // A cut name may be shared by two long paths; the journal says whose.
    if (contents.area != real_path) continue;
    *found = std::move(contents);
    return true;
  }
  return true;
}

bool MarkUndone(const JournalContents& journal, std::string* reason) {
  std::string undone =
      journal.path.substr(0, journal.path.size() - kSuffix.size()) +
      std::string(kUndoneSuffix);
  if (::rename(journal.path.c_str(), undone.c_str()) != 0) {
    *reason = Failure(
        "the journal " + journal.path + " cannot be marked undone", errno);
    return false;
  }
  size_t slash = undone.find_last_of('/');
  return SyncFolderAt(slash == 0 ? "/" : undone.substr(0, slash), reason);
}

bool PrepareJournalFolder(const std::string& folder, std::string* reason) {
  if (folder.empty()) {
    *reason =
        "no folder for the journal (neither XDG_STATE_HOME nor HOME is "
        "set)" +
        std::string(kWayOut);
    return false;
  }
  if (int error = 0; !MakeFolders(folder, &error)) {
    *reason = "the journal's folder " + folder + " cannot be made (" +
              std::strerror(error) + ")" + std::string(kWayOut);
    return false;
  }
  // A nameless file made and dropped at once: what writing a journal
  // there takes, a full or read-only disk included. Where the file system
  // makes no nameless files, the folder's permissions tell.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  int error = errno;
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
    error = errno;
  }
  *reason = "the journal's folder " + folder + " cannot be written (" +
            std::strerror(error) + ")" + std::string(kWayOut);
  return false;
}

bool PruneJournals(const std::string& folder, const std::string& real_path,
                   size_t keep, std::string* reason) {
  if (keep == 0 || folder.empty()) return true;
  std::vector<std::string> names;
  if (!AreaJournalNames(folder, real_path, true, &names, reason)) return false;
  // Each journal by its name without the ending that says whether it is
  // undone: the stamps sort as the times they stand for.
  std::vector<std::pair<std::string, std::string>> journals;
  for (std::string& name : names) {
    const size_t end =
        name.size() -
        (name.ends_with(kUndoneSuffix) ? kUndoneSuffix.size() : kSuffix.size());
    journals.emplace_back(name.substr(0, end), std::move(name));
  }
  if (journals.size() <= keep) return true;
  // A cut name may be shared by two long paths; the journal says whose.
  std::erase_if(journals, [&](const auto& journal) {
    std::string area;
    return !ReadJournalArea(folder + "/" + journal.second, &area) ||
           area != real_path;
  });
  if (journals.size() <= keep) return true;
  std::sort(journals.begin(), journals.end());
  for (size_t i = 0; i + keep < journals.size(); ++i) {
    const std::string path = folder + "/" + journals[i].second;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *reason = Failure("the journal " + path + " cannot be removed", errno);
      return false;
    }
  }
  return SyncFolderAt(folder, reason);
}

}  // namespace veskar
