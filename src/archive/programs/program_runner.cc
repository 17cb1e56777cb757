#include "archive/programs/program_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/formats.h"
#include "archive/zip/zip_io.h"

namespace veskar {

namespace {

// The environment of every program: the run's PATH, to find what the
// program itself starts, the C locale, so that its words and listing stay
// as read, and TMPDIR and HOME in its own folder.
std::vector<std::string> CleanEnvironment() {
  const char* parent_path = std::getenv("PATH");
  return {std::string("PATH=") +
              (parent_path ? parent_path : "/usr/local/bin:/usr/bin:/bin"),
          "LANG=C", "LC_ALL=C", std::string("TMPDIR=") + kCurrentFolder,
          std::string("HOME=") + kCurrentFolder};
}

class RealProgramRunner final : public ProgramRunner {
 public:
  explicit RealProgramRunner(ProgramLauncher& launcher) : launcher_(launcher) {}

  ProgramOutcome Run(const ProgramCall& call) override {
    ProgramOutcome outcome;
    const std::string path = PathOf(call, &outcome.output);
    if (path.empty()) return outcome;
    zip::Descriptor null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.ok()) {
      outcome.output = zip::SystemFailure("cannot open /dev/null", errno);
      return outcome;
    }
    return OutcomeOf(launcher_.Run(LaunchOf(call, path, null.get())));
  }

 private:
  // The program's file, found on the PATH; empty, with `why`, when there
  // is none.
  static std::string PathOf(const ProgramCall& call, std::string* why) {
    if (call.argv.empty()) {
      *why = "no program named";
      return "";
    }
    std::string path = FindProgram(call.argv[0]);
    if (path.empty())
      *why = "the program " + call.argv[0] + " is not on the PATH";
    return path;
  }

  // In a group of its own, so that a time limit or a signal kills whatever
  // it started too; its output kept unless the call takes it into a file.
  static ProgramLaunch LaunchOf(const ProgramCall& call,
                                const std::string& path, int null) {
    ProgramLaunch launch;
    launch.path = path;
    launch.argv = call.argv;
    launch.environment = CleanEnvironment();
    launch.folder_fd = call.folder_fd;
    launch.group = ProcessGroup::kOwn;
    launch.stdin_fd = null;
    launch.stdout_fd = call.output_fd >= 0 ? call.output_fd : kKeptStream;
    launch.stderr_fd = kKeptStream;
    launch.time_limit = call.time_limit;
    launch.interruption = call.interruption;
    return launch;
  }

  // A program that could not be set up or executed in its child ran, as a
  // failure with no words: "could not be started".
  static ProgramOutcome OutcomeOf(const ProgramEnd& end) {
    ProgramOutcome outcome;
    switch (end.start) {
      case ProgramEnd::Start::kNoPipe:
        outcome.output = zip::SystemFailure("cannot make a pipe", end.error);
        return outcome;
      case ProgramEnd::Start::kNoProcess:
        outcome.output =
            zip::SystemFailure("cannot start a process", end.error);
        return outcome;
      case ProgramEnd::Start::kNotSetUp:
        outcome.ran = true;
        outcome.exit_code = 126;
        return outcome;
      case ProgramEnd::Start::kNotExecuted:
        outcome.ran = true;
        outcome.exit_code = 127;
        return outcome;
      case ProgramEnd::Start::kStarted:
        break;
    }
    outcome.ran = true;
    outcome.timed_out = end.timed_out;
    outcome.interrupted = end.interrupted != 0;
    outcome.exit_code = end.exit_code;
    outcome.signal = end.signal;
    outcome.output = end.output;
    return outcome;
  }

  ProgramLauncher& launcher_;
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

std::unique_ptr<ProgramRunner> MakeRealProgramRunner(
    ProgramLauncher& launcher) {
  return std::make_unique<RealProgramRunner>(launcher);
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
