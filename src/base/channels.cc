#include "base/channels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/column.h"
#include "base/dos_name.h"
#include "base/error_stop.h"
#include "base/number.h"
#include "base/text.h"

namespace veskar {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kQuote = '"';

// The offset of the first byte of `bytes` that ends or changes a plain line
// (CR, LF, NUL, Ctrl-Z), or `size`: sixteen bytes at a time, four compares
// each, as every line of every list goes through here.
size_t LineStop(const char* bytes, size_t size) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(kCr), lf = _mm_set1_epi8(kLf),
                ctrl_z = _mm_set1_epi8(kCtrlZ), nul = _mm_setzero_si128();
  for (; at + 16 <= size; at += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
        _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, nul)));
    if (const int found = _mm_movemask_epi8(stops))
      return at + static_cast<size_t>(
                      std::countr_zero(static_cast<unsigned>(found)));
  }
#endif
  for (; at < size; ++at) {
    const char c = bytes[at];
    if (c == kCr || c == kLf || c == kCtrlZ || c == '\0') return at;
  }
  return size;
}

// The message for a failed open, read or write. `otherwise` is the message
// for anything the cause does not name: "File not found" for an open for
// reading, "Unprintable error" for writing.
Error ErrorFor(FsStatus status, Error otherwise) {
  switch (status) {
    case FsStatus::kPathNotFound:
      return Error::kPathNotFound;
    case FsStatus::kAccessDenied:
    case FsStatus::kNotRegular:
      return Error::kPathFileAccessError;
    case FsStatus::kLocked:
      return Error::kPermissionDenied;
    case FsStatus::kTooManyFiles:
      return Error::kTooManyFiles;
    case FsStatus::kDiskFull:
      return Error::kDiskFull;
    case FsStatus::kNotFound:
      return Error::kFileNotFound;
    default:
      return otherwise;
  }
}

Error ReadOpenError(FsStatus status) {
  return ErrorFor(status, Error::kFileNotFound);
}

Error WriteError(FsStatus status) {
  return ErrorFor(status, Error::kUnprintable);
}

// The error stop for a file the run was working on, which the report on
// standard error names.
ErrorStop StopFor(Error error, uint16_t where, std::string_view name) {
  if (name.empty()) return ErrorStop(error, where);
  return ErrorStop(error, where, {std::string(name)});
}

// The same for a failed open of `name` with `status`, where standard error
// says what stands there when it is no regular file.
ErrorStop OpenStopFor(FsStatus status, Error error, uint16_t where,
                      std::string_view name) {
  if (status != FsStatus::kNotRegular || name.empty())
    return StopFor(error, where, name);
  return ErrorStop(error, where, {std::string(name)}, {kNotRegularCause});
}

// The path of a name given to open or delete; a name that is none is the
// error stop naming it.
std::string PathOf(std::string_view name, Wildcards wildcards) {
  std::string path;
  if (std::optional<Error> refusal = TryDosPath(name, wildcards, &path))
    throw StopFor(*refusal, where::kChannel, name);
  return path;
}

}  // namespace

Error WriteErrorOf(FsStatus status) { return WriteError(status); }

Error ReadOpenErrorOf(FsStatus status) { return ReadOpenError(status); }

struct Channels::Channel {
  enum class Mode { kReading, kWriting } mode;
  std::string found;  // the path as resolved, to tell one file from another
  std::string name;   // as it was given, to name it in an error stop
  std::unique_ptr<FileHandle> file;
  // `capacity` bytes for writing (kBufferSize, growing), kReadSize for
  // reading.
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t used = 0;  // bytes in the buffer
  size_t next = 0;  // reading: the next byte to take
  bool end_reached = false;
  int64_t column = 0;  // writing: 0-based column of the next byte
};

Channels::Channels(Directory& directory) : directory_(directory) {}

Channels::~Channels() { CloseAllQuietly(); }

Channels::Channel& Channels::Open(int channel) {
  if (channel < kFirst || channel > kLast || !channels_[channel])
    throw ErrorStop(Error::kBadFileNameOrNumber, where::kChannel);
  return *channels_[channel];
}

Channels::Channel& Channels::Reading(int channel) {
  Channel& ch = Open(channel);
  if (ch.mode != Channel::Mode::kReading)
    throw ErrorStop(Error::kInputPastEndOfFile, where::kRead);
  return ch;
}

Channels::Channel& Channels::Writing(int channel) {
  Channel& ch = Open(channel);
  if (ch.mode != Channel::Mode::kWriting)
    throw ErrorStop(Error::kBadFileMode, where::kWrite);
  return ch;
}

void Channels::CheckNotOpen(const std::string& found, std::string_view name) {
  for (const auto& ch : channels_)
    if (ch && ch->found == found)
      throw StopFor(Error::kFileAlreadyOpen, where::kOpenWrite, name);
}

