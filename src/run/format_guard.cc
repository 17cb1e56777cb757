#include "run/format_guard.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "base/archive_name.h"
#include "base/case_blind_names.h"
#include "base/channels.h"
#include "base/dos_name.h"
#include "base/error_stop.h"
#include "base/list_fields.h"
#include "base/memory_file.h"
#include "base/overlay_directory.h"
#include "base/screen.h"
#include "base/text.h"
#include "base/working_list.h"
#include "run/list_layouts.h"
#include "shell/interpreter.h"

namespace veskar {
namespace {

constexpr int kWorkingListChannel = 1;
constexpr int kListChannel = 2;

// The fewest bytes of a list line's tail that a description must begin
// with to be taken as read from there, unless it is shorter: a description
// that came from the lines after its entry line may share a byte or two
// with that line's end by chance.
constexpr size_t kLeastTail = 3;

using fields::IsSpace;
using fields::SkipSpace;
using fields::SkipWord;

// Without its unit a number is as likely the description's own ("100
// games") as a size field.
size_t SizeField(std::string_view s, size_t at) {
  return fields::Size(s, at, fields::Unit::kRequired);
}

struct FieldReader {
  Field field;
  size_t (*read)(std::string_view s, size_t at);
};
constexpr FieldReader kFieldReaders[] = {{Field::kDate, fields::Date},
                                         {Field::kTime, fields::Time},
                                         {Field::kSize, SizeField},
                                         {Field::kCounter, fields::Counter}};

// Whether a reading takes the description from a fixed column, where it
// may cut a word of a list of another layout.
bool CutsAtAColumn(const ListLayout& reading) {
  return reading.description_column > 0;
}

// Every reading, in the order that decides between readings that give the
// same text: a layout of fixed columns before the free ones, whose
// converters read such a list just as well; of two fixed ones, the one
// whose description begins later, which gives the same text with less of
// the columns before it (a reading one column earlier takes in the blank
// that ends them); otherwise in the table's order.
std::vector<const ListLayout*> Readings() {
  std::vector<const ListLayout*> readings;
  for (const ListLayout& layout : ListLayouts()) readings.push_back(&layout);
  std::stable_sort(readings.begin(), readings.end(),
                   [](const ListLayout* a, const ListLayout* b) {
                     if (CutsAtAColumn(*a) != CutsAtAColumn(*b))
                       return CutsAtAColumn(*a);
                     return a->description_column > b->description_column;
                   });
  return readings;
}

// What the sysop types instead of `line` for `reading`.
std::string TryInstead(const ListLayout& reading, const CommandLine& line) {
  if (reading.code == line.code)
    return reading.extended ? "--extended"
                            : std::string(reading.code) + " without --extended";
  return std::string(reading.code) + (reading.extended ? " --extended" : "");
}

// The working-list lines of `directory`'s FILELIST.DOC, each as its name in
// capitals and its description.
using Described = std::vector<std::pair<std::string, std::string>>;

Described ReadWorkingList(Directory& directory) {
  Channels ch(directory);
  Described lines;
  ch.OpenForReading(kWorkingListChannel, kWorkingList);
  while (!ch.AtEnd(kWorkingListChannel)) {
    std::string line = ch.ReadLine(kWorkingListChannel);
    lines.emplace_back(Upper(WorkingListName(line)),
                       WorkingListDescription(line));
  }
  ch.Close(kWorkingListChannel);
  return lines;
}

// Whose file the list of `line` is, for a channel.
Whose WhoseList(const CommandLine& line) {
  return line.list_is_path ? Whose::kSysopsPath : Whose::kSysops;
}

// The entry lines of the sysop's list, by their names whatever their letter
// case: where each entry's description is looked for in its list line. The
// last line of a name is the one kept, as the check keeps the last entry.
// The lines stand back to back in one block, the names in a table of their
// own, as the check keeps a listing of a hundred thousand names.
class ListLines {
 public:
  ListLines(Directory& directory, const CommandLine& line) {
    Channels ch(directory);
    ch.OpenForReading(kListChannel, line.list_name, WhoseList(line));
    std::string text;
    while (!ch.AtEnd(kListChannel)) {
      ch.ReadLine(kListChannel, &text);
      // A line that begins with a blank or a tab continues an entry.
      if (text.empty() || IsSpace(text[0])) continue;
      const Span span{block_.size(), text.size()};
      block_ += text;
      // A /DEF name runs to a blank, an extended FILES.BBS's to a blank or
      // a tab: the working list holds the one its reading takes.
      const NameField name = ReadNameField(text);
      const NameField short_name = ReadNameField(text, NameEnd::kBlankOrTab);
      names_.Add(name.name);
      spans_.push_back(span);
      if (short_name.name != name.name) {
        names_.Add(short_name.name);
        spans_.push_back(span);
      }
    }
    ch.Close(kListChannel);
  }
  // The line that entry `name` begins on; empty when there is none.
  std::string_view Of(std::string_view name) const {
    uint32_t last = CaseBlindNames::kNone;
    names_.ForEachTwin(name, [&last](uint32_t i) {
      last = i;
      return true;
    });
    if (last == CaseBlindNames::kNone) return {};
    return std::string_view(block_).substr(spans_[last].offset,
                                           spans_[last].length);
  }

