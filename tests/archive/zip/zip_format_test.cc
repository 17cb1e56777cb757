// The ZIP records one by one: each write parses back to the same bytes,
// every shorter input is refused as short, another signature as bad; and
// what an entry name means when extracted.

#include "archive/zip/zip_format.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "support/shown.h"

namespace veskar::zip {
namespace {

// Builds ZIP records and entry names in memory and checks how they are read back; no archive file
// is opened. Records are filled field by field, turned into bytes by Write and handed to Parse,
// which answers kOk, kShort or kBad. Case wraps records of unrelated types in the one RecordCase
// shape, so a single loop puts them all through the same checks. The tests share no state, so
// their order does not matter.
TEST(ZipFormatTest, FieldReaderRefusesShortInput) {
  const std::string three("\x01\x02\x03", 3), eight(8, 'x');
  FieldReader r(three);
  // Fields are little-endian: the bytes 01 02 read as 0x0201.
  EXPECT_EQ(0x0201, r.U16(0));
  EXPECT_TRUE(r.ok());
  // A read past the end gives 0, which could also be a real value, so only ok() tells the two
  // apart.
  EXPECT_EQ(0u, r.U32(0)) << "four bytes asked of three";
  EXPECT_FALSE(r.ok());
  FieldReader far(eight);
  // SIZE_MAX - 1 plus 2 wraps to 0, and 4 plus SIZE_MAX below wraps to 3; a bounds check that
  // added offset and length would let both through.
  EXPECT_EQ(0u, far.U16(SIZE_MAX - 1)) << "an offset that would wrap";
  EXPECT_EQ("", far.Bytes(4, SIZE_MAX));
  EXPECT_FALSE(far.ok());
}

// A record written, then parsed back and written again.
struct RecordCase {
  const char* label;
  std::function<std::string()> write;
  std::function<Parsed(std::string_view, std::string*)> parse_and_write;
};

// The writer keeps its own copy of the record, so the caller may go on using the original. The
// parser starts from a fresh Record, so nothing can match by being left over, and `again` is set
// only on kOk.
template <typename Record>
RecordCase Case(const char* label, Record record) {
  return {label, [record] { return record.Write(); },
          [](std::string_view bytes, std::string* again) {
            Record parsed;
            Parsed result = parsed.Parse(bytes);
            if (result == Parsed::kOk) *again = parsed.Write();
            return result;
          }};
}

TEST(ZipFormatTest, EachRecordParsesBackToItsBytes) {
  LocalHeader local;
  local.version_needed = 20;
  local.flags = kFlagDataDescriptor;
  local.method = 8;
  local.dos_time = 0x1234;
  local.dos_date = 0x5678;
  local.crc = 0xdeadbeef;
  local.compressed_size = 10;
  local.size = 20;
  local.name = "DOCS/A.TXT";
  // The length is given because the data holds a zero byte, where a plain literal would end after
  // three bytes. The field is a two-byte id, the data length 5 in two bytes, then five bytes: 9 in
  // all.
  local.extra = std::string("UT\x05\x00\x01\x02\x03\x04\x05", 9);
  local.name_size = static_cast<uint16_t>(local.name.size());
  local.extra_size = static_cast<uint16_t>(local.extra.size());

  CentralRecord central;
  central.version_made_by = 0x031e;
  central.version_needed = 45;
  central.method = 8;
  central.crc = 0xcafef00d;
  // kMax32 in a 32-bit field says that the real value is in the ZIP64 extra field, built below.
  central.compressed_size32 = kMax32;
  central.size32 = kMax32;
  central.local_offset32 = kMax32;
  central.external_attributes = 0x20;
  central.name = "B.BIN";
  central.comment = "a comment";
  Put16(&central.extra, kZip64ExtraId);
  // Three values of 8 bytes each, in the order the format fixes: size, compressed size, local
  // offset. All differ, so a mix-up would show.
  Put16(&central.extra, 24);
  Put64(&central.extra, 1ull << 33);  // size
  Put64(&central.extra, 1ull << 32);  // compressed size
  Put64(&central.extra, 5ull << 32);  // local offset

  Zip64EndRecord zip64_end;
  // More than 65535, so the counts need fields wider than 16 bits.
  zip64_end.entries = zip64_end.disk_entries = 70000;
  zip64_end.directory_size = 1ull << 32;
  zip64_end.directory_offset = 3ull << 32;
  Zip64Locator locator;
  locator.record_offset = 4ull << 32;
  EndRecord end;
  end.entries = end.disk_entries = 3;
  end.directory_size = 150;
  end.directory_offset = 900;
  end.comment = "CALL THE BOARD";
  end.comment_size = static_cast<uint16_t>(end.comment.size());

  const RecordCase cases[] = {
      Case("local header", local),
      Case("central record with ZIP64 stand-ins", central),
      Case("ZIP64 end record", zip64_end),
      Case("ZIP64 end locator", locator),
      Case("end record", end),
  };
  for (const RecordCase& c : cases) {
    const std::string bytes = c.write();
    std::string again;
    EXPECT_EQ(Parsed::kOk, c.parse_and_write(bytes, &again)) << c.label;
    EXPECT_EQ(Shown(bytes), Shown(again)) << c.label;
    // Starts with no bytes at all and stops one short of the whole record.
    for (size_t size = 0; size < bytes.size(); ++size) {
      EXPECT_EQ(
          Parsed::kShort,
          c.parse_and_write(std::string_view(bytes).substr(0, size), &again))
          << c.label << ", the first " << size << " bytes";
    }
    std::string other = bytes;
    // Changes the third byte of the four-byte signature and keeps the length, so the answer must
    // be kBad and not kShort.
    other[2] ^= 0x40;
    EXPECT_EQ(Parsed::kBad, c.parse_and_write(other, &again))
        << c.label << ", another signature";
  }

  CentralRecord parsed;
  ASSERT_EQ(Parsed::kOk, parsed.Parse(central.Write()));
  EXPECT_EQ(1ull << 33, parsed.size);
  EXPECT_EQ(1ull << 32, parsed.compressed_size);
  EXPECT_EQ(5ull << 32, parsed.local_offset);
  // 7 would fit the 32-bit field, yet the offset stays in the extra field and the 32-bit one keeps
  // kMax32. Parsing the written bytes into another record shows that the change reached them.
  parsed.SetLocalOffset(7);
  CentralRecord moved;
  ASSERT_EQ(Parsed::kOk, moved.Parse(parsed.Write()));
  EXPECT_EQ(7u, moved.local_offset) << "moved in its ZIP64 stand-in";
  EXPECT_EQ(kMax32, moved.local_offset32);

  CentralRecord lacking = central;
  lacking.extra.resize(4 + 16);  // no room for the local offset's stand-in
  // The low byte of the data length goes from 24 to 16 to match the cut, so the extra field is
  // well formed in itself. What is wrong is that the local offset still says kMax32 with no value
  // to stand for it.
  lacking.extra[2] = 16;
  EXPECT_EQ(Parsed::kBad, CentralRecord().Parse(lacking.Write()));
}

TEST(ZipFormatTest, DataDescriptorWithAndWithoutSignature) {
  struct DescriptorCase {
    const char* label;
    bool signature, zip64;
    uint32_t crc;
  };
  // The signature is optional, so the first four bytes alone cannot settle whether it is there. In
  // the last two cases they are the same; the next four hold the compressed size, 100, when
  // unsigned, and the CRC when signed. Parse is given the expected CRC and the width of the sizes.
  const DescriptorCase cases[] = {
      {"signed, 4-byte sizes", true, false, 0x11223344},
      {"unsigned, 4-byte sizes", false, false, 0x11223344},
      {"signed, 8-byte sizes", true, true, 0x11223344},
      {"unsigned, 8-byte sizes", false, true, 0x11223344},
      {"unsigned, its CRC looks like a signature", false, false,
       DataDescriptor::kSignature},
      {"signed, its CRC looks like a signature", true, false,
       DataDescriptor::kSignature},
  };
  for (const DescriptorCase& c : cases) {
    DataDescriptor d;
    d.has_signature = c.signature;
    d.zip64 = c.zip64;
    d.crc = c.crc;
    d.compressed_size = 100;
    d.size = 300;
    // What follows the descriptor: the next local header.
    std::string bytes = d.Write() + "PK\x03\x04" + std::string(26, '\0');
    DataDescriptor parsed;
    ASSERT_EQ(Parsed::kOk, parsed.Parse(bytes, c.zip64, c.crc)) << c.label;
    EXPECT_EQ(d.Size(), parsed.Size()) << c.label;
    EXPECT_EQ(c.signature, parsed.has_signature) << c.label;
    EXPECT_EQ(100u, parsed.compressed_size) << c.label;
    EXPECT_EQ(300u, parsed.size) << c.label;
    // Cut from the descriptor alone, with no next header to fill the gap. A signed one with 4-byte
    // sizes is left with 15 of its 16 bytes, enough for an unsigned one of 12, and must still be
    // short.
    EXPECT_EQ(Parsed::kShort,
              parsed.Parse(d.Write().substr(0, d.Size() - 1), c.zip64, c.crc))
        << c.label;
  }
}

TEST(ZipFormatTest, WhereAnEntryLands) {
  struct NameCase {
    const char* name;
    const char* path;
    bool root_diz;    // its path is FILE_ID.DIZ's, in any case
    bool diz_folder;  // makes a folder where FILE_ID.DIZ would land
  };
  // Leading separators, "." and ".." parts are dropped, backslashes become slashes, and blanks go
  // from the end but not from the start. So ".//./FILE_ID.DIZ  " lands at FILE_ID.DIZ, while "
  // FILE_ID.DIZ" is another file. Letter case is kept in the path and ignored only when places are
  // compared.
  const NameCase cases[] = {
      {"FILE_ID.DIZ", "FILE_ID.DIZ", true, false},
      {"file_id.diz", "file_id.diz", true, false},
      {"./FILE_ID.DIZ", "FILE_ID.DIZ", true, false},
      {"/FILE_ID.DIZ", "FILE_ID.DIZ", true, false},
      {"\\FILE_ID.DIZ", "FILE_ID.DIZ", true, false},
      {"FILE_ID.DIZ ", "FILE_ID.DIZ", true, false},
      {".//./FILE_ID.DIZ  ", "FILE_ID.DIZ", true, false},
      {"../FILE_ID.DIZ", "FILE_ID.DIZ", true, false},
      {"DOCS/FILE_ID.DIZ", "DOCS/FILE_ID.DIZ", false, false},
      {"DOCS\\FILE_ID.DIZ", "DOCS/FILE_ID.DIZ", false, false},
      {"FILE_ID.DIZ/", "FILE_ID.DIZ", true, true},
      {"file_id.diz\\", "file_id.diz", true, true},
      {"FILE_ID.DIZ/README", "FILE_ID.DIZ/README", false, true},
      {"FILE_ID.DIZX", "FILE_ID.DIZX", false, false},
      {"FILE_ID.DI", "FILE_ID.DI", false, false},
      {" FILE_ID.DIZ", " FILE_ID.DIZ", false, false},
      {"", "", false, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(c.path, ExtractedPath(c.name)) << Shown(c.name);
    EXPECT_EQ(c.root_diz, SamePlace(c.name, "FILE_ID.DIZ")) << Shown(c.name);
    // Not the opposite of SamePlace: "FILE_ID.DIZ/" is both the same place and a folder there,
    // while "FILE_ID.DIZ/README" lands elsewhere but needs that folder as its parent.
    EXPECT_EQ(c.diz_folder, MakesFolderAt(c.name, "FILE_ID.DIZ"))
        << Shown(c.name);
  }
}

}  // namespace
}  // namespace veskar::zip
