// The reasons the archiver gives for an archive it leaves as it was, each
// worded once. They reach the sysop after the archive's name.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veskar::zip::reasons {

inline constexpr char kNotZip[] = "not a ZIP archive";
inline constexpr char kEmptyFile[] = "an empty file, not a ZIP archive";
inline constexpr char kSplit[] = "a split (multi-volume) archive";
inline constexpr char kTruncated[] = "truncated archive";
inline constexpr char kNoEndRecord[] = "truncated archive (no end record)";
inline constexpr char kTrailingBytes[] = "bytes after the end of the archive";
inline constexpr char kDataBefore[] =
    "data before the first entry (a self-extracting archive?)";
inline constexpr char kSfxOffsets[] =
    "a self-extracting archive whose offsets do not count its program "
    "(zip -A adjusts them)";
inline constexpr char kBadZip64End[] = "damaged archive (bad ZIP64 end record)";
inline constexpr char kDirectoryOutOfPlace[] =
    "truncated or damaged archive (central directory out of place)";
inline constexpr char kBadDirectory[] =
    "damaged archive (bad central directory)";
inline constexpr char kBadZip64Field[] = "damaged archive (bad ZIP64 field)";
inline constexpr char kOverlap[] = "entries overlap (damaged archive)";
inline constexpr char kInconsistent[] = "inconsistent archive (damaged)";
// A tar.gz archive's gzip stream (tar_gz_stream.h).
inline constexpr char kGzipHeader[] = "the gzip stream is damaged (bad header)";
inline constexpr char kGzipData[] =
    "the gzip stream is damaged (bad compressed data)";
inline constexpr char kGzipCrc[] = "the gzip stream is damaged (CRC error)";
inline constexpr char kGzipLength[] =
    "the gzip stream is damaged (wrong length)";
inline constexpr char kGzipTruncated[] =
    "truncated archive (the gzip stream ends early)";
inline constexpr char kGzipTrailingBytes[] =
    "bytes after the end of the gzip stream";
inline constexpr char kNotTar[] = "not a tar archive inside the gzip stream";
inline constexpr char kNotTarText[] =
    "not a tar archive inside the gzip stream (a gzipped text?)";
inline constexpr char kNotPlainTar[] =
    "not a tar archive (no ustar or GNU header first)";
inline constexpr char kDiskFull[] = "disk full";
inline constexpr char kReadOnlyDisk[] = "the disk is read-only";
inline constexpr char kReadOnly[] = "archive is read-only";
inline constexpr char kSymlink[] = "a symbolic link, not changed";
inline constexpr char kNotRegular[] = "not a regular file";
inline constexpr char kLocked[] = "locked by another program";
// A signal asked the run to end before the update was made; a format's
// program at work on the copy was stopped.
inline constexpr char kInterrupted[] = "interrupted; left as it was";

// What the process ran short of: no fault of the archive, which a later run
// with a higher limit (ulimit -n, more memory) updates.
inline constexpr char kTooManyOpenFiles[] = "Too many open files";
inline constexpr char kTooManyOpenFilesInSystem[] =
    "Too many open files in system";
inline constexpr char kOutOfMemory[] = "out of memory";

inline bool IsShortage(std::string_view reason) {
  return reason == kTooManyOpenFiles || reason == kTooManyOpenFilesInSystem ||
         reason == kOutOfMemory;
}

// What an update could not keep of the archive. `who` is a user or group
// name, or its number where it has none.
inline std::string OwnedBy(const std::string& who) {
  return "owned by " + who + "; updating would change its owner";
}
inline std::string OfGroup(const std::string& who) {
  return "owned by group " + who + "; updating would change its group";
}
// A new file whose place a folder of the archive holds, or a path leads
// through.
inline std::string FolderInTheWay(const std::string& name) {
  return "a folder named " + name +
         " is in the archive (the new file could not be extracted beside it)";
}
inline std::string HardLinks(unsigned long count) {
  return std::to_string(count) + " hard links; updating would split them";
}
// Followed by what went wrong, ": Operation not permitted".
inline std::string AttributeNotKept(const std::string& name) {
  return "cannot keep its attribute " + name;
}
inline std::string PermissionsNotKept(unsigned old_mode, unsigned new_mode) {
  char text[64];
  std::snprintf(text, sizeof text, "%04o would become %04o", old_mode,
                new_mode);
  return std::string("cannot keep its permissions: ") + text;
}

}  // namespace veskar::zip::reasons