void Channels::OpenForReading(int channel, std::string_view name, Whose whose) {
  if (channel < kFirst || channel > kLast)
    throw ErrorStop(Error::kBadFileNameOrNumber, where::kOpenRead);
  std::string path = whose == Whose::kSysopsPath
                         ? std::string(name)
                         : PathOf(name, Wildcards::kRefused);
  if (channels_[channel])
    throw StopFor(Error::kFileAlreadyOpen, where::kOpenRead, name);
  auto ch = std::make_unique<Channel>();
  ch->mode = Channel::Mode::kReading;
  ch->name = name;
  ch->buffer = spare_read_buffer_
                   ? std::move(spare_read_buffer_)
                   : std::make_unique_for_overwrite<char[]>(kReadSize);
  // A Linux path names its file exactly; a DOS name is found whatever its
  // letter case on disk.
  FsStatus status = FsStatus::kOk;
  if (whose == Whose::kSysopsPath)
    ch->found = path;
  else
    status = directory_.Resolve(path, &ch->found);
  // Several channels may read one file, but not while another writes it.
  if (status == FsStatus::kOk) {
    for (const auto& other : channels_)
      if (other && other->mode == Channel::Mode::kWriting &&
          other->found == ch->found)
        throw StopFor(Error::kFileAlreadyOpen, where::kOpenRead, name);
    status = whose == Whose::kOwn
                 ? directory_.OpenForReading(ch->found, &ch->file)
                 : directory_.OpenListForReading(ch->found, &ch->file);
  }
  if (status != FsStatus::kOk)
    throw OpenStopFor(status, ReadOpenError(status), where::kOpenRead, name);
  channels_[channel] = std::move(ch);
}

void Channels::OpenForWriting(int channel, std::string_view name) {
  if (channel < kFirst || channel > kLast)
    throw ErrorStop(Error::kBadFileNameOrNumber, where::kOpenWrite);
  std::string path = PathOf(name, Wildcards::kRefused);
  if (channels_[channel])
    throw StopFor(Error::kFileAlreadyOpen, where::kOpenWrite, name);
  auto ch = std::make_unique<Channel>();
  ch->mode = Channel::Mode::kWriting;
  ch->name = name;
  ch->buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  ch->capacity = kBufferSize;
  FsStatus status = directory_.Resolve(path, &ch->found);
  if (status != FsStatus::kOk && status != FsStatus::kNotFound)
    throw StopFor(WriteError(status), where::kOpenWrite, name);
  CheckNotOpen(ch->found, name);
  status = directory_.OpenForWriting(ch->found, &ch->file);
  if (status != FsStatus::kOk)
    throw OpenStopFor(status, WriteError(status), where::kOpenWrite, name);
  channels_[channel] = std::move(ch);
}

void Channels::Flush(Channel& ch) {
  if (ch.mode != Channel::Mode::kWriting || ch.used == 0) return;
  FsStatus status = ch.file->Write(ch.buffer.get(), ch.used);
  bool was_full = ch.used == ch.capacity;
  ch.used = 0;
  if (status != FsStatus::kOk)
    throw StopFor(WriteError(status), where::kWrite, ch.name);
  if (was_full && ch.capacity < kLargestBuffer) {
    ch.capacity *= 2;
    ch.buffer = std::make_unique_for_overwrite<char[]>(ch.capacity);
  }
}

void Channels::Close(int channel) {
  if (channel < kFirst || channel > kLast || !channels_[channel]) return;
  std::unique_ptr<Channel> ch = std::move(channels_[channel]);
  Flush(*ch);
  FsStatus status = ch->file->Close();
  if (ch->mode == Channel::Mode::kReading)
    spare_read_buffer_ = std::move(ch->buffer);
  if (status != FsStatus::kOk && ch->mode == Channel::Mode::kWriting)
    throw StopFor(WriteError(status), where::kClose, ch->name);
}

void Channels::CloseAll() {
  for (int n = kFirst; n <= kLast; ++n) Close(n);
}

void Channels::CloseAllQuietly() {
  for (int n = kFirst; n <= kLast; ++n) {
    try {
      Close(n);
    } catch (const ErrorStop&) {
      // The run is already ending; the channel is closed all the same.
    }
  }
}

int Channels::Peek(Channel& ch) {
  if (ch.end_reached) return -1;
  if (ch.next == ch.used) {
    size_t got = 0;
    FsStatus status = ch.file->Read(ch.buffer.get(), kReadSize, &got);
    if (status != FsStatus::kOk)
      throw StopFor(Error::kUnprintable, where::kRead, ch.name);
    ch.used = got;
    ch.next = 0;
    if (got == 0) {
      ch.end_reached = true;
      return -1;
    }
  }
  char c = ch.buffer[ch.next];
  if (c == kCtrlZ) {
    ch.end_reached = true;
    return -1;
  }
  return static_cast<unsigned char>(c);
}

