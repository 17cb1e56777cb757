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
#include "base/listed_names.h"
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

// Names looked up whatever the case, as the file services find files.
using Present = CaseBlindNames;

// The archives present, each listing line taken whole as one name, as the
// listing gives it (as on disk). Most lines are names of the folder's own
// table, which the directory keeps (`folder`, null where it keeps none):
// those are marks on it, and only the others are copied. An archive is its
// index among the lines, which stays as given.
ListedNames ReadListing(Channels& ch, const CaseBlindNames* folder) {
  ListedNames names(folder);
  ch.OpenForReading(kListingChannel, kListing);
  constexpr uint64_t kMostNames = 1 << 20;
  const uint64_t length = ch.FileLength(kListingChannel);
  // A name of eight and three takes 14 bytes of the listing: the table is
  // sized for that, and grows for a listing of shorter names.
  names.Reserve(std::min(length / 14, kMostNames),
                std::min<uint64_t>(length, kMostNames * 16));
  // The lines are looked up a few at a time: a lookup is a random place in
  // a table of megabytes, so the places of the batch are asked of memory
  // first and their waits overlap.
  constexpr size_t kBatch = 16;
  std::array<std::string, kBatch> lines;
  std::array<uint32_t, kBatch> hashes;
  size_t count = 0;
  const auto add_batch = [&] {
    for (size_t i = 0; i < count; ++i) names.Add(lines[i], hashes[i]);
    count = 0;
  };
  while (!ch.AtEnd(kListingChannel)) {
    ch.ReadLine(kListingChannel, &lines[count]);
    if (lines[count].empty()) continue;
    hashes[count] = CaseBlindHash(lines[count]);
    names.Prefetch(hashes[count]);
    if (++count == kBatch) add_batch();
  }
  add_batch();
  ch.Close(kListingChannel);
  return names;
}

constexpr uint32_t kNoArchive = CaseBlindNames::kNone;

