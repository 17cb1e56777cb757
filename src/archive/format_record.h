// One record per archive format VESKAR knows: everything a new format
// needs is its record in the table (format_table.cc), and code only where
// the format is odd (its listing's reader, its headers', a form of its own
// to unpack). From the table come the signatures read, the formats the
// sysop is shown, TEMP.BAT's command, and the program archiver's calls.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "archive/formats.h"
#include "archive/programs/program_format.h"

namespace veskar {

// Bytes a format's archives begin with, `at` bytes from the start.
struct Signature {
  std::string_view magic;
  size_t at = 0;
};

// When a format's signature is tried, before the next rank's.
enum class SignatureRank {
  // A tar's first bytes are its first member's name, which may begin as
  // any other format's signature does: its header's checksum is tried
  // before any other.
  kFirst,
  // Bytes of their own.
  kMagic,
  // A few loose bytes (LZH's method, ARC's mark): tried when nothing else
  // is found.
  kLast,
};

struct FormatRecord {
  ArchiveFormat format = ArchiveFormat::kNone;
  FormatFacts facts;
  // Told from a file's first bytes by any of these, or by `looks_like`;
  // neither: the format is found otherwise (an ARJ self-extractor after
  // its program).
  Signature signatures[3] = {};
  bool (*looks_like)(std::string_view head) = nullptr;
  SignatureRank rank = SignatureRank::kMagic;
  // Shown to the sysop among the formats (--formats, --skip-format); an ARJ
  // self-extractor is shown as ARJ.
  bool shown = true;
  // Why its archives are not written though a program could, after its
  // name: " archives are not written: ...". Empty: they are where the
  // program is.
  std::string_view not_written = {};
  // How its program is run; empty (no listing reader) where no program
  // writes it here, ZIP's own writer aside.
  ProgramFormat program = {};

  bool writes() const { return program.read_listing != nullptr; }
};

// The table, in the order the sysop is shown the formats.
std::span<const FormatRecord> FormatRecords();

// The record of `format`; null for kNone.
const FormatRecord* RecordOf(ArchiveFormat format);

}  // namespace veskar
