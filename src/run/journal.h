// The journal of a run: what each update replaced (the FILE_ID.DIZ an
// archive held, byte for byte, or that it held none), kept outside the file
// area in the user's state folder so that `veskar --undo` can put it back.
// One journal per run that changes an archive, named by the area's real
// path and the run's start time; an undone journal is renamed to end in
// ".undone". Every journal may be deleted; only its undo is lost.
#pragma once

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archiver.h"

namespace veskar {

// $XDG_STATE_HOME/veskar, or ~/.local/state/veskar; empty when neither
// XDG_STATE_HOME nor HOME is set to an absolute path.
std::string JournalFolder(
    const std::function<const char*(const char*)>& environment);

// The journal's file name for the area at `real_path` and a run started at
// `started`: the path with every byte but letters, digits, `-`, `_` and `.`
// written %HH (so `/` is %2F), cut short with a hash of the whole where it
// is long, then `@` and the start time in UTC to the nanosecond, so that
// names of one area sort by time.
std::string JournalFileName(const std::string& real_path,
                            const struct timespec& started);

// The journal a run writes. The file is made with the first record, so a
// run that changes no archive leaves none.
class RunJournal : public UpdateJournal {
 public:
  RunJournal(std::string folder, std::string real_path,
             struct timespec started);
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  ~RunJournal() override;

  bool Record(const ReplacedEntries& replaced, uint64_t* ticket,
              std::string* reason) override;
  bool MakeDurable(uint64_t ticket, std::string* reason) override;

  // Records, durably, that the list at `host_path` is about to be replaced:
  // its old bytes and the new ones.
  bool RecordList(const std::string& host_path, std::string_view old_bytes,
                  std::string_view new_bytes, std::string* reason);

 private:
  bool Create(std::string* reason);
  // Writes `record` whole at the journal's end and numbers it `*ticket`;
  // once a write has failed, nothing more is written.
  bool Append(const std::string& record, uint64_t* ticket, std::string* reason);

  const std::string folder_;
  const std::string real_path_;
  const struct timespec started_;
  std::mutex write_mutex_;  // the file and `records_`
  int fd_ = -1;
  uint64_t records_ = 0;  // written so far; a record's ticket is its number
  std::string broken_;    // why no more can be recorded, once a write failed
  std::atomic<uint64_t> durable_ = 0;  // records known on disk
};

// A list an --import replaced: what it held, and what it was given.
struct ReplacedList {
  std::string host_path;
  std::string old_bytes;
  std::string new_bytes;
};

// A journal read back.
struct JournalContents {
  std::string path;  // of the journal file
  std::string area;  // the area's real path
  std::vector<ReplacedEntries> records;
  std::vector<ReplacedList> lists;
};

// The newest journal of the area at `real_path` in `folder` that is not
// undone, read up to its last whole record; none when there is none. False
// with `*reason` when the folder or the journal cannot be read.
bool FindLastJournal(const std::string& folder, const std::string& real_path,
                     std::optional<JournalContents>* found,
                     std::string* reason);

// Marks the journal undone, durably.
bool MarkUndone(const JournalContents& journal, std::string* reason);

// Makes the journal folder where it is missing and makes sure a journal can
// be written there, so that a run that could record nothing stops before
// it touches an archive, rather than failing each one. False with
// `*reason`, which names the folder, why, and the way out.
bool PrepareJournalFolder(const std::string& folder, std::string* reason);

// How many runs' journals of an area a run keeps by default.
inline constexpr size_t kKeptJournals = 10;

// Removes the journals of the area at `real_path` in `folder`, undone or
// not, all but the newest `keep`; 0 keeps them all. False with `*reason`
// when the folder cannot be read or a journal cannot be removed.
bool PruneJournals(const std::string& folder, const std::string& real_path,
                   size_t keep, std::string* reason);

}  // namespace veskar
