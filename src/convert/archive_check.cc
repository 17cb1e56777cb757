#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/formats.h"
#include "base/archive_name.h"
#include "base/case_blind_names.h"
#include "base/channels.h"
#include "base/error_stop.h"
#include "base/name_bag.h"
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

// The archives present, each listing line taken whole as one name, as the
// listing gives it (as on disk), looked up whatever the case as the file
// services find files. The listing is read whole into one block, each name
// hashed once; an archive is its index there, which stays as given.
using Present = CaseBlindNames;

Present ReadListing(Channels& ch) {
  Present names;
  ch.OpenForReading(kListingChannel, kListing);
  constexpr uint64_t kMostNames = 1 << 20;
  const uint64_t length = ch.FileLength(kListingChannel);
  // A name of eight and three takes 14 bytes of the listing: the table is
  // sized for that, and grows for a listing of shorter names.
  names.Reserve(std::min(length / 14, kMostNames),
                std::min<uint64_t>(length, kMostNames * 16));
  std::string name;
  while (!ch.AtEnd(kListingChannel)) {
    ch.ReadLine(kListingChannel, &name);
    if (!name.empty()) names.Add(name);
  }
  ch.Close(kListingChannel);
  return names;
}

constexpr uint32_t kNoArchive = CaseBlindNames::kNone;

// The archive a listed name goes to: the one whose name is exactly that
// name; failing that, the one whose name differs only in case. Several of
// those and no exact one: none, and `*twins` names them.
// `hash` is the name's CaseBlindHash.
uint32_t ArchiveOf(const Present& present, std::string_view name, uint32_t hash,
                   std::vector<std::string>* twins) {
  twins->clear();
  uint32_t exact = kNoArchive, first = kNoArchive;
  size_t count = 0;
  present.ForEachTwin(name, hash, [&](uint32_t i) {
    if (present.Name(i) == name) {
      exact = i;
      return false;
    }
    if (first == kNoArchive) first = i;
    ++count;
    return true;
  });
  if (exact != kNoArchive) return exact;
  if (count <= 1) return first;
  present.ForEachTwin(name, hash, [&](uint32_t i) {
    twins->emplace_back(present.Name(i));
    return true;
  });
  return kNoArchive;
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

// A FILES.BBS line that holds a name and nothing else ("GAMES.ZIP") is an
// archive listed without a description. The /DEF converter, which takes
// the name up to the first blank, gives such a line no name and makes the
// word its description, as it does for a header or a note of one word; the
// check takes that word for the entry's name when its archive is there,
// and leaves the line what it was otherwise. Returns the word, or empty for
// a line that is no such line.
std::string LoneName(std::string_view line) {
  if (!WorkingListName(line).empty()) return "";
  std::string word = WorkingListDescription(line);
  if (word.find(' ') != std::string::npos || HoldsMarksOnly(word)) return "";
  return word;
}

constexpr char kListedAlone[] = "listed without a description";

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
  Present wanted;
  for (const std::string& name : names) wanted.Add(name);
  std::vector<DirEntry> entries;
  if (directory.ListKnown(
          "",
          [&wanted](std::string_view name) {
            return wanted.FindAny(name) != CaseBlindNames::kNone;
          },
          &entries) != FsStatus::kOk)
    return {};
  Present on_disk;
  for (const DirEntry& e : entries)
    if (e.regular) on_disk.Add(e.name);
  std::vector<std::string> present;
  std::unordered_set<std::string> told;
  std::vector<std::string> twins;
  for (const std::string& name : names) {
    uint32_t archive = ArchiveOf(on_disk, name, CaseBlindHash(name), &twins);
    if (archive != kNoArchive) twins = {std::string(on_disk.Name(archive))};
    for (std::string& a : twins)
      if (told.insert(a).second) present.push_back(std::move(a));
  }
  return present;
}

// The archives the listing of *.ZIP leaves out: those of the other formats
// (ARJ, LZH, 7z, tar, ...) and ZIP archives under other names, each told by
// the signature at its start, whatever its name ends with, or, after a
// self-extractor's program, by what follows it. Only a name the list gives
// and the listing lacks is looked for, in the directory's table of names,
// and each file of such a name is read once: one open and one read, and a
// second read of a program's first megabyte. Files the listing could not
// give are not taken (a hidden file, a name no archive may bear), nor a
// symbolic link, whose head is not read. A file of no format is kept
// apart with the reason it is not updated: it is there, never absent.
class OtherArchives {
 public:
  explicit OtherArchives(Directory& directory) : directory_(directory) {}

