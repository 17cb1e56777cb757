/*
 * Converts the records of a ZIP archive between bytes and structs, and works out where an entry's
 * name lands when extracted. A parse first asks for the fixed part, then the signature (optional
 * in a data descriptor), then reads fields through one FieldReader, whose failure sticks, so a
 * single ok() at the end covers them. Writes append fields in the order the parse offsets give and
 * take variable lengths from the strings themselves. The name helpers share one splitting routine,
 * so the comparisons agree on what a path is.
 */
#include "archive/zip/zip_format.h"

#include <vector>

#include "base/text.h"

namespace veskar::zip {

// The bytes go through uint8_t because char may be signed: 0x80 would otherwise widen to a
// negative int and set the upper bits. Bytes 34 12 give 0x1234.
uint16_t FieldReader::U16(size_t at) {
  if (!Has(at, 2)) {
    ok_ = false;
    return 0;
  }
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes_[at]) |
                               static_cast<uint8_t>(bytes_[at + 1]) << 8);
}

uint32_t FieldReader::U32(size_t at) {
  // Checking the whole width first makes a field cut in half read as 0, not as its lower half.
  if (!Has(at, 4)) {
    ok_ = false;
    return 0;
  }
  return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16;
}

uint64_t FieldReader::U64(size_t at) {
  if (!Has(at, 8)) {
    ok_ = false;
    return 0;
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return U32(at) | static_cast<uint64_t>(U32(at + 4)) << 32;
}

// The view points into the reader's input and lives no longer than that; the parses copy it into
// their strings.
std::string_view FieldReader::Bytes(size_t at, size_t size) {
  if (!Has(at, size)) {
    ok_ = false;
    return {};
  }
  return bytes_.substr(at, size);
}

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void Put64(std::string* out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v & kMax32));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// The first field with the id wins. With a 5-byte field of another id in front, the search steps
// from 0 to 9 and returns data offset 13.
std::optional<ExtraSpan> FindExtra(std::string_view extra, uint16_t id) {
  FieldReader r(extra);
  size_t at = 0;
  while (r.Has(at, 4)) {
    uint16_t field_id = r.U16(at), field_size = r.U16(at + 2);
    // A field that claims more than is left is not returned, so a caller can cut the span out of
    // `extra` unchecked.
    if (!r.Has(at + 4, field_size)) break;
    if (field_id == id) return ExtraSpan{at + 4, field_size};
    // Moves on by at least 4, so empty fields cannot stall the loop.
    at += 4 + field_size;
  }
  return std::nullopt;
}

Parsed LocalHeader::Parse(std::string_view bytes) {
  FieldReader r(bytes);
  if (!r.Has(0, kFixedSize)) return Parsed::kShort;
  if (r.U32(kSignatureAt) != kSignature) return Parsed::kBad;
  version_needed = r.U16(kVersionNeededAt);
  flags = r.U16(kFlagsAt);
  method = r.U16(kMethodAt);
  dos_time = r.U16(kTimeAt);
  dos_date = r.U16(kDateAt);
  crc = r.U32(kCrcAt);
  compressed_size = r.U32(kCompressedSizeAt);
  size = r.U32(kSizeAt);
  // Kept even when the name or extra is cut off, so that after kShort Size() tells how many bytes
  // to supply.
  name_size = r.U16(kNameSizeAt);
  extra_size = r.U16(kExtraSizeAt);
  name = r.Bytes(kFixedSize, name_size);
  extra = r.Bytes(kFixedSize + name_size, extra_size);
  return r.ok() ? Parsed::kOk : Parsed::kShort;
}

std::string LocalHeader::Write() const {
  std::string h;
  Put32(&h, kSignature);
  Put16(&h, version_needed);
  Put16(&h, flags);
  Put16(&h, method);
  Put16(&h, dos_time);
  Put16(&h, dos_date);
  Put32(&h, crc);
  Put32(&h, compressed_size);
  Put32(&h, size);
  // The length fields hold 16 bits, so name and extra must each stay within 65535 bytes, as parsed
  // ones do.
  Put16(&h, static_cast<uint16_t>(name.size()));
  Put16(&h, static_cast<uint16_t>(extra.size()));
  return h + name + extra;
}

