#include "archive/programs/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/formats.h"
#include "archive/zip/zip_io.h"

namespace veskar {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks for what it cannot be woken by.
constexpr std::chrono::milliseconds kLookEvery{100};

int OpenPidFd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

class RealProgramRunner final : public ProgramRunner {
 public:
  ProgramOutcome Run(const ProgramCall& call) override {
    ProgramOutcome outcome;
    if (call.argv.empty()) {
      outcome.output = "no program named";
      return outcome;
    }
    const std::string path = FindProgram(call.argv[0]);
    if (path.empty()) {
      outcome.output = "the program " + call.argv[0] + " is not on the PATH";
      return outcome;
    }
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, the child may only make system calls.
    std::vector<char*> argv;
    for (const std::string& a : call.argv)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* parent_path = std::getenv("PATH");
    std::vector<std::string> env_text = {
        std::string("PATH=") +
            (parent_path ? parent_path : "/usr/local/bin:/usr/bin:/bin"),
        "LANG=C", "LC_ALL=C", std::string("TMPDIR=") + kCurrentFolder,
        std::string("HOME=") + kCurrentFolder};
    std::vector<char*> env;
    for (const std::string& e : env_text)
      env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      outcome.output = zip::SystemFailure("cannot make a pipe", errno);
      return outcome;
    }
    zip::Descriptor read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    // Only this end: a read never waits past the time limit, while the
    // program's writes wait for room as they would on a terminal.
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    zip::Descriptor null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.ok()) {
      outcome.output = zip::SystemFailure("cannot open /dev/null", errno);
      return outcome;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      outcome.output = zip::SystemFailure("cannot start a process", errno);
      return outcome;
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      // The program dies with the run (this thread, which waits for it):
      // a run killed leaves nothing working in the area's work folder
      // beside the next run. One already gone is not waited for.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);
      if (::fchdir(call.folder_fd) != 0) ::_exit(126);
      ::dup2(null.get(), 0);
      ::dup2(call.output_fd >= 0 ? call.output_fd : write_end.get(), 1);
      ::dup2(write_end.get(), 2);
      ::close_range(3, ~0U, 0);
      ::execve(path.c_str(), argv.data(), env.data());
      ::_exit(127);
    }
    // Set here too, so that the group exists before it may be killed.
    ::setpgid(pid, pid);
    write_end.Reset();
    zip::Descriptor pid_fd(OpenPidFd(pid));
    outcome.ran = true;

    const Clock::time_point deadline = Clock::now() + call.time_limit;
    bool exited = false, open = true;
    while (!exited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) {
        outcome.timed_out = true;
        break;
      }
      if (call.interruption && call.interruption->Signal() != 0) {
        outcome.interrupted = true;
        break;
      }
      struct pollfd fds[2] = {{pid_fd.get(), POLLIN, 0},
                              {open ? read_end.get() : -1, POLLIN, 0}};
      // Without a pidfd the end is looked for every tenth of a second, and
      // so is a signal, which may be taken on any of the run's threads.
      const int wait_ms = static_cast<int>(
          pid_fd.ok() && !call.interruption
              ? left.count()
              : std::min<long long>(left.count(), kLookEvery.count()));
      const int n = ::poll(fds, 2, wait_ms);
      if (n < 0 && errno != EINTR) break;
      if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        open = Drain(read_end.get(), &outcome.output);
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        Ended(status, &outcome);
      }
    }
    // The group goes, with anything the program left running; a kill at
    // the time limit or for a signal reaps the program itself too.
    ::kill(-pid, SIGKILL);
    if (!exited) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!outcome.timed_out && !outcome.interrupted) Ended(status, &outcome);
    }
    if (open) Drain(read_end.get(), &outcome.output);
    if (outcome.output.size() > ProgramOutcome::kOutputKept)
      outcome.output.erase(0,
                           outcome.output.size() - ProgramOutcome::kOutputKept);
    return outcome;
  }

 private:
  // Reads what is there, at most a few buffers at a time so that a
  // program that writes without end still meets its time limit; false at
  // the pipe's end. Past twice kOutputKept bytes, all but the last
  // kOutputKept go: a program's last words are kept, in bounded memory.
  static bool Drain(int fd, std::string* output) {
    char buffer[8192];
    for (int round = 0; round < 8; ++round) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      output->append(buffer, static_cast<size_t>(n));
      if (output->size() > 2 * ProgramOutcome::kOutputKept)
        output->erase(0, output->size() - ProgramOutcome::kOutputKept);
    }
    return true;
  }

  static void Ended(int status, ProgramOutcome* outcome) {
    if (WIFEXITED(status)) outcome->exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome->signal = WTERMSIG(status);
  }
};