void Channels::Take(Channel& ch) { ++ch.next; }

bool Channels::AtEnd(int channel) {
  Channel& ch = Open(channel);
  if (ch.mode != Channel::Mode::kReading)
    throw ErrorStop(Error::kBadFileMode, where::kRead);
  return Peek(ch) < 0;
}

std::string Channels::ReadLine(int channel) {
  Channel& ch = Reading(channel);
  if (Peek(ch) < 0)
    throw StopFor(Error::kInputPastEndOfFile, where::kRead, ch.name);
  std::string line;
  TakeLine(ch, &line);
  return line;
}

void Channels::ReadLine(int channel, std::string* line) {
  Channel& ch = Reading(channel);
  if (Peek(ch) < 0)
    throw StopFor(Error::kInputPastEndOfFile, where::kRead, ch.name);
  line->clear();
  TakeLine(ch, line);
}

void Channels::SkipLine(int channel) {
  Channel& ch = Reading(channel);
  if (Peek(ch) < 0) throw ErrorStop(Error::kInputPastEndOfFile, where::kRead);
  TakeLine(ch, nullptr);
}

// The bytes up to the line's end go into `*line` by stretches of the buffer,
// each found with one search for the bytes that end or change a line: a CR
// or an LF ends it, a NUL is dropped, a Ctrl-Z ends the file.
void Channels::TakeLine(Channel& ch, std::string* line) {
  while (Peek(ch) >= 0) {
    const char* from = ch.buffer.get() + ch.next;
    const size_t stop = ch.next + LineStop(from, ch.used - ch.next);
    if (line) line->append(from, stop - ch.next);
    ch.next = stop;
    if (stop == ch.used) continue;  // the line goes on in the next buffer
    char c = ch.buffer[stop];
    if (c == kCtrlZ) {
      ch.end_reached = true;
      return;
    }
    Take(ch);
    if (c == '\0') continue;
    if (c == kCr && Peek(ch) == kLf) Take(ch);
    return;
  }
}

std::string Channels::ReadField(int channel) {
  Channel& ch = Reading(channel);
  if (Peek(ch) < 0)
    throw StopFor(Error::kInputPastEndOfFile, where::kRead, ch.name);
  int c;
  while ((c = Peek(ch)) == ' ' || c == '\t' || c == kLf || c == 0) Take(ch);
  std::string field;
  if (c == kQuote) {
    Take(ch);
    while ((c = Peek(ch)) >= 0) {
      Take(ch);
      if (c == kQuote) break;
      if (c != 0) field.push_back(static_cast<char>(c));
    }
    while (Peek(ch) == ' ') Take(ch);
    c = Peek(ch);
    if (c == ',') {
      Take(ch);
    } else if (c == kCr) {
      Take(ch);
      if (Peek(ch) == kLf) Take(ch);
    }
    return field;
  }
  while ((c = Peek(ch)) >= 0) {
    Take(ch);
    if (c == ',') break;
    if (c == kCr) {
      if (Peek(ch) == kLf) Take(ch);
      break;
    }
    if (c == kLf) {
      // An LF inside an unquoted field is dropped, and so is a CR that
      // directly follows it.
      if (Peek(ch) == kCr) Take(ch);
      continue;
    }
    if (c != 0) field.push_back(static_cast<char>(c));
  }
  size_t last = field.find_last_not_of(' ');
  field.erase(last == std::string::npos ? 0 : last + 1);
  return field;
}

namespace {

// The column after `text` written from `column`: it counts from the last
// CR, one for each byte of 20h or more. Eight bytes at a time, as every
// byte of a working list of many megabytes goes through here.
int64_t ColumnAfter(int64_t column, std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  for (size_t at = 0; at < text.size(); at += 8) {
    const size_t count = std::min<size_t>(8, text.size() - at);
    const uint64_t word = LoadWord(text.data() + at, count);
    const uint64_t crs = word ^ (kCr * kOnes);
    if ((crs - kOnes) & ~crs & kHighs) {
      for (size_t j = at; j < at + count; ++j) {
        if (text[j] == kCr) {
          column = 0;
        } else if (static_cast<unsigned char>(text[j]) >= 0x20) {
          ++column;
        }
      }
      continue;
    }
    // A byte of 20h or more has one of its top three bits set: each is
    // moved to the byte's top bit (what moves into the next byte is masked
    // off), and the top bits summed by a multiplication into the highest
    // byte (a popcount would be a call without the instruction). The
    // padding of a short word is zero.
    const uint64_t top = word & (0xE0 * kOnes);
    const uint64_t marked = ((top | top << 1 | top << 2) & kHighs) >> 7;
    column += static_cast<int64_t>((marked * kOnes) >> 56);
  }
  return column;
}

}  // namespace

