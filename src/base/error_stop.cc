/*
 * Turns an error and the place it arose into an exception and the text shown for it. The
 * constructors delegate to one another, so the message and location are set in one place, and
 * Report builds its line from those two alone. The names and causes stay out of that line and are
 * read through their accessors.
 */
#include "base/error_stop.h"

#include <cstdio>

namespace veskar {

const char* MessageOf(Error error) {
  switch (error) {
    case Error::kFileNotFound:
      return "File not found";
    case Error::kPathNotFound:
      return "Path not found";
    case Error::kPathFileAccessError:
      return "Path/File access error";
    case Error::kPermissionDenied:
      return "Permission denied";
    case Error::kFileAlreadyOpen:
      return "File already open";
    case Error::kBadFileNameOrNumber:
      return "Bad file name or number";
    case Error::kBadFileName:
      return "Bad file name";
    case Error::kBadFileMode:
      return "Bad file mode";
    case Error::kInputPastEndOfFile:
      return "Input past end of file";
    case Error::kTooManyFiles:
      return "Too many files";
    case Error::kDiskFull:
      return "Disk full";
    case Error::kIllegalFunctionCall:
      return "Illegal function call";
    case Error::kOutOfMemory:
      return "Out of memory";
    case Error::kOverflow:
      return "Overflow";
    case Error::kDivisionByZero:
      return "Division by zero";
    case Error::kFileAlreadyExists:
      return "File already exists";
    case Error::kUnprintable:
      return "Unprintable error";
  }
  // Reached only by a value outside the enumeration, as the switch has no default.
  return "Unprintable error";
}

ErrorStop::ErrorStop(Error error, uint16_t where)
    : std::runtime_error(MessageOf(error)), error_(error), where_(where) {}

ErrorStop::ErrorStop(Error error, uint16_t where,
                     std::vector<std::string> names)
    : ErrorStop(error, where) {
  // Assigned in the body because a delegating constructor may not initialise members itself.
  names_ = std::move(names);
}

ErrorStop::ErrorStop(Error error, uint16_t where,
                     std::vector<std::string> names,
                     std::vector<std::string> causes)
    : ErrorStop(error, where, std::move(names)) {
  causes_ = std::move(causes);
}

std::string ErrorStop::Report() const {
  // The offset is the enumerator's position plus one, so kBadFileName (6) at kChannel reads
  // "1608:0007"; reordering Error would change the addresses shown.
  char address[16];
  // The segment names the operation, the offset the message.
  std::snprintf(address, sizeof address, "%04X:%04X", where_,
                static_cast<unsigned>(error_) + 1);
  std::string report = "\r\n";
  report += MessageOf(error_);
  report += " in module VESKAR   at address ";
  report += address;
  report += "\r\n";
  return report;
}

}  // namespace veskar
