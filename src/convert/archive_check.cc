#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "base/number.h"
#include "base/readout.h"
#include "base/status_cells.h"
#include "base/text.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr int kWorkingListChannel = 1;
constexpr int kCopyChannel = 2;
constexpr int kListingChannel = 3;

constexpr std::string_view kListing = "ZIPNAME.DOC";
constexpr std::string_view kListingCommand = "DIR *.ZIP /B  /O:N > ZIPNAME.DOC";

// The archives present, each listing line taken whole as one name, raised to
// capitals so that a name of the list finds its archive whatever the case,
// as the file services find files.
std::unordered_set<std::string> ReadListing(Channels& ch) {
  std::unordered_set<std::string> names;
  ch.OpenForReading(kListingChannel, kListing);
  // Room for as many names as the listing can hold (each at least "A.ZIP"
  // and its line end, and no more than a large folder has), so that the
  // set is not rebuilt as it fills.
  constexpr uint64_t kMostNames = 1 << 20;
  names.reserve(std::min(ch.FileLength(kListingChannel) / 7, kMostNames));
  while (!ch.AtEnd(kListingChannel)) {
    std::string name = ch.ReadLine(kListingChannel);
    if (!name.empty()) names.insert(Upper(name));
  }
  ch.Close(kListingChannel);
  return names;
}

void ShowNote(Screen& screen, float found, float total) {
  if (found == 0) {
    screen.ShowAt(box::kCheckingRow, box::kNotesColumn, "FILES NOT FOUND!");
  } else if (found == total) {
    screen.ShowAt(box::kCheckingRow, box::kNotesColumn, "ALL FILES FOUND!");
  } else {
    // The one place where two items share a cell without a line end between.
    screen.ShowCountAt(box::kCheckingRow, box::kNotesColumn, found,
                       "FILES FOUND!");
  }
}

}  // namespace

float CheckArchives(Workplace& w) {
  Channels& ch = w.channels;

  const float total = CountLines(ch, kWorkingListChannel, kWorkingList);

  w.commands.Run(kListingCommand);

  ch.OpenForReading(kWorkingListChannel, kWorkingList);
  ch.OpenForWriting(kCopyChannel, kWorkingListCopy);
  // The listing is read when the first line needs it, so that a missing
  // listing stops the run right after that line's readout, and an empty
  // working list only notices it when the listing is deleted.
  std::unordered_set<std::string> present;
  bool listing_read = false;
  Readout readout(w.screen, box::kCheckingRow, total);
  float done = 0;
  float found = 0;
  while (!ch.AtEnd(kWorkingListChannel)) {
    std::string line = ch.ReadLine(kWorkingListChannel);
    done += 1;
    readout.Show(done);
    if (!listing_read) {
      present = ReadListing(ch);
      listing_read = true;
    }
    // Only the line's own name counts: a name that merely occurs in the
    // line (in the description, or AB.ZIP within CAB.ZIP) would have the
    // insertion create or touch an archive that is not this entry's.
    std::string name = WorkingListName(line);
    if (!name.empty() && present.count(Upper(name))) {
      ch.WriteLine(kCopyChannel, line);
      found += 1;
    }
  }
  ch.Close(kWorkingListChannel);
  ch.Close(kCopyChannel);

  ch.Delete(kWorkingList);
  ch.Delete(kListing);
  w.commands.Run(kRenameCopyToWorkingList);

  w.screen.ShowAt(box::kCheckingRow, box::kStatusColumn, "Done..");
  ShowNote(w.screen, found, total);
  return found;
}

}  // namespace veskar
