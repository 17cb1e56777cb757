#include "diz/numbering.h"

#include <cstdint>

#include "base/channels.h"
#include "base/number.h"
#include "base/text.h"
#include "base/working_list.h"
#include "diz/work_files.h"

namespace veskar {
namespace {

// Holds the entry numbers, then (after the rename) the description-file
// names, one a line.
constexpr char kNumFileDoc[] = "NUMFILE.DOC";
constexpr char kDescriptionSuffix[] = ".TXT";
// The naming step's rename is left to the command interpreter.
constexpr char kRenameCommand[] = "REN TEMP.$$$ NUMFILE.DOC";

// Numbering step.
constexpr int kNumberOut = 2;
// Naming step.
constexpr int kNumbersIn = 1;
constexpr int kNamesOut = 2;
// Pairing step.
constexpr int kNamesIn = 1;
constexpr int kListIn = 2;
constexpr int kPairsOut = 3;

std::string NameOfNumberLine(std::string_view line) {
  return TrimLeft(TrimRight(line)) + kDescriptionSuffix;
}

}  // namespace

std::string DescriptionFileName(float n) {
  return NameOfNumberLine(NumberText(n));
}

void NumberEntries(Workplace& w, float found_count) {
  Channels& ch = w.channels;
  ch.OpenForWriting(kNumberOut, kNumFileDoc);
  // Counted in whole numbers: a single-precision counter stops growing at
  // 2^24, which would never reach a larger bound.
  const int64_t count =
      found_count >= 1 ? static_cast<int64_t>(found_count) : 0;
  for (int64_t n = 1; n <= count; ++n) {
    ch.WriteNumber(kNumberOut, static_cast<float>(n));
    ch.EndLine(kNumberOut);
  }
  ch.CloseAll();
}

void NameDescriptionFiles(Workplace& w) {
  Channels& ch = w.channels;
  ch.OpenForReading(kNumbersIn, kNumFileDoc);
  ch.OpenForWriting(kNamesOut, kScratchFile);
  while (!ch.AtEnd(kNumbersIn))
    ch.WriteLine(kNamesOut, NameOfNumberLine(ch.ReadLine(kNumbersIn)));
  ch.CloseAll();
  ch.Delete(kNumFileDoc);
  w.commands.Run(kRenameCommand);
}

void PairNames(Workplace& w) {
  Channels& ch = w.channels;
  ch.OpenForReading(kNamesIn, kNumFileDoc);
  ch.OpenForReading(kListIn, kWorkingList);
  ch.OpenForWriting(kPairsOut, kFileNameDoc);
  // NUMFILE.DOC alone decides how many records there are; a shorter working
  // list is "Input past end of file".
  while (!ch.AtEnd(kNamesIn)) {
    std::string description_file = ch.ReadLine(kNamesIn);
    std::string entry = ch.ReadLine(kListIn);
    ch.WriteRecord(kPairsOut, {WorkingListName(entry), description_file});
  }
  ch.CloseAll();
  ch.Delete(kNumFileDoc);
}

}  // namespace veskar
