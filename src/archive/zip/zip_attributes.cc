#include "archive/zip/zip_attributes.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "archive/zip/zip_io.h"
#include "archive/zip/zip_reasons.h"

namespace veskar::zip {
namespace {

using Extended = std::vector<std::pair<std::string, std::string>>;

// The attribute of a file's capabilities, which the kernel removes from a
// file written to.
constexpr const char* kCapabilities = "security.capability";

// Whether the process may give a file any owner and group. Where the
// kernel will not say, the change of owner itself decides.
bool MayChangeOwner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_CHOWN / 32].effective >> (CAP_CHOWN % 32)) & 1;
}

// Whether the owner of a file may give it group `gid`: one of its own,
// `egid` being the process's effective group.
bool IsOwnGroup(gid_t gid, gid_t egid) {
  if (gid == egid) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) !=
                          groups.begin() + count;
}

// A user's or group's name from the system's databases, or its number.
template <typename Entry, typename Id, typename Lookup>
std::string NameOf(Id id, Lookup lookup, char* Entry::*name) {
  std::vector<char> buffer(1024);
  for (;;) {
    Entry entry;
    Entry* found = nullptr;
    int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == 0 && found) return found->*name;
    return std::to_string(id);
  }
}

std::string UserName(uid_t uid) {
  return NameOf<passwd>(uid, ::getpwuid_r, &passwd::pw_name);
}

std::string GroupName(gid_t gid) {
  return NameOf<group>(gid, ::getgrgid_r, &group::gr_name);
}

// Reads a size-then-bytes list or value from the kernel: `call(buffer,
// size)` as flistxattr or fgetxattr, asked again when it grew meanwhile.
template <typename Call>
bool ReadSized(Call call, std::string* out, int* error) {
  for (;;) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) {
      *error = errno;
      return false;
    }
    out->assign(static_cast<size_t>(size), '\0');
    if (size == 0) return true;
    ssize_t n = call(out->data(), out->size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    out->resize(static_cast<size_t>(n));
    return true;
  }
}

// The names of the extended attributes of the file open as `fd` that this
// process can see; none on a file system without them.
bool ListNames(int fd, std::vector<std::string>* names, std::string* reason) {
  std::string list;
  int error = 0;
  names->clear();
  if (!ReadSized([fd](char* buffer,
                      size_t size) { return ::flistxattr(fd, buffer, size); },
                 &list, &error)) {
    if (error == ENOTSUP) return true;
    *reason = SystemFailure("cannot list its attributes", error);
    return false;
  }
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names->push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

bool ReadValue(int fd, const std::string& name, std::string* value,
               int* error) {
  return ReadSized(
      [fd, &name](char* buffer, size_t size) {
        return ::fgetxattr(fd, name.c_str(), buffer, size);
      },
      value, error);
}

// Every extended attribute of the file open as `fd`, with its value.
bool ReadExtended(int fd, Extended* extended, std::string* reason) {
  std::vector<std::string> names;
  if (!ListNames(fd, &names, reason)) return false;
  extended->clear();
  for (std::string& name : names) {
    std::string value;
    int error = 0;
    if (!ReadValue(fd, name, &value, &error)) {
      *reason =
          SystemFailure(("cannot read its attribute " + name).c_str(), error);
      return false;
    }
    extended->emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// Makes the extended attributes of the file open as `fd` those of
// `wanted`: drops those it was given that the old archive lacks (an ACL
// the directory's default ACL gave it), sets those that are missing or
// differ. One that needs no change is not set again, so that a label the
// system gave every new file alike asks no privilege.
bool MakeExtended(int fd, const Extended& wanted, std::string* reason) {
  Extended present;
  if (!ReadExtended(fd, &present, reason)) return false;
  for (const auto& item : present) {
    const std::string& name = item.first;
    bool kept = std::any_of(wanted.begin(), wanted.end(),
                            [&](const auto& w) { return w.first == name; });
    // One may go with another it stands for (XFS shows root an ACL as
    // trusted.SGI_ACL_FILE too): gone already is as good as removed.
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) {
      *reason = WriteFailure(
          ("cannot drop the attribute " + name + " its new version was given")
              .c_str(),
          errno);
      return false;
    }
  }
  for (const auto& item : wanted) {
    if (std::find(present.begin(), present.end(), item) != present.end())
      continue;
    const auto& [name, value] = item;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      *reason = WriteFailure(reasons::AttributeNotKept(name).c_str(), errno);
      return false;
    }
  }
  return true;
}

std::string OwnerReason(const FileAttributes& old, uid_t uid_now) {
  return uid_now != old.uid ? reasons::OwnedBy(UserName(old.uid))
                            : reasons::OfGroup(GroupName(old.gid));
}

}  // namespace

