// What became of each list entry and each archive of a run, as the stages
// tell it: the material of the report. A stage that is handed no log (the
// ordinary run) tells nothing and pays nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/name_bag.h"

namespace veskar {

enum class Fate {
  kUpdated,    // the archive got its new FILE_ID.DIZ
  kUnchanged,  // it already held exactly that FILE_ID.DIZ
  kKept,       // it holds its own FILE_ID.DIZ, which was left as it is
  kFailed,     // it could not be updated; the detail says why
  kAbsent,     // listed, not in the directory
  kUnlisted,   // an archive of the directory that no entry names
  kSkipped,    // an entry whose name the name rules refuse
  kDuplicate,  // an earlier entry of an archive that is listed again
  kImported,   // an unlisted archive that --import gave an entry
};
// How many fates there are: kImported is the last.
inline constexpr size_t kFateCount = static_cast<size_t>(Fate::kImported) + 1;
using FateCounts = std::array<int64_t, kFateCount>;

// The report's word for a fate: "updated", "unchanged", ...
std::string_view FateWord(Fate fate);

// What a log is kept for: a report, with each entry's line number and
// detail, or the summary alone, which only counts what became of the
// entries and the archives. A list of a hundred thousand entries costs the
// summary's log a few megabytes, where a report's keeps every line.
enum class LogUse { kReport, kSummary };

// Whether a file of the folder may bear an ended entry's name in some
// letter case: the check knows there is none where its look at the
// directory's table of names found none.
enum class NameOnDisk { kMaybe, kNone };

class RunLog {
 public:
  // With `keep_texts`, the FILE_ID.DIZ text of each archive is kept too.
  explicit RunLog(bool keep_texts, LogUse use = LogUse::kReport)
      : keep_texts_(keep_texts), summary_only_(use == LogUse::kSummary) {}

  // The converter: list line `number` (from 1) as read. A line that begins
  // an entry starts with its archive's name; the entries take their line
  // numbers from these in order.
  void ListLine(std::string_view line, int64_t number);

  // The archive check, once for each entry in list order: its archive was
  // found (under `on_disk`; the entry's number is returned), or the entry
  // ends here with `fate`. A found entry's `note` is the report's detail
  // for it in place of the insertion's, unless the archive failed or was
  // skipped ("listed without a description").
  size_t Found(std::string_view listed, std::string_view on_disk,
               std::string note = {});
  // The summary counts an archive no entry names as unlisted; an entry
  // whose name no file of the folder bears (`on_disk`) cannot name one, so
  // its name is not kept.
  void Ended(std::string_view listed, Fate fate, std::string detail,
             NameOnDisk on_disk = NameOnDisk::kMaybe);
  // A found entry whose archive a later entry names again.
  void Superseded(size_t entry);
  // The check has been through every entry: the archives no entry names
  // are known.
  void Checked() { checked_ = true; }
  bool checked() const { return checked_; }

  // The insertion, for an archive the check found, by its name as listed
  // (exactly: two entries may differ only in case).
  void Outcome(std::string_view listed, Fate fate, std::string detail);
  bool keeps_texts() const { return keep_texts_; }
  void Text(std::string_view listed, std::string text);
  // The description step: what the report adds to the detail of an archive
  // that got (or would get) its FILE_ID.DIZ ("3 characters not in CP437").
  void TextNote(std::string_view listed, std::string note);

  // --import, before the list is read: an archive the list lacked got the
  // entry on `line` of the new list (`note`: what became of its DIZ;
  // `text`: the entry's lines, for a report that shows texts), or was given
  // none (kUnlisted or kFailed, and why).
  void Imported(std::string archive, int64_t line, std::string note,
                std::string text);
  void NotImported(const std::string& archive, Fate fate, std::string detail);

  struct Line {
    Fate fate;
    std::string name;
    std::string detail;
    std::string text;  // the FILE_ID.DIZ, where it was kept
  };
  // The report: a line per entry in list order, then a line for each of
  // `archives` (the archives of the directory) that no entry names.
  // A log for the summary alone gives its lines without line numbers or
  // details.
  std::vector<Line> Report(const std::vector<std::string>& archives) const;
  // How many lines of each fate Report gives, by the fate's value, without
  // making them: `each_archive` hands its visit every archive that Report's
  // `archives` would hold, in any order.
  using ArchiveVisit = std::function<void(const std::string& archive)>;
  FateCounts Tally(
      const std::function<void(const ArchiveVisit&)>& each_archive) const;

 private:
  struct Entry {
    std::string listed;
    std::string on_disk;  // empty unless found
    std::string note;     // the check's word on a found entry
    int64_t line = 0;     // 0 when unknown
    bool ended = false;
    Fate fate = Fate::kFailed;
    std::string detail;
  };
  struct Result {
    bool told = false;  // the insertion has told the outcome
    Fate fate = Fate::kFailed;
    std::string detail;
    std::string text;
    std::string note;
  };

  Entry& Add(std::string_view listed);

  bool keep_texts_;
  bool summary_only_;
  bool checked_ = false;
  // For the summary alone: an entry that ended at the check is only
  // counted, and its name kept for the archives it names.
  FateCounts ended_{};
  NameBag ended_names_;
  size_t entry_lines_ = 0;  // the list's lines that begin an entry
  std::unordered_map<std::string, std::deque<int64_t>> lines_by_name_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, Result> results_;
  std::vector<Line> imported_;
  // By the archive's name in capitals.
  std::unordered_map<std::string, std::pair<Fate, std::string>> not_imported_;
};

}  // namespace veskar
