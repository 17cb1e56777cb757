// What the CONVERTING and CHECKING stages add to the working list: the
// scratch copy it is rebuilt in and the command that puts the copy in its
// place.
#pragma once

#include <string>
#include <string_view>

#include "base/working_list.h"
#include "shell/workplace.h"

namespace veskar {

inline constexpr std::string_view kWorkingListCopy = "FILELIST.$$$";
inline constexpr std::string_view kRenameCopyToWorkingList =
    "REN FILELIST.$$$ FILELIST.DOC";

}  // namespace veskar
