// The archiver of every format: each call goes to the archiver of the
// format the archive's first bytes name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/programs/program_archiver.h"
#include "archive/zip/zip_reasons.h"
#include "base/path.h"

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

  // An update begun of an archive whose name is not a ZIP archive's goes,
  // by the archive's first bytes read here, to its format's archiver,
  // whose threads make it, once the outcomes are asked for, while the ZIP
  // archiver's make and commit theirs. Every other goes to the ZIP
  // archiver's threads, which read the first bytes there, off this
  // thread: one of another format after all is handed back untouched with
  // its members read, and begun with its format's archiver when the
  // outcomes are fetched, in its place. It is done only then: the ZIP
  // archiver does not count it.
  void BeginAdd(const std::string& archive_host_path,
                const std::vector<ArchiveMember>& members) override {
    Begun begun{archive_host_path};
    std::string skipped;
    if (SkipsZipArchiveAt(archive_host_path, &skipped)) {
      begun.ready.emplace().reason = std::move(skipped);
      ++ready_;
    } else if (const ArchiveFormat format = FormatUnlessZip(archive_host_path);
               format != ArchiveFormat::kZip) {
      BeginWithFormat(format, members, &begun);
    } else {
      zip_->BeginAdd(archive_host_path, members);
    }
    begun_.push_back(std::move(begun));
  }

  // The ZIP archiver's outcomes first, as its commits end, then those of
  // each other format's archiver, each told as it is done, all of them
  // counted; they come back in the order begun.
  std::vector<AddOutcome> FinishAdds(
      const AddsProgress& progress = {}) override {
    // The other formats' updates go on while the ZIP archiver's commits
    // do.
    UpdateGate::Opened opened(*gate_);
    size_t told = 0, fetched = ready_;
    // Tells the updates done, `counted` of them besides those of the
    // other formats' archivers still to be fetched, when they are more.
    const auto tell = [&](size_t counted) {
      for (auto& [format, archiver] : programs_)
        if (std::find(fetching_.begin(), fetching_.end(), format) !=
            fetching_.end())
          counted += archiver->AddsDone();
      if (progress && counted > told) progress(told = counted);
    };
    std::vector<AddOutcome> zip_outcomes =
        zip_->FinishAdds([&](size_t done) { tell(ready_ + done); });
    size_t from_zip = 0;
    for (Begun& begun : begun_) {
      if (begun.format || begun.ready) continue;
      if (from_zip == zip_outcomes.size()) {
        begun.ready.emplace().reason = "the archive could not be updated";
        continue;
      }
      AddOutcome& outcome = zip_outcomes[from_zip++];
      if (!outcome.other_format) {
        begun.ready = std::move(outcome);
        ++fetched;
        continue;
      }
      const AddOutcome::OtherFormat other = std::move(*outcome.other_format);
      BeginWithFormat(other.format, other.members, &begun);
      if (begun.ready) ++fetched;
    }
    tell(fetched);
    std::map<ArchiveFormat, std::vector<AddOutcome>> by_format;
    for (auto& [format, archiver] : programs_) {
      if (std::find(fetching_.begin(), fetching_.end(), format) ==
          fetching_.end())
        continue;
      fetching_.erase(std::find(fetching_.begin(), fetching_.end(), format));
      by_format[format] =
          archiver->FinishAdds([&](size_t done) { tell(fetched + done); });
      fetched += by_format[format].size();
    }
    std::map<ArchiveFormat, size_t> taken;
    std::vector<AddOutcome> outcomes;
    for (Begun& begun : begun_) {
      if (begun.format) {
        std::vector<AddOutcome>& of = by_format[*begun.format];
        size_t& next = taken[*begun.format];
        if (next < of.size()) {
          outcomes.push_back(std::move(of[next++]));
        } else {
          outcomes.emplace_back().reason = "the archive could not be updated";
        }
      } else {
        outcomes.push_back(std::move(*begun.ready));
      }
    }
    begun_.clear();
    fetching_.clear();
    ready_ = 0;
    return outcomes;
  }

  size_t AddsDone() const override {
    size_t done = zip_->AddsDone() + ready_;
    for (const auto& [format, archiver] : programs_)
      if (std::find(fetching_.begin(), fetching_.end(), format) !=
          fetching_.end())
        done += archiver->AddsDone();
    return done;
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

  // Each remark once, though the ZIP archiver and another format's may
  // both have met the same want.
  std::vector<std::string> TakeRemarks() override {
    std::vector<std::string> remarks = zip_->TakeRemarks();
    for (auto& [format, archiver] : programs_)
      for (std::string& remark : archiver->TakeRemarks())
        if (std::find(remarks.begin(), remarks.end(), remark) == remarks.end())
          remarks.push_back(std::move(remark));
    return remarks;
  }

 private:
  // An update begun: its archive, and the format's archiver it went to, or
  // its outcome where it is known already; neither: the ZIP archiver's.
  struct Begun {
    std::string archive_host_path;
    std::optional<ArchiveFormat> format = std::nullopt;
    std::optional<AddOutcome> ready = std::nullopt;
  };

  // Begins `*begun` with the archiver of `format`, or, where there is none
  // or a signal has asked the run to end, gives its outcome.
  void BeginWithFormat(ArchiveFormat format,
                       const std::vector<ArchiveMember>& members,
                       Begun* begun) {
    AddOutcome outcome;
    if (policy_.interruption && policy_.interruption->Signal() != 0) {
      outcome.reason = zip::reasons::kInterrupted;
    } else if (Archiver* archiver = ForFormat(format, &outcome.reason)) {
      archiver->BeginAdd(begun->archive_host_path, members);
      begun->format = format;
      if (std::find(fetching_.begin(), fetching_.end(), format) ==
          fetching_.end())
        fetching_.push_back(format);
      return;
    }
    begun->ready = std::move(outcome);
    ++ready_;
  }

  // The format of the archive at `path` by its first bytes, read here,
  // unless its name is a ZIP archive's or a program's (a self-extractor's,
  // whose program would be read whole): kZip then, the ZIP archiver's to
  // tell. A name says nothing of the format; it only spares the ZIP
  // archives of an area a read of their first bytes on this thread.
  ArchiveFormat FormatUnlessZip(const std::string& path) const {
    std::string extension = LastComponent(path);
    const size_t dot = extension.rfind('.');
    extension = dot == std::string::npos ? "" : extension.substr(dot + 1);
    for (char& c : extension)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == "ZIP" || extension == "EXE" || extension == "COM")
      return ArchiveFormat::kZip;
    return FormatOfArchiveAt(Here(), path);
  }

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
    if (!archiver)
      archiver = MakeProgramArchiver(format, policy_, nullptr, gate_);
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
  // How many updates the other formats' archivers make at once, all
  // formats together: the process's files and processes are shared.
  std::shared_ptr<UpdateGate> gate_ = std::make_shared<UpdateGate>();
  std::map<ArchiveFormat, std::unique_ptr<Archiver>> programs_;
  Archiver* last_ = nullptr;
  // The updates begun since the last FinishAdds, in order; of them, how
  // many have their outcome already, and the formats whose archivers have
  // some to be fetched.
  std::vector<Begun> begun_;
  size_t ready_ = 0;
  std::vector<ArchiveFormat> fetching_;
};

}  // namespace

std::unique_ptr<Archiver> MakeArchiver(ArchiverPolicy policy) {
  return std::make_unique<AnyArchiver>(policy);
}

}  // namespace veskar
