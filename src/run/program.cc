#include "run/program.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "base/channels.h"
#include "base/cp437.h"
#include "base/error_stop.h"
#include "base/memory_names_directory.h"
#include "base/overlay_directory.h"
#include "base/run_log.h"
#include "base/status_cells.h"
#include "base/text.h"
#include "run/board.h"
#include "run/board_progress.h"
#include "run/format_guard.h"
#include "run/import.h"
#include "run/journal.h"
#include "run/list_layouts.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_guard.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "run/undo.h"
#include "run/usage_screen.h"
#include "run/work_file_names.h"
#include "shell/system_runner.h"

namespace veskar {
namespace {

// Freed memory the process keeps for itself rather than giving it back.
constexpr int kKeptFreeMemory = 64 << 20;
// The largest block taken from the heap rather than mapped on its own: the
// most the allocator allows.
constexpr int kLargestHeapBlock = 32 << 20;

size_t EntriesOf(char** environment) {
  size_t n = 0;
  while (environment[n]) ++n;
  return n;
}

// The ZIP library turns the time of every entry it reads into local time,
// and with TZ not set the C library looks at /etc/localtime again for each
// of them (about eleven times an archive) to see whether the zone has
// changed. Naming the default zone's file, which is what an unset TZ means,
// gives the same times and has it read once. Called before any thread
// starts.
void NameTheLocalTimeZone() {
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
}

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

// Where the error stop's report goes on the screen.
enum class ReportPlace {
  kAtCursor,  // where the stage that stopped left the cursor, as ever
  // On a terminal that shows the box: the report and the prompt after the
  // run go below it, not over its rows where the stage left the cursor.
  kBelowBox,
  // On a terminal before the box is drawn: it still shows what stood there
  // before the run, where the cursor of the screen model means nothing, so
  // the report goes to the terminal as text, at its own cursor.
  kAtTerminalCursor,
};

// The report at the cursor and, where someone can see it, the key prompt.
void ErrorStopEnd(const ErrorStop& stop, Seams& seams, bool quiet,
                  ReportPlace place, ScreenSink* mirror) {
  auto show = [&](std::string_view text) {
    if (place != ReportPlace::kAtTerminalCursor) {
      PrintOnScreen(seams.screen, text);
      return;
    }
    seams.screen.set_sink(nullptr);
    PrintOnScreen(seams.screen, text);
    seams.screen.set_sink(mirror);
    seams.terminal.WriteOut(text);
  };
  if (place == ReportPlace::kBelowBox)
    seams.screen.PlaceCursor(box::kBelowBoxRow, 1);
  show(stop.Report());
  seams.channels.CloseAllQuietly();
  if (!quiet && seams.terminal.InputIsTerminal() &&
      seams.terminal.OutputIsTerminal()) {
    show("\r\nHit any key to return to system");
    seams.terminal.WaitForKey(&seams.interruption);
    show("\r\n");
  }
}

// Lines for standard error, each "veskar: " and a name or text; with a file
// area given (-C), every one names it. The names and texts come from the
// list, the disk, inside the archives and the command line: each line shows
// their control bytes as Escaped writes them, so that none reaches the
// terminal and each complaint stays one line.
class Complaints {
 public:
  explicit Complaints(std::string area) : area_(std::move(area)) {}
  // A line about the named file.
  void About(const std::string& name, const std::string& text) {
    Add(InArea(name) + ": " + text);
  }
  // A line that begins with a name already ("GAME.ZIP: listed 3 times").
  void Named(const std::string& line) { Add(InArea(line)); }
  // A line about the run as a whole.
  void General(const std::string& text) {
    Add((area_.empty() ? "" : FolderName(area_) + ": ") + text);
  }
  // A line about the run that names its folder itself.
  void Whole(const std::string& text) { Add(text); }
  // In pieces of 64 KB or so: a run over thousands of refused archives
  // has a line for each, and a write for each line would cost as much.
  void WriteTo(Terminal& terminal) const {
    constexpr size_t kPiece = 64 << 10;
    std::string piece;
    for (const std::string& line : lines_) {
      piece += line;
      if (piece.size() >= kPiece) terminal.WriteErr(std::exchange(piece, {}));
    }
    if (!piece.empty()) terminal.WriteErr(piece);
  }
  // Writes the lines so far now, and only once.
  void WriteAndForget(Terminal& terminal) {
    WriteTo(terminal);
    lines_.clear();
  }
  std::string InArea(const std::string& name) const { return area_ + name; }

