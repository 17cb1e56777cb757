#include "convert/conversion_frame.h"

#include <string>

#include "base/readout.h"
#include "base/status_cells.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr int kListChannel = 1;
constexpr int kWorkingListChannel = 2;

}  // namespace

void RunConversionFrame(Workplace& w, std::string_view list_name,
                        std::string_view file_type_text, LineRule rule,
                        Compaction compaction) {
  Channels& ch = w.channels;
  w.screen.ShowAt(box::kFileTypeRow, box::kFileTypeColumn, file_type_text);

  // The count pass, so that each readout can say how far along it is.
  const float total = CountLines(ch, kListChannel, list_name);

  ch.OpenForReading(kListChannel, list_name);
  ch.OpenForWriting(kWorkingListChannel, kWorkingList);
  Readout readout(w.screen, box::kConvertingRow, total);
  float done = 0;
  while (!ch.AtEnd(kListChannel)) {
    std::string line = ch.ReadLine(kListChannel);
    done += 1;
    readout.Show(done);
    rule(ch, kWorkingListChannel, line);
  }
  ch.Close(kListChannel);
  ch.Close(kWorkingListChannel);

  if (compaction == Compaction::kYes) CompactWorkingList(w);
  w.screen.ShowAt(box::kConvertingRow, box::kStatusColumn, "Done..");
}

}  // namespace veskar
