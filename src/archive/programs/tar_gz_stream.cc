/*
 * Unpacks a gzip stream to a tar, packs a tar back under the old stream's first header, and copies
 * a plain tar after checking how it begins. Unpack drives one Input and one TarOutput across all
 * members: the header is parsed and taken, the data inflated, the trailer compared, then
 * AnotherMember decides whether to go round again. Bytes stay in Input until a step takes them, so
 * each step must take exactly what it used for the next to start in the right place. Files are
 * read by offset, whatever position the descriptor stands at. A failure leaves in the output file
 * whatever was already written.
 */
#include "archive/programs/tar_gz_stream.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"

namespace veskar::tar_gz {

namespace {

namespace reasons = zip::reasons;

// Reads and writes go in pieces of this size.
constexpr size_t kChunk = 64 * 1024;
// A header longer than this (a name or comment of a megabyte) is no
// archive's: it is refused rather than held whole.
constexpr size_t kMaxHeader = 1 << 20;

uint8_t Byte(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]);
}

// Carries a running CRC-32 on over `bytes`, so a CRC can be built piece by piece. An empty view
// with a null pointer gives zlib's starting value, which is how Crc(0, {}) begins one.
uint32_t Crc(uint32_t crc, std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
}

// A file read forward from its start in pieces, what is read and not yet
// taken held in one buffer.
class Input {
 public:
  explicit Input(int fd) : fd_(fd) {}

  // The bytes read and not yet taken. The view points into the buffer, so it must not be used
  // after More, which may move or reallocate it.
  std::string_view View() const {
    return std::string_view(buffer_).substr(taken_);
  }
  // `size` must not exceed what View showed, or the next View starts past the buffer's end and
  // substr throws.
  void Take(size_t size) { taken_ += size; }

  // Reads on: kMore, or kEnd at the end of the file, or kFailed with the
  // reason.
  enum class Read { kMore, kEnd, kFailed };
  Read More(std::string* reason) {
    // Taken bytes are dropped only once they make up half the buffer, so that the cost of moving
    // the rest stays small. With 65536 bytes held and 40000 taken, 25536 move to the front; with
    // 10000 taken, nothing moves.
    if (taken_ > 0 && taken_ >= buffer_.size() / 2) {
      buffer_.erase(0, taken_);
      taken_ = 0;
    }
    const size_t held = buffer_.size();
    buffer_.resize(held + kChunk);
    ssize_t n;
    do {
      n = ::pread(fd_, buffer_.data() + held, kChunk, offset_);
    } while (n < 0 && errno == EINTR);
    // Saved at once, since the resize below may change errno before the reason is made from it.
    const int error = errno;
    // Cuts the buffer back to what was really read, so neither a short read nor a failed one
    // leaves filler bytes in view.
    buffer_.resize(held + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      *reason = zip::SystemFailure("cannot read the archive", error);
      return Read::kFailed;
    }
    offset_ += n;
    return n > 0 ? Read::kMore : Read::kEnd;
  }

  // Reads on where more is due: false with the reason of a failed read or
  // of a stream cut short.
  bool MoreDue(std::string* reason) {
    switch (More(reason)) {
      case Read::kMore:
        return true;
      case Read::kEnd:
        *reason = reasons::kGzipTruncated;
        return false;
      case Read::kFailed:
        return false;
    }
    return false;
  }

 private:
  const int fd_;
  off_t offset_ = 0;
  std::string buffer_;
  size_t taken_ = 0;
};

// Whether `head` reads as text: a gzipped list or script rather than an
// archive of another kind, which says so in its zero bytes.
bool LooksLikeText(std::string_view head) {
  // Empty output is not called text, so a stream that holds nothing gets the general reason.
  if (head.empty()) return false;
  for (unsigned char c : head)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
        c != 0x1A)
      return false;
  return true;
}

// What the members hold, written to the copy as it comes out, its first
// block checked as soon as it is whole.
class TarOutput {
 public:
  explicit TarOutput(int fd) : fd_(fd) {}

  bool Write(const std::string& bytes, std::string* reason) {
    // The first block may arrive in several pieces: after 200 bytes, a piece of 400 gives 312 to
    // head_ and the check runs then. It runs before the piece is written, and once head_ is full
    // later pieces skip it.
    if (head_.size() < TarHeader::kSize) {
      head_.append(bytes, 0, TarHeader::kSize - head_.size());
      if (head_.size() == TarHeader::kSize && !BeginsTar(head_))
        return NotTar(reason);
    }
    if (!zip::WriteAt(fd_, offset_, bytes, reason)) return false;
    offset_ += bytes.size();
    return true;
  }

