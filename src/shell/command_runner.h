// Running a command: how the stages reach the command interpreter for a
// directory listing, a rename or a batch file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/archiver.h"
#include "base/directory.h"

namespace veskar {

struct CommandResult {
  int status = 0;      // 0 for success
  std::string reason;  // why it failed, where the interpreter knows it
  // How the file its standard output was redirected to was made and
  // written: not kOk when it could not be made or holds less than the
  // command wrote (a full disk), where the interpreter knows it.
  FsStatus output = FsStatus::kOk;
  // For PKZIP -A, where the interpreter knows it.
  ArchiveChange change = ArchiveChange::kUpdated;
  // PKZIP -A whose output nobody reads (redirected to NUL): the archive's
  // update was handed over and goes on while the next commands run; its
  // result, which `status` and `change` do not tell, is one of those
  // FinishPending returns.
  bool pending = false;
};

// A change a command reported as done that failed its check or could not
// be made durable.
struct CommandFailure {
  std::string subject;  // what the command named, e.g. the archive as typed
  std::string reason;
};

class CommandRunner {
 public:
  // The longest command line the interpreter takes.
  static constexpr size_t kMaxCommandLine = 124;

  virtual ~CommandRunner() = default;

  // Runs `command_line` and waits for it. A line longer than 124 bytes is
  // the error stop "Illegal function call".
  CommandResult Run(std::string_view command_line);

  // Makes what the commands changed in the directory durable (the renames
  // of rewritten archives): called once when a stage has run all its
  // commands. Returns the changes that failed only then, which their
  // commands had reported as done.
  virtual std::vector<CommandFailure> FlushChanges() { return {}; }

  // Waits for the work of every command run so far whose result was
  // pending, and returns their results in the order they were run. Each
  // time more of them are done, `progress` is told how many are, on this
  // thread.
  virtual std::vector<CommandResult> FinishPending(
      const AddsProgress& progress = {}) {
    (void)progress;
    return {};
  }
  // How many of the commands whose result is pending have done their work
  // so far; FinishPending fetches them.
  virtual size_t PendingDone() const { return 0; }

  // Whether the interpreter takes any name the batch gives it as that one
  // name: VESKAR's own does; an outside one may read shell characters in
  // it as commands.
  virtual bool TakesEveryName() const { return true; }

 protected:
  virtual CommandResult Execute(std::string_view command_line) = 0;
};

}  // namespace veskar
