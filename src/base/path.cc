/*
 * Splits paths at their last '/' and joins them again as text alone, without consulting the disk.
 */
#include "base/path.h"

namespace veskar {

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string LastComponent(std::string_view path) {
  size_t slash = path.rfind('/');
  // For "a/b/", slash + 1 equals the size, which substr accepts, giving an empty name.
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  // Keeps "/" and "a" from becoming "//a".
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace veskar
