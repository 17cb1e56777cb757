// Starts one program and waits for its end: the one way the run starts any
// program, the interpreter COMSPEC names as much as an archive format's own.
// An argument vector and no shell, the folder it is to work in entered by a
// descriptor, the environment given whole, every signal at its default and
// none blocked, and standard streams as given. The wait loses no signal
// that asks the run to end: the signals are held back while the run's flag
// is looked at and let through only inside the wait, and the flag is
// looked at every tenth of a second besides, for a signal another of the
// run's threads took.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/interruption.h"

namespace veskar {

// What a program's standard stream is, besides a descriptor of the
// caller's (not owned): the run's own, or a pipe whose content the launcher
// keeps in ProgramEnd::output (standard output and error going to it share
// one pipe, in the order written).
inline constexpr int kRunsStream = -1;
inline constexpr int kKeptStream = -2;

// The folder a program works in when it is given none: the run's current
// folder.
inline constexpr int kRunsFolder = -1;

enum class ProcessGroup {
  // The run's: the program shares its terminal and what the terminal
  // sends, and a signal asking the run to end is passed on to it, after
  // which it is waited for as long as it takes (the sysop's interpreter).
  kTheRuns,
  // One of its own, with nothing open but its three standard streams: a
  // signal asking the run to end, or the time limit, kills the whole
  // group at once, and so does the program's end, which takes anything it
  // left running along; the program dies with the thread that started it,
  // so that a run killed leaves nothing of it at work.
  kOwn,
};

struct ProgramLaunch {
  // The program's file, by its path, and its arguments, the first being
  // its name.
  std::string path;
  std::vector<std::string> argv;
  // Every entry of its environment, "NAME=value".
  std::vector<std::string> environment;
  // The folder it runs in, open as this descriptor (not owned), entered
  // after the fork and before the program starts: a name could be made to
  // lead elsewhere by then.
  int folder_fd = kRunsFolder;
  ProcessGroup group = ProcessGroup::kTheRuns;
  int stdin_fd = kRunsStream;
  int stdout_fd = kRunsStream;
  int stderr_fd = kRunsStream;
  // None: it may take as long as it takes. At the limit it is killed (its
  // group with it when it has its own).
  std::optional<std::chrono::milliseconds> time_limit;
  // Watched while it runs; none: nothing asks it to stop early.
  const Interruption* interruption = nullptr;
};

struct ProgramEnd {
  // How far the start came. Short of kStarted, `error` is the system's
  // error number for the step that failed.
  enum class Start {
    kStarted,
    kNoPipe,      // the pipe of its kept output, or of its start's news
    kNoProcess,   // the fork
    kNotSetUp,    // in the child, before the program: its folder, its
                  // streams, or a run already gone
    kNotExecuted  // the program's file could not be executed
  };
  Start start = Start::kStarted;
  int error = 0;
  bool timed_out = false;
  // The signal that asked the run to end while the program ran; 0: none.
  int interrupted = 0;
  // How it ended, when that is known: not for a program in a group of its
  // own killed at its limit or for a signal.
  int exit_code = -1;
  int signal = 0;
  // Nonzero when the wait for its end failed (ECHILD: someone else took it).
  int wait_error = 0;
  // What it wrote to a kept stream: its last kOutputKept bytes, the end
  // being what tells why a program failed.
  std::string output;
  static constexpr size_t kOutputKept = 1 << 20;

  bool Started() const { return start == Start::kStarted; }
};

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // Starts `launch` and waits until it has ended or been killed.
  virtual ProgramEnd Run(const ProgramLaunch& launch) = 0;
};

// The launcher for Linux. The same one serves every caller and thread.
ProgramLauncher& RealProgramLauncher();

}  // namespace veskar
