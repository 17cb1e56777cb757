#include "run/run_sequence.h"

#include "base/number.h"
#include "convert/converters.h"
#include "diz/descriptions.h"
#include "diz/insertion.h"
#include "diz/numbering.h"
#include "diz/reflow.h"
#include "run/status_box.h"

namespace veskar {
namespace {

constexpr float kMakingSteps = 5;

// After each step of the MAKING DIZ's row: the overall percentage, " 20 "
// to " 100 ", in the percent column.
class StageCounter {
 public:
  explicit StageCounter(Screen& screen) : screen_(screen) {}
  void Step() {
    ++counter_;
    screen_.ShowNumberAt(box::kMakingRow, box::kPercentColumn,
                         Percent(counter_, kMakingSteps));
  }

 private:
  Screen& screen_;
  float counter_ = 0;
};

void Convert(Workplace& w, const CommandLine& line) {
  switch (line.code) {
    case FormatCode::kDef:
      return ConvertDefList(w, line.list_name);
    case FormatCode::kPcb:
      return ConvertPcbList(w, line.list_name);
    case FormatCode::kRbbs:
      return ConvertRbbsList(w, line.list_name);
    case FormatCode::kSf:
      return ConvertSfList(w, line.list_name);
  }
}

}  // namespace

RunOutcome RunStages(Workplace& w, const CommandLine& line) {
  RunOutcome outcome;
  DrawStatusBox(w.screen);
  Convert(w, line);

  const float found = CheckArchives(w);
  if (found == 0) {
    // "FILES NOT FOUND!" is on the screen; the cursor stays below it.
    outcome.nothing_found = true;
    return outcome;
  }

  StageCounter stages(w.screen);
  NumberEntries(w, found);
  stages.Step();
  NameDescriptionFiles(w);
  stages.Step();
  PairNames(w);
  stages.Step();
  WriteDescriptions(w, found);
  stages.Step();
  FormatDescriptions(w);
  stages.Step();
  w.screen.ShowAt(box::kMakingRow, box::kStatusColumn, "Done..");

  for (NotUpdated& n : InsertDescriptions(w, found))
    outcome.not_updated.push_back({std::move(n.archive), std::move(n.reason)});
  w.screen.PlaceCursor(box::kFinalRow, 1);
  return outcome;
}

}  // namespace veskar
