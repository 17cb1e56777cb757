#include "run/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veskar {
namespace {

// The first line of every journal; a file without it is not one.
constexpr std::string_view kMagic = "VESKAR JOURNAL 1\n";
constexpr std::string_view kSuffix = ".journal";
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
  out->append(std::to_string(bytes.size())).append(":");
  out->append(bytes).append("\n");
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
    if (!Field(&field) || field.empty() || field.size() > 9) return false;
    *n = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return false;
      *n = *n * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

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

bool SyncFolder(const std::string& folder, std::string* reason) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *reason = Failure("the journal's folder " + folder + " could not be synced",
                      errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

// Makes `folder` and the folders above it that are missing, each synced
// into its parent.
bool MakeFolders(const std::string& folder, std::string* reason) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *reason = "the journal's folder " + folder + " is not a folder";
    return false;
  }
  size_t slash = folder.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  if (slash == std::string::npos || !MakeFolders(parent, reason)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *reason =
        Failure("the journal's folder " + folder + " cannot be made", errno);
    return false;
  }
  return SyncFolder(parent, reason);
}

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
  return out.substr(0, kMaxEncodedPath - 17) + tail;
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
  if (!scan.Literal(kMagic) || !scan.Field(&out->area)) {
    *reason = "the journal " + path + " is not one of VESKAR's";
    return false;
  }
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
              scan.Field(&s.central_record);
      r.saved.push_back(std::move(s));
    }
    if (!whole || !scan.Literal("E\n")) break;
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
  if (!MakeFolders(folder_, reason)) return false;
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
      !SyncFolder(folder_, &why)) {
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
  }
  record += "E\n";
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
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!broken_.empty()) {
      *reason = broken_;
      return false;
    }
    if (fd_ < 0 && !Create(reason)) return false;
    if (!WriteAll(fd_, record, reason)) {
      broken_ = *reason;
      return false;
    }
    ticket = ++records_;
  }
  return MakeDurable(ticket, reason);
}

bool RunJournal::MakeDurable(uint64_t ticket, std::string* reason) {
  // A record a sync that began after it was written has covered is on disk
  // already. Syncs of several commits run at once rather than one after
  // the other: the file system joins them into one flush.
  if (durable_.load() >= ticket) return true;
  uint64_t target = 0;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    target = records_;
    fd = fd_;
  }
  if (::fdatasync(fd) != 0) {
    *reason = Failure("the journal could not be synced", errno);
    return false;
  }
  uint64_t known = durable_.load();
  while (known < target && !durable_.compare_exchange_weak(known, target)) {
  }
  return true;
}

bool FindLastJournal(const std::string& folder, const std::string& real_path,
                     std::optional<JournalContents>* found,
                     std::string* reason) {
  found->reset();
  if (folder.empty()) return true;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return true;
    *reason =
        Failure("the journal folder " + folder + " cannot be read", errno);
    return false;
  }
  const std::string prefix = EncodedPath(real_path) + "@";
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix) && name.ends_with(kSuffix))
      names.emplace_back(name);
  }
  ::closedir(dir);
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
  return SyncFolder(slash == 0 ? "/" : undone.substr(0, slash), reason);
}

}  // namespace veskar
