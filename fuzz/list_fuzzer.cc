// Runs a list converter on any bytes as the sysop's file list, against an
// in-memory directory. The first byte picks the converter: 0 /DEF, 1 /SF,
// 2 /PCB, 3 /RBBS, 4 /DEF --extended, and so on round from 5; of what is
// left when it is divided by 5, the lowest bit asks for --keep-lines and
// the next for --utf8. No list content, however malformed, may stop a
// converter or crash it; each must leave the working list FILELIST.DOC
// and no work file of its own. Every description of the working list is
// then formatted as the FILE_ID.DIZ would get it: lines ending in CR LF,
// and without --keep-lines none longer than 41 unless it holds one word.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/screen.h"
#include "base/working_list.h"
#include "convert/converters.h"
#include "convert/fake_commands.h"
#include "diz/reflow.h"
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

// The FILE_ID.DIZ of each description of `working_list`.
void CheckDescriptions(const std::string& working_list,
                       const StageOptions& options) {
  size_t start = 0;
  while (start < working_list.size()) {
    size_t end = working_list.find("\r\n", start);
    if (end == std::string::npos) end = working_list.size();
    const std::string description = WorkingListDescription(
        std::string_view(working_list).substr(start, end - start));
    start = end + 2;
    const FormedDescription formed = FormDescription(description, options);
    if (formed.not_in_cp437 > description.size())
      Fail("more characters replaced than the description holds");
    const std::string& diz = formed.text;
    for (size_t line = 0; line < diz.size();) {
      const size_t cr = diz.find('\r', line);
      if (cr == std::string::npos || cr + 1 >= diz.size() ||
          diz[cr + 1] != '\n' || diz.find('\n', line) != cr + 1)
        Fail("a line of the FILE_ID.DIZ does not end in CR LF");
      const std::string_view text(diz.data() + line, cr - line);
      const size_t blank = text.find(' ');
      if (!options.keep_lines && text.size() > 41 && blank != text.size() - 1)
        Fail("a line of more than 41 characters holds several words");
      line = cr + 2;
    }
  }
}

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
  const unsigned rest = data[0] / std::size(kFormats);
  w.options.keep_lines = (rest & 1) != 0;
  w.options.utf8 = (rest & 2) != 0;
  try {
    format.convert(w, format.list);
  } catch (const ErrorStop& stop) {
    Fail(std::string("the list stopped the converter: ") +
         MessageOf(stop.error()));
  }
  if (!dir.files.count("FILELIST.DOC")) Fail("no FILELIST.DOC");
  if (dir.files.size() != 2) Fail("a work file was left behind");
  CheckDescriptions(dir.files["FILELIST.DOC"], w.options);
  return 0;
}
