// The records of a ZIP archive, one struct each, laid out as the format
// describes them: every multi-byte number little-endian, every record a
// fixed part (its size and field offsets named below) followed by its
// variable parts. Each record has one parse, which refuses short input
// through FieldReader, and one write, which gives back exactly the bytes a
// parse read.
//
// An archive, front to back:
//   local header, data [, data descriptor]   one per entry
//   central record                           one per entry
//   [ZIP64 end record, ZIP64 end locator]    when a count or offset is large
//   end record                               with the archive comment
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::zip {

constexpr uint32_t kMax32 = 0xffffffff;
constexpr uint16_t kMax16 = 0xffff;

// General purpose flag bits.
constexpr uint16_t kFlagEncrypted = 1 << 0;
// The CRC and sizes follow the data in a data descriptor; the local header
// may hold zeros for them (a streamed entry).
constexpr uint16_t kFlagDataDescriptor = 1 << 3;

// Extra field ids.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kTimestampExtraId = 0x5455;  // "UT": Unix times

// The first four bytes of a split set, "PK\7\10", and of an older one,
// "PK00": archives this archiver does not change.
constexpr uint32_t kSpanSignature = 0x08074b50;
constexpr uint32_t kSpannedSignature = 0x30304b50;

// Reads little-endian fields out of a byte string. Every read is checked:
// one that reaches past the end gives 0 (or nothing) and marks the reader
// failed, so a parse reads its fields and asks ok() once at the end.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  bool Has(size_t at, size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  uint16_t U16(size_t at);
  uint32_t U32(size_t at);
  uint64_t U64(size_t at);
  std::string_view Bytes(size_t at, size_t size);

  size_t size() const { return bytes_.size(); }
  bool ok() const { return ok_; }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

// Appends little-endian fields.
void Put16(std::string* out, uint16_t v);
void Put32(std::string* out, uint32_t v);
void Put64(std::string* out, uint64_t v);

// The outcome of a parse: kShort asks for more bytes (the record's Size()
// says how many, once its fixed part was read), kBad is not this record.
enum class Parsed { kOk, kShort, kBad };

// Where a field of `id` lies in an extra field block (id, size, data
// repeated): the offset of its data and the data's size. A block that runs
// short ends the search.
struct ExtraSpan {
  size_t at = 0;
  size_t size = 0;
};
std::optional<ExtraSpan> FindExtra(std::string_view extra, uint16_t id);

// Local file header, in front of each entry's data.
struct LocalHeader {
  static constexpr uint32_t kSignature = 0x04034b50;
  static constexpr size_t kSignatureAt = 0;
  static constexpr size_t kVersionNeededAt = 4;
  static constexpr size_t kFlagsAt = 6;
  static constexpr size_t kMethodAt = 8;
  static constexpr size_t kTimeAt = 10;
  static constexpr size_t kDateAt = 12;
  static constexpr size_t kCrcAt = 14;
  static constexpr size_t kCompressedSizeAt = 18;
  static constexpr size_t kSizeAt = 22;
  static constexpr size_t kNameSizeAt = 26;
  static constexpr size_t kExtraSizeAt = 28;
  static constexpr size_t kFixedSize = 30;  // then name, extra

  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint16_t name_size = 0, extra_size = 0;
  std::string name;
  std::string extra;

  // The whole header's size: known once the fixed part is parsed.
  size_t Size() const { return kFixedSize + name_size + extra_size; }
  bool HasZip64Extra() const {
    return FindExtra(extra, kZip64ExtraId).has_value();
  }
  // The header at the start of `bytes`.
  Parsed Parse(std::string_view bytes);
  std::string Write() const;
};

// Data descriptor, after the data of an entry with kFlagDataDescriptor: an
// optional signature, the CRC, then both sizes in 4 bytes each, or 8 in an
// entry with a ZIP64 local header.
struct DataDescriptor {
  static constexpr uint32_t kSignature = 0x08074b50;
  static constexpr size_t kCrcAt = 0;  // counted after the signature
  static constexpr size_t kCompressedSizeAt = 4;
  static constexpr size_t kSizeAt32 = 8;   // 4-byte sizes
  static constexpr size_t kSizeAt64 = 12;  // 8-byte sizes
  static constexpr size_t kFixedSize32 = 12;
  static constexpr size_t kFixedSize64 = 20;
  static constexpr size_t kMaxSize = 4 + kFixedSize64;

  bool has_signature = false;
  bool zip64 = false;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;

  size_t Size() const {
    return (has_signature ? 4 : 0) + (zip64 ? kFixedSize64 : kFixedSize32);
  }
  // The descriptor at the start of `bytes`. The signature is optional, so
  // `crc` (the entry's, from its central record) tells a signature from a
  // CRC that happens to look like one.
  Parsed Parse(std::string_view bytes, bool zip64_sizes, uint32_t crc);
  std::string Write() const;
};

// Central directory record, one per entry.
struct CentralRecord {
  static constexpr uint32_t kSignature = 0x02014b50;
  static constexpr size_t kSignatureAt = 0;
  static constexpr size_t kVersionMadeByAt = 4;
  static constexpr size_t kVersionNeededAt = 6;
  static constexpr size_t kFlagsAt = 8;
  static constexpr size_t kMethodAt = 10;
  static constexpr size_t kTimeAt = 12;
  static constexpr size_t kDateAt = 14;
  static constexpr size_t kCrcAt = 16;
  static constexpr size_t kCompressedSizeAt = 20;
  static constexpr size_t kSizeAt = 24;
  static constexpr size_t kNameSizeAt = 28;
  static constexpr size_t kExtraSizeAt = 30;
  static constexpr size_t kCommentSizeAt = 32;
  static constexpr size_t kDiskStartAt = 34;
  static constexpr size_t kInternalAttributesAt = 36;
  static constexpr size_t kExternalAttributesAt = 38;
  static constexpr size_t kLocalOffsetAt = 42;
  static constexpr size_t kFixedSize = 46;  // then name, extra, comment

  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size32 = 0;
  uint32_t size32 = 0;
  uint16_t disk_start16 = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t local_offset32 = 0;
  std::string name;
  std::string extra;
  std::string comment;

  // The values in force: the 4-byte (2-byte) field, or, where it is all
  // ones, its 8-byte (4-byte) stand-in in the ZIP64 extra field.
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
  uint32_t disk_start = 0;
  // Where in `extra` the ZIP64 stand-in of the local offset lies, if any.
  std::optional<size_t> offset_in_extra;

  size_t Size() const {
    return kFixedSize + name.size() + extra.size() + comment.size();
  }
  // The record at the start of `bytes`; kBad also for a ZIP64 extra field
  // that lacks a stand-in its record needs.
  Parsed Parse(std::string_view bytes);
  // Moves the entry's local offset, in whichever field holds it. An offset
  // held in 4 bytes only ever moves down, so it still fits.
  void SetLocalOffset(uint64_t offset);
  std::string Write() const;
};

// ZIP64 end of central directory record.
struct Zip64EndRecord {
  static constexpr uint32_t kSignature = 0x06064b50;
  static constexpr size_t kSignatureAt = 0;
  static constexpr size_t kRemainingSizeAt = 4;  // the size after this field
  static constexpr size_t kVersionMadeByAt = 12;
  static constexpr size_t kVersionNeededAt = 14;
  static constexpr size_t kDiskAt = 16;
  static constexpr size_t kDirectoryDiskAt = 20;
  static constexpr size_t kDiskEntriesAt = 24;
  static constexpr size_t kEntriesAt = 32;
  static constexpr size_t kDirectorySizeAt = 40;
  static constexpr size_t kDirectoryOffsetAt = 48;
  static constexpr size_t kFixedSize = 56;
  static constexpr size_t kRemainingSizeOffset = 12;

  uint64_t remaining_size = kFixedSize - kRemainingSizeOffset;
  uint16_t version_made_by = 45;
  uint16_t version_needed = 45;
  uint32_t disk = 0, directory_disk = 0;
  uint64_t disk_entries = 0, entries = 0;
  uint64_t directory_size = 0, directory_offset = 0;

  // The record's whole size by its own count.
  uint64_t Size() const { return kRemainingSizeOffset + remaining_size; }
  // Parses the fixed part; what an extensible data sector holds is not
  // read.
  Parsed Parse(std::string_view bytes);
  // Writes the fixed part only, with its remaining size to match.
  std::string Write() const;
};

// ZIP64 end of central directory locator, right before the end record.
struct Zip64Locator {
  static constexpr uint32_t kSignature = 0x07064b50;
  static constexpr size_t kSignatureAt = 0;
  static constexpr size_t kRecordDiskAt = 4;
  static constexpr size_t kRecordOffsetAt = 8;
  static constexpr size_t kDisksAt = 16;
  static constexpr size_t kFixedSize = 20;

  uint32_t record_disk = 0;
  uint64_t record_offset = 0;
  uint32_t disks = 1;

  Parsed Parse(std::string_view bytes);
  std::string Write() const;
};

// End of central directory record, the archive's last record.
struct EndRecord {
  static constexpr uint32_t kSignature = 0x06054b50;
  static constexpr size_t kSignatureAt = 0;
  static constexpr size_t kDiskAt = 4;
  static constexpr size_t kDirectoryDiskAt = 6;
  static constexpr size_t kDiskEntriesAt = 8;
  static constexpr size_t kEntriesAt = 10;
  static constexpr size_t kDirectorySizeAt = 12;
  static constexpr size_t kDirectoryOffsetAt = 16;
  static constexpr size_t kCommentSizeAt = 20;
  static constexpr size_t kFixedSize = 22;  // then the comment
  static constexpr size_t kMaxSize = kFixedSize + kMax16;

  uint16_t disk = 0, directory_disk = 0;
  uint16_t disk_entries = 0, entries = 0;
  uint32_t directory_size = 0, directory_offset = 0;
  uint16_t comment_size = 0;
  std::string comment;

  size_t Size() const { return kFixedSize + comment_size; }
  Parsed Parse(std::string_view bytes);
  std::string Write() const;
};

// What an entry's name means where it is extracted: '\' read as '/', empty,
// "." and ".." components and trailing blanks of each component dropped,
// as extracting programs do. "./FILE_ID.DIZ", "/FILE_ID.DIZ",
// "\FILE_ID.DIZ" and "FILE_ID.DIZ " all land on "FILE_ID.DIZ".
std::string ExtractedPath(std::string_view name);

// Whether two entry names land on one file: the same extracted path in any
// letter case.
bool SamePlace(std::string_view a, std::string_view b);

// Whether extracting the entry `name` makes a folder where the file `file`
// would land: a folder entry of that path, or an entry inside it.
bool MakesFolderAt(std::string_view name, std::string_view file);

}  // namespace veskar::zip
