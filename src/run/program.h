// The program: from the arguments to the exit status.
#pragma once

#include <string>
#include <vector>

#include "base/channels.h"
#include "base/directory.h"
#include "base/screen.h"
#include "base/terminal.h"
#include "shell/command_runner.h"

namespace veskar {

// Exit statuses.
constexpr int kExitDone = 0;        // complete run, usage screen, nothing found
constexpr int kExitErrorStop = 1;   // the error stop
constexpr int kExitNotUpdated = 2;  // some archives could not be updated

// What the program runs on: the real ones in RunProgram, fakes in tests.
struct Seams {
  Terminal& terminal;
  Directory& directory;
  CommandRunner& commands;
  Screen& screen;
  Channels& channels;
};

// The whole program on the given seams: the command line, the usage screen
// or the stages, the error stop, the transcript, the complaints on standard
// error. Returns the exit status.
int RunVeskar(const std::vector<std::string>& arguments, Seams& seams);

// The program on the real terminal, directory and command interpreter.
int RunProgram(int argc, char** argv);

}  // namespace veskar