 private:
  struct Span {
    size_t offset;
    size_t length;
  };
  std::string block_;
  CaseBlindNames names_;
  std::vector<Span> spans_;  // by the index of a name in names_
};

// How many descriptions of `directory`'s FILELIST.DOC there are, and how
// many of them look misread: the one pass a list that reads well costs,
// with the one of `list`, given when the reading cuts at a column.
std::pair<size_t, size_t> CountMisread(Directory& directory,
                                       const ListLines* list) {
  Channels ch(directory);
  size_t all = 0, misread = 0;
  ch.OpenForReading(kWorkingListChannel, kWorkingList);
  while (!ch.AtEnd(kWorkingListChannel)) {
    std::string line = ch.ReadLine(kWorkingListChannel);
    ++all;
    std::string_view description(line);
    description.remove_prefix(
        std::min(description.size(), size_t{kDescriptionColumn - 1}));
    bool looks_misread = LookOf(description).LooksMisread();
    if (!looks_misread && list)
      looks_misread = BeginsInsideAWord(list->Of(WorkingListName(line)),
                                        WorkingListDescription(line));
    if (looks_misread) ++misread;
  }
  ch.Close(kWorkingListChannel);
  return {all, misread};
}

// A file read through a channel once from its start to its end without
// the error stop: a read that fails ends the file there for the channel,
// and the failure is noted for the reader to ask about afterwards.
class OnePassFile : public FileHandle {
 public:
  OnePassFile(FileHandle& file, std::optional<Error>* failure)
      : file_(file), failure_(failure) {}
  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    if (*failure_) return FsStatus::kOk;
    if (file_.Read(buffer, capacity, got) != FsStatus::kOk) {
      *got = 0;
      *failure_ = Error::kUnprintable;  // what a channel stops with
    }
    return FsStatus::kOk;
  }
  FsStatus Write(const char*, size_t) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus Size(uint64_t* size) override { return file_.Size(size); }
  // The file it reads is closed with the directory that opened it.
  FsStatus Close() override { return FsStatus::kOk; }

 private:
  FileHandle& file_;
  std::optional<Error>* failure_;
};

// The files the guard reads, the working list and the sysop's list, and a
// directory of those files alone. Only opening and reading them can fail,
// and neither throws: the opening returns the error a channel would stop
// with, a failed read is noted (ReadFailure) and ends the file. Nothing is
// written here: a reading writes in an overlay above.
class TakenFiles : public Directory {
 public:
  // Opens `name` in `from` as a channel opens it for `whose`, to be read
  // here once from its start to its end, as it comes: the error a channel
  // would stop with when it cannot be opened, or none.
  std::optional<Error> TryOpen(Directory& from, std::string_view name,
                               Whose whose) {
    std::string path;
    std::unique_ptr<FileHandle> file;
    if (std::optional<Error> error = TryOpenIn(from, name, whose, &path, &file))
      return error;
    files_[Upper(path)] = {path, {}, std::move(file)};
    return std::nullopt;
  }

  // The same, the whole file read into memory now, for readings that read
  // it again and again: the error of the opening or the reading, or none.
  std::optional<Error> TryTake(Directory& from, std::string_view name,
                               Whose whose) {
    std::string path;
    std::unique_ptr<FileHandle> file;
    if (std::optional<Error> error = TryOpenIn(from, name, whose, &path, &file))
      return error;
    std::string bytes;
    if (uint64_t size = 0; file->Size(&size) == FsStatus::kOk)
      bytes.reserve(size);
    char buffer[1 << 16];
    for (size_t got = 1; got > 0;) {
      if (file->Read(buffer, sizeof buffer, &got) != FsStatus::kOk)
        return Error::kUnprintable;
      bytes.append(buffer, got);
    }
    files_[Upper(path)] = {path, std::move(bytes), nullptr};
    return std::nullopt;
  }