void Channels::WriteText(int channel, std::string_view text) {
  Channel& ch = Writing(channel);
  const std::string_view whole = text;
  while (!text.empty()) {
    if (ch.used == ch.capacity) Flush(ch);
    size_t room = std::min(text.size(), ch.capacity - ch.used);
    std::memcpy(ch.buffer.get() + ch.used, text.data(), room);
    ch.used += room;
    text.remove_prefix(room);
  }
  ch.column = ColumnAfter(ch.column, whole);
}

void Channels::WriteNumber(int channel, float x) {
  WriteText(channel, NumberText(x));
}

void Channels::EndLine(int channel) { WriteText(channel, "\r\n"); }

void Channels::WriteLine(int channel, std::string_view text) {
  WriteText(channel, text);
  EndLine(channel);
}

void Channels::ColumnTab(int channel, int64_t column) {
  TabPlan plan = PlanColumnTab(Writing(channel).column, column, kWidth);
  if (plan.end_line_first) EndLine(channel);
  WriteText(channel, std::string(plan.blanks, ' '));
}

int64_t Channels::Column(int channel) { return Writing(channel).column; }

void Channels::SpaceCount(int channel, int64_t count) {
  Writing(channel);
  WriteText(channel, std::string(SpaceCountBlanks(count, kWidth), ' '));
}

void Channels::WriteRecord(int channel,
                           std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) WriteText(channel, ",");
    first = false;
    WriteText(channel, "\"");
    WriteText(channel, field);
    WriteText(channel, "\"");
  }
  EndLine(channel);
}

uint64_t Channels::FileLength(int channel) {
  Channel& ch = Open(channel);
  Flush(ch);
  uint64_t size = 0;
  if (ch.file->Size(&size) != FsStatus::kOk)
    throw ErrorStop(Error::kUnprintable, where::kLength);
  return size;
}

void Channels::Delete(std::string_view name) {
  std::string path = PathOf(name, Wildcards::kAllowed);
  std::vector<std::string> doomed;
  if (HasWildcards(path)) {
    size_t slash = path.rfind('/');
    std::string dir =
        slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string pattern =
        slash == std::string::npos ? path : path.substr(slash + 1);
    if (HasWildcards(dir)) throw ErrorStop(Error::kBadFileName, where::kDelete);
    std::string found_dir;
    if (!dir.empty()) {
      FsStatus status =
          directory_.Resolve(dir.substr(0, dir.size() - 1), &found_dir);
      if (status != FsStatus::kOk)
        throw StopFor(Error::kPathNotFound, where::kDelete, name);
      found_dir += '/';
    }
    std::vector<DirEntry> entries;
    if (directory_.List(found_dir, &entries) != FsStatus::kOk)
      throw StopFor(Error::kPathNotFound, where::kDelete, name);
    for (const DirEntry& e : entries)
      if (e.regular && MatchesDosPattern(e.name, pattern))
        doomed.push_back(found_dir + e.name);
  } else {
    std::string found;
    FsStatus status = directory_.Resolve(path, &found);
    if (status == FsStatus::kPathNotFound)
      throw StopFor(Error::kPathNotFound, where::kDelete, name);
    if (status == FsStatus::kOk) doomed.push_back(found);
  }
  if (doomed.empty()) throw StopFor(Error::kFileNotFound, where::kDelete, name);
  // Every match is checked before the first goes, so that a pattern that
  // takes in an open file deletes nothing.
  for (const std::string& found : doomed)
    for (const auto& ch : channels_)
      if (ch && ch->found == found)
        throw StopFor(Error::kFileAlreadyOpen, where::kDelete, name);
  for (const std::string& found : doomed) {
    FsStatus status = directory_.Remove(found);
    if (status == FsStatus::kNotFound)
      throw StopFor(Error::kFileNotFound, where::kDelete, name);
    if (status != FsStatus::kOk)
      throw StopFor(Error::kPathFileAccessError, where::kDelete, name);
  }
}

bool Channels::Exists(std::string_view name) {
  std::string found;
  return directory_.Resolve(DosPath(name, Wildcards::kRefused), &found) ==
         FsStatus::kOk;
}

float CountLines(Channels& channels, int channel, std::string_view name,
                 Whose whose) {
  float lines = 0;
  channels.OpenForReading(channel, name, whose);
  while (!channels.AtEnd(channel)) {
    channels.SkipLine(channel);
    lines += 1;
  }
  channels.Close(channel);
  return lines;
}

}  // namespace veskar
