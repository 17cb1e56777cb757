#include "run/program.h"

#include <csignal>
#include <new>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/status_cells.h"
#include "run/run_guard.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "run/usage_screen.h"
#include "shell/archiver.h"
#include "shell/system_runner.h"

namespace veskar {
namespace {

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

void ErrorStopEnd(const ErrorStop& stop, Seams& seams) {
  PrintOnScreen(seams.screen, stop.Report());
  seams.channels.CloseAllQuietly();
  if (seams.terminal.InputIsTerminal() && seams.terminal.OutputIsTerminal()) {
    PrintOnScreen(seams.screen, "\r\nHit any key to return to system");
    seams.terminal.WaitForKey(&seams.interruption);
    PrintOnScreen(seams.screen, "\r\n");
  }
}

}  // namespace

int RunVeskar(const std::vector<std::string>& arguments, Seams& seams) {
  TerminalMirror mirror(seams.terminal, seams.screen);
  const bool on_terminal = seams.terminal.OutputIsTerminal();
  if (on_terminal) seams.screen.set_sink(&mirror);

  int status = kExitDone;
  std::vector<std::string> complaints;
  auto complain = [&complaints](const std::string& line) {
    complaints.push_back("veskar: " + line + "\n");
  };
  auto not_updated = [&](const std::vector<NotUpdated>& archives) {
    for (const NotUpdated& n : archives)
      complain(n.archive + ": not updated: " + n.reason);
    if (!archives.empty()) status = kExitNotUpdated;
  };
  // Updates the archiver took on go on in the background; however the run
  // ends, they are finished and made durable before the work files go.
  auto finish_updates = [&] {
    std::vector<NotUpdated> late;
    for (CommandFailure& f : seams.commands.FlushChanges())
      late.push_back({std::move(f.subject), std::move(f.reason)});
    return late;
  };

  CommandLine line = CheckCommandLine(CommandTail(arguments));
  if (!line.accepted) {
    ShowUsageScreen(seams.screen);
    status = AskedForHelp(arguments) ? kExitDone : kExitUsage;
  } else {
    RunGuard guard(seams.directory, seams.marker, GuardMode::kTakeMarker);
    RunNotes notes;
    try {
      try {
        if (guard.Begin(line.list_name) == RunGuard::Start::kBusy) {
          std::string pid = guard.busy_pid();
          complain("another run is working in this directory" +
                   (pid.empty() ? std::string() : " (pid " + pid + ")"));
          status = kExitBusy;
        } else {
          for (const std::string& note : guard.notes()) complain(note);
          Workplace w{seams.screen, seams.channels, seams.commands,
                      &seams.interruption, &notes};
          w.StopIfInterrupted();
          RunOutcome outcome = RunStages(w, line);
          seams.channels.CloseAll();
          not_updated(notes.not_updated);
          not_updated(outcome.not_updated);
          for (const std::string& remark : notes.remarks) complain(remark);
        }
      } catch (const std::bad_alloc&) {
        throw ErrorStop(Error::kOutOfMemory, where::kStage);
      } catch (const ErrorStop&) {
        throw;
      } catch (const std::exception&) {
        throw ErrorStop(Error::kUnprintable, where::kStage);
      }
    } catch (const ErrorStop& stop) {
      ErrorStopEnd(stop, seams);
      not_updated(finish_updates());
      status = kExitErrorStop;
      if (stop.error() == Error::kFileAlreadyExists) {
        for (const std::string& name : stop.names())
          complain(name + ": already exists");
      } else {
        // The cause as the report names it, and the file it concerns.
        std::string cause = MessageOf(stop.error());
        complain(stop.names().empty() ? cause
                                      : stop.names().front() + ": " + cause);
      }
    } catch (const Interrupted& interrupted) {
      seams.channels.CloseAllQuietly();
      not_updated(finish_updates());
      // The cursor below the box, and the box whole again where the
      // terminal echoed the interrupt key over it.
      seams.screen.PlaceCursor(box::kFinalRow, 1);
      if (on_terminal) {
        mirror.Scrolled();
        mirror.CursorMoved(seams.screen.row(), seams.screen.column());
      }
      complain("interrupted");
      status = kExitInterruptedBase + interrupted.signal;
    }
    seams.channels.CloseAllQuietly();
    guard.End();
  }

  seams.screen.set_sink(nullptr);
  if (on_terminal) {
    seams.terminal.Flush();
  } else {
    seams.terminal.WriteOut(seams.screen.Transcript());
    seams.terminal.Flush();
  }
  for (const std::string& complaint : complaints)
    seams.terminal.WriteErr(complaint);
  return status;
}

int RunProgram(int argc, char** argv) {
  // A file size limit then shows as "Disk full" instead of killing the run,
  // and a reader of the transcript that has gone away as nothing shown.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::unique_ptr<Terminal> terminal = MakeRealTerminal();
  std::unique_ptr<Directory> directory = MakeRealDirectory();
  std::unique_ptr<Archiver> archiver = MakeZipArchiver();
  Screen screen;
  SystemCommandRunner commands(screen, *directory, *archiver, *terminal);
  Channels channels(*directory);
  std::unique_ptr<RunMarker> marker = MakeRealRunMarker();
  SignalWatch signals;
  Seams seams{*terminal, *directory, commands, screen,
              channels,  *marker,    signals};
  return RunVeskar(arguments, seams);
}

}  // namespace veskar
