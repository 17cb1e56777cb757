// The ZIP archiver. It never lets libzip rewrite an archive: libzip (opened
// with ZIP_CHECKCONS) only vets the old archive and the new version before
// it is committed. The new version is made here: the old local entries are
// copied with copy_file_range (in the kernel, cloned where the file system
// can), the replaced ones left out, then the new entries, the old central
// records with their offsets moved, the new central records and the end
// records follow. So every kept entry keeps its bytes exactly, local header,
// data descriptor and all, and nothing stale of a replaced entry survives.
//
// The new version is a temporary file in the archive's directory, made with
// O_TMPFILE where the file system has it (a kill leaves nothing behind),
// given the old archive's owner, mode and times, checked, and handed to the
// commit queue. There a worker thread fsyncs it and only then links it
// under a temporary name and renames it over the archive, provided the
// archive is still the file that was vetted. The fsyncs of several
// archives so overlap each other and the copy of the next; a failure in
// that last step is reported by FlushDirectory, the archive as it was.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "shell/archiver.h"

namespace veskar {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kSpanSignature = 0x08074b50;  // first bytes of a split set
constexpr uint32_t kSpannedSignature = 0x30304b50;  // "PK00", the same, older
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kTimestampExtraId = 0x5455;  // "UT": Unix modification time
constexpr uint32_t kMax32 = 0xffffffff;
constexpr uint16_t kMax16 = 0xffff;
// A central directory larger than this is not an archive a board keeps.
constexpr uint64_t kMaxCentralDirectory = uint64_t{1} << 30;
// The file to add is read into memory; FILE_ID.DIZ is a few hundred bytes.
constexpr uint64_t kMaxMemberSize = uint64_t{1} << 30;

uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(const std::string& b, size_t at) {
  return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}
uint64_t Get64(const std::string& b, size_t at) {
  return Get32(b, at) | static_cast<uint64_t>(Get32(b, at + 4)) << 32;
}
void Put16(std::string* b, uint16_t v) {
  b->push_back(static_cast<char>(v & 0xff));
  b->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xffff));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string* b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v & kMax32));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
void Set32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void Set64(std::string* b, size_t at, uint64_t v) {
  Set32(b, at, static_cast<uint32_t>(v & kMax32));
  Set32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Closes the descriptor it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::string WriteFailure(const char* what, int error) {
  if (IsDiskFull(error)) return "disk full";
  if (error == EROFS) return "the disk is read-only";
  return std::string(what) + ": " + std::strerror(error);
}

// Reads exactly `size` bytes at `offset`; false on a short file or an error.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out,
            std::string* reason) {
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out->data() + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::string("cannot read the archive: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      *reason = "truncated archive";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const std::string& bytes,
             std::string* reason) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = WriteFailure("cannot write the new archive", errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies `length` bytes at `from` in `in` to `to` in `out`: in the kernel,
// sharing the blocks where the file system can clone them, else by reads and
// writes.
bool CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t length,
               std::string* reason) {
  loff_t in_at = static_cast<loff_t>(from), out_at = static_cast<loff_t>(to);
  uint64_t left = length;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EINVAL)) {
      break;  // not here: copy the rest by hand
    }
    if (n < 0) {
      *reason = WriteFailure("cannot write the new archive", errno);
      return false;
    }
    if (n == 0) {
      *reason = "truncated archive";
      return false;
    }
    left -= static_cast<uint64_t>(n);
  }
  std::string buffer;
  while (left > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
    if (!ReadAt(in, static_cast<uint64_t>(in_at), chunk, &buffer, reason))
      return false;
    if (!WriteAt(out, static_cast<uint64_t>(out_at), buffer, reason))
      return false;
    in_at += static_cast<loff_t>(chunk);
    out_at += static_cast<loff_t>(chunk);
    left -= chunk;
  }
  return true;
}

// One record of the old central directory.
struct CentralRecord {
  std::string name;
  uint64_t local_offset = 0;
  size_t begin = 0;  // where the record starts in the central directory
  size_t size = 0;
  // Where the local header offset is kept in the record: the 4-byte field,
  // or the 8 bytes in its ZIP64 extra field.
  size_t offset_field = 0;
  bool offset_in_zip64 = false;
  uint64_t extent_end = 0;  // the next entry's offset, or the directory's
};

// What of the old archive the new version is made from.
struct Layout {
  std::vector<CentralRecord> records;
  std::string directory;  // the central directory, raw
  uint64_t directory_offset = 0;
  std::string comment;
  bool zip64 = false;
  uint16_t zip64_made_by = 45;
  uint16_t zip64_needed = 45;
};

// The reason for an archive that is not one this archiver may change, from
// its first bytes when no end record was found.
std::string NoEndRecord(int fd) {
  std::string head, ignored;
  if (!ReadAt(fd, 0, 4, &head, &ignored)) return "not a ZIP archive";
  uint32_t signature = Get32(head, 0);
  if (signature == kSpanSignature || signature == kSpannedSignature) {
    return "a split (multi-volume) archive";
  }
  if (signature == kLocalSignature) return "truncated archive (no end record)";
  return "not a ZIP archive";
}

