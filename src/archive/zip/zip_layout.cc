#include "archive/zip/zip_layout.h"

#include <fcntl.h>

#include <algorithm>

#include "archive/formats.h"
#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"

namespace veskar::zip {
namespace {

// A central directory larger than this is not an archive a board keeps.
constexpr uint64_t kMaxCentralDirectory = uint64_t{1} << 30;

// The reason for a file without an end record, from its first bytes.
std::string NoEndRecord(ArchiveBytes& file) {
  std::string head, ignored;
  if (!file.Read(0, 4, &head, &ignored)) return reasons::kNotZip;
  uint32_t signature = FieldReader(head).U32(0);
  if (signature == kSpanSignature || signature == kSpannedSignature)
    return reasons::kSplit;
  if (signature == LocalHeader::kSignature) return reasons::kNoEndRecord;
  return reasons::kNotZip;
}

// The reason for offsets that count from a later start than the file's:
// data was put in front of the archive, a self-extractor's program where
// the file begins as one, without the offsets moved past it.
std::string OffsetsFromLaterStart(ArchiveBytes& file) {
  std::string head, ignored;
  if (file.Read(0, 4, &head, &ignored) && IsProgramHead(head))
    return reasons::kSfxOffsets;
  return reasons::kDataBefore;
}

// The end record in `tail`, the last bytes of the file: the last signature
// whose comment reaches exactly to the end of the file. A signature followed
// by more than its comment means bytes after the end record (`trailing`).
bool FindEndRecord(std::string_view tail, EndRecord* end, size_t* end_at,
                   bool* trailing) {
  for (size_t at = tail.size() - EndRecord::kFixedSize + 1; at-- > 0;) {
    std::string_view rest = tail.substr(at);
    EndRecord candidate;
    Parsed parsed = candidate.Parse(rest);
    if (parsed == Parsed::kBad) continue;
    if (parsed == Parsed::kOk && candidate.Size() == rest.size()) {
      *end = candidate;
      *end_at = at;
      return true;
    }
    if (parsed == Parsed::kOk) *trailing = true;
  }
  return false;
}

// Where the central directory lies, by the end records.
struct DirectoryPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
  uint64_t end = 0;  // where it must end: the first end record
};

// Finds and checks the end record and, where there is one, the ZIP64 end
// record and its locator.
bool ReadEndRecords(ArchiveBytes& file, Layout* layout, DirectoryPlace* place,
                    std::string* reason) {
  const uint64_t file_size = file.size();
  if (file_size == 0) {
    *reason = reasons::kEmptyFile;
    return false;
  }
  if (file_size < EndRecord::kFixedSize) {
    *reason = NoEndRecord(file);
    return false;
  }
  // The end in one read, as far back as an end record with the longest
  // comment reaches, and the ZIP64 locator before it.
  EndRecord end;
  size_t end_at = std::string::npos;
  const uint64_t tail_offset = file.tail_offset();
  bool trailing = false;
  std::string_view tail;
  std::string scratch;
  if (!file.Look(tail_offset, static_cast<size_t>(file_size - tail_offset),
                 &tail, &scratch, reason))
    return false;
  // Searched as far back as an end record can start.
  const size_t searched = std::min<size_t>(tail.size(), EndRecord::kMaxSize);
  const uint64_t search_offset = file_size - searched;
  if (!FindEndRecord(tail.substr(tail.size() - searched), &end, &end_at,
                     &trailing)) {
    *reason = trailing ? reasons::kTrailingBytes : NoEndRecord(file);
    return false;
  }
  const uint64_t end_offset = search_offset + end_at;
  layout->comment = end.comment;
  uint32_t disk = end.disk, directory_disk = end.directory_disk;
  uint64_t disk_entries = end.disk_entries;
  place->entries = end.entries;
  place->size = end.directory_size;
  place->offset = end.directory_offset;
  place->end = end_offset;

  if (end_offset >= Zip64Locator::kFixedSize) {
    const uint64_t locator_offset = end_offset - Zip64Locator::kFixedSize;
    std::string bytes;
    if (!file.Read(locator_offset, Zip64Locator::kFixedSize, &bytes, reason))
      return false;
    Zip64Locator locator;
    if (locator.Parse(bytes) == Parsed::kOk) {
      if (locator.record_disk != 0 || locator.disks != 1) {
        *reason = reasons::kSplit;
        return false;
      }
      Zip64EndRecord record;
      if (locator.record_offset > locator_offset ||
          locator_offset - locator.record_offset < Zip64EndRecord::kFixedSize ||
          !file.Read(locator.record_offset, Zip64EndRecord::kFixedSize, &bytes,
                     reason) ||
          record.Parse(bytes) != Parsed::kOk ||
          record.Size() != locator_offset - locator.record_offset) {
        *reason = reasons::kBadZip64End;
        return false;
      }
      layout->zip64 = true;
      layout->zip64_made_by = record.version_made_by;
      layout->zip64_needed = record.version_needed;
      if (record.disk != 0 || record.directory_disk != 0) {
        *reason = reasons::kSplit;
        return false;
      }
      disk = directory_disk = 0;
      disk_entries = record.disk_entries;
      place->entries = record.entries;
      place->size = record.directory_size;
      place->offset = record.directory_offset;
      place->end = locator.record_offset;
    }
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != place->entries) {
    *reason = reasons::kSplit;
    return false;
  }
  if (place->offset > place->end || place->size > place->end - place->offset) {
    *reason = reasons::kDirectoryOutOfPlace;
    return false;
  }
  if (place->offset + place->size != place->end) {
    // Offsets that count from a later start: a self-extracting stub or other
    // data was put in front of the archive.
    *reason = OffsetsFromLaterStart(file);
    return false;
  }
  if (place->size > kMaxCentralDirectory ||
      place->entries > place->size / CentralRecord::kFixedSize) {
    *reason = reasons::kBadDirectory;
    return false;
  }
  return true;
}

// Reads every central record; the directory must hold them and no more.
bool ReadCentralDirectory(ArchiveBytes& file, const DirectoryPlace& place,
                          Layout* layout, std::string* reason) {
  std::string_view d;
  std::string scratch;
  if (!file.Look(place.offset, static_cast<size_t>(place.size), &d, &scratch,
                 reason))
    return false;
  size_t at = 0;
  for (uint64_t i = 0; i < place.entries; ++i) {
    OldEntry entry;
    Parsed parsed = entry.record.Parse(d.substr(at));
    if (parsed != Parsed::kOk) {
      bool zip64_field =
          parsed == Parsed::kBad &&
          FieldReader(d.substr(at)).U32(0) == CentralRecord::kSignature;
      *reason = zip64_field ? reasons::kBadZip64Field : reasons::kBadDirectory;
      return false;
    }
    if (entry.record.disk_start != 0) {
      *reason = reasons::kSplit;
      return false;
    }
    at += entry.record.Size();
    layout->entries.push_back(std::move(entry));
  }
  if (at != d.size()) {
    *reason = reasons::kBadDirectory;
    return false;
  }
  layout->directory_offset = place.offset;
  layout->directory_size = place.size;
  return true;
}

// What the local header of `c` most likely takes: its name and an extra
// field like the central one, with room for a few more fields.
uint64_t LocalSizeGuess(const CentralRecord& c) {
  return LocalHeader::kFixedSize + c.name.size() + c.extra.size() + 64;
}

// The CRC and sizes a local header states without a data descriptor, its
// ZIP64 extra field standing in for sizes of all ones.
bool LocalMatchesCentral(const LocalHeader& local, const CentralRecord& c) {
  uint64_t size = local.size, compressed = local.compressed_size;
  if (size == kMax32 || compressed == kMax32) {
    std::optional<ExtraSpan> zip64 = FindExtra(local.extra, kZip64ExtraId);
    if (!zip64) return false;
    FieldReader z(std::string_view(local.extra).substr(zip64->at, zip64->size));
    size_t at = 0;
    if (size == kMax32) {
      size = z.U64(at);
      at += 8;
    }
    if (compressed == kMax32) compressed = z.U64(at);
    if (!z.ok()) return false;
  }
  return local.crc == c.crc && size == c.size &&
         compressed == c.compressed_size;
}

// Reads the local part of `entry`, which must end by `limit` (the next
// entry's offset or the central directory's), and checks it against its
// central record.
bool PlaceEntry(ArchiveBytes& file, uint64_t limit, OldEntry* entry,
                std::string* reason) {
  const CentralRecord& c = entry->record;
  const uint64_t room = limit - c.local_offset;
  LocalHeader local;
  std::string bytes;
  // The local header with the name and extra field its central record
  // announces, and a little more, in one read; a longer one in a second.
  size_t want =
      static_cast<size_t>(std::min<uint64_t>(room, LocalSizeGuess(c)));
  if (!file.Read(c.local_offset, want, &bytes, reason, true)) return false;
  Parsed parsed = local.Parse(bytes);
  if (parsed == Parsed::kShort && bytes.size() >= LocalHeader::kFixedSize &&
      local.Size() <= room && local.Size() > bytes.size()) {
    if (!file.Read(c.local_offset, local.Size(), &bytes, reason, true))
      return false;
    parsed = local.Parse(bytes);
  }
  if (parsed == Parsed::kShort) {
    *reason = reasons::kOverlap;
    return false;
  }
  if (parsed == Parsed::kBad || local.name != c.name ||
      local.method != c.method) {
    *reason = reasons::kInconsistent;
    return false;
  }
  entry->streamed = (local.flags & kFlagDataDescriptor) != 0;
  if (!entry->streamed && !LocalMatchesCentral(local, c)) {
    *reason = reasons::kInconsistent;
    return false;
  }
  // The data's extent comes from the central record: a streamed entry's
  // local header may hold zeros.
  const uint64_t data_start = c.local_offset + local.Size();
  if (c.compressed_size > limit - data_start) {
    *reason = reasons::kOverlap;
    return false;
  }
  uint64_t end = data_start + c.compressed_size;
  // The local header says whether a descriptor follows: its writer knew.
  if (entry->streamed) {
    size_t have = static_cast<size_t>(
        std::min<uint64_t>(limit - end, DataDescriptor::kMaxSize));
    DataDescriptor descriptor;
    bool zip64 = local.HasZip64Extra() || c.size32 == kMax32 ||
                 c.compressed_size32 == kMax32;
    if (!file.Read(end, have, &bytes, reason, true)) return false;
    if (descriptor.Parse(bytes, zip64, c.crc) != Parsed::kOk ||
        descriptor.Size() > limit - end) {
      *reason = reasons::kOverlap;
      return false;
    }
    end += descriptor.Size();
  }
  entry->local_end = end;
  entry->extent_end = limit;
  return true;
}

// The local parts must tile the file from its first byte to the central
// directory, in the order of their offsets, none reaching into the next;
// or from the end of a self-extractor's program, which is kept as it is.
bool PlaceEntries(ArchiveBytes& file, Layout* layout, std::string* reason) {
  std::vector<size_t>& order = layout->by_offset;
  order.resize(layout->entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return layout->entries[a].record.local_offset <
           layout->entries[b].record.local_offset;
  });
  uint64_t first = order.empty()
                       ? layout->directory_offset
                       : layout->entries[order.front()].record.local_offset;
  if (first != 0) {
    std::string head, ignored;
    if (!file.Read(0, std::min<uint64_t>(first, 4), &head, &ignored) ||
        !IsProgramHead(head)) {
      *reason = reasons::kDataBefore;
      return false;
    }
    layout->program_size = first;
  }
  // Every local header is read next, one after the other: where the first
  // not read yet is not in memory (a file just cloned, an archive not read
  // for long), ask for them all at once, so that the disk reads them
  // together.
  auto guess = [&](size_t index) {
    const CentralRecord& c = layout->entries[index].record;
    return static_cast<size_t>(std::min<uint64_t>(
        layout->directory_offset -
            std::min(layout->directory_offset, c.local_offset),
        LocalSizeGuess(c)));
  };
  auto unread = std::find_if(order.begin(), order.end(), [&](size_t index) {
    return !file.Holds(layout->entries[index].record.local_offset,
                       guess(index));
  });
  if (unread != order.end() &&
      !file.InMemory(layout->entries[*unread].record.local_offset,
                     guess(*unread))) {
    for (auto it = unread; it != order.end(); ++it) {
      const CentralRecord& c = layout->entries[*it].record;
      if (file.Holds(c.local_offset, guess(*it))) continue;
      ::posix_fadvise(file.fd(), static_cast<off_t>(c.local_offset),
                      static_cast<off_t>(LocalSizeGuess(c)),
                      POSIX_FADV_WILLNEED);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    OldEntry& entry = layout->entries[order[i]];
    uint64_t next = i + 1 < order.size()
                        ? layout->entries[order[i + 1]].record.local_offset
                        : layout->directory_offset;
    if (next > layout->directory_offset ||
        next - entry.record.local_offset < LocalHeader::kFixedSize) {
      *reason = reasons::kOverlap;
      return false;
    }
    if (!PlaceEntry(file, next, &entry, reason)) return false;
  }
  return true;
}

}  // namespace

bool Layout::HasStreamedEntries() const {
  return std::any_of(entries.begin(), entries.end(),
                     [](const OldEntry& e) { return e.streamed; });
}

bool ReadLayout(ArchiveBytes& file, Layout* layout, std::string* reason) {
  DirectoryPlace place;
  return ReadEndRecords(file, layout, &place, reason) &&
         ReadCentralDirectory(file, place, layout, reason) &&
         PlaceEntries(file, layout, reason);
}

}  // namespace veskar::zip
