#include "diz/descriptions.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/error_stop.h"
#include "base/working_list.h"
#include "diz/work_files.h"

namespace veskar {
namespace {

constexpr int kListIn = 1;
constexpr int kPairsIn = 2;
constexpr int kDescriptionOut = 3;

// Refuses to start when any description file name is taken: the step would
// empty a file of the sysop's, and the insertion would then put it into an
// archive and rename it away.
void CheckNamesFree(Channels& ch, float found_count) {
  std::vector<std::string> taken;
  const int64_t count =
      found_count >= 1 ? static_cast<int64_t>(found_count) : 0;
  for (int64_t n = 1; n <= count; ++n) {
    std::string name = DescriptionFileName(static_cast<float>(n));
    if (ch.Exists(name)) taken.push_back(std::move(name));
  }
  if (!taken.empty())
    throw ErrorStop(Error::kFileAlreadyExists, where::kStage, std::move(taken));
}

}  // namespace

void WriteDescriptions(Workplace& w, float found_count) {
  Channels& ch = w.channels;
  CheckNamesFree(ch, found_count);
  ch.OpenForReading(kListIn, kWorkingList);
  ch.OpenForReading(kPairsIn, kFileNameDoc);
  // FILELIST.DOC decides how many files are written; FILENAME.DOC is read in
  // step with it.
  while (!ch.AtEnd(kListIn)) {
    std::string line = ch.ReadLine(kListIn);
    ch.ReadField(kPairsIn);  // the archive name, not needed here
    std::string description_file = ch.ReadField(kPairsIn);
    // Trailing blanks stay: they are empty words to the re-flow. A line too
    // short to reach column 14 (only a list that opens with continuation
    // lines makes one) has an empty description.
    std::string description = WorkingListDescription(line);
    ch.OpenForWriting(kDescriptionOut, description_file);
    ch.WriteLine(kDescriptionOut, description);
    ch.Close(kDescriptionOut);
  }
  ch.CloseAll();
}

}  // namespace veskar