// Finds and checks the end records and reads the central directory. Refuses
// anything this archiver cannot rewrite without losing bytes: data before
// the first entry or after the end record, split sets, damaged records.
bool ReadLayout(int fd, uint64_t file_size, Layout* layout,
                std::string* reason) {
  if (file_size == 0) {
    *reason = "an empty file, not a ZIP archive";
    return false;
  }
  if (file_size < kEndSize) {
    *reason = NoEndRecord(fd);
    return false;
  }
  size_t tail_size =
      static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + 0xffff));
  uint64_t tail_offset = file_size - tail_size;
  std::string tail;
  if (!ReadAt(fd, tail_offset, tail_size, &tail, reason)) return false;

  // The end record is the last signature whose comment reaches exactly to
  // the end of the file; a signature followed by more than its comment means
  // bytes after the end record.
  size_t end_at = std::string::npos;
  bool trailing = false;
  for (size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    if (Get32(tail, at) != kEndSignature) continue;
    size_t reaches = at + kEndSize + Get16(tail, at + 20);
    if (reaches == tail_size) {
      end_at = at;
      break;
    }
    if (reaches < tail_size) trailing = true;
  }
  if (end_at == std::string::npos) {
    *reason = trailing ? "bytes after the end of the archive" : NoEndRecord(fd);
    return false;
  }
  const uint64_t end_offset = tail_offset + end_at;
  uint16_t disk = Get16(tail, end_at + 4);
  uint16_t directory_disk = Get16(tail, end_at + 6);
  uint64_t disk_entries = Get16(tail, end_at + 8);
  uint64_t entries = Get16(tail, end_at + 10);
  uint64_t directory_size = Get32(tail, end_at + 12);
  uint64_t directory_offset = Get32(tail, end_at + 16);
  layout->comment = tail.substr(end_at + kEndSize);
  uint64_t directory_end = end_offset;  // where the central directory must end

  if (end_offset >= kZip64LocatorSize) {
    std::string locator;
    if (!ReadAt(fd, end_offset - kZip64LocatorSize, kZip64LocatorSize, &locator,
                reason)) {
      return false;
    }
    if (Get32(locator, 0) == kZip64LocatorSignature) {
      if (Get32(locator, 4) != 0 || Get32(locator, 16) != 1) {
        *reason = "a split (multi-volume) archive";
        return false;
      }
      uint64_t record_offset = Get64(locator, 8);
      std::string record;
      if (record_offset > end_offset - kZip64LocatorSize ||
          end_offset - kZip64LocatorSize - record_offset < kZip64EndSize ||
          !ReadAt(fd, record_offset, kZip64EndSize, &record, reason) ||
          Get32(record, 0) != kZip64EndSignature) {
        *reason = "damaged archive (bad ZIP64 end record)";
        return false;
      }
      if (record_offset + 12 + Get64(record, 4) !=
          end_offset - kZip64LocatorSize) {
        *reason = "damaged archive (bad ZIP64 end record)";
        return false;
      }
      layout->zip64 = true;
      layout->zip64_made_by = Get16(record, 12);
      layout->zip64_needed = Get16(record, 14);
      if (Get32(record, 16) != 0 || Get32(record, 20) != 0) {
        *reason = "a split (multi-volume) archive";
        return false;
      }
      disk = directory_disk = 0;
      disk_entries = Get64(record, 24);
      entries = Get64(record, 32);
      directory_size = Get64(record, 40);
      directory_offset = Get64(record, 48);
      directory_end = record_offset;
    }
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != entries) {
    *reason = "a split (multi-volume) archive";
    return false;
  }
  if (directory_offset > directory_end ||
      directory_size > directory_end - directory_offset) {
    *reason = "truncated or damaged archive (central directory out of place)";
    return false;
  }
  if (directory_offset + directory_size != directory_end) {
    // Offsets that count from a later start: a self-extracting stub or other
    // data was put in front of the archive.
    *reason = "data before the first entry (a self-extracting archive?)";
    return false;
  }
  if (directory_size > kMaxCentralDirectory ||
      entries > directory_size / kCentralSize) {
    *reason = "damaged archive (bad central directory)";
    return false;
  }
  layout->directory_offset = directory_offset;
  if (!ReadAt(fd, directory_offset, static_cast<size_t>(directory_size),
              &layout->directory, reason)) {
    return false;
  }

  const std::string& d = layout->directory;
  size_t at = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (d.size() - at < kCentralSize || Get32(d, at) != kCentralSignature) {
      *reason = "damaged archive (bad central directory)";
      return false;
    }
    size_t name_size = Get16(d, at + 28), extra_size = Get16(d, at + 30);
    size_t size = kCentralSize + name_size + extra_size + Get16(d, at + 32);
    if (d.size() - at < size) {
      *reason = "damaged archive (bad central directory)";
      return false;
    }
    CentralRecord record;
    record.begin = at;
    record.size = size;
    record.name = d.substr(at + kCentralSize, name_size);
    record.local_offset = Get32(d, at + 42);
    record.offset_field = at + 42;
    uint32_t disk_start = Get16(d, at + 34);
    // The ZIP64 extra holds, in this order, each of these that is all ones.
    size_t extra = at + kCentralSize + name_size,
           extra_end = extra + extra_size;
    while (extra_end - extra >= 4) {
      uint16_t id = Get16(d, extra), field_size = Get16(d, extra + 2);
      if (extra_end - extra - 4 < field_size) break;
      if (id == kZip64ExtraId) {
        size_t field = extra + 4, field_end = field + field_size;
        auto take = [&](size_t bytes) {
          bool fits = field_end - field >= bytes;
          field += fits ? bytes : 0;
          return fits;
        };
        bool fits = true;
        if (Get32(d, at + 24) == kMax32) fits = fits && take(8);
        if (Get32(d, at + 20) == kMax32) fits = fits && take(8);
        if (record.local_offset == kMax32) {
          if (fits && field_end - field >= 8) {
            record.offset_field = field;
            record.offset_in_zip64 = true;
            record.local_offset = Get64(d, field);
          }
          fits = fits && take(8);
        }
        if (disk_start == kMax16 && fits && field_end - field >= 4)
          disk_start = Get32(d, field);
        if (!fits) {
          *reason = "damaged archive (bad ZIP64 field)";
          return false;
        }
      }
      extra += 4 + field_size;
    }
    if (record.local_offset == kMax32 && !record.offset_in_zip64) {
      *reason = "damaged archive (bad ZIP64 field)";
      return false;
    }
    if (disk_start != 0) {
      *reason = "a split (multi-volume) archive";
      return false;
    }
    layout->records.push_back(record);
    at += size;
  }
  if (at != d.size()) {
    *reason = "damaged archive (bad central directory)";
    return false;
  }

  // The local entries must tile the file from its first byte to the central
  // directory; each spans up to the next one.
  std::vector<CentralRecord*> by_offset;
  for (CentralRecord& r : layout->records) by_offset.push_back(&r);
  std::sort(by_offset.begin(), by_offset.end(),
            [](const CentralRecord* a, const CentralRecord* b) {
              return a->local_offset < b->local_offset;
            });
  uint64_t first =
      by_offset.empty() ? directory_offset : by_offset.front()->local_offset;
  if (first != 0) {
    *reason = "data before the first entry (a self-extracting archive?)";
    return false;
  }
  for (size_t i = 0; i < by_offset.size(); ++i) {
    uint64_t next = i + 1 < by_offset.size() ? by_offset[i + 1]->local_offset
                                             : directory_offset;
    if (next - by_offset[i]->local_offset < kLocalSize ||
        next > directory_offset) {
      *reason = "damaged archive (entries overlap)";
      return false;
    }
    by_offset[i]->extent_end = next;
  }
  return true;
}