  // The read that ended a file opened with TryOpen before its end, if one
  // did.
  std::optional<Error> ReadFailure() const { return read_failure_; }

  FsStatus Resolve(const std::string& path, std::string* found) override {
    auto taken = files_.find(Upper(path));
    *found = taken == files_.end() ? path : taken->second.name;
    return taken == files_.end() ? FsStatus::kNotFound : FsStatus::kOk;
  }
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override {
    auto taken = files_.find(Upper(found));
    if (taken == files_.end()) return FsStatus::kNotFound;
    if (taken->second.open)
      *file =
          std::make_unique<OnePassFile>(*taken->second.open, &read_failure_);
    else
      *file = std::make_unique<MemoryFile>(&taken->second.bytes);
    return FsStatus::kOk;
  }
  FsStatus OpenForWriting(const std::string&,
                          std::unique_ptr<FileHandle>*) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus Remove(const std::string&) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus Rename(const std::string&, const std::string&) override {
    return FsStatus::kAccessDenied;
  }
  FsStatus List(const std::string&, std::vector<DirEntry>* entries) override {
    entries->clear();
    for (const auto& [key, taken] : files_) entries->push_back({taken.name});
    return FsStatus::kOk;
  }
  std::string HostPath(const std::string&) override { return ""; }

 private:
  // Opens `name` in `from` as a channel opens it for `whose`; `*path` is
  // the name a channel asks for.
  static std::optional<Error> TryOpenIn(Directory& from, std::string_view name,
                                        Whose whose, std::string* path,
                                        std::unique_ptr<FileHandle>* file) {
    // A Linux path names its file exactly; a DOS name is found whatever
    // its letter case on disk.
    *path = name;
    std::string found = *path;
    FsStatus status = FsStatus::kOk;
    if (whose != Whose::kSysopsPath) {
      if (std::optional<Error> refusal =
              TryDosPath(name, Wildcards::kRefused, path))
        return refusal;
      status = from.Resolve(*path, &found);
    }
    if (status == FsStatus::kOk)
      status = whose == Whose::kOwn ? from.OpenForReading(found, file)
                                    : from.OpenListForReading(found, file);
    if (status != FsStatus::kOk) return ReadOpenErrorOf(status);
    return std::nullopt;
  }

