/*
 * Lays two tables keyed by the upper-cased path over another directory: one holds the name and
 * bytes of files written here, the other marks files beneath that must no longer show. Lookups and
 * reads ask the table of kept files first, then the marks, and go beneath last. Writing, removing
 * and renaming change just these tables, with a rename first copying a file beneath into memory.
 * Listings are the entries beneath, less those marked or kept, plus the kept files of that folder.
 */
#include "base/overlay_directory.h"

#include "base/memory_file.h"
#include "base/path.h"
#include "base/text.h"

namespace veskar {
bool OverlayDirectory::SeenBeneath(const std::string& found) {
  if (hidden_.count(Upper(found))) return false;
  std::string on_disk;
  return beneath_.Resolve(found, &on_disk) == FsStatus::kOk;
}

FsStatus OverlayDirectory::Resolve(const std::string& path,
                                   std::string* found) {
  std::string beneath;
  FsStatus status = beneath_.Resolve(path, &beneath);
  // A missing folder ends the lookup here, but a missing file does not: one written only here is
  // unknown beneath and is still found below through its key.
  if (status == FsStatus::kPathNotFound) return status;
  auto kept = kept_.find(Upper(beneath));
  if (kept != kept_.end()) {
    *found = kept->second.name;
    return FsStatus::kOk;
  }
  *found = beneath;
  // The name is set even when the file is hidden, so the caller has it along with kNotFound.
  if (status == FsStatus::kOk && hidden_.count(Upper(beneath)))
    return FsStatus::kNotFound;
  return status;
}

FsStatus OverlayDirectory::OpenForReading(const std::string& found,
                                          std::unique_ptr<FileHandle>* file) {
  return OpenKept(found, file,
                  [&] { return beneath_.OpenForReading(found, file); });
}

FsStatus OverlayDirectory::OpenListForReading(
    const std::string& found, std::unique_ptr<FileHandle>* file) {
  return OpenKept(found, file,
                  [&] { return beneath_.OpenListForReading(found, file); });
}

FsStatus OverlayDirectory::OpenKept(
    const std::string& found, std::unique_ptr<FileHandle>* file,
    const std::function<FsStatus()>& open_beneath) {
  auto kept = kept_.find(Upper(found));
  if (kept != kept_.end()) {
    *file = std::make_unique<MemoryFile>(&kept->second.data);
    return FsStatus::kOk;
  }
  // This must come after the look into kept_: a file beneath that was rewritten here is in both
  // tables, and its new content has to win.
  if (hidden_.count(Upper(found))) return FsStatus::kNotFound;
  return open_beneath();
}

FsStatus OverlayDirectory::ReadHead(const std::string& found, size_t size,
                                    std::string* head) {
  auto kept = kept_.find(Upper(found));
  if (kept != kept_.end()) {
    *head = kept->second.data.substr(0, size);
    return FsStatus::kOk;
  }
  if (hidden_.count(Upper(found))) return FsStatus::kNotFound;
  return beneath_.ReadHead(found, size, head);
}

FsStatus OverlayDirectory::ReadMember(const std::string& found,
                                      std::string* bytes,
                                      std::optional<struct timespec>* written) {
  auto kept = kept_.find(Upper(found));
  if (kept != kept_.end()) {
    *bytes = kept->second.data;
    written->reset();
    return FsStatus::kOk;
  }
  if (hidden_.count(Upper(found))) return FsStatus::kNotFound;
  return beneath_.ReadMember(found, bytes, written);
}

FsStatus OverlayDirectory::OpenForWriting(const std::string& found,
                                          std::unique_ptr<FileHandle>* file) {
  std::string key = Upper(found);
  // The mark outlives the kept entry, so a later Remove of the rewritten file does not bring the
  // old one beneath back into view. It is needed just once, when the entry is first made.
  if (!kept_.count(key) && SeenBeneath(found)) hidden_.insert(key);
  Kept& kept = kept_[key];
  // A rewrite keeps the spelling of the first creation, though its old content is dropped.
  if (kept.name.empty()) kept.name = found;
  kept.data.clear();
  *file = std::make_unique<MemoryFile>(&kept.data);
  return FsStatus::kOk;
}

FsStatus OverlayDirectory::Remove(const std::string& found) {
  std::string key = Upper(found);
  // Dropping the entry is enough: if it replaced a file beneath, that file's mark stays in
  // hidden_.
  if (kept_.erase(key)) return FsStatus::kOk;
  if (!SeenBeneath(found)) return FsStatus::kNotFound;
  hidden_.insert(key);
  return FsStatus::kOk;
}

FsStatus OverlayDirectory::Rename(const std::string& from,
                                  const std::string& to) {
  std::string taken;
  if (Resolve(to, &taken) == FsStatus::kOk) return FsStatus::kExists;
  std::string from_key = Upper(from);
  Kept moved{to, {}};
  auto kept = kept_.find(from_key);
  if (kept != kept_.end()) {
    moved.data = std::move(kept->second.data);
    kept_.erase(kept);
  } else {
    if (!SeenBeneath(from)) return FsStatus::kNotFound;
    FsStatus status = ReadWholeFile(beneath_, from, &moved.data);
    if (status != FsStatus::kOk) return status;
    // Marked only after the whole file was read, so a failed read leaves both tables as they were.
    hidden_.insert(from_key);
  }
  std::string to_key = Upper(to);
  if (SeenBeneath(to)) hidden_.insert(to_key);
  kept_[to_key] = std::move(moved);
  return FsStatus::kOk;
}

FsStatus OverlayDirectory::List(const std::string& found,
                                std::vector<DirEntry>* entries) {
  std::vector<DirEntry> beneath;
  FsStatus status = beneath_.List(found, &beneath);
  // On failure `entries` is left untouched.
  if (status != FsStatus::kOk) return status;
  Overlaid(found, beneath, std::nullopt, entries);
  return FsStatus::kOk;
}

FsStatus OverlayDirectory::KnownTwins(const std::string& found,
                                      std::string_view name,
                                      std::vector<DirEntry>* entries) {
  std::vector<DirEntry> beneath;
  FsStatus status = beneath_.KnownTwins(found, name, &beneath);
  if (status != FsStatus::kOk) return status;
  Overlaid(found, beneath, name, entries);
  return FsStatus::kOk;
}

void OverlayDirectory::Overlaid(const std::string& found,
                                std::vector<DirEntry>& beneath,
                                std::optional<std::string_view> only,
                                std::vector<DirEntry>* entries) {
  entries->clear();
  for (DirEntry& entry : beneath) {
    std::string key = Upper(InFolder(found, entry.name));
    // A file kept here is skipped even if it exists beneath, since the loop below adds it;
    // otherwise it would be listed twice.
    if (!hidden_.count(key) && !kept_.count(key))
      entries->push_back(std::move(entry));
  }
  // FolderOf gives "." for a bare name, so an empty `found` has to become "." to match: a kept
  // "A.TXT" is then listed for both "" and ".".
  const std::string folder = found.empty() ? "." : found;
  for (const auto& [key, kept] : kept_) {
    std::string kept_name = LastComponent(kept.name);
    if (FolderOf(kept.name) == folder &&
        (!only || SameNameIgnoringCase(kept_name, *only)))
      entries->push_back({std::move(kept_name), true, false});
  }
}

std::string OverlayDirectory::HostPath(const std::string& found) {
  if (kept_.count(Upper(found))) return "";
  return beneath_.HostPath(found);
}

}  // namespace veskar
