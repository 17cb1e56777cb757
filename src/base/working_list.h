// The working list FILELIST.DOC, as every stage that writes or reads it
// shares it: one line per archive entry, the archive name left-aligned in
// columns 1 to 12, a blank in column 13, the description from column 14.
// A name longer than the 12 columns is followed by one blank and then the
// description; a name that holds a blank stands in double quotes.
#pragma once

#include <string>
#include <string_view>

#include "base/channels.h"

namespace veskar {

inline constexpr std::string_view kWorkingList = "FILELIST.DOC";

// Where each field of a working-list line starts.
inline constexpr int kNameWidth = 12;
inline constexpr int kDescriptionColumn = 14;

// Writes `field_text`, the name field as it is to stand at the start of a
// new working-list line, and what parts it from the description: blanks up
// to column 13 when it fits in the 12 columns, else one blank.
void WriteNameField(Channels& channels, int channel,
                    std::string_view field_text);

// The working-list line of an entry that has a name and no description, as
// a converter writes it: the name as a name field (NameFieldText) and what
// WriteNameField puts behind it.
std::string LineWithoutDescription(std::string_view name);

// The archive name of a working-list line, as every reader takes it: the
// name field (archive_name.h), quoted or bare, whatever its length. A bare
// name never holds a blank, and lists whose names are short put their size
// or date right behind them, inside the first 12 characters ("ted.zip  03/"
// is ted.zip). A line that begins with a blank has an empty name.
std::string WorkingListName(std::string_view line);

// Its description: column 14 onward, or from the second column after a
// name field that reaches past column 12, with leading blanks removed
// (trailing ones stay). A line too short to reach it has an empty one.
std::string WorkingListDescription(std::string_view line);

}  // namespace veskar
