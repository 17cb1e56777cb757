// What every stage works with: the screen with its status box, the file
// channels on the current directory, the command interpreter, and what it
// needs to end early and to tell the sysop of single archives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/interruption.h"
#include "base/run_log.h"
#include "base/screen.h"
#include "shell/command_runner.h"

namespace veskar {

// An archive that did not get its FILE_ID.DIZ, and why.
struct NotUpdated {
  std::string archive;
  std::string reason;
};

// What the stages have to tell the sysop on standard error once the run has
// ended, besides what the screen shows.
struct RunNotes {
  // Archives left alone before the insertion; they make the exit status 2.
  std::vector<NotUpdated> not_updated;
  // Remarks that change no outcome, e.g. "GAME.ZIP: listed 3 times; ...".
  std::vector<std::string> remarks;
  // How many archives the list names when none of them is in the
  // directory; 0 when some are there, or when the list names none.
  size_t listed_none_here = 0;
};

// What the command line and the options ask of the stages' reading and
// writing; a run as the DOS contract has it when all are off.
struct StageOptions {
  // The list was named by a Linux path: opened as it stands, without the
  // DOS name rules.
  bool list_is_path = false;
  // --utf8: the list is UTF-8; the descriptions are cut and measured in
  // characters and written in code page 437.
  bool utf8 = false;
  // --keep-lines: each line of a description that fits in 45 characters
  // stays a line of its own in the FILE_ID.DIZ.
  bool keep_lines = false;
};

struct Workplace {
  Screen& screen;
  Channels& channels;
  CommandRunner& commands;
  // Where a request to end the run shows; none in a stage test.
  const Interruption* interruption = nullptr;
  // Where the notes for standard error go; none where nobody reads them.
  RunNotes* notes = nullptr;
  // Where the stages tell what became of each entry and archive, for the
  // report; none when no report was asked for.
  RunLog* log = nullptr;
  StageOptions options = {};

  // Ends the run here (throws Interrupted) when a signal has asked for it.
  void StopIfInterrupted() const {
    if (interruption && interruption->Signal() != 0)
      throw Interrupted{interruption->Signal()};
  }
  void NotUpdatedArchive(std::string archive, std::string reason) const {
    if (notes)
      notes->not_updated.push_back({std::move(archive), std::move(reason)});
  }
  void Remark(std::string remark) const {
    if (notes) notes->remarks.push_back(std::move(remark));
  }
  void NoneOfTheListedHere(size_t listed) const {
    if (notes) notes->listed_none_here = listed;
  }
};

}  // namespace veskar
