// The built-in command interpreter: as much of the DOS command interpreter as
// the stages' commands and batch files need, run inside the process. Linux
// has no COMMAND.COM and no PKZIP, so this is what runs the directory
// listing, the renames and TEMP.BAT with its PKZIP -A.
//
// A command line is an optional leading `@`, a command word in any letter
// case, its arguments, and redirections `> FILE`, `>> FILE` and `< FILE`
// anywhere on the line; NUL is the null device and CON the screen. The
// commands:
//   DIR pattern /B /O:N   the bare names of the matching regular files, each
//                         with CR LF, in order of the names in capitals; the
//                         listing is always bare and in name order
//   REN old new, RENAME   renames a file; never replaces one
//   ECHO OFF|ON|text
//   REM ...
//   PKZIP -A archive file...
//   ARJ A -Y, LHA A, ARC A, 7Z A, TGZ A archive file...
//                         the DOS commands of the other formats (RAR A, ZOO
//                         A and ACE A too), each taken by the same archiver
//                         as PKZIP, which tells the archive's format by its
//                         content; the archive must be there
//                         A word of these beginning with "-" that is not the
//                         command's own option is a name when it holds a
//                         point or names a file that is there (-y.ARJ).
//   NAME or NAME.BAT      runs the batch file NAME.BAT; as in DOS, a batch
//                         started from a batch file takes its place
// Anything else is "Bad command or file name". The interpreter's own
// messages go to the screen at the cursor; a command's standard output goes
// to its redirection, or else to the screen. A failing command gives a
// status of 1 and its message as the reason; it never stops the run, so a
// bad file name in a command is a failing command, not the error stop.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "base/directory.h"
#include "base/screen.h"
#include "shell/command_runner.h"

namespace veskar {

class BuiltinInterpreter : public CommandRunner {
 public:
  BuiltinInterpreter(Screen& screen, Directory& directory, Archiver& archiver);

  // Flushes, once each, the directories of the archives PKZIP rewrote since
  // the last call.
  std::vector<CommandFailure> FlushChanges() override;
  // The results of the PKZIP commands whose updates went on after them.
  std::vector<CommandResult> FinishPending(
      const AddsProgress& progress = {}) override;
  size_t PendingDone() const override { return archiver_.AddsDone(); }

 protected:
  CommandResult Execute(std::string_view command_line) override;

 private:
  struct Line;
  class Output;

  // Runs one command line. Inside a batch file (`chained` not null) a batch
  // command is not run but handed back in `*chained`, since it takes the
  // place of the running batch.
  CommandResult RunLine(std::string_view text, std::string* chained);
  CommandResult RunBuiltin(const Line& line, std::string* chained);
  CommandResult RunBatch(std::string found);

  CommandResult Dir(const std::vector<std::string>& words, Output& out);
  CommandResult Rename(const std::vector<std::string>& words, Output& out);
  CommandResult Echo(std::string_view text, Output& out);
  CommandResult Pkzip(const std::vector<std::string>& words, Output& out);
  // The DOS command of another format than ZIP ("ARJ A -Y archive file...").
  CommandResult ArchiverCommand(ArchiveFormat format,
                                const std::vector<std::string>& words,
                                Output& out);
  // Whether `word`, which is not one of the command's own options, is a
  // name: one that does not read as an option (-y.ARJ holds a point), or
  // one beginning with "-" that names a file that is there (an archive -x
  // without an extension). Any other is an option these commands lack.
  bool TakenAsName(const std::string& word);
  // What becomes of an archive that is not there: PKZIP makes a new ZIP
  // archive (a name without an extension gets .ZIP); the other formats'
  // commands fail.
  enum class Missing { kMadeAsZip, kNotFound };
  // Adds the files `names[1]...` to the archive `names[0]` through the
  // archiver; `program` begins its messages.
  CommandResult AddFiles(std::string_view program,
                         const std::vector<std::string>& names, Missing missing,
                         Output& out);

  // The batch file that the command word names, as found on disk; empty
  // when there is none.
  std::string FindBatch(std::string_view word);

  // Prints one of the interpreter's messages on the screen and gives the
  // failing result that carries it.
  CommandResult Fail(const std::string& message);
  void Say(std::string_view message);
  // Standard output bytes on the screen: CR LF and LF end a line.
  void ShowOnScreen(std::string_view bytes);

  Screen& screen_;
  Directory& directory_;
  Archiver& archiver_;
  bool echo_ = true;
  // Host directories holding archives rewritten since the last flush.
  std::set<std::string> written_dirs_;
  // The archive names as the PKZIP commands typed them, by host path, to
  // name an update that fails only when it is flushed.
  std::unordered_map<std::string, std::string> typed_names_;
  // An update handed over and not yet finished: its archive as found and
  // as typed. The typed name joins `typed_names_` only once the update
  // is made, as a refused one has nothing to flush.
  struct PendingAdd {
    std::string found;
    std::string typed;
  };
  // In the order handed over.
  std::vector<PendingAdd> pending_;
};

}  // namespace veskar
