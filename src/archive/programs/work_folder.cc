#include "archive/programs/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "archive/archiver.h"
#include "base/path.h"

namespace veskar {

namespace {

using zip::Descriptor;

constexpr std::string_view kPrefix = ".VESKAR-";
constexpr std::string_view kSuffix = ".WORK";
// How many levels of folders a removal goes down. The archiver's folder
// holds one level (a folder per extraction); a folder of a dead run's
// name that goes deeper is nothing this archiver made, and a bound keeps
// such a one from using up the process's descriptors.
constexpr int kDeepest = 16;

// How a folder is held: as a place to open, make, rename and remove in,
// and for a program to enter, but not opened for reading (O_PATH), so
// that holding what a name leads to, before it is known to be the
// folder made, opens nothing of anyone's. A link is not followed.
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes the folder `name` of the folder open as `parent_fd` if the name
// leads, at that moment, to the folder `dev`/`ino`; a name that leads
// elsewhere is left. Should another folder take the name between the look
// and the removal, it goes only if it is empty, as unlinkat removes no
// other folder and no link.
bool RemoveIfStill(int parent_fd, const std::string& name, dev_t dev,
                   ino_t ino) {
  struct stat now;
  return ::fstatat(parent_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == dev && now.st_ino == ino &&
         ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool EmptyFolder(int fd, dev_t dev, int depth);

// Removes the folder `name` of the folder open as `parent_fd` and all in
// it, `depth` levels down at most, on the device `dev` alone: a mount met
// there is not gone into.
bool RemoveSubfolder(int parent_fd, const std::string& name, dev_t dev,
                     int depth) {
  if (depth <= 0) return false;
  Descriptor folder(::openat(parent_fd, name.c_str(), kFolderOpen));
  struct stat st;
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0 || st.st_dev != dev)
    return false;
  return EmptyFolder(folder.get(), dev, depth - 1) &&
         RemoveIfStill(parent_fd, name, st.st_dev, st.st_ino);
}

// Removes everything in the folder open as `fd`: each entry by its name in
// that folder, a folder first emptied through a descriptor of its own,
// opened without following a link. No path is resolved, so an entry
// renamed or replaced meanwhile never leads the removal out of the folder;
// at worst it is left. True when all went.
bool EmptyFolder(int fd, dev_t dev, int depth) {
  std::vector<std::string> names;
  if (!NamesIn(fd, &names)) return false;
  bool all = true;
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    // Linux tells a folder by EISDIR; anything else stays.
    all = (errno == EISDIR && RemoveSubfolder(fd, name, dev, depth)) && all;
  }
  return all;
}

}  // namespace

std::string WorkFolderName(unsigned number) {
  return std::string(kPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(number) + std::string(kSuffix);
}

bool IsLeftoverWorkFolder(std::string_view name, std::string_view pid) {
  if (pid.empty() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (!name.starts_with(pid) || name.size() <= pid.size() + 1 ||
      name[pid.size()] != '-')
    return false;
  name.remove_prefix(pid.size() + 1);
  return name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool NamesIn(int fd, std::vector<std::string>* names) {
  names->clear();
  // "." of the descriptor: the folder itself, whatever its name now.
  Descriptor own(
      ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR* listing = own.ok() ? ::fdopendir(own.get()) : nullptr;
  if (!listing) return false;
  own.Release();
  errno = 0;
  while (struct dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const bool read = errno == 0;
  ::closedir(listing);
  return read;
}

bool RemoveWorkFolder(const std::string& host_path) {
  Descriptor parent(
      ::open(FolderOf(host_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return false;
  const std::string name = LastComponent(host_path);
  Descriptor folder(::openat(parent.get(), name.c_str(), kFolderOpen));
  struct stat st;
  // Only a folder of this process's user, as the dead run made it: one of
  // another user's under that name holds nothing of the run's.
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0 ||
      st.st_uid != ::geteuid())
    return false;
  return EmptyFolder(folder.get(), st.st_dev, kDeepest) &&
         RemoveIfStill(parent.get(), name, st.st_dev, st.st_ino);
}

bool WorkFolder::Make(int parent_fd, const std::string& name,
                      std::string* reason) {
  parent_.Reset(::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
  if (!parent_.ok()) {
    *reason = zip::SystemFailure("cannot hold the archive's folder", errno);
    return false;
  }
  if (::mkdirat(parent_.get(), name.c_str(), 0700) != 0) {
    *reason = zip::WriteFailure("cannot make a work folder", errno);
    parent_.Reset();
    return false;
  }
  // What the name leads to right after the folder was made, and then what
  // was opened: the same folder, this user's alone, or the name was taken
  // over in between and the folder is not used. The folder made is left,
  // empty, wherever it went.
  struct stat made, held;
  const bool looked =
      ::fstatat(parent_.get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
  Descriptor fd(::openat(parent_.get(), name.c_str(), kFolderOpen));
  if (!looked || !fd.ok() || ::fstat(fd.get(), &held) != 0 ||
      !S_ISDIR(held.st_mode) || held.st_dev != made.st_dev ||
      held.st_ino != made.st_ino || held.st_uid != ::geteuid() ||
      (held.st_mode & 077) != 0) {
    *reason = "the work folder " + name + " was replaced as it was made";
    parent_.Reset();
    return false;
  }
  fd_ = std::move(fd);
  name_ = name;
  dev_ = held.st_dev;
  ino_ = held.st_ino;
  return true;
}

bool WorkFolder::InPlace() const {
  struct stat now;
  return fd_.ok() &&
         ::fstatat(parent_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         now.st_dev == dev_ && now.st_ino == ino_;
}

bool WorkFolder::Remove() {
  if (!fd_.ok()) return true;
  bool gone = EmptyFolder(fd_.get(), dev_, kDeepest);
  fd_.Reset();
  gone = gone && RemoveIfStill(parent_.get(), name_, dev_, ino_);
  parent_.Reset();
  return gone;
}

}  // namespace veskar