// Never gives kBad: without a mandatory signature nothing marks wrong bytes, so the caller has to
// compare the values. The width of the sizes must come from the caller too, as the descriptor does
// not record it.
Parsed DataDescriptor::Parse(std::string_view bytes, bool zip64_sizes,
                             uint32_t entry_crc) {
  FieldReader r(bytes);
  zip64 = zip64_sizes;
  uint32_t first = r.U32(0);
  if (!r.ok()) return Parsed::kShort;
  // A signature is one when the entry's CRC follows it, or when the first
  // word is not the CRC either.
  has_signature = first == kSignature &&
                  (r.Has(4, 4) ? r.U32(4) == entry_crc || first != entry_crc
                               : first != entry_crc);
  // Field offsets count from after the signature. With one and 8-byte sizes, `size` is read at 4 +
  // 12 = 16 and the descriptor ends at 24.
  size_t at = has_signature ? 4 : 0;
  crc = r.U32(at + kCrcAt);
  if (zip64) {
    compressed_size = r.U64(at + kCompressedSizeAt);
    size = r.U64(at + kSizeAt64);
  } else {
    compressed_size = r.U32(at + kCompressedSizeAt);
    size = r.U32(at + kSizeAt32);
  }
  return r.ok() ? Parsed::kOk : Parsed::kShort;
}

std::string DataDescriptor::Write() const {
  std::string d;
  if (has_signature) Put32(&d, kSignature);
  Put32(&d, crc);
  if (zip64) {
    Put64(&d, compressed_size);
    Put64(&d, size);
  } else {
    // Keeps the low 32 bits only, so larger sizes need `zip64` set.
    Put32(&d, static_cast<uint32_t>(compressed_size));
    Put32(&d, static_cast<uint32_t>(size));
  }
  return d;
}

Parsed CentralRecord::Parse(std::string_view bytes) {
  FieldReader r(bytes);
  if (!r.Has(0, kFixedSize)) return Parsed::kShort;
  if (r.U32(kSignatureAt) != kSignature) return Parsed::kBad;
  version_made_by = r.U16(kVersionMadeByAt);
  version_needed = r.U16(kVersionNeededAt);
  flags = r.U16(kFlagsAt);
  method = r.U16(kMethodAt);
  dos_time = r.U16(kTimeAt);
  dos_date = r.U16(kDateAt);
  crc = r.U32(kCrcAt);
  compressed_size32 = r.U32(kCompressedSizeAt);
  size32 = r.U32(kSizeAt);
  uint16_t name_size = r.U16(kNameSizeAt);
  uint16_t extra_size = r.U16(kExtraSizeAt);
  uint16_t comment_size = r.U16(kCommentSizeAt);
  disk_start16 = r.U16(kDiskStartAt);
  internal_attributes = r.U16(kInternalAttributesAt);
  external_attributes = r.U32(kExternalAttributesAt);
  local_offset32 = r.U32(kLocalOffsetAt);
  name = r.Bytes(kFixedSize, name_size);
  extra = r.Bytes(kFixedSize + name_size, extra_size);
  comment = r.Bytes(kFixedSize + name_size + extra_size, comment_size);
  // Asked before the extra field is searched, so that a cut-off one counts as short input and not
  // as a bad record.
  if (!r.ok()) return Parsed::kShort;

  // The ZIP64 extra field holds, in this order, the stand-in of each of
  // these whose own field is all ones.
  compressed_size = compressed_size32;
  size = size32;
  local_offset = local_offset32;
  disk_start = disk_start16;
  // Clears what an earlier parse into this struct left; a stale position would make SetLocalOffset
  // overwrite unrelated extra bytes.
  offset_in_extra.reset();
  std::optional<ExtraSpan> zip64 = FindExtra(extra, kZip64ExtraId);
  // Sizes of all ones are accepted here and taken literally, as 4294967295.
  if (!zip64) {
    // Without one, an offset of all ones has nothing to stand for it.
    return local_offset32 == kMax32 ? Parsed::kBad : Parsed::kOk;
  }
  FieldReader z(std::string_view(extra).substr(zip64->at, zip64->size));
  size_t at = 0;
  if (size32 == kMax32) {
    size = z.U64(at);
    at += 8;
  }
  if (compressed_size32 == kMax32) {
    compressed_size = z.U64(at);
    at += 8;
  }
  if (local_offset32 == kMax32) {
    local_offset = z.U64(at);
    offset_in_extra = zip64->at + at;
    at += 8;
  }
  if (!z.ok()) return Parsed::kBad;
  // A disk number's stand-in that is missing leaves the all-ones number,
  // which no single-volume archive has.
  if (disk_start16 == kMax16 && z.Has(at, 4)) disk_start = z.U32(at);
  return Parsed::kOk;
}