  // Adds to `present` the archives under `name`, in any letter case, that
  // the listing (in `present`) lacks.
  void AddUnder(std::string_view name, Present& present) {
    std::vector<DirEntry> files;
    if (directory_.KnownTwins("", name, &files) != FsStatus::kOk) return;
    for (const DirEntry& file : files) {
      if (!file.regular || file.symlink || file.name[0] == '.' ||
          NameRefusal(file.name) ||
          read_.FindExact(file.name) != CaseBlindNames::kNone)
        continue;
      read_.Add(file.name);
      std::string head;
      if (directory_.ReadHead(file.name, kSignatureBytes, &head) !=
          FsStatus::kOk)
        continue;
      const ArchiveFormat format =
          FormatOfFile(head, [&](size_t size, std::string* bytes) {
            return directory_.ReadHead(file.name, size, bytes) == FsStatus::kOk;
          });
      if (format != ArchiveFormat::kNone) {
        present.Add(file.name);
      } else {
        not_archives_.Add(file.name);
        why_not_.push_back(NotAnArchive(head));
      }
    }
  }

  // The file of no archive format that `name` goes to as to an archive,
  // and why it is not one; null when there is none.
  const std::string* NotAnArchiveUnder(std::string_view name, uint32_t hash,
                                       std::string* file) {
    std::vector<std::string> twins;
    const uint32_t i = ArchiveOf(not_archives_, name, hash, &twins);
    if (i == kNoArchive) return nullptr;
    *file = not_archives_.Name(i);
    return &why_not_[i];
  }

