/*
 * Runs libzip over an archive to accept or refuse it as a whole, to test its entries' data or to
 * extract one entry. Each public function opens its own reader through OpenReader, which wraps the
 * ArchiveBytes in a Source whose callback answers libzip's requests, and discards it before
 * returning. Errors travel back through libzip's error objects, where ShortageIn picks out a lack
 * of memory or handles before anything is called damage. Nothing is written to the archive.
 */
#include "archive/zip/zip_check.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"

namespace veskar::zip {
namespace {

// The text may belong to the error object, so it is copied into a string before zip_error_fini
// frees it.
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
  // Only for system errors is the second code an errno; for others, such as zlib's, the same
  // number would mean something else.
  if (zip_error_system_type(error) != ZIP_ET_SYS) return "";
  const int code = zip_error_code_system(error);
  if (code != EMFILE && code != ENFILE && code != ENOMEM) return "";
  return SystemFailure("", code);
}

// A libzip source over `file`: what this archiver's reader kept of it is
// read from memory, the rest with pread on its descriptor, which libzip so
// neither copies, examines nor moves.
class Source {
 public:
  explicit Source(const ArchiveBytes& file) : file_(file) {
    zip_error_init(&error_);
  }
  ~Source() { zip_error_fini(&error_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  static zip_int64_t Call(void* self, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
    return static_cast<Source*>(self)->Answer(data, length, command);
  }

 private:
  zip_int64_t Answer(void* data, zip_uint64_t length,
                     zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        at_ = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        int error = 0;
        // A request above 1 GiB is cut to 1 GiB, so the count fits ssize_t even where that has 32
        // bits; libzip learns from the result how much it got.
        const ssize_t n =
            file_.CopyOut(at_, static_cast<char*>(data),
                          static_cast<size_t>(
                              std::min<zip_uint64_t>(length, size_t{1} << 30)),
                          &error);
        if (n < 0) {
          // ZIP_ER_READ is a system error, so the errno stored with it reaches ShortageIn: an
          // ENOMEM here is reported as a shortage, not as damage.
          zip_error_set(&error_, ZIP_ER_READ, error);
          return -1;
        }
        at_ += static_cast<uint64_t>(n);
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        // Yields null, with the error set, when libzip's buffer is smaller than a zip_stat_t.
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = file_.size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        // libzip's last request to this object; nothing may touch a member after it.
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        // Turns an offset from the start, the position or the end into an absolute one, and
        // refuses any outside 0 to size: with 100 bytes, -22 from the end gives 78.
        const zip_int64_t to = zip_source_seek_compute_offset(
            at_, file_.size(), data, length, &error_);
        if (to < 0) return -1;
        at_ = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(at_);
      case ZIP_SOURCE_SUPPORTS:
        // The list ends at -1. No write command is in it, which fits the read-only opening.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
            ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Held by reference: the bytes must outlive the zip_t reading them.
  const ArchiveBytes& file_;
  uint64_t at_ = 0;
  zip_error_t error_;
};

// Opens a libzip reader on `file`; null with the reason on failure, and
// `*no_archive` set where libzip found none.
zip_t* OpenReader(const ArchiveBytes& file, int flags, std::string* reason,
                  bool* no_archive = nullptr) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = nullptr;
  Source* source = new (std::nothrow) Source(file);
  if (!source) {
    zip_error_set(&error, ZIP_ER_MEMORY, 0);
  } else if (zip_source_t* s =
                 zip_source_function_create(&Source::Call, source, &error)) {
    // The zip_source_t owns `source` now, and frees it with itself.
    archive = zip_open_from_source(s, flags, &error);
    // A failed open leaves the source with the caller; a successful one hands it to the archive,
    // and zip_discard then frees it.
    if (!archive) zip_source_free(s);
  } else {
    // No zip_source_t was made, so no ZIP_SOURCE_FREE will come to delete it.
    delete source;
  }
  if (!archive) {
    *reason = ShortageIn(&error);
    // Written only when the open fails; after a success the caller's value stands.
    if (no_archive) *no_archive = zip_error_code_zip(&error) == ZIP_ER_NOZIP;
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

bool LibzipAccepts(const ArchiveBytes& file, uint64_t expected_entries,
                   Consistency consistency, std::string* reason,
                   bool* doubtful) {
  int flags = ZIP_RDONLY;
  if (consistency == Consistency::kStrict) flags |= ZIP_CHECKCONS;
  zip_t* archive = OpenReader(file, flags, reason, doubtful);
  if (!archive) return false;
  bool same = static_cast<uint64_t>(zip_get_num_entries(archive, 0)) ==
              expected_entries;
  // Closes without writing and frees the archive, so the count is taken before.
  zip_discard(archive);
  if (!same) *reason = reasons::kInconsistent;
  return same;
}

bool TestEntryData(const ArchiveBytes& file, std::string* reason) {
  zip_t* archive = OpenReader(file, ZIP_RDONLY, reason);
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
      // These say that the entry cannot be read here, not that it is damaged, so the test goes on
      // to the next.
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
    // Read until 0 or an error, since libzip compares the CRC-32 only on reaching the end of the
    // data.
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      total += static_cast<uint64_t>(n);
    if (n < 0) {
      // The error belongs to the open entry and must be read before zip_fclose frees it.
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

bool ReadEntryData(const ArchiveBytes& file, uint64_t index, std::string* data,
                   std::string* reason) {
  zip_t* archive = OpenReader(file, ZIP_RDONLY, reason);
  if (!archive) return false;
  bool ok = false;
  if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
    char buffer[1 << 16];
    zip_int64_t n = 0;
    // Cleared only once the entry is open: if opening fails, the caller's string is unchanged,
    // while a read that fails midway leaves the part read so far.
    data->clear();
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      data->append(buffer, static_cast<size_t>(n));
    // Only a clean end gives 0; a negative count, a CRC mismatch included, makes the result false.
    ok = n == 0;
    if (!ok) *reason = ShortageIn(zip_file_get_error(file));
    zip_fclose(file);
  } else {
    *reason = ShortageIn(zip_get_error(archive));
  }
  // ShortageIn gives an empty text for anything but a shortage, so other failures get this general
  // reason.
  if (!ok && reason->empty()) *reason = "the entry cannot be read";
  zip_discard(archive);
  return ok;
}

}  // namespace veskar::zip
