// The new version of an archive: the kept old entries copied byte for byte
// (local header, data and data descriptor, moved down by what was left out
// before them), then the new entries, the kept central records with their
// offsets moved, the new central records and the end records.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archiver.h"
#include "archive/zip/zip_layout.h"

namespace veskar::zip {

// A file to add, made ready: its data deflated, its time in both forms.
struct NewEntry {
  std::string name;
  std::string bytes;  // as given
  std::string data;   // deflated
  uint32_t crc = 0;
  uint64_t size = 0;
  uint16_t dos_time = 0, dos_date = 0;
  bool has_unix_time = false;
  uint32_t unix_time = 0;
  bool replaces = false;  // an old entry of its place is left out for it
  // An old entry put back as it was: its local part, the bytes that lay
  // after it and its central record are written as they are, the record's
  // local offset moved; the fields above are then unused. With its places,
  // it goes back where it stood among the kept entries, else after them.
  std::string saved_local_part;
  std::string saved_bytes_after;
  std::optional<CentralRecord> saved_record;
  std::optional<uint64_t> local_place;
  std::optional<uint64_t> central_place;
};

// A file to add as read: its entry name, bytes and modification time.
struct MemberBytes {
  std::string entry_name;
  std::string bytes;
  struct timespec mtime {};
};

// The CRC-32 of `bytes`, as ZIP reckons it.
uint32_t Crc32(std::string_view bytes);

// Reads the file to add, or takes the bytes given, dated as given or now.
bool ReadMemberBytes(const ArchiveMember& member, MemberBytes* read,
                     std::string* reason);

// Deflates and dates a file read.
bool PrepareEntry(MemberBytes member, NewEntry* entry, std::string* reason);

// Reads, deflates and dates the file to add.
bool PrepareEntry(const ArchiveMember& member, NewEntry* entry,
                  std::string* reason);

// Writes the whole new version into `out`: the old entries of `layout`
// (read from `in`) whose `keep` is true, with the entries put back at
// their places among them, then the other `entries`. `*entry_count` is
// the number of entries the new version holds, `*size` its size in bytes
// (`out` being empty before). With `ending` (a restore), a central
// directory that comes out as the one the ending was read after, in its
// place, gets those very end records.
bool WriteNewVersion(int in, const Layout& layout,
                     const std::vector<bool>& keep,
                     const std::vector<NewEntry>& entries, int out,
                     uint64_t* entry_count, uint64_t* size, std::string* reason,
                     const ArchiveEnding* ending = nullptr);

}  // namespace veskar::zip
