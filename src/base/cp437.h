// Code page 437 as Unicode: how the screen's bytes are shown on a UTF-8
// terminal and in the transcript.
#pragma once

#include <string>
#include <string_view>

namespace veskar {

// Each byte as the UTF-8 form of its code page 437 character (C9h gives the
// box corner, E1h gives the sharp s). NUL shows as a blank.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace veskar
