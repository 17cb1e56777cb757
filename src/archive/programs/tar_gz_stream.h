// The gzip stream of a tar.gz archive, read by VESKAR itself with zlib
// before any program sees it: every member's header and deflate data, its
// CRC-32 and length checked against what it holds, and what the members
// hold together required to begin as a tar archive. The tar goes to a
// file of its own, which GNU tar changes in place; the new version is that
// tar compressed again under the old stream's first header.
//
// A gzip stream is one or more members, each:
//   header   the fixed part and the fields its flags name (GzipHeader)
//   data     deflate data, raw
//   trailer  CRC-32 and ISIZE, the length of what it holds modulo 2^32
// Zero bytes after the last member are padding, as gzip takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/zip/zip_format.h"

namespace veskar::tar_gz {

// A gzip member's header (RFC 1952, 2.3.1), every number little-endian:
//   0 ID1 0x1F   1 ID2 0x8B   2 CM (8: deflate)   3 FLG
//   4 MTIME (4)  8 XFL        9 OS
// then, as FLG says: FEXTRA, XLEN (2) and XLEN bytes; FNAME, a name ended by
// a zero byte; FCOMMENT, a comment ended by one; FHCRC, the low 16 bits of
// the CRC-32 of the header's bytes before it.
struct GzipHeader {
  static constexpr uint8_t kId1 = 0x1F, kId2 = 0x8B;
  static constexpr uint8_t kDeflate = 8;
  static constexpr size_t kId1At = 0;
  static constexpr size_t kId2At = 1;
  static constexpr size_t kMethodAt = 2;
  static constexpr size_t kFlagsAt = 3;
  static constexpr size_t kTimeAt = 4;
  static constexpr size_t kExtraFlagsAt = 8;
  static constexpr size_t kSystemAt = 9;
  static constexpr size_t kFixedSize = 10;

  // FLG's bits; the three high ones are reserved and must be clear.
  static constexpr uint8_t kText = 1 << 0;
  static constexpr uint8_t kHeaderCrc = 1 << 1;
  static constexpr uint8_t kExtra = 1 << 2;
  static constexpr uint8_t kName = 1 << 3;
  static constexpr uint8_t kComment = 1 << 4;
  static constexpr uint8_t kReserved = 0xE0;

  // XFL of deflate data: compressed the slowest, best way, or the fastest.
  static constexpr uint8_t kBest = 2, kFastest = 4;

  uint8_t flags = 0;
  uint32_t mtime = 0;
  uint8_t extra_flags = 0;
  uint8_t system = 3;  // Unix
  std::optional<std::string> extra, name, comment;
  // The header's size, once parsed.
  size_t size = 0;

  // The header at the start of `bytes`: kShort when they end inside it,
  // kBad when it is not a gzip header of deflate data (its ID, method or
  // reserved bits) or its own CRC does not match.
  zip::Parsed Parse(std::string_view bytes);
  // The bytes a parse reads: the fields present as `flags` says, FHCRC
  // computed afresh.
  std::string Write() const;
};

// The trailer after each member's data.
struct GzipTrailer {
  static constexpr size_t kCrcAt = 0;
  static constexpr size_t kLengthAt = 4;
  static constexpr size_t kSize = 8;
};

// A tar header block (POSIX ustar; GNU tar's differs in its magic alone
// as far as this check goes): the checksum at 148 (8 bytes, octal, ended
// by a zero byte or a blank) is the sum of the block's 512 bytes with its
// own 8 counted as blanks; the magic at 257 is "ustar\0" and the version
// "00", or GNU's "ustar  \0" over both.
struct TarHeader {
  static constexpr size_t kSize = 512;
  static constexpr size_t kChecksumAt = 148;
  static constexpr size_t kChecksumSize = 8;
  static constexpr size_t kMagicAt = 257;
  static constexpr std::string_view kUstarMagic{
      "ustar\0"
      "00",
      8};
  static constexpr std::string_view kGnuMagic{"ustar  \0", 8};
};

// Whether `block`, the first 512 bytes of what a gzip stream holds, begins
// a tar archive as GNU tar takes one without guessing a compression: a
// ustar or GNU header whose checksum holds (by unsigned bytes or, as old
// tars summed them, signed ones), or a block of zeros, the end of an
// empty archive.
bool BeginsTar(std::string_view block);

// Reads the gzip stream open as `in` from its start and writes what it
// holds to `out`, from its start; false with the reason for the sysop at
// the first fault: a header, deflate data, CRC-32 or length that does not
// hold, a stream cut short or followed by other bytes, or one that holds
// no tar archive, which is found as soon as its first block is out.
bool Unpack(int in, int out, std::string* reason);

// Writes the tar open as `tar` to `out` as one gzip member under the first
// header of the gzip stream open as `old`: its name, comment, extra field,
// time, system and flags kept, and its compression, the best or the
// fastest where XFL says so, else zlib's default.
bool Pack(int old, int tar, int out, std::string* reason);

// Copies the tar open as `in` to `out`, both from their start, refusing
// with the reason one whose first block, as copied, does not begin a tar
// archive (BeginsTar): GNU tar, handed a compressed file, would uncompress
// it by a program of its own choosing.
bool CopyTar(int in, int out, std::string* reason);

}  // namespace veskar::tar_gz
