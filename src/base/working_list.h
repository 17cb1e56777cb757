// The working list FILELIST.DOC, as every stage that writes or reads it
// shares it: one line per archive entry, the archive name left-aligned in
// columns 1 to 12, a blank in column 13, the description from column 14.
#pragma once

#include <string>
#include <string_view>

namespace veskar {

inline constexpr std::string_view kWorkingList = "FILELIST.DOC";

// Where each field of a working-list line starts.
inline constexpr int kNameWidth = 12;
inline constexpr int kDescriptionColumn = 14;

// The archive name of a working-list line, as every reader takes it: the
// first 12 characters (all of a shorter line) up to their first blank. A
// name never holds a blank, and lists whose names are short put their size
// or date right behind them, inside the first 12 characters ("ted.zip  03/"
// is ted.zip). A line that begins with a blank has an empty name.
std::string WorkingListName(std::string_view line);

// Its description: column 14 onward with leading blanks removed (trailing
// ones stay). A line too short to reach column 14 has an empty one.
std::string WorkingListDescription(std::string_view line);

}  // namespace veskar
