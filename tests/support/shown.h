// The bytes of a fixture or a result as a quoted string with control bytes
// made visible (CR, LF, tab, NUL, Ctrl-Z, bytes above 7Eh), for failure
// messages that must show exactly what came back.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veskar {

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
