/*
 * Wraps the real directory and changes the disk under its caller at one chosen moment. Calls are
 * forwarded to the real directory; those that make, rename or remove a file then report their
 * success to Stepped. A close is reported by WatchedFile, which OpenForWriting puts around each
 * file it hands out. Stepped counts the reports that match the chosen swap and, at the right one,
 * replaces the name with the planted object. Reads, lookups and listings cause no swap.
 */
#include "support/hostile_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "base/text.h"

namespace veskar {
namespace {

// A file being written, which tells the directory when it is closed.
class WatchedFile : public FileHandle {
 public:
  // Keeps a reference to the directory, which must therefore outlive every file opened for writing
  // through it.
  WatchedFile(std::unique_ptr<FileHandle> file, HostileDirectory& directory,
              std::string found)
      : file_(std::move(file)), directory_(directory), found_(found) {}
  FsStatus Read(char* buffer, size_t capacity, size_t* got) override {
    return file_->Read(buffer, capacity, got);
  }
  FsStatus Write(const char* data, size_t size) override {
    return file_->Write(data, size);
  }
  FsStatus Size(uint64_t* size) override { return file_->Size(size); }
  FsStatus Close() override {
    FsStatus status = file_->Close();
    // Reported only once the real close has succeeded, so the swap falls after the file is
    // complete and before the caller does anything more with its name.
    if (status == FsStatus::kOk)
      directory_.Stepped(HostileDirectory::Step::kClosed, found_);
    return status;
  }

 private:
  std::unique_ptr<FileHandle> file_;
  HostileDirectory& directory_;
  std::string found_;
};

}  // namespace

HostileDirectory::HostileDirectory(Swap swap, std::string secret,
                                   std::string outside)
    : real_(MakeRealDirectory()),
      swap_(std::move(swap)),
      secret_(std::move(secret)),
      outside_(std::move(outside)) {}

// The tests run from left to right, so seen_ grows only for a matching step on a matching name.
// With a count of 2, the first match makes seen_ 1 and returns, and the second makes it 2 and goes
// on to the swap.
void HostileDirectory::Stepped(Step step, const std::string& found) {
  if (swapped_ || step != swap_.after ||
      !SameNameIgnoringCase(found, swap_.name) || ++seen_ != swap_.count)
    return;
  // Set once and never cleared, so at most one swap is made however many steps follow.
  swapped_ = true;
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Clears the name first, since a link or a FIFO cannot be made over an existing entry. After
  // kRemoved there is normally nothing left to clear.
  fs::remove_all(found, ignored);
  switch (swap_.plant) {
    case Plant::kLinkToSecret:
      // Without an error code argument this throws when the link cannot be made, as does the call
      // for a folder link below.
      fs::create_symlink(secret_, found);
      break;
    case Plant::kLinkToFolder:
      fs::create_directory_symlink(outside_, found);
      break;
    case Plant::kFifo:
      ::mkfifo(found.c_str(), 0666);
      break;
    case Plant::kFolder:
      fs::create_directory(found);
      break;
  }
}

FsStatus HostileDirectory::Resolve(const std::string& path,
                                   std::string* found) {
  return real_->Resolve(path, found);
}

FsStatus HostileDirectory::OpenForReading(const std::string& found,
                                          std::unique_ptr<FileHandle>* file) {
  return real_->OpenForReading(found, file);
}

FsStatus HostileDirectory::OpenListForReading(
    const std::string& found, std::unique_ptr<FileHandle>* file) {
  return real_->OpenListForReading(found, file);
}

FsStatus HostileDirectory::ReadHead(const std::string& found, size_t size,
                                    std::string* head) {
  return real_->ReadHead(found, size, head);
}

FsStatus HostileDirectory::ReadMember(const std::string& found,
                                      std::string* bytes,
                                      std::optional<struct timespec>* written) {
  return real_->ReadMember(found, bytes, written);
}

FsStatus HostileDirectory::OpenForWriting(const std::string& found,
                                          std::unique_ptr<FileHandle>* file) {
  // Opened into a local first, so the caller's pointer is left alone when the open fails.
  std::unique_ptr<FileHandle> real_file;
  FsStatus status = real_->OpenForWriting(found, &real_file);
  if (status != FsStatus::kOk) return status;
  *file = std::make_unique<WatchedFile>(std::move(real_file), *this, found);
  // The handle is already open here, so the caller goes on writing through it while the name on
  // disk may by now lead elsewhere.
  Stepped(Step::kMade, found);
  return status;
}

FsStatus HostileDirectory::Remove(const std::string& found) {
  FsStatus status = real_->Remove(found);
  // A failed removal changed nothing on disk, so it does not count towards the chosen step.
  if (status == FsStatus::kOk) Stepped(Step::kRemoved, found);
  return status;
}

FsStatus HostileDirectory::Rename(const std::string& from,
                                  const std::string& to) {
  FsStatus status = real_->Rename(from, to);
  // The new name is the one reported, so a swap set on the old name is not set off by renaming it
  // away.
  if (status == FsStatus::kOk) Stepped(Step::kRenamedTo, to);
  return status;
}

FsStatus HostileDirectory::List(const std::string& found,
                                std::vector<DirEntry>* entries) {
  return real_->List(found, entries);
}

FsStatus HostileDirectory::ListKnown(const std::string& found,
                                     const NameFilter& wanted,
                                     std::vector<DirEntry>* entries) {
  return real_->ListKnown(found, wanted, entries);
}

FsStatus HostileDirectory::VisitKnown(const std::string& found,
                                      const NameFilter& wanted,
                                      const EntryVisit& visit) {
  return real_->VisitKnown(found, wanted, visit);
}

FsStatus HostileDirectory::KnownTwins(const std::string& found,
                                      std::string_view name,
                                      std::vector<DirEntry>* entries) {
  return real_->KnownTwins(found, name, entries);
}

void HostileDirectory::PrefetchTwins(const std::string& found, uint32_t hash) {
  real_->PrefetchTwins(found, hash);
}

std::string HostileDirectory::HostPath(const std::string& found) {
  return real_->HostPath(found);
}

// Passed on only when the caller asks. The swap itself calls neither this nor Touched, so the real
// directory is not told that a name has changed under it.
void HostileDirectory::Forget() { real_->Forget(); }

void HostileDirectory::Touched(const std::string& found) {
  real_->Touched(found);
}

// For the second rename to FILE_ID.DIZ with a FIFO planted, this gives "after the rename to
// FILE_ID.DIZ (#2), a FIFO". A count of 1 is left out.
std::string Describe(const HostileDirectory::Swap& swap) {
  using Step = HostileDirectory::Step;
  using Plant = HostileDirectory::Plant;
  // The last arm takes whatever the others do not, so a new Step would read as a removal until it
  // gets an arm of its own. The same goes for Plant and "a folder" below.
  const char* step = swap.after == Step::kMade        ? "making of "
                     : swap.after == Step::kClosed    ? "close of "
                     : swap.after == Step::kRenamedTo ? "rename to "
                                                      : "removal of ";
  const char* plant = swap.plant == Plant::kLinkToSecret ? "a link to a secret"
                      : swap.plant == Plant::kLinkToFolder
                          ? "a link to a folder"
                      : swap.plant == Plant::kFifo ? "a FIFO"
                                                   : "a folder";
  return std::string("after the ") + step + swap.name +
         (swap.count == 1 ? "" : " (#" + std::to_string(swap.count) + ")") +
         ", " + plant;
}

}  // namespace veskar
