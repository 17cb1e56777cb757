/*
 * Answers calls either from a table of files in memory or by passing them to the directory
 * beneath, as the test in Keeps decides. The table and the open handles share ownership of a
 * file's bytes, so what one handle writes the next read sees, and a handle outlives the removal of
 * its name. A removed entry is held back for the next file created. A rename across the two sides
 * copies the bytes before it drops the source, and listings merge both sides.
 */
#include "base/memory_names_directory.h"

#include <algorithm>
#include <cstring>

namespace veskar {
namespace {

struct timespec Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

// A file kept in memory, opened: it reads from the start, and what is
// written is appended, dating the file as a write on disk would.
class MemoryNamesDirectory::Handle : public FileHandle {
 public:
  explicit Handle(std::shared_ptr<Kept> kept) : kept_(std::move(kept)) {}
  // For a file of 10 bytes and a capacity of 4 the calls give 4, 4, 2 and then 0: a count of 0
  // with kOk is the end. Write leaves the offset alone.
  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    const std::string& data = kept_->data;
    *got =
        offset_ < data.size() ? std::min(capacity, data.size() - offset_) : 0;
    std::memcpy(buffer, data.data() + offset_, *got);
    offset_ += *got;
    return FsStatus::kOk;
  }
  FsStatus Write(const char* data, size_t size) override {
    kept_->data.append(data, size);
    kept_->written = Now();
    return FsStatus::kOk;
  }
  FsStatus Size(uint64_t* size) override {
    *size = kept_->data.size();
    return FsStatus::kOk;
  }
  FsStatus Close() override { return FsStatus::kOk; }

