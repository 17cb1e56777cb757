// Code page 437 as Unicode: how the screen's bytes are shown on a UTF-8
// terminal and in the transcript; and how the report and standard error
// show a name or a text, whose bytes come from the list, the disk or the
// command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veskar {

// Each byte as the UTF-8 form of its code page 437 character (C9h gives the
// box corner, E1h gives the sharp s). NUL shows as a blank. The control
// bytes show as the glyphs the DOS screen drew for them (1Bh the arrow ←,
// 07h the bullet •, 7Fh the house ⌂), so nothing written this way is a
// control to the terminal.
std::string Cp437ToUtf8(std::string_view bytes);

// What the bytes above 7Fh of a text are: bytes to pass on as they are (a
// name on disk, often UTF-8; a detail that holds one) or code page 437
// characters (a FILE_ID.DIZ).
enum class HighBytes { kAsTheyAre, kCp437 };

// A name or text as the report and standard error show it: on one line,
// with no byte a terminal acts on. Written \x and two lower-case hex
// digits (ESC is \x1b, TAB \x09, LF \x0a): every byte below 20h, 7Fh, a
// backslash that stands before an x (\x5c), and, with bytes as they are,
// both bytes of a C1 control in UTF-8 (C2h followed by 80h to 9Fh, which a
// UTF-8 terminal takes as CSI, OSC, ...). Every other byte is written as it
// is; with HighBytes::kCp437 the bytes above 7Fh as their UTF-8
// characters. Reading each \xHH back as its byte gives the text exactly,
// and a text that holds none of these is written unchanged: a backslash
// elsewhere (LISTS\FILES.BBS, C:\GAMES) stays one backslash.
std::string Escaped(std::string_view bytes, HighBytes high);

// UTF-8 text as code page 437, for a FILE_ID.DIZ: one byte for each
// character, so that a line's length in bytes is its length in characters.
// ASCII, control bytes included, stays as it is; every character above it
// that code page 437 holds among its letters, signs and box lines (80h to
// FFh) becomes its byte; any other, the glyphs DOS drew for the control
// bytes among them (they would act as controls in a file), becomes "?" and
// is counted in `*not_in_cp437`. A byte that begins no UTF-8 character
// (a list mostly in UTF-8 with a line in code page 437) is taken as the
// code page 437 character it is.
std::string Utf8ToCp437(std::string_view utf8, size_t* not_in_cp437);

// Looks at a text line by line for whether it reads as UTF-8: every byte
// part of a well-formed UTF-8 character, and at least one character beyond
// ASCII. A text of ASCII alone reads the same either way, and one with a
// byte that is no part of a UTF-8 character is not UTF-8.
class Utf8Look {
 public:
  void Add(std::string_view text);
  bool LooksLikeUtf8() const { return beyond_ascii_ && !malformed_; }

 private:
  bool beyond_ascii_ = false;
  bool malformed_ = false;
};

}  // namespace veskar
