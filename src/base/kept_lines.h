// How a description keeps its author's lines through the working list
// (--keep-lines): the converters of lists whose descriptions run over
// several lines put a mark before each continuation line's text, and the
// description formatting takes every mark as the end of a line. The mark is
// a control byte that a plain line carries as it is (not CR, LF, NUL or
// Ctrl-Z); a list's own unit separator, if it held one, ends a line too.
#pragma once

namespace veskar {

inline constexpr char kLineMark = '\x1F';

}  // namespace veskar