// Vets a whole archive the way libzip reads it, every local header checked
// against its central record.
bool LibzipAccepts(int fd, uint64_t expected_entries, std::string* reason) {
  int copy = ::dup(fd);
  if (copy < 0) {
    *reason = std::string("cannot check the archive: ") + std::strerror(errno);
    return false;
  }
  int error = 0;
  zip_t* archive = zip_fdopen(copy, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    ::close(copy);
    switch (error) {
      case ZIP_ER_NOZIP:
        *reason = "not a ZIP archive";
        break;
      case ZIP_ER_INCONS:
        *reason = "inconsistent archive (damaged)";
        break;
      case ZIP_ER_MULTIDISK:
        *reason = "a split (multi-volume) archive";
        break;
      default: {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        *reason =
            std::string("damaged archive (") + zip_error_strerror(&e) + ")";
        zip_error_fini(&e);
      }
    }
    return false;
  }
  bool same = static_cast<uint64_t>(zip_get_num_entries(archive, 0)) ==
              expected_entries;
  zip_discard(archive);  // closes `copy`
  if (!same) *reason = "inconsistent archive (damaged)";
  return same;
}

// A file to add, made ready: its data deflated, its time in both forms.
struct NewEntry {
  std::string name;
  std::string data;  // deflated
  uint32_t crc = 0;
  uint64_t size = 0;
  uint16_t dos_time = 0, dos_date = 0;
  bool has_unix_time = false;
  uint32_t unix_time = 0;
  bool replaces = false;
};

