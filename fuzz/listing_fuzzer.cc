// Reads any bytes as the listing of an archive format's program (the first
// byte picks the format) and, for ARJ, as an archive's headers, for tar.gz
// as an archive's gzip stream. Whatever the bytes, a reader either refuses
// them with a reason or gives entries; it never reads out of bounds.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/format_record.h"

namespace {

using namespace veskar;

// Each format written through a program, from the table; the first byte
// picks one.
const std::vector<const ProgramFormat*>& Formats() {
  static const std::vector<const ProgramFormat*> formats = [] {
    std::vector<const ProgramFormat*> all;
    for (const FormatRecord& record : FormatRecords())
      if (record.writes()) all.push_back(&record.program);
    return all;
  }();
  return formats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ProgramFormat& format = *Formats()[data[0] % Formats().size()];
  const std::string_view output(reinterpret_cast<const char*>(data + 1),
                                size - 1);
  std::vector<ListedEntry> entries;
  std::string reason;
  if (!format.read_listing(output, &entries, &reason) && reason.empty())
    __builtin_trap();  // a refusal always says why
  if (format.read_headers || format.unpack) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, output.data(), output.size()) ==
        static_cast<ssize_t>(output.size())) {
      ArchiveHeaders headers;
      reason.clear();
      if (format.read_headers && !format.read_headers(fd, &headers, &reason) &&
          reason.empty())
        __builtin_trap();
      // What the stream holds goes nowhere: only the checks are fuzzed.
      const int copy = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      reason.clear();
      if (format.unpack && copy >= 0 && !format.unpack(fd, copy, &reason) &&
          reason.empty())
        __builtin_trap();
      if (copy >= 0) ::close(copy);
    }
    ::close(fd);
  }
  return 0;
}
