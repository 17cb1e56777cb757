/*
 * Checks a command line's length before any interpreter's Execute sees it; exactly 124 bytes still
 * pass.
 */
#include "shell/command_runner.h"

#include "base/error_stop.h"

namespace veskar {

CommandResult CommandRunner::Run(std::string_view command_line) {
  if (command_line.size() > kMaxCommandLine)
    throw ErrorStop(Error::kIllegalFunctionCall, where::kCommand);
  return Execute(command_line);
}

}  // namespace veskar
