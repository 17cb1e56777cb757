#include "diz/insertion.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/formats.h"
#include "base/archive_name.h"
#include "base/channels.h"
#include "base/error_stop.h"
#include "base/number.h"
#include "base/readout.h"
#include "base/screen.h"
#include "base/status_cells.h"
#include "base/text.h"
#include "diz/work_files.h"

namespace veskar {
namespace {

constexpr int kPairsIn = 26;
constexpr int kBatchOut = 27;
constexpr int kDescriptionIn = 28;

// The batch, written anew for every archive, and the name its rename gives
// the description file.
constexpr char kBatchFile[] = "TEMP.BAT";
constexpr char kRunBatch[] = "TEMP.BAT";
constexpr char kDizName[] = "FILE_ID.DIZ";

constexpr char kDone[] = "Done..";
constexpr char kComplete[] = "Program Complete.";
constexpr char kNotUpdatedNote[] = "NOT UPDATED!";

constexpr char kRefusedName[] =
    "its name cannot be passed to the command interpreter";
constexpr char kArchiverFailed[] = "the archiver failed";
// Why an archive kept its own FILE_ID.DIZ when the list gave it nothing to
// replace it with: the archiver lets no empty FILE_ID.DIZ, all a blank
// description becomes, take the place of one the archive holds.
constexpr char kNoDescription[] = "no description in the list";
// Why it kept its own when the list gave one: only a run asked to keep
// them (-k) has the archiver keep an archive's own FILE_ID.DIZ against a
// description.
constexpr char kOwnKept[] = "its own FILE_ID.DIZ (--keep)";

// Whether the command interpreter would take `archive` as the one file name
// it is: a control byte would end or split the line, and <, >, | and % are
// redirections, a pipe and a batch variable. A blank is passed: the batch
// puts such a name in double quotes.
bool PassableName(std::string_view archive) {
  if (archive.empty()) return false;
  for (char c : archive) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '<' || c == '>' || c == '|' || c == '%') return false;
  }
  return true;
}

// The description file as the archive gets it, for the report.
std::string ReadDescription(Channels& ch, std::string_view description_file) {
  std::string text;
  ch.OpenForReading(kDescriptionIn, description_file);
  while (!ch.AtEnd(kDescriptionIn)) {
    text += ch.ReadLine(kDescriptionIn);
    text += "\r\n";
  }
  ch.Close(kDescriptionIn);
  return text;
}

Fate FateOf(ArchiveChange change) {
  switch (change) {
    case ArchiveChange::kUnchanged:
      return Fate::kUnchanged;
    case ArchiveChange::kKept:
      return Fate::kKept;
    case ArchiveChange::kUpdated:
      break;
  }
  return Fate::kUpdated;
}

// The DOS command that adds a file to `archive`, for TEMP.BAT: "PKZIP -A"
// for a name the check's listing of *.ZIP gives, as ever, and for any other
// the command of the format its first bytes show ("ARJ A -Y", "LHA A"),
// a self-extractor's that of the archive after its program.
// Empty when they show no archive VESKAR knows: the file has changed since
// the check.
std::string_view ArchiverCommandOf(Directory& directory,
                                   const std::string& archive) {
  if (Upper(archive).ends_with(".ZIP"))
    return FactsOf(ArchiveFormat::kZip).dos_command;
  std::string found, head;
  if (directory.Resolve(archive, &found) != FsStatus::kOk ||
      directory.ReadHead(found, kSignatureBytes, &head) != FsStatus::kOk)
    return "";
  return FactsOf(FormatOfFile(head,
                              [&](size_t size, std::string* bytes) {
                                return directory.ReadHead(found, size, bytes) ==
                                       FsStatus::kOk;
                              }))
      .dos_command;
}

void WriteBatch(Channels& ch, std::string_view archive,
                std::string_view description_file, std::string_view command) {
  ch.OpenForWriting(kBatchOut, kBatchFile);
  ch.WriteLine(kBatchOut, "@ECHO OFF");
  ch.WriteText(kBatchOut, "REN ");
  ch.WriteText(kBatchOut, description_file);
  ch.WriteLine(kBatchOut, " FILE_ID.DIZ");
  ch.WriteText(kBatchOut, command);
  ch.WriteText(kBatchOut, " ");
  ch.WriteText(kBatchOut, NameFieldText(archive));
  ch.WriteLine(kBatchOut, " FILE_ID.DIZ > NUL");
  ch.Close(kBatchOut);
}

