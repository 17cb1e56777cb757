// What every stage works with: the screen with its status box, the file
// channels on the current directory, and the command interpreter.
#pragma once

#include "base/channels.h"
#include "base/screen.h"
#include "shell/command_runner.h"

namespace veskar {

struct Workplace {
  Screen& screen;
  Channels& channels;
  CommandRunner& commands;
};

}  // namespace veskar
