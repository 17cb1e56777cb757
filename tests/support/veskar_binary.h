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

// Standard error without the summary line a run that is not quiet ends
// with once it has been through the archives ("veskar: 6 updated, 0
// unchanged, 1 absent, 0 failed"), for a test about what else it says;
// the summary, without "veskar: " and the line end, in `*summary` (left
// as it is when there is none).
std::string WithoutSummary(const std::string& err,
                           std::string* summary = nullptr);

// The transcript's rows, 1-based; an empty string past its end.
std::string TranscriptRow(const std::string& transcript, int row);

}  // namespace veskar
