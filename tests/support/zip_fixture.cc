#include "support/zip_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

namespace veskar {

void MakeZip(const std::string& name,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string work = ".src-" + name;
  std::filesystem::create_directory(work);
  std::string names;
  for (const auto& [entry, bytes] : entries) {
    std::filesystem::path path = std::filesystem::path(work) / entry;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // zip reads them.
    std::ofstream(path, std::ios::binary) << bytes;
    names += " '" + entry + "'";
  }
  if (Shell("cd '" + work + "' && zip -q -X '../" + name + "'" + names) != 0)
    ADD_FAILURE() << "zip could not make " << name;
  // Reached even after a zip failure, as ADD_FAILURE does not return, so the work folder stays out
  // of a later DirectoryState.
  std::filesystem::remove_all(work);
}

namespace {

// `archive` as unzip takes it for that one file: unzip reads a leading "-"
// as options and expands *, ? and [ in an archive's name itself, so such a
// name is given as a path and each of those in brackets.
std::string ForUnzip(const std::string& archive) {
  std::string path = archive.starts_with('-') ? "./" : "";
  for (char c : archive) {
    if (c == '*' || c == '?' || c == '[') {
      path += std::string("[") + c + "]";
    } else {
      path += c;
    }
  }
  return path;
}

}  // namespace

std::string Unzip(const std::string& archive, const std::string& entry) {
  std::string out;
  Shell("unzip -p '" + ForUnzip(archive) + "' '" + entry + "' 2>/dev/null",
        &out);
  return out;
}

std::string ZipEntries(const std::string& archive) {
  std::string out;
  Shell("unzip -Z1 '" + ForUnzip(archive) + "' 2>/dev/null", &out);
  return out;
}

std::map<std::string, std::string> DirectoryState() {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    // lstat describes a symbolic link itself, not its target.
    struct stat st;
    ::lstat(name.c_str(), &st);
    state[name] = "mode " + std::to_string(st.st_mode) + " inode " +
                  std::to_string(st.st_ino) + " mtime " +
                  std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + " bytes " +
                  ReadFile(name);
  }
  return state;
}

}  // namespace veskar
