// Runs an archive format's own program, as safely as an outside program can
// be run from cron as root: an argument vector and no shell, a folder of the
// archiver's own as its current and temporary folder, entered by a
// descriptor and never by a name, standard input from /dev/null, an
// environment of PATH, LANG=C, TMPDIR and HOME alone, and a time limit after
// which its whole process group is killed, as it is within a tenth of a
// second of a signal asking the run to end. What it wrote to standard output
// and error is kept, its end at least, for the reason of a failure; or its
// standard output goes to a file of the caller's, whatever its size.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/interruption.h"
#include "base/program_launcher.h"

namespace veskar {

struct ProgramCall {
  // The program's name, found on the PATH, then its arguments.
  std::vector<std::string> argv;
  // The folder it runs in, open as this descriptor (not owned), which the
  // program enters before it starts: a name in the area could be made to
  // lead elsewhere by then. TMPDIR and HOME are that folder too, named as
  // the program's own current folder (kCurrentFolder).
  int folder_fd = -1;
  std::chrono::milliseconds time_limit{std::chrono::minutes(2)};
  // Watched while the program runs; none: nothing asks it to stop early.
  const Interruption* interruption = nullptr;
  // A file open for writing (not owned) that takes the program's standard
  // output whole, a listing of any length; -1: it is kept with standard
  // error in `output`.
  int output_fd = -1;
};

struct ProgramOutcome {
  bool ran = false;          // started; false: `output` says why not
  bool timed_out = false;    // killed at the time limit
  bool interrupted = false;  // killed for a signal asking the run to end
  int exit_code = -1;        // when it ended by itself
  int signal = 0;            // the signal that ended it, if one did
  std::string output;        // standard output and error, as they came: their
                             // last kOutputKept bytes, the end being what tells
                             // why a program failed
  static constexpr size_t kOutputKept = ProgramEnd::kOutputKept;

  bool Succeeded() const {
    return ran && !timed_out && !interrupted && signal == 0 && exit_code == 0;
  }
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs `call` and waits until it has ended or been killed.
  virtual ProgramOutcome Run(const ProgramCall& call) = 0;
};

// TMPDIR and HOME of a program: the kernel's link to the current folder of
// whichever process looks it up, so that it leads to the folder entered,
// whatever name that folder has by then, and never through the area.
inline constexpr char kCurrentFolder[] = "/proc/self/cwd";

// `launcher` starts each program.
std::unique_ptr<ProgramRunner> MakeRealProgramRunner(
    ProgramLauncher& launcher = RealProgramLauncher());

// A name the program was given for one the sysop knows: the work copy's
// (A.ARJ) for the archive's (GAME.ARJ).
struct ShownName {
  std::string given;
  std::string shown;
};

// The program's own words for a call that did not succeed, for the report:
// "arj ended with exit code 3: Can't read file or unexpected end of file",
// "7zz was stopped after 2 seconds". Of its output only the last line that
// says something is kept: not a progress meter (what is left of a line
// drawn over by CRs and backspaces, once it is made of percentages and
// dots), a blank line, a banner ("Copyright (c)") or a closing tally
// ("Files: 0", "One error detected"). Each of `names` stands in it as the
// name it shows, with any folder before it.
std::string WhyProgramFailed(const ProgramCall& call,
                             const ProgramOutcome& outcome,
                             const std::vector<ShownName>& names = {});

}  // namespace veskar
