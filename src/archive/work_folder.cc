// The work folders of the program archiver: named ".VESKAR-<pid>-<n>.WORK"
// in the archive's folder, so that the run guard can tell the folder of a
// killed run from anything of the sysop's.
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "archive/archiver.h"

namespace veskar {

namespace {

constexpr std::string_view kPrefix = ".VESKAR-";
constexpr std::string_view kSuffix = ".WORK";

int RemoveOne(const char* path, const struct stat*, int flag, struct FTW*) {
  return flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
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

bool RemoveWorkFolder(const std::string& host_path) {
  return ::nftw(host_path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace veskar
