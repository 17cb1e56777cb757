#include "run/command_line.h"

#include "base/text.h"

namespace veskar {
namespace {

constexpr int64_t kCodeLength = 5;

struct KnownCode {
  std::string_view text;
  FormatCode code;
};
constexpr KnownCode kCodes[] = {{"/DEF", FormatCode::kDef},
                                {"/PCB", FormatCode::kPcb},
                                {"/RBBS", FormatCode::kRbbs},
                                {"/SF", FormatCode::kSf}};

}  // namespace

std::string CommandTail(const std::vector<std::string>& arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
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
  for (const KnownCode& known : kCodes) {
    if (code == known.text) {
      line.accepted = true;
      line.code = known.code;
    }
  }
  return line;
}

bool AskedForHelp(std::string_view tail) {
  return tail == "/?" || tail == "/H";
}

}  // namespace veskar