// The batch's rename cannot replace a FILE_ID.DIZ of the sysop's, and
// PKZIP would then put that old file into every archive.
void RefuseADizInTheWay(Channels& ch) {
  if (ch.Exists(kDizName))
    throw ErrorStop(Error::kFileAlreadyExists, where::kStage, {kDizName});
}

// The insertion of every record of FILENAME.DOC, and what became of each
// archive.
class Insertion {
 public:
  Insertion(Workplace& w, float found_count)
      : w_(w),
        ch_(w.channels),
        readout_(w.screen, box::kInsertingRow, found_count) {}

  // Runs each record's batch in turn. The run ends early at a signal or an
  // error stop, and what became of the archives handed over is told all
  // the same.
  void InsertEveryArchive() {
    try {
      ch_.OpenForReading(kPairsIn, kFileNameDoc);
      while (!ch_.AtEnd(kPairsIn)) {
        // Between two archives nothing is half done: an interrupted run
        // ends here, and the updates handed over so far are still made
        // durable.
        w_.StopIfInterrupted();
        std::string archive = ch_.ReadField(kPairsIn);
        std::string description_file = ch_.ReadField(kPairsIn);
        if (Insert(std::move(archive), description_file)) {
          done_at_once_ += 1;
        } else {
          handed_over_ += 1;
        }
        ShowDone(w_.commands.PendingDone());
      }
    } catch (...) {
      FinishPending(false);
      throw;
    }
    FinishPending(true);
    // Every one is done now, whatever the runner told on the way.
    if (handed_over_ > 0) readout_.Show(done_at_once_ + handed_over_);
  }

  // An update the archiver took on can still fail when it is made durable.
  void TakeLateFailures() {
    for (CommandFailure& late : w_.commands.FlushChanges()) {
      if (w_.log) w_.log->Outcome(late.subject, Fate::kFailed, late.reason);
      not_updated_.push_back({std::move(late.subject), std::move(late.reason)});
    }
  }

  std::vector<NotUpdated> TakeNotUpdated() { return std::move(not_updated_); }

 private:
  // An archive whose update went on after its batch, with its place among
  // the archives not updated, should it fail.
  struct Pending {
    std::string archive;
    size_t place;
    bool blank;  // its description is empty
  };

  // The readout counts the archives done: left alone, or updated, kept or
  // failed as their batch tells, or, for an update that goes on after its
  // batch, once the archiver has done it (committed, or failed).
  void ShowDone(size_t pending_done) {
    readout_.Show(done_at_once_ + static_cast<float>(pending_done));
  }

  // One record of FILENAME.DOC: true when what became of its archive is
  // known at once, false when its update was handed over and goes on.
  bool Insert(std::string archive, const std::string& description_file) {
    if (const char* refused = RefusalOf(archive)) {
      not_updated_.push_back({archive, refused});
      if (w_.log) w_.log->Outcome(archive, Fate::kSkipped, refused);
      return true;
    }
    const std::string_view command =
        ArchiverCommandOf(ch_.directory(), archive);
    if (command.empty()) {
      std::string reason = WhyCannotWrite(ArchiveFormat::kNone);
      if (w_.log) w_.log->Outcome(archive, Fate::kFailed, reason);
      not_updated_.push_back({archive, std::move(reason)});
      return true;
    }
    // The report tells a FILE_ID.DIZ kept for want of a description from
    // one kept by -k, and shows the text a dry run would write.
    std::string text;
    if (w_.log) text = ReadDescription(ch_, description_file);
    if (w_.log && w_.log->keeps_texts()) w_.log->Text(archive, text);
    WriteBatch(ch_, archive, description_file, command);
    CommandResult result = w_.commands.Run(kRunBatch);
    if (result.pending) {
      // The archive's update goes on while the next batches run.
      pending_.push_back(
          {std::move(archive), not_updated_.size(), text.empty()});
    } else if (auto failure = Note(archive, result, text.empty())) {
      not_updated_.push_back(std::move(*failure));
    }
    // Deleted whether or not the archiver took it, so that the next
    // batch's rename finds the name free.
    ch_.Delete(kDizName);
    return !result.pending;
  }