  struct Taken {
    std::string name;  // as a channel asks for it
    std::string bytes;
    std::unique_ptr<FileHandle> open;  // read as it comes instead (TryOpen)
  };
  // By the name in capitals, as names are found whatever their case.
  std::unordered_map<std::string, Taken> files_;
  std::optional<Error> read_failure_;
};

// The entry lines of the list of `line`, read from `directory` once; none
// when it cannot be read.
std::optional<ListLines> TryListLines(Directory& directory,
                                      const CommandLine& line) {
  TakenFiles list;
  if (list.TryOpen(directory, line.list_name, WhoseList(line)))
    return std::nullopt;
  ListLines lines(list, line);
  if (list.ReadFailure()) return std::nullopt;
  return lines;
}

// The other readings never reach an archive: their commands are the
// compaction's rename alone.
class NoArchiver : public Archiver {
 public:
  bool Add(const std::string&, const std::vector<ArchiveMember>&, std::string*,
           std::string* reason) override {
    *reason = "no archive is written while the list is read again";
    return false;
  }
  std::vector<ArchiveFailure> FlushDirectory(const std::string&) override {
    return {};
  }
};

// The descriptions `reading` gives the list, by archive name in capitals
// (the last entry of a name, as the check keeps it), read in memory from
// the files `taken`, where nothing can fail.
std::unordered_map<std::string, std::string> ReadAs(Directory& taken,
                                                    const CommandLine& given,
                                                    const ListLayout& reading) {
  OverlayDirectory memory(taken);
  Screen screen;
  Channels channels(memory);
  NoArchiver no_archiver;
  BuiltinInterpreter commands(screen, memory, no_archiver);
  Workplace w{screen, channels, commands};
  w.options.list_is_path = given.list_is_path;
  CommandLine line = given;
  line.code = reading.code;
  line.extended = reading.extended;
  ConvertList(w, line);
  Described lines = ReadWorkingList(memory);
  std::unordered_map<std::string, std::string> descriptions;
  descriptions.reserve(lines.size());
  for (auto& [name, description] : lines)
    descriptions[std::move(name)] = std::move(description);
  return descriptions;
}

// Most of them, and at least three.
bool Most(size_t some, size_t all) { return some >= 3 && some * 2 > all; }

// The description's own text, as a measure of how much of each entry a
// reading takes in: every byte but blanks, tabs and the "|" and "+" that
// mark continuation lines.
size_t TextBytes(std::string_view description) {
  size_t n = 0;
  for (char c : description)
    if (!IsSpace(c) && c != '|' && c != '+') ++n;
  return n;
}

const char* FieldName(Field field) {
  switch (field) {
    case Field::kDate:
      return "a date";
    case Field::kTime:
      return "a time";
    case Field::kSize:
      return "a size";
    case Field::kCounter:
      return "a download counter";
    case Field::kNone:
      break;
  }
  return "";
}

// "a date or a size", "a date, a time or a size".
std::string Alternatives(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

// What the guard saw: "841 of 841 descriptions begin with a date or a
// size", "5 of 6 descriptions are empty or begin with a size", "6 of 6
// descriptions begin in the middle of a word".
std::string WhatWasSeen(const std::vector<DescriptionLook>& looks) {
  size_t misread = 0, empty = 0, first = 0, later = 0, cut = 0;
  bool seen[std::size(kFieldReaders)] = {};
  for (const DescriptionLook& look : looks) {
    if (!look.LooksMisread()) continue;
    ++misread;
    if (look.empty) {
      ++empty;
      continue;
    }
    if (look.field == Field::kNone) {
      ++cut;
      continue;
    }
    ++(look.field_first ? first : later);
    for (size_t k = 0; k < std::size(kFieldReaders); ++k)
      if (kFieldReaders[k].field == look.field) seen[k] = true;
  }
  std::vector<std::string> fields;
  for (size_t k = 0; k < std::size(kFieldReaders); ++k)
    if (seen[k]) fields.push_back(FieldName(kFieldReaders[k].field));
  std::vector<std::string> ways;
  if (empty > 0) ways.push_back("are empty");
  if (first > 0 && later > 0) {
    ways.push_back("begin with " + Alternatives(fields) +
                   " or hold one in their first words");
  } else if (first > 0) {
    ways.push_back("begin with " + Alternatives(fields));
  } else if (later > 0) {
    ways.push_back("hold " + Alternatives(fields) + " in their first words");
  }
  if (cut > 0) ways.push_back("begin in the middle of a word");
  return std::to_string(misread) + " of " + std::to_string(looks.size()) +
         " descriptions " + Alternatives(ways);
}

// Letters and digits: those of ASCII, and the bytes from 80h up, the
// letters of code page 437 and the bytes of every UTF-8 character beyond
// ASCII.
bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
         (b >= 'a' && b <= 'z') || b >= 0x80;
}

// The length of the longest tail of `text` that `start` begins with: the
// prefix function of `start` run over `text`, one pass over each, whatever
// the lines hold.
size_t LongestTailBeginning(std::string_view text, std::string_view start) {
  start = start.substr(0, text.size());
  if (start.empty()) return 0;
  // border[i]: the longest proper prefix of start[0..i] that ends it too.
  std::vector<size_t> border(start.size(), 0);
  for (size_t i = 1, k = 0; i < start.size(); ++i) {
    while (k > 0 && start[i] != start[k]) k = border[k - 1];
    if (start[i] == start[k]) ++k;
    border[i] = k;
  }
  size_t matched = 0;
  for (char c : text) {
    while (matched > 0 && (matched == start.size() || c != start[matched]))
      matched = border[matched - 1];
    if (c == start[matched]) ++matched;
  }
  return matched;
}

}  // namespace

