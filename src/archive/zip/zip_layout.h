// Reading an old archive's layout: its end records, its central directory
// and where each entry's local part lies. Refuses anything the archiver
// cannot rewrite without losing or changing a byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip/zip_format.h"
#include "archive/zip/zip_io.h"

namespace veskar::zip {

// One entry of an old archive.
struct OldEntry {
  CentralRecord record;
  // The end of its local header, data and data descriptor.
  uint64_t local_end = 0;
  // What a copy of it takes: up to the next entry's local header, or to the
  // central directory, so that bytes between entries stay too.
  uint64_t extent_end = 0;
  // Its local header leaves CRC and sizes to a data descriptor.
  bool streamed = false;
};

struct Layout {
  std::vector<OldEntry> entries;  // in central directory order
  // Indices into `entries` in the order of their local offsets: the one
  // order in which the local parts lie in the file.
  std::vector<size_t> by_offset;
  uint64_t directory_offset = 0;
  uint64_t directory_size = 0;
  // The bytes before the first entry: a self-extractor's program, whose
  // archive's offsets count them (zip -A), kept as they are. 0 for any
  // other archive.
  uint64_t program_size = 0;
  std::string comment;
  bool zip64 = false;
  uint16_t zip64_made_by = 45;
  uint16_t zip64_needed = 45;

  bool HasStreamedEntries() const;
};

// Reads the layout of `file`. Refuses, with the reason:
// no or a damaged end record, split sets, data before the first entry
// other than a self-extractor's program or after the end record, a damaged
// central directory, a local header that does not match its central record, and
// entries that overlap each other or the central directory.
bool ReadLayout(ArchiveBytes& file, Layout* layout, std::string* reason);

}  // namespace veskar::zip
