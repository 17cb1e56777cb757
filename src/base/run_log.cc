#include "base/run_log.h"

#include <unordered_set>
#include <utility>

#include "base/archive_name.h"
#include "base/text.h"

namespace veskar {
namespace {

// The name an entry line begins with, as the report matches it: its name
// field, quoted or up to the first blank or tab (the extended lists end a
// name at either), in capitals.
std::string NameKey(std::string_view line) {
  return Upper(ReadNameField(line, NameEnd::kBlankOrTab).name);
}

}  // namespace

std::string_view FateWord(Fate fate) {
  switch (fate) {
    case Fate::kUpdated:
      return "updated";
    case Fate::kUnchanged:
      return "unchanged";
    case Fate::kKept:
      return "kept";
    case Fate::kFailed:
      return "failed";
    case Fate::kAbsent:
      return "absent";
    case Fate::kUnlisted:
      return "unlisted";
    case Fate::kSkipped:
      return "skipped";
    case Fate::kDuplicate:
      return "duplicate";
    case Fate::kImported:
      return "imported";
  }
  return "failed";
}

void RunLog::ListLine(std::string_view line, int64_t number) {
  // A continuation line begins with a blank and names nothing.
  if (line.empty() || line[0] == ' ') return;
  // The line numbers are the report's only; the summary's log makes room
  // for as many names as there are entries.
  if (summary_only_) {
    ++entry_lines_;
    return;
  }
  lines_by_name_[NameKey(line)].push_back(number);
}

RunLog::Entry& RunLog::Add(std::string_view listed) {
  Entry& entry = entries_.emplace_back();
  entry.listed = std::string(listed);
  if (summary_only_) return entry;
  // A listed name is the whole name: one with a blank or a tab came from
  // quotes, or from a /DEF line, whose bare names a tab does not end.
  auto lines = lines_by_name_.find(Upper(listed));
  if (lines == lines_by_name_.end())
    lines = lines_by_name_.find(NameKey(listed));
  if (lines != lines_by_name_.end() && !lines->second.empty()) {
    entry.line = lines->second.front();
    lines->second.pop_front();
  }
  return entry;
}

size_t RunLog::Found(std::string_view listed, std::string_view on_disk,
                     std::string note) {
  Entry& entry = Add(listed);
  entry.on_disk = std::string(on_disk);
  if (!summary_only_) entry.note = std::move(note);
  return entries_.size() - 1;
}

void RunLog::Superseded(size_t entry) {
  entries_[entry].ended = true;
  entries_[entry].fate = Fate::kDuplicate;
}

void RunLog::Ended(std::string_view listed, Fate fate, std::string detail,
                   NameOnDisk on_disk) {
  if (summary_only_) {
    ++ended_[static_cast<size_t>(fate)];
    if (on_disk == NameOnDisk::kNone) return;
    // Room for the names of every entry, of about a DOS name each: what is
    // not written takes no memory.
    if (ended_names_.size() == 0)
      ended_names_.Reserve(entry_lines_, entry_lines_ * 16);
    ended_names_.Add(listed);
    return;
  }
  Entry& entry = Add(listed);
  entry.ended = true;
  entry.fate = fate;
  entry.detail = std::move(detail);
}

void RunLog::Outcome(std::string_view listed, Fate fate, std::string detail) {
  Result& result = results_[std::string(listed)];
  result.told = true;
  result.fate = fate;
  if (!summary_only_) result.detail = std::move(detail);
}

void RunLog::Text(std::string_view listed, std::string text) {
  if (keep_texts_) results_[std::string(listed)].text = std::move(text);
}

void RunLog::TextNote(std::string_view listed, std::string note) {
  if (summary_only_) return;
  results_[std::string(listed)].note = std::move(note);
}

std::vector<RunLog::Line> RunLog::Report(
    const std::vector<std::string>& archives) const {
  std::vector<Line> report;
  std::unordered_set<std::string> named;
  // The line of each archive's last entry, which the earlier ones name.
  std::unordered_map<std::string, int64_t> last_line;
  for (const Entry& entry : entries_)
    if (!entry.on_disk.empty() && !entry.ended)
      last_line[entry.on_disk] = entry.line;
  for (const Entry& entry : entries_) {
    Line line;
    std::string where =
        entry.line > 0 ? "line " + std::to_string(entry.line) : "";
    auto with_where = [&where](const std::string& detail) {
      if (where.empty()) return detail;
      return detail.empty() ? where : where + ": " + detail;
    };
    if (entry.ended && entry.fate == Fate::kDuplicate) {
      auto last = last_line.find(entry.on_disk);
      std::string again = "listed again";
      if (last != last_line.end() && last->second > 0)
        again += " on line " + std::to_string(last->second);
      line = {entry.fate, entry.listed, with_where(again), {}};
    } else if (entry.ended) {
      line = {entry.fate, entry.listed, with_where(entry.detail), {}};
    } else {
      named.insert(Upper(entry.on_disk));
      auto result = results_.find(entry.listed);
      if (result == results_.end() || !result->second.told) {
        // Found, but the run ended before the insertion reached it.
        line = {Fate::kFailed, entry.on_disk, with_where("not reached"), {}};
      } else {
        const Result& r = result->second;
        std::string detail = r.detail;
        if (!entry.note.empty() && r.fate != Fate::kFailed &&
            r.fate != Fate::kSkipped)
          detail = entry.note;
        if (!r.note.empty() &&
            (r.fate == Fate::kUpdated || r.fate == Fate::kUnchanged))
          detail = detail.empty() ? r.note : detail + "; " + r.note;
        line = {r.fate, entry.on_disk, with_where(detail), r.text};
      }
    }
    named.insert(Upper(entry.listed));
    report.push_back(std::move(line));
  }
  report.insert(report.end(), imported_.begin(), imported_.end());
  for (const std::string& archive : archives) {
    if (named.count(Upper(archive))) continue;
    auto why = not_imported_.find(Upper(archive));
    if (why == not_imported_.end())
      report.push_back({Fate::kUnlisted, archive, {}, {}});
    else
      report.push_back({why->second.first, archive, why->second.second, {}});
  }
  return report;
}

FateCounts RunLog::Tally(
    const std::function<void(const ArchiveVisit&)>& each_archive) const {
  FateCounts counts = ended_;
  const auto count = [&counts](Fate fate) {
    ++counts[static_cast<size_t>(fate)];
  };
  // The names of the entries, and the archives found for them, as Report
  // takes them.
  NameBag named;
  for (const Entry& entry : entries_) {
    if (entry.ended) {
      count(entry.fate);
    } else {
      named.Add(entry.on_disk);
      auto result = results_.find(entry.listed);
      count(result == results_.end() || !result->second.told
                ? Fate::kFailed
                : result->second.fate);
    }
    named.Add(entry.listed);
  }
  for (const Line& line : imported_) count(line.fate);
  each_archive([&](const std::string& archive) {
    if (named.Holds(archive) || ended_names_.Holds(archive)) return;
    auto why = not_imported_.empty() ? not_imported_.end()
                                     : not_imported_.find(Upper(archive));
    count(why == not_imported_.end() ? Fate::kUnlisted : why->second.first);
  });
  return counts;
}

void RunLog::Imported(std::string archive, int64_t line, std::string note,
                      std::string text) {
  std::string detail = "line " + std::to_string(line);
  if (!note.empty()) detail += ": " + note;
  imported_.push_back({Fate::kImported, std::move(archive), std::move(detail),
                       keep_texts_ ? std::move(text) : std::string()});
}

void RunLog::NotImported(const std::string& archive, Fate fate,
                         std::string detail) {
  not_imported_[Upper(archive)] = {fate, std::move(detail)};
}

}  // namespace veskar