bool Deflate(const std::string& in, std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  out->resize(deflateBound(&z, in.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  int result = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}

bool PrepareEntry(const ArchiveMember& member, NewEntry* entry,
                  std::string* reason) {
  Descriptor fd(::open(member.host_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
    *reason = "cannot read " + member.host_path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "cannot read " + member.host_path + ": not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxMemberSize) {
    *reason = member.host_path + " is too large to add";
    return false;
  }
  std::string bytes;
  std::string read_reason;
  if (!ReadAt(fd.get(), 0, static_cast<size_t>(st.st_size), &bytes,
              &read_reason)) {
    *reason = "cannot read " + member.host_path;
    return false;
  }
  entry->name = member.entry_name;
  entry->size = bytes.size();
  entry->crc = static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
  if (!Deflate(bytes, &entry->data)) {
    *reason = "cannot compress " + member.host_path;
    return false;
  }
  // DOS time is local time in two-second steps from 1980 to 2107.
  time_t mtime = st.st_mtim.tv_sec;
  struct tm local;
  localtime_r(&mtime, &local);
  if (local.tm_year < 80) {
    local = tm{};
    local.tm_year = 80;
    local.tm_mday = 1;
  } else if (local.tm_year > 207) {
    local = tm{};
    local.tm_year = 207;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  entry->dos_time = static_cast<uint16_t>(local.tm_hour << 11 |
                                          local.tm_min << 5 | local.tm_sec / 2);
  entry->dos_date = static_cast<uint16_t>(
      (local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  entry->has_unix_time = mtime >= 0 && mtime <= 0x7fffffff;
  entry->unix_time = static_cast<uint32_t>(mtime);
  return true;
}

// The extra field both headers of a new entry carry: its exact time, which
// Unix readers prefer over the DOS time.
std::string TimestampExtra(const NewEntry& e) {
  std::string extra;
  if (!e.has_unix_time) return extra;
  Put16(&extra, kTimestampExtraId);
  Put16(&extra, 5);
  extra.push_back(1);  // modification time only
  Put32(&extra, e.unix_time);
  return extra;
}

std::string LocalHeader(const NewEntry& e) {
  std::string extra = TimestampExtra(e);
  std::string h;
  Put32(&h, kLocalSignature);
  Put16(&h, 20);  // version needed: deflate
  Put16(&h, 0);   // flags: not encrypted, sizes known here
  Put16(&h, 8);   // deflated
  Put16(&h, e.dos_time);
  Put16(&h, e.dos_date);
  Put32(&h, e.crc);
  Put32(&h, static_cast<uint32_t>(e.data.size()));
  Put32(&h, static_cast<uint32_t>(e.size));
  Put16(&h, static_cast<uint16_t>(e.name.size()));
  Put16(&h, static_cast<uint16_t>(extra.size()));
  return h + e.name + extra;
}

std::string CentralHeader(const NewEntry& e, uint64_t local_offset) {
  std::string extra = TimestampExtra(e);
  bool zip64 = local_offset >= kMax32;
  if (zip64) {
    Put16(&extra, kZip64ExtraId);
    Put16(&extra, 8);
    Put64(&extra, local_offset);
  }
  std::string h;
  Put32(&h, kCentralSignature);
  Put16(&h, 20);  // made by: MS-DOS, 2.0
  Put16(&h, zip64 ? 45 : 20);
  Put16(&h, 0);
  Put16(&h, 8);
  Put16(&h, e.dos_time);
  Put16(&h, e.dos_date);
  Put32(&h, e.crc);
  Put32(&h, static_cast<uint32_t>(e.data.size()));
  Put32(&h, static_cast<uint32_t>(e.size));
  Put16(&h, static_cast<uint16_t>(e.name.size()));
  Put16(&h, static_cast<uint16_t>(extra.size()));
  Put16(&h, 0);     // comment
  Put16(&h, 0);     // disk
  Put16(&h, 0);     // internal attributes
  Put32(&h, 0x20);  // external attributes: the DOS archive bit
  Put32(&h, zip64 ? kMax32 : static_cast<uint32_t>(local_offset));
  return h + e.name + extra;
}

std::string EndRecords(const Layout& layout, uint64_t entries,
                       uint64_t directory_offset, uint64_t directory_size) {
  bool zip64 = layout.zip64 || entries >= kMax16 ||
               directory_offset >= kMax32 || directory_size >= kMax32;
  std::string r;
  if (zip64) {
    uint64_t record_offset = directory_offset + directory_size;
    Put32(&r, kZip64EndSignature);
    Put64(&r, kZip64EndSize - 12);
    Put16(&r, layout.zip64_made_by);
    Put16(&r, std::max<uint16_t>(layout.zip64_needed, 45));
    Put32(&r, 0);
    Put32(&r, 0);
    Put64(&r, entries);
    Put64(&r, entries);
    Put64(&r, directory_size);
    Put64(&r, directory_offset);
    Put32(&r, kZip64LocatorSignature);
    Put32(&r, 0);
    Put64(&r, record_offset);
    Put32(&r, 1);
  }
  uint16_t short_entries =
      static_cast<uint16_t>(std::min<uint64_t>(entries, kMax16));
  Put32(&r, kEndSignature);
  Put16(&r, 0);
  Put16(&r, 0);
  Put16(&r, short_entries);
  Put16(&r, short_entries);
  Put32(&r, static_cast<uint32_t>(std::min<uint64_t>(directory_size, kMax32)));
  Put32(&r,
        static_cast<uint32_t>(std::min<uint64_t>(directory_offset, kMax32)));
  Put16(&r, static_cast<uint16_t>(layout.comment.size()));
  return r + layout.comment;
}

// Writes the whole new version of the archive into `out`.
bool WriteNewVersion(int in, const Layout& layout,
                     const std::vector<NewEntry>& entries, int out,
                     uint64_t* entry_count, std::string* reason) {
  auto replaced = [&](const CentralRecord& r) {
    for (const NewEntry& e : entries) {
      if (SameNameIgnoringCase(r.name, e.name)) return true;
    }
    return false;
  };
  // The kept local entries, in file order, each moved down by what was
  // left out before it; runs of neighbours go in one copy.
  std::vector<const CentralRecord*> by_offset;
  for (const CentralRecord& r : layout.records) by_offset.push_back(&r);
  std::sort(by_offset.begin(), by_offset.end(),
            [](const CentralRecord* a, const CentralRecord* b) {
              return a->local_offset < b->local_offset;
            });
  std::vector<uint64_t> new_offset(layout.records.size());
  std::vector<bool> keep(layout.records.size());
  uint64_t written = 0;
  uint64_t run_start = 0, run_size = 0;
  for (const CentralRecord* r : by_offset) {
    size_t index = static_cast<size_t>(r - layout.records.data());
    keep[index] = !replaced(*r);
    if (!keep[index]) continue;
    uint64_t size = r->extent_end - r->local_offset;
    if (run_size > 0 && run_start + run_size != r->local_offset) {
      if (!CopyRange(in, run_start, out, written, run_size, reason))
        return false;
      written += run_size;
      run_size = 0;
    }
    if (run_size == 0) run_start = r->local_offset;
    new_offset[index] = written + (r->local_offset - run_start);
    run_size += size;
  }
  if (run_size > 0) {
    if (!CopyRange(in, run_start, out, written, run_size, reason)) return false;
    written += run_size;
  }

  std::string tail;  // new local entries, then the whole central directory
  std::vector<uint64_t> entry_offsets;
  for (const NewEntry& e : entries) {
    entry_offsets.push_back(written + tail.size());
    tail += LocalHeader(e);
    tail += e.data;
  }
  const uint64_t directory_offset = written + tail.size();
  uint64_t count = 0;
  size_t directory_start = tail.size();
  for (size_t i = 0; i < layout.records.size(); ++i) {
    if (!keep[i]) continue;
    const CentralRecord& r = layout.records[i];
    std::string record = layout.directory.substr(r.begin, r.size);
    size_t field = r.offset_field - r.begin;
    if (r.offset_in_zip64) {
      Set64(&record, field, new_offset[i]);
    } else {
      Set32(&record, field,
            static_cast<uint32_t>(new_offset[i]));  // only ever moves down
    }
    tail += record;
    ++count;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    tail += CentralHeader(entries[i], entry_offsets[i]);
    ++count;
  }
  uint64_t directory_size = tail.size() - directory_start;
  tail += EndRecords(layout, count, directory_offset, directory_size);
  if (!WriteAt(out, written, tail, reason)) return false;
  *entry_count = count;
  return true;
}

std::string UniqueTemporaryName() {
  static std::atomic<unsigned> counter{0};
  return ".VESKAR-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + ".TMP";
}

// The temporary file of the new version: nameless until it is committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(int dir_fd) : dir_fd_(dir_fd) {}
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }

  bool Create(std::string* reason) {
    fd_.Reset(::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.ok()) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return Failed(reason);
    // A file system without O_TMPFILE: a named file, removed on failure.
    std::string name = UniqueTemporaryName();
    fd_.Reset(::openat(dir_fd_, name.c_str(),
                       O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (!fd_.ok()) return Failed(reason);
    name_ = name;
    return true;
  }

  int fd() const { return fd_.get(); }

  // Gives the file the name `target`, which must not exist: the commit of
  // a new archive, which must not take the place of a file that appeared
  // meanwhile.
  bool LinkAs(const std::string& target, std::string* reason) {
    bool linked = name_.empty() ? LinkNameless(target)
                                : ::linkat(dir_fd_, name_.c_str(), dir_fd_,
                                           target.c_str(), 0) == 0;
    if (!linked) {
      *reason = errno == EEXIST
                    ? "another file of that name appeared meanwhile"
                    : WriteFailure("cannot name the new archive", errno);
      return false;
    }
    return true;  // the destructor removes the temporary name, if any
  }

  // Puts the file in place of `target`, replacing it. `still_the_same` is
  // asked right before the rename, once the file has a name; false leaves
  // everything as it was.
  template <typename Check>
  bool ReplaceOver(const std::string& target, Check still_the_same,
                   std::string* reason) {
    if (name_.empty()) {
      std::string name = UniqueTemporaryName();
      if (!LinkNameless(name)) {
        *reason = WriteFailure("cannot name the new archive", errno);
        return false;
      }
      name_ = name;
    }
    if (!still_the_same(reason)) return false;
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
      *reason = WriteFailure("cannot replace the archive", errno);
      return false;
    }
    name_.clear();
    return true;
  }

 private:
  // Links the O_TMPFILE file under `name`: through /proc, which needs no
  // privilege, else by its descriptor, which needs CAP_DAC_READ_SEARCH.
  bool LinkNameless(const std::string& name) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0 ||
           ::linkat(fd_.get(), "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0;
  }

  bool Failed(std::string* reason) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      *reason = "cannot write in the archive's directory";
    } else {
      *reason = WriteFailure("cannot make a temporary file", error);
    }
    return false;
  }

  int dir_fd_;
  Descriptor fd_;
  std::string name_;
};

// Takes the locks a well-behaved program holds while it changes a file;
// another program holding either kind means the archive is in use.
bool LockArchive(int fd, std::string* reason) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *reason = errno == EWOULDBLOCK ? "locked by another program"
                                   : std::string("cannot lock the archive: ") +
                                         std::strerror(errno);
    return false;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      *reason = "locked by another program";
      return false;
    }
    // No record locks here (some network file systems): the flock must do.
  }
  return true;
}

