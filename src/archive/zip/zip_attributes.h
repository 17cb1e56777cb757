// What a new version keeps of its archive besides the bytes: owner, group,
// permissions, times and every extended attribute (the POSIX ACLs are the
// system.posix_acl_* ones). An update that could not keep all of them is
// not made.
//
// They are given in this order, each for a reason:
//   1. owner and group, on the empty new version: a change of owner clears
//      the set-user-ID bit and the security.capability attribute;
//   2. the extended attributes, on the empty new version too, so that one
//      the process may not set refuses the update before it is written;
//   3. (the new version is written; a write drops security.capability)
//   4. the file capabilities (security.capability) once more, the one
//      attribute a write removes;
//   5. the permissions, after the ACL: setting an ACL sets the group bits
//      from its mask, chmod sets the mask from the group bits, and with the
//      old archive's mode both agree with the old ACL;
//   6. the access and modification times, last, since every step before
//      changes the file;
// then all of it is read back and compared with the old archive's.
//
// An ordinary user cannot see trusted.* attributes at all: they are not
// kept for lack of knowing them. Root sees and keeps every one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace veskar::zip {

struct FileAttributes {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // the permission bits, set-ID and sticky bits included
  struct timespec atime {};
  struct timespec mtime {};
  // Name and value of each extended attribute, as listed.
  std::vector<std::pair<std::string, std::string>> extended;
};

// The effective user and group of the process, which a file it makes
// gets (in a folder without the set-group-ID bit).
struct ProcessIds {
  uid_t uid = 0;
  gid_t gid = 0;

  static ProcessIds Now();
};

// Reads what the old archive open as `fd` (with status `st`) must keep.
// Refuses, with the reason, an owner or group this process could not give
// a file of its own making (an ordinary user's update of another's
// archive), and extended attributes it cannot read.
bool ReadAttributes(int fd, const struct stat& st, FileAttributes* old,
                    std::string* reason);
// The same for a process whose ids, asked once, are `self`.
bool ReadAttributes(int fd, const struct stat& st, const ProcessIds& self,
                    FileAttributes* old, std::string* reason);

// Steps 1 and 2, on the new version open as `fd`, before anything is
// written to it.
bool GiveOwnerAndExtended(int fd, const FileAttributes& old,
                          std::string* reason);

// Steps 4 to 6 and the comparison, once the new version is written.
bool FinishAttributes(int fd, const FileAttributes& old, std::string* reason);

}  // namespace veskar::zip