// The archive a listed name goes to: the one whose name is exactly that
// name; failing that, the one whose name differs only in case. Several of
// those and no exact one: none, and `*twins` names them.
// `hash` is the name's CaseBlindHash.
template <typename Names>
uint32_t ArchiveOf(const Names& present, std::string_view name, uint32_t hash,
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
  // the listing (in `present`) lacks. Returns whether a file of the folder
  // may bear the name, archive or not.
  bool AddUnder(std::string_view name, ListedNames& present) {
    std::vector<DirEntry> files;
    if (directory_.KnownTwins("", name, &files) != FsStatus::kOk) return true;
    if (files.empty()) return false;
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
    return true;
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

// Has the listing of *.ZIP made. A listing cut short by a full disk
// would drop archives without a word.
void ListZipArchives(Workplace& w) {
  CommandResult listed = w.commands.Run(kListingCommand);
  if (listed.output != FsStatus::kOk)
    throw ErrorStop(WriteErrorOf(listed.output), where::kWrite,
                    {std::string(kListing)});
}

// The check of each line of the working list against the archives there,
// and what it keeps of the list.
class ArchiveCheck {
 public:
  ArchiveCheck(Workplace& w, float total)
      : w_(w),
        ch_(w.channels),
        others_(w.channels.directory()),
        readout_(w.screen, box::kCheckingRow, total) {
    listed_absent_.Reserve(static_cast<size_t>(total),
                           static_cast<size_t>(total) * 16);
  }

  // Reads the working list and checks each line, a few at a time. The
  // listing is read when the first line needs it, so that a missing
  // listing stops the run right after that line's readout, and an empty
  // working list only notices it when the listing is deleted.
  void CheckEveryLine() {
    ch_.OpenForReading(kWorkingListChannel, kWorkingList);
    float done = 0;
    try {
      while (!ch_.AtEnd(kWorkingListChannel)) {
        Read& read = batch_[batched_];
        ch_.ReadLine(kWorkingListChannel, &read.line);
        done += 1;
        readout_.Show(done);
        if (!listing_read_) {
          present_ = ReadListing(ch_, ch_.directory().KnownNames(""));
          listing_read_ = true;
        }
        TakeName(read);
        if (++batched_ == kBatch) CheckBatch();
      }
    } catch (...) {
      // The lines read before the failure are checked as they would have
      // been, line by line, before the run stops.
      CheckBatch();
      throw;
    }
    CheckBatch();
    ch_.Close(kWorkingListChannel);
  }

  // Writes the working list's copy of the lines kept. An archive listed
  // more than once is updated once, with the description of its last
  // entry: what the updates one after the other would leave. Returns how
  // many archives it names.
  float WriteLastEntries() {
    ch_.OpenForWriting(kCopyChannel, kWorkingListCopy);
    float found = 0;
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (last_entry_[kept_[i].archive] != i) {
        if (w_.log) w_.log->Superseded(logged_[i]);
        continue;
      }
      ch_.WriteLine(kCopyChannel,
                    std::string_view(kept_lines_)
                        .substr(kept_[i].offset, kept_[i].length));
      found += 1;
    }
    ch_.Close(kCopyChannel);
    return found;
  }

  // What the sysop is told of archives listed more than once, and of those
  // only an ambiguous name goes to, is taken from the listing's names now:
  // writing the working list's copy changes the folder's table of names,
  // on which most of them are marks. They are told after the copy is
  // written (TellArchiveNotes), as before.
  void GatherArchiveNotes() {
    for (const Kept& k : kept_) {
      const uint32_t times = entries_[k.archive];
      if (times < 2) continue;
      std::string archive(present_.Name(k.archive));
      if (told_.insert(archive).second)
        notes_.push_back({Note::kRemark, archive + ": listed " +
                                             std::to_string(times) +
                                             " times; the last description "
                                             "was used"});
    }
    // An archive that only an ambiguous name goes to is not updated.
    for (const std::string& twin : ambiguous_) {
      // The twin's own name finds it exactly.
      const uint32_t archive = present_.Find(twin);
      const bool updated = archive < entries_.size() && entries_[archive] > 0;
      if (!updated && told_.insert(twin).second)
        notes_.push_back({Note::kAmbiguous, twin});
    }
    present_ = ListedNames();
  }

  void TellArchiveNotes() {
    for (const Note& note : notes_) {
      if (note.kind == Note::kRemark) {
        w_.Remark(note.text);
      } else {
        w_.NotUpdatedArchive(note.text, kAmbiguous);
      }
    }
  }

  // An archive that is there but not updated for its entry's name is one
  // the sysop must hear of, as of any archive not updated.
  // Its name on disk differs from the entry's in letter case only, and is
  // refused for the same reason. True when there was one.
  bool ReportRefusedArchives() {
    bool refused_present = false;
    if (!refused_names_.empty())
      for (const std::string& archive :
           PresentUnder(ch_.directory(), refused_names_)) {
        const char* refused = NameRefusal(archive);
        w_.NotUpdatedArchive(archive, refused ? refused : "");
        refused_present = true;
      }
    return refused_present;
  }

  // A list that names archives none of which is here (read in another
  // folder than its own, or an area emptied) ends like a complete run
  // otherwise: the sysop hears how many it names.
  void NoteWhenNoneIsHere(float found, bool refused_present) {
    if (found == 0 && ambiguous_.empty() && !refused_present &&
        told_not_archive_.empty())
      w_.NoneOfTheListedHere(listed_absent_.Distinct());
  }

 private:
  // A line read, waiting in the batch to be checked.
  struct Read {
    std::string line;
    // Only the line's own name counts: a name that merely occurs in the
    // line (in the description, or AB.ZIP within CAB.ZIP) would have the
    // insertion create or touch an archive that is not this entry's.
    std::string name;
    uint32_t hash;
    bool entry;  // a name that may be an archive's
    bool alone;  // the name stood alone on its line (LoneName)
    // Whether the listing named it when its batch was looked up: an
    // earlier line of the batch may have added its archive since, which
    // AddUnder then finds already read.
    bool listed;
  };
  // A remark on an archive listed more than once, or an archive not updated
  // for being only an ambiguous name's (`text` is its name).
  struct Note {
    enum Kind { kRemark, kAmbiguous } kind;
    std::string text;
  };
  // A line kept, in kept_lines_, with the archive it goes to.
  struct Kept {
    size_t offset;
    size_t length;
    uint32_t archive;
  };

  // The lines are read a few at a time, each shown in the readout as it is
  // read, and then looked up: a lookup is a random place in a table of
  // megabytes, so the places of the whole batch are asked of memory first
  // and their waits overlap, instead of one miss after another.
  static constexpr size_t kBatch = 16;

  void TakeName(Read& read) {
    read.name = WorkingListName(read.line);
    read.alone = read.name.empty();
    if (read.alone) read.name = LoneName(read.line);
    read.entry = !read.name.empty() && !HoldsMarksOnly(read.name);
    read.hash = read.entry ? CaseBlindHash(read.name) : 0;
    // The name's slot in the listing's table is asked for now, to be
    // there when the batch is checked.
    if (read.entry) present_.Prefetch(read.hash);
  }

  // The listing's slot of each name was asked for as its line was read;
  // then the directory's of those the listing lacks, then each line in its
  // turn. (The batch is emptied first: a line whose check fails is not
  // checked again on the way out.)
  void CheckBatch() {
    const size_t count = std::exchange(batched_, 0);
    for (size_t i = 0; i < count; ++i) {
      Read& read = batch_[i];
      read.listed =
          read.entry && present_.FindAny(read.name, read.hash) != kNoArchive;
      if (read.entry && !read.listed)
        ch_.directory().PrefetchTwins("", read.hash);
    }
    for (size_t i = 0; i < count; ++i)
      if (batch_[i].entry) Check(batch_[i]);
  }

  void Check(const Read& read) {
    NameOnDisk on_disk = NameOnDisk::kMaybe;
    if (!read.listed && !others_.AddUnder(read.name, present_))
      on_disk = NameOnDisk::kNone;
    const uint32_t archive = ArchiveOf(present_, read.name, read.hash, &twins_);
    // A word alone on its line names no entry unless its archive is there.
    if (read.alone && archive == kNoArchive && twins_.empty()) return;
    ambiguous_.insert(ambiguous_.end(), twins_.begin(), twins_.end());
    if (archive == kNoArchive) {
      TellUnpaired(read, on_disk);
    } else {
      Keep(read, archive);
    }
  }

  // An entry no one archive goes to: refused for its name, ambiguous, a
  // file of no archive format, or absent.
  void TellUnpaired(const Read& read, NameOnDisk on_disk) {
    const std::string& name = read.name;
    const char* refused = !twins_.empty() ? nullptr : NameRefusal(name);
    if (refused) refused_names_.push_back(name);
    std::string file;
    const std::string* not_archive =
        twins_.empty() && !refused
            ? others_.NotAnArchiveUnder(name, read.hash, &file)
            : nullptr;
    if (not_archive && told_not_archive_.insert(file).second)
      w_.NotUpdatedArchive(file, *not_archive);
    if (twins_.empty() && !not_archive && kept_.empty())
      listed_absent_.Add(name, read.hash);
    if (!w_.log) return;
    if (not_archive) {
      w_.log->Ended(name, Fate::kFailed, *not_archive);
    } else if (!twins_.empty()) {
      w_.log->Ended(name, Fate::kFailed, kAmbiguous);
    } else if (refused) {
      w_.log->Ended(name, Fate::kSkipped, refused);
    } else {
      w_.log->Ended(name, Fate::kAbsent, "", on_disk);
    }
  }

  void Keep(const Read& read, uint32_t archive) {
    if (w_.log)
      logged_.push_back(w_.log->Found(read.name, present_.Name(archive),
                                      read.alone ? kListedAlone : ""));
    if (last_entry_.size() < present_.Indices()) {
      last_entry_.resize(present_.Indices());
      entries_.resize(present_.Indices());
    }
    last_entry_[archive] = kept_.size();
    ++entries_[archive];
    // The name alone becomes the entry's name, with no description.
    std::string alone_line;
    if (read.alone) alone_line = LineWithoutDescription(read.name);
    const std::string& kept_line = read.alone ? alone_line : read.line;
    if (kept_.empty()) listed_absent_.Clear();
    kept_.push_back(Kept{kept_lines_.size(), kept_line.size(), archive});
    kept_lines_ += kept_line;
  }

  Workplace& w_;
  Channels& ch_;
  ListedNames present_;
  bool listing_read_ = false;
  OtherArchives others_;
  // The files of no archive format reported, each once.
  std::unordered_set<std::string> told_not_archive_;
  Readout readout_;
  std::array<Read, kBatch> batch_;
  size_t batched_ = 0;
  // The lines kept, back to back in one block.
  std::string kept_lines_;
  std::vector<Kept> kept_;
  // By archive: its last entry among the kept lines, and how many it has.
  std::vector<size_t> last_entry_;
  std::vector<uint32_t> entries_;
  std::vector<std::string> ambiguous_, twins_;
  // Names no archive may bear, whose archives may still be there.
  std::vector<std::string> refused_names_;
  // The names of the entries whose archive is not there, while none has
  // been found: only a run that finds none tells how many it names.
  NameBag listed_absent_;
  // Each kept line's entry in the log, when there is one.
  std::vector<size_t> logged_;
  // The archives told of, by a remark or as not updated, each once.
  std::unordered_set<std::string> told_;
  std::vector<Note> notes_;
};

// The working list becomes its copy, and the listing goes.
void ReplaceWorkingList(Workplace& w) {
  if (w.log) w.log->Checked();
  w.channels.Delete(kWorkingList);
  w.channels.Delete(kListing);
  w.commands.Run(kRenameCopyToWorkingList);
}

void ShowOutcome(Screen& screen, float found, float total) {
  screen.ShowAt(box::kCheckingRow, box::kStatusColumn, "Done..");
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
  const float total = CountLines(w.channels, kWorkingListChannel, kWorkingList);
  ListZipArchives(w);
  ArchiveCheck check(w, total);
  check.CheckEveryLine();
  check.GatherArchiveNotes();
  const float found = check.WriteLastEntries();
  check.TellArchiveNotes();
  const bool refused_present = check.ReportRefusedArchives();
  check.NoteWhenNoneIsHere(found, refused_present);
  ReplaceWorkingList(w);
  ShowOutcome(w.screen, found, total);
  return found;
}

}  // namespace veskar
