// List conversion and the archive check: the CONVERTING and CHECKING stages.
//
// A converter reads the sysop's file list and writes the working list
// FILELIST.DOC: one line per archive entry, the archive name left-aligned in
// columns 1 to 12, a blank in column 13 and the description from column 14;
// a longer name whole, followed by one blank (base/working_list.h). In every
// format an entry's name field is read by ReadNameField (base/archive_name.h):
// up to its first blank, whatever its length, or in double quotes with its
// blanks.
// Each converter first shows its file type text on the File Type line, counts
// the list's lines, then converts them with a readout on the CONVERTING row
// and ends with "Done..". No list content, however malformed, stops a
// converter; only a file failure does (the error stop of the channels: a
// missing list is "File not found", an empty name "Bad file name or number").
#pragma once

#include <string_view>

#include "shell/workplace.h"

namespace veskar {

// FILES.BBS type lists: the name runs to the first blank, or is the quoted
// name that opens the line; the description is the rest with leading blanks
// removed. A line without a blank gives a nameless line: all of it is the
// description. CheckArchives takes such a line of one word for the entry
// of the archive it names, when that archive is there.
void ConvertDefList(Workplace& w, std::string_view list_name);

// Extended FILES.BBS lists, as board software writes them: an entry line
// holds the name in column 1, then leading fields that are not description
// (at most one each of a size such as 48213, 1,234 Bytes or 48K; a date
// such as 03/04/1995 or 03-04-95; a time such as 10:12, 10:12 PM or
// 10:12PM; a download counter such as [12]), in any order, then the
// description. Blanks and tabs both part the fields. A line that begins with
// a blank or a tab continues the entry above: its indent, one "|" or "+"
// marker and the blanks after that go, and the rest joins the description
// after one blank. Continuation lines before the first entry and lines of
// blanks only belong to no entry and are dropped; a line of blanks does not
// end the entry above, so an indented line after it still joins that
// entry. Each entry becomes one working-list line written as ConvertDefList
// writes one: the name and a blank, the column tab to 14, the description,
// which has no blanks or tabs at either end.
void ConvertExtendedDefList(Workplace& w, std::string_view list_name);

// SFFILES.BBS type lists: columns 1 to 12 are the name, column 34 onward the
// description; columns 13 to 33 are dropped. A line shorter than 34
// characters has an empty description. A name field longer than 12 columns
// pushes the rest right: the description then begins as many columns later.
void ConvertSfList(Workplace& w, std::string_view list_name);

// DIR##. type lists, whose entries run on over continuation lines (lines
// that begin with a blank). Each entry becomes one working-list line: the
// name (columns 1 to 12, trailing blanks removed), then every piece of the
// entry followed by one blank. A piece is column 33 onward, of the entry
// line and of each continuation line alike; a shorter line gives an empty
// piece. An entry line whose date (columns 24 on) has a four-digit year
// gives its piece from column 35, where the two-digit year's would begin. An
// entry line whose name field runs past column 12 has its fields (date and
// piece) read as many columns later, and its name whole.
// Continuation lines before the first entry (a header indented over the
// list) belong to no entry and are dropped. A compaction pass then drops
// empty lines.
void ConvertPcbList(Workplace& w, std::string_view list_name);

// ##.DIR type lists: as ConvertPcbList, except that a continuation line's
// piece is the whole line with its leading blanks removed.
void ConvertRbbsList(Workplace& w, std::string_view list_name);

// The CHECKING stage: lists the directory's archives with
// "DIR *.ZIP /B  /O:N > ZIPNAME.DOC" and keeps those working-list lines whose
// archive name (the name field, whatever its length) names a listed
// archive: the one of exactly that name, or else the one whose name differs
// only in the case of a to z. A name the listing lacks finds an archive of
// another format (ARJ, LZH, ARC, 7z, tar.gz, tar, tar.xz, tar.bz2, RAR, ZOO,
// ACE) or a ZIP archive of another name among the folder's other files,
// each told by the signature at its start (Directory::ReadHead), a
// self-extractor by the archive after its program; a file there of no
// format keeps no line and is noted as not updated, with a guess at what
// it is, never absent. A name that several archives
// differ from only// in case, none exactly, keeps no line, and those archives
// are noted as not updated; so is an archive on disk under a name no archive
// may bear (NameRefusal: the entry is skipped with that reason), which the
// listing leaves out. Of the lines of one archive only the last is kept, in its
// place (noted as a remark); a line with an empty name never, nor one whose
// name is marks only (a rule of dashes, the "***" of a header): they are no
// entries, and the log hears nothing of them. The one exception is a
// nameless line whose description is one word that names a present archive
// (a FILES.BBS line of the name alone, "GAMES.ZIP"): it is kept as that
// archive's entry with no description, and the log notes it "listed without
// a description". A listing that could not be
// written whole is the error stop for its cause. Shows the readout, "Done.."
// and the note on the CHECKING row: "ALL FILES FOUND!", the found count
// followed by "FILES FOUND!", or "FILES NOT FOUND!". Returns the found count,
// the number of lines kept; 0 means the run is over (the note has left the
// cursor at row 12, column 1). ZIPNAME.DOC and FILELIST.$$$ are gone
// afterwards.
float CheckArchives(Workplace& w);

}  // namespace veskar
