// Small helpers for the byte fixtures of the conversion and check tests.
#pragma once

#include <string>
#include <string_view>

#include "support/shown.h"

namespace veskar {

// `text` followed by blanks up to `width` characters.
inline std::string Col(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A working-list line: the name field and separator (one blank behind a
// name longer than the 12 columns), the description, CR LF.
inline std::string Working(std::string_view name, std::string_view text) {
  return Col(std::string(name) + " ", 13) + std::string(text) + "\r\n";
}

}  // namespace veskar
