// The real directory of the current folder with an uploader in it, who
// changes the area at one chosen step of the run: right after the run's
// n-th step of a kind on a name (a file made, a file written and closed, a
// rename to the name, a removal), that name on disk is swapped for a
// symbolic link to a secret outside the area, a symbolic link to a folder
// outside, a FIFO or a folder. Each step's answer is so decided, not raced:
// the swap falls between the run's two system calls that a racing uploader
// would have to hit.
#pragma once

#include <memory>
#include <string>

#include "base/directory.h"

namespace veskar {

class HostileDirectory : public Directory {
 public:
  enum class Step { kMade, kClosed, kRenamedTo, kRemoved };
  enum class Plant { kLinkToSecret, kLinkToFolder, kFifo, kFolder };
  struct Swap {
    Step after;
    std::string name;  // as on disk, in any letter case
    Plant plant;
    int count = 1;  // the count-th such step on the name
  };

  // Swaps as `swap` says, the links leading to `secret` (a file) and to
  // `outside` (a folder).
  HostileDirectory(Swap swap, std::string secret, std::string outside);

  // Whether the swap has been made: the run reached its step.
  bool swapped() const { return swapped_; }

  FsStatus Resolve(const std::string& path, std::string* found) override;
  FsStatus OpenForReading(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus OpenListForReading(const std::string& found,
                              std::unique_ptr<FileHandle>* file) override;
  FsStatus ReadHead(const std::string& found, size_t size,
                    std::string* head) override;
  FsStatus ReadMember(const std::string& found, std::string* bytes,
                      std::optional<struct timespec>* written) override;
  FsStatus OpenForWriting(const std::string& found,
                          std::unique_ptr<FileHandle>* file) override;
  FsStatus Remove(const std::string& found) override;
  FsStatus Rename(const std::string& from, const std::string& to) override;
  FsStatus List(const std::string& found,
                std::vector<DirEntry>* entries) override;
  FsStatus ListKnown(const std::string& found, const NameFilter& wanted,
                     std::vector<DirEntry>* entries) override;
  FsStatus VisitKnown(const std::string& found, const NameFilter& wanted,
                      const EntryVisit& visit) override;
  FsStatus KnownTwins(const std::string& found, std::string_view name,
                      std::vector<DirEntry>* entries) override;
  void PrefetchTwins(const std::string& found, uint32_t hash) override;
  std::string HostPath(const std::string& found) override;
  void Forget() override;
  void Touched(const std::string& found) override;

  // The run's step `step` on `found` has been made: the swap, when it is
  // the one chosen.
  void Stepped(Step step, const std::string& found);

 private:
  std::unique_ptr<Directory> real_;
  Swap swap_;
  std::string secret_, outside_;
  int seen_ = 0;
  bool swapped_ = false;
};

// "after the 2nd rename to FILE_ID.DIZ, a FIFO", for failure messages.
std::string Describe(const HostileDirectory::Swap& swap);

}  // namespace veskar
