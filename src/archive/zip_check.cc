/*
 * Runs an archive, given as an open descriptor, through libzip: LibzipAccepts opens it and
 * compares the entry count, TestEntryData reads entries to their end so that bad data shows, and
 * ReadEntryData returns one entry's bytes. All three open it through OpenReader, which hands
 * libzip a descriptor of its own, and end with zip_discard, so the caller's descriptor stays open
 * and nothing is written. A shortage of memory or file handles is looked for before a failure is
 * put down to the archive.
 */
#include "archive/zip_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/zip_io.h"
#include "archive/zip_reasons.h"

namespace veskar::zip {
namespace {

// The text belongs to the error object, so it is copied out before zip_error_fini frees it.
std::string ErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// What libzip ran short of, as such: its own allocations, or file handles
// or memory a system call it made lacked. Empty for any other error.
std::string ShortageIn(const zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_MEMORY) return reasons::kOutOfMemory;
  if (zip_error_system_type(error) != ZIP_ET_SYS) return "";
  const int code = zip_error_code_system(error);
  if (code != EMFILE && code != ENFILE && code != ENOMEM) return "";
  // The empty prefix never shows: SystemFailure answers each of these three codes with a fixed
  // reason.
  return SystemFailure("", code);
}

// Opens a libzip reader on a copy of `fd`; null with the reason on failure.
// The copy goes through a stream of its own rather than zip_fdopen, which
// makes a second copy and keeps the system's error to itself: a lack of
// file handles or memory must be told from damage.
zip_t* OpenReader(int fd, int flags, std::string* reason) {
  // The duplicate shares its file offset with `fd`, so libzip's seeks and reads move the caller's
  // offset too. Two readers on one open file must therefore not run at the same time; ReadAt and
  // WriteAt, which pass offsets of their own, are not disturbed.
  Descriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.ok()) {
    *reason = SystemFailure("cannot check the archive", errno);
    return nullptr;
  }
  // Until fdopen succeeds the descriptor is still `copy`'s, whose destructor closes it on the
  // early return.
  FILE* stream = ::fdopen(copy.get(), "rb");
  if (!stream) {
    *reason = SystemFailure("cannot check the archive", errno);
    return nullptr;
  }
  copy.Release();  // the stream's now
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = nullptr;
  // Ownership moves step by step: a source, once made, owns the stream, and an archive, once
  // opened, owns the source. Each failure frees just the outermost owner there is, so the stream
  // is closed once on every path.
  if (zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error)) {
    archive = zip_open_from_source(source, flags, &error);
    if (!archive) zip_source_free(source);  // closes the stream
  } else {
    std::fclose(stream);
  }
  if (!archive) {
    *reason = ShortageIn(&error);
    // Shortage goes first: a read error caused by ENOMEM would otherwise reach the default case
    // and be reported as damage.
    if (reason->empty()) {
      switch (zip_error_code_zip(&error)) {
        case ZIP_ER_NOZIP:
          *reason = reasons::kNotZip;
          break;
        case ZIP_ER_INCONS:
          *reason = reasons::kInconsistent;
          break;
        case ZIP_ER_MULTIDISK:
          *reason = reasons::kSplit;
          break;
        default:
          *reason = std::string("damaged archive (") +
                    zip_error_strerror(&error) + ")";
      }
    }
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace

// False comes about in two ways: libzip refuses to open the archive, with the reason from
// OpenReader, or it opens it but counts, say, 3 entries where 4 were expected, which is reported
// as inconsistent.
bool LibzipAccepts(int fd, uint64_t expected_entries, Consistency consistency,
                   std::string* reason) {
  int flags = ZIP_RDONLY;
  if (consistency == Consistency::kStrict) flags |= ZIP_CHECKCONS;
  zip_t* archive = OpenReader(fd, flags, reason);
  if (!archive) return false;
  bool same = static_cast<uint64_t>(zip_get_num_entries(archive, 0)) ==
              expected_entries;
  zip_discard(archive);
  if (!same) *reason = reasons::kInconsistent;
  return same;
}

// Stops at the first damaged entry. Encrypted entries and those whose compression this libzip
// lacks are passed over, so true means that no damage was found in what could be read, not that
// every entry was tested.
bool TestEntryData(int fd, std::string* reason) {
  zip_t* archive = OpenReader(fd, ZIP_RDONLY, reason);
  if (!archive) return false;
  bool ok = true;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      continue;
    const std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : "?";
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
        st.encryption_method != ZIP_EM_NONE)
      continue;
    zip_file_t* file =
        zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) {
      const zip_error_t* error = zip_get_error(archive);
      int code = zip_error_code_zip(error);
      if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ||
          code == ZIP_ER_NOPASSWD)
        continue;
      *reason = ShortageIn(error);
      if (reason->empty())
        *reason = "entry " + name + ": " + ErrorText(code) + " (damaged)";
      ok = false;
      break;
    }
    char buffer[1 << 16];
    zip_int64_t n = 0;
    uint64_t total = 0;
    // Reading must go on until zip_fread returns 0, even though the bytes are dropped: libzip
    // compares the CRC-32 only when it reaches the end of the data.
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      total += static_cast<uint64_t>(n);
    if (n < 0) {
      // The error and its text belong to `file`, so both are used before zip_fclose.
      int code = zip_error_code_zip(zip_file_get_error(file));
      *reason = ShortageIn(zip_file_get_error(file));
      if (reason->empty()) {
        *reason = "entry " + name + ": " +
                  (code == ZIP_ER_CRC ? std::string("CRC-32 does not match")
                                      : zip_file_strerror(file)) +
                  " (damaged data)";
      }
      ok = false;
    } else if ((st.valid & ZIP_STAT_SIZE) && total != st.size) {
      *reason = "entry " + name + ": wrong size (damaged data)";
      ok = false;
    }
    zip_fclose(file);
  }
  zip_discard(archive);
  return ok;
}

// An empty entry succeeds with empty `data`. After a failed read `data` may hold the part that
// came before the error, so it is of use only when true is returned.
bool ReadEntryData(int fd, uint64_t index, std::string* data,
                   std::string* reason) {
  zip_t* archive = OpenReader(fd, ZIP_RDONLY, reason);
  if (!archive) return false;
  bool ok = false;
  if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
    char buffer[1 << 16];
    zip_int64_t n = 0;
    data->clear();
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      data->append(buffer, static_cast<size_t>(n));
    ok = n == 0;
    if (!ok) *reason = ShortageIn(zip_file_get_error(file));
    zip_fclose(file);
  } else {
    *reason = ShortageIn(zip_get_error(archive));
  }
  // ShortageIn leaves the reason empty for anything but a shortage, so other errors get this
  // general one.
  if (!ok && reason->empty()) *reason = "the entry cannot be read";
  zip_discard(archive);
  return ok;
}

}  // namespace veskar::zip