 private:
  std::shared_ptr<Kept> kept_;
  size_t offset_ = 0;
};

// A path with a slash goes beneath even when its last part is a kept name: if the picker takes
// WORK.TXT, neither SUB/WORK.TXT nor ./WORK.TXT is kept. The picker is asked last, so from here it
// sees bare names alone.
bool MemoryNamesDirectory::Keeps(std::string_view path) const {
  return !path.empty() && path.find('/') == std::string_view::npos &&
         keeps_(path);
}

MemoryNamesDirectory::Kept* MemoryNamesDirectory::Find(
    std::string_view found) const {
  auto kept = kept_.find(found);
  return kept == kept_.end() ? nullptr : kept->second.get();
}

// Gives the spelling the file was created or last renamed under, whatever case was asked for. With
// kNotFound, `*found` is the path as given, under which OpenForWriting can create it.
FsStatus MemoryNamesDirectory::Resolve(const std::string& path,
                                       std::string* found) {
  if (!Keeps(path)) return beneath_.Resolve(path, found);
  const Kept* kept = Find(path);
  *found = kept ? kept->name : path;
  return kept ? FsStatus::kOk : FsStatus::kNotFound;
}

FsStatus MemoryNamesDirectory::OpenForReading(
    const std::string& found, std::unique_ptr<FileHandle>* file) {
  if (!Keeps(found)) return beneath_.OpenForReading(found, file);
  auto kept = kept_.find(found);
  if (kept == kept_.end()) return FsStatus::kNotFound;
  *file = std::make_unique<Handle>(kept->second);
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::OpenListForReading(
    const std::string& found, std::unique_ptr<FileHandle>* file) {
  if (!Keeps(found)) return beneath_.OpenListForReading(found, file);
  return OpenForReading(found, file);
}

FsStatus MemoryNamesDirectory::ReadHead(const std::string& found, size_t size,
                                        std::string* head) {
  if (!Keeps(found)) return beneath_.ReadHead(found, size, head);
  const Kept* kept = Find(found);
  // Emptied before the check, so that a missing file leaves no bytes of an earlier read with the
  // caller.
  head->clear();
  if (!kept) return FsStatus::kNotFound;
  *head = kept->data.substr(0, size);
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::ReadMember(
    const std::string& found, std::string* bytes,
    std::optional<struct timespec>* written) {
  if (!Keeps(found)) return beneath_.ReadMember(found, bytes, written);
  const Kept* kept = Find(found);
  bytes->clear();
  written->reset();
  if (!kept) return FsStatus::kNotFound;
  *bytes = kept->data;
  *written = kept->written;
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::OpenForWriting(
    const std::string& found, std::unique_ptr<FileHandle>* file) {
  if (!Keeps(found)) return beneath_.OpenForWriting(found, file);
  auto at = kept_.find(found);
  // Only a name not yet in the table takes the spare entry, whose key can be changed because it is
  // outside the table. A count of 1 means no handle holds the removed file, so its string is used
  // again; otherwise a handle may still read or write it, and the new name gets a file of its own.
  if (at == kept_.end() && spare_) {
    spare_.key() = found;
    if (spare_.mapped().use_count() == 1)
      spare_.mapped()->name = found;
    else
      spare_.mapped() = std::make_shared<Kept>(Kept{found, {}, {}});
    at = kept_.insert(std::move(spare_)).position;
  }
  if (at == kept_.end())
    at =
        kept_.emplace(found, std::make_shared<Kept>(Kept{found, {}, {}})).first;
  std::shared_ptr<Kept>& kept = at->second;
  // A file that was there already is emptied but keeps its name's first spelling. It is dated here
  // too, so one opened and never written has a date.
  kept->data.clear();
  kept->written = Now();
  *file = std::make_unique<Handle>(kept);
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::Remove(const std::string& found) {
  if (!Keeps(found)) return beneath_.Remove(found);
  auto kept = kept_.find(found);
  if (kept == kept_.end()) return FsStatus::kNotFound;
  // This replaces the entry held before, so the memory of one removed file at most is held back.
  spare_ = kept_.extract(kept);
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::Rename(const std::string& from,
                                      const std::string& to) {
  const bool from_kept = Keeps(from), to_kept = Keeps(to);
  if (!from_kept && !to_kept) return beneath_.Rename(from, to);
  if (from_kept && !to_kept) return MoveToDisk(from, to);
  if (!from_kept) return MoveFromDisk(from, to);
  Kept* kept = Find(from);
  if (!kept) return FsStatus::kNotFound;
  // A rename never replaces: the new name must be free in every letter case.
  if (Find(to)) return FsStatus::kExists;
  // The entry moves to its new name whole, without a new one made.
  KeptFiles::node_type entry = kept_.extract(kept_.find(from));
  // Key and name change together: lookups go by the key, while Resolve and the listings give out
  // the name. `kept` stays valid, as the extracted entry still owns the file.
  entry.key() = to;
  kept->name = to;
  kept_.insert(std::move(entry));
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::MoveToDisk(const std::string& from,
                                          const std::string& to) {
  const Kept* kept = Find(from);
  if (!kept) return FsStatus::kNotFound;
  std::string taken;
  FsStatus status = beneath_.Resolve(to, &taken);
  if (status == FsStatus::kOk) return FsStatus::kExists;
  // Only kNotFound means the name is free; after any other answer nothing is written.
  if (status != FsStatus::kNotFound) return status;
  std::unique_ptr<FileHandle> file;
  status = beneath_.OpenForWriting(taken, &file);
  if (status == FsStatus::kOk)
    status = file->Write(kept->data.data(), kept->data.size());
  if (file) {
    // Closed even after a failed write, but its own failure counts only when the write went well,
    // so the first error is the one returned.
    const FsStatus closed = file->Close();
    if (status == FsStatus::kOk) status = closed;
  }
  if (status != FsStatus::kOk) {
    // A part written is no file of the rename's: the name stays free.
    if (file) beneath_.Remove(taken);
    return status;
  }
  // Dropped only once the bytes are written and closed; each failure above leaves the file in
  // memory.
  kept_.erase(kept_.find(from));
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::MoveFromDisk(const std::string& from,
                                            const std::string& to) {
  if (Find(to)) return FsStatus::kExists;
  auto kept = std::make_shared<Kept>(Kept{to, {}, {}});
  std::optional<struct timespec> written;
  FsStatus status = beneath_.ReadMember(from, &kept->data, &written);
  if (status != FsStatus::kOk) return status;
  // Removed from disk only after its bytes are read, and entered in the table only after that
  // removal: if it fails, the copy is dropped and the file stays on disk alone.
  status = beneath_.Remove(from);
  if (status != FsStatus::kOk) return status;
  kept->written = written.value_or(Now());
  kept_.emplace(to, std::move(kept));
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::List(const std::string& found,
                                    std::vector<DirEntry>* entries) {
  FsStatus status = beneath_.List(found, entries);
  if (status != FsStatus::kOk || !Here(found)) return status;
  // Names the picker takes are hidden first, or a file on disk would show beside the one kept
  // here.
  std::erase_if(*entries, [&](const DirEntry& e) { return keeps_(e.name); });
  for (const auto& [key, kept] : kept_)
    entries->push_back({kept->name, true, false});
  return FsStatus::kOk;
}

FsStatus MemoryNamesDirectory::ListKnown(const std::string& found,
                                         const NameFilter& wanted,
                                         std::vector<DirEntry>* entries) {
  entries->clear();
  return VisitKnown(found, wanted,
                    [entries](const DirEntry& e) { entries->push_back(e); });
}

FsStatus MemoryNamesDirectory::VisitKnown(const std::string& found,
                                          const NameFilter& wanted,
                                          const EntryVisit& visit) {
  if (!Here(found)) return beneath_.VisitKnown(found, wanted, visit);
  // The filter holds kept names back from the visit beneath. The files in memory follow in no set
  // order, even when the visit beneath failed; its status is still the one returned.
  FsStatus status = beneath_.VisitKnown(
      found,
      [&](std::string_view name) { return wanted(name) && !keeps_(name); },
      visit);
  for (const auto& [key, kept] : kept_)
    if (wanted(kept->name)) visit({kept->name, true, false});
  return status;
}

FsStatus MemoryNamesDirectory::KnownTwins(const std::string& found,
                                          std::string_view name,
                                          std::vector<DirEntry>* entries) {
  // The picker takes a name in any letter case, so the twins of a kept name are kept too and the
  // disk is not asked. The case-blind table holds one at most.
  if (!Here(found) || !keeps_(name))
    return beneath_.KnownTwins(found, name, entries);
  entries->clear();
  if (const Kept* kept = Find(name))
    entries->push_back({kept->name, true, false});
  return FsStatus::kOk;
}

std::string MemoryNamesDirectory::HostPath(const std::string& found) {
  return Keeps(found) ? "" : beneath_.HostPath(found);
}

}  // namespace veskar