 private:
  static std::string FolderName(const std::string& area) {
    return area.size() > 1 && area.back() == '/'
               ? area.substr(0, area.size() - 1)
               : area;
  }
  void Add(const std::string& text) {
    lines_.push_back("veskar: " + Escaped(text, HighBytes::kAsTheyAre) + "\n");
  }
  std::string area_;
  std::vector<std::string> lines_;
};

// What standard error says when none of the `listed` archives the list
// names is in `folder`: a list read in another folder than its own ends
// with "FILES NOT FOUND!" and exit status 0, as a complete run, and cron
// shows only what goes to standard error.
std::string NoneHere(size_t listed, const std::string& folder) {
  const std::string where = folder.empty() ? "this directory" : folder;
  if (listed == 1) return "the 1 listed archive is not in " + where;
  return "none of the " + std::to_string(listed) + " listed archives is in " +
         where;
}

// Why `path` is no list file, looked at from the folder `area` (empty: the
// current one) when it is relative.
PathLook LookFrom(std::string area) {
  return [area = std::move(area)](const std::string& path) -> std::string {
    const std::string at = path.starts_with('/') ? path : area + path;
    struct stat st;
    if (::stat(at.c_str(), &st) != 0) return std::strerror(errno);
    return S_ISREG(st.st_mode) ? "" : "not a file";
  };
}

// The command line the tail makes, with what the options add to it; a
// list given as a Linux path is looked at from `area`.
CommandLine LineOf(const Options& options, const std::string& area = "") {
  CommandLine line = ReadCommandLine(options.tail_words, LookFrom(area));
  line.extended = options.extended;
  return line;
}

// Why the options cannot be used with `line`; empty when they can.
std::string RefusalOf(const Options& options, const CommandLine& line) {
  if (!options.refusal.empty()) return options.refusal;
  if (options.jobs && !options.areas) return "-j goes with --areas only";
  if (options.undo && !options.tail_words.empty())
    return "--undo takes no file list";
  if (options.undo || options.version || options.help) return "";
  if (!line.accepted) return line.refusal;
  return WhyNotWithCode(line.code, line.extended, options.keep_lines,
                        options.import);
}

// What --import is asked to do with the list the command line names.
ImportRequest ImportRequestOf(const Options& options, const CommandLine& line) {
  ImportRequest request;
  request.list_name = line.list_name;
  request.list_is_path = line.list_is_path;
  request.layout = LayoutOf(line.code, line.extended);
  request.width = options.import_width;
  request.utf8 = options.utf8;
  request.dry_run = options.dry_run;
  return request;
}

// Why the options cannot serve a board (--areas); empty when they can.
std::string BoardRefusalOf(const Options& options) {
  if (!options.refusal.empty()) return options.refusal;
  if (!options.tail_words.empty())
    return "--areas takes no file list: the table names each area's";
  if (options.directory)
    return "--areas takes no -C: the table names each area's folder";
  return "";
}

// What the options and the command line ask of the stages.
StageOptions StageOptionsOf(const Options& options, const CommandLine& line) {
  StageOptions stage;
  stage.list_is_path = line.list_is_path;
  stage.utf8 = options.utf8;
  stage.keep_lines = options.keep_lines;
  return stage;
}

// Whether the options ask for a run of the stages, rather than for the
// version, the help or the usage screen.
bool WillRun(const Options& options, const std::string& area = "") {
  CommandLine line = LineOf(options, area);
  return !options.version && !options.formats && !options.help &&
         !options.undo && line.accepted && RefusalOf(options, line).empty();
}

// Whether the options ask for an undo that can be done.
bool WillUndo(const Options& options) {
  return options.undo && !options.version && !options.formats &&
         !options.help && options.refusal.empty() && options.tail_words.empty();
}

// The area's real path: a journal names the area however it was reached.
std::string RealPathHere() {
  char* real = ::realpath(".", nullptr);
  if (!real) return "";
  std::string path = real;
  std::free(real);
  return path;
}

// Whether a run holds VESKAR.RUN in the current directory; if so, says so
// on standard error, as a run that finds it held does.
bool AnotherRunWorksHere(const Options& options, Terminal& terminal) {
  std::unique_ptr<RunMarker> marker = MakeRealRunMarker();
  bool busy = false;
  std::string content;
  if (marker->Look(kRunMarkerName, &busy, &content) != FsStatus::kOk || !busy)
    return false;
  std::string pid;
  if (size_t at = content.find("\npid "); at != std::string::npos)
    pid = content.substr(at + 5, content.find('\n', at + 5) - at - 5);
  std::string line = "another run is working in this directory";
  if (!pid.empty()) line += " (pid " + pid + ")";
  if (options.directory) line = *options.directory + ": " + line;
  terminal.WriteErr("veskar: " + Escaped(line, HighBytes::kAsTheyAre) + "\n");
  return true;
}

ArchiverPolicy PolicyOf(const Options& options) {
  ArchiverPolicy policy;
  policy.keep_existing = options.keep;
  policy.empty_keeps_existing = true;
  policy.test_entries = options.test;
  policy.vet_only = options.dry_run;
  policy.skipped_formats = options.skipped_formats;
  if (options.program_timeout)
    policy.program_time_limit = std::chrono::seconds(*options.program_timeout);
  return policy;
}

// The report file the options name. It is emptied only when the report is
// written, so that a run that never gets to its report (a command line
// refused) leaves the file as it was.
class RealReportFile : public ReportFile {
 public:
  RealReportFile(int fd, const struct stat& opened)
      : fd_(fd), opened_(opened) {}
  ~RealReportFile() override { ::close(fd_); }
  bool Write(std::string_view text) override {
    if (!emptied_ && S_ISREG(opened_.st_mode)) {
      if (::ftruncate(fd_, 0) != 0) {
        failure_ = std::strerror(errno);
        return false;
      }
      emptied_ = true;
    }
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  std::string Failure() const override { return failure_; }

 private:
  int fd_;
  struct stat opened_;
  bool emptied_ = false;
  std::string failure_;
};

// Opens the report file the options name. A file that is there already is
// taken only when it is empty or holds a report: "-r FILES.BBS /DEF", the
// report's name forgotten, would otherwise replace the sysop's list by the
// report, and "-r GAME.ZIP" an archive.
std::unique_ptr<ReportFile> OpenReportFile(const std::string& name,
                                           std::string* failure) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EISDIR))
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *failure = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *failure = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    char head[kReportHeadBytes];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got > 0 && !HoldsAReport({head, static_cast<size_t>(got)})) {
      *failure = "not a report; a report is written only over an earlier one";
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<RealReportFile>(fd, st);
}

