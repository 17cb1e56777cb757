// The archiver of every format: each call goes to the archiver of the
// format the archive's first bytes name.
#include <fcntl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/program_archiver.h"
#include "archive/zip_reasons.h"

namespace veskar {

namespace {

class AnyArchiver final : public Archiver {
 public:
  explicit AnyArchiver(ArchiverPolicy policy)
      : policy_(policy), zip_(MakeZipArchiverHandingBack(policy)) {}

  bool Add(const std::string& archive_host_path,
           const std::vector<ArchiveMember>& members, std::string* messages,
           std::string* reason) override {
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
    zip_->BeginAdd(archive_host_path, members);
    begun_.push_back(archive_host_path);
  }

  std::vector<AddOutcome> FinishAdds(
      const AddsProgress& progress = {}) override {
    std::vector<AddOutcome> outcomes = zip_->FinishAdds(progress);
    size_t done = 0;
    for (const AddOutcome& outcome : outcomes) done += !outcome.other_format;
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

  size_t AddsDone() const override { return zip_->AddsDone(); }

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

 private:
  // The archiver for the archive at `path`, or null with the reason.
  Archiver* For(const std::string& path, std::string* reason) {
    return ForFormat(FormatOfArchiveAt(AT_FDCWD, path), reason);
  }
  Archiver* ForFormat(ArchiveFormat format, std::string* reason) {
    if (format == ArchiveFormat::kZip) return zip_.get();
    *reason = WhyCannotWrite(format);
    if (!reason->empty()) return nullptr;
    std::unique_ptr<Archiver>& archiver = programs_[format];
    if (!archiver) archiver = MakeProgramArchiver(format, policy_);
    return archiver.get();
  }

  const ArchiverPolicy policy_;
  std::unique_ptr<Archiver> zip_;
  std::map<ArchiveFormat, std::unique_ptr<Archiver>> programs_;
  Archiver* last_ = nullptr;
  // The archives of the updates begun since the last FinishAdds, in order.
  std::vector<std::string> begun_;
};

}  // namespace

std::unique_ptr<Archiver> MakeArchiver(ArchiverPolicy policy) {
  return std::make_unique<AnyArchiver>(policy);
}

}  // namespace veskar
