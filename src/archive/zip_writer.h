// The new version of an archive: the kept old entries copied byte for byte
// (local header, data and data descriptor, moved down by what was left out
// before them), then the new entries, the kept central records with their
// offsets moved, the new central records and the end records.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/zip_layout.h"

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
  // An old entry put back as it was: its local part and central record are
  // written as they are, the record's local offset moved; the fields above
  // are then unused.
  std::string saved_local_part;
  std::optional<CentralRecord> saved_record;
};

// A file to add as read: its entry name, bytes and modification time.
struct MemberBytes {
  std::string entry_name;
  std::string bytes;
  struct timespec mtime {};
};

// Reads the file to add, or takes the bytes given, dated as given or now.
bool ReadMemberBytes(const ArchiveMember& member, MemberBytes* read,
                     std::string* reason);

// Deflates and dates a file read.
bool PrepareEntry(MemberBytes member, NewEntry* entry, std::string* reason);

// Reads, deflates and dates the file to add.
bool PrepareEntry(const ArchiveMember& member, NewEntry* entry,
                  std::string* reason);

// Writes the whole new version into `out`: the old entries of `layout`
// (read from `in`) whose `keep` is true, then `entries`. `*entry_count` is
// the number of entries the new version holds, `*size` its size in bytes
// (`out` being empty before).
bool WriteNewVersion(int in, const Layout& layout,
                     const std::vector<bool>& keep,
                     const std::vector<NewEntry>& entries, int out,
                     uint64_t* entry_count, uint64_t* size,
                     std::string* reason);

}  // namespace veskar::zip
