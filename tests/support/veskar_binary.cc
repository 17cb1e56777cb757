#include "support/veskar_binary.h"

#include <regex>
#include <sstream>

#include "support/program_run.h"

namespace veskar {

BinaryRun RunBinary(const std::string& arguments,
                    const std::string& environment) {
  // exec replaces the shell, so the status Finish gives is the program's own.
  ProgramRun program(
      {"/bin/sh", "-c",
       "exec env " + environment + " " VESKAR_BINARY " " + arguments});
  BinaryRun run;
  run.status = program.Finish();
  run.out = program.out();
  run.err = program.err();
  return run;
}

std::string WithoutSummary(const std::string& err, std::string* summary) {
  static const std::regex kSummary(
      "veskar: (?:[^\n]+: )?([0-9]+ updated, [0-9]+ unchanged, [0-9]+ absent, "
      "[0-9]+ failed(?:, [0-9]+ [a-z]+)*)\n$");
  std::smatch match;
  const size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
  const std::string line =
      last == std::string::npos || err.size() < 2 ? err : err.substr(last + 1);
  if (!std::regex_match(line, match, kSummary)) return err;
  if (summary) *summary = match[1];
  return err.substr(0, err.size() - line.size());
}

std::string TranscriptRow(const std::string& transcript, int row) {
  std::istringstream in(transcript);
  std::string line;
  for (int r = 1; std::getline(in, line); ++r)
    if (r == row) return line;
  return "";
}

}  // namespace veskar
