// The program: from the arguments to the exit status.
#pragma once

namespace veskar {

// Exit statuses.
constexpr int kExitDone = 0;          // complete run, usage screen, nothing found
constexpr int kExitErrorStop = 1;     // the error stop
constexpr int kExitNotUpdated = 2;    // some archives could not be updated

int RunProgram(int argc, char** argv);

}  // namespace veskar