// What a line of output last says: a program that draws over a line goes
// back to its start with a CR, so only what follows the last one counts (a
// line end of CR LF aside); there a backspace goes back one column and
// what follows is drawn over what was there. Other control bytes show
// nothing, a tab is a blank. Blanks at either end go, and runs of them
// become one.
std::string AsShown(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  if (const size_t cr = line.rfind('\r'); cr != std::string_view::npos)
    line.remove_prefix(cr + 1);
  std::string drawn;
  size_t column = 0;
  for (char c : line) {
    if (c == '\b') {
      if (column > 0) --column;
    } else if (c == '\t' || static_cast<unsigned char>(c) >= 0x20) {
      if (c == '\t') c = ' ';
      if (c == 0x7f) continue;
      if (column < drawn.size()) {
        drawn[column] = c;
      } else {
        drawn.push_back(c);
      }
      ++column;
    }
  }
  std::string text;
  for (char c : drawn) {
    if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
    text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A progress meter: percentages, and dots, bars or marks between them.
bool IsMeter(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (IsDigit(c)) {
      while (i < line.size() && IsDigit(line[i])) ++i;
      if (i == line.size() || line[i] != '%') return false;
    } else if (std::string_view(" .oO*#=-|/\\+[]()").find(c) ==
               std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A program's banner: its name, version and copyright.
bool IsBanner(std::string_view line) {
  const std::string lower = Lower(line);
  return lower.find("copyright") != std::string::npos ||
         lower.find("(c)") != std::string::npos;
}

// A closing tally: "Files: 0", "Compressed: 0", a count of errors ("One
// error detected", "Found 1 error(s)!"), which the line before it tells.
bool IsTally(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && IsDigit(line[line.size() - 1 - digits]))
    ++digits;
  std::string_view rest = line.substr(0, line.size() - digits);
  while (rest.ends_with(' ')) rest.remove_suffix(1);
  if (digits > 0 && rest.ends_with(':')) return true;
  std::vector<std::string> words;
  const std::string lower = Lower(line);
  for (size_t at = 0; at < lower.size();) {
    size_t end = lower.find(' ', at);
    if (end == std::string::npos) end = lower.size();
    std::string word = lower.substr(at, end - at);
    while (!word.empty() && (word.back() == '!' || word.back() == '.'))
      word.pop_back();
    words.push_back(std::move(word));
    at = end + 1;
  }
  size_t i = 0;
  if (i < words.size() && words[i] == "found") ++i;
  const auto count = [](const std::string& w) {
    return w == "one" || w == "no" ||
           (!w.empty() && std::all_of(w.begin(), w.end(), IsDigit));
  };
  if (i == words.size() || !count(words[i++])) return false;
  if (i == words.size() ||
      (words[i] != "error" && words[i] != "errors" && words[i] != "error(s)"))
    return false;
  ++i;
  if (i < words.size() && (words[i] == "detected" || words[i] == "found")) ++i;
  return i == words.size();
}

// The last line of `output` that says something, as it was shown.
std::string LastWords(std::string_view output) {
  std::string last;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string line = AsShown(output.substr(start, end - start));
    if (!line.empty() && !IsMeter(line) && !IsBanner(line) && !IsTally(line))
      last = std::move(line);
    start = end + 1;
  }
  constexpr size_t kKept = 300;
  if (last.size() > kKept) last = last.substr(0, kKept) + "...";
  return last;
}

bool InName(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '_' || c == '-' || c == '.';
}

// `text` with each of `names` given, whole, in any letter case and with any
// folder before it, replaced by the name shown.
std::string WithNamesShown(const std::string& text,
                           const std::vector<ShownName>& names) {
  std::string out = text;
  for (const ShownName& name : names) {
    if (name.given.empty()) continue;
    const std::string given = Lower(name.given);
    size_t at = 0;
    while ((at = Lower(out).find(given, at)) != std::string::npos) {
      const size_t end = at + given.size();
      size_t from = at;
      if (from > 0 && out[from - 1] == '/') {
        // The folder goes with it: "../A.ARJ", "/srv/.VESKAR-1-0.WORK/A.ARJ".
        while (from > 0 && out[from - 1] != ' ' && out[from - 1] != '\'' &&
               out[from - 1] != '"' && out[from - 1] != '`')
          --from;
      }
      const bool whole =
          (from == at ? at == 0 || !InName(out[at - 1]) : true) &&
          (end == out.size() || !InName(out[end]) ||
           (out[end] == '.' &&
            (end + 1 == out.size() || !InName(out[end + 1]))));
      if (!whole) {
        at = end;
        continue;
      }
      out.replace(from, end - from, name.shown);
      at = from + name.shown.size();
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<ProgramRunner> MakeRealProgramRunner() {
  return std::make_unique<RealProgramRunner>();
}

std::string WhyProgramFailed(const ProgramCall& call,
                             const ProgramOutcome& outcome,
                             const std::vector<ShownName>& names) {
  const std::string name = call.argv.empty() ? "the program" : call.argv[0];
  std::string why;
  if (!outcome.ran) return outcome.output;
  if (outcome.interrupted) {
    why = name + " was stopped: the run was interrupted";
  } else if (outcome.timed_out) {
    const auto ms = call.time_limit.count();
    why = name + " was stopped after " +
          (ms == 1000       ? std::string("1 second")
           : ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                            : std::to_string(ms) + " ms");
  } else if (outcome.signal != 0) {
    why = name + " was ended by signal " + std::to_string(outcome.signal);
  } else if (outcome.exit_code == 127 && outcome.output.empty()) {
    why = name + " could not be started";
  } else {
    why = name + " ended with exit code " + std::to_string(outcome.exit_code);
  }
  const std::string words = WithNamesShown(LastWords(outcome.output), names);
  return words.empty() ? why : why + ": " + words;
}

}  // namespace veskar
