#include "support/veskar_binary.h"

#include <unistd.h>

#include <sstream>

#include "support/scratch_dir.h"

namespace veskar {

BinaryRun RunBinary(const std::string& arguments,
                    const std::string& environment) {
  char err_path[] = "/tmp/veskar-err-XXXXXX";
  int fd = ::mkstemp(err_path);
  ::close(fd);
  BinaryRun run;
  run.status = Shell("env -u COMSPEC " + environment + " " VESKAR_BINARY " " +
                         arguments + " </dev/null 2>" + err_path,
                     &run.out);
  run.err = ReadFile(err_path);
  ::unlink(err_path);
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
