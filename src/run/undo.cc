/*
 * Takes back the last run recorded in a journal: archives through the archiver first, then the
 * replaced lists. Each item yields one Outcome, and nothing is reported until all have been tried,
 * because the archiver's final flush can still turn a restore into a failure. The outcomes then
 * become the report, the complaints and the exit status. Marking the journal as undone comes last,
 * and only when nothing failed, so a later undo can try again.
 */
#include "run/undo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/cp437.h"
#include "run/journal.h"
#include "run/list_replacement.h"

namespace veskar {
namespace {

constexpr std::string_view kChangedSince = "changed since; not restored";
// An update the run made ready but never put in place (killed first), or
// one restored by an undo that did not finish.
constexpr std::string_view kAsBefore = "holds what it held before the run";

// One line of the report. `status` is a view that owns nothing, so it must be given string
// literals; `archive` holds a list's path when the outcome is a list's.
struct Outcome {
  std::string_view status;  // the report's word
  std::string archive;
  std::string detail;
};

std::string ListBytes(const std::string& path, bool* read) {
  std::string bytes;
  // O_NOFOLLOW makes a symbolic link at the path fail to open, and O_NONBLOCK keeps the open from
  // waiting on a FIFO that has no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  *read = fd >= 0;
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    // The bytes read so far are still returned, so the caller must look at `*read` before it
    // trusts them.
    if (n < 0) {
      *read = false;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Gives the list its old bytes back, provided it holds what the run wrote.
Outcome RestoreList(const ReplacedList& list, bool dry_run) {
  bool read = false;
  const std::string now = ListBytes(list.host_path, &read);
  // With old bytes "A" and new bytes "B", a list holding "A" is unchanged, "B" goes on to be
  // restored and "C" is kept. When old and new are equal, the last test sends the list on to the
  // restore.
  if (read && now == list.old_bytes && now != list.new_bytes)
    return {"unchanged", list.host_path, std::string(kAsBefore)};
  if (!read || now != list.new_bytes) {
    return read ? Outcome{"kept", list.host_path, std::string(kChangedSince)}
                : Outcome{"failed", list.host_path, "cannot read the list"};
  }
  if (dry_run) return {"restored", list.host_path, ""};
  std::string reason;
  switch (ReplaceList(
      list.host_path, list.new_bytes, list.old_bytes,
      [](std::string*) { return true; }, &reason)) {
    case ListReplacement::kReplaced:
      return {"restored", list.host_path, ""};
    // The list can change between the comparison above and the replacement, so this answer is
    // still possible here.
    case ListReplacement::kChangedSince:
      return {"kept", list.host_path, std::string(kChangedSince)};
    case ListReplacement::kFailed:
      break;
  }
  return {"failed", list.host_path, reason};
}

}  // namespace

int RunUndo(const UndoPlace& place, bool dry_run, Archiver& archiver,
            Terminal& terminal, ReportFile* report_file) {
  std::vector<std::string> complaints;
  auto complain = [&](const std::string& text) {
    complaints.push_back("veskar: " + Escaped(text, HighBytes::kAsTheyAre) +
                         "\n");
  };
  // Every return below goes through here: the terminal is flushed before the complaints, so they
  // come after the report on standard output.
  auto end = [&](int status) {
    terminal.Flush();
    for (const std::string& line : complaints) terminal.WriteErr(line);
    return status;
  };

  if (place.journal_folder.empty()) {
    complain(
        "no folder for the journals (neither XDG_STATE_HOME nor HOME is "
        "set)");
    return end(kExitErrorStop);
  }
  std::optional<JournalContents> journal;
  std::string reason;
  if (!FindLastJournal(place.journal_folder, place.real_path, &journal,
                       &reason)) {
    complain(reason);
    return end(kExitErrorStop);
  }
  // An absent journal is no error: the complaint is written, but the status is that of success.
  if (!journal) {
    complain(place.name_prefix.empty()
                 ? "nothing to undo here"
                 : place.name_prefix.substr(0, place.name_prefix.size() - 1) +
                       ": nothing to undo here");
    return end(kExitDone);
  }

  // The newest update first, as a run's updates would be taken back.
  std::vector<Outcome> outcomes;
  for (auto r = journal->records.rbegin(); r != journal->records.rend(); ++r) {
    RestoreOutcome found = RestoreOutcome::kRestored;
    std::string why;
    // A failure is noted and the loop goes on, so one bad archive does not keep the others from
    // being restored.
    if (!archiver.Restore(*r, &found, &why)) {
      outcomes.push_back({"failed", r->archive_host_path, why});
    } else if (found == RestoreOutcome::kAsBefore) {
      outcomes.push_back(
          {"unchanged", r->archive_host_path, std::string(kAsBefore)});
    } else if (found == RestoreOutcome::kChangedSince) {
      outcomes.push_back(
          {"kept", r->archive_host_path, std::string(kChangedSince)});
    } else {
      outcomes.push_back({"restored", r->archive_host_path, ""});
    }
  }
  // The restores' last steps, and those that failed in them.
  for (const ArchiveFailure& f : archiver.FlushDirectory("")) {
    for (Outcome& o : outcomes) {
      // Only a "restored" outcome is turned round, so an archive that had already failed keeps its
      // first reason.
      if (o.archive == f.archive_host_path && o.status == "restored") {
        o.status = "failed";
        o.detail = f.reason;
      }
    }
  }

  // The lists an --import replaced, after the archives: the run wrote
  // them first.
  for (auto l = journal->lists.rbegin(); l != journal->lists.rend(); ++l)
    outcomes.push_back(RestoreList(*l, dry_run));

  int status = kExitDone;
  bool all_done = true;
  std::string report;
  for (const Outcome& o : outcomes) {
    // Three fields parted by tabs, the last one empty for a restored item, as in "kept", "A.ZIP",
    // "changed since; not restored".
    report.append(o.status).append("\t");
    report.append(
        Escaped(place.name_prefix + o.archive, HighBytes::kAsTheyAre));
    report.append("\t").append(Escaped(o.detail, HighBytes::kAsTheyAre));
    report.append("\n");
    if (o.status == "restored" || o.status == "unchanged") continue;
    status = kExitNotUpdated;
    complain(place.name_prefix + o.archive + ": " + o.detail);
    // One that failed may be restored by a later --undo.
    if (o.status == "failed") all_done = false;
  }
  if (report_file) {
    if (!report_file->Write(report)) {
      complain("the report could not be written: " + report_file->Failure());
      status = kExitErrorStop;
    }
  } else {
    terminal.WriteOut(report);
  }
  // An item that was kept does not hold this back, only a failed one does; a dry run leaves the
  // journal unmarked.
  if (!dry_run && all_done && !MarkUndone(*journal, &reason)) {
    complain(reason);
    status = kExitErrorStop;
  }
  return end(status);
}

}  // namespace veskar
