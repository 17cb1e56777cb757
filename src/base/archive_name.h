// Archive names of any length, as today's boards keep them: how an entry
// line's name field is read (bare, or in double quotes when the name holds
// a blank), what a name may hold, and how a name is written back so that it
// reads the same. Every stage that reads or writes a name uses these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_stop.h"

namespace veskar {

// The longest name a Linux file system holds in one folder.
inline constexpr size_t kLongestName = 255;

// What ends a bare name: a blank in every list format; in an extended
// FILES.BBS, whose fields tabs part as well, a tab too.
enum class NameEnd { kBlank, kBlankOrTab };

struct NameField {
  std::string name;  // the name, without the quotes of a quoted field
  size_t end = 0;    // where the field ends in its line: past its last byte
  bool quoted = false;
};

// The name field at the start of `line`. A line that begins with a double
// quote, closed by the next one and followed by a blank (or tab, as `ends`
// says) or the line's end, holds the text between them, blanks included
// ("My Game v1.2.zip"). Any other line's name is its text up to the first
// blank (or tab), whatever its length; a line that begins with a blank has
// an empty one.
NameField ReadNameField(std::string_view line, NameEnd ends = NameEnd::kBlank);

// How many columns the name field of `line` runs past a name field of
// `width` columns, as the lists of fixed columns have: a longer name (or a
// quoted one) pushes the fields after it right by as many, so that each
// stands as far from the name's end as it does from the field's end behind
// a short name. 0 for a name that fits.
size_t ColumnsPushed(std::string_view line, size_t width);

// Why `name` cannot be an archive's name, for the report and standard
// error; null when it can be one. A name may hold any byte a file system
// holds in one folder: not a "/" (nor a NUL), nor any other control byte,
// nor more than 255 bytes. A "\" or a double quote is refused too: DOS
// commands take a "\" for a folder's separator, and neither a quoted field
// nor a quoted name in TEMP.BAT could hold a double quote.
const char* NameRefusal(std::string_view name);

// Whether `word`, among the words of an archiver's command, reads as an
// option rather than a name: it begins with "/", or it begins with "-" and
// holds no point. So an archive named -y.ARJ or -rf.ZIP is a name: no option
// the built-in interpreter's archivers know (PKZIP -A, ARJ A -Y) holds a
// point. The interpreter takes for a name, too, a word beginning with "-"
// that names a file that is there, unless it is the command's own option.
bool ReadsAsOption(std::string_view word);

// Why `name` is not handed to an outside command interpreter (COMSPEC) and
// the DOS archivers it runs as the one archive it is; null when it can be.
// A byte that DOS, cmd.exe, 4DOS or a Unix shell takes for a separator, a
// redirection, a quote, an escape or an expansion (& ^ ( ) ! % ' ` $ ; " < >
// |), or a control byte, could make it more than one name. A `*` or `?`
// would make it a pattern, which a DOS archiver expands itself however the
// name is quoted (PKZIP -A *.ZIP adds to every archive of the folder), and
// a leading "-" options (-rf.ZIP).
const char* OutsideInterpreterRefusal(std::string_view name);

// The name as a name field: in double quotes when it holds a blank, else
// as it is.
std::string NameFieldText(std::string_view name);

// A name given to a command that takes names of any length (PKZIP -A), made
// a capitalised '/'-separated path as DosPath makes one: a "\" separates
// folders, and a component may hold any number of points and any byte a
// name may hold, up to 255 bytes. An empty name is the error stop "Bad file
// name or number"; a control byte, a double quote, a `*` or `?`, or a
// component too long is "Bad file name".
std::string ArchiveNamePath(std::string_view given);

// ArchiveNamePath for a caller that only asks whether a name is one: the
// error the name is refused with (its words are MessageOf's), or none, the
// path then in `*path`. Nothing is thrown.
std::optional<Error> TryArchiveNamePath(std::string_view given,
                                        std::string* path);

}  // namespace veskar