ProcessIds ProcessIds::Now() { return {::geteuid(), ::getegid()}; }

bool ReadAttributes(int fd, const struct stat& st, FileAttributes* old,
                    std::string* reason) {
  return ReadAttributes(fd, st, ProcessIds::Now(), old, reason);
}

bool ReadAttributes(int fd, const struct stat& st, const ProcessIds& self,
                    FileAttributes* old, std::string* reason) {
  old->uid = st.st_uid;
  old->gid = st.st_gid;
  old->mode = st.st_mode & 07777;
  old->atime = st.st_atim;
  old->mtime = st.st_mtim;
  // A file this process makes is its own, of its own group; only the
  // privilege to change owners lets it give the new version another's.
  if ((st.st_uid != self.uid || !IsOwnGroup(st.st_gid, self.gid)) &&
      !MayChangeOwner()) {
    *reason = OwnerReason(*old, self.uid);
    return false;
  }
  return ReadExtended(fd, &old->extended, reason);
}

bool GiveOwnerAndExtended(int fd, const FileAttributes& old,
                          std::string* reason) {
  struct stat now;
  if (::fstat(fd, &now) != 0) {
    *reason = SystemFailure("cannot examine the new version", errno);
    return false;
  }
  if ((now.st_uid != old.uid || now.st_gid != old.gid) &&
      ::fchown(fd, old.uid, old.gid) != 0) {
    *reason = errno == EPERM || errno == EINVAL
                  ? OwnerReason(old, now.st_uid)
                  : WriteFailure("cannot set the owner", errno);
    return false;
  }
  return MakeExtended(fd, old.extended, reason);
}

bool FinishAttributes(int fd, const FileAttributes& old, std::string* reason) {
  // Step 2 made the attributes those of the old archive; of them a write
  // drops only the file capabilities, which are given again. The read-back
  // below finds any other that changed.
  for (const auto& [name, value] : old.extended) {
    if (name != kCapabilities) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      *reason = WriteFailure(reasons::AttributeNotKept(name).c_str(), errno);
      return false;
    }
  }
  if (::fchmod(fd, old.mode) != 0) {
    *reason = WriteFailure("cannot set the permissions", errno);
    return false;
  }
  const struct timespec times[2] = {old.atime, old.mtime};
  if (::futimens(fd, times) != 0) {
    *reason = WriteFailure("cannot set the time", errno);
    return false;
  }
  // Read back: what the steps gave must be what the old archive has.
  struct stat now;
  Extended extended;
  if (::fstat(fd, &now) != 0) {
    *reason = SystemFailure("cannot examine the new version", errno);
    return false;
  }
  if (now.st_uid != old.uid || now.st_gid != old.gid) {
    *reason = OwnerReason(old, now.st_uid);
    return false;
  }
  if ((now.st_mode & 07777) != old.mode) {
    *reason = reasons::PermissionsNotKept(old.mode, now.st_mode & 07777);
    return false;
  }
  if (!ReadExtended(fd, &extended, reason)) return false;
  for (const auto& item : old.extended) {
    if (std::find(extended.begin(), extended.end(), item) == extended.end()) {
      *reason = reasons::AttributeNotKept(item.first) +
                ": it came out different on the new version";
      return false;
    }
  }
  if (extended.size() != old.extended.size()) {
    *reason = "its new version has attributes the archive lacks";
    return false;
  }
  return true;
}

}  // namespace veskar::zip