 private:
  Directory& directory_;
  // The files whose heads were read, archives or not.
  Present read_;
  // The files of no format, and why each is not updated, by index.
  Present not_archives_;
  std::vector<std::string> why_not_;
};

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
  OtherArchives others(ch.directory());
  // The files of no archive format reported, each once.
  std::unordered_set<std::string> told_not_archive;
  Readout readout(w.screen, box::kCheckingRow, total);
  float done = 0;
  // The lines kept, back to back in one block, each with the archive it
  // goes to.
  struct Kept {
    size_t offset;
    size_t length;
    uint32_t archive;
  };
  std::string kept_lines;
  std::vector<Kept> kept;
  // By archive: its last entry among the kept lines, and how many it has.
  std::vector<size_t> last_entry;
  std::vector<uint32_t> entries;
  std::vector<std::string> ambiguous, twins;
  // Names no archive may bear, whose archives may still be there.
  std::vector<std::string> refused_names;
  // The names of the entries whose archive is not there, while none has
  // been found: only a run that finds none tells how many it names.
  NameBag listed_absent;
  listed_absent.Reserve(static_cast<size_t>(total),
                        static_cast<size_t>(total) * 16);
  // Each kept line's entry in the log, when there is one.
  std::vector<size_t> logged;
  // The lines are read a few at a time, each shown in the readout as it is
  // read, and then looked up: a lookup is a random place in a table of
  // megabytes, so the places of the whole batch are asked of memory first
  // and their waits overlap, instead of one miss after another.
  struct Read {
    std::string line;
    // Only the line's own name counts: a name that merely occurs in the
    // line (in the description, or AB.ZIP within CAB.ZIP) would have the
    // insertion create or touch an archive that is not this entry's.
    std::string name;
    uint32_t hash;
    bool entry;  // a name that may be an archive's
    bool alone;  // the name stood alone on its line (LoneName)
  };
  constexpr size_t kBatch = 16;
  std::array<Read, kBatch> batch;
  size_t batched = 0;
  const auto check = [&](const Read& read) {
    const std::string& name = read.name;
    if (present.FindAny(name, read.hash) == kNoArchive)
      others.AddUnder(name, present);
    uint32_t archive = ArchiveOf(present, name, read.hash, &twins);
    // A word alone on its line names no entry unless its archive is there.
    if (read.alone && archive == kNoArchive && twins.empty()) return;
    ambiguous.insert(ambiguous.end(), twins.begin(), twins.end());
    if (archive == kNoArchive) {
      const char* refused = !twins.empty() ? nullptr : NameRefusal(name);
      if (refused) refused_names.push_back(name);
      std::string file;
      const std::string* not_archive =
          twins.empty() && !refused
              ? others.NotAnArchiveUnder(name, read.hash, &file)
              : nullptr;
      if (not_archive && told_not_archive.insert(file).second)
        w.NotUpdatedArchive(file, *not_archive);
      if (twins.empty() && !not_archive && kept.empty())
        listed_absent.Add(name, read.hash);
      if (!w.log) return;
      if (not_archive) {
        w.log->Ended(name, Fate::kFailed, *not_archive);
      } else if (!twins.empty()) {
        w.log->Ended(name, Fate::kFailed, kAmbiguous);
      } else if (refused) {
        w.log->Ended(name, Fate::kSkipped, refused);
      } else {
        w.log->Ended(name, Fate::kAbsent, "");
      }
      return;
    }
    if (w.log)
      logged.push_back(w.log->Found(name, present.Name(archive),
                                    read.alone ? kListedAlone : ""));
    if (last_entry.size() < present.Indices()) {
      last_entry.resize(present.Indices());
      entries.resize(present.Indices());
    }
    last_entry[archive] = kept.size();
    ++entries[archive];
    // The name alone becomes the entry's name, with no description.
    std::string alone_line;
    if (read.alone) alone_line = LineWithoutDescription(name);
    const std::string& kept_line = read.alone ? alone_line : read.line;
    if (kept.empty()) listed_absent.Clear();
    kept.push_back(Kept{kept_lines.size(), kept_line.size(), archive});
    kept_lines += kept_line;
  };
  // The listing's slot of each name was asked for as its line was read;
  // then the directory's of those the listing lacks, then each line in its
  // turn. (The batch is emptied first: a line whose check fails is not
  // checked again on the way out.)
  const auto check_batch = [&] {
    const size_t count = std::exchange(batched, 0);
    for (size_t i = 0; i < count; ++i)
      if (batch[i].entry &&
          present.FindAny(batch[i].name, batch[i].hash) == kNoArchive)
        ch.directory().PrefetchTwins("", batch[i].hash);
    for (size_t i = 0; i < count; ++i)
      if (batch[i].entry) check(batch[i]);
  };
  try {
    while (!ch.AtEnd(kWorkingListChannel)) {
      Read& read = batch[batched];
      ch.ReadLine(kWorkingListChannel, &read.line);
      done += 1;
      readout.Show(done);
      if (!listing_read) {
        present = ReadListing(ch);
        listing_read = true;
      }
      read.name = WorkingListName(read.line);
      read.alone = read.name.empty();
      if (read.alone) read.name = LoneName(read.line);
      read.entry = !read.name.empty() && !HoldsMarksOnly(read.name);
      read.hash = read.entry ? CaseBlindHash(read.name) : 0;
      // The name's slot in the listing's table is asked for now, to be
      // there when the batch is checked.
      if (read.entry) present.Prefetch(read.hash);
      if (++batched == kBatch) check_batch();
    }
  } catch (...) {
    // The lines read before the failure are checked as they would have
    // been, line by line, before the run stops.
    check_batch();
    throw;
  }
  check_batch();
  ch.Close(kWorkingListChannel);

  // An archive listed more than once is updated once, with the description
  // of its last entry: what the updates one after the other would leave.
  ch.OpenForWriting(kCopyChannel, kWorkingListCopy);
  float found = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (last_entry[kept[i].archive] != i) {
      if (w.log) w.log->Superseded(logged[i]);
      continue;
    }
    ch.WriteLine(
        kCopyChannel,
        std::string_view(kept_lines).substr(kept[i].offset, kept[i].length));
    found += 1;
  }
  ch.Close(kCopyChannel);
  std::unordered_set<std::string> told;
  for (const Kept& k : kept) {
    const uint32_t times = entries[k.archive];
    if (times < 2) continue;
    std::string archive(present.Name(k.archive));
    if (told.insert(archive).second)
      w.Remark(archive + ": listed " + std::to_string(times) +
               " times; the last description was used");
  }
  for (const std::string& twin : ambiguous) {
    // The twin's own name finds it exactly.
    const uint32_t archive = present.Find(twin);
    const bool updated = archive < entries.size() && entries[archive] > 0;
    if (!updated && told.insert(twin).second)
      w.NotUpdatedArchive(twin, kAmbiguous);
  }

  // An archive that is there but not updated for its entry's name is one
  // the sysop must hear of, as of any archive not updated.
  // Its name on disk differs from the entry's in letter case only, and is
  // refused for the same reason.
  bool refused_present = false;
  if (!refused_names.empty())
    for (const std::string& archive :
         PresentUnder(ch.directory(), refused_names)) {
      const char* refused = NameRefusal(archive);
      w.NotUpdatedArchive(archive, refused ? refused : "");
      refused_present = true;
    }
  // A list that names archives none of which is here (read in another
  // folder than its own, or an area emptied) ends like a complete run
  // otherwise: the sysop hears how many it names.
  if (found == 0 && ambiguous.empty() && !refused_present &&
      told_not_archive.empty())
    w.NoneOfTheListedHere(listed_absent.Distinct());

  if (w.log) w.log->Checked();
  ch.Delete(kWorkingList);
  ch.Delete(kListing);
  w.commands.Run(kRenameCopyToWorkingList);

  w.screen.ShowAt(box::kCheckingRow, box::kStatusColumn, "Done..");
  ShowNote(w.screen, found, total);
  return found;
}

}  // namespace veskar
