#include "run/import.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <unordered_set>

#include "archive/formats.h"
#include "base/archive_name.h"
#include "base/cp437.h"
#include "base/dos_name.h"
#include "base/path.h"
#include "base/text.h"
#include "run/list_replacement.h"

namespace veskar {
namespace {

// The description files an archive may hold at its top, in the order
// they are taken.
constexpr std::string_view kDescriptionFiles[] = {"FILE_ID.DIZ", "DESC.SDI"};
// A larger FILE_ID.DIZ is no description: the import of its archive fails
// rather than reading it whole.
constexpr uint64_t kLargestRead = 1 << 20;

struct ListLine {
  std::string text;      // without its line end
  std::string_view raw;  // with it, as it stands in the list
  bool begins_entry = false;
  std::string key;  // the entry's name in capitals
};

// The list's lines as its readers part them: CR LF, LF or a lone CR ends
// one. A line that begins with neither a blank nor a tab begins an entry.
std::vector<ListLine> LinesOf(std::string_view list) {
  std::vector<ListLine> lines;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = list.size();
    ListLine line;
    line.text = list.substr(start, end - start);
    if (!line.text.empty() && line.text[0] != ' ' && line.text[0] != '\t') {
      line.begins_entry = true;
      line.key = Upper(ReadNameField(line.text, NameEnd::kBlankOrTab).name);
    }
    if (end < list.size() && list[end] == '\r') ++end;
    if (end < list.size() && list[end] == '\n') ++end;
    line.raw = list.substr(start, end - start);
    lines.push_back(std::move(line));
    start = end;
  }
  return lines;
}

// The list's own line end: that of its first line, CR LF where it has none.
std::string_view LineEndOf(std::string_view list) {
  const size_t end = list.find_first_of("\r\n");
  if (end == std::string_view::npos) return "\r\n";
  if (list[end] == '\n') return "\n";
  return end + 1 < list.size() && list[end + 1] == '\n' ? "\r\n" : "\r";
}

// Whether every entry's name comes after the one before it.
bool SortedByName(const std::vector<ListLine>& lines) {
  const std::string* last = nullptr;
  for (const ListLine& line : lines) {
    if (!line.begins_entry || line.key.empty()) continue;
    if (last && line.key < *last) return false;
    last = &line.key;
  }
  return true;
}

std::string DateOf(const struct timespec& mtime) {
  struct tm local;
  localtime_r(&mtime.tv_sec, &local);
  char date[40];
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", local.tm_mon + 1,
                local.tm_mday, local.tm_year % 100);
  return date;
}

struct NewEntry {
  std::string key;
  std::string archive;
  std::vector<std::string> lines;  // as they go into the list
  std::string shown;  // the same in CP437, for the report, which shows it
  std::string note;
  int64_t line = 0;  // where it stands in the new list, from 1
};

// What the list lacks of `archive`, or why it cannot be given an entry:
// false with `*fate` and `*detail` for the report.
bool EntryFor(Directory& directory, Archiver& archiver,
              const std::string& archive, const ImportRequest& request,
              const ContinuationStyle& style, NewEntry* entry, Fate* fate,
              std::string* detail) {
  const std::string host = directory.HostPath(archive);
  std::optional<std::string> bytes;
  std::string_view took;
  for (std::string_view file : kDescriptionFiles) {
    std::string reason;
    if (!archiver.ReadEntry(host, file, kLargestRead, &bytes, &reason)) {
      *fate = Fate::kFailed;
      *detail = "not imported: " + reason;
      return false;
    }
    took = file;
    if (bytes) break;
  }
  if (!bytes) {
    *fate = Fate::kUnlisted;
    *detail = "no FILE_ID.DIZ to import";
    return false;
  }
  CleanedDiz diz = CleanDiz(*bytes);
  if (diz.lines.empty()) {
    *fate = Fate::kUnlisted;
    *detail = std::string(took) + " is empty, nothing to import";
    return false;
  }
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *fate = Fate::kFailed;
    *detail = "not imported: not a regular file";
    return false;
  }
  ArchiveFacts facts{archive, static_cast<uint64_t>(st.st_size),
                     DateOf(st.st_mtim)};
  entry->archive = archive;
  entry->key = Upper(archive);
  entry->lines = request.layout->write_entry(facts, diz, style, request.width);
  for (const std::string& line : entry->lines) entry->shown += line + "\r\n";
  if (request.utf8)
    for (std::string& line : entry->lines) line = Cp437ToUtf8(line);
  if (took != kDescriptionFiles[0]) entry->note = "from " + std::string(took);
  if (diz.cut) {
    if (!entry->note.empty()) entry->note += "; ";
    entry->note += std::string(took) + " cut to " +
                   std::to_string(diz.lines.size()) + " lines";
  }
  return true;
}

// The list with the new entries: each in its place by name where the list
// is sorted, otherwise all at the end, in name order. Sets each entry's
// line number.
std::string NewList(std::string_view old, std::vector<NewEntry>& added) {
  const std::vector<ListLine> lines = LinesOf(old);
  const std::string_view eol = LineEndOf(old);
  const bool sorted = SortedByName(lines);
  std::string out;
  int64_t number = 0;
  size_t next = 0;
  auto put = [&](NewEntry& entry) {
    entry.line = number + 1;
    for (const std::string& line : entry.lines) {
      out.append(line).append(eol);
      ++number;
    }
  };
  // The old bytes stay as they are, line ends and all, around the new
  // entries.
  for (const ListLine& line : lines) {
    if (sorted && line.begins_entry && !line.key.empty())
      while (next < added.size() && added[next].key < line.key)
        put(added[next++]);
    out.append(line.raw);
    ++number;
  }
  // A last line without its end gets one before an entry follows it.
  if (!out.empty() && out.back() != '\n' && out.back() != '\r' &&
      next < added.size())
    out.append(eol);
  while (next < added.size()) put(added[next++]);
  return out;
}

