// The program archiver's work folders: named ".VESKAR-<pid>-<n>.WORK" in
// the archive's folder, so that the run guard can tell the folder of a
// killed run from anything of the sysop's. The area's owner may rename such
// a folder and put a link, or a folder of their own, under its name at any
// moment. So a work folder is entered, written, read, emptied and removed
// only through a descriptor of it; its name is looked at only to tell
// whether it still names the folder held, and never followed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "archive/zip/zip_io.h"

namespace veskar {

// The name of this process's work folder `number`.
std::string WorkFolderName(unsigned number);

// The names in the folder open as `fd` ("." and ".." left out), read
// through a descriptor of its own so that `fd`'s place in its listing is
// not moved. False when the folder cannot be read.
bool NamesIn(int fd, std::vector<std::string>* names);

// One work folder, made and held for as long as this lives, and removed
// with it.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Makes the folder `name` (mode 0700) in the folder open as `parent_fd`
  // and holds it, opened for a place and not for reading (O_PATH). Refused,
  // with the reason and nothing held, when what the name then leads to is
  // not the folder just made: a folder of this process's user that no
  // other user may enter.
  bool Make(int parent_fd, const std::string& name, std::string* reason);

  // The folder, for every open, rename and removal in it and for the
  // programs to enter; -1 before Make.
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // Whether the folder's name still leads to the folder held. Only a note:
  // nothing is read, written or removed through the name on its word.
  bool InPlace() const;

  // Removes everything the folder holds, through its descriptor, then the
  // folder itself by its name, provided that name leads to it at that
  // moment: a folder moved away is left where it went, empty. True when
  // nothing is left.
  bool Remove();

 private:
  zip::Descriptor parent_;
  zip::Descriptor fd_;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace veskar
