#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/archive_name.h"
#include "base/channels.h"
#include "base/error_stop.h"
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

// The archives present, by their names in capitals, each with its names as
// the listing gives them (as on disk): each listing line taken whole as one
// name. A name of the list finds its archive whatever the case, as the file
// services find files, unless several archives differ only in case.
using Present = std::unordered_map<std::string, std::vector<std::string>>;

Present ReadListing(Channels& ch) {
  Present names;
  ch.OpenForReading(kListingChannel, kListing);
  // Room for as many names as the listing can hold (each at least "A.ZIP"
  // and its line end, and no more than a large folder has), so that the
  // set is not rebuilt as it fills.
  constexpr uint64_t kMostNames = 1 << 20;
  names.reserve(std::min(ch.FileLength(kListingChannel) / 7, kMostNames));
  while (!ch.AtEnd(kListingChannel)) {
    std::string name = ch.ReadLine(kListingChannel);
    if (!name.empty()) names[Upper(name)].push_back(std::move(name));
  }
  ch.Close(kListingChannel);
  return names;
}

// The archive a listed name goes to: the one whose name is exactly that
// name; failing that, the one whose name differs only in case. Several of
// those and no exact one: none, and `*twins` names them.
std::string ArchiveOf(const Present& present, const std::string& name,
                      const std::vector<std::string>** twins) {
  *twins = nullptr;
  auto it = present.find(Upper(name));
  if (it == present.end()) return "";
  for (const std::string& on_disk : it->second)
    if (on_disk == name) return on_disk;
  if (it->second.size() == 1) return it->second.front();
  *twins = &it->second;
  return "";
}

// Whether a name field holds marks only (a rule of dashes, "***" of a
// header, "=="): such a line of the list is no entry, as no archive the
// listing gives (NAME.ZIP) could bear such a name.
bool HoldsMarksOnly(std::string_view name) {
  for (unsigned char c : name) {
    const bool mark = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                      (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    if (!mark) return false;
  }
  return true;
}

constexpr char kAmbiguous[] =
    "ambiguous name: the list names it only as one of several archives "
    "that differ in letter case";

// The archives on disk, as the directory knows them, that entries refused
// for their names name: the listing leaves such names out, so the
// directory's own table of names tells whether they are there. Each name
// goes to its archive as a listed name does (exactly, else the one that
// differs only in case); each archive is named once.
std::vector<std::string> PresentUnder(Directory& directory,
                                      const std::vector<std::string>& names) {
  std::unordered_set<std::string> wanted;
  for (const std::string& name : names) wanted.insert(Upper(name));
  std::vector<DirEntry> entries;
  if (directory.ListKnown(
          "",
          [&wanted](std::string_view name) {
            return wanted.count(Upper(name)) > 0;
          },
          &entries) != FsStatus::kOk)
    return {};
  Present on_disk;
  for (DirEntry& e : entries)
    if (e.regular) on_disk[Upper(e.name)].push_back(std::move(e.name));
  std::vector<std::string> present;
  std::unordered_set<std::string> told;
  for (const std::string& name : names) {
    auto it = on_disk.find(Upper(name));
    if (it == on_disk.end()) continue;
    const std::vector<std::string>* twins;
    std::string archive = ArchiveOf(on_disk, name, &twins);
    for (const std::string& a :
         twins ? *twins : std::vector<std::string>{archive})
      if (told.insert(a).second) present.push_back(a);
  }
  return present;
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

  // A listing cut short by a full disk would drop archives without a word.
  CommandResult listed = w.commands.Run(kListingCommand);
  if (listed.output != FsStatus::kOk)
    throw ErrorStop(WriteErrorOf(listed.output), where::kWrite,
                    {std::string(kListing)});

  ch.OpenForReading(kWorkingListChannel, kWorkingList);
  // The listing is read when the first line needs it, so that a missing
  // listing stops the run right after that line's readout, and an empty
  // working list only notices it when the listing is deleted.
  Present present;
  bool listing_read = false;
  Readout readout(w.screen, box::kCheckingRow, total);
  float done = 0;
  // The lines kept, each with the archive it goes to.
  std::vector<std::pair<std::string, std::string>> kept;
  std::unordered_map<std::string, size_t> last_entry, entries;
  std::vector<std::string> ambiguous;
  // Names no archive may bear, whose archives may still be there.
  std::vector<std::string> refused_names;
  // Each kept line's entry in the log, when there is one.
  std::vector<size_t> logged;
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
    if (name.empty() || HoldsMarksOnly(name)) continue;
    const std::vector<std::string>* twins;
    std::string archive = ArchiveOf(present, name, &twins);
    if (twins) ambiguous.insert(ambiguous.end(), twins->begin(), twins->end());
    if (archive.empty()) {
      const char* refused = twins ? nullptr : NameRefusal(name);
      if (refused) refused_names.push_back(name);
      if (!w.log) continue;
      if (twins) {
        w.log->Ended(name, Fate::kFailed, kAmbiguous);
      } else if (refused) {
        w.log->Ended(name, Fate::kSkipped, refused);
      } else {
        w.log->Ended(name, Fate::kAbsent, "");
      }
      continue;
    }
    if (w.log) logged.push_back(w.log->Found(name, archive));
    last_entry[archive] = kept.size();
    ++entries[archive];
    kept.emplace_back(std::move(line), std::move(archive));
  }
  ch.Close(kWorkingListChannel);

  // An archive listed more than once is updated once, with the description
  // of its last entry: what the updates one after the other would leave.
  ch.OpenForWriting(kCopyChannel, kWorkingListCopy);
  float found = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (last_entry[kept[i].second] != i) {
      if (w.log) w.log->Superseded(logged[i]);
      continue;
    }
    ch.WriteLine(kCopyChannel, kept[i].first);
    found += 1;
  }
  ch.Close(kCopyChannel);
  std::unordered_set<std::string> told;
  for (const auto& [line, archive] : kept) {
    size_t times = entries[archive];
    if (times > 1 && told.insert(archive).second)
      w.Remark(archive + ": listed " + std::to_string(times) +
               " times; the last description was used");
  }
  for (const std::string& twin : ambiguous)
    if (!last_entry.count(twin) && told.insert(twin).second)
      w.NotUpdatedArchive(twin, kAmbiguous);

  // An archive that is there but not updated for its entry's name is one
  // the sysop must hear of, as of any archive not updated.
  // Its name on disk differs from the entry's in letter case only, and is
  // refused for the same reason.
  if (!refused_names.empty())
    for (const std::string& archive :
         PresentUnder(ch.directory(), refused_names)) {
      const char* refused = NameRefusal(archive);
      w.NotUpdatedArchive(archive, refused ? refused : "");
    }

  if (w.log) w.log->Checked();
  ch.Delete(kWorkingList);
  ch.Delete(kListing);
  w.commands.Run(kRenameCopyToWorkingList);

  w.screen.ShowAt(box::kCheckingRow, box::kStatusColumn, "Done..");
  ShowNote(w.screen, found, total);
  return found;
}

}  // namespace veskar
