// The description formatting: what the FILE_ID.DIZ of a description holds,
// made in memory for the description step, which writes each description
// file once in this form:
// - the words (the pieces between blanks, so two blanks leave an empty word)
//   in order, each followed by exactly one blank;
// - a line takes a word only while it holds at most 40 characters up to the
//   end of that word; a longer word stands alone on its line;
// - no leading blanks and no empty lines, except that a line that held only
//   blanks stays as an empty line; an empty description gives an empty file.
// It is the form the three passes of the DOS original (split, re-flow,
// tidy) leave in a description file, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/workplace.h"

namespace veskar {

// The longest line of an author's that --keep-lines keeps as it is.
inline constexpr size_t kKeptLineLength = 45;

// The final form of `description` (a working list's description: no CR,
// LF, NUL or Ctrl-Z in it), each line ending in CR LF.
std::string FinalForm(std::string_view description);

struct FormedDescription {
  std::string text;  // the FILE_ID.DIZ
  // With --utf8, the characters that code page 437 lacks, each written "?".
  size_t not_in_cp437 = 0;
};

// The FILE_ID.DIZ of `description` as the options ask. With `utf8` the
// description is UTF-8 and is first made code page 437, one byte a
// character (Utf8ToCp437), so that words are cut and lines measured in
// characters. With `keep_lines`, every line of the author's (parted by
// kLineMark) that holds at most 45 characters without its trailing blanks
// stays a line of its own, its leading blanks kept; the lines between them
// that are longer are re-flowed together as the final form has it; the
// empty lines before the first line with text and after the last are
// dropped. Without either, the final form.
FormedDescription FormDescription(std::string_view description,
                                  const StageOptions& options);

}  // namespace veskar