  // A name of the list or the disk reaches the batch only when the
  // interpreter, and an outside one's archivers, can take it as the one
  // archive it is; else it is left alone: its archive keeps its old
  // content, and its description file goes with the run's other work
  // files when the run ends. Null for a name that may go.
  const char* RefusalOf(const std::string& archive) const {
    if (!PassableName(archive)) return kRefusedName;
    if (!w_.commands.TakesEveryName())
      return OutsideInterpreterRefusal(archive);
    return nullptr;
  }

  // What became of an archive whose batch ran: a failure to report, or
  // nothing.
  std::optional<NotUpdated> Note(const std::string& archive,
                                 const CommandResult& result, bool blank) {
    if (result.status != 0) {
      std::string reason =
          result.reason.empty() ? kArchiverFailed : result.reason;
      if (w_.log) w_.log->Outcome(archive, Fate::kFailed, reason);
      return NotUpdated{archive, std::move(reason)};
    }
    if (w_.log) {
      const bool kept = result.change == ArchiveChange::kKept;
      w_.log->Outcome(archive, FateOf(result.change),
                      !kept   ? ""
                      : blank ? kNoDescription
                              : kOwnKept);
    }
    return std::nullopt;
  }

  // Waits for the updates handed over and tells what became of them; the
  // readout follows them unless the run is ending early, whose report then
  // stands at the cursor where the last batch left it.
  void FinishPending(bool shown) {
    std::vector<CommandResult> results =
        shown ? w_.commands.FinishPending(
                    [this](size_t pending_done) { ShowDone(pending_done); })
              : w_.commands.FinishPending();
    std::vector<std::pair<size_t, NotUpdated>> failed;
    for (size_t i = 0; i < pending_.size(); ++i) {
      const CommandResult lost{1, kArchiverFailed};
      std::optional<NotUpdated> failure =
          Note(pending_[i].archive, i < results.size() ? results[i] : lost,
               pending_[i].blank);
      if (failure) failed.emplace_back(pending_[i].place, std::move(*failure));
    }
    pending_.clear();
    MergeFailures(std::move(failed));
  }

  // Each failure goes before the archive that stood at its place, in one
  // pass: inserting them one by one moves the rest each time, which for a
  // hundred thousand refused archives is most of the run.
  void MergeFailures(std::vector<std::pair<size_t, NotUpdated>> failed) {
    std::vector<NotUpdated> merged;
    merged.reserve(not_updated_.size() + failed.size());
    size_t next = 0;
    for (auto& [place, failure] : failed) {
      while (next < place) merged.push_back(std::move(not_updated_[next++]));
      merged.push_back(std::move(failure));
    }
    while (next < not_updated_.size())
      merged.push_back(std::move(not_updated_[next++]));
    not_updated_ = std::move(merged);
  }

  Workplace& w_;
  Channels& ch_;
  Readout readout_;
  float done_at_once_ = 0, handed_over_ = 0;
  std::vector<NotUpdated> not_updated_;
  std::vector<Pending> pending_;
};

void RemoveWorkFiles(Channels& ch) {
  ch.CloseAll();
  // When the name check left every record alone, no batch was ever written.
  if (ch.Exists(kBatchFile)) ch.Delete(kBatchFile);
  ch.Delete(kFileNameDoc);
}

void ShowOutcome(Screen& screen, size_t not_updated) {
  screen.ShowAt(box::kInsertingRow, box::kStatusColumn, kDone);
  if (not_updated == 0) {
    screen.ShowAt(box::kInsertingRow, box::kNotesColumn, kComplete);
  } else {
    screen.ShowCountAt(box::kInsertingRow, box::kNotesColumn,
                       static_cast<float>(not_updated), kNotUpdatedNote);
  }
}

}  // namespace

std::vector<NotUpdated> InsertDescriptions(Workplace& w, float found_count) {
  RefuseADizInTheWay(w.channels);
  Insertion insertion(w, found_count);
  insertion.InsertEveryArchive();
  insertion.TakeLateFailures();
  // A signal that came while the last updates were made ends the run here,
  // each of them told as it went; the work files go with the run's other
  // leftovers.
  w.StopIfInterrupted();
  RemoveWorkFiles(w.channels);
  std::vector<NotUpdated> not_updated = insertion.TakeNotUpdated();
  ShowOutcome(w.screen, not_updated.size());
  return not_updated;
}

}  // namespace veskar
