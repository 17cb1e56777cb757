#include "archive/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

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

}  // namespace

ArchiveFormat FormatOfSignature(std::string_view head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "PK\x03\x04"sv) || StartsWith(head, "PK\x05\x06"sv) ||
      StartsWith(head, "PK\x07\x08PK\x03\x04"sv))
    return ArchiveFormat::kZip;
  if (StartsWith(head, "\x60\xEA"sv)) return ArchiveFormat::kArj;
  if (StartsWith(head, "7z\xBC\xAF\x27\x1C"sv)) return ArchiveFormat::kSevenZip;
  if (StartsWith(head, "\x1F\x8B\x08"sv)) return ArchiveFormat::kTarGz;
  if (StartsWith(head, "Rar!\x1A\x07"sv)) return ArchiveFormat::kRar;
  if (StartsWith(head, "\xDC\xA7\xC4\xFD"sv, 20)) return ArchiveFormat::kZoo;
  if (StartsWith(head, "**ACE**"sv, 7)) return ArchiveFormat::kAce;
  if (IsLzhHead(head)) return ArchiveFormat::kLzh;
  if (IsArcHead(head)) return ArchiveFormat::kArc;
  return ArchiveFormat::kNone;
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
  ::close(fd);
  if (got <= 0) return ArchiveFormat::kNone;
  head.resize(static_cast<size_t>(got));
  return FormatOfSignature(head);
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
