// What --import makes of an archive's own FILE_ID.DIZ: the cleaned lines
// of an upload's description, and the list entry they give in each list
// layout. A DIZ is an uploader's bytes: nothing of it reaches the list that
// the list's reader would take for anything but this entry's description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// More than this of a DIZ is cut (the convention is 10 lines of 45).
inline constexpr size_t kDizByteLimit = 64 << 10;
inline constexpr size_t kDizLineLimit = 100;
// The one-line layouts' default width for a description.
inline constexpr size_t kImportWidth = 45;

struct CleanedDiz {
  std::vector<std::string> lines;  // CP437, none empty at either end
  bool cut = false;                // the DIZ was over a limit
};

// The DIZ's lines: ANSI escape sequences (ESC, then "[" and its
// parameters up to the final byte, or one byte) and the other control bytes
// removed, a tab made a blank, a line ended by CR LF, LF or a lone CR, the
// text ended by Ctrl-Z as DOS ends it; blanks at each line's end, and blank
// lines at both ends, dropped. CP437 drawing characters stay.
CleanedDiz CleanDiz(std::string_view bytes);

// The description in one line of at most `width` characters: the text
// from the first line that holds a letter or a digit (banner art and rules
// above it skipped), its words parted by one blank and cut at a word; a
// first word longer than `width` is cut there.
std::string OneLineDescription(const CleanedDiz& diz, size_t width);

// How the list's continuation lines stand: the blanks before them and
// whether a "|" follows them. A list that has none gets 31 blanks and "|".
struct ContinuationStyle {
  size_t indent = 31;
  bool marked = true;
};

// The style of the list's first continuation line (one that begins with a
// blank and holds more than blanks).
ContinuationStyle StyleOfList(std::string_view list);

// What a fixed-column entry line holds besides the description.
struct ArchiveFacts {
  std::string name;
  uint64_t size = 0;
  std::string date;  // MM-DD-YY
};

// The lines of the new entry for `diz` in one list layout, in the list's
// style, without line ends. The name is quoted where it holds a blank.
using EntryWriter = std::vector<std::string> (*)(const ArchiveFacts& facts,
                                                 const CleanedDiz& diz,
                                                 const ContinuationStyle& style,
                                                 size_t width);

// /DEF: the name and the one-line description (`width`).
std::vector<std::string> DefEntryLines(const ArchiveFacts& facts,
                                       const CleanedDiz& diz,
                                       const ContinuationStyle& style,
                                       size_t width);
// Extended /DEF: the first line on the entry line and the others as
// continuation lines.
std::vector<std::string> ExtendedDefEntryLines(const ArchiveFacts& facts,
                                               const CleanedDiz& diz,
                                               const ContinuationStyle& style,
                                               size_t width);
// /PCB: the name, size and date columns and the text from column 33,
// further lines as continuation lines.
std::vector<std::string> PcbEntryLines(const ArchiveFacts& facts,
                                       const CleanedDiz& diz,
                                       const ContinuationStyle& style,
                                       size_t width);
// /RBBS: as /PCB, each further line's text at column 33 without a marker,
// and no line for an empty one.
std::vector<std::string> RbbsEntryLines(const ArchiveFacts& facts,
                                        const CleanedDiz& diz,
                                        const ContinuationStyle& style,
                                        size_t width);
// /SF: the columns of an entry line and the one-line description from
// column 34.
std::vector<std::string> SfEntryLines(const ArchiveFacts& facts,
                                      const CleanedDiz& diz,
                                      const ContinuationStyle& style,
                                      size_t width);

}  // namespace veskar
