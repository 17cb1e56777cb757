#include "diz/reflow.h"

#include <vector>

#include "base/cp437.h"
#include "base/kept_lines.h"
#include "base/text.h"

namespace veskar {
namespace {

// A line takes a word while the line, up to the end of that word, holds at
// most 40 characters.
constexpr float kLineLimit = 41;

constexpr char kLineEnd[] = "\r\n";

// The re-flow: the words joined into lines, each word followed by one
// blank. A word that does not fit ends the line before it, even an empty
// line. The description is cut at every blank, so two blanks leave an empty
// word; the blank after the last word begins no word. The line count is a
// single-precision value, as it was in the pass that read the words back.
// Each line goes to `emit` as it is done, out of one room kept from line
// to line: a line of its own each cost the allocator more than the re-flow.
template <typename Emit>
void Reflow(std::string_view description, Emit emit) {
  if (description.empty()) return;
  std::string line;
  float count = 0;
  auto take = [&](std::string_view word) {
    count += static_cast<float>(word.size());
    if (count < kLineLimit) {
      count += 1;
    } else {
      emit(std::string_view(line));
      line.clear();
      count = static_cast<float>(word.size()) + 1;
    }
    line += word;
    line += kBlank;
  };
  size_t start = 0;
  for (size_t blank;
       (blank = description.find(kBlank, start)) != std::string_view::npos;
       start = blank + 1)
    take(description.substr(start, blank - start));
  if (start < description.size()) take(description.substr(start));
  emit(std::string_view(line));
}

}  // namespace

std::string FinalForm(std::string_view description) {
  // The tidy: empty lines go first, then leading blanks; a line of blanks
  // only is not empty at the first step, so it stays, as an empty line.
  std::string out;
  out.reserve(description.size() + description.size() / 16 + 4);
  Reflow(description, [&out](std::string_view line) {
    if (line.empty()) return;
    size_t first = line.find_first_not_of(kBlank);
    if (first != std::string_view::npos) out += line.substr(first);
    out += kLineEnd;
  });
  return out;
}

namespace {

// The author's lines, each kept or re-flowed with the longer ones around
// it.
std::string KeptLines(std::string_view description) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t mark = description.find(kLineMark, start);
    lines.push_back(description.substr(start, mark - start));
    if (mark == std::string_view::npos) break;
    start = mark + 1;
  }
  auto text_of = [](std::string_view line) {
    size_t end = line.find_last_not_of(kBlank);
    return end == std::string_view::npos ? line.substr(0, 0)
                                         : line.substr(0, end + 1);
  };
  size_t first = 0, last = lines.size();
  while (first < last && text_of(lines[first]).empty()) ++first;
  while (last > first && text_of(lines[last - 1]).empty()) --last;

  std::string out, stretch;
  for (size_t i = first; i < last; ++i) {
    std::string_view text = text_of(lines[i]);
    if (text.size() > kKeptLineLength) {
      // Joined as the converter joins lines without the option.
      stretch += lines[i];
      continue;
    }
    out += FinalForm(stretch);
    stretch.clear();
    out += text;
    out += kLineEnd;
  }
  out += FinalForm(stretch);
  return out;
}

}  // namespace

FormedDescription FormDescription(std::string_view description,
                                  const StageOptions& options) {
  FormedDescription formed;
  std::string cp437;
  if (options.utf8) {
    cp437 = Utf8ToCp437(description, &formed.not_in_cp437);
    description = cp437;
  }
  formed.text =
      options.keep_lines ? KeptLines(description) : FinalForm(description);
  return formed;
}

}  // namespace veskar