// Runs `step`, turning every failure of it but the error stop and an
// interruption into the error stop, as the report names it: a resource
// limit reached (no memory, no thread, no file handle) as what it is,
// anything else as unprintable.
template <typename Step>
void StopOnAnyFailure(Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw ErrorStop(Error::kOutOfMemory, where::kStage);
  } catch (const ErrorStop&) {
    throw;
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    throw ErrorStop(error == ENOMEM || error == EAGAIN   ? Error::kOutOfMemory
                    : error == EMFILE || error == ENFILE ? Error::kTooManyFiles
                                                         : Error::kUnprintable,
                    where::kStage);
  } catch (const std::exception&) {
    throw ErrorStop(Error::kUnprintable, where::kStage);
  }
}

// The stages inside the run guard, with every way they can end: the area
// taken, the unlisted archives imported, the stages run and what they left
// told; or the run ended by the error stop, an interruption or a signal
// that came late.
class GuardedRun {
 public:
  GuardedRun(const Options& options, const CommandLine& line, Seams& seams,
             TerminalMirror* mirror, RunLog* log, Complaints& complaints)
      : options_(options),
        line_(line),
        seams_(seams),
        mirror_(mirror),
        log_(log),
        complaints_(complaints),
        guard_(seams.disk ? *seams.disk : seams.directory, seams.marker,
               options.dry_run ? GuardMode::kCheckOnly : GuardMode::kTakeMarker,
               seams.disk ? &seams.directory : nullptr) {}

