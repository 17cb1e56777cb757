// A directory that keeps the files of some names of the current folder in
// memory and passes every other name to the directory beneath: a run whose
// own interpreter is the only reader of its per-archive work files keeps
// them here, so that writing, renaming and removing them costs no system
// call on a folder of thousands of archives.
//
// A kept name is this directory's alone: what stands under it on disk is
// never looked at, read, written or removed through it, and a listing
// shows the file kept here, if any, in its place. Unlike the dry run's
// OverlayDirectory, which shows the files beneath through until it writes
// one, the directory beneath is written as ever for every other name.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/case_blind_names.h"
#include "base/directory.h"
#include "base/text.h"

namespace veskar {

class MemoryNamesDirectory : public Directory {
 public:
  // Whether a bare name of the current folder (any letter case) is kept in
  // memory; asked of every name of a listing, so it should be cheap.
  using NamePicker = std::function<bool(std::string_view name)>;

  MemoryNamesDirectory(Directory& beneath, NamePicker keeps)
      : beneath_(beneath), keeps_(std::move(keeps)) {}

  FsStatus Resolve(const std::string& path, std::string* found) override;
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus OpenListForReading(const std::string& found,
                              std::unique_ptr<FileHandle>* file) override;
  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override;
  // A kept file is dated by its last write, as the disk would date it.
  FsStatus ReadMember(const std::string& found, std::string* bytes,
                      std::optional<struct timespec>* written) override;
  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus Remove(const std::string& found) override;
  // Between a kept name and another the file moves from memory to the disk
  // or back, its bytes and date with it.
  FsStatus Rename(const std::string& from, const std::string& to) override;
  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override;
  FsStatus ListKnown(const std::string& found, const NameFilter& wanted,
                     std::vector<DirEntry>* entries) override;
  FsStatus VisitKnown(const std::string& found, const NameFilter& wanted,
                      const EntryVisit& visit) override;
  FsStatus KnownTwins(const std::string& found, std::string_view name,
                      std::vector<DirEntry>* entries) override;
  void PrefetchTwins(const std::string& found, uint32_t hash) override {
    beneath_.PrefetchTwins(found, hash);
  }
  // The table beneath: a file kept here is never one of its entries (a
  // listing gives it by its name alone), and keeping one changes nothing
  // there, so the check can mark the listing's names on it.
  const CaseBlindNames* KnownNames(const std::string& found) override {
    return beneath_.KnownNames(found);
  }
  // Empty for a kept name: it has no place on disk.
  std::string HostPath(const std::string& found) override;
  // Only the directory beneath can have been changed by another program.
  void Forget() override { beneath_.Forget(); }
  void Touched(const std::string& found) override { beneath_.Touched(found); }

 private:
  class Handle;
  struct Kept {
    std::string name;  // as it was created
    std::string data;
    struct timespec written {};
  };

  // Whether `path` (as Resolve gives it, or as given to it) is a kept name.
  bool Keeps(std::string_view path) const;
  // The file kept under `found`, or null. Not shared: a look at a file
  // should not cost the count of its holders two atomic changes.
  Kept* Find(std::string_view found) const;
  // Whether `found` is the current folder.
  static bool Here(const std::string& found) {
    return found.empty() || found == ".";
  }
  FsStatus MoveToDisk(const std::string& from, const std::string& to);
  FsStatus MoveFromDisk(const std::string& from, const std::string& to);

  Directory& beneath_;
  NamePicker keeps_;
  // Names found whatever their letter case, looked up without a copy: the
  // insertion asks for each work file's several times an archive.
  struct BlindHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
      return CaseBlindHash(name);
    }
  };
  struct BlindEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
      return SameNameIgnoringCase(a, b);
    }
  };
  // By the name as first created. Shared with an open handle, which a
  // rename or removal leaves valid.
  using KeptFiles = std::unordered_map<std::string, std::shared_ptr<Kept>,
                                       BlindHash, BlindEqual>;
  KeptFiles kept_;
  // The entry of the last file removed, for the next one created: each
  // archive's work files come and go under a handful of names, and a
  // fresh entry, file and room for its bytes each time was most of what
  // keeping them cost. Its file is reused only where no handle holds it.
  KeptFiles::node_type spare_;
};

}  // namespace veskar
