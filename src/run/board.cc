#include "run/board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/formats.h"
#include "base/cp437.h"
#include "run/area_table.h"
#include "run/board_progress.h"
#include "run/report.h"
#include "run/signals.h"

namespace veskar {
namespace {

constexpr int kMostJobs = 64;

// One area's run, from its start to what it left.
struct AreaRun {
  enum class State { kWaiting, kRunning, kEnded };
  State state = State::kWaiting;
  pid_t pid = -1;
  int out = -1;       // its standard output: the report
  int err = -1;       // its standard error
  int progress = -1;  // the pipe it tells its progress through, if any
  std::string stage;  // "INSERTING 37", as it last told it
  int status = -1;
  std::string report;
  std::string complaints;
};

// The whole of what `fd` holds, read from its start.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The table's text; false with `why` when it cannot be read.
bool ReadTable(const std::string& name, std::string* text, std::string* why) {
  const int fd =
      name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = "a folder, not a table of areas";
    if (fd != STDIN_FILENO) ::close(fd);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      if (fd != STDIN_FILENO) ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return true;
}

// The folder relative folders of the table are taken from: the table's
// own; the current one for a table read from standard input.
std::string BaseOf(const std::string& table) {
  if (table == "-") return ".";
  const size_t slash = table.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : table.substr(0, slash);
}

FolderLook LookFrom(const std::string& base) {
  return [base](const std::string& folder) {
    FolderFacts facts;
    const std::string path =
        folder.starts_with('/') ? folder : base + "/" + folder;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      facts.why_not = std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      facts.why_not = "not a folder";
    } else {
      facts.device = st.st_dev;
      facts.inode = st.st_ino;
    }
    return facts;
  };
}

// The area's name in summaries and complaints: its folder as written,
// without a closing '/'.
std::string NameOf(const Area& area) {
  std::string name = area.folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

// The options of the command line that hold for every area; an area's own
// come after them, so that its line has the last word.
std::vector<std::string> BoardWideWords(const Options& options) {
  std::vector<std::string> words;
  if (options.dry_run) words.push_back("-n");
  // An undo of another format's archive runs its program too.
  if (options.program_timeout)
    words.push_back("--program-timeout=" +
                    std::to_string(*options.program_timeout));
  if (options.undo) return words;
  if (options.keep) words.push_back("-k");
  if (options.test) words.push_back("-t");
  if (options.extended) words.push_back("--extended");
  if (options.force) words.push_back("--force");
  if (options.utf8) words.push_back("--utf8");
  if (options.keep_lines) words.push_back("--keep-lines");
  if (options.import) {
    words.push_back("--import");
    words.push_back("--import-width=" + std::to_string(options.import_width));
  }
  for (ArchiveFormat format : options.skipped_formats)
    words.push_back("--skip-format=" + std::string(FactsOf(format).name));
  if (options.keep_journals)
    words.push_back("--keep-journals=" +
                    std::to_string(*options.keep_journals));
  return words;
}

}  // namespace

// The arguments of one area's run: quiet, in its folder, its report to
// standard output (a dry run without -r shows its FILE_ID.DIZ texts there,
// as a single one does).
std::vector<std::string> AreaRunArguments(const Options& options,
                                          const Area& area) {
  std::vector<std::string> words = {"veskar", "-q", "-C", area.folder};
  if (options.undo) words.push_back("--undo");
  for (std::string& word : BoardWideWords(options))
    words.push_back(std::move(word));
  if (!options.dry_run || options.report || options.undo) {
    words.push_back("-r");
    words.push_back("-");
  }
  if (options.undo) return words;
  words.insert(words.end(), area.options.begin(), area.options.end());
  words.insert(words.end(), {"--", area.list, area.code});
  return words;
}

namespace {

// The descriptor an area's run finds its progress pipe at.
constexpr int kProgressFd = 3;

// Starts one area's run, with a progress pipe when `told` (the board is
// shown); false when it cannot be started.
bool Start(const std::string& base, const std::vector<std::string>& arguments,
           char* const* environment, bool told, const SignalQueue& signals,
           AreaRun& run) {
  run.out = ::memfd_create("veskar-area-report", MFD_CLOEXEC);
  run.err = ::memfd_create("veskar-area-errors", MFD_CLOEXEC);
  if (run.out < 0 || run.err < 0) return false;
  // Non-blocking at both ends: a run never waits for its board to read,
  // and a board that falls behind only misses a readout.
  int pipe[2] = {-1, -1};
  if (told && ::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  std::vector<char*> argv;
  for (const std::string& word : arguments)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = null < 0 ? -1 : ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork from here on.
    if (::chdir(base.c_str()) == 0 && ::dup2(null, STDIN_FILENO) >= 0 &&
        ::dup2(run.out, STDOUT_FILENO) >= 0 &&
        ::dup2(run.err, STDERR_FILENO) >= 0 &&
        (!told ||
         (pipe[1] == kProgressFd ? ::fcntl(kProgressFd, F_SETFD, 0) == 0
                                 : ::dup2(pipe[1], kProgressFd) >= 0))) {
      ::sigprocmask(SIG_SETMASK, &signals.old_mask(), nullptr);
      ::execve("/proc/self/exe", argv.data(), environment);
    }
    ::_exit(127);
  }
  if (null >= 0) ::close(null);
  if (told) ::close(pipe[1]);
  if (pid < 0) {
    if (told) ::close(pipe[0]);
    return false;
  }
  run.progress = told ? pipe[0] : -1;
  run.pid = pid;
  run.state = AreaRun::State::kRunning;
  return true;
}

// Takes what the runs at work tell of their progress until a signal (a
// child's end among them) waits to be taken or a run has told something.
void WaitForNews(std::vector<AreaRun>& runs, const SignalQueue& signals) {
  if (signals.fd() < 0) return;
  std::vector<struct pollfd> watched = {{signals.fd(), POLLIN, 0}};
  std::vector<size_t> of;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].progress < 0) continue;
    watched.push_back({runs[i].progress, POLLIN, 0});
    of.push_back(i);
  }
  while (::poll(watched.data(), watched.size(), -1) < 0 && errno == EINTR) {
  }
  for (size_t k = 1; k < watched.size(); ++k) {
    if (watched[k].revents == 0) continue;
    AreaRun& run = runs[of[k - 1]];
    char buffer[4096];
    const ssize_t n = ::read(run.progress, buffer, sizeof buffer);
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) {
        ::close(run.progress);
        run.progress = -1;
      }
      continue;
    }
    // The last whole line is how far the run is now.
    std::string_view told(buffer, static_cast<size_t>(n));
    if (told.ends_with('\n')) told.remove_suffix(1);
    run.stage = std::string(told.substr(told.rfind('\n') + 1));
  }
}

