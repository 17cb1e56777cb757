// Real ZIP archives for end-to-end tests, made with Info-ZIP's zip and read
// back with its unzip, and the state of a whole directory to compare.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veskar {

// Makes the archive `name` in the current directory holding each
// (entry name, bytes) pair, in order.
void MakeZip(const std::string& name,
             const std::vector<std::pair<std::string, std::string>>& entries);

// The bytes of `entry` in `archive` (that one file, whatever its name
// holds); empty when it has none.
std::string Unzip(const std::string& archive, const std::string& entry);

// The entry names of `archive`, one a line, in the order of its central
// directory.
std::string ZipEntries(const std::string& archive);

// Every file of the current directory with its bytes, mode, modification
// time and inode, as one comparable text per name.
std::map<std::string, std::string> DirectoryState();

}  // namespace veskar
