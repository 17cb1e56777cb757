// Runs a list converter on any bytes as the sysop's file list, against an
// in-memory directory. The first byte picks the converter: 0 /DEF, 1 /SF,
// 2 /PCB, 3 /RBBS, 4 /DEF --extended, and so on round from 5. No list
// content, however malformed, may stop a converter or crash it; each must
// leave the working list FILELIST.DOC and no work file of its own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/screen.h"
#include "convert/converters.h"
#include "convert/fake_commands.h"
#include "shell/workplace.h"
#include "support/memory_directory.h"

namespace {

using namespace veskar;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "list_fuzzer: %s\n", what.c_str());
  std::abort();
}

using Converter = void (*)(Workplace&, std::string_view);

struct Format {
  const char* list;
  Converter convert;
};

const Format kFormats[] = {
    {"FILES.BBS", ConvertDefList},
    {"SFFILES.BBS", ConvertSfList},
    {"DIR1.", ConvertPcbList},
    {"1.DIR", ConvertRbbsList},
    {"FILES.BBS", ConvertExtendedDefList},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Format& format = kFormats[data[0] % std::size(kFormats)];
  MemoryDirectory dir;
  dir.files[format.list] =
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  Screen screen;
  Channels channels{dir};
  FakeCommands commands{dir};
  Workplace w{screen, channels, commands};
  try {
    format.convert(w, format.list);
  } catch (const ErrorStop& stop) {
    Fail(std::string("the list stopped the converter: ") +
         MessageOf(stop.error()));
  }
  if (!dir.files.count("FILELIST.DOC")) Fail("no FILELIST.DOC");
  if (dir.files.size() != 2) Fail("a work file was left behind");
  return 0;
}
