/*
 * Checks the text an ErrorStop yields: the full report, framed by CR LF and ending in a
 * hexadecimal address, and the bare message from what(). One test pins the layout, the other runs
 * the same layout over a table of errors.
 */
#include "base/error_stop.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "stop_of.h"

namespace veskar {
namespace {

TEST(ErrorStop, ReportBytes) {
  ErrorStop stop(Error::kFileNotFound, where::kOpenRead);
  std::string report = stop.Report();
  // regex_match has to cover the whole string, so a lost CR LF, a lower-case hex digit or a stray
  // byte fails, as does any change to the three spaces before "at".
  EXPECT_TRUE(std::regex_match(
      report, std::regex("\r\nFile not found in module VESKAR   at address "
                         "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << Shown(report);
  EXPECT_STREQ(stop.what(), "File not found");
}

TEST(ErrorStop, EveryMessage) {
  struct Case {
    Error error;
    const char* message;
  } cases[] = {
      {Error::kFileNotFound, "File not found"},
      {Error::kPathNotFound, "Path not found"},
      {Error::kPathFileAccessError, "Path/File access error"},
      {Error::kPermissionDenied, "Permission denied"},
      {Error::kFileAlreadyOpen, "File already open"},
      {Error::kBadFileNameOrNumber, "Bad file name or number"},
      {Error::kBadFileName, "Bad file name"},
      {Error::kBadFileMode, "Bad file mode"},
      {Error::kInputPastEndOfFile, "Input past end of file"},
      {Error::kTooManyFiles, "Too many files"},
      {Error::kDiskFull, "Disk full"},
      {Error::kIllegalFunctionCall, "Illegal function call"},
      {Error::kOutOfMemory, "Out of memory"},
      {Error::kOverflow, "Overflow"},
      {Error::kDivisionByZero, "Division by zero"},
      {Error::kUnprintable, "Unprintable error"},
  };
  for (const Case& c : cases) {
    std::string report = ErrorStop(c.error, where::kDelete).Report();
    std::string want = std::string("\r\n") + c.message +
                       " in module VESKAR   at address 1606:";
    // The prefix ends at the colon, so the digits after it may be anything.
    EXPECT_EQ(report.substr(0, want.size()), want) << Shown(report);
    // Six bytes follow the colon: four digits and the closing CR LF.
    EXPECT_EQ(report.size(), want.size() + 6) << Shown(report);
  }
}

}  // namespace
}  // namespace veskar
