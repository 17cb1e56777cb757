// The archiver of every format: each call goes to the archiver of the
// format the archive's first bytes name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/programs/program_archiver.h"
#include "archive/zip/zip_reasons.h"

namespace veskar {

namespace {

class AnyArchiver final : public Archiver {
 public:
  explicit AnyArchiver(ArchiverPolicy policy)
      : policy_(policy),
        zip_(MakeZipArchiverHandingBack(policy)),
        here_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~AnyArchiver() override {
    if (here_ >= 0) ::close(here_);
  }
  AnyArchiver(const AnyArchiver&) = delete;
  AnyArchiver& operator=(const AnyArchiver&) = delete;

  bool Add(const std::string& archive_host_path,
           const std::vector<ArchiveMember>& members, std::string* messages,
           std::string* reason) override {
    if (SkipsZipArchiveAt(archive_host_path, reason)) return false;
    Archiver* archiver = For(archive_host_path, reason);
    if (!archiver) return false;
    if (!archiver->Add(archive_host_path, members, messages, reason))
      return false;
    last_ = archiver;
    return true;
  }

  ArchiveChange last_change() const override {
    return last_ ? last_->last_change() : ArchiveChange::kUpdated;
  }

  // Every update begun goes to the ZIP archiver's threads, which read the
  // archive's first bytes there, off this thread: one of another format is
  // handed back untouched with its members read, and made here by that
  // format's archiver when the outcomes are fetched, in its place. It is
  // done only then: the ZIP archiver does not count it.
  void BeginAdd(const std::string& archive_host_path,
                const std::vector<ArchiveMember>& members) override {
    AddOutcome skipped;
    if (SkipsZipArchiveAt(archive_host_path, &skipped.reason)) {
      skipped_.emplace_back(begun_.size(), std::move(skipped));
    } else {
      zip_->BeginAdd(archive_host_path, members);
    }
    begun_.push_back(archive_host_path);
  }

  std::vector<AddOutcome> FinishAdds(
      const AddsProgress& progress = {}) override {
    std::vector<AddOutcome> outcomes = zip_->FinishAdds(progress);
    size_t done = 0;
    for (const AddOutcome& outcome : outcomes) done += !outcome.other_format;
    // The ZIP archives skipped, in their places among those begun.
    done += skipped_.size();
    for (auto& [place, outcome] : skipped_)
      outcomes.insert(outcomes.begin() + static_cast<ptrdiff_t>(
                                             std::min(place, outcomes.size())),
                      std::move(outcome));
    skipped_.clear();
    for (size_t i = 0; i < outcomes.size() && i < begun_.size(); ++i) {
      AddOutcome& outcome = outcomes[i];
      if (!outcome.other_format) continue;
      const AddOutcome::OtherFormat other = std::move(*outcome.other_format);
      outcome = AddOutcome{};
      if (policy_.interruption && policy_.interruption->Signal() != 0) {
        outcome.reason = zip::reasons::kInterrupted;
      } else if (Archiver* archiver =
                     ForFormat(other.format, &outcome.reason)) {
        std::string messages;
        outcome.added =
            archiver->Add(begun_[i], other.members, &messages, &outcome.reason);
        if (outcome.added) outcome.change = archiver->last_change();
      }
      if (progress) progress(++done);
    }
    begun_.clear();
    return outcomes;
  }

  size_t AddsDone() const override {
    return zip_->AddsDone() + skipped_.size();
  }

  std::vector<ArchiveFailure> FlushDirectory(
      const std::string& host_dir) override {
    std::vector<ArchiveFailure> failures = zip_->FlushDirectory(host_dir);
    for (auto& [format, archiver] : programs_)
      for (ArchiveFailure& f : archiver->FlushDirectory(host_dir))
        failures.push_back(std::move(f));
    return failures;
  }

  bool Restore(const ReplacedEntries& replaced, RestoreOutcome* outcome,
               std::string* reason) override {
    Archiver* archiver = For(replaced.archive_host_path, reason);
    return archiver && archiver->Restore(replaced, outcome, reason);
  }

  bool ReadEntry(const std::string& archive_host_path, std::string_view name,
                 uint64_t limit, std::optional<std::string>* bytes,
                 std::string* reason) override {
    Archiver* archiver = For(archive_host_path, reason);
    return archiver &&
           archiver->ReadEntry(archive_host_path, name, limit, bytes, reason);
  }

  bool TestEntries(const std::string& archive_host_path,
                   std::string* reason) override {
    Archiver* archiver = For(archive_host_path, reason);
    return archiver && archiver->TestEntries(archive_host_path, reason);
  }

  std::vector<std::string> TakeRemarks() override {
    return zip_->TakeRemarks();
  }

 private:
  // The archiver for the archive at `path`, or null with the reason.
  Archiver* For(const std::string& path, std::string* reason) {
    return ForFormat(FormatOfArchiveAt(Here(), path), reason);
  }
  Archiver* ForFormat(ArchiveFormat format, std::string* reason) {
    if (format == ArchiveFormat::kZip) return zip_.get();
    *reason = WhyCannotWrite(format);
    // A program missing stays a failure, skipped or not: installing it
    // mends that.
    if (Skipped(format) && (reason->empty() || FactsOf(format).program.empty()))
      *reason = WhySkipped(format);
    if (!reason->empty()) return nullptr;
    std::unique_ptr<Archiver>& archiver = programs_[format];
    if (!archiver) archiver = MakeProgramArchiver(format, policy_);
    return archiver.get();
  }

  // A self-extracting ARJ archive is an ARJ archive to the sysop.
  bool Skipped(ArchiveFormat format) const {
    if (format == ArchiveFormat::kArjSfx) format = ArchiveFormat::kArj;
    return std::find(policy_.skipped_formats.begin(),
                     policy_.skipped_formats.end(),
                     format) != policy_.skipped_formats.end();
  }
  // Whether the archive at `path` is a ZIP archive the run skips; the ZIP
  // archiver takes every other file, to refuse in its own words. Read here
  // only when ZIP archives are skipped.
  bool SkipsZipArchiveAt(const std::string& path, std::string* reason) const {
    if (!Skipped(ArchiveFormat::kZip) ||
        SignatureOfFileAt(Here(), path) != ArchiveFormat::kZip)
      return false;
    *reason = WhySkipped(ArchiveFormat::kZip);
    return true;
  }

  // The folder a relative archive path starts from: the one the run works
  // in, held from the start, so that its name is never looked up again.
  int Here() const { return here_ >= 0 ? here_ : AT_FDCWD; }

  const ArchiverPolicy policy_;
  std::unique_ptr<Archiver> zip_;
  int here_;
  std::map<ArchiveFormat, std::unique_ptr<Archiver>> programs_;
  Archiver* last_ = nullptr;
  // The archives of the updates begun since the last FinishAdds, in order.
  std::vector<std::string> begun_;
  // The ZIP archives skipped among them, by their places there.
  std::vector<std::pair<size_t, AddOutcome>> skipped_;
};

}  // namespace

std::unique_ptr<Archiver> MakeArchiver(ArchiverPolicy policy) {
  return std::make_unique<AnyArchiver>(policy);
}

}  // namespace veskar