  // At the stream's end: whether it held a first block at all.
  bool Finish(std::string* reason) {
    // A full head_ has already passed BeginsTar in Write, so only output shorter than one block is
    // refused here.
    return head_.size() == TarHeader::kSize || NotTar(reason);
  }

 private:
  bool NotTar(std::string* reason) const {
    *reason = LooksLikeText(head_) ? reasons::kNotTarText : reasons::kNotTar;
    return false;
  }

  const int fd_;
  uint64_t offset_ = 0;
  std::string head_;
};

// Parses from the header's first byte again after every read, and takes nothing: the caller takes
// header->size once it succeeds. The size limit is looked at only while the header is still
// incomplete, so a name without its zero byte cannot make the buffer grow without end.
bool ReadHeader(Input& input, GzipHeader* header, std::string* reason) {
  while (true) {
    switch (header->Parse(input.View())) {
      case zip::Parsed::kOk:
        return true;
      case zip::Parsed::kBad:
        *reason = reasons::kGzipHeader;
        return false;
      case zip::Parsed::kShort:
        if (input.View().size() > kMaxHeader) {
          *reason = reasons::kGzipHeader;
          return false;
        }
        if (!input.MoreDue(reason)) return false;
    }
  }
}

// Inflates one member's deflate data into `output`, with the CRC-32 and
// length of what came out.
bool Inflate(Input& input, z_stream& z, TarOutput& output, uint32_t* crc,
             uint32_t* length, std::string* reason) {
  std::string out;
  while (true) {
    std::string_view in = input.View();
    // Running dry here is a cut stream even if inflate has output left to give, because the
    // trailer must still follow the data.
    if (in.empty()) {
      if (!input.MoreDue(reason)) return false;
      continue;
    }
    in = in.substr(0, kChunk);
    out.resize(kChunk);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    // avail_in is what inflate left unused. At the end of the member's data this leaves the
    // trailer's first byte at the front of the view.
    input.Take(in.size() - z.avail_in);
    out.resize(out.size() - z.avail_out);
    *crc = Crc(*crc, out);
    *length += static_cast<uint32_t>(out.size());  // modulo 2^32, as ISIZE
    if (!out.empty() && !output.Write(out, reason)) return false;
    // Tested after the write, since the call that ends the data may also have produced its last
    // output.
    if (result == Z_STREAM_END) return true;
    if (result == Z_MEM_ERROR) {
      *reason = reasons::kOutOfMemory;
      return false;
    }
    // Z_BUF_ERROR: the input ran out, which the next round reads on.
    if (result != Z_OK && result != Z_BUF_ERROR) {
      *reason = reasons::kGzipData;
      return false;
    }
  }
}

// After a member: whether another one begins, or the stream ends, at
// once or after zero bytes; anything else is bytes that are not the
// stream's.
bool AnotherMember(Input& input, bool* another, std::string* reason) {
  Input::Read read = Input::Read::kMore;
  // Two bytes are needed to recognise a member's ID, and a read may have ended between them.
  while (input.View().size() < 2 && read == Input::Read::kMore)
    read = input.More(reason);
  if (read == Input::Read::kFailed) return false;
  const std::string_view rest = input.View();
  *another = rest.size() >= 2 && Byte(rest, 0) == GzipHeader::kId1 &&
             Byte(rest, 1) == GzipHeader::kId2;
  if (*another) return true;
  // Once no member follows directly, only zero bytes may remain to the end of the file; a member's
  // header after padding is refused too. Each stretch is taken once checked, so long padding does
  // not pile up in the buffer.
  do {
    if (input.View().find_first_not_of('\0') != std::string_view::npos) {
      *reason = reasons::kGzipTrailingBytes;
      return false;
    }
    input.Take(input.View().size());
  } while ((read = input.More(reason)) == Input::Read::kMore);
  return read == Input::Read::kEnd;
}

// Ends the stream it holds however the function that made it returns.
struct InflateEnd {
  z_stream* z;
  ~InflateEnd() { inflateEnd(z); }
};
struct DeflateEnd {
  z_stream* z;
  ~DeflateEnd() { deflateEnd(z); }
};

}  // namespace