  // Returns the exit status.
  int Run() {
    try {
      bool busy = false;
      StopOnAnyFailure([&] {
        busy = !TakeTheArea();
        if (!busy) RunTheStagesInTheArea();
      });
      if (busy) return kExitBusy;
    } catch (const ErrorStop& stop) {
      EndByTheErrorStop(stop);
    } catch (const Interrupted& interrupted) {
      EndByTheInterruption(interrupted);
    }
    seams_.channels.CloseAllQuietly();
    guard_.End();
    EndByALateSignal();
    return status_;
  }

 private:
  // False, said on standard error, when another run works in the area.
  bool TakeTheArea() {
    if (guard_.Begin(line_.list_name) == RunGuard::Start::kBusy) {
      std::string pid = guard_.busy_pid();
      complaints_.General("another run is working in this directory" +
                          (pid.empty() ? std::string() : " (pid " + pid + ")"));
      return false;
    }
    for (const std::string& note : guard_.notes()) complaints_.General(note);
    return true;
  }

  void RunTheStagesInTheArea() {
    Workplace w{seams_.screen,
                seams_.channels,
                seams_.commands,
                &seams_.interruption,
                &notes_,
                log_,
                StageOptionsOf(options_, line_)};
    w.StopIfInterrupted();
    if (options_.import && seams_.archiver) ImportTheUnlistedArchives(w);
    stages_began_ = true;
    const GuardedOutcome outcome = RunTheStages(w);
    seams_.channels.CloseAll();
    TellWhatTheStagesLeft(outcome);
  }

  void ImportTheUnlistedArchives(Workplace& w) {
    const ImportOutcome imported =
        ImportUnlisted(seams_.directory, *seams_.archiver, seams_.journal,
                       ImportRequestOf(options_, line_), log_,
                       [&w] { w.StopIfInterrupted(); });
    for (const auto& [archive, why] : imported.failed)
      complaints_.About(archive, why);
    if (!imported.stop.empty())
      throw ErrorStop(Error::kUnprintable, where::kStage, {line_.list_name},
                      {imported.stop});
  }

  // --force runs without the format guard; a dry run writes nothing anyway,
  // and shows what it saw.
  GuardedOutcome RunTheStages(Workplace& w) {
    if (options_.force) {
      GuardedOutcome outcome;
      outcome.run = RunStages(w, line_);
      return outcome;
    }
    return RunStagesInFormat(
        w, line_, options_.dry_run ? OnMisreading::kWarn : OnMisreading::kStop);
  }

  void TellWhatTheStagesLeft(const GuardedOutcome& outcome) {
    if (!outcome.misreading.empty())
      complaints_.About(line_.list_name, outcome.misreading);
    TellNotUpdated(notes_.not_updated);
    TellNotUpdated(outcome.run.not_updated);
    for (const std::string& remark : notes_.remarks) complaints_.Named(remark);
    if (notes_.listed_none_here > 0)
      complaints_.Whole(NoneHere(notes_.listed_none_here, seams_.area_folder));
    if (outcome.stopped) status_ = kExitWrongFormat;
  }

