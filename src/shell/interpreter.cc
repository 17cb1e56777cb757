#include "shell/interpreter.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/archive_name.h"
#include "base/dos_name.h"
#include "base/error_stop.h"
#include "base/path.h"
#include "base/text.h"

namespace veskar {
namespace {

// The names DIR lists, each with its key for the order of /O:N: by their
// capitals, and names that differ only in case by their bytes. A listing
// may hold a hundred thousand names, so each is sorted by its first 8
// capitals packed into a word, most orders being settled by those. A name
// of the folder's table of names (`table`, which must not change while the
// listing is in use) is its index there; any other is copied into a block
// of the listing's own.
class Listing {
 public:
  explicit Listing(const CaseBlindNames* table) : table_(table) {}

  // Room for `names` names: a listing that grew as it went would hold its
  // old and new room at once.
  void Reserve(size_t names) { keys_.reserve(names); }

  // `in_table` is the name's index in the table, if it is one of its names.
  void Add(std::string_view name, uint32_t in_table) {
    Key key;
    if (table_ && in_table != CaseBlindNames::kNone) {
      key.offset = in_table;
      key.length = kInTable;
    } else {
      key.offset = static_cast<uint32_t>(block_.size());
      key.length = static_cast<uint32_t>(name.size());
      block_ += name;
    }
    lines_size_ += name.size() + 2;
    for (size_t j = 0; j < 8 && j < name.size(); ++j) {
      auto c = static_cast<unsigned char>(UpperByte(name[j]));
      key.head |= uint64_t{c} << (56 - 8 * j);
    }
    keys_.push_back(key);
  }

  // The bytes of the names and their line ends.
  size_t LinesSize() const { return lines_size_; }

