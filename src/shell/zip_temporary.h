// The temporary file a new version is written to, in the archive's
// directory: nameless (O_TMPFILE) where the file system allows, so that a
// kill leaves nothing behind, and named only when it is committed.
#pragma once

#include <functional>
#include <string>

#include "shell/zip_io.h"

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

}  // namespace veskar::zip
