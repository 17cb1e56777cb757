// A directory that reads from another one and keeps its own writes in
// memory: what a dry run works on, so that every stage runs as it would and
// nothing on disk changes. Files written, renamed or removed here shadow the
// ones beneath; the directory beneath is only ever read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/directory.h"

namespace veskar {

class OverlayDirectory : public Directory {
 public:
  explicit OverlayDirectory(Directory& beneath) : beneath_(beneath) {}

  FsStatus Resolve(const std::string& path, std::string* found) override;
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus OpenListForReading(const std::string& found,
                              std::unique_ptr<FileHandle>* file) override;
  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override;
  // A file written here is dated now, as it is added; any other as the
  // directory beneath dates it.
  FsStatus ReadMember(const std::string& found, std::string* bytes,
                      std::optional<struct timespec>* written) override;
  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus Remove(const std::string& found) override;
  FsStatus Rename(const std::string& from, const std::string& to) override;
  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override;
  // The directory beneath's entries under the name, as this one shows
  // them: a lookup of one name there, not a listing of the folder.
  FsStatus KnownTwins(const std::string& found, std::string_view name,
                      std::vector<DirEntry>* entries) override;
  void PrefetchTwins(const std::string& found, uint32_t hash) override {
    beneath_.PrefetchTwins(found, hash);
  }
  // Empty for a file that lives only here: it has no place on disk.
  std::string HostPath(const std::string& found) override;
  void Forget() override { beneath_.Forget(); }
  void Touched(const std::string& found) override { beneath_.Touched(found); }

 private:
  struct Kept {
    std::string name;  // as it was created
    std::string data;
  };

  // A file written here is read from memory, one removed here is not found,
  // and any other is opened beneath by `open_beneath`.
  FsStatus OpenKept(const std::string& found, std::unique_ptr<FileHandle>* file,
                    const std::function<FsStatus()>& open_beneath);

  // True when `found` names a file of the directory beneath that is still
  // seen through this one.
  bool SeenBeneath(const std::string& found);

  // `beneath`, entries of the folder `found` in the directory beneath, as
  // this one shows them (those removed or written here left out), followed
  // by the files written here in that folder, of the name `only` in any
  // letter case where it is given.
  void Overlaid(const std::string& found, std::vector<DirEntry>& beneath,
                std::optional<std::string_view> only,
                std::vector<DirEntry>* entries);

  Directory& beneath_;
  // By the name in capitals, as names are found whatever their case.
  std::unordered_map<std::string, Kept> kept_;
  std::unordered_set<std::string> hidden_;
};

}  // namespace veskar
