#include "run/program.h"

#include <malloc.h>

#include <csignal>
#include <new>

#include "base/channels.h"
#include "base/error_stop.h"
#include "run/run_sequence.h"
#include "run/usage_screen.h"
#include "shell/archiver.h"
#include "shell/system_runner.h"

namespace veskar {
namespace {

// Freed memory the process keeps for itself rather than giving it back.
constexpr int kKeptFreeMemory = 64 << 20;

// Prints the error stop's report at the cursor: its CR LF pairs end screen
// lines, so it stands in the transcript where the cursor was.
void PrintOnScreen(Screen& screen, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) screen.PrintText(text.substr(start, end - start));
    if (end < text.size()) screen.EndLine();
    start = end + 2;
  }
}

int ErrorStopEnd(const ErrorStop& stop, Seams& seams) {
  PrintOnScreen(seams.screen, stop.Report());
  seams.channels.CloseAllQuietly();
  if (seams.terminal.InputIsTerminal() && seams.terminal.OutputIsTerminal()) {
    PrintOnScreen(seams.screen, "\r\nHit any key to return to system");
    seams.terminal.WaitForKey();
    PrintOnScreen(seams.screen, "\r\n");
  }
  return kExitErrorStop;
}

}  // namespace

int RunVeskar(const std::vector<std::string>& arguments, Seams& seams) {
  TerminalMirror mirror(seams.terminal, seams.screen);
  const bool on_terminal = seams.terminal.OutputIsTerminal();
  if (on_terminal) seams.screen.set_sink(&mirror);

  int status = kExitDone;
  std::vector<std::string> complaints;
  try {
    try {
      CommandLine line = CheckCommandLine(CommandTail(arguments));
      if (!line.accepted) {
        ShowUsageScreen(seams.screen);
      } else {
        Workplace w{seams.screen, seams.channels, seams.commands};
        RunOutcome outcome = RunStages(w, line);
        seams.channels.CloseAll();
        for (const auto& n : outcome.not_updated)
          complaints.push_back("veskar: " + n.archive +
                               ": not updated: " + n.reason + "\n");
        if (!outcome.not_updated.empty()) status = kExitNotUpdated;
      }
    } catch (const std::bad_alloc&) {
      throw ErrorStop(Error::kOutOfMemory, where::kStage);
    } catch (const ErrorStop&) {
      throw;
    } catch (const std::exception&) {
      throw ErrorStop(Error::kUnprintable, where::kStage);
    }
  } catch (const ErrorStop& stop) {
    status = ErrorStopEnd(stop, seams);
    if (stop.error() == Error::kFileAlreadyExists)
      for (const std::string& name : stop.names())
        complaints.push_back("veskar: " + name + ": already exists\n");
  }

  seams.screen.set_sink(nullptr);
  if (on_terminal) {
    seams.terminal.Flush();
  } else {
    seams.terminal.WriteOut(seams.screen.Transcript());
    seams.terminal.Flush();
  }
  for (const std::string& line : complaints) seams.terminal.WriteErr(line);
  return status;
}

int RunProgram(int argc, char** argv) {
  // A file size limit then shows as "Disk full" instead of killing the run.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every archive's update takes and frees tens of kilobytes; handing
  // them back to the system after each archive costs a page fault for every
  // page when the next one takes them again.
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::unique_ptr<Terminal> terminal = MakeRealTerminal();
  std::unique_ptr<Directory> directory = MakeRealDirectory();
  std::unique_ptr<Archiver> archiver = MakeZipArchiver();
  Screen screen;
  SystemCommandRunner commands(screen, *directory, *archiver, *terminal);
  Channels channels(*directory);
  Seams seams{*terminal, *directory, commands, screen, channels};
  return RunVeskar(arguments, seams);
}

}  // namespace veskar
