/*
 * Runs the program through a shell to its end, gathers its exit status and both output streams,
 * and picks single lines from such text.
 */
#include "support/veskar_binary.h"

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

std::string TranscriptRow(const std::string& transcript, int row) {
  std::istringstream in(transcript);
  std::string line;
  for (int r = 1; std::getline(in, line); ++r)
    if (r == row) return line;
  return "";
}

}  // namespace veskar