  // Each name in the order of /O:N: sorted by the first eight capitals a
  // byte at a time from the last (each pass a count and a move of indices,
  // a pass skipped where every name has the same byte), then each run of
  // names alike in those by the whole order. A comparison sort of a
  // hundred thousand names was most of the listing's cost.
  template <typename Visit>
  void InOrder(Visit visit) {
    const auto n = static_cast<uint32_t>(keys_.size());
    std::vector<uint32_t> order(n), moved(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    for (int shift = 0; shift < 64; shift += 8) {
      uint32_t counts[256] = {};
      for (const Key& key : keys_) ++counts[(key.head >> shift) & 0xFF];
      if (counts[(keys_.empty() ? 0 : keys_[0].head >> shift) & 0xFF] == n)
        continue;
      uint32_t start = 0;
      for (uint32_t& count : counts) start += std::exchange(count, start);
      for (uint32_t i : order)
        moved[counts[(keys_[i].head >> shift) & 0xFF]++] = i;
      order.swap(moved);
    }
    // By the capitals, bytes compared unsigned, a name before the longer
    // ones it begins; equal capitals by the names' own bytes.
    const auto before = [&](uint32_t a, uint32_t b) {
      const std::string_view name_a = NameOf(keys_[a]),
                             name_b = NameOf(keys_[b]);
      const size_t common = std::min(name_a.size(), name_b.size());
      for (size_t j = 0; j < common; ++j) {
        const auto ca = static_cast<unsigned char>(UpperByte(name_a[j]));
        const auto cb = static_cast<unsigned char>(UpperByte(name_b[j]));
        if (ca != cb) return ca < cb;
      }
      if (name_a.size() != name_b.size()) return name_a.size() < name_b.size();
      return name_a < name_b;
    };
    for (uint32_t run = 0; run < n;) {
      uint32_t end = run + 1;
      while (end < n && keys_[order[end]].head == keys_[order[run]].head) ++end;
      if (end - run > 1) std::sort(&order[run], &order[end], before);
      run = end;
    }
    // In this order the names are random places in the block: each is
    // asked of memory a few names ahead of its turn.
    constexpr uint32_t kAhead = 8;
    for (uint32_t i = 0; i < n; ++i) {
      if (i + kAhead < n)
        __builtin_prefetch(NameOf(keys_[order[i + kAhead]]).data());
      visit(NameOf(keys_[order[i]]));
    }
  }

 private:
  struct Key {
    uint64_t head = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  // The length of a name that is the table's `offset`-th.
  static constexpr uint32_t kInTable = UINT32_MAX;

  std::string_view NameOf(const Key& key) const {
    if (key.length == kInTable) return table_->Name(key.offset);
    return std::string_view(block_).substr(key.offset, key.length);
  }

  const CaseBlindNames* table_;
  std::string block_;
  std::vector<Key> keys_;
  size_t lines_size_ = 0;
};

// The format whose DOS command `word` (in capitals) names: "ARJ", "LHA",
// "ARC", "7Z", "TGZ", "RAR", "ZOO", "ACE", each also with ".EXE"; kNone for
// any other word, PKZIP among them, which has a command of its own.
ArchiveFormat FormatOfCommand(std::string_view word) {
  if (word.ends_with(".EXE")) word.remove_suffix(4);
  for (ArchiveFormat format : ShownFormats()) {
    if (format == ArchiveFormat::kZip) continue;
    std::string_view command = FactsOf(format).dos_command;
    if (command.substr(0, command.find(' ')) == word) return format;
  }
  return ArchiveFormat::kNone;
}

constexpr int kFailed = 1;
constexpr char kCtrlZ = '\x1a';

constexpr char kBadCommand[] = "Bad command or file name";
constexpr char kDuplicateOrNotFound[] = "Duplicate file name or file not found";

// A batch file that starts another starts it in its own place; a chain this
// long is a batch file starting itself for ever.
constexpr int kMaxChain = 100;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What separates the arguments of a command: the command interpreter's own
// commands take commas, semicolons and equals signs as blanks, as in DOS; a
// program such as PKZIP parses its arguments itself and splits them at
// blanks only, so that a name holding a comma is taken as one name, and a
// name in double quotes is one word, blanks and all ("My Game v1.2.zip").
enum class Separators { kDos, kBlanks };

bool IsDelimiter(char c, Separators separators) {
  return IsBlank(c) ||
         (separators == Separators::kDos && (c == ',' || c == ';' || c == '='));
}

std::string TrimBlanks(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end && IsBlank(s[start])) ++start;
  while (end > start && IsBlank(s[end - 1])) --end;
  return std::string(s.substr(start, end - start));
}

std::vector<std::string> SplitWords(std::string_view text,
                                    Separators separators) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDelimiter(text[i], separators)) ++i;
    if (separators == Separators::kBlanks && i < text.size() &&
        text[i] == '"') {
      // The quotes go; a quote left open runs to the line's end.
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) close = text.size();
      words.emplace_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t start = i;
    while (i < text.size() && !IsDelimiter(text[i], separators)) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// NUL, or NUL with any extension, is the null device; CON is the screen.
bool IsDevice(std::string_view name, std::string_view device) {
  std::string upper = Upper(name);
  return upper == device || upper.rfind(std::string(device) + ".", 0) == 0;
}

// Everything up to and including the last '/'; empty for a bare name.
std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The lines of a batch file: CR LF, a lone CR and a lone LF each end one; a
// Ctrl-Z ends the file.
std::vector<std::string> BatchLines(std::string bytes) {
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

// A command line taken apart: the redirections removed from the text.
struct BuiltinInterpreter::Line {
  bool quiet = false;   // led by '@': not shown by a batch file with echo on
  std::string command;  // the rest, trimmed
  std::string output;   // the redirection of standard output, if any
  bool append = false;
  std::string input;
  std::string error;  // set when the line cannot be taken apart
};

// Standard output of one command: collected, then written to its
// redirection or shown on the screen when the command is done. A redirected
// file is created before the command runs, as DOS does.
class BuiltinInterpreter::Output {
 public:
  explicit Output(BuiltinInterpreter& shell) : shell_(shell) {}

  // "" or the message of the failure.
  std::string Open(const Line& line) {
    if (line.output.empty() || IsDevice(line.output, "CON")) return "";
    if (IsDevice(line.output, "NUL")) {
      null_ = true;
      return "";
    }
    Directory& directory = shell_.directory_;
    std::string path, found;
    if (std::optional<Error> refusal =
            TryDosPath(line.output, Wildcards::kRefused, &path))
      return MessageOf(*refusal);
    FsStatus status = directory.Resolve(path, &found);
    if (status == FsStatus::kPathNotFound) {
      status_ = status;
      return "Path not found";
    }
    if (status == FsStatus::kOk && line.append) {
      // The old bytes stay in front; a Ctrl-Z that ended them goes, as DOS
      // appends in its place.
      if (ReadWholeFile(directory, found, &text_) != FsStatus::kOk) {
        status_ = FsStatus::kOther;
        return "File creation error";
      }
      if (!text_.empty() && text_.back() == kCtrlZ) text_.pop_back();
    }
    status_ = directory.OpenForWriting(found, &file_);
    if (status_ != FsStatus::kOk) return "File creation error";
    return "";
  }

  // What goes to a file leaves in pieces of kPiece bytes and more, so that
  // a listing of a hundred thousand names is never held whole.
  void Write(std::string_view bytes) {
    text_ += bytes;
    if (file_ && !null_ && text_.size() >= kPiece) WritePiece();
  }
  // Room for `bytes` more, so that a long listing is not copied as it grows.
  void Reserve(size_t bytes) {
    text_.reserve(text_.size() + (file_ ? std::min(bytes, kPiece) : bytes));
  }

  // How making or writing the redirected file went.
  FsStatus status() const { return status_; }
  // Whether what is written goes nowhere (NUL).
  bool discarded() const { return null_; }

  // A command stopped by a name that is no name: what it wrote is dropped,
  // and the redirected file is not written.
  void Abandon() { abandoned_ = true; }

  // "" or the message of the failure.
  std::string Finish() {
    if (null_ || abandoned_) return "";
    if (!file_) {
      shell_.ShowOnScreen(text_);
      return "";
    }
    WritePiece();
    FsStatus status = written_;
    FsStatus closed = file_->Close();
    if (status == FsStatus::kOk) status = closed;
    status_ = status;
    if (status == FsStatus::kOk) return "";
    return status == FsStatus::kDiskFull ? "Insufficient disk space"
                                         : "Write failure";
  }

 private:
  BuiltinInterpreter& shell_;
  static constexpr size_t kPiece = size_t{1} << 16;

  // After a failed write nothing more is written: the first failure is the
  // command's.
  void WritePiece() {
    if (written_ == FsStatus::kOk && !text_.empty())
      written_ = file_->Write(text_.data(), text_.size());
    text_.clear();
  }

  bool null_ = false;
  bool abandoned_ = false;
  FsStatus written_ = FsStatus::kOk;
  FsStatus status_ = FsStatus::kOk;
  std::unique_ptr<FileHandle> file_;
  std::string text_;
};

BuiltinInterpreter::BuiltinInterpreter(Screen& screen, Directory& directory,
                                       Archiver& archiver)
    : screen_(screen), directory_(directory), archiver_(archiver) {}

std::vector<CommandFailure> BuiltinInterpreter::FlushChanges() {
  std::vector<CommandFailure> failures;
  for (const std::string& dir : written_dirs_) {
    for (ArchiveFailure& f : archiver_.FlushDirectory(dir)) {
      auto typed = typed_names_.find(f.archive_host_path);
      std::string subject =
          typed == typed_names_.end() ? f.archive_host_path : typed->second;
      if (typed == typed_names_.end())
        for (const PendingAdd& add : pending_)
          if (directory_.HostPath(add.found) == f.archive_host_path)
            subject = add.typed;
      failures.push_back({std::move(subject), std::move(f.reason)});
    }
  }
  written_dirs_.clear();
  typed_names_.clear();
  return failures;
}

std::vector<CommandResult> BuiltinInterpreter::FinishPending(
    const AddsProgress& progress) {
  std::vector<AddOutcome> outcomes = archiver_.FinishAdds(progress);
  std::vector<CommandResult> results;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    AddOutcome& outcome = outcomes[i];
    // The archive came in behind the directory's back; one refused is as
    // it was, which spares a look at each of a hundred thousand refused.
    if (outcome.added && i < pending_.size()) {
      directory_.Touched(pending_[i].found);
      typed_names_[directory_.HostPath(pending_[i].found)] =
          std::move(pending_[i].typed);
    }
    if (!outcome.added) {
      if (outcome.reason.empty())
        outcome.reason = "the archive could not be updated";
      results.push_back({kFailed, std::move(outcome.reason)});
    } else {
      CommandResult done;
      done.change = outcome.change;
      results.push_back(std::move(done));
    }
  }
  pending_.clear();
  return results;
}

CommandResult BuiltinInterpreter::Execute(std::string_view command_line) {
  return RunLine(command_line, nullptr);
}

CommandResult BuiltinInterpreter::RunLine(std::string_view text,
                                          std::string* chained) {
  Line line;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '@') {
    line.quiet = true;
    ++i;
  }
  std::string rest;
  rest.reserve(text.size() - i);
  while (i < text.size()) {
    char c = text[i];
    if (c == '|') {
      line.error = "Pipes are not supported";
      break;
    }
    if (c != '>' && c != '<') {
      rest += c;
      ++i;
      continue;
    }
    bool append = c == '>' && i + 1 < text.size() && text[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != '>' &&
           text[i] != '<' && text[i] != '|')
      ++i;
    if (i == start) {
      line.error = "Syntax error";
      break;
    }
    if (c == '>') {
      line.output = text.substr(start, i - start);
      line.append = append;
    } else {
      line.input = text.substr(start, i - start);
    }
  }
  line.command = TrimBlanks(rest);
  if (!line.error.empty()) return Fail(line.error);
  if (line.command.empty()) return {};
  return RunBuiltin(line, chained);
}

CommandResult BuiltinInterpreter::RunBuiltin(const Line& line,
                                             std::string* chained) {
  const std::string& command = line.command;
  size_t end = command.find_first_of(" \t,;=/");
  std::string word = command.substr(0, end);
  std::string rest = end == std::string::npos ? "" : command.substr(end);
  std::string upper = Upper(word);

  enum class Kind {
    kDir,
    kRename,
    kEcho,
    kEchoLiteral,
    kRem,
    kPkzip,
    kArchiver
  };
  Kind kind = Kind::kRem;
  // Another format's command is looked for only when the word is none of
  // the interpreter's own: each archive's batch runs three lines.
  ArchiveFormat archiver = ArchiveFormat::kNone;
  if (upper == "DIR") {
    kind = Kind::kDir;
  } else if (upper == "REN" || upper == "RENAME") {
    kind = Kind::kRename;
  } else if (upper == "ECHO") {
    kind = Kind::kEcho;
    // One delimiter after ECHO belongs to the command, the rest to the text.
    if (!rest.empty() && rest[0] != '/') rest.erase(0, 1);
  } else if (upper.rfind("ECHO.", 0) == 0) {
    // "ECHO." prints its text even when it reads ON or OFF, or an empty line.
    kind = Kind::kEchoLiteral;
    rest = word.substr(5) + rest;
  } else if (upper == "REM") {
    kind = Kind::kRem;
  } else if (upper == "PKZIP" || upper == "PKZIP.EXE") {
    kind = Kind::kPkzip;
  } else if ((archiver = FormatOfCommand(upper)) != ArchiveFormat::kNone) {
    kind = Kind::kArchiver;
  } else {
    std::string found = FindBatch(word);
    if (found.empty()) return Fail(kBadCommand);
    // DOS does not redirect a batch file's output; neither does this.
    if (chained) {
      *chained = found;
      return {};
    }
    return RunBatch(found);
  }
  if (kind == Kind::kRem) return {};

  // None of these commands reads its standard input; the file must only be
  // there to be read, as DOS opens it before the command runs.
  if (!line.input.empty() && !IsDevice(line.input, "NUL") &&
      !IsDevice(line.input, "CON")) {
    std::string path, found;
    std::unique_ptr<FileHandle> input;
    if (std::optional<Error> refusal =
            TryDosPath(line.input, Wildcards::kRefused, &path))
      return Fail(MessageOf(*refusal));
    if (directory_.Resolve(path, &found) != FsStatus::kOk ||
        directory_.OpenForReading(found, &input) != FsStatus::kOk)
      return Fail("File not found");
    input->Close();
  }
  Output out(*this);
  // A redirected file that could not be made or written whole fails the
  // command with the cause, for a stage that reads that file.
  auto redirection_failed = [&out, this](const std::string& message) {
    CommandResult failed = Fail(message);
    failed.output = out.status();
    return failed;
  };
  std::string failure = out.Open(line);
  if (!failure.empty()) return redirection_failed(failure);

  CommandResult result;
  switch (kind) {
    case Kind::kDir:
      result = Dir(SplitWords(rest, Separators::kDos), out);
      break;
    case Kind::kRename:
      result = Rename(SplitWords(rest, Separators::kDos), out);
      break;
    case Kind::kEcho:
      result = Echo(rest, out);
      break;
    case Kind::kEchoLiteral:
      out.Write(rest + "\r\n");
      break;
    case Kind::kPkzip:
      result = Pkzip(SplitWords(rest, Separators::kBlanks), out);
      break;
    case Kind::kArchiver:
      result =
          ArchiverCommand(archiver, SplitWords(rest, Separators::kBlanks), out);
      break;
    default:
      break;
  }
  failure = out.Finish();
  if (!failure.empty()) return redirection_failed(failure);
  return result;
}

std::string BuiltinInterpreter::FindBatch(std::string_view word) {
  std::string name;
  if (TryDosPath(word, Wildcards::kRefused, &name)) return "";
  std::string last = LastComponent(name);
  size_t point = last.rfind('.');
  if (point == std::string::npos) {
    name += ".BAT";
  } else if (last.substr(point) != ".BAT") {
    return "";
  }
  std::string found;
  if (directory_.Resolve(name, &found) != FsStatus::kOk) return "";
  return found;
}

CommandResult BuiltinInterpreter::RunBatch(std::string found) {
  // Every batch file starts with echo on; the state before it comes back
  // when it ends.
  bool echo_before = echo_;
  echo_ = true;
  CommandResult result;
  for (int chain = 0; !found.empty(); ++chain) {
    if (chain == kMaxChain) {
      result = Fail("Batch files start each other without end");
      break;
    }
    std::string bytes;
    if (ReadWholeFile(directory_, found, &bytes) != FsStatus::kOk) {
      result = Fail("Batch file missing");
      break;
    }
    found.clear();
    for (const std::string& text : BatchLines(std::move(bytes))) {
      std::string line = TrimBlanks(text);
      // Empty lines and labels do nothing.
      if (line.empty() || line[0] == ':') continue;
      if (echo_ && line[0] != '@') Say("> " + line);
      result = RunLine(line, &found);
      if (!found.empty()) break;
    }
  }
  echo_ = echo_before;
  return result;
}

CommandResult BuiltinInterpreter::Dir(const std::vector<std::string>& words,
                                      Output& out) {
  std::string pattern;
  for (const std::string& word : words) {
    // Switches may stand apart or follow a word: "*.ZIP/B/O:N".
    size_t slash = word.find('/');
    std::string head = word.substr(0, slash);
    if (!head.empty()) {
      if (!pattern.empty()) return Fail("Too many parameters - " + head);
      pattern = head;
    }
    while (slash != std::string::npos) {
      size_t next = word.find('/', slash + 1);
      std::string option =
          word.substr(slash, next == std::string::npos ? next : next - slash);
      std::string upper = Upper(option);
      if (upper != "/B" && upper != "/O" && upper != "/ON" && upper != "/O:N")
        return Fail("Invalid switch - " + option);
      slash = next;
    }
  }
  if (pattern.empty()) pattern = "*.*";
  if (std::optional<Error> refusal =
          TryDosPath(std::string(pattern), Wildcards::kAllowed, &pattern)) {
    out.Abandon();
    return Fail(MessageOf(*refusal));
  }
  std::string dir = DirectoryPart(pattern);
  std::string name = LastComponent(pattern);
  // As in DOS, a pattern without an extension matches any extension.
  if (name.empty()) name = "*.*";
  if (name.find('.') == std::string::npos) name += ".*";

  std::string found_dir;
  if (!dir.empty()) {
    std::string path = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
    if (directory_.Resolve(path, &found_dir) != FsStatus::kOk)
      return Fail("Path not found");
  }
  // The folder as the directory knows it: its table of names, read once for
  // the whole run and kept true by the run's own changes and after every
  // outside program, so that a folder of a hundred thousand archives is not
  // read a second time. A name no archive may bear is not listed (a control
  // byte would break the listing's lines); nor is a hidden file, whose name
  // would have no base before its point.
  // Most names listed are names of the folder's table, which holds at least
  // as many as are listed. Nothing here changes the folder until the
  // listing is written (the redirected file was made before).
  const CaseBlindNames* known = directory_.KnownNames(found_dir);
  Listing listing(known);
  if (known) listing.Reserve(known->size());
  if (directory_.VisitKnown(
          found_dir,
          [&name](std::string_view n) {
            return !n.empty() && n[0] != '.' && MatchesDosPattern(n, name) &&
                   !NameRefusal(n);
          },
          [&listing](const DirEntry& entry) {
            if (entry.regular) listing.Add(entry.name, entry.known);
          }) != FsStatus::kOk)
    return Fail("Path not found");
  out.Reserve(listing.LinesSize());
  listing.InOrder([&out](std::string_view listed) {
    out.Write(listed);
    out.Write("\r\n");
  });
  return {};
}

CommandResult BuiltinInterpreter::Rename(const std::vector<std::string>& words,
                                         Output& out) {
  if (words.size() < 2) return Fail("Required parameter missing");
  if (words.size() > 2) return Fail("Too many parameters - " + words[2]);
  std::string old_path, new_name;
  std::optional<Error> refusal =
      TryDosPath(words[0], Wildcards::kRefused, &old_path);
  if (!refusal) refusal = TryDosPath(words[1], Wildcards::kRefused, &new_name);
  if (refusal) {
    out.Abandon();
    return Fail(MessageOf(*refusal));
  }
  // The new name stays in the old one's directory.
  if (new_name.find('/') != std::string::npos) return Fail("Invalid parameter");
  std::string old_found;
  if (directory_.Resolve(old_path, &old_found) != FsStatus::kOk)
    return Fail(kDuplicateOrNotFound);
  std::string target = DirectoryPart(old_found) + new_name;
  std::string taken;
  if (directory_.Resolve(target, &taken) != FsStatus::kNotFound)
    return Fail(kDuplicateOrNotFound);
  switch (directory_.Rename(old_found, target)) {
    case FsStatus::kOk:
      return {};
    case FsStatus::kAccessDenied:
      return Fail("Access denied");
    case FsStatus::kNotFound:
    case FsStatus::kExists:
    default:
      return Fail(kDuplicateOrNotFound);
  }
}

CommandResult BuiltinInterpreter::Echo(std::string_view text, Output& out) {
  std::string upper = Upper(TrimBlanks(text));
  if (upper == "ON" || upper == "OFF") {
    echo_ = upper == "ON";
  } else if (upper.empty()) {
    out.Write(echo_ ? "ECHO is on\r\n" : "ECHO is off\r\n");
  } else {
    out.Write(std::string(text) + "\r\n");
  }
  return {};
}

CommandResult BuiltinInterpreter::Pkzip(const std::vector<std::string>& words,
                                        Output& out) {
  // Adding is what PKZIP does without an option, and the only thing it does
  // here.
  std::vector<std::string> names;
  for (const std::string& word : words) {
    if (Upper(word) == "-A" || Upper(word) == "/A") continue;
    if (!TakenAsName(word)) {
      std::string reason = "option not supported: " + word;
      out.Write("PKZIP: " + reason + "\r\n");
      return {kFailed, reason};
    }
    names.push_back(word);
  }
  return AddFiles("PKZIP", names, Missing::kMadeAsZip, out);
}

CommandResult BuiltinInterpreter::ArchiverCommand(
    ArchiveFormat format, const std::vector<std::string>& words, Output& out) {
  // The words of the format's command after its name ("A", "-Y") lead, in
  // any letter case; what follows is the archive and the files to add.
  const std::string_view command = FactsOf(format).dos_command;
  const std::string program(command.substr(0, command.find(' ')));
  const std::vector<std::string> verb =
      SplitWords(command.substr(program.size()), Separators::kBlanks);
  auto fail = [&out, &program](const std::string& reason) {
    out.Write(program + ": " + reason + "\r\n");
    return CommandResult{kFailed, reason};
  };
  for (size_t i = 0; i < verb.size(); ++i)
    if (i >= words.size() || Upper(words[i]) != verb[i])
      return fail("command not supported; it takes: " + std::string(command) +
                  " archive file...");
  std::vector<std::string> names(words.begin() + verb.size(), words.end());
  for (const std::string& name : names)
    if (!TakenAsName(name)) return fail("option not supported: " + name);
  return AddFiles(program, names, Missing::kNotFound, out);
}

bool BuiltinInterpreter::TakenAsName(const std::string& word) {
  if (!ReadsAsOption(word)) return true;
  if (word[0] != '-') return false;
  std::string path, found;
  if (TryArchiveNamePath(word, &path)) return false;
  return directory_.Resolve(path, &found) == FsStatus::kOk;
}

CommandResult BuiltinInterpreter::AddFiles(
    std::string_view program, const std::vector<std::string>& names,
    Missing missing, Output& out) {
  auto fail = [&out, program](const std::string& reason) {
    out.Write(std::string(program) + ": " + reason + "\r\n");
    return CommandResult{kFailed, reason};
  };
  if (names.size() < 2) return fail("no archive or no file to add named");
  // PKZIP's complaints about names are its own output, like the rest. It
  // takes names of any length.
  std::string path_error;
  auto checked = [&path_error](const std::string& name) {
    std::string path;
    if (std::optional<Error> refusal = TryArchiveNamePath(name, &path))
      path_error = std::string(MessageOf(*refusal)) + ": " + name;
    return path;
  };

  std::string archive = checked(names[0]);
  if (archive.empty()) return fail(path_error);
  if (missing == Missing::kMadeAsZip &&
      LastComponent(archive).find('.') == std::string::npos)
    archive += ".ZIP";
  // The name as typed, its letter case kept, finds the one of two archives
  // differing only in case that bears exactly that name; a new archive
  // gets the capitalised name, as before.
  std::string typed = archive;
  for (size_t i = 0; i < names[0].size() && i < typed.size(); ++i)
    if (typed[i] != '/') typed[i] = names[0][i];
  std::string archive_found;
  FsStatus status = directory_.Resolve(typed, &archive_found);
  if (status == FsStatus::kNotFound)
    status = directory_.Resolve(archive, &archive_found);
  if (status != FsStatus::kOk && status != FsStatus::kNotFound)
    return fail("path not found: " + names[0]);
  // Only a ZIP archive is made anew; another format's archiver adds to an
  // archive that is there.
  if (status == FsStatus::kNotFound && missing == Missing::kNotFound)
    return fail("archive not found: " + names[0]);

  std::vector<ArchiveMember> members;
  for (size_t i = 1; i < names.size(); ++i) {
    std::string path = checked(names[i]);
    if (path.empty()) return fail(path_error);
    std::string found;
    if (directory_.Resolve(path, &found) != FsStatus::kOk)
      return fail("file not found: " + names[i]);
    // Handed over as the bytes the directory has for the file, dated when
    // they were written: a file of the run's is what the run wrote under
    // that name (1.TXT's text, after the batch's rename), whatever stands
    // at the name by now, and no archiver opens it by its name.
    ArchiveMember member{"", LastComponent(path)};
    member.bytes.emplace();
    if (directory_.ReadMember(found, &*member.bytes, &member.mtime) !=
        FsStatus::kOk)
      return fail("file not found: " + names[i]);
    members.push_back(std::move(member));
  }
  std::string host = directory_.HostPath(archive_found);
  if (out.discarded() && status == FsStatus::kOk) {
    // Nobody reads PKZIP's messages: the update of the archive (which
    // exists, so that the directory's names stay as they are) goes on
    // while the next commands run.
    pending_.push_back({archive_found, names[0]});
    archiver_.BeginAdd(host, members);
    written_dirs_.insert(FolderOf(host));
    CommandResult handed_over;
    handed_over.pending = true;
    return handed_over;
  }
  std::string messages, reason;
  bool added = archiver_.Add(host, members, &messages, &reason);
  out.Write(messages);
  // The archive, new or rewritten, came in behind the directory's back;
  // it is the one entry that changed.
  directory_.Touched(archive_found);
  if (!added) {
    if (reason.empty()) reason = "the archive could not be updated";
    return fail(reason);
  }
  written_dirs_.insert(FolderOf(host));
  typed_names_[host] = names[0];
  CommandResult done;
  done.change = archiver_.last_change();
  return done;
}

CommandResult BuiltinInterpreter::Fail(const std::string& message) {
  Say(message);
  return {kFailed, message};
}

void BuiltinInterpreter::Say(std::string_view message) {
  screen_.PrintText(message);
  screen_.EndLine();
}

void BuiltinInterpreter::ShowOnScreen(std::string_view bytes) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    if (i > start) screen_.PrintText(bytes.substr(start, i - start));
    bool line_end = c == '\n' || (i + 1 < bytes.size() && bytes[i + 1] == '\n');
    if (line_end) {
      if (c == '\r') ++i;
      screen_.EndLine();
    } else {
      // A lone CR goes back to the start of the row.
      screen_.PlaceCursor(screen_.row(), 1);
    }
    start = i + 1;
  }
  if (start < bytes.size()) screen_.PrintText(bytes.substr(start));
}

}  // namespace veskar
