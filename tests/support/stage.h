// What a stage test runs a stage in: an in-memory directory, the screen
// model, the channels on that directory and a stand-in for the command
// interpreter (`Commands`, made on the directory), and the notes for the
// sysop that the stage leaves.
#pragma once

#include "base/channels.h"
#include "base/screen.h"
#include "shell/workplace.h"
#include "support/memory_directory.h"

namespace veskar {

template <typename Commands>
struct StageOn {
  MemoryDirectory dir;
  Screen screen;
  Channels channels{dir};
  Commands commands{dir};
  RunNotes notes;
  Workplace w{screen, channels, commands, nullptr, &notes};
};

}  // namespace veskar
