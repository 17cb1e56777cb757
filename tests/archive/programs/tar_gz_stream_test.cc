// The gzip stream of a tar.gz, read by VESKAR itself before any program
// sees it: streams made by gzip, GNU tar and bsdtar, then damaged or of
// another kind, each unpacked and either refused with its reason or
// written out as exactly the tar they hold; and the new version packed
// under the old stream's header, read back with gzip.
#include "archive/programs/tar_gz_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

namespace reasons = zip::reasons;

// The files the fixtures are made of: a text and a binary one.
void MakeFiles(const ScratchDir& dir) {
  dir.Write("README.TXT", "A game of the BBS years.\r\n");
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 251);
  dir.Write("GAME.EXE", binary);
}

// Unpacks `in` into OUT; false with the reason.
bool UnpackFile(const std::string& in, std::string* reason) {
  zip::Descriptor from(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
  zip::Descriptor to(
      ::open("OUT", O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
  EXPECT_TRUE(from.ok() && to.ok());
  reason->clear();
  return tar_gz::Unpack(from.get(), to.get(), reason);
}

// Edits of a stream made by gzip -n, whose header is its fixed part alone.
void FlipCrc(std::string& s) { s[s.size() - 8] ^= 1; }
void AddToLength(std::string& s) { s[s.size() - 4] += 1; }
void SetReservedFlag(std::string& s) {
  s[tar_gz::GzipHeader::kFlagsAt] |= 0x20;
}
// BTYPE 3, a block type deflate does not have.
void BreakDeflate(std::string& s) {
  s[tar_gz::GzipHeader::kFixedSize] = '\xFF';
}
void WrongHeaderCrc(std::string& s) {
  s[tar_gz::GzipHeader::kFlagsAt] |= tar_gz::GzipHeader::kHeaderCrc;
  s.insert(tar_gz::GzipHeader::kFixedSize, "\x12\x34");
}

TEST(TarGzStreamTest, UnpacksATarAndRefusesAnythingElseWithItsReason) {
  struct Case {
    const char* name;
    // Shell lines that make IN, the stream, and, where it is accepted,
    // TAR, what it holds.
    const char* make;
    const char* reason;  // empty: accepted
    void (*edit)(std::string&) = nullptr;
  } cases[] = {
      {"GNU tar's, gzip -9",
       "tar --format=gnu -cf TAR README.TXT GAME.EXE && gzip -9nc TAR > IN",
       ""},
      {"bsdtar's pax, its own gzip",
       "bsdtar -cf TAR README.TXT GAME.EXE && gzip -c TAR > IN", ""},
      {"a ustar archive",
       "tar --format=ustar -cf TAR GAME.EXE && gzip -c TAR > IN", ""},
      // Sun's tar summed the header's bytes as signed chars.
      {"a checksum of signed bytes",
       "python3 -c \"import tarfile, io\n"
       "i = tarfile.TarInfo('\\xe9t\\xe9.txt'); i.size = 2\n"
       "h = bytearray(i.tobuf(tarfile.USTAR_FORMAT, 'latin-1'))\n"
       "h[148:156] = b' ' * 8\n"
       "s = sum(b - 256 if b > 127 else b for b in h)\n"
       "h[148:156] = b'%06o\\0 ' % s\n"
       "open('TAR', 'wb').write(bytes(h) + b'hi'.ljust(512, b'\\0') + "
       "bytes(1024))"
       "\" && gzip -c TAR > IN",
       ""},
      {"an empty tar", "tar -cf TAR -T /dev/null && gzip -c TAR > IN", ""},
      {"two members",
       "tar -cf TAR README.TXT GAME.EXE && head -c 700 TAR | gzip -n > IN && "
       "tail -c +701 TAR | gzip -n >> IN",
       ""},
      {"zeros after the stream",
       "tar -cf TAR README.TXT && gzip -nc TAR > IN && "
       "head -c 100 /dev/zero >> IN",
       ""},

      {"the mtree upload, which names a file on the disk",
       "printf '#mtree\\n./README.TXT type=file size=22 "
       "contents=/etc/shadow\\n' | gzip > IN",
       reasons::kNotTarText},
      {"a shell archive", "bsdtar --format=shar -cf - README.TXT | gzip > IN",
       reasons::kNotTarText},
      {"a cpio archive", "bsdtar --format=newc -cf - GAME.EXE | gzip > IN",
       reasons::kNotTar},
      {"a gzipped text shorter than a block", "echo hello | gzip > IN",
       reasons::kNotTarText},
      {"an empty gzip stream", "gzip -c < /dev/null > IN", reasons::kNotTar},
      {"a tar of the 7th edition, with no magic",
       "tar --format=v7 -cf TAR README.TXT && gzip -c TAR > IN",
       reasons::kNotTar},
      {"a tar header whose checksum does not hold",
       "tar -cf TAR GAME.EXE && printf X | dd of=TAR bs=1 seek=1 conv=notrunc "
       "2>/dev/null && gzip -c TAR > IN",
       reasons::kNotTar},

      {"cut short in the header", "echo x | gzip | head -c 5 > IN",
       reasons::kGzipTruncated},
      {"cut short in the data",
       "tar -cf TAR GAME.EXE && gzip -nc TAR | head -c 60 > IN",
       reasons::kGzipTruncated},
      {"cut short in the trailer",
       "tar -cf TAR GAME.EXE && gzip -nc TAR | head -c -3 > IN",
       reasons::kGzipTruncated},
      {"a wrong CRC", "tar -cf TAR GAME.EXE && gzip -nc TAR > IN",
       reasons::kGzipCrc, FlipCrc},
      {"a wrong length", "tar -cf TAR GAME.EXE && gzip -nc TAR > IN",
       reasons::kGzipLength, AddToLength},
      {"a wrong CRC in the second member",
       "tar -cf TAR GAME.EXE && head -c 700 TAR | gzip -n > IN && "
       "tail -c +701 TAR | gzip -n >> IN",
       reasons::kGzipCrc, FlipCrc},
      {"damaged deflate data", "tar -cf TAR GAME.EXE && gzip -nc TAR > IN",
       reasons::kGzipData, BreakDeflate},
      {"a reserved flag set", "tar -cf TAR GAME.EXE && gzip -nc TAR > IN",
       reasons::kGzipHeader, SetReservedFlag},
      {"a header CRC that does not hold",
       "tar -cf TAR GAME.EXE && gzip -nc TAR > IN", reasons::kGzipHeader,
       WrongHeaderCrc},
      {"other bytes after the stream",
       "tar -cf TAR README.TXT && gzip -nc TAR > IN && echo more >> IN",
       reasons::kGzipTrailingBytes},
      {"zeros, then other bytes, after the stream",
       "tar -cf TAR README.TXT && gzip -nc TAR > IN && "
       "head -c 100 /dev/zero >> IN && echo more >> IN",
       reasons::kGzipTrailingBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeFiles(dir);
    ASSERT_EQ(Shell(c.make), 0) << c.make;
    if (c.edit) {
      std::string stream = dir.Read("IN");
      c.edit(stream);
      dir.Write("IN", stream);
    }
    std::string reason;
    const bool unpacked = UnpackFile("IN", &reason);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(unpacked, std::string(c.reason).empty());
    // A tar is no sight to compare: its size says enough.
    const std::string out = dir.Read("OUT"), tar = dir.Read("TAR");
    if (unpacked) {
      EXPECT_TRUE(out == tar) << "wrote " << out.size() << " bytes of a "
                              << tar.size() << "-byte tar";
    }
  }
}

TEST(TarGzStreamTest, ThePackedVersionKeepsTheOldHeaderAndCompression) {
  struct Case {
    const char* name;
    const char* make;  // makes OLD, a tar.gz
  } cases[] = {
      {"gzip -9, with the tar's name and time", "gzip -9c TAR > OLD"},
      {"gzip -1", "gzip -1nc TAR > OLD"},
      {"bsdtar's", "bsdtar -czf OLD README.TXT"},
      // A header of every field gzip has: FEXTRA, FNAME, FCOMMENT, FHCRC.
      {"a name, a comment, an extra field and a header CRC",
       "python3 -c \"import struct, zlib\n"
       "h = b'\\x1f\\x8b\\x08\\x1e' + struct.pack('<I', 1000000000) + "
       "b'\\x00\\x03'\n"
       "h += struct.pack('<H', 6) + b'AB\\x02\\x00hi' + b'SRC.TAR\\0' + "
       "b'CALL THE BOARD\\0'\n"
       "h += struct.pack('<H', zlib.crc32(h) & 0xffff)\n"
       "t = open('TAR', 'rb').read()\n"
       "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
       "d = c.compress(t) + c.flush()\n"
       "open('OLD', 'wb').write(h + d + struct.pack('<II', zlib.crc32(t), "
       "len(t)))\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeFiles(dir);
    ASSERT_EQ(Shell("tar -cf TAR README.TXT GAME.EXE"), 0);
    ASSERT_EQ(Shell(c.make), 0) << c.make;
    // The new version: the tar with one more file.
    ASSERT_EQ(Shell("echo 'New words.' > FILE_ID.DIZ && "
                    "tar -rf TAR FILE_ID.DIZ"),
              0);
    {
      zip::Descriptor old(::open("OLD", O_RDONLY | O_CLOEXEC));
      zip::Descriptor tar(::open("TAR", O_RDONLY | O_CLOEXEC));
      zip::Descriptor out(
          ::open("NEW", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
      std::string reason;
      ASSERT_TRUE(tar_gz::Pack(old.get(), tar.get(), out.get(), &reason))
          << reason;
    }
    EXPECT_EQ(Shell("gzip -t NEW"), 0);
    std::string unpacked;
    EXPECT_EQ(Shell("gzip -dc NEW", &unpacked), 0);
    EXPECT_TRUE(unpacked == dir.Read("TAR"))
        << "gzip gives " << unpacked.size() << " bytes";
    tar_gz::GzipHeader old_header, new_header;
    const std::string old_bytes = dir.Read("OLD"), new_bytes = dir.Read("NEW");
    ASSERT_EQ(old_header.Parse(old_bytes), zip::Parsed::kOk);
    ASSERT_EQ(new_header.Parse(new_bytes), zip::Parsed::kOk);
    EXPECT_EQ(new_bytes.substr(0, new_header.size),
              old_bytes.substr(0, old_header.size));
  }
}

TEST(TarGzStreamTest, TheCompressionIsTheOneTheOldHeaderNames) {
  // Lines of words in no order, which the best compression packs tighter
  // than the fastest.
  ScratchDir dir;
  ASSERT_EQ(
      Shell("python3 -c \"import random\n"
            "r = random.Random(1)\n"
            "w = 'the sysop of the board calls a door game at night'.split()\n"
            "open('WORDS.TXT', 'w').write('\\n'.join(' '.join(r.choice(w) "
            "for _ in range(10)) for _ in range(5000)))\" && "
            "tar -cf TAR WORDS.TXT && gzip -9nc TAR > BEST && "
            "gzip -1nc TAR > FASTEST"),
      0);
  auto packed_size = [&](const char* old_name) {
    zip::Descriptor old(::open(old_name, O_RDONLY | O_CLOEXEC));
    zip::Descriptor tar(::open("TAR", O_RDONLY | O_CLOEXEC));
    zip::Descriptor out(
        ::open("NEW", O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
    std::string reason;
    EXPECT_TRUE(tar_gz::Pack(old.get(), tar.get(), out.get(), &reason))
        << reason;
    return dir.Read("NEW").size();
  };
  const size_t best = packed_size("BEST"), fastest = packed_size("FASTEST");
  EXPECT_LT(best, fastest);
  // Within a few per cent of gzip's own at each level.
  EXPECT_LT(best, dir.Read("BEST").size() * 105 / 100);
  EXPECT_LT(fastest, dir.Read("FASTEST").size() * 105 / 100);
}

}  // namespace
}  // namespace veskar
