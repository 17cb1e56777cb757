// Runs the cleaning of an archive's FILE_ID.DIZ and the making of its list
// entry (--import) on any bytes as the DIZ. The first byte picks the
// layout from the table of layouts, in its order (0 /DEF, 1 /DEF
// --extended, 2 /PCB, 3 /RBBS, 4 /SF), and so on round; of what is left
// when it is divided by their number, the lowest bit asks for a list whose
// continuation lines are blanks only. A layout --import cannot write is
// passed over. Whatever the DIZ holds, the entry must be lines of text a
// list reader takes for this one entry: no control byte and no line end
// inside a line, the first line beginning with the archive's name, every
// other one with a blank; one line only in the layouts without
// continuation lines; a /DEF description fits the width.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "diz/imported_entry.h"
#include "run/list_layouts.h"

namespace {

using namespace veskar;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "diz_fuzzer: %s\n", what.c_str());
  std::abort();
}

constexpr char kName[] = "GAME.ZIP";

bool HoldsControl(std::string_view line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const ListLayout> layouts = ListLayouts();
  const ListLayout& layout = layouts[data[0] % layouts.size()];
  const ContinuationStyle style = (data[0] / layouts.size()) % 2
                                      ? ContinuationStyle{4, false}
                                      : ContinuationStyle{};
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1,
                               size - 1);

  const CleanedDiz diz = CleanDiz(bytes);
  if (diz.lines.size() > kDizLineLimit) Fail("more lines than the limit");
  if (!diz.lines.empty() &&
      (diz.lines.front().empty() || diz.lines.back().empty()))
    Fail("a blank line at an end");
  for (const std::string& line : diz.lines)
    if (HoldsControl(line)) Fail("a control byte left in a line");

  if (!layout.write_entry) return 0;
  const std::vector<std::string> lines =
      layout.write_entry({kName, 1234, "01-02-95"}, diz, style, kImportWidth);
  if (lines.empty() || !lines[0].starts_with(kName))
    Fail("the entry does not begin with its name");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (HoldsControl(lines[i])) Fail("a control byte in an entry line");
    if (i > 0 && (lines[i].empty() || lines[i][0] != ' '))
      Fail("a further line that would begin an entry");
  }
  if (!layout.continuation_lines && lines.size() != 1)
    Fail("more than one line");
  if (&layout == LayoutOf("/DEF") &&
      lines[0].size() > std::string_view(kName).size() + 2 + kImportWidth)
    Fail("a description wider than the width");
  return 0;
}
