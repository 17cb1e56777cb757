#include "convert/conversion_frame.h"

#include <string>

#include "base/readout.h"
#include "base/status_cells.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

constexpr int kListChannel = 1;
constexpr int kWorkingListChannel = 2;

// A rule that writes what each list line gives as it comes, the
// working-list line left open or closed as the rule decides.
class EachLine : public EntryRule {
 public:
  explicit EachLine(LineRule rule) : rule_(rule) {}
  void Line(Channels& channels, int channel, std::string_view line) override {
    rule_(channels, channel, line);
  }
  void End(Channels&, int) override {}

 private:
  LineRule rule_;
};

// Everything of the frame up to the compaction: the file type text, the
// count pass and the convert pass.
void ConvertLines(Workplace& w, std::string_view list_name,
                  std::string_view file_type_text, EntryRule& rule) {
  Channels& ch = w.channels;
  w.screen.ShowAt(box::kFileTypeRow, box::kFileTypeColumn, file_type_text);

  // The count pass, so that each readout can say how far along it is.
  const Whose whose =
      w.options.list_is_path ? Whose::kSysopsPath : Whose::kSysops;
  const float total = CountLines(ch, kListChannel, list_name, whose);

  ch.OpenForReading(kListChannel, list_name, whose);
  ch.OpenForWriting(kWorkingListChannel, kWorkingList);
  Readout readout(w.screen, box::kConvertingRow, total);
  float done = 0;
  int64_t number = 0;
  while (!ch.AtEnd(kListChannel)) {
    std::string line = ch.ReadLine(kListChannel);
    done += 1;
    readout.Show(done);
    if (w.log) w.log->ListLine(line, ++number);
    rule.Line(ch, kWorkingListChannel, line);
  }
  rule.End(ch, kWorkingListChannel);
  ch.Close(kListChannel);
  ch.Close(kWorkingListChannel);
}

}  // namespace

void RunConversionFrame(Workplace& w, std::string_view list_name,
                        std::string_view file_type_text, LineRule rule,
                        Compaction compaction) {
  EachLine each_line(rule);
  ConvertLines(w, list_name, file_type_text, each_line);
  if (compaction == Compaction::kYes) CompactWorkingList(w);
  w.screen.ShowAt(box::kConvertingRow, box::kStatusColumn, "Done..");
}

void RunConversionFrame(Workplace& w, std::string_view list_name,
                        std::string_view file_type_text, EntryRule& rule,
                        Compaction compaction) {
  ConvertLines(w, list_name, file_type_text, rule);
  if (compaction == Compaction::kYes) CompactWorkingList(w);
  w.screen.ShowAt(box::kConvertingRow, box::kStatusColumn, "Done..");
}

}  // namespace veskar