  void EndByTheErrorStop(const ErrorStop& stop) {
    ErrorStopEnd(stop, seams_, options_.quiet, WhereTheReportGoes(), mirror_);
    TellNotUpdated(FinishTheUpdates());
    status_ = kExitErrorStop;
    if (!stop.causes().empty()) {
      for (size_t i = 0; i < stop.names().size(); ++i)
        complaints_.About(stop.names()[i], stop.causes()[i]);
    } else if (stop.error() == Error::kFileAlreadyExists) {
      for (const std::string& name : stop.names())
        complaints_.About(name, "already exists");
    } else if (stop.names().empty()) {
      complaints_.General(MessageOf(stop.error()));
    } else {
      // The cause as the report names it, and the file it concerns.
      complaints_.About(stop.names().front(), MessageOf(stop.error()));
    }
  }

  ReportPlace WhereTheReportGoes() const {
    if (!mirror_) return ReportPlace::kAtCursor;
    return stages_began_ ? ReportPlace::kBelowBox
                         : ReportPlace::kAtTerminalCursor;
  }

  void EndByTheInterruption(const Interrupted& interrupted) {
    seams_.channels.CloseAllQuietly();
    TellNotUpdated(FinishTheUpdates());
    // The cursor below the box, and the box whole again where the
    // terminal echoed the interrupt key over it.
    seams_.screen.PlaceCursor(box::kFinalRow, 1);
    if (mirror_) {
      mirror_->Scrolled();
      mirror_->CursorMoved(seams_.screen.row(), seams_.screen.column());
    }
    complaints_.General("interrupted");
    status_ = kExitInterruptedBase + interrupted.signal;
  }

  // A signal that came after the stages last looked for one ends the run
  // as interrupted all the same: whatever it did is told as it is.
  void EndByALateSignal() {
    const int signal = seams_.interruption.Signal();
    if (signal != 0 && (status_ == kExitDone || status_ == kExitNotUpdated ||
                        status_ == kExitWrongFormat)) {
      complaints_.General("interrupted");
      status_ = kExitInterruptedBase + signal;
    }
  }

  // Updates the archiver took on go on in the background; however the run
  // ends, they are finished and made durable before the work files go, and
  // one that failed then is reported as failed.
  std::vector<NotUpdated> FinishTheUpdates() {
    std::vector<NotUpdated> late;
    for (CommandFailure& f : seams_.commands.FlushChanges()) {
      if (log_) log_->Outcome(f.subject, Fate::kFailed, f.reason);
      late.push_back({std::move(f.subject), std::move(f.reason)});
    }
    return late;
  }

  // An archive of a format the run was asked to skip is reported so, and
  // is no failure: a nightly run over an area that holds RAR archives
  // stays quiet once nothing else is left to do.
  void TellNotUpdated(const std::vector<NotUpdated>& archives) {
    for (const NotUpdated& n : archives) {
      if (WasAskedToSkip(n)) {
        if (log_) log_->Outcome(n.archive, Fate::kSkipped, n.reason);
        continue;
      }
      complaints_.About(n.archive, "not updated: " + n.reason);
      status_ = kExitNotUpdated;
    }
  }

  bool WasAskedToSkip(const NotUpdated& n) const {
    return std::any_of(
        options_.skipped_formats.begin(), options_.skipped_formats.end(),
        [&](ArchiveFormat format) { return n.reason == WhySkipped(format); });
  }

  const Options& options_;
  const CommandLine& line_;
  Seams& seams_;
  TerminalMirror* mirror_;
  RunLog* log_;
  Complaints& complaints_;
  RunGuard guard_;
  RunNotes notes_;
  int status_ = kExitDone;
  // Whether the stages have begun, and with them the box on the screen.
  bool stages_began_ = false;
};

}  // namespace

