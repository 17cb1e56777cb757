// The sysop's list replaced as an archive is: a complete new version beside
// it, with the old one's owner, mode, times and extended attributes,
// synced, and renamed over it, provided the list still holds the bytes it
// was read with. --import writes its new entries so, and --undo the list's
// old bytes back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace veskar {

enum class ListReplacement {
  kReplaced,
  kChangedSince,  // the list no longer holds `expected`: left alone
  kFailed,        // the reason says why; the list is as it was
};

// Replaces the list at `host_path`, which must hold `expected`, by
// `bytes`. `before_rename` is asked once the new version is on disk and
// before it takes the list's place (the journal's record made durable);
// false there leaves the list as it was. A list that is a symbolic link or
// has other names is not replaced: what else the link or the other names
// lead to would change too.
ListReplacement ReplaceList(
    const std::string& host_path, std::string_view expected,
    std::string_view bytes,
    const std::function<bool(std::string*)>& before_rename,
    std::string* reason);

}  // namespace veskar
