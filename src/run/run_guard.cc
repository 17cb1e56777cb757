#include "run/run_guard.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "archive/archiver.h"
#include "base/channels.h"
#include "base/dos_name.h"
#include "base/error_stop.h"
#include "base/path.h"
#include "base/text.h"
#include "base/working_list.h"
#include "run/work_file_names.h"

namespace veskar {
namespace {

// The marker's content: these lines, the last only once the check of the
// work file names has passed. A marker that lacks it was left by a run
// that had made no work file yet, so the names found then are the sysop's.
constexpr std::string_view kMarkerHeading = "VESKAR run marker\n";
constexpr std::string_view kPidLabel = "pid ";
constexpr std::string_view kStartedLabel = "started ";
constexpr std::string_view kCheckedLine = "work files: this run's\n";
// Why anything but a regular file under one of VESKAR's own names stops a
// run, after what it is: a symbolic link would lead a write out of the
// area, a FIFO or a device would hold the run.
constexpr char kOwnFilesOnly[] = "; VESKAR writes only its own regular files";
constexpr char kNotOwnMarker[] =
    "not a regular file of its own (a link, or a file with other names)";
// How long a second run waits for a marker just taken to name its process.
constexpr int kPidWaits = 50;
constexpr useconds_t kPidWaitMicroseconds = 10000;

// The value of the line that starts with `label`; empty when none does.
std::string LineValue(const std::string& content, std::string_view label) {
  size_t at = content.find("\n" + std::string(label));
  if (at == std::string::npos) return "";
  at += 1 + label.size();
  size_t end = content.find('\n', at);
  return content.substr(at, end == std::string::npos ? end : end - at);
}

std::string StartTime() {
  std::time_t now = std::time(nullptr);
  std::tm utc;
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

}  // namespace

RunGuard::RunGuard(Directory& directory, RunMarker& marker, GuardMode mode,
                   Directory* works_in)
    : directory_(directory),
      works_in_(works_in ? *works_in : directory),
      marker_(marker),
      mode_(mode) {}

RunGuard::~RunGuard() { End(); }

std::string RunGuard::MarkerContent(bool checked) const {
  std::string content(kMarkerHeading);
  content += std::string(kPidLabel) + std::to_string(::getpid()) + "\n";
  content += std::string(kStartedLabel) + started_ + "\n";
  if (checked) content += kCheckedLine;
  return content;
}

void RunGuard::CheckKinds(std::string_view list_name) {
  std::vector<std::string> names, causes;
  std::vector<DirEntry> own;
  const auto is_own = [](std::string_view name) {
    return IsWorkFileName(name) || SameNameIgnoringCase(name, kWorkingList) ||
           SameNameIgnoringCase(name, kRunMarkerName);
  };
  if (directory_.ListKnown("", is_own, &own) == FsStatus::kOk) {
    std::sort(own.begin(), own.end(), [](const DirEntry& a, const DirEntry& b) {
      return a.name < b.name;
    });
    for (const DirEntry& e : own) {
      if (e.kind == FileKind::kRegular) continue;
      names.push_back(e.name);
      causes.push_back(std::string(KindName(e.kind)) + kOwnFilesOnly);
    }
  }
  // The list is read whatever it leads to, but only when that is a file.
  // A name that is no file name is left for the converter's open to report.
  std::string path, found;
  if (!TryDosPath(list_name, Wildcards::kRefused, &path) &&
      directory_.Resolve(path, &found) == FsStatus::kOk) {
    // Asked of the folder's table of names: no open, no second read of it.
    const std::string folder =
        found.find('/') == std::string::npos ? "" : FolderOf(found);
    const std::string name = LastComponent(found);
    std::vector<DirEntry> list;
    directory_.KnownTwins(folder, name, &list);
    for (const DirEntry& e : list)
      if (e.name == name && !e.regular) {
        names.emplace_back(list_name);
        causes.emplace_back(kNotRegularCause);
      }
  }
  if (!names.empty())
    throw ErrorStop(Error::kPathFileAccessError, where::kStage,
                    std::move(names), std::move(causes));
}

RunGuard::Start RunGuard::Begin(std::string_view list_name) {
  CheckKinds(list_name);
  FsStatus status = directory_.Resolve(kRunMarkerName, &marker_found_);
  if (status != FsStatus::kOk && status != FsStatus::kNotFound)
    throw ErrorStop(WriteErrorOf(status), where::kOpenWrite, {kRunMarkerName});
  const std::string host = directory_.HostPath(marker_found_);
  started_ = StartTime();

  std::vector<std::string> taken;
  bool busy = false;
  std::string previous;
  if (mode_ == GuardMode::kCheckOnly) {
    status = marker_.Look(host, &busy, &previous);
  } else {
    status = marker_.Take(host, &busy, &previous);
    directory_.Touched(marker_found_);
  }
  // One that became a link, a FIFO or a file with other names since the
  // check, or one with other names all along.
  if (status == FsStatus::kNotRegular)
    throw ErrorStop(Error::kPathFileAccessError, where::kOpenWrite,
                    {kRunMarkerName}, {kNotOwnMarker});
  if (status != FsStatus::kOk)
    throw ErrorStop(WriteErrorOf(status), where::kOpenWrite, {kRunMarkerName});
  if (busy) {
    // A marker taken a moment ago gets its process id right after.
    for (int wait = 0; wait < kPidWaits && previous.empty(); ++wait) {
      ::usleep(kPidWaitMicroseconds);
      marker_.Look(host, &busy, &previous);
    }
    busy_pid_ = LineValue(previous, kPidLabel);
    return Start::kBusy;
  }

  if (mode_ == GuardMode::kCheckOnly &&
      previous.find(kCheckedLine) != std::string::npos) {
    // A run that writes nothing sees the area as a run would after its
    // clean-up: on a directory that keeps its writes to itself.
    size_t left = RemoveWorkFiles(directory_) +
                  RemoveLeftovers(LineValue(previous, kPidLabel));
    notes_.push_back("a run that did not finish (pid " +
                     LineValue(previous, kPidLabel) + ") left " +
                     std::to_string(left) +
                     " work files; a run would remove them and its marker");
  }
  if (mode_ == GuardMode::kTakeMarker) {
    if (!previous.empty() && previous.rfind(kMarkerHeading, 0) != 0) {
      // Not a marker of ours: a file of the sysop's, kept as it is.
      marker_.Release(false);
      taken.push_back(marker_found_);
    } else {
      holding_ = true;
      status = marker_.Write(MarkerContent(false));
      if (status != FsStatus::kOk) {
        End();
        throw ErrorStop(WriteErrorOf(status), where::kWrite, {kRunMarkerName});
      }
      // A marker nobody holds was left by a run that died; when it had
      // passed this check, the work files are its own.
      if (previous.find(kCheckedLine) != std::string::npos) {
        std::string pid = LineValue(previous, kPidLabel);
        size_t removed = RemoveWorkFiles(directory_) + RemoveLeftovers(pid);
        notes_.push_back("a run that did not finish (pid " + pid +
                         ", started " + LineValue(previous, kStartedLabel) +
                         ") left " + std::to_string(removed) +
                         " work files; they and its marker were removed");
      } else if (!previous.empty()) {
        notes_.push_back("a run that did not finish (pid " +
                         LineValue(previous, kPidLabel) +
                         ") left its marker; it was removed");
      }
    }
  }

  for (const DirEntry& e : WorkFilesPresent(directory_))
    taken.push_back(e.name);
  // A list in this directory under a work file's name is named once.
  if (IsReservedListName(list_name) &&
      std::none_of(taken.begin(), taken.end(), [&](const std::string& name) {
        return SameNameIgnoringCase(name, list_name);
      }))
    taken.emplace_back(list_name);
  if (!taken.empty()) {
    End();
    throw ErrorStop(Error::kFileAlreadyExists, where::kStage, taken);
  }

  if (holding_) {
    status = marker_.Write(MarkerContent(true));
    if (status != FsStatus::kOk) {
      End();
      throw ErrorStop(WriteErrorOf(status), where::kWrite, {kRunMarkerName});
    }
  }
  cleared_ = true;
  return Start::kClear;
}

size_t RunGuard::RemoveWorkFiles(Directory& directory) {
  std::vector<DirEntry> present = WorkFilesPresent(directory);
  for (const DirEntry& e : present)
    if (e.regular || e.symlink) directory.Remove(e.name);
  return present.size();
}

size_t RunGuard::RemoveLeftovers(const std::string& pid) {
  std::vector<DirEntry> entries;
  if (directory_.List("", &entries) != FsStatus::kOk) return 0;
  size_t removed = 0;
  for (const DirEntry& e : entries) {
    if (e.regular && IsLeftoverNewVersion(e.name, pid) &&
        directory_.Remove(e.name) == FsStatus::kOk)
      ++removed;
    // The work folder of a format's program goes whole, through its own
    // descriptor: a link put in it or under its name leads the removal
    // nowhere. A run that writes nothing only counts it.
    if (e.kind == FileKind::kFolder && IsLeftoverWorkFolder(e.name, pid) &&
        (mode_ == GuardMode::kCheckOnly ||
         RemoveWorkFolder(directory_.HostPath(e.name))))
      ++removed;
  }
  return removed;
}

void RunGuard::End() {
  if (mode_ == GuardMode::kCheckOnly) return;
  if (cleared_) RemoveWorkFiles(works_in_);
  cleared_ = false;
  if (holding_) {
    marker_.Release(true);
    directory_.Touched(marker_found_);
    holding_ = false;
  }
}

}  // namespace veskar
