// What became of each list entry and each archive of a run, as the stages
// tell it: the material of the report. A stage that is handed no log (the
// ordinary run) tells nothing and pays nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
};

// The report's word for a fate: "updated", "unchanged", ...
std::string_view FateWord(Fate fate);

class RunLog {
 public:
  // With `keep_texts`, the FILE_ID.DIZ text of each archive is kept too.
  explicit RunLog(bool keep_texts) : keep_texts_(keep_texts) {}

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
  void Ended(std::string_view listed, Fate fate, std::string detail);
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

  struct Line {
    Fate fate;
    std::string name;
    std::string detail;
    std::string text;  // the FILE_ID.DIZ, where it was kept
  };
  // The report: a line per entry in list order, then a line for each of
  // `archives` (the archives of the directory) that no entry names.
  std::vector<Line> Report(const std::vector<std::string>& archives) const;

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
  bool checked_ = false;
  std::unordered_map<std::string, std::deque<int64_t>> lines_by_name_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, Result> results_;
};

}  // namespace veskar