void CentralRecord::SetLocalOffset(uint64_t offset) {
  local_offset = offset;
  if (offset_in_extra) {
    std::string field;
    Put64(&field, offset);
    extra.replace(*offset_in_extra, 8, field);
  } else {
    local_offset32 = static_cast<uint32_t>(offset);
  }
}

// Writes the raw 4-byte and 2-byte fields and `extra`, not the values in force: a change to
// `size`, `compressed_size` or `disk_start` alone does not reach the output.
std::string CentralRecord::Write() const {
  std::string h;
  Put32(&h, kSignature);
  Put16(&h, version_made_by);
  Put16(&h, version_needed);
  Put16(&h, flags);
  Put16(&h, method);
  Put16(&h, dos_time);
  Put16(&h, dos_date);
  Put32(&h, crc);
  Put32(&h, compressed_size32);
  Put32(&h, size32);
  Put16(&h, static_cast<uint16_t>(name.size()));
  Put16(&h, static_cast<uint16_t>(extra.size()));
  Put16(&h, static_cast<uint16_t>(comment.size()));
  Put16(&h, disk_start16);
  Put16(&h, internal_attributes);
  Put32(&h, external_attributes);
  Put32(&h, local_offset32);
  return h + name + extra + comment;
}

Parsed Zip64EndRecord::Parse(std::string_view bytes) {
  FieldReader r(bytes);
  if (!r.Has(0, kFixedSize)) return Parsed::kShort;
  if (r.U32(kSignatureAt) != kSignature) return Parsed::kBad;
  remaining_size = r.U64(kRemainingSizeAt);
  version_made_by = r.U16(kVersionMadeByAt);
  version_needed = r.U16(kVersionNeededAt);
  disk = r.U32(kDiskAt);
  directory_disk = r.U32(kDirectoryDiskAt);
  disk_entries = r.U64(kDiskEntriesAt);
  entries = r.U64(kEntriesAt);
  directory_size = r.U64(kDirectorySizeAt);
  directory_offset = r.U64(kDirectoryOffsetAt);
  // The fixed part after this count is 56 - 12 = 44 bytes; a smaller count would end the record
  // inside its own fields. A larger one is accepted.
  if (remaining_size < kFixedSize - kRemainingSizeOffset) return Parsed::kBad;
  return r.ok() ? Parsed::kOk : Parsed::kShort;
}

std::string Zip64EndRecord::Write() const {
  std::string r;
  Put32(&r, kSignature);
  // Not `remaining_size`: a record parsed with 100 there is written with 44, since only the fixed
  // part goes out, while its Size() still gives 112.
  Put64(&r, kFixedSize - kRemainingSizeOffset);
  Put16(&r, version_made_by);
  Put16(&r, version_needed);
  Put32(&r, disk);
  Put32(&r, directory_disk);
  Put64(&r, disk_entries);
  Put64(&r, entries);
  Put64(&r, directory_size);
  Put64(&r, directory_offset);
  return r;
}

