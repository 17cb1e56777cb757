// The archive formats a file area holds, told apart by the signature at the
// start of a file's content whatever its name ends with, and what is known
// of each: its name for the sysop, the DOS command that adds a file to it,
// and the program and Debian package that can write it on Linux.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

enum class ArchiveFormat {
  kNone,  // no archive VESKAR recognises
  kZip,
  kArj,
  kLzh,
  kArc,
  kSevenZip,
  kTarGz,   // a gzip stream, taken for a compressed tar (tar.gz, .tgz)
  kTar,     // a tar archive, uncompressed: a ustar or GNU header first
  kTarXz,   // an xz stream, taken for a compressed tar (tar.xz, .txz)
  kTarBz2,  // a bzip2 stream, taken for a compressed tar (tar.bz2, .tbz)
  kRar,
  kZoo,
  kAce,
  // An ARJ archive after a self-extractor's program (arj a -je): written
  // by arj as kArj is, the program kept.
  kArjSfx,
};

// Every format VESKAR recognises, in the order the sysop is shown them:
// the table's (archive/format_record.h) shown formats.
const std::vector<ArchiveFormat>& ShownFormats();

// How many bytes from a file's start FormatOfSignature needs to tell every
// format (a tar header's magic is at 257); a shorter head (a short file)
// is read as far as it goes.
inline constexpr size_t kSignatureBytes = 512;

// The format whose signature `head` (a file's first bytes) begins with.
// A self-extracting archive begins with a program: kNone here, and
// FormatAfterProgram tells what follows it.
ArchiveFormat FormatOfSignature(std::string_view head);

// How far into a self-extractor its archive's start is looked for: its
// program is some tens of kilobytes (DOS, Windows or Linux).
inline constexpr size_t kProgramBytes = 1 << 20;

// Whether `head` begins a program that an archive may follow: a DOS or
// Windows "MZ" executable or an ELF one.
bool IsProgramHead(std::string_view head);

// The format of the archive after the program that `bytes`, a file's
// first bytes (up to kProgramBytes), begin with: kArjSfx where an ARJ
// main header whose CRC holds follows, kZip where a ZIP local header
// does (the ZIP archiver then reads its offsets), kNone for neither.
ArchiveFormat FormatAfterProgram(std::string_view bytes);

// Where in `bytes` (as for FormatAfterProgram) the ARJ archive after the
// program begins, at its main header; npos where none does.
size_t ArjArchiveAfterProgram(std::string_view bytes);

// The format of a file whose first bytes are `head` (kSignatureBytes or
// all it has): by the signature, else, for a program, by what follows it,
// which `read_first(n, &bytes)` reads (the first n bytes; false when they
// cannot be read).
template <typename ReadFirst>
ArchiveFormat FormatOfFile(std::string_view head, ReadFirst read_first) {
  ArchiveFormat format = FormatOfSignature(head);
  if (format != ArchiveFormat::kNone || !IsProgramHead(head)) return format;
  std::string bytes;
  if (!read_first(kProgramBytes, &bytes)) return ArchiveFormat::kNone;
  return FormatAfterProgram(bytes);
}

// Why a file whose first bytes are `head` and which no format claims is
// not updated, with the best guess at what it is: "not an archive (a
// text?)".
std::string NotAnArchive(std::string_view head);

// The format of the archive at `path` (from the folder open as `dir`, or
// AT_FDCWD) by its first bytes (FormatOfFile). A missing archive is created as
// ZIP; one that is empty, of no known format, cannot be read or is no regular
// file (a symbolic link, a FIFO, never waited on) is the ZIP archiver's to
// refuse in its words: all of these are kZip.
ArchiveFormat FormatOfArchiveAt(int dir, const std::string& path);

// The format of the regular file at `path` (FormatOfFile), as
// FormatOfArchiveAt reads it; kNone where it has none, or is missing,
// unreadable or no regular file.
ArchiveFormat SignatureOfFileAt(int dir, const std::string& path);

struct FormatFacts {
  std::string_view name;         // "ZIP", "ARJ", "7z", "tar.gz"
  std::string_view dos_command;  // "PKZIP -A", "ARJ A -Y": TEMP.BAT's words
  std::string_view program;      // the program that writes it; empty: none
  std::string_view package;      // the Debian package that holds it
  // The program that tests, lists and extracts it, where another does
  // (lhasa for LZH), and its package; empty: `program` does.
  std::string_view checker = {};
  std::string_view checker_package = {};
};

// The facts of `format` from its record; all empty for kNone.
const FormatFacts& FactsOf(ArchiveFormat format);

// Why VESKAR cannot write archives of `format` here, for the sysop, with
// what would fix it ("no free program can write RAR archives", "ARJ
// archives need the arj program (Debian package arj)"); empty when it can.
// ZIP archives are always written by VESKAR's own writer. A program is
// looked for on the PATH.
std::string WhyCannotWrite(ArchiveFormat format);

// Why an archive of `format`, which the run was asked to skip, is left as
// it is: for a format no free program writes, WhyCannotWrite's reason.
std::string WhySkipped(ArchiveFormat format);

// The format VESKAR knows by `name`, the name FactsOf gives ("ZIP",
// "tar.gz"), in any letter case; kNone for any other.
ArchiveFormat FormatNamed(std::string_view name);

// The path of `program` on the PATH, or empty when it is not there.
std::string FindProgram(std::string_view program);

}  // namespace veskar
