#include "run/format_guard.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "base/channels.h"
#include "base/error_stop.h"
#include "base/list_fields.h"
#include "base/overlay_directory.h"
#include "base/screen.h"
#include "base/text.h"
#include "base/working_list.h"
#include "shell/interpreter.h"

namespace veskar {
namespace {

constexpr int kWorkingListChannel = 1;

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

// A reading of the list: a format code, and for /DEF whether extended.
struct Reading {
  FormatCode code;
  bool extended;
  const char* looks_like;  // "the list looks like ..."
};

// Every reading, in the order that decides between readings that give the
// same text: a layout of fixed columns before the free ones, whose
// converters read such a list just as well.
constexpr Reading kReadings[] = {
    {FormatCode::kSf, false, "a SpitFire SFFILES.BBS"},
    {FormatCode::kPcb, false, "a PCBoard DIR##. list"},
    {FormatCode::kRbbs, false, "an RBBS ##.DIR list"},
    {FormatCode::kDef, false, "a FILES.BBS"},
    {FormatCode::kDef, true, "an extended FILES.BBS"},
};

bool IsReadingOf(const Reading& reading, const CommandLine& line) {
  return reading.code == line.code &&
         (line.code != FormatCode::kDef || reading.extended == line.extended);
}

// What the sysop types instead, given `line`.
std::string TryInstead(const Reading& reading, const CommandLine& line) {
  switch (reading.code) {
    case FormatCode::kPcb:
      return "/PCB";
    case FormatCode::kRbbs:
      return "/RBBS";
    case FormatCode::kSf:
      return "/SF";
    case FormatCode::kDef:
      break;
  }
  if (line.code != FormatCode::kDef)
    return reading.extended ? "/DEF --extended" : "/DEF";
  return reading.extended ? "--extended" : "/DEF without --extended";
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

// How many descriptions of `directory`'s FILELIST.DOC there are, and how
// many of them look misread: the one pass a list that reads well costs.
std::pair<size_t, size_t> CountMisread(Directory& directory) {
  Channels ch(directory);
  size_t all = 0, misread = 0;
  ch.OpenForReading(kWorkingListChannel, kWorkingList);
  while (!ch.AtEnd(kWorkingListChannel)) {
    std::string line = ch.ReadLine(kWorkingListChannel);
    ++all;
    std::string_view description(line);
    description.remove_prefix(
        std::min(description.size(), size_t{kDescriptionColumn - 1}));
    if (LookOf(description).LooksMisread()) ++misread;
  }
  ch.Close(kWorkingListChannel);
  return {all, misread};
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
// (the last entry of a name, as the check keeps it), read in memory; none
// when the reading fails.
std::optional<std::unordered_map<std::string, std::string>> ReadAs(
    Directory& directory, const CommandLine& given, const Reading& reading) {
  OverlayDirectory memory(directory);
  Screen screen;
  Channels channels(memory);
  NoArchiver no_archiver;
  BuiltinInterpreter commands(screen, memory, no_archiver);
  Workplace w{screen, channels, commands};
  w.options.list_is_path = given.list_is_path;
  CommandLine line = given;
  line.code = reading.code;
  line.extended = reading.extended;
  std::unordered_map<std::string, std::string> descriptions;
  try {
    ConvertList(w, line);
    Described lines = ReadWorkingList(memory);
    descriptions.reserve(lines.size());
    for (auto& [name, description] : lines)
      descriptions[std::move(name)] = std::move(description);
  } catch (const ErrorStop&) {
    channels.CloseAllQuietly();
    return std::nullopt;
  }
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
// size", "5 of 6 descriptions are empty or begin with a size".
std::string WhatWasSeen(const std::vector<DescriptionLook>& looks) {
  size_t misread = 0, empty = 0, first = 0, later = 0;
  bool seen[std::size(kFieldReaders)] = {};
  for (const DescriptionLook& look : looks) {
    if (!look.LooksMisread()) continue;
    ++misread;
    if (look.empty) {
      ++empty;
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
  return std::to_string(misread) + " of " + std::to_string(looks.size()) +
         " descriptions " + Alternatives(ways);
}

}  // namespace

DescriptionLook LookOf(std::string_view description) {
  DescriptionLook look;
  size_t at = SkipSpace(description, 0);
  if (at == description.size()) {
    look.empty = true;
    return look;
  }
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

std::string MisreadingOf(Directory& directory, const CommandLine& line) {
  Described given;
  try {
    auto [all, misread] = CountMisread(directory);
    if (!Most(misread, all)) return "";
    given = ReadWorkingList(directory);
  } catch (const ErrorStop&) {
    // The stage that reads the working list next stops the run for it, in
    // its place.
    return "";
  }
  std::vector<DescriptionLook> looks;
  for (const auto& [name, description] : given)
    looks.push_back(LookOf(description));

  // The reading that fits best: the fewest misread descriptions of the
  // archives about to be written, among those that are not mostly so, and
  // of those the one that takes in the most of the entries' text.
  const Reading* best = nullptr;
  size_t best_misread = 0, best_text = 0;
  for (const Reading& reading : kReadings) {
    if (IsReadingOf(reading, line)) continue;
    auto other = ReadAs(directory, line, reading);
    if (!other) continue;
    size_t other_misread = 0, text = 0;
    for (const auto& [name, description] : given) {
      auto it = other->find(name);
      if (it == other->end() || LookOf(it->second).LooksMisread()) {
        ++other_misread;
        continue;
      }
      text += TextBytes(it->second);
    }
    if (Most(other_misread, given.size())) continue;
    if (!best || text > best_text ||
        (text == best_text && other_misread < best_misread)) {
      best = &reading;
      best_misread = other_misread;
      best_text = text;
    }
  }
  if (!best) return "";
  return WhatWasSeen(looks) + "; the list looks like " + best->looks_like +
         ": try " + TryInstead(*best, line);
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
