#include "shell/zip_commit.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "shell/zip_reasons.h"

namespace veskar::zip {

std::string UniqueTemporaryName() {
  static std::atomic<unsigned> counter{0};
  return ".VESKAR-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + ".TMP";
}

// Takes the locks a well-behaved program holds while it changes a file;
// another program holding either kind means the archive is in use.
bool LockArchive(int fd, std::string* reason) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *reason = errno == EWOULDBLOCK ? reasons::kLocked
                                   : std::string("cannot lock the archive: ") +
                                         std::strerror(errno);
    return false;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      *reason = reasons::kLocked;
      return false;
    }
    // No record locks here (some network file systems): the flock must do.
  }
  return true;
}

// The last step of an update. On failure the archive is as it was and no
// temporary name is left; the nameless file goes with the descriptor.
bool Commit(PendingCommit& c, std::string* reason) {
  if (::fsync(c.temporary->fd()) != 0) {
    *reason = WriteFailure("could not be written to disk", errno);
    return false;
  }
  if (!c.vetted.exists) return c.temporary->LinkAs(c.name, reason);
  auto still_the_same = [&c](std::string* why) {
    struct stat now;
    if (::fstatat(c.dir.get(), c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !c.vetted.Matches(now)) {
      *why =
          "the archive was replaced or changed by another program before "
          "its update was committed; left as it is";
      return false;
    }
    return true;
  };
  return c.temporary->ReplaceOver(c.name, still_the_same, reason);
}

}  // namespace veskar::zip