// Whether a signal waits to be taken, without taking it.
bool SignalWaits(const SignalQueue& signals) {
  if (signals.fd() < 0) return true;
  struct pollfd one = {signals.fd(), POLLIN, 0};
  return ::poll(&one, 1, 0) > 0;
}

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status))
    return kExitInterruptedBase + WTERMSIG(wait_status);
  return kExitErrorStop;
}

// An area's share of the board's exit status: 1 over 2 over 0.
int Rank(int status) {
  if (status == kExitDone) return 0;
  if (status == kExitNotUpdated || status == kExitBusy) return 1;
  return 2;
}

std::string Summary(const AreaRun& run, const StatusCounts& counts,
                    Summarised what) {
  if (run.state == AreaRun::State::kWaiting) return "not started";
  if (run.status == kExitBusy) return "busy, skipped";
  std::string summary = SummaryOf(counts, what);
  if (run.status == kExitErrorStop) summary += ", stopped by an error";
  if (run.status == kExitWrongFormat)
    summary += ", not run: the list seems to be in another format";
  if (run.status > kExitInterruptedBase) summary += ", interrupted";
  if (run.status == kExitUsage || run.status == 127)
    summary += ", could not be run";
  return summary;
}

// Why -j's word is no number of areas at once; empty when it is one.
std::string ReadJobs(const Options& options, int* jobs) {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  *jobs = static_cast<int>(std::clamp<long>(cores, 1, kMostAreasAtOnce));
  if (!options.jobs) return "";
  const std::string& word = *options.jobs;
  int n = 0;
  auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), n);
  if (error != std::errc() || end != word.data() + word.size() || n < 1 ||
      n > kMostJobs)
    return "-j " + word + ": not a number of areas from 1 to " +
           std::to_string(kMostJobs);
  *jobs = n;
  return "";
}

