// The checks of an archive by libzip, a reader independent of this
// archiver's own: whether it opens the archive as a whole, and whether every
// entry's data inflates to its CRC-32.
#pragma once

#include <cstdint>
#include <string>

#include "archive/zip/zip_io.h"

namespace veskar::zip {

enum class Consistency {
  kStrict,  // every local header checked against its central record
  // Local headers left to the archiver's own reader: a streamed entry's
  // holds zeros for its CRC and sizes, which libzip takes for damage.
  kCentralOnly,
};

// Vets `file` the way libzip reads it; it must hold
// `expected_entries` entries. A lack of memory or file handles is said as
// such. Where libzip found no archive, `*doubtful` (if given) is set: it
// says so too when an allocation fails as it reads the central directory
// (libzip 1.7), so the caller, whose own reader found one, asks again with
// fewer updates in flight before it believes it.
bool LibzipAccepts(const ArchiveBytes& file, uint64_t expected_entries,
                   Consistency consistency, std::string* reason,
                   bool* doubtful = nullptr);

// Reads every entry's data to its end, as "unzip -t" does: inflated, its
// size and CRC-32 compared. Entries that cannot be read without a password
// and those of a compression method libzip lacks (shrink, implode and the
// like) are passed over. The reason names the first faulty entry and its
// fault.
bool TestEntryData(const ArchiveBytes& file, std::string* reason);

// The data of entry `index` (in central directory order), inflated and
// checked against its CRC-32; false when it cannot be read so, with the
// reason (a shortage of file handles or memory named as such).
bool ReadEntryData(const ArchiveBytes& file, uint64_t index, std::string* data,
                   std::string* reason);

}  // namespace veskar::zip
