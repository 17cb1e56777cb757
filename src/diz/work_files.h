// The fixed-name work files that the description stages hand to each other,
// all in the current directory.
#pragma once

#include <string>

namespace veskar {

// One record per entry: the archive name and its description file's name.
inline constexpr char kFileNameDoc[] = "FILENAME.DOC";
// The scratch file of every rewrite in place.
inline constexpr char kScratchFile[] = "TEMP.$$$";

// The name of entry n's description file: its digits and ".TXT" (1.TXT,
// 10.TXT), as the naming step makes it from the number text.
std::string DescriptionFileName(float n);

}  // namespace veskar
