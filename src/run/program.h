// The program: from the arguments to the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/archiver.h"
#include "base/channels.h"
#include "base/directory.h"
#include "base/interruption.h"
#include "base/run_marker.h"
#include "base/screen.h"
#include "base/terminal.h"
#include "run/journal.h"
#include "run/options.h"
#include "shell/command_runner.h"

namespace veskar {

// Exit statuses.
constexpr int kExitDone = 0;  // complete run, help asked for, nothing found
constexpr int kExitErrorStop = 1;   // the error stop
constexpr int kExitNotUpdated = 2;  // some archives could not be updated
constexpr int kExitUsage = 64;      // a command line VESKAR cannot use
// The list seems to be in another format than the one given; no archive
// was written.
constexpr int kExitWrongFormat = 65;
constexpr int kExitBusy = 75;  // another run works in the directory
// An interrupted run ends with this plus the signal's number (130 for
// SIGINT, 143 for SIGTERM, 129 for SIGHUP).
constexpr int kExitInterruptedBase = 128;

// Where the report goes when it has a file of its own.
class ReportFile {
 public:
  virtual ~ReportFile() = default;
  virtual bool Write(std::string_view text) = 0;
  // Why the last Write failed.
  virtual std::string Failure() const = 0;
};

// What the program runs on: the real ones in RunProgram, fakes in tests.
struct Seams {
  Terminal& terminal;
  Directory& directory;
  CommandRunner& commands;
  Screen& screen;
  Channels& channels;
  RunMarker& marker;
  const Interruption& interruption;
  // None: the report, where there is one, goes to standard output.
  ReportFile* report_file = nullptr;
  // The file area's folder as an absolute path, as standard error names it
  // when none of the listed archives is there; empty: "this directory".
  std::string area_folder;
  // The archiver behind `commands`, asked at the end what the run should
  // say of it once (that it did fewer archives at once), and what --import
  // reads the archives' description files with; none says nothing and
  // imports nothing.
  Archiver* archiver = nullptr;
  // The journal that keeps the list --import replaces (none in a dry run).
  RunJournal* journal = nullptr;
  // Where a run that shows nothing tells a board of its progress; none
  // outside a board.
  ScreenSink* progress = nullptr;
  // The area on disk, where `directory` keeps some work files in memory
  // over it: the run guard checks the names there before anything is
  // written; none when `directory` is the area's own.
  Directory* disk = nullptr;
};

// The whole program on the given seams: the command line, the usage screen
// or the stages inside the run guard, the error stop, an interruption, the
// transcript, the complaints on standard error. Returns the exit status.
// `options` as parsed from the arguments; the run itself takes place in the
// current directory, which RunProgram has made the file area.
int RunVeskar(const Options& options, Seams& seams);

// What --formats shows (and --version after the version): a line for each
// archive format, its name and which program writes it, found where on the
// PATH, or why none can ("ARJ     arj: /usr/bin/arj", "RAR     no free
// program can write RAR archives").
std::string FormatsList();

// The prefix of every name on standard error and in the report: the file
// area given with -C, as given, with a '/' after it; empty without one.
std::string AreaPrefix(const Options& options);

// The program on the real terminal, directory and command interpreter.
int RunProgram(int argc, char** argv);

}  // namespace veskar