// The board's progress on a terminal: a line for each area at work and a
// line of totals under them, drawn again in place as areas end.
class BoardDisplay {
 public:
  BoardDisplay(Terminal& terminal, bool shown)
      : terminal_(terminal), shown_(shown) {}
  void Draw(const std::vector<Area>& areas, const std::vector<AreaRun>& runs,
            int64_t updated) {
    if (!shown_) return;
    std::string text = Erase();
    size_t done = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].state == AreaRun::State::kEnded) ++done;
      if (runs[i].state != AreaRun::State::kRunning) continue;
      const std::string stage =
          runs[i].stage.empty() ? std::string("starting") : runs[i].stage + "%";
      text += "  " +
              Escaped(NameOf(areas[i]) + ": " + stage, HighBytes::kAsTheyAre) +
              "\n";
      ++drawn_;
    }
    text += std::to_string(done) + " of " + std::to_string(runs.size()) +
            " areas done, " + std::to_string(updated) + " archives updated\n";
    ++drawn_;
    terminal_.WriteOut(text);
    terminal_.Flush();
  }
  // Takes the lines away, before the summary is written.
  void Clear() {
    if (!shown_) return;
    terminal_.WriteOut(Erase());
    terminal_.Flush();
  }

 private:
  std::string Erase() {
    std::string text;
    if (drawn_ > 0) text = "\x1b[" + std::to_string(drawn_) + "A";
    drawn_ = 0;
    return text + "\r\x1b[J";
  }
  Terminal& terminal_;
  bool shown_;
  int drawn_ = 0;
};

}  // namespace

