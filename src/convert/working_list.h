// The working list as the CONVERTING and CHECKING stages share it: its name,
// the scratch copy it is rebuilt in and the command that puts the copy in
// its place.
#pragma once

#include <string>
#include <string_view>

#include "shell/workplace.h"

namespace veskar {

inline constexpr std::string_view kWorkingList = "FILELIST.DOC";
inline constexpr std::string_view kWorkingListCopy = "FILELIST.$$$";
inline constexpr std::string_view kRenameCopyToWorkingList =
    "REN FILELIST.$$$ FILELIST.DOC";

// Where each field of a working-list line starts.
inline constexpr int kNameWidth = 12;
inline constexpr int kDescriptionColumn = 14;

// The archive name of a working-list line, as every reader takes it: the
// first 12 characters with trailing blanks removed.
std::string WorkingListName(std::string_view line);

}  // namespace veskar
