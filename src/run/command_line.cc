#include "run/command_line.h"

#include <utility>

#include "base/text.h"
#include "run/list_layouts.h"

namespace veskar {
namespace {

constexpr int64_t kCodeLength = 5;

// "(use /DEF, /PCB, /RBBS or /SF)".
std::string UseACode() { return "(use " + KnownCodes() + ")"; }

// The layout whose code a whole word is, in any letter case; null when it
// is none.
const ListLayout* CodeOfWord(std::string_view word) {
  return LayoutOf(Upper(word));
}

std::string JoinedFrom(const std::vector<std::string>& words, size_t first) {
  std::string joined;
  for (size_t i = first; i < words.size(); ++i) {
    if (!joined.empty()) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// Why neither reading takes the words, whose tail the DOS reading refused.
std::string RefusalOf(const std::vector<std::string>& words,
                      std::string_view tail, const PathLook& look) {
  if (tail.empty()) return "no file list and no format code given";
  if (words.size() >= 2 && CodeOfWord(words[1])) {
    std::string why = look(words[0]);
    if (!why.empty()) return words[0] + ": " + why;
    return "extra words after the format code: " + JoinedFrom(words, 2);
  }
  // The word the DOS reading took its code from, as typed; a first word
  // that is a path is the list's, and the code was to follow it.
  for (size_t i = 0; i < words.size(); ++i) {
    const size_t slash = words[i].find('/');
    if (slash == std::string::npos) continue;
    if (i == 0 && (slash > 0 || words[i].find('/', 1) != std::string::npos))
      continue;
    std::string word = words[i].substr(slash);
    if (i + 1 < words.size() && CodeOfWord(word))
      return "extra words after the format code: " + JoinedFrom(words, i + 1);
    return word + ": not a format code " + UseACode();
  }
  return "no format code " + UseACode();
}

}  // namespace

std::string CommandTail(const std::vector<std::string>& arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  size_t end = joined.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string::npos) joined.erase(end);
  return Upper(TrimLeft(joined));
}

CommandLine CheckCommandLine(std::string_view tail) {
  CommandLine line;
  if (tail.empty() || Find(tail, "/") == 0 || tail == "/?" || tail == "/H")
    return line;

  int64_t blank = Find(tail, " ");
  line.list_name = blank == 0 ? std::string() : Left(tail, blank - 1);

  std::string code = Upper(TrimRight(Mid(tail, Find(tail, "/"), kCodeLength)));
  if (LayoutOf(code)) {
    line.accepted = true;
    line.code = std::move(code);
  }
  return line;
}

bool AskedForHelp(std::string_view tail) {
  return tail == "/?" || tail == "/H";
}

CommandLine ReadCommandLine(const std::vector<std::string>& words,
                            const PathLook& look) {
  const std::string tail = CommandTail(words);
  CommandLine line = CheckCommandLine(tail);
  if (line.accepted || AskedForHelp(tail)) return line;
  const ListLayout* code = words.size() == 2 ? CodeOfWord(words[1]) : nullptr;
  if (code && !words[0].empty() && look(words[0]).empty()) {
    line.accepted = true;
    line.list_name = words[0];
    line.code = code->code;
    line.list_is_path = true;
    return line;
  }
  line.refusal = RefusalOf(words, tail, look);
  return line;
}

}  // namespace veskar