// Closes descriptors on a thread of its own. The last close of an archive
// that was renamed over frees its blocks, which on ext4 costs about as much
// as the fsync of its new version; done here it overlaps the next archive.
class BackgroundCloser {
 public:
  ~BackgroundCloser() {
    Drain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Close(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.size() < kMaxPending) {
        pending_.push_back(fd);
        fd = -1;
        if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
      }
    }
    if (fd >= 0) {
      ::close(fd);  // far behind: close here rather than pile up descriptors
    } else {
      wake_.notify_all();
    }
  }

  // Waits until every descriptor handed over is closed.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
  }

 private:
  static constexpr size_t kMaxPending = 64;

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      int fd = pending_.front();
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      ::close(fd);
      lock.lock();
      busy_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<int> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A directory by identity: two spellings of one directory are the same.
struct DirectoryId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirectoryId&) const = default;
};

// What the archive was when it was vetted; the commit replaces it only if
// it is still that file, unchanged.
struct VettedFile {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  bool Matches(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
};

// An update written and checked, waiting for its last step: the new version
// flushed to disk and put in place of the archive.
struct PendingCommit {
  std::string host_path;  // as the caller named the archive, for its report
  DirectoryId dir_id;
  Descriptor dir;  // declared before `temporary`, which uses it to the end
  std::string name;
  VettedFile vetted;
  // The old archive, open and locked until it has been replaced, so that
  // no well-behaved program changes it in between.
  Descriptor old_archive;
  std::unique_ptr<TemporaryFile> temporary;