Parsed Zip64Locator::Parse(std::string_view bytes) {
  FieldReader r(bytes);
  if (!r.Has(0, kFixedSize)) return Parsed::kShort;
  if (r.U32(kSignatureAt) != kSignature) return Parsed::kBad;
  record_disk = r.U32(kRecordDiskAt);
  record_offset = r.U64(kRecordOffsetAt);
  disks = r.U32(kDisksAt);
  return r.ok() ? Parsed::kOk : Parsed::kShort;
}

std::string Zip64Locator::Write() const {
  std::string r;
  Put32(&r, kSignature);
  Put32(&r, record_disk);
  Put64(&r, record_offset);
  Put32(&r, disks);
  return r;
}

Parsed EndRecord::Parse(std::string_view bytes) {
  FieldReader r(bytes);
  if (!r.Has(0, kFixedSize)) return Parsed::kShort;
  if (r.U32(kSignatureAt) != kSignature) return Parsed::kBad;
  disk = r.U16(kDiskAt);
  directory_disk = r.U16(kDirectoryDiskAt);
  disk_entries = r.U16(kDiskEntriesAt);
  entries = r.U16(kEntriesAt);
  directory_size = r.U32(kDirectorySizeAt);
  directory_offset = r.U32(kDirectoryOffsetAt);
  // Set before the comment is read: with 22 bytes given and a comment of 10, the parse returns
  // kShort and Size() gives 32.
  comment_size = r.U16(kCommentSizeAt);
  comment = r.Bytes(kFixedSize, comment_size);
  return r.ok() ? Parsed::kOk : Parsed::kShort;
}

std::string EndRecord::Write() const {
  std::string r;
  Put32(&r, kSignature);
  Put16(&r, disk);
  Put16(&r, directory_disk);
  Put16(&r, disk_entries);
  Put16(&r, entries);
  Put32(&r, directory_size);
  Put32(&r, directory_offset);
  // Taken from the string, so a changed comment is written correctly even if `comment_size` still
  // has the parsed length.
  Put16(&r, static_cast<uint16_t>(comment.size()));
  return r + comment;
}

namespace {

// The components of an entry's name as an extracting program makes them.
std::vector<std::string> Components(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  auto end_part = [&] {
    // Blanks go before the dot test, so that ".. " is dropped like "..". A part of blanks alone
    // gives npos and is emptied.
    size_t kept = part.find_last_not_of(' ');
    part.erase(kept == std::string::npos ? 0 : kept + 1);
    // A ".." is dropped, not resolved: "a/../b" gives a and b, not b alone.
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    part.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      end_part();
    } else {
      part.push_back(c);
    }
  }
  // The last component has no separator behind it; after a trailing one the part is empty and adds
  // nothing.
  end_part();
  return parts;
}

}  // namespace

// The result has no leading or trailing '/', and is empty when no component is left, as for "./".
std::string ExtractedPath(std::string_view name) {
  std::string path;
  for (const std::string& part : Components(name)) {
    if (!path.empty()) path.push_back('/');
    path += part;
  }
  return path;
}

// A folder entry "docs/" and a file "docs" match here, because the extracted path loses the final
// separator.
bool SamePlace(std::string_view a, std::string_view b) {
  return SameNameIgnoringCase(ExtractedPath(a), ExtractedPath(b));
}

bool MakesFolderAt(std::string_view name, std::string_view file) {
  std::string path = ExtractedPath(name), target = ExtractedPath(file);
  // An empty target names no file; without this, a folder entry such as "./" would match it.
  if (target.empty()) return false;
  // Read from the raw name, as `path` no longer shows the trailing separator.
  bool folder_entry =
      !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (folder_entry && SameNameIgnoringCase(path, target)) return true;
  // The '/' right after the prefix keeps "readme" from counting as inside "read", while "read/me"
  // does. The size test comes first to keep the index in range.
  return path.size() > target.size() && path[target.size()] == '/' &&
         SameNameIgnoringCase(std::string_view(path).substr(0, target.size()),
                              target);
}

}  // namespace veskar::zip