DescriptionLook LookOf(std::string_view description,
                       std::string_view list_line) {
  DescriptionLook look;
  size_t at = SkipSpace(description, 0);
  if (at == description.size()) {
    look.empty = true;
    return look;
  }
  look.cut = !list_line.empty() && BeginsInsideAWord(list_line, description);
  for (int word = 0; word < kWordsLooked && at < description.size(); ++word) {
    for (const FieldReader& reader : kFieldReaders) {
      if (reader.read(description, at) == fields::kNoField) continue;
      look.field = reader.field;
      look.field_first = word == 0;
      return look;
    }
    at = SkipSpace(description, SkipWord(description, at));
  }
  return look;
}

bool BeginsInsideAWord(std::string_view list_line,
                       std::string_view description) {
  description.remove_prefix(SkipSpace(description, 0));
  if (description.empty() || !IsWordByte(description[0])) return false;
  // The converters keep a line's trailing blanks, or end its piece with
  // one, or drop them before the next line's text joins.
  size_t end = list_line.size();
  while (end > 0 && IsSpace(list_line[end - 1])) --end;
  const std::string_view text = list_line.substr(0, end);
  const size_t tail = LongestTailBeginning(text, description);
  if (tail == 0 || tail < std::min(kLeastTail, description.size()))
    return false;
  const size_t start = text.size() - tail;
  return start > 0 && IsWordByte(text[start - 1]);
}

std::string MisreadingOf(Directory& directory, const CommandLine& line) {
  const ListLayout* layout = LayoutOf(line.code, line.extended);
  if (!layout) return "";
  // A working list that cannot be read stops the run in the stage that
  // reads it next, in its place; a list that cannot be read again leaves
  // the run as it would be without the guard. A list that reads well is
  // read as it comes, once.
  std::optional<ListLines> list;
  if (CutsAtAColumn(*layout) && !(list = TryListLines(directory, line)))
    return "";
  TakenFiles working;
  if (working.TryOpen(directory, kWorkingList, Whose::kOwn)) return "";
  auto [all, misread] = CountMisread(working, list ? &*list : nullptr);
  if (working.ReadFailure() || !Most(misread, all)) return "";
  Described given;
  {
    TakenFiles again;
    if (again.TryOpen(directory, kWorkingList, Whose::kOwn)) return "";
    given = ReadWorkingList(again);
    if (again.ReadFailure()) return "";
  }
  // The other readings of fixed columns are looked at in the list too.
  if (!list && !(list = TryListLines(directory, line))) return "";
  // The list once more, in memory, which every other reading reads twice.
  TakenFiles taken;
  if (taken.TryTake(directory, line.list_name, WhoseList(line))) return "";

  // The look of a description that `reading` gave entry `name`.
  auto look_of = [&list](const ListLayout& reading, const std::string& name,
                         std::string_view description) {
    return LookOf(description,
                  CutsAtAColumn(reading) ? list->Of(name) : std::string_view());
  };
  std::vector<DescriptionLook> looks;
  for (const auto& [name, description] : given)
    looks.push_back(look_of(*layout, name, description));

  // The reading that fits best: the fewest misread descriptions of the
  // archives about to be written, among those that are not mostly so, and
  // of those the one that takes in the most of the entries' text.
  const ListLayout* best = nullptr;
  size_t best_misread = 0, best_text = 0;
  for (const ListLayout* reading : Readings()) {
    if (reading == layout) continue;
    const auto other = ReadAs(taken, line, *reading);
    size_t other_misread = 0, text = 0;
    for (const auto& [name, description] : given) {
      auto it = other.find(name);
      if (it == other.end() ||
          look_of(*reading, name, it->second).LooksMisread()) {
        ++other_misread;
        continue;
      }
      text += TextBytes(it->second);
    }
    if (Most(other_misread, given.size())) continue;
    if (!best || text > best_text ||
        (text == best_text && other_misread < best_misread)) {
      best = reading;
      best_misread = other_misread;
      best_text = text;
    }
  }
  if (!best) return "";
  return WhatWasSeen(looks) + "; the list looks like " +
         std::string(best->looks_like) + ": try " + TryInstead(*best, line);
}

GuardedOutcome RunStagesInFormat(Workplace& w, const CommandLine& line,
                                 OnMisreading on) {
  GuardedOutcome outcome;
  outcome.run = RunStages(w, line, [&](Workplace& at) {
    outcome.misreading = MisreadingOf(at.channels.directory(), line);
    outcome.stopped = !outcome.misreading.empty() && on == OnMisreading::kStop;
    return !outcome.stopped;
  });
  return outcome;
}

}  // namespace veskar