  bool IsOf(const DirectoryId& id, const std::string& base) const {
    return dir_id == id && name == base;
  }
};

// The last step of an update. On failure the archive is as it was and no
// temporary name is left; the nameless file goes with the descriptor.
bool Commit(PendingCommit& c, std::string* reason) {
  if (::fsync(c.temporary->fd()) != 0) {
    *reason = WriteFailure("could not be written to disk", errno);
    return false;
  }
  if (!c.vetted.exists) return c.temporary->LinkAs(c.name, reason);
  auto still_the_same = [&c](std::string* why) {
    struct stat now;
    if (::fstatat(c.dir.get(), c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !c.vetted.Matches(now)) {
      *why =
          "the archive was replaced or changed by another program before "
          "its update was committed; left as it is";
      return false;
    }
    return true;
  };
  return c.temporary->ReplaceOver(c.name, still_the_same, reason);
}

// Commits updates on a few threads of their own, so that the fsyncs of
// many archives overlap (the journal takes several in one commit) while
// the next archive is copied. At most kMaxPending updates wait or run:
// each holds three descriptors and the disk space of its new version.
//
// The threads start with the first update, in the process that makes it:
// a child forked before that makes its own.
class CommitQueue {
 public:
  explicit CommitQueue(BackgroundCloser& closer) : closer_(closer) {}

  // Finishes every update handed over, then stops the threads. Failures
  // not fetched by then cannot be reported; the archives are whole.
  ~CommitQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    for (auto& [id, dir] : unflushed_) ::fsync(dir.get());
  }

  // Waits until no update of `name` in the directory is pending, so that
  // whoever reads it next sees the committed version.
  void WaitForArchive(const DirectoryId& dir, const std::string& name) {
    WaitWhilePending([&](const PendingCommit& c) { return c.IsOf(dir, name); });
  }

  // The same for the file itself, under whatever other name it is pending.
  void WaitForFile(dev_t dev, ino_t ino) {
    WaitWhilePending([&](const PendingCommit& c) {
      return c.vetted.exists && c.vetted.dev == dev && c.vetted.ino == ino;
    });
  }

  // Hands an update over; waits while the queue is full.
  void Enqueue(std::unique_ptr<PendingCommit> commit) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return Pending() < kMaxPending; });
    if (workers_.empty()) {
      for (int i = 0; i < kWorkers; ++i)
        workers_.emplace_back([this] { Work(); });
    }
    if (!unflushed_.contains(commit->dir_id)) {
      unflushed_[commit->dir_id].Reset(
          ::fcntl(commit->dir.get(), F_DUPFD_CLOEXEC, 0));
    }
    queued_.push_back(std::move(commit));
    lock.unlock();
    work_.notify_one();
  }

  // Waits for every update in the directory, then returns and forgets its
  // failures. The caller flushes the directory itself.
  std::vector<ArchiveFailure> Finish(const DirectoryId& dir) {
    WaitWhilePending([&](const PendingCommit& c) { return c.dir_id == dir; });
    std::lock_guard<std::mutex> lock(mutex_);
    unflushed_.erase(dir);
    std::vector<ArchiveFailure> failures;
    std::erase_if(failed_, [&](std::pair<DirectoryId, ArchiveFailure>& f) {
      if (!(f.first == dir)) return false;
      failures.push_back(std::move(f.second));
      return true;
    });
    return failures;
  }

  // Waits for every update anywhere.
  void FinishAll() {
    WaitWhilePending([](const PendingCommit&) { return true; });
  }

 private:
  static constexpr size_t kMaxPending = 8;
  static constexpr int kWorkers = 3;

  struct DirectoryIdHash {
    size_t operator()(const DirectoryId& id) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(id.ino) * 31 +
                                   static_cast<uint64_t>(id.dev));
    }
  };

  size_t Pending() const { return queued_.size() + running_.size(); }

  template <typename Match>
  void WaitWhilePending(Match match) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
      for (const auto& c : queued_)
        if (match(*c)) return false;
      for (const PendingCommit* c : running_)
        if (match(*c)) return false;
      return true;
    });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;  // stopping, and nothing left to do
      std::unique_ptr<PendingCommit> commit = std::move(queued_.front());
      queued_.pop_front();
      running_.push_back(commit.get());
      lock.unlock();

      std::string reason;
      bool ok = Commit(*commit, &reason);
      // The replaced archive's last close frees its blocks: the closer's
      // job. A failed one is still in place and closes at no cost.
      if (ok) closer_.Close(commit->old_archive.Release());
      commit->old_archive.Reset();
      commit->temporary.reset();  // removes a temporary name a failure left

      lock.lock();
      std::erase(running_, commit.get());
      if (!ok) failed_.push_back({commit->dir_id, {commit->host_path, reason}});
      commit.reset();
      done_.notify_all();
    }
  }

  BackgroundCloser& closer_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::unique_ptr<PendingCommit>> queued_;
  std::vector<const PendingCommit*> running_;
  std::vector<std::pair<DirectoryId, ArchiveFailure>> failed_;
  // Directories with commits not yet flushed, flushed at the latest when
  // the queue ends.
  std::unordered_map<DirectoryId, Descriptor, DirectoryIdHash> unflushed_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Updates are serialised per archive: an Add waits for the pending commit
