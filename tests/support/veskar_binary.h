// Runs the built veskar binary in the current directory, as a sysop would.
#pragma once

#include <string>

namespace veskar {

struct BinaryRun {
  int status = -1;
  std::string out;  // standard output: the transcript
  std::string err;
};

// Runs the binary to its end in a known environment (see ProgramRun), with
// `environment` ("NAME=value ...") added. `arguments` is passed through
// /bin/sh, so quote as needed.
BinaryRun RunBinary(const std::string& arguments,
                    const std::string& environment = "");

// The transcript's rows, 1-based; an empty string past its end.
std::string TranscriptRow(const std::string& transcript, int row);

}  // namespace veskar
