// The manual's list of options against the table the program parses by:
// an option added to one and not the other, or given another argument,
// shows here.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "run/options.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

// The words of a man page macro line after the macro, as groff takes them:
// parted by blanks, a quoted one kept whole.
std::vector<std::string> MacroArguments(const std::string& line) {
  std::vector<std::string> words;
  size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    std::string word;
    if (line[at] == '"') {
      const size_t end = line.find('"', at + 1);
      word = line.substr(at + 1, end - at - 1);
      at = end == std::string::npos ? end : end + 1;
    } else {
      const size_t end = line.find(' ', at);
      word = line.substr(at, end - at);
      at = end;
    }
    words.push_back(word);
  }
  return words;
}

// The text a tag line shows: its macro's arguments run together, the font
// changes dropped and "\-" a dash.
std::string ShownText(const std::string& line) {
  std::string joined;
  for (const std::string& word : MacroArguments(line)) joined += word;
  std::string text;
  for (size_t i = 0; i < joined.size(); ++i) {
    if (joined.compare(i, 2, "\\f") == 0) {
      ++i;
      if (i + 1 < joined.size()) ++i;
      continue;
    }
    if (joined.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
      continue;
    }
    text += joined[i];
  }
  return text;
}

// An option as "-j --jobs n": the names shown, then the argument's name in
// small letters, each argument named once ("-j n, --jobs n" names it twice).
std::string Described(const std::string& shown) {
  std::string names;
  std::string argument;
  std::string word;
  auto take = [&] {
    if (word.empty()) return;
    if (word[0] == '-') {
      names += (names.empty() ? "" : " ") + word;
    } else {
      for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (argument.empty()) argument = word;
    }
    word.clear();
  };
  for (char c : shown) {
    if (c == ' ' || c == ',')
      take();
    else
      word += c;
  }
  take();
  return argument.empty() ? names : names + " " + argument;
}

// The tags of the manual's OPTIONS section, each the line after a .TP.
std::vector<std::string> ManualOptions(const std::string& manual) {
  std::vector<std::string> options;
  bool in_section = false;
  bool tag_next = false;
  size_t start = 0;
  while (start < manual.size()) {
    size_t end = manual.find('\n', start);
    if (end == std::string::npos) end = manual.size();
    const std::string line = manual.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(".SH ")) {
      in_section = line == ".SH OPTIONS";
      continue;
    }
    if (!in_section) continue;
    if (tag_next) options.push_back(Described(ShownText(line)));
    tag_next = line == ".TP";
  }
  return options;
}

std::vector<std::string> TableOptions() {
  std::vector<std::string> options;
  for (const OptionRow& row : OptionTable()) {
    std::string shown;
    if (row.short_name) shown = std::string{'-', row.short_name};
    if (row.shown == Shown::kBothNames)
      shown += (shown.empty() ? "--" : ", --") + std::string(row.long_name);
    if (!row.argument.empty()) shown += " " + std::string(row.argument);
    options.push_back(Described(shown));
  }
  return options;
}

TEST(OptionsManualTest, ListsTheTablesOptionsInItsOrder) {
  const std::string manual =
      ReadFile(std::string(VESKAR_SOURCE_DIR) + "/doc/veskar.1");
  ASSERT_FALSE(manual.empty());
  EXPECT_EQ(ManualOptions(manual), TableOptions())
      << "doc/veskar.1's OPTIONS section and the table in "
         "src/run/options.cc differ";
}

}  // namespace
}  // namespace veskar
