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

#include "archive/programs/tar_gz_stream.h"

namespace veskar {

namespace {

bool StartsWith(std::string_view head, std::string_view signature,
                size_t at = 0) {
  return head.size() >= at + signature.size() &&
         head.substr(at, signature.size()) == signature;
}

// An LZH header: its size and checksum, then a method "-lh5-" or "-lz4-".
bool IsLzhHead(std::string_view head) {
  return head.size() >= 7 && head[2] == '-' && head[3] == 'l' &&
         (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
}

// An ARC archive of no entries: its end mark alone, 0x1A and method 0, as
// arc leaves an archive whose last entry it deleted.
bool IsEmptyArc(std::string_view head) {
  return head == std::string_view("\x1A\x00", 2);
}

// An ARC header: the mark 0x1A, a method from 1 to 11 (PAK's 10 and 11
// among them) and a NUL-ended name of at most 12 printable bytes.
bool IsArcHead(std::string_view head) {
  if (head.size() < 3 || head[0] != '\x1A') return false;
  const auto method = static_cast<unsigned char>(head[1]);
  if (method < 1 || method > 11) return false;
  for (size_t i = 2; i < head.size() && i < 2 + 13; ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == 0) return i > 2;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return false;
}

// A tar archive's first header: ustar or GNU, its checksum holding. A
// block of zeros alone (an empty tar) is no sign of one.
bool IsTarHead(std::string_view head) {
  return head.size() >= tar_gz::TarHeader::kSize &&
         head.substr(0, tar_gz::TarHeader::kSize).find_first_not_of('\0') !=
             std::string_view::npos &&
         tar_gz::BeginsTar(head);
}

// A bzip2 stream: "BZh", the block size from 1 to 9, then the magic of a
// block or of the stream's end.
bool IsBzip2Head(std::string_view head) {
  using namespace std::string_view_literals;
  return head.size() >= 10 && head.starts_with("BZh"sv) && head[3] >= '1' &&
         head[3] <= '9' &&
         (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv ||
          head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv);
}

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
  for (unsigned char c : head)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f' &&
        c != 0x1A)
      return false;
  return true;
}

// The signatures of a DOS or Windows program and of an ELF one (0x7F, ELF).
constexpr std::string_view kDosProgram = "MZ";
constexpr std::string_view kElfProgram = "\x7F\x45LF";

}  // namespace