FsStatus ReadList(Directory& directory, const std::string& found,
                  std::string* bytes) {
  std::unique_ptr<FileHandle> file;
  FsStatus status = directory.OpenListForReading(found, &file);
  if (status != FsStatus::kOk) return status;
  char buffer[1 << 16];
  for (;;) {
    size_t got = 0;
    status = file->Read(buffer, sizeof buffer, &got);
    if (status != FsStatus::kOk || got == 0) break;
    bytes->append(buffer, got);
  }
  file->Close();
  return status;
}

}  // namespace

void ForEachArchive(Directory& directory,
                    const std::function<void(const std::string&)>& visit) {
  // From the directory's table of names, which the run's own changes keep
  // true: a folder of a hundred thousand archives is not read again, nor
  // held as entries. A name that is no ZIP's has its head read after the
  // walk of the table.
  std::vector<DirEntry> others;
  directory.VisitKnown(
      "", [](std::string_view) { return true; },
      [&](const DirEntry& e) {
        if (!e.regular) return;
        if (e.name.size() > 4 &&
            SameNameIgnoringCase(
                std::string_view(e.name).substr(e.name.size() - 4), ".ZIP"))
          visit(e.name);
        else if (!e.symlink && !e.name.starts_with('.'))
          others.push_back(e);
      });
  for (const DirEntry& e : others) {
    std::string head;
    if (directory.ReadHead(e.name, kSignatureBytes, &head) == FsStatus::kOk &&
        FormatOfFile(head, [&](size_t size, std::string* bytes) {
          return directory.ReadHead(e.name, size, bytes) == FsStatus::kOk;
        }) != ArchiveFormat::kNone)
      visit(e.name);
  }
}

std::vector<std::string> ArchivesOf(Directory& directory) {
  std::vector<std::string> archives;
  ForEachArchive(directory,
                 [&](const std::string& name) { archives.push_back(name); });
  // In the order of the names in capitals (without making them), names
  // that differ only in case in byte order.
  const auto upper_less = [](char x, char y) {
    return static_cast<unsigned char>(UpperByte(x)) <
           static_cast<unsigned char>(UpperByte(y));
  };
  std::sort(archives.begin(), archives.end(),
            [&](const std::string& a, const std::string& b) {
              if (SameNameIgnoringCase(a, b)) return a < b;
              return std::lexicographical_compare(a.begin(), a.end(), b.begin(),
                                                  b.end(), upper_less);
            });
  return archives;
}

ImportOutcome ImportUnlisted(Directory& directory, Archiver& archiver,
                             RunJournal* journal, const ImportRequest& request,
                             RunLog* log,
                             const std::function<void()>& between_archives) {
  if (!request.layout || !request.layout->write_entry) return {};
  std::string found = request.list_name;
  if (!request.list_is_path &&
      directory.Resolve(DosPath(request.list_name, Wildcards::kRefused),
                        &found) != FsStatus::kOk)
    return {};  // the conversion names the missing list
  std::string old;
  if (ReadList(directory, found, &old) != FsStatus::kOk) return {};

  ImportOutcome outcome;
  std::unordered_set<std::string> listed;
  for (const ListLine& line : LinesOf(old))
    if (line.begins_entry) listed.insert(line.key);
  const ContinuationStyle style = request.layout->continuation_lines
                                      ? StyleOfList(old)
                                      : ContinuationStyle{};
  const std::string list_key = Upper(LastComponent(found));

  std::vector<NewEntry> added;
  for (const std::string& archive : ArchivesOf(directory)) {
    const std::string key = Upper(archive);
    // A name no entry may bear is the check's to report.
    if (listed.count(key) || key == list_key || NameRefusal(archive)) continue;
    between_archives();
    NewEntry entry;
    Fate fate = Fate::kUnlisted;
    std::string detail;
    if (EntryFor(directory, archiver, archive, request, style, &entry, &fate,
                 &detail)) {
      added.push_back(std::move(entry));
    } else {
      if (fate == Fate::kFailed) outcome.failed.emplace_back(archive, detail);
      if (log) log->NotImported(archive, fate, detail);
    }
  }
  if (added.empty()) return outcome;
  const std::string bytes = NewList(old, added);

  if (request.dry_run) {
    std::unique_ptr<FileHandle> file;
    if (directory.OpenForWriting(found, &file) != FsStatus::kOk ||
        file->Write(bytes.data(), bytes.size()) != FsStatus::kOk ||
        file->Close() != FsStatus::kOk) {
      outcome.stop = "the new list could not be kept in memory";
      return outcome;
    }
  } else {
    const std::string host = directory.HostPath(found);
    std::string reason;
    auto record = [&](std::string* why) {
      return !journal || journal->RecordList(host, old, bytes, why);
    };
    switch (ReplaceList(host, old, bytes, record, &reason)) {
      case ListReplacement::kReplaced:
        directory.Touched(found);
        break;
      case ListReplacement::kChangedSince:
        outcome.stop =
            "the list changed while the archives were read; not replaced";
        return outcome;
      case ListReplacement::kFailed:
        outcome.stop = "the list could not be replaced: " + reason;
        return outcome;
    }
  }
  if (log) {
    for (NewEntry& entry : added)
      log->Imported(entry.archive, entry.line, entry.note,
                    std::move(entry.shown));
  }
  return outcome;
}

}  // namespace veskar
