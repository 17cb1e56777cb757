#include "archive/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"

namespace veskar::zip {
namespace {

// The file to add is read into memory; FILE_ID.DIZ is a few hundred bytes.
constexpr uint64_t kMaxMemberSize = uint64_t{1} << 30;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kVersionDeflate = 20;  // 2.0
constexpr uint16_t kVersionZip64 = 45;    // 4.5
constexpr uint16_t kMadeByDos = 0x0000 | kVersionDeflate;
constexpr uint32_t kDosArchiveBit = 0x20;

// A deflate stream of the thread's own, set up once and reset for each
// entry: setting one up clears about 256 KB, a reset its hash table alone,
// and what the stream writes is the same either way.
class ThreadDeflater {
 public:
  ThreadDeflater() = default;
  ThreadDeflater(const ThreadDeflater&) = delete;
  ThreadDeflater& operator=(const ThreadDeflater&) = delete;
  ~ThreadDeflater() {
    if (ready_) deflateEnd(&z_);
  }

  // The stream, as just set up; null with zlib's result where it could not
  // be (no memory).
  z_stream* Fresh(int* result) {
    if (ready_ && deflateReset(&z_) == Z_OK) return &z_;
    if (ready_) deflateEnd(&z_);
    ready_ = false;
    z_ = z_stream{};
    *result = deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY);
    if (*result != Z_OK) return nullptr;
    ready_ = true;
    return &z_;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// Deflates `in` whole; zlib's result, Z_STREAM_END when done.
int Deflate(const std::string& in, std::string* out) {
  // Room first, from zlib's bound for any stream: a std::bad_alloc here
  // leaves the stream as it was.
  z_stream any{};
  out->resize(deflateBound(&any, in.size()) + 16);
  thread_local ThreadDeflater deflater;
  int result = Z_OK;
  z_stream* z = deflater.Fresh(&result);
  if (!z) return result;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  z->next_out = reinterpret_cast<Bytef*>(out->data());
  z->avail_out = static_cast<uInt>(out->size());
  result = deflate(z, Z_FINISH);
  out->resize(z->total_out);
  return result;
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

LocalHeader LocalHeaderOf(const NewEntry& e) {
  LocalHeader h;
  h.version_needed = kVersionDeflate;
  h.flags = 0;  // not encrypted, sizes known here
  h.method = kMethodDeflated;
  h.dos_time = e.dos_time;
  h.dos_date = e.dos_date;
  h.crc = e.crc;
  h.compressed_size = static_cast<uint32_t>(e.data.size());
  h.size = static_cast<uint32_t>(e.size);
  h.name = e.name;
  h.extra = TimestampExtra(e);
  return h;
}

CentralRecord CentralRecordOf(const NewEntry& e, uint64_t local_offset) {
  CentralRecord r;
  r.extra = TimestampExtra(e);
  bool zip64 = local_offset >= kMax32;
  if (zip64) {
    Put16(&r.extra, kZip64ExtraId);
    Put16(&r.extra, 8);
    Put64(&r.extra, local_offset);
  }
  r.version_made_by = kMadeByDos;
  r.version_needed = zip64 ? kVersionZip64 : kVersionDeflate;
  r.method = kMethodDeflated;
  r.dos_time = e.dos_time;
  r.dos_date = e.dos_date;
  r.crc = e.crc;
  r.compressed_size32 = static_cast<uint32_t>(e.data.size());
  r.size32 = static_cast<uint32_t>(e.size);
  r.external_attributes = kDosArchiveBit;
  r.local_offset32 = zip64 ? kMax32 : static_cast<uint32_t>(local_offset);
  r.name = e.name;
  return r;
}

std::string EndRecords(const Layout& layout, uint64_t entries,
                       uint64_t directory_offset, uint64_t directory_size) {
  bool zip64 = layout.zip64 || entries >= kMax16 ||
               directory_offset >= kMax32 || directory_size >= kMax32;
  std::string r;
  if (zip64) {
    Zip64EndRecord record;
    record.version_made_by = layout.zip64_made_by;
    record.version_needed = std::max(layout.zip64_needed, kVersionZip64);
    record.disk_entries = record.entries = entries;
    record.directory_size = directory_size;
    record.directory_offset = directory_offset;
    Zip64Locator locator;
    locator.record_offset = directory_offset + directory_size;
    r = record.Write() + locator.Write();
  }
  EndRecord end;
  end.disk_entries = end.entries =
      static_cast<uint16_t>(std::min<uint64_t>(entries, kMax16));
  end.directory_size =
      static_cast<uint32_t>(std::min<uint64_t>(directory_size, kMax32));
  end.directory_offset =
      static_cast<uint32_t>(std::min<uint64_t>(directory_offset, kMax32));
  end.comment = layout.comment;
  return r + end.Write();
}

// Whether `records`, an archive's end, ends in an end record with
// `comment`: a comment the sysop has changed since is not taken back.
bool EndsWithComment(std::string_view records, const std::string& comment) {
  const size_t size = EndRecord::kFixedSize + comment.size();
  EndRecord end;
  return records.size() >= size &&
         end.Parse(records.substr(records.size() - size)) == Parsed::kOk &&
         end.comment == comment;
}

}  // namespace

uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0, nullptr, 0);
  // zlib takes at most 4 GB a call.
  constexpr size_t kMaxPiece = size_t{1} << 30;
  for (size_t at = 0; at < bytes.size(); at += kMaxPiece) {
    const size_t n = std::min(kMaxPiece, bytes.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at),
                static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

// The bytes of a member that is a file on disk, and its modification time:
// a regular file, never read through a symbolic link nor waited on as a
// FIFO. (The interpreter hands its members as bytes.)
bool ReadMember(const ArchiveMember& member, std::string* bytes,
                struct timespec* mtime, std::string* reason) {
  Descriptor fd(::open(member.host_path.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
    *reason = SystemFailure(("cannot read " + member.host_path).c_str(), errno);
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
  std::string read_reason;
  if (!ReadAt(fd.get(), 0, static_cast<size_t>(st.st_size), bytes,
              &read_reason)) {
    *reason = "cannot read " + member.host_path;
    return false;
  }
  *mtime = st.st_mtim;
  return true;
}

bool ReadMemberBytes(const ArchiveMember& member, MemberBytes* read,
                     std::string* reason) {
  read->entry_name = member.entry_name;
  if (member.bytes) {
    read->bytes = *member.bytes;
    read->mtime = member.mtime ? *member.mtime : timespec{::time(nullptr), 0};
    return true;
  }
  return ReadMember(member, &read->bytes, &read->mtime, reason);
}

bool PrepareEntry(const ArchiveMember& member, NewEntry* entry,
                  std::string* reason) {
  MemberBytes read;
  return ReadMemberBytes(member, &read, reason) &&
         PrepareEntry(std::move(read), entry, reason);
}

bool PrepareEntry(MemberBytes member, NewEntry* entry, std::string* reason) {
  std::string bytes = std::move(member.bytes);
  const time_t mtime = member.mtime.tv_sec;
  entry->name = member.entry_name;
  entry->size = bytes.size();
  entry->crc = static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
  if (int result = Deflate(bytes, &entry->data); result != Z_STREAM_END) {
    *reason = result == Z_MEM_ERROR ? std::string(reasons::kOutOfMemory)
                                    : "cannot compress " + member.entry_name;
    return false;
  }
  entry->bytes = std::move(bytes);
  // DOS time is local time in two-second steps from 1980 to 2107.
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

bool WriteNewVersion(int in, const Layout& layout,
                     const std::vector<bool>& keep,
                     const std::vector<NewEntry>& entries, int out,
                     uint64_t* entry_count, uint64_t* size, std::string* reason,
                     const ArchiveEnding* ending) {
  // The entries put back where they stood, by their places in either order.
  auto placed_by = [&](std::optional<uint64_t> NewEntry::*place) {
    std::vector<size_t> placed;
    for (size_t i = 0; i < entries.size(); ++i)
      if ((entries[i].*place).has_value()) placed.push_back(i);
    std::stable_sort(placed.begin(), placed.end(), [&](size_t a, size_t b) {
      return *(entries[a].*place) < *(entries[b].*place);
    });
    return placed;
  };
  std::vector<uint64_t> entry_offsets(entries.size());

  // A self-extractor's program first, then the kept local parts, in file
  // order, each moved down by what was left out before it (runs of
  // neighbours go in one copy), and the local parts put back among them as
  // their places come.
  std::vector<uint64_t> new_offset(layout.entries.size());
  uint64_t written = 0;
  uint64_t run_start = 0, run_size = layout.program_size;
  auto end_run = [&] {
    if (run_size == 0) return true;
    if (!CopyRange(in, run_start, out, written, run_size, reason)) return false;
    written += run_size;
    run_size = 0;
    return true;
  };
  const std::vector<size_t> placed_local = placed_by(&NewEntry::local_place);
  auto next_placed = placed_local.begin();
  uint64_t place = 0;  // of the next local part written
  // Puts back those whose place has come; all that are left, with `all`.
  auto put_back = [&](bool all) {
    for (; next_placed != placed_local.end() &&
           (all || *entries[*next_placed].local_place <= place);
         ++next_placed, ++place) {
      const NewEntry& e = entries[*next_placed];
      if (!end_run() ||
          !WriteAt(out, written, e.saved_local_part + e.saved_bytes_after,
                   reason))
        return false;
      entry_offsets[*next_placed] = written;
      written += e.saved_local_part.size() + e.saved_bytes_after.size();
    }
    return true;
  };
  for (size_t index : layout.by_offset) {
    if (!keep[index]) continue;
    if (!put_back(false)) return false;
    const OldEntry& e = layout.entries[index];
    const uint64_t offset = e.record.local_offset;
    if (run_size > 0 && run_start + run_size != offset && !end_run())
      return false;
    if (run_size == 0) run_start = offset;
    new_offset[index] = written + run_size;
    run_size += e.extent_end - offset;
    ++place;
  }
  if (!put_back(true) || !end_run()) return false;

  std::string tail;  // the other new local entries, then the directory
  for (size_t i = 0; i < entries.size(); ++i) {
    const NewEntry& e = entries[i];
    if (e.local_place) continue;
    entry_offsets[i] = written + tail.size();
    if (e.saved_record) {
      tail += e.saved_local_part;
      tail += e.saved_bytes_after;
      continue;
    }
    tail += LocalHeaderOf(e).Write();
    tail += e.data;
  }

  // The central records: the kept ones in their order, those put back at
  // their places among them, then the rest.
  const uint64_t directory_offset = written + tail.size();
  const size_t directory_start = tail.size();
  uint64_t count = 0;
  auto put_record = [&](size_t i) {
    if (!entries[i].saved_record) {
      tail += CentralRecordOf(entries[i], entry_offsets[i]).Write();
      return true;
    }
    CentralRecord record = *entries[i].saved_record;
    // Only a record with a Zip64 offset field can point this far.
    if (entry_offsets[i] >= kMax32 && !record.offset_in_extra) {
      *reason =
          "the archive has grown too large to put " + record.name + " back";
      return false;
    }
    record.SetLocalOffset(entry_offsets[i]);
    tail += record.Write();
    return true;
  };
  const std::vector<size_t> placed_central =
      placed_by(&NewEntry::central_place);
  auto next_record = placed_central.begin();
  auto put_records_back = [&](bool all) {
    for (; next_record != placed_central.end() &&
           (all || *entries[*next_record].central_place <= count);
         ++next_record, ++count)
      if (!put_record(*next_record)) return false;
    return true;
  };
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    if (!keep[i]) continue;
    if (!put_records_back(false)) return false;
    CentralRecord record = layout.entries[i].record;
    // Entries put back before it move it up: only so can it be pushed
    // past what 4 bytes hold.
    if (new_offset[i] >= kMax32 && !record.offset_in_extra) {
      *reason = "the archive has grown too large to put its entries back";
      return false;
    }
    record.SetLocalOffset(new_offset[i]);
    tail += record.Write();
    ++count;
  }
  if (!put_records_back(true)) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].central_place) continue;
    if (!put_record(i)) return false;
    ++count;
  }
  const uint64_t directory_size = tail.size() - directory_start;
  if (ending && ending->directory_offset == directory_offset &&
      ending->directory_size == directory_size &&
      ending->directory_crc == Crc32(std::string_view(tail).substr(
                                   directory_start, directory_size)) &&
      EndsWithComment(ending->records, layout.comment)) {
    tail += ending->records;
  } else {
    tail += EndRecords(layout, count, directory_offset, directory_size);
  }
  if (!WriteAt(out, written, tail, reason)) return false;
  *entry_count = count;
  *size = written + tail.size();
  return true;
}

}  // namespace veskar::zip