zip::Parsed GzipHeader::Parse(std::string_view bytes) {
  *this = GzipHeader{};
  // Too few bytes count as short before the ID is looked at, so a file of under ten bytes is
  // reported as cut short, whatever it holds.
  if (bytes.size() < kFixedSize) return zip::Parsed::kShort;
  zip::FieldReader reader(bytes);
  flags = Byte(bytes, kFlagsAt);
  if (Byte(bytes, kId1At) != kId1 || Byte(bytes, kId2At) != kId2 ||
      Byte(bytes, kMethodAt) != kDeflate || (flags & kReserved) != 0)
    return zip::Parsed::kBad;
  mtime = reader.U32(kTimeAt);
  extra_flags = Byte(bytes, kExtraFlagsAt);
  system = Byte(bytes, kSystemAt);
  // `at` moves past each optional field in the order the format fixes. With only kName set and the
  // name "A.TAR", it goes from 10 past five letters and the zero byte to 16, which becomes the
  // size.
  size_t at = kFixedSize;
  if (flags & kExtra) {
    if (!reader.Has(at, 2)) return zip::Parsed::kShort;
    const uint16_t extra_size = reader.U16(at);
    at += 2;
    if (!reader.Has(at, extra_size)) return zip::Parsed::kShort;
    extra = std::string(bytes.substr(at, extra_size));
    at += extra_size;
  }
  // A field ended by a zero byte, which is not part of it.
  auto zero_ended = [&](std::optional<std::string>* field) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return false;
    *field = std::string(bytes.substr(at, end - at));
    at = end + 1;
    return true;
  };
  if ((flags & kName) && !zero_ended(&name)) return zip::Parsed::kShort;
  if ((flags & kComment) && !zero_ended(&comment)) return zip::Parsed::kShort;
  if (flags & kHeaderCrc) {
    if (!reader.Has(at, 2)) return zip::Parsed::kShort;
    // `at` stands on the stored CRC here, so the sum covers every header byte before it and not
    // the CRC itself.
    if (reader.U16(at) != (Crc(0, bytes.substr(0, at)) & 0xFFFF))
      return zip::Parsed::kBad;
    at += 2;
  }
  size = at;
  return zip::Parsed::kOk;
}

// The flags alone decide which fields are written. A flag whose field is unset writes an empty
// one, so the header still parses.
std::string GzipHeader::Write() const {
  std::string out;
  out.push_back(static_cast<char>(kId1));
  out.push_back(static_cast<char>(kId2));
  out.push_back(static_cast<char>(kDeflate));
  out.push_back(static_cast<char>(flags));
  zip::Put32(&out, mtime);
  out.push_back(static_cast<char>(extra_flags));
  out.push_back(static_cast<char>(system));
  if (flags & kExtra) {
    const std::string& bytes = extra ? *extra : std::string();
    zip::Put16(&out, static_cast<uint16_t>(bytes.size()));
    out += bytes;
  }
  if (flags & kName) out += (name ? *name : "") + '\0';
  if (flags & kComment) out += (comment ? *comment : "") + '\0';
  if (flags & kHeaderCrc)
    zip::Put16(&out, static_cast<uint16_t>(Crc(0, out) & 0xFFFF));
  return out;
}

bool BeginsTar(std::string_view block) {
  if (block.size() < TarHeader::kSize) return false;
  block = block.substr(0, TarHeader::kSize);
  // A block of zeros has no magic or checksum, so it must be accepted before those are tested.
  if (block.find_first_not_of('\0') == std::string_view::npos) return true;
  const std::string_view magic = block.substr(TarHeader::kMagicAt, 8);
  if (magic != TarHeader::kUstarMagic && magic != TarHeader::kGnuMagic)
    return false;
  // The checksum: octal digits, after blanks, ended by a zero byte or a
  // blank and nothing else.
  const std::string_view field =
      block.substr(TarHeader::kChecksumAt, TarHeader::kChecksumSize);
  // A field of blanks alone gives npos, which leaves digits_at equal to i and is refused below as
  // having no digits. "012345", a zero byte and a blank give 5349.
  size_t i = field.find_first_not_of(' ');
  int64_t stored = 0;
  const size_t digits_at = i;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i)
    stored = stored * 8 + (field[i] - '0');
  if (i == digits_at || i == std::string_view::npos) return false;
  for (; i < field.size(); ++i)
    if (field[i] != '\0' && field[i] != ' ') return false;
  int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t at = 0; at < block.size(); ++at) {
    const bool in_field =
        at >= TarHeader::kChecksumAt &&
        at < TarHeader::kChecksumAt + TarHeader::kChecksumSize;
    // The checksum's own eight bytes count as blanks, adding 256 to both sums. The sums part only
    // at bytes from 0x80 up: 0xE9 adds 233 to one and takes 23 from the other.
    const char c = in_field ? ' ' : block[at];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return stored == unsigned_sum || stored == signed_sum;
}