// of the same archive (by directory identity and name, or by the file
// itself), so it reads the committed version. Add and FlushDirectory are
// called from one thread.
class ZipArchiver : public Archiver {
 public:
  bool Add(const std::string& archive_host_path,
           const std::vector<ArchiveMember>& members, std::string* messages,
           std::string* reason) override {
    std::string why;
    bool ok = Update(archive_host_path, members, messages, &why);
    if (!ok && reason) *reason = why;
    return ok;
  }

  std::vector<ArchiveFailure> FlushDirectory(
      const std::string& host_dir) override {
    Descriptor dir(::open(host_dir.empty() ? "." : host_dir.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DirectoryId id;
    std::vector<ArchiveFailure> failures;
    if (dir.ok() && IdOf(dir.get(), &id)) {
      failures = commits_.Finish(id);
      ::fsync(dir.get());
    } else {
      commits_.FinishAll();  // a directory gone: nothing left to flush there
    }
    closer_.Drain();
    return failures;
  }

 private:
  static bool IdOf(int dir_fd, DirectoryId* id) {
    struct stat st;
    if (::fstat(dir_fd, &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
  }

  bool Update(const std::string& path,
              const std::vector<ArchiveMember>& members, std::string* messages,
              std::string* reason) {
    // The later of two members of the same name wins, as it would when
    // added one after the other.
    std::vector<NewEntry> entries;
    for (const ArchiveMember& member : members) {
      NewEntry entry;
      if (!PrepareEntry(member, &entry, reason)) return false;
      std::erase_if(entries, [&](const NewEntry& e) {
        return SameNameIgnoringCase(e.name, entry.name);
      });
      entries.push_back(std::move(entry));
    }

    auto commit = std::make_unique<PendingCommit>();
    commit->host_path = path;
    commit->name = LastComponent(path);
    const std::string& name = commit->name;
    commit->dir.Reset(
        ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!commit->dir.ok() || !IdOf(commit->dir.get(), &commit->dir_id)) {
      *reason = "cannot open the archive's directory: " +
                std::string(std::strerror(errno));
      return false;
    }
    const int dir = commit->dir.get();
    commits_.WaitForArchive(commit->dir_id, name);
    struct stat before;
    bool exists =
        ::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
      *reason =
          std::string("cannot examine the archive: ") + std::strerror(errno);
      return false;
    }
    Layout layout;
    Descriptor& archive = commit->old_archive;
    if (exists) {
      if (S_ISLNK(before.st_mode)) {
        *reason = "a symbolic link, not changed";
        return false;
      }
      if (!S_ISREG(before.st_mode)) {
        *reason = "not a regular file";
        return false;
      }
      // A sysop marks an archive read-only to protect it; that holds for
      // root too, though the directory would let the rename through.
      if ((before.st_mode & S_IWUSR) == 0) {
        *reason = "archive is read-only";
        return false;
      }
      // The same file pending under another name (a hard link).
      commits_.WaitForFile(before.st_dev, before.st_ino);
      archive.Reset(
          ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
      if (!archive.ok()) {
        int error = errno;
        if (error == EROFS) {
          *reason = "the disk is read-only";
        } else if (error == EACCES || error == EPERM || error == ETXTBSY) {
          *reason = "archive is read-only";
        } else if (error == ELOOP) {
          *reason = "a symbolic link, not changed";
        } else {
          *reason =
              std::string("cannot open the archive: ") + std::strerror(error);
        }
        return false;
      }
      struct stat opened;
      if (::fstat(archive.get(), &opened) != 0 ||
          opened.st_ino != before.st_ino || opened.st_dev != before.st_dev) {
        *reason = "the archive changed while it was being opened";
        return false;
      }
      before = opened;
      // The lock may still be our own: an earlier update of this file under
      // another name (a hard link) leaves its old descriptor, locks and all,
      // to the closer. Once that is closed, a refusal is another program's.
      if (!LockArchive(archive.get(), reason)) {
        closer_.Drain();
        if (!LockArchive(archive.get(), reason)) return false;
      }
      if (!ReadLayout(archive.get(), static_cast<uint64_t>(before.st_size),
                      &layout, reason)) {
        return false;
      }
      if (!LibzipAccepts(archive.get(), layout.records.size(), reason))
        return false;
      // Vetted as it is now, locked: the commit checks it is still so.
      commit->vetted = {true, before.st_dev, before.st_ino, before.st_size,
                        before.st_mtim};
    }
    for (NewEntry& e : entries) {
      for (const CentralRecord& r : layout.records) {
        e.replaces = e.replaces || SameNameIgnoringCase(r.name, e.name);
      }
    }

    commit->temporary = std::make_unique<TemporaryFile>(dir);
    if (!commit->temporary->Create(reason)) return false;
    const int out = commit->temporary->fd();
    uint64_t count = 0;
    if (!WriteNewVersion(archive.get(), layout, entries, out, &count, reason))
      return false;
    // Start the write-back now; the check below reads from the cache.
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::string check;
    if (!LibzipAccepts(out, count, &check)) {
      *reason = "the new version failed its check (" + check +
                "); archive left as it was";
      return false;
    }
    if (exists) {
      // The owner where we may set it; the mode after it, since a change of
      // owner clears the set-user-ID bit.
      if (::fchown(out, before.st_uid, before.st_gid) != 0 && errno != EPERM) {
        *reason = std::string("cannot set the owner: ") + std::strerror(errno);
        return false;
      }
      if (::fchmod(out, before.st_mode & 07777) != 0) {
        *reason =
            std::string("cannot set the permissions: ") + std::strerror(errno);
        return false;
      }
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      if (::futimens(out, times) != 0) {
        *reason = std::string("cannot set the time: ") + std::strerror(errno);
        return false;
      }
      // The rest (fsync, rename) in the background; a failure there is
      // reported by FlushDirectory.
      commits_.Enqueue(std::move(commit));
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      if (::fchmod(out, 0666 & ~mask) != 0) {
        *reason =
            std::string("cannot set the permissions: ") + std::strerror(errno);
        return false;
      }
      // A new archive is committed here and now, so that it exists when
      // Add returns, as whoever lists the directory next expects.
      if (!Commit(*commit, reason)) return false;
    }

    messages->append(exists ? "Updating ZIP: " : "Creating ZIP: ")
        .append(LastComponent(path))
        .append("\r\n");
    for (const NewEntry& e : entries) {
      int saved =
          e.size == 0
              ? 0
              : static_cast<int>(100 - std::min<uint64_t>(
                                           100, e.data.size() * 100 / e.size));
      messages->append(e.replaces ? "  Updating: " : "    Adding: ")
          .append(e.name)
          .append("  Deflating (" + std::to_string(saved) + "%), done.\r\n");
    }
    return true;
  }

  // Declared first, so that it outlives the commits that hand it the
  // replaced archives.
  BackgroundCloser closer_;
  CommitQueue commits_{closer_};
};

}  // namespace

std::unique_ptr<Archiver> MakeZipArchiver() {
  return std::make_unique<ZipArchiver>();
}

}  // namespace veskar
