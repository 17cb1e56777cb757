// The error stop: the one reaction to a failed file, string or number
// operation. Whatever fails throws ErrorStop; the run sequence catches it
// once, prints the report at the cursor and ends the run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace veskar {

enum class Error {
  kFileNotFound,
  kPathNotFound,
  kPathFileAccessError,
  kPermissionDenied,
  kFileAlreadyOpen,
  kBadFileNameOrNumber,
  kBadFileName,
  kBadFileMode,
  kInputPastEndOfFile,
  kTooManyFiles,
  kDiskFull,
  kIllegalFunctionCall,
  kOutOfMemory,
  kOverflow,
  kDivisionByZero,
  kFileAlreadyExists,
  kUnprintable,
};

// The message text of the report, exactly as shown.
const char* MessageOf(Error error);

class ErrorStop : public std::runtime_error {
 public:
  // `where` names the operation that failed; it becomes the location code of
  // the report (segment:offset).
  ErrorStop(Error error, uint16_t where);
  // With the names the failure concerns ("File already exists" names each
  // taken file), which are reported once the run has ended.
  ErrorStop(Error error, uint16_t where, std::vector<std::string> names);
  // With what each of the names is, where the message does not say it
  // ("a symbolic link; VESKAR writes only its own regular files"), for
  // standard error; `causes` is as long as `names`.
  ErrorStop(Error error, uint16_t where, std::vector<std::string> names,
            std::vector<std::string> causes);

  Error error() const { return error_; }
  uint16_t where() const { return where_; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // "CR LF <message> in module VESKAR   at address SSSS:OOOO CR LF".
  std::string Report() const;

 private:
  Error error_;
  uint16_t where_;
  std::vector<std::string> names_;
  std::vector<std::string> causes_;
};

// Location codes: the high byte names the layer, the low byte the operation.
namespace where {
constexpr uint16_t kString = 0x1100;
constexpr uint16_t kNumber = 0x1200;
constexpr uint16_t kScreen = 0x1300;
constexpr uint16_t kOpenRead = 0x1601;
constexpr uint16_t kOpenWrite = 0x1602;
constexpr uint16_t kClose = 0x1603;
constexpr uint16_t kRead = 0x1604;
constexpr uint16_t kWrite = 0x1605;
constexpr uint16_t kDelete = 0x1606;
constexpr uint16_t kLength = 0x1607;
constexpr uint16_t kChannel = 0x1608;
constexpr uint16_t kCommand = 0x1501;
constexpr uint16_t kStage = 0x3000;
}  // namespace where

}  // namespace veskar
