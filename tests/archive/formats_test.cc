/*
 * Checks how an archive's format is told from its bytes and how the reason a format cannot be
 * written is worded. FormatOfSignature is given the head of a file, while FormatAfterProgram is
 * given whole contents that start with an executable and may carry an archive behind it.
 * WhyCannotWrite depends on which programs PATH leads to, so two tests replace PATH for the whole
 * process, collect the answers, and put it back before comparing them.
 */
#include "archive/formats.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"

namespace veskar {
namespace {

using namespace std::string_literals;

TEST(FormatsTest, EachFormatIsToldByItsSignatureAlone) {
  // The heads are std::string made with the s suffix because many hold NUL bytes, at which a plain
  // C string would end. The xz head is split after \xFD since a hex escape takes in every hex
  // digit that follows, here the 7.
  struct Case {
    std::string head;
    ArchiveFormat format;
  } cases[] = {
      {"PK\x03\x04\x14\x00"s, ArchiveFormat::kZip},
      {"PK\x05\x06"s + std::string(18, '\0'), ArchiveFormat::kZip},
      {"\x60\xEA\x2A\x00"s, ArchiveFormat::kArj},
      {"\x25\x9B-lh5-\x10\x00"s, ArchiveFormat::kLzh},
      {"\x25\x9B-lhd-"s, ArchiveFormat::kLzh},
      {"\x1A\x08GAME.EXE\x00\x10"s, ArchiveFormat::kArc},
      {"7z\xBC\xAF\x27\x1C\x00\x04"s, ArchiveFormat::kSevenZip},
      {"\x1F\x8B\x08\x00"s, ArchiveFormat::kTarGz},
      {"Rar!\x1A\x07\x00"s, ArchiveFormat::kRar},
      {"Rar!\x1A\x07\x01\x00"s, ArchiveFormat::kRar},
      {"ZOO 2.10 Archive.\x1A\x00\x00\xDC\xA7\xC4\xFD"s, ArchiveFormat::kZoo},
      {"\x31\x00\x00\x00\x00\x00\x00**ACE**"s, ArchiveFormat::kAce},
      {"\x1A\x00"s, ArchiveFormat::kArc},  // an ARC of no entries
      {"\xFD"
       "7zXZ\x00\x00\x04"s,
       ArchiveFormat::kTarXz},
      {"BZh91AY&SY"s, ArchiveFormat::kTarBz2},
      {"BZh9\x17\x72\x45\x38\x50\x90"s, ArchiveFormat::kTarBz2},
      // Not archives: text, an empty file, an ARC mark without a name.
      {"BZh9 is a name"s, ArchiveFormat::kNone},
      {"\x1A\x00 and more"s, ArchiveFormat::kNone},
      {"GAME.ZIP is a game\r\n"s, ArchiveFormat::kNone},
      {""s, ArchiveFormat::kNone},
      {"\x1A"s, ArchiveFormat::kNone},
      {"\x1A\x08\x00"s, ArchiveFormat::kNone},
      {"PK"s, ArchiveFormat::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatOfSignature(c.head), c.format)
        << testing::PrintToString(c.head);
}

// An ARJ main header: the mark, the basic header's size, a basic header of
// the main header's file type, and its CRC-32, broken on request.
std::string ArjMainHeader(bool crc_holds = true) {
  std::string basic(30, '\0');
  basic[0] = 30;  // the first header's size
  basic[6] = 2;   // the main header
  // Taken over the basic header alone, without mark or size, and only after bytes 0 and 6 are set;
  // a later change to basic would make the CRC wrong.
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(basic.data()), basic.size()));
  if (!crc_holds) crc ^= 1;
  // The size is two bytes, low byte first: 30 gives 1E 00. The high byte is fixed at zero, so
  // basic must stay under 256 bytes.
  std::string header = "\x60\xEA"s + static_cast<char>(basic.size()) + '\0';
  header += basic;
  // Low byte first: a CRC of 0x11223344 is appended as 44 33 22 11. The whole header comes to 2 +
  // 2 + 30 + 4 = 38 bytes.
  for (int i = 0; i < 4; ++i) header += static_cast<char>(crc >> (8 * i));
  return header;
}

TEST(FormatsTest, TheArchiveAfterASelfExtractorsProgramIsFound) {
  const std::string program = "MZ\x90\x00"s + std::string(200, 'x');
  // Marks a program holds by chance, whose headers do not hold.
  std::string stray;
  for (int i = 0; i < 10; ++i)
    stray += "\x60\xEA\x1E\x00" + std::string(8, 'y');
  // A valid header follows these 5,000 marks too, yet the expected answer is kNone: the search has
  // to give up, where ten stray marks must not stop it.
  std::string marks;
  for (int i = 0; i < 5000; ++i) marks += "\x60\xEA";
  // The header cut to 20 bytes keeps the mark, the size and 16 of the 30 basic bytes, so neither
  // the rest nor the CRC is there to check.
  struct Case {
    const char* what;
    std::string bytes;
    ArchiveFormat format;
  } cases[] = {
      {"ARJ after a DOS program", program + ArjMainHeader(),
       ArchiveFormat::kArjSfx},
      {"ARJ after an ELF program",
       "\x7F"
       "ELF"s +
           std::string(100, '\0') + ArjMainHeader(),
       ArchiveFormat::kArjSfx},
      {"past marks whose headers do not hold",
       program + stray + ArjMainHeader(), ArchiveFormat::kArjSfx},
      {"a header whose CRC does not hold", program + ArjMainHeader(false),
       ArchiveFormat::kNone},
      {"a header cut short", program + ArjMainHeader().substr(0, 20),
       ArchiveFormat::kNone},
      {"too many marks before it: no self-extractor",
       program + marks + ArjMainHeader(), ArchiveFormat::kNone},
      {"ZIP after a program", program + "PK\x03\x04\x14\x00"s,
       ArchiveFormat::kZip},
      {"a program alone", program, ArchiveFormat::kNone},
      {"no program first", std::string(200, 'x') + ArjMainHeader(),
       ArchiveFormat::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatAfterProgram(c.bytes), c.format) << c.what;
}

TEST(FormatsTest, AFormatNoFreeProgramWritesSaysSo) {
  // An empty string means that the format can be written.
  EXPECT_EQ(WhyCannotWrite(ArchiveFormat::kZip), "");
  EXPECT_EQ(WhyCannotWrite(ArchiveFormat::kRar),
            "no free program can write RAR archives");
  EXPECT_EQ(WhyCannotWrite(ArchiveFormat::kAce),
            "no free program can write ACE archives");
}

TEST(FormatsTest, AMissingProgramIsNamedWithItsPackage) {
  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string path = saved ? saved : "";
  setenv("PATH", "/nonexistent", 1);
  const std::string arj = WhyCannotWrite(ArchiveFormat::kArj);
  const std::string sevenzip = WhyCannotWrite(ArchiveFormat::kSevenZip);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(arj, "ARJ archives need the arj program (Debian package arj)");
  EXPECT_EQ(sevenzip, "7z archives need the 7zz program (Debian package 7zip)");
  // An empty result means not found, so this also shows that PATH is back in effect.
  EXPECT_EQ(FindProgram("sh").empty(), false);
}

TEST(FormatsTest, LzhNeedsTheProgramThatTestsItToo) {
  // jlha writes LZH archives, lhasa tests and lists them: both are needed.
  ScratchDir dir;
  // Done while the full PATH still stands, as finding jlha and running mkdir and ln need it. The
  // relative folder is the one named through dir.path() below, so the test relies on ScratchDir
  // being the working directory.
  Shell("mkdir only-jlha && ln -s " + FindProgram("jlha") + " only-jlha/jlha");
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  setenv("PATH", (dir.path() + "/only-jlha").c_str(), 1);
  const std::string lzh = WhyCannotWrite(ArchiveFormat::kLzh);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(lzh, "LZH archives need the lhasa program (Debian package lhasa)");
}

}  // namespace
}  // namespace veskar
