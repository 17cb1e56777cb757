#include "diz/descriptions.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/channels.h"
#include "base/cp437.h"
#include "base/error_stop.h"
#include "base/working_list.h"
#include "diz/reflow.h"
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

// What the report adds for an archive whose FILE_ID.DIZ got a "?" for each
// of `count` characters.
std::string NotInCp437Note(size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters") +
         " not in CP437";
}

}  // namespace

bool WriteDescriptions(Workplace& w, float found_count) {
  Channels& ch = w.channels;
  CheckNamesFree(ch, found_count);
  ch.OpenForReading(kListIn, kWorkingList);
  ch.OpenForReading(kPairsIn, kFileNameDoc);
  // FILELIST.DOC decides how many files are written; FILENAME.DOC is read in
  // step with it.
  Utf8Look look;
  while (!ch.AtEnd(kListIn)) {
    std::string line = ch.ReadLine(kListIn);
    std::string archive = ch.ReadField(kPairsIn);
    std::string description_file = ch.ReadField(kPairsIn);
    // Trailing blanks stay: they are empty words to the re-flow. A line too
    // short to reach column 14 (only a list that opens with continuation
    // lines makes one) has an empty description.
    const std::string description = WorkingListDescription(line);
    if (!w.options.utf8) look.Add(description);
    FormedDescription formed = FormDescription(description, w.options);
    if (w.log && formed.not_in_cp437 > 0)
      w.log->TextNote(archive, NotInCp437Note(formed.not_in_cp437));
    ch.OpenForWriting(kDescriptionOut, description_file);
    ch.WriteText(kDescriptionOut, formed.text);
    ch.Close(kDescriptionOut);
  }
  ch.CloseAll();
  return look.LooksLikeUtf8();
}

}  // namespace veskar