ArchiveFormat FormatOfSignature(std::string_view head) {
  using namespace std::string_view_literals;
  // First: a tar's first bytes are its first member's name, which may
  // begin as any other format's signature does.
  if (IsTarHead(head)) return ArchiveFormat::kTar;
  if (StartsWith(head, "PK\x03\x04"sv) || StartsWith(head, "PK\x05\x06"sv) ||
      StartsWith(head, "PK\x07\x08PK\x03\x04"sv))
    return ArchiveFormat::kZip;
  if (StartsWith(head, "\x60\xEA"sv)) return ArchiveFormat::kArj;
  if (StartsWith(head, "7z\xBC\xAF\x27\x1C"sv)) return ArchiveFormat::kSevenZip;
  if (StartsWith(head, "\x1F\x8B\x08"sv)) return ArchiveFormat::kTarGz;
  if (StartsWith(head,
                 "\xFD"
                 "7zXZ\x00"sv))
    return ArchiveFormat::kTarXz;
  if (IsBzip2Head(head)) return ArchiveFormat::kTarBz2;
  if (StartsWith(head, "Rar!\x1A\x07"sv)) return ArchiveFormat::kRar;
  if (StartsWith(head, "\xDC\xA7\xC4\xFD"sv, 20)) return ArchiveFormat::kZoo;
  if (StartsWith(head, "**ACE**"sv, 7)) return ArchiveFormat::kAce;
  if (IsLzhHead(head)) return ArchiveFormat::kLzh;
  if (IsArcHead(head) || IsEmptyArc(head)) return ArchiveFormat::kArc;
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
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  const ArchiveFormat format =
      got <= 0 ? ArchiveFormat::kNone
               : FormatOfFile(head, [fd](size_t size, std::string* bytes) {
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
  static const FormatFacts kNone{"", "", "", ""};
  static const FormatFacts kZip{"ZIP", "PKZIP -A", "", ""};
  static const FormatFacts kArj{"ARJ", "ARJ A -Y", "arj", "arj"};
  static const FormatFacts kLzh{"LZH",        "LHA A", "jlha",
                                "jlha-utils", "lhasa", "lhasa"};
  static const FormatFacts kArc{"ARC", "ARC A", "arc", "arc"};
  static const FormatFacts kSevenZip{"7z", "7Z A", "7zz", "7zip"};
  static const FormatFacts kTarGz{"tar.gz", "TGZ A", "tar", "tar"};
  static const FormatFacts kTar{"tar", "TAR A", "tar", "tar"};
  static const FormatFacts kTarXz{"tar.xz", "TXZ A", "", ""};
  static const FormatFacts kTarBz2{"tar.bz2", "TBZ A", "", ""};
  // The DOS command is ARJ's own: it keeps the program of an archive that
  // has one.
  static const FormatFacts kArjSfx{"ARJ", "ARJ A -Y", "arj", "arj"};
  static const FormatFacts kRar{"RAR", "RAR A", "", ""};
  static const FormatFacts kZoo{"ZOO", "ZOO A", "", ""};
  static const FormatFacts kAce{"ACE", "ACE A", "", ""};
  switch (format) {
    case ArchiveFormat::kNone:
      return kNone;
    case ArchiveFormat::kZip:
      return kZip;
    case ArchiveFormat::kArj:
      return kArj;
    case ArchiveFormat::kLzh:
      return kLzh;
    case ArchiveFormat::kArc:
      return kArc;
    case ArchiveFormat::kSevenZip:
      return kSevenZip;
    case ArchiveFormat::kTarGz:
      return kTarGz;
    case ArchiveFormat::kTar:
      return kTar;
    case ArchiveFormat::kTarXz:
      return kTarXz;
    case ArchiveFormat::kTarBz2:
      return kTarBz2;
    case ArchiveFormat::kArjSfx:
      return kArjSfx;
    case ArchiveFormat::kRar:
      return kRar;
    case ArchiveFormat::kZoo:
      return kZoo;
    case ArchiveFormat::kAce:
      return kAce;
  }
  return kNone;
}

std::string FindProgram(std::string_view program) {
  if (program.empty()) return "";
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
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
  if (format == ArchiveFormat::kZip) return "";
  if (format == ArchiveFormat::kNone) return "not an archive VESKAR knows";
  // GNU tar would uncompress them itself, by a program of its choosing, on
  // bytes VESKAR has not checked.
  if (format == ArchiveFormat::kTarXz || format == ArchiveFormat::kTarBz2)
    return std::string(facts.name) +
           " archives are not written: VESKAR updates tar archives only "
           "uncompressed or gzipped";
  if (facts.program.empty())
    return "no free program can write " + std::string(facts.name) + " archives";
  auto need = [&](std::string_view program, std::string_view package) {
    return std::string(facts.name) + " archives need the " +
           std::string(program) + " program (Debian package " +
           std::string(package) + ")";
  };
  if (FindProgram(facts.program).empty())
    return need(facts.program, facts.package);
  if (!facts.checker.empty() && FindProgram(facts.checker).empty())
    return need(facts.checker, facts.checker_package);
  return "";
}

std::string WhySkipped(ArchiveFormat format) {
  if (format != ArchiveFormat::kZip && FactsOf(format).program.empty())
    return WhyCannotWrite(format);
  return std::string(FactsOf(format).name) + " archives are skipped, as asked";
}

ArchiveFormat FormatNamed(std::string_view name) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (ArchiveFormat format : kArchiveFormats) {
    const std::string_view known = FactsOf(format).name;
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); }))
      return format;
  }
  return ArchiveFormat::kNone;
}

}  // namespace veskar
