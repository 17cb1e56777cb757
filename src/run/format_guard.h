// The guard against a list read in the wrong format. A list of one layout
// read as another gives descriptions made of the other layout's fields (a
// date, a time, a size with its unit, a download counter), the tails of its
// lines cut at a column in the middle of a word, or nothing at all, and
// every archive would get that as its FILE_ID.DIZ, its author's own
// replaced. Once the archive check has kept its entries, before anything is
// written for the archives, the guard looks at the descriptions about to be
// written; when most of them look so, it reads the list again in memory as
// each other format would, and names the one that reads it into
// descriptions that do not.
#pragma once

#include <string>
#include <string_view>

#include "base/directory.h"
#include "run/command_line.h"
#include "run/run_sequence.h"
#include "shell/workplace.h"

namespace veskar {

// What a list's fields are, as they stand at the start of a description.
enum class Field { kNone, kDate, kTime, kSize, kCounter };

// What the first words of one description show.
struct DescriptionLook {
  bool empty = false;  // nothing but blanks and tabs
  // The field that begins within the first words, if any: a date (03/04/95,
  // 3-4-1995), a time (10:12, 9:05 PM), a size with its unit (48213 Bytes,
  // 48,213 bytes, 48K, 48 KB) or a download counter ([12], [ 3]). A bare
  // number ("100 games") is no field.
  Field field = Field::kNone;
  bool field_first = false;  // the field is the first word
  // It begins in the middle of a word that its list line holds whole
  // (BeginsInsideAWord).
  bool cut = false;
  // Empty, a field or cut: what a list of another layout would give.
  bool LooksMisread() const { return empty || field != Field::kNone || cut; }
};

// How far into a description a field still counts: a reading that cuts a
// list's fields at a fixed column leaves a piece of one before the next
// ("M  13785 Bytes").
inline constexpr int kWordsLooked = 3;

// The look of `description`; with `list_line`, the line of the list its
// entry begins on, whether it is cut there too.
DescriptionLook LookOf(std::string_view description,
                       std::string_view list_line = {});

// Whether `description` begins in the middle of a word of `list_line`, the
// list line it was read from: where the line's text runs on into the
// description's start (the longest tail of the line that the description
// begins with, of three bytes at least or the whole description), the byte
// before that place and the description's first byte are both letters or
// digits (of ASCII, or bytes from 80h up, which code page 437 and UTF-8
// use for letters). A reading that cuts a FILES.BBS at the column where
// another layout's description begins gives such descriptions ("ode one,
// version 1.9"); a reading of the layout the list is in parts them from
// what stands before by a blank.
bool BeginsInsideAWord(std::string_view list_line,
                       std::string_view description);

// What the guard says of the checked working list FILELIST.DOC in
// `directory`, read as `line` says: empty when the list reads well, that is
// when at most half of its descriptions, or fewer than three, look
// misread, or when no other reading does better; otherwise what it saw and
// the reading that fits ("841 of 841 descriptions begin with a date or a
// size; the list looks like an extended FILES.BBS: try --extended"). Where
// `line` reads the list at fixed columns (/PCB, /RBBS, /SF), the list's
// lines are read too, to see where each description begins in its line;
// a /DEF reading begins every description after a blank. The other
// readings are made on the list read once more into memory, and leave
// nothing in `directory`. A file that cannot be read gives no misreading
// (the next stage that reads the working list stops on it); nothing is
// thrown for it.
std::string MisreadingOf(Directory& directory, const CommandLine& line);

enum class OnMisreading {
  kStop,  // the run ends before anything is written for the archives
  kWarn,  // it goes on (a dry run, which writes nothing anyway)
};

struct GuardedOutcome {
  RunOutcome run;
  // What MisreadingOf said; empty when the list reads well.
  std::string misreading;
  bool stopped = false;  // the run ended at the guard
};

// The run sequence with the guard between the archive check and the
// numbering.
GuardedOutcome RunStagesInFormat(Workplace& w, const CommandLine& line,
                                 OnMisreading on);

}  // namespace veskar
