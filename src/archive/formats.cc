/*
 * Tells which archive format a file holds from its first bytes, and whether that format can be
 * written on this machine, with the format table as the source for both. For a file on disk,
 * SignatureOfFileAt reads up to 512 bytes and tries the signatures; only a head that matches none
 * and begins a program leads to a second read, of up to 1 MiB, searched for an archive behind the
 * program. The functions that word reasons for the sysop take names and packages from the same
 * records and look for programs on the PATH at each call.
 */
#include "archive/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/format_record.h"

namespace veskar {

namespace {

bool StartsWith(std::string_view head, std::string_view signature,
                size_t at = 0) {
  return head.size() >= at + signature.size() &&
         head.substr(at, signature.size()) == signature;
}

// The casts to uint8_t matter where char is signed: 0xEA would otherwise widen to a negative
// number and spoil the high bits. The bytes 60 EA read as 0xEA60. The caller makes sure that at +
// 1 is within `b`.
uint16_t Le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t Le32(std::string_view b, size_t at) {
  return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// An ARJ main header at `at` of `bytes`: the mark 60 EA, the basic
// header's size (2), the basic header, whose file type (its byte 6) is 2,
// and the CRC-32 of the basic header, which must hold: arj itself finds
// the archive after a self-extractor's program so.
bool IsArjMainHeader(std::string_view bytes, size_t at) {
  constexpr size_t kIdAndSize = 4, kFixedPart = 24, kMaxBasicSize = 2600,
                   kFileType = 6;
  constexpr uint8_t kMainHeader = 2;
  if (bytes.size() < at + kIdAndSize || bytes[at] != '\x60' ||
      bytes[at + 1] != '\xEA')
    return false;
  const size_t size = Le16(bytes, at + 2);
  // Both bounds come before any read of the header: the lower one keeps basic[kFileType] in range,
  // the upper one limits the CRC work for a chance mark. The last 4 bytes are the stored CRC, so a
  // basic header of 30 bytes at 0 needs 4 + 30 + 4 = 38 bytes.
  if (size < kFixedPart || size > kMaxBasicSize ||
      bytes.size() < at + kIdAndSize + size + 4)
    return false;
  const std::string_view basic = bytes.substr(at + kIdAndSize, size);
  if (static_cast<uint8_t>(basic[kFileType]) != kMainHeader) return false;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(basic.data()),
            static_cast<uInt>(basic.size())));
  return crc == Le32(bytes, at + kIdAndSize + size);
}

bool LooksLikeText(std::string_view head) {
  // Bytes from 0x80 up pass, so text in a DOS code page or UTF-8 still counts as text; 0x1A is the
  // DOS end-of-file mark.
  for (unsigned char c : head)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f' &&
        c != 0x1A)
      return false;
  return true;
}

// The signatures of a DOS or Windows program and of an ELF one (0x7F, ELF).
constexpr std::string_view kDosProgram = "MZ";
// E is written \x45 because a hex escape takes every hex digit after it: "\x7FELF" would read 7FE
// as one character.
constexpr std::string_view kElfProgram = "\x7F\x45LF";

bool HasSignature(const FormatRecord& record, std::string_view head) {
  if (record.looks_like && record.looks_like(head)) return true;
  // Unused slots of the array have an empty magic, which StartsWith would find in any head, so
  // they are passed over.
  for (const Signature& s : record.signatures)
    if (!s.magic.empty() && StartsWith(head, s.magic, s.at)) return true;
  return false;
}

}  // namespace

const std::vector<ArchiveFormat>& ShownFormats() {
  static const std::vector<ArchiveFormat> shown = [] {
    std::vector<ArchiveFormat> formats;
    for (const FormatRecord& record : FormatRecords())
      if (record.shown) formats.push_back(record.format);
    return formats;
  }();
  return shown;
}

ArchiveFormat FormatOfSignature(std::string_view head) {
  // Each rank goes through the whole table before the next begins; within a rank the table's order
  // decides.
  for (SignatureRank rank :
       {SignatureRank::kFirst, SignatureRank::kMagic, SignatureRank::kLast})
    for (const FormatRecord& record : FormatRecords())
      if (record.rank == rank && HasSignature(record, head))
        return record.format;
  return ArchiveFormat::kNone;
}

bool IsProgramHead(std::string_view head) {
  return head.starts_with(kDosProgram) || head.starts_with(kElfProgram);
}

size_t ArjArchiveAfterProgram(std::string_view bytes) {
  using namespace std::string_view_literals;
  // A program holds the mark by chance a few times; a file made of marks
  // would have each header's CRC computed: after this many, it is no
  // self-extractor.
  constexpr int kMostMarks = 4096;
  if (!IsProgramHead(bytes)) return std::string_view::npos;
  int marks = 0;
  for (size_t at = bytes.find("\x60\xEA"sv);
       at != std::string_view::npos && marks++ < kMostMarks;
       at = bytes.find("\x60\xEA"sv, at + 1))
    if (IsArjMainHeader(bytes, at)) return at;
  return std::string_view::npos;
}

