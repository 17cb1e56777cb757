// The two parts of a '/'-separated path: its folder and its last component.
#pragma once

#include <string>
#include <string_view>

namespace veskar {

// The folder a path names its file in: "." for a bare name, "/" for a name
// in the root, otherwise everything before the last '/'.
std::string FolderOf(std::string_view path);

// Everything after the last '/'; the whole path when it has none.
std::string LastComponent(std::string_view path);

// `name` in `folder`: the bare name for "" or ".", else the two joined by
// one '/'.
std::string InFolder(const std::string& folder, const std::string& name);

}  // namespace veskar
