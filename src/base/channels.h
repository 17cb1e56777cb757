// File channels 1 to 255: the numbered open files through which every stage
// reads and writes its work files, as plain lines and quoted-field records.
// Their odd corners are the contract between writer and reader:
// - a Ctrl-Z ends a file; nothing behind it is ever read;
// - CR LF, a lone CR and a lone LF each end a plain line; NUL bytes vanish;
// - a field reader skips leading blanks, tabs and LFs, and a quoted field
//   runs to the next double quote whatever stands between;
// - a writing channel counts its column (a CR sets 0, a byte of 20h or more
//   adds 1, other control bytes add nothing) for the column tab.
// Every failure is the error stop with the message for its cause.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/directory.h"
#include "base/error_stop.h"

namespace veskar {

// Whose file a channel reads: one of VESKAR's own, never through a
// symbolic link, or the sysop's file list, which may be one (see
// Directory). A list named by a Linux path is taken as it stands, without
// the DOS name rules (its letter case, its blanks, its dots).
enum class Whose { kOwn, kSysops, kSysopsPath };

class Channels {
 public:
  static constexpr int kFirst = 1;
  static constexpr int kLast = 255;
  // A writing channel's data goes to disk whenever its buffer is full. The
  // buffer starts at kBufferSize bytes, so a small work file is one write,
  // and doubles with each write of a long file up to kLargestBuffer, so a
  // working list of many megabytes costs few system calls.
  static constexpr size_t kBufferSize = 512;
  static constexpr size_t kLargestBuffer = 65536;
  // A reading channel takes its file in pieces of this size: what is read
  // does not depend on it, and lists of many thousand lines cost one system
  // call for every 512 bytes otherwise.
  static constexpr size_t kReadSize = 65536;
  static constexpr int kWidth = 255;

  explicit Channels(Directory& directory);
  // Closes what is still open, writing out its data.
  ~Channels();

  Directory& directory() { return directory_; }

  void OpenForReading(int channel, std::string_view name,
                      Whose whose = Whose::kOwn);
  // Creates the file, or empties the existing one (keeping its name on disk).
  void OpenForWriting(int channel, std::string_view name);
  // Closing a channel that is not open does nothing.
  void Close(int channel);
  void CloseAll();
  // Like CloseAll, for the end of a failed run: never throws.
  void CloseAllQuietly();

  bool AtEnd(int channel);
  std::string ReadLine(int channel);
  // The same into `*line`, whose room is kept from line to line.
  void ReadLine(int channel, std::string* line);
  // Reads a plain line by the same rules and drops it.
  void SkipLine(int channel);
  std::string ReadField(int channel);

  void WriteText(int channel, std::string_view text);
  void WriteNumber(int channel, float x);
  void EndLine(int channel);
  // Text then CR LF.
  void WriteLine(int channel, std::string_view text);
  void ColumnTab(int channel, int64_t column);
  // The 0-based column the next byte of writing channel `channel` goes to.
  int64_t Column(int channel);
  void SpaceCount(int channel, int64_t count);
  // Each field in double quotes, separated by commas, then CR LF.
  void WriteRecord(int channel, std::initializer_list<std::string_view> fields);

  uint64_t FileLength(int channel);

  // Deletes every file matching `name`, which may hold `*` and `?`.
  void Delete(std::string_view name);
  // Whether the name is taken on disk, in any letter case (a folder of that
  // name counts: no file can be created in its place).
  bool Exists(std::string_view name);

 private:
  struct Channel;

  Channel& Open(int channel);
  Channel& Reading(int channel);
  Channel& Writing(int channel);
  void CheckNotOpen(const std::string& found, std::string_view name);
  void Flush(Channel& ch);
  // The next byte of a reading channel, without taking it; -1 at the end
  // (the physical end or a Ctrl-Z).
  int Peek(Channel& ch);
  void Take(Channel& ch);
  // The rest of a plain line, into `*line` when it is not null.
  void TakeLine(Channel& ch, std::string* line);

  Directory& directory_;
  std::array<std::unique_ptr<Channel>, kLast + 1> channels_;
  // The read buffer of the last reading channel closed, for the next one
  // opened: a stage opens a small file for each archive, and a fresh
  // kReadSize block each time cost the allocator more than the reading.
  std::unique_ptr<char[]> spare_read_buffer_;
};

// The count pass of a stage with a progress readout: opens `name` on
// `channel`, reads it to its end as plain lines and closes it; the number
// of lines, as a single-precision counter.
float CountLines(Channels& channels, int channel, std::string_view name,
                 Whose whose = Whose::kOwn);

// What standard error says of a file that is opened only as a regular file
// and was something else.
inline constexpr char kNotRegularCause[] = "not a regular file";

// The message of the error stop for a write that failed with `status`: what
// a command that wrote a file for a later stage reports is stopped with it.
Error WriteErrorOf(FsStatus status);
// The same for an open for reading that failed with `status`, for a
// reader that asks without the error stop.
Error ReadOpenErrorOf(FsStatus status);

}  // namespace veskar
