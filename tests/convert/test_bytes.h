// Small helpers for the byte fixtures of the conversion and check tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veskar {

// `text` followed by blanks up to `width` characters.
inline std::string Col(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A working-list line: the name field and separator, the description, CR LF.
inline std::string Working(std::string_view name, std::string_view text) {
  return Col(name, 13) + std::string(text) + "\r\n";
}

// The bytes with control bytes made visible, for failure messages.
inline std::string Shown(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace veskar