int RunVeskar(const Options& options, Seams& seams) {
  if (options.version || options.formats) {
    seams.terminal.WriteOut(
        (options.version ? "veskar " VESKAR_VERSION "\n" : std::string()) +
        FormatsList());
    seams.terminal.Flush();
    return kExitDone;
  }
  Complaints complaints(AreaPrefix(options));
  const CommandLine line = LineOf(options);
  const std::string refusal = RefusalOf(options, line);
  const bool runs = WillRun(options);

  // A quiet run shows nothing; the usage screen is always the answer to a
  // command line that is not run.
  const bool shows = !runs || !options.quiet;
  TerminalMirror mirror(seams.terminal, seams.screen);
  const bool on_terminal = shows && seams.terminal.OutputIsTerminal();
  if (on_terminal)
    seams.screen.set_sink(&mirror);
  else if (runs && seams.progress)
    seams.screen.set_sink(seams.progress);

  int status = kExitDone;
  // The report's material, when a report is asked for or the run is a dry
  // run, which shows what it would write.
  // A run that is not quiet keeps one too, for its summary.
  const bool reports = options.report || options.dry_run;
  std::optional<RunLog> log;
  if (runs && (reports || !options.quiet))
    log.emplace(options.dry_run, reports ? LogUse::kReport : LogUse::kSummary);
  if (!runs) {
    if (!refusal.empty()) {
      status = kExitUsage;
      // Said before the usage screen; on a terminal after it, whose
      // clearing would wipe it.
      complaints.General(refusal);
      if (!on_terminal) complaints.WriteAndForget(seams.terminal);
    }
    ShowUsageScreen(seams.screen);
    if (refusal.empty() && !options.help &&
        !AskedForHelp(CommandTail(options.tail_words)))
      status = kExitUsage;
  } else {
    status = GuardedRun(options, line, seams, on_terminal ? &mirror : nullptr,
                        log ? &*log : nullptr, complaints)
                 .Run();
    if (seams.archiver)
      for (const std::string& remark : seams.archiver->TakeRemarks())
        complaints.General(remark);
  }

  seams.screen.set_sink(nullptr);
  if (shows && !on_terminal) seams.terminal.WriteOut(seams.screen.Transcript());
  if (options.help) seams.terminal.WriteOut(OptionsSummary());
  std::vector<RunLog::Line> lines;
  if (log && reports && status != kExitBusy)
    lines = log->Report(log->checked() ? ArchivesOf(seams.directory)
                                       : std::vector<std::string>());
  // Once the run has been through the archives, what became of them, in
  // one line after everything else; not for a run the format guard
  // stopped, which touched none of them and says why. Without a report the
  // log only counts them.
  std::optional<std::string> summary;
  if (log && log->checked() && status != kExitBusy &&
      status != kExitWrongFormat && !options.quiet) {
    StatusCounts counts;
    if (reports) {
      counts = CountStatuses(lines);
    } else {
      const FateCounts tally =
          log->Tally([&](const RunLog::ArchiveVisit& visit) {
            ForEachArchive(seams.directory, visit);
          });
      for (size_t fate = 0; fate < kFateCount; ++fate)
        if (tally[fate] > 0)
          counts.Add(FateWord(static_cast<Fate>(fate)), tally[fate]);
    }
    summary = SummaryOf(counts, Summarised::kRun);
  }
  if (log && reports && status != kExitBusy) {
    // A report asked for with -r is the same as a real run's, for the
    // scripts that read it; a dry run's FILE_ID.DIZ texts then follow it on
    // standard output.
    std::string report =
        FormatReport(lines, complaints.InArea(""),
                     log->keeps_texts() && !options.report ? ReportTexts::kYes
                                                           : ReportTexts::kNo);
    std::string texts;
    if (log->keeps_texts() && options.report)
      texts = FormatTexts(lines, complaints.InArea(""));
    if (seams.report_file) {
      if (!seams.report_file->Write(report)) {
        complaints.General("the report could not be written: " +
                           seams.report_file->Failure());
        if (status == kExitDone || status == kExitNotUpdated)
          status = kExitErrorStop;
      }
    } else {
      seams.terminal.WriteOut(report);
    }
    // A blank line parts them from the report or the screen before them.
    if (!texts.empty())
      seams.terminal.WriteOut((seams.report_file && !shows ? "" : "\n") +
                              texts);
  }
  seams.terminal.Flush();
  if (summary) complaints.General(*summary);
  complaints.WriteTo(seams.terminal);
  return status;
}