ArchiveFormat FormatAfterProgram(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (!IsProgramHead(bytes)) return ArchiveFormat::kNone;
  // ARJ goes first because its header is proven by a CRC, while the ZIP test is a bare search for
  // four bytes, which a ZIP file stored inside the ARJ archive would also satisfy.
  if (ArjArchiveAfterProgram(bytes) != std::string_view::npos)
    return ArchiveFormat::kArjSfx;
  if (bytes.find("PK\x03\x04"sv) != std::string_view::npos)
    return ArchiveFormat::kZip;
  return ArchiveFormat::kNone;
}

std::string NotAnArchive(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.empty()) return "an empty file, not an archive";
  // What a file of the area that is no archive most often is.
  static constexpr struct {
    std::string_view signature;
    std::string_view guess;
  } kGuesses[] = {
      {kDosProgram, "a program"},   {kElfProgram, "a program"},
      {"%PDF"sv, "a PDF document"}, {"\x89PNG"sv, "a picture"},
      {"GIF8"sv, "a picture"},      {"\xFF\xD8\xFF"sv, "a picture"},
  };
  // These are tried before the text test because "%PDF", "GIF8" and "MZ" are themselves printable.
  for (const auto& g : kGuesses)
    if (head.starts_with(g.signature))
      return "not an archive (" + std::string(g.guess) + "?)";
  if (LooksLikeText(head)) return "not an archive (a text?)";
  return "not an archive of any format VESKAR knows";
}

ArchiveFormat FormatOfArchiveAt(int dir, const std::string& path) {
  const ArchiveFormat format = SignatureOfFileAt(dir, path);
  return format == ArchiveFormat::kNone ? ArchiveFormat::kZip : format;
}

ArchiveFormat SignatureOfFileAt(int dir, const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
  // link. The type is then checked on the open descriptor, so it is that of the very file read.
  const int fd =
      ::openat(dir, path.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ArchiveFormat::kNone;
  struct stat st;
  std::string head(kSignatureBytes, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      got = ::pread(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
  }
  // The head is cut to the bytes read, since padding would change the answer: IsArcHead takes an
  // empty ARC archive only when the head is exactly its 2 bytes.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  const ArchiveFormat format =
      got <= 0 ? ArchiveFormat::kNone
               : FormatOfFile(head, [fd](size_t size, std::string* bytes) {
                   // Reads again from offset 0, so the program's head is included, as
                   // FormatAfterProgram expects. It uses `fd`, which therefore stays open until
                   // FormatOfFile returns.
                   bytes->resize(size);
                   ssize_t read;
                   do {
                     read = ::pread(fd, bytes->data(), size, 0);
                   } while (read < 0 && errno == EINTR);
                   if (read < 0) return false;
                   bytes->resize(static_cast<size_t>(read));
                   return true;
                 });
  ::close(fd);
  return format;
}

const FormatFacts& FactsOf(ArchiveFormat format) {
  // Static, because a reference to it is returned.
  static const FormatFacts kNone{"", "", "", ""};
  const FormatRecord* record = RecordOf(format);
  return record ? record->facts : kNone;
}

std::string FindProgram(std::string_view program) {
  if (program.empty()) return "";
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // Empty PATH elements are skipped, not taken as the current folder: "/usr/bin::/bin" tries
    // /usr/bin, then /bin.
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(program);
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return "";
    folders.remove_prefix(colon + 1);
  }
}

std::string WhyCannotWrite(ArchiveFormat format) {
  const FormatFacts& facts = FactsOf(format);
  // ZIP must leave first: its record names no program and would otherwise be reported as a format
  // no free program can write.
  if (format == ArchiveFormat::kZip) return "";
  const FormatRecord* record = RecordOf(format);
  if (!record) return "not an archive VESKAR knows";
  // Comes before the test for a program because tar.xz and tar.bz2 name none either, and their own
  // reason is the one to give.
  if (!record->not_written.empty())
    return std::string(facts.name) + std::string(record->not_written);
  if (facts.program.empty())
    return "no free program can write " + std::string(facts.name) + " archives";
  auto need = [&](std::string_view program, std::string_view package) {
    return std::string(facts.name) + " archives need the " +
           std::string(program) + " program (Debian package " +
           std::string(package) + ")";
  };
  if (FindProgram(facts.program).empty())
    return need(facts.program, facts.package);
  // LZH needs both jlha and lhasa; when both are missing, only jlha is reported.
  if (!facts.checker.empty() && FindProgram(facts.checker).empty())
    return need(facts.checker, facts.checker_package);
  return "";
}

std::string WhySkipped(ArchiveFormat format) {
  // ZIP is excepted because its program is empty too, and WhyCannotWrite would give an empty
  // reason for it.
  if (format != ArchiveFormat::kZip && FactsOf(format).program.empty())
    return WhyCannotWrite(format);
  return std::string(FactsOf(format).name) + " archives are skipped, as asked";
}

ArchiveFormat FormatNamed(std::string_view name) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (ArchiveFormat format : ShownFormats()) {
    const std::string_view known = FactsOf(format).name;
    // Sizes are compared first because std::equal reads as many characters of `name` as `known`
    // has. Only ASCII letters are folded, whatever the locale: "TAR.GZ" finds tar.gz.
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); }))
      return format;
  }
  return ArchiveFormat::kNone;
}

}  // namespace veskar
