#include "run/run_sequence.h"

#include "base/error_stop.h"
#include "base/readout.h"
#include "convert/converters.h"
#include "diz/descriptions.h"
#include "diz/insertion.h"
#include "diz/numbering.h"
#include "run/list_layouts.h"
#include "run/status_box.h"

namespace veskar {
namespace {

// The MAKING DIZ's row counts its five steps: " 20 " to " 100 ".
constexpr float kMakingSteps = 5;

}  // namespace

void ConvertList(Workplace& w, const CommandLine& line) {
  const ListLayout* layout = LayoutOf(line.code, line.extended);
  // The program refuses a command line that picks no layout before any
  // stage.
  if (!layout) throw ErrorStop(Error::kIllegalFunctionCall, where::kStage);
  layout->convert(w, line.list_name);
}

RunOutcome RunStages(Workplace& w, const CommandLine& line,
                     const BeforeWriting& before_writing) {
  RunOutcome outcome;
  DrawStatusBox(w.screen);
  ConvertList(w, line);
  w.StopIfInterrupted();

  const float found = CheckArchives(w);
  if (found == 0) {
    // "FILES NOT FOUND!" is on the screen; the cursor stays below it.
    return outcome;
  }
  w.StopIfInterrupted();
  if (before_writing) {
    if (!before_writing(w)) {
      w.screen.PlaceCursor(box::kFinalRow, 1);
      return outcome;
    }
    w.StopIfInterrupted();
  }

  // A stage step after each of the five: the overall percentage. Between
  // two stages an interrupted run ends.
  Readout stages(w.screen, box::kMakingRow, kMakingSteps);
  float steps = 0;
  auto stage_step = [&] {
    stages.Show(++steps);
    w.StopIfInterrupted();
  };
  NumberEntries(w, found);
  stage_step();
  NameDescriptionFiles(w);
  stage_step();
  PairNames(w);
  stage_step();
  // The description step writes each description file in its final form,
  // so the formatting's step follows it at once.
  if (WriteDescriptions(w, found))
    w.Remark(line.list_name +
             ": looks like UTF-8; --utf8 writes the DIZ in CP437");
  stage_step();
  stage_step();
  w.screen.ShowAt(box::kMakingRow, box::kStatusColumn, "Done..");

  outcome.not_updated = InsertDescriptions(w, found);
  w.screen.PlaceCursor(box::kFinalRow, 1);
  return outcome;
}

}  // namespace veskar