int RunBoard(const Options& options, Terminal& terminal,
             ReportFile* report_file, char* const* environment) {
  const std::string& table_name = *options.areas;
  const std::string shown_name =
      Escaped(table_name == "-" ? "(standard input)" : table_name,
              HighBytes::kAsTheyAre);
  int jobs = 0;
  if (std::string why = ReadJobs(options, &jobs); !why.empty()) {
    terminal.WriteErr("veskar: " + Escaped(why, HighBytes::kAsTheyAre) + "\n");
    return kExitUsage;
  }
  std::string text, why;
  if (!ReadTable(table_name, &text, &why)) {
    terminal.WriteErr("veskar: " + shown_name + ": " + why + "\n");
    return kExitUsage;
  }
  const std::string base = BaseOf(table_name);
  const AreaTable table = ReadAreaTable(text, LookFrom(base), options);
  if (!table.refusals.empty()) {
    for (const std::string& refusal : table.refusals) {
      const std::string line =
          refusal.starts_with("0: ") ? refusal.substr(3) : refusal;
      terminal.WriteErr("veskar: " + shown_name + ":" +
                        (refusal.starts_with("0: ") ? " " : "") +
                        Escaped(line, HighBytes::kAsTheyAre) + "\n");
    }
    return kExitUsage;
  }

  const std::vector<Area>& areas = table.areas;
  std::vector<std::vector<std::string>> arguments;
  for (const Area& area : areas)
    arguments.push_back(AreaRunArguments(options, area));
  std::vector<AreaRun> runs(areas.size());
  std::map<pid_t, size_t> running;
  SignalQueue signals;
  const bool shown = !options.quiet && terminal.OutputIsTerminal();
  BoardDisplay display(terminal, shown);
  // Each run finds its progress pipe named in its environment.
  const std::string variable = std::string(kProgressVariable) + "=";
  std::string named = variable + std::to_string(kProgressFd);
  std::vector<char*> told_environment;
  for (char* const* entry = environment; *entry; ++entry)
    if (!std::string_view(*entry).starts_with(variable))
      told_environment.push_back(*entry);
  if (shown) told_environment.push_back(named.data());
  told_environment.push_back(nullptr);
  const Summarised what = options.undo ? Summarised::kUndo : Summarised::kRun;
  int64_t updated = 0;
  size_t next = 0;
  bool passed_on = false;
  for (;;) {
    while (signals.Signal() == 0 &&
           running.size() < static_cast<size_t>(jobs) && next < areas.size()) {
      AreaRun& run = runs[next];
      if (Start(base, arguments[next], told_environment.data(), shown, signals,
                run)) {
        running[run.pid] = next;
      } else {
        run.state = AreaRun::State::kEnded;
        run.status = kExitErrorStop;
        run.complaints =
            "veskar: " + Escaped(NameOf(areas[next]), HighBytes::kAsTheyAre) +
            ": cannot be started: " + std::strerror(errno) + "\n";
      }
      ++next;
    }
    display.Draw(areas, runs, updated);
    if (running.empty()) break;
    WaitForNews(runs, signals);
    if (!SignalWaits(signals)) continue;
    const int signal = signals.Wait();
    if (signal != SIGCHLD && !passed_on) {
      // Every area at work stops as a single run stops; none starts.
      for (const auto& [pid, index] : running) ::kill(pid, signal);
      passed_on = true;
    }
    for (;;) {
      int wait_status = 0;
      const pid_t pid = ::waitpid(-1, &wait_status, WNOHANG);
      if (pid <= 0) break;
      auto found = running.find(pid);
      if (found == running.end()) continue;
      AreaRun& run = runs[found->second];
      running.erase(found);
      run.state = AreaRun::State::kEnded;
      run.status = StatusOf(wait_status);
      if (run.progress >= 0) ::close(run.progress);
      run.progress = -1;
      run.report = ReadAll(run.out);
      run.complaints = ReadAll(run.err);
      updated += CountStatuses(run.report).Of("updated");
    }
  }
  display.Clear();

  // In the table's order, whatever order the areas ended in.
  std::string report;
  std::string summaries;
  std::string report_summaries;
  StatusCounts all;
  int worst = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    AreaRun& run = runs[i];
    if (run.out >= 0) ::close(run.out);
    if (run.err >= 0) ::close(run.err);
    terminal.WriteErr(run.complaints);
    report += run.report;
    const StatusCounts counts = CountStatuses(run.report);
    all.Add(counts);
    const std::string summary = Summary(run, counts, what);
    summaries += "veskar: " + Escaped(NameOf(areas[i]), HighBytes::kAsTheyAre) +
                 ": " + summary + "\n";
    report_summaries += SummaryLine(NameOf(areas[i]), summary);
    if (run.state == AreaRun::State::kEnded)
      worst = std::max(worst, Rank(run.status));
  }
  const std::string total = std::to_string(areas.size()) +
                            (areas.size() == 1 ? " area: " : " areas: ") +
                            SummaryOf(all, what);
  summaries += "veskar: " + total + "\n";
  report_summaries += SummaryLine("", total);

  int status = worst == 2   ? kExitErrorStop
               : worst == 1 ? kExitNotUpdated
                            : kExitDone;
  if (options.report || options.dry_run) {
    report += report_summaries;
    if (report_file) {
      if (!report_file->Write(report)) {
        terminal.WriteErr("veskar: the report could not be written: " +
                          report_file->Failure() + "\n");
        status = kExitErrorStop;
      }
    } else {
      terminal.WriteOut(report);
    }
  }
  terminal.Flush();
  // Quiet, the board says on standard error only what went wrong.
  if (!options.quiet) terminal.WriteErr(summaries);
  if (signals.Signal() != 0) status = kExitInterruptedBase + signals.Signal();
  return status;
}

}  // namespace veskar
