/*
 * Turns the text of an area table into the areas to serve and a list of refusals, each headed by
 * its line number. A line is split into words, then checked for its format code, its own options
 * and their fit with the global ones, and only then is its folder looked at. A refused line does
 * not stop the reading, so one pass gathers the refusals of the whole table.
 */
#include "run/area_table.h"

#include "base/text.h"
#include "run/list_layouts.h"

namespace veskar {
namespace {

// The words of one line, or why it cannot be read.
struct Words {
  // May hold the words before an unclosed quote, so why_not has to be tested first.
  std::vector<std::string> words;
  std::string why_not;
};

// Quotes toggle inside a word and are dropped: a"b c"d gives the one word ab cd, and "" gives an
// empty word.
Words WordsOf(std::string_view line) {
  Words out;
  // Unsigned, since a byte from 0x80 up could otherwise be negative and count as a control
  // character.
  for (unsigned char c : line) {
    if (c < 0x20 && c != '\t') {
      out.why_not = "a control character in the line";
      return out;
    }
  }
  size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    // Only a # that begins a word starts a comment; a#b stays whole, and so does "#a" in quotes.
    if (c == '#') break;
    std::string word;
    bool quoted = false;
    for (; at < line.size(); ++at) {
      const char d = line[at];
      if (d == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (d == ' ' || d == '\t')) break;
      word += d;
    }
    if (quoted) {
      out.why_not = "a quote is not closed";
      return out;
    }
    out.words.push_back(std::move(word));
  }
  return out;
}

// Why the options of one area cannot be its own: an option of the whole
// board, an unknown one, or a word that is no option. Empty when they can.
std::string WhyNotAreaOptions(const std::vector<std::string>& words,
                              Options* parsed) {
  *parsed = ParseOptions(words);
  if (!parsed->refusal.empty()) return parsed->refusal;
  if (parsed->dry_run || parsed->quiet || parsed->help || parsed->version ||
      parsed->formats || parsed->undo || parsed->report || parsed->directory ||
      parsed->areas || parsed->jobs)
    return "only -k, -t, --extended, --force, --utf8, --keep-lines, "
           "--import, --import-width, --skip-format, --keep-journals and "
           "--program-timeout can be given for one area";
  if (!parsed->tail_words.empty())
    return "not an option: " + parsed->tail_words.front();
  for (const std::string& word : words)
    if (word == "--") return "not an option: --";
  return "";
}

// Why one line cannot be served; empty when it can, with `area` filled in.
std::string Read(const Words& line, const FolderLook& look,
                 const Options& global, Area* area, FolderFacts* facts) {
  if (!line.why_not.empty()) return line.why_not;
  const std::vector<std::string>& words = line.words;
  if (words.size() < 3)
    return "an area needs a folder, a list's name and a format code";
  area->folder = words[0];
  area->list = words[1];
  area->code = Upper(words[2]);
  if (!LayoutOf(area->code))
    return words[2] + ": not a format code (use " + KnownCodes() + ")";
  area->options.assign(words.begin() + 3, words.end());
  Options own;
  if (std::string why = WhyNotAreaOptions(area->options, &own); !why.empty())
    return why;
  if (std::string why =
          WhyNotWithCode(area->code, global.extended || own.extended,
                         global.keep_lines || own.keep_lines, global.import);
      !why.empty())
    return why;
  if (area->folder.empty()) return "an empty folder name";
  *facts = look(area->folder);
  if (!facts->why_not.empty()) return area->folder + ": " + facts->why_not;
  return "";
}

// Options are compared word by word in order, so -k -t and -t -k count as different.
bool SameService(const Area& a, const Area& b) {
  return a.list == b.list && a.code == b.code && a.options == b.options;
}

}  // namespace

AreaTable ReadAreaTable(std::string_view text, const FolderLook& look,
                        const Options& global) {
  AreaTable table;
  // Runs parallel to table.areas: seen[i] holds the facts of areas[i], so both grow together.
  std::vector<FolderFacts> seen;
  int64_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // A CR left here would be refused as a control character.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Words words = WordsOf(line);
    // Blank and comment lines are skipped but already counted, so numbers match the file.
    if (words.why_not.empty() && words.words.empty()) continue;
    Area area;
    area.line = number;
    FolderFacts facts;
    std::string why = Read(words, look, global, &area, &facts);
    if (why.empty()) {
      for (size_t i = 0; i < seen.size(); ++i) {
        // Device and inode together identify a folder, however its path is spelled.
        if (seen[i].device != facts.device || seen[i].inode != facts.inode)
          continue;
        if (!SameService(table.areas[i], area))
          why = "the folder of line " + std::to_string(table.areas[i].line) +
                ", with another list or options";
        // Real line numbers start at 1, so 0 can mark a repeat, which is neither added nor
        // refused.
        area.line = 0;  // one area: the earlier line serves it
        break;
      }
    }
    if (!why.empty()) {
      table.refusals.push_back(std::to_string(number) + ": " + why);
    } else if (area.line != 0) {
      table.areas.push_back(std::move(area));
      seen.push_back(facts);
    }
  }
  if (table.areas.empty() && table.refusals.empty())
    table.refusals.push_back("0: no areas");
  return table;
}

}  // namespace veskar
