#include <string>

#include "convert/conversion_frame.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr int kWorkingListChannel = 1;
constexpr int kCopyChannel = 2;

}  // namespace

void CompactWorkingList(Workplace& w) {
  Channels& ch = w.channels;
  ch.OpenForReading(kWorkingListChannel, kWorkingList);
  ch.OpenForWriting(kCopyChannel, kWorkingListCopy);
  while (!ch.AtEnd(kWorkingListChannel)) {
    std::string line = ch.ReadLine(kWorkingListChannel);
    // A line of blanks is an entry with an empty name, not an empty line.
    if (!line.empty()) ch.WriteLine(kCopyChannel, line);
  }
  ch.Close(kWorkingListChannel);
  ch.Close(kCopyChannel);
  ch.Delete(kWorkingList);
  // Its outcome shows only when the next stage cannot open FILELIST.DOC.
  w.commands.Run(kRenameCopyToWorkingList);
}

}  // namespace veskar
