// The record of every archive format VESKAR knows, in the order the sysop
// is shown them. A format VESKAR writes through its own program has the
// program's command lines here as words; what is code (a listing's reader)
// is in archive/programs/listing_readers.h.
#include <iterator>
#include <string_view>

#include "archive/format_record.h"
#include "archive/programs/listing_readers.h"
#include "archive/programs/tar_gz_stream.h"

namespace veskar {

namespace {

using namespace std::string_view_literals;

// An LZH header: its size and checksum, then a method "-lh5-" or "-lz4-".
bool IsLzhHead(std::string_view head) {
  return head.size() >= 7 && head[2] == '-' && head[3] == 'l' &&
         (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
}

// An ARC header: the mark 0x1A, a method from 1 to 11 (PAK's 10 and 11
// among them) and a NUL-ended name of at most 12 printable bytes; or an
// archive of no entries, its end mark alone, 0x1A and method 0, as arc
// leaves an archive whose last entry it deleted.
bool IsArcHead(std::string_view head) {
  if (head == "\x1A\x00"sv) return true;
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
  return head.size() >= 10 && head.starts_with("BZh"sv) && head[3] >= '1' &&
         head[3] <= '9' &&
         (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv ||
          head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv);
}

// arj writes a fixed-name ARJTEMP.$00 beside the archive and renames it:
// in the work folder, where nothing else runs.
constexpr ProgramFormat kArjProgram = {
    .copy_name = "A.ARJ",
    .new_name = "A.ARJ",
    .headers_list = true,
    .listed_crc = ListedCrc::kCrc32,
    .add = {"arj", "a", "-y", "{archive}", "{files...}"},
    .remove = {"arj", "d", "-y", "{archive}", "{entries...}"},
    .test = {"arj", "t", "-y", "{archive}"},
    .list = {"arj", "v", "-y", "{archive}"},
    .extract = {"arj", "e", "-y", "{archive}", "{entry}"},
    .read_listing = ReadArjListing,
    .read_headers = ReadArjHeaders,
};

// GNU tar, for a plain tar and for the tar of a tar.gz alike: they differ
// only in how the copy is made (`unpack`) and packed again (`pack`).
constexpr ProgramFormat TarProgram(decltype(ProgramFormat::unpack) unpack,
                                   decltype(ProgramFormat::pack) pack) {
  return {
      .copy_name = "A.TAR",
      .new_name = "A.TAR",
      .add_appends = true,
      .listing_tests = true,
      .add = {"tar", "-rf", "{archive}", "--", "{files...}"},
      .remove = {"tar", "--delete", "-f", "{archive}", "--", "{entries...}"},
      .test = {"tar", "-tf", "{archive}"},
      .list = {"tar", "-tvf", "{archive}", "--numeric-owner",
               "--quoting-style=c"},
      .extract = {"tar", "-xf", "{archive}", "--no-same-owner",
                  "--no-same-permissions", "--", "{entry}"},
      .read_listing = ReadTarListing,
      .unpack = unpack,
      .pack = pack,
  };
}

constexpr FormatRecord kRecords[] = {
    {
        .format = ArchiveFormat::kZip,
        .facts = {"ZIP", "PKZIP -A", "", ""},
        .signatures = {{"PK\x03\x04"sv},
                       {"PK\x05\x06"sv},
                       {"PK\x07\x08PK\x03\x04"sv}},
    },
    {
        .format = ArchiveFormat::kArj,
        .facts = {"ARJ", "ARJ A -Y", "arj", "arj"},
        .signatures = {{"\x60\xEA"sv}},
        .program = kArjProgram,
    },
    // jlha (Java; slow to start) writes, lhasa tests, lists and extracts.
    // jlha renames the archive to A.bak and writes it anew: in the work
    // folder, where the .bak goes with the folder.
    {
        .format = ArchiveFormat::kLzh,
        .facts = {"LZH", "LHA A", "jlha", "jlha-utils", "lhasa", "lhasa"},
        .looks_like = IsLzhHead,
        .rank = SignatureRank::kLast,
        .program =
            {
                .copy_name = "A.LZH",
                .new_name = "A.LZH",
                .listing_folds_case = true,
                .listed_crc = ListedCrc::kCrc16,
                .add = {"jlha", "a", "{archive}", "{files...}"},
                .remove = {"jlha", "d", "{archive}", "{entries...}"},
                .test = {"lhasa", "t", "{archive}"},
                .list = {"lhasa", "v", "{archive}"},
                .extract = {"lhasa", "e", "{archive}", "{entry}"},
                .spellings = LzhSpellings,
                .read_listing = ReadLzhListing,
            },
    },
    // arc writes its new archive in $TMPDIR, which is the work folder, so
    // the rename stays on one file system.
    {
        .format = ArchiveFormat::kArc,
        .facts = {"ARC", "ARC A", "arc", "arc"},
        .looks_like = IsArcHead,
        .rank = SignatureRank::kLast,
        .program =
            {
                .copy_name = "A.ARC",
                .new_name = "A.ARC",
                .listed_crc = ListedCrc::kCrc16,
                .add = {"arc", "a", "{archive}", "{files...}"},
                .remove = {"arc", "d", "{archive}", "{entries...}"},
                .test = {"arc", "t", "{archive}"},
                .list = {"arc", "v", "{archive}"},
                .extract = {"arc", "x", "{archive}", "{entry}"},
                .read_listing = ReadArcListing,
            },
    },
    // 7zz writes A.7Z.tmp beside the copy and renames it; replacing a file
    // inside a solid block recompresses that block.
    {
        .format = ArchiveFormat::kSevenZip,
        .facts = {"7z", "7Z A", "7zz", "7zip"},
        .signatures = {{"7z\xBC\xAF\x27\x1C"sv}},
        .program =
            {
                .copy_name = "A.7Z",
                .new_name = "A.7Z",
                .listed_crc = ListedCrc::kCrc32,
                .add = {"7zz", "a", "-y", "{archive}", "--", "{files...}"},
                .remove = {"7zz", "d", "-y", "{archive}", "--", "{entries...}"},
                .test = {"7zz", "t", "-y", "{archive}"},
                .list = {"7zz", "l", "-slt", "-y", "{archive}"},
                .extract = {"7zz", "e", "-y", "{archive}", "--", "{entry}"},
                .read_listing = ReadSevenZipListing,
            },
    },
    // GNU tar reads tar and nothing else: no other format's rules (an
    // mtree's files named on the disk, cpio, shar) run on an upload. The
    // gzip stream is not given to a program: VESKAR reads it itself
    // (tar_gz_stream.h), every member's CRC-32 and length checked and what
    // it holds required to begin as a tar archive, into the copy A.TAR, on
    // which tar deletes and appends in place, every other entry's blocks
    // kept as they were; the new version is that tar compressed again
    // under the old stream's header. tar keeps no CRC of an entry, so the
    // listing compares names and sizes. As root, tar would give an
    // extracted file the entry's owner and set-id bits; the folder it lands
    // in is the archiver's, and only its bytes are read.
    {
        .format = ArchiveFormat::kTarGz,
        .facts = {"tar.gz", "TGZ A", "tar", "tar"},
        .signatures = {{"\x1F\x8B\x08"sv}},
        .program = TarProgram(tar_gz::Unpack, tar_gz::Pack),
    },
    // A tar uncompressed: the copy is its bytes, its first header checked
    // as they are copied, the one tar changes in place.
    {
        .format = ArchiveFormat::kTar,
        .facts = {"tar", "TAR A", "tar", "tar"},
        .looks_like = IsTarHead,
        .rank = SignatureRank::kFirst,
        .program = TarProgram(tar_gz::CopyTar, nullptr),
    },
    // GNU tar would uncompress these itself, by a program of its choosing,
    // on bytes VESKAR has not checked.
    {
        .format = ArchiveFormat::kTarXz,
        .facts = {"tar.xz", "TXZ A", "", ""},
        .signatures = {{"\xFD"
                        "7zXZ\x00"sv}},
        .not_written = " archives are not written: VESKAR updates tar "
                       "archives only uncompressed or gzipped",
    },
    {
        .format = ArchiveFormat::kTarBz2,
        .facts = {"tar.bz2", "TBZ A", "", ""},
        .looks_like = IsBzip2Head,
        .not_written = " archives are not written: VESKAR updates tar "
                       "archives only uncompressed or gzipped",
    },
    {
        .format = ArchiveFormat::kRar,
        .facts = {"RAR", "RAR A", "", ""},
        .signatures = {{"Rar!\x1A\x07"sv}},
    },
    {
        .format = ArchiveFormat::kZoo,
        .facts = {"ZOO", "ZOO A", "", ""},
        .signatures = {{"\xDC\xA7\xC4\xFD"sv, 20}},
    },
    {
        .format = ArchiveFormat::kAce,
        .facts = {"ACE", "ACE A", "", ""},
        .signatures = {{"**ACE**"sv, 7}},
    },
    // An ARJ archive after a self-extractor's program, found there
    // (FormatAfterProgram) and shown as ARJ. Its DOS command is ARJ's own,
    // which keeps the program of an archive that has one; arj keeps it only
    // when told -je (else it writes the archive alone, no longer a
    // program), and its headers begin after the program.
    {
        .format = ArchiveFormat::kArjSfx,
        .facts = {"ARJ", "ARJ A -Y", "arj", "arj"},
        .shown = false,
        .program =
            {
                .copy_name = "A.ARJ",
                .new_name = "A.ARJ",
                .headers_list = true,
                .listed_crc = ListedCrc::kCrc32,
                .add = {"arj", "a", "-je", "-y", "{archive}", "{files...}"},
                .remove = {"arj", "d", "-je", "-y", "{archive}",
                           "{entries...}"},
                .test = kArjProgram.test,
                .list = kArjProgram.list,
                .extract = kArjProgram.extract,
                .read_listing = ReadArjListing,
                .read_headers = ReadArjSfxHeaders,
            },
    },
};

}  // namespace

std::span<const FormatRecord> FormatRecords() { return kRecords; }

const FormatRecord* RecordOf(ArchiveFormat format) {
  for (const FormatRecord& record : kRecords)
    if (record.format == format) return &record;
  return nullptr;
}

}  // namespace veskar