bool Unpack(int in, int out, std::string* reason) {
  z_stream z{};
  // Negative window bits make zlib expect raw deflate data, since the header and trailer are read
  // here.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    *reason = reasons::kOutOfMemory;
    return false;
  }
  InflateEnd end{&z};
  Input input(in);
  TarOutput output(out);
  for (bool another = true; another;) {
    GzipHeader header;
    if (!ReadHeader(input, &header, reason)) return false;
    input.Take(header.size);
    // Clears the state left by the member before while keeping zlib's memory, so one z_stream
    // serves them all.
    inflateReset(&z);
    uint32_t crc = Crc(0, {}), length = 0;
    if (!Inflate(input, z, output, &crc, &length, reason)) return false;
    // The trailer may be split between two reads, so all eight bytes are gathered before it is
    // read.
    while (input.View().size() < GzipTrailer::kSize)
      if (!input.MoreDue(reason)) return false;
    zip::FieldReader trailer(input.View());
    const uint32_t stored_crc = trailer.U32(GzipTrailer::kCrcAt);
    const uint32_t stored_length = trailer.U32(GzipTrailer::kLengthAt);
    input.Take(GzipTrailer::kSize);
    if (stored_crc != crc) {
      *reason = reasons::kGzipCrc;
      return false;
    }
    if (stored_length != length) {
      *reason = reasons::kGzipLength;
      return false;
    }
    if (!AnotherMember(input, &another, reason)) return false;
  }
  // Checked once over all members together, as the tar's first block may itself be spread over
  // several.
  return output.Finish(reason);
}

bool Pack(int old, int tar, int out, std::string* reason) {
  Input old_input(old);
  GzipHeader header;
  if (!ReadHeader(old_input, &header, reason)) return false;
  const int level = header.extra_flags == GzipHeader::kBest ? Z_BEST_COMPRESSION
                    : header.extra_flags == GzipHeader::kFastest
                        ? Z_BEST_SPEED
                        : Z_DEFAULT_COMPRESSION;
  z_stream z{};
  // Raw deflate again, as the header and trailer are written separately around it.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    *reason = reasons::kOutOfMemory;
    return false;
  }
  DeflateEnd end{&z};
  uint64_t at = 0;
  const std::string head = header.Write();
  if (!zip::WriteAt(out, at, head, reason)) return false;
  at += head.size();
  uint32_t crc = Crc(0, {}), length = 0;
  std::string in(kChunk, '\0'), piece;
  for (off_t read_at = 0;;) {
    ssize_t n;
    do {
      n = ::pread(tar, in.data(), in.size(), read_at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      *reason = zip::SystemFailure("cannot read the new version", errno);
      return false;
    }
    read_at += n;
    const std::string_view bytes(in.data(), static_cast<size_t>(n));
    crc = Crc(crc, bytes);
    length += static_cast<uint32_t>(bytes.size());
    // An empty read is the tar's end; it still goes through deflate, with Z_FINISH, to bring out
    // what zlib holds back.
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    // A full output piece means deflate may have more to give, so it is called again until it
    // leaves room. Only then is the input used up and `in` free for the next read.
    do {
      piece.resize(kChunk);
      z.next_out = reinterpret_cast<Bytef*>(piece.data());
      z.avail_out = static_cast<uInt>(piece.size());
      // Z_BUF_ERROR is no failure here: it comes when the last piece was filled exactly and the
      // extra call finds nothing to do.
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        *reason = "cannot compress the new version";
        return false;
      }
      piece.resize(piece.size() - z.avail_out);
      if (!zip::WriteAt(out, at, piece, reason)) return false;
      at += piece.size();
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  std::string trailer;
  zip::Put32(&trailer, crc);
  zip::Put32(&trailer, length);
  return zip::WriteAt(out, at, trailer, reason);
}

bool CopyTar(int in, int out, std::string* reason) {
  constexpr size_t kChunk = 1 << 16;
  std::string chunk(kChunk, '\0');
  uint64_t at = 0;
  while (true) {
    ssize_t got;
    do {
      got = ::pread(in, chunk.data(), kChunk, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      *reason = zip::SystemFailure("cannot read the archive", errno);
      return false;
    }
    // Checked on the bytes just read and before they are written, so a refused file leaves `out`
    // untouched. An empty file, or a first read shorter than one block, is refused too.
    if (at == 0 && (static_cast<size_t>(got) < TarHeader::kSize ||
                    !BeginsTar(std::string_view(chunk.data(),
                                                static_cast<size_t>(got))))) {
      *reason = reasons::kNotPlainTar;
      return false;
    }
    if (got == 0) return true;
    if (!zip::WriteAt(out, at, chunk.substr(0, static_cast<size_t>(got)),
                      reason))
      return false;
    at += static_cast<uint64_t>(got);
  }
}

}  // namespace veskar::tar_gz
