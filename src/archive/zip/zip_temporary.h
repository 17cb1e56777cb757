// The temporary file a new version is written to, in the archive's
// directory: nameless (O_TMPFILE) where the file system allows, so that a
// kill leaves nothing behind, and named only when it is committed.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "archive/zip/zip_io.h"
#include "archive/zip/zip_limits.h"

namespace veskar::zip {

// A name for a temporary file, unique in this process.
std::string UniqueTemporaryName();

class TemporaryFile {
 public:
  explicit TemporaryFile(int dir_fd) : dir_fd_(dir_fd) {}
  // Removes the temporary name a failure left, if any.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Create(std::string* reason);
  // Takes `fd`, a nameless file already made in the directory, instead.
  void Adopt(int fd) { fd_.Reset(fd); }
  int fd() const { return fd_.get(); }

  // Gives the file the name `target`, which must not exist: the commit of
  // a new archive, which must not take the place of a file that appeared
  // meanwhile.
  bool LinkAs(const std::string& target, std::string* reason);

  // Puts the file in place of `target`, replacing it. `still_the_same` is
  // asked right before the rename, once the file has a name; false leaves
  // everything as it was.
  bool ReplaceOver(const std::string& target,
                   const std::function<bool(std::string*)>& still_the_same,
                   std::string* reason);

 private:
  bool LinkNameless(const std::string& name);
  bool Failed(std::string* reason);

  int dir_fd_;
  Descriptor fd_;
  std::string name_;
};

// Nameless temporary files made ahead, on a thread of its own, in the
// directory whose archives are being updated. Making one costs the inode
// allocator's search, which on ext4 without a journal steps over every
// inode freed in the last seconds (each replaced archive, each removed
// file): done here it overlaps the main thread's copy and checks. Only
// nameless files are made, so a kill or a change of directory leaves
// nothing; where the file system has none, the archiver makes its own.
class SpareTemporaries {
 public:
  explicit SpareTemporaries(Shortages& shortages) : shortages_(shortages) {}
  SpareTemporaries(const SpareTemporaries&) = delete;
  SpareTemporaries& operator=(const SpareTemporaries&) = delete;
  ~SpareTemporaries();

  // At most `spares` made ahead; none makes no thread. Set before the first
  // Take. After any shortage the archiver met, none are made: each holds a
  // descriptor.
  void Limit(size_t spares);
  // A nameless file made in the directory open as `dir` (identified by
  // `dev` and `ino`), or -1 when none is ready; either way more are made
  // there for the next calls, through the same descriptor.
  int Take(const std::shared_ptr<const Descriptor>& dir, dev_t dev, ino_t ino);
  // Closes the spares and stops making them until the next Take.
  void Drop();

 private:
  size_t Wanted() const { return shortages_.Any() ? 0 : most_; }
  void DropLocked();
  void Work();

  Shortages& shortages_;
  size_t most_ = 4;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Where spares are made; let go when none are wanted.
  std::shared_ptr<const Descriptor> dir_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  unsigned generation_ = 0;  // counts changes of `dir_`
  bool failed_ = false;      // none could be made in this directory
  std::deque<int> ready_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veskar::zip
