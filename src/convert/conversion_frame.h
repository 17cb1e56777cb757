// The frame that all four converters share, and the compaction pass of the
// two whose entries run over several lines.
#pragma once

#include <string_view>

#include "base/channels.h"
#include "shell/workplace.h"

namespace veskar {

// Writes what one list line gives to the working list on `channel`. A rule
// may leave the line open for the next one to continue.
using LineRule = void (*)(Channels& channels, int channel,
                          std::string_view line);

enum class Compaction { kNo, kYes };

// FILES.BBS type lists show it on the File Type line, plain or extended: the
// sysop named the format /DEF either way.
inline constexpr std::string_view kDefFileType =
    "Default or FILES.BBS type format.";

// A rule for lists whose entries it gathers over several list lines before
// it writes them, so that it can drop lines that belong to no entry and
// join the pieces of an entry as a whole.
class EntryRule {
 public:
  virtual ~EntryRule() = default;
  // Sees every list line, in order, once its readout is shown.
  virtual void Line(Channels& channels, int channel, std::string_view line) = 0;
  // The list has ended: writes what is still gathered.
  virtual void End(Channels& channels, int channel) = 0;
};

// Shows `file_type_text` on the File Type line, counts the list's lines,
// writes FILELIST.DOC line by line through `rule` with the CONVERTING
// readout after each list line is read, compacts the working list when asked
// and shows "Done..".
void RunConversionFrame(Workplace& w, std::string_view list_name,
                        std::string_view file_type_text, LineRule rule,
                        Compaction compaction);

// The same frame for a rule that keeps what it needs of the lines before;
// a rule that writes every working-list line whole needs no compaction.
void RunConversionFrame(Workplace& w, std::string_view list_name,
                        std::string_view file_type_text, EntryRule& rule,
                        Compaction compaction = Compaction::kNo);

// Copies the working list without its empty lines to FILELIST.$$$ and
// renames that back to FILELIST.DOC, so that the open last line gets its
// line end and the empty first line written before the first entry goes.
void CompactWorkingList(Workplace& w);

}  // namespace veskar