std::string FormatsList() {
  std::string list;
  for (ArchiveFormat format : ShownFormats()) {
    const FormatFacts& facts = FactsOf(format);
    std::string line = std::string(facts.name);
    line.resize(8, ' ');
    if (format == ArchiveFormat::kZip) {
      line += "written by VESKAR itself";
    } else if (facts.program.empty()) {
      line += WhyCannotWrite(format);
    } else {
      const std::string path = FindProgram(facts.program);
      line += path.empty() ? WhyCannotWrite(format)
                           : std::string(facts.program) + ": " + path;
    }
    list += line + "\n";
  }
  return list;
}

std::string AreaPrefix(const Options& options) {
  if (!options.directory || options.directory->empty()) return "";
  const std::string& area = *options.directory;
  return area.back() == '/' ? area : area + "/";
}

int RunProgram(int argc, char** argv) {
  // A file size limit then shows as "Disk full" instead of killing the run,
  // and a reader of the transcript that has gone away as nothing shown.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // Every archive's update takes and frees tens of kilobytes; handing
  // them back to the system after each archive costs a page fault for every
  // page when the next one takes them again.
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  // Setting that fixes the size from which a block is mapped on its own at
  // 128 KB. The run keeps a record of every archive in lists that grow to
  // megabytes, each step of their growth a new mapping whose every page
  // faults as it is copied into; from the heap, the room one step frees
  // serves the next (half the page faults of 100,000 refused archives).
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  // A board that runs this area gave it a pipe for its progress, which
  // neither the programs the run starts nor their environment get.
  const int board_pipe = TakeBoardProgressFd();
  // The programs the run starts get the environment it was started with.
  std::vector<char*> started_with(environ, environ + EntriesOf(environ) + 1);
  struct timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  NameTheLocalTimeZone();
  Options options = ParseOptions({argv + 1, argv + argc});
  std::unique_ptr<Terminal> terminal = MakeRealTerminal();

  // The report's name is the caller's, taken from where veskar was started;
  // the file area is entered after it is opened.
  std::unique_ptr<ReportFile> report_file;
  if (options.areas && !options.version && !options.formats && !options.help) {
    if (const std::string refusal = BoardRefusalOf(options); !refusal.empty()) {
      terminal->WriteErr("veskar: " + Escaped(refusal, HighBytes::kAsTheyAre) +
                         "\n");
      return kExitUsage;
    }
    if (options.report && *options.report != "-") {
      std::string failure;
      report_file = OpenReportFile(*options.report, &failure);
      if (!report_file) {
        terminal->WriteErr(
            "veskar: " + Escaped(*options.report, HighBytes::kAsTheyAre) +
            ": " + failure + "\n");
        return kExitErrorStop;
      }
    }
    return RunBoard(options, *terminal, report_file.get(), started_with.data());
  }
  // A list given as a Linux path is looked at from the area, as it is
  // opened there.
  const bool runs = WillRun(options, AreaPrefix(options));
  const bool acts = runs || WillUndo(options);
  if (options.report && *options.report != "-" && acts) {
    std::string failure;
    report_file = OpenReportFile(*options.report, &failure);
    if (!report_file) {
      terminal->WriteErr(
          "veskar: " + Escaped(*options.report, HighBytes::kAsTheyAre) + ": " +
          failure + "\n");
      return kExitErrorStop;
    }
  }
  if (options.directory && acts && ::chdir(options.directory->c_str()) != 0) {
    terminal->WriteErr(
        "veskar: " + Escaped(*options.directory, HighBytes::kAsTheyAre) + ": " +
        std::strerror(errno) + "\n");
    return kExitErrorStop;
  }
  const std::string journal_folder = JournalFolder(&std::getenv);
  if (WillUndo(options)) {
    // Not while a run works in the area: its journal is still being made.
    if (AnotherRunWorksHere(options, *terminal)) return kExitBusy;
    ArchiverPolicy policy;
    policy.vet_only = options.dry_run;
    policy.program_time_limit = PolicyOf(options).program_time_limit;
    std::unique_ptr<Archiver> archiver = MakeArchiver(policy);
    const int status =
        RunUndo({journal_folder, RealPathHere(), AreaPrefix(options)},
                options.dry_run, *archiver, *terminal, report_file.get());
    Complaints remarks(AreaPrefix(options));
    for (const std::string& remark : archiver->TakeRemarks())
      remarks.General(remark);
    remarks.WriteTo(*terminal);
    return status;
  }
  // What the run replaces is journaled, so that it can be undone; a dry
  // run replaces nothing. A run that could journal nothing stops here,
  // before it touches any archive.
  std::optional<RunJournal> journal;
  const std::string real_path = RealPathHere();
  if (!options.dry_run && runs) {
    std::string why;
    if (!PrepareJournalFolder(journal_folder, &why)) {
      terminal->WriteErr("veskar: " + Escaped(why, HighBytes::kAsTheyAre) +
                         "\n");
      return kExitErrorStop;
    }
    journal.emplace(journal_folder, real_path, started);
  }

  std::unique_ptr<Directory> disk = MakeRealDirectory();
  // A dry run works on an overlay that keeps its writes in memory. A run
  // whose commands the built-in interpreter runs keeps the files it writes
  // again for each archive in memory: nothing else reads them, and on disk
  // each would cost several calls on a folder of thousands of names. An
  // outside interpreter must find them on disk.
  std::unique_ptr<Directory> overlay;
  if (options.dry_run)
    overlay = std::make_unique<OverlayDirectory>(*disk);
  else if (SystemCommandRunner::RunsBuiltIn(&std::getenv))
    overlay =
        std::make_unique<MemoryNamesDirectory>(*disk, IsArchiveWorkFileName);
  Directory& directory = overlay ? *overlay : *disk;
  // Watched by the archiver too, which stops a format's program at work
  // once a signal has come and starts none after it; it outlives the
  // archiver.
  SignalWatch signals;
  ArchiverPolicy policy = PolicyOf(options);
  if (journal) policy.journal = &*journal;
  policy.interruption = &signals;
  std::unique_ptr<Archiver> archiver = MakeArchiver(policy);
  Screen screen;
  SystemCommandRunner commands(screen, directory, *archiver, *terminal,
                               &std::getenv, started_with.data(), &signals);
  Channels channels(directory);
  std::unique_ptr<RunMarker> marker = MakeRealRunMarker();
  Seams seams{*terminal,
              directory,
              commands,
              screen,
              channels,
              *marker,
              signals,
              report_file.get(),
              RealPathHere(),
              archiver.get(),
              journal ? &*journal : nullptr};
  // The run guard checks the names on the disk itself, beneath the files
  // kept in memory.
  if (overlay && !options.dry_run) seams.disk = disk.get();
  std::optional<BoardProgress> progress;
  if (board_pipe >= 0) {
    progress.emplace(board_pipe, screen);
    seams.progress = &*progress;
  }
  const int status = RunVeskar(options, seams);
  // The area's journals are kept within bounds: those of its last runs,
  // this one's among them. A run that found the area busy made none.
  std::string why;
  if (journal && status != kExitBusy &&
      !PruneJournals(journal_folder, real_path,
                     options.keep_journals.value_or(kKeptJournals), &why))
    terminal->WriteErr("veskar: " + Escaped(why, HighBytes::kAsTheyAre) + "\n");
  return status;
}

}  // namespace veskar
