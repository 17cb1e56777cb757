/*
 * Gives a test a fresh current folder and the means to fill, read and list it. The constructor
 * remembers the old current folder and enters the new one; the destructor goes back before it
 * removes the tree. The current folder belongs to the whole process, so scratch folders that
 * overlap in time must end in reverse order.
 */
#include "support/scratch_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veskar {

ScratchDir::ScratchDir() {
  previous_ = std::filesystem::current_path();
  std::string pattern =
      (std::filesystem::temp_directory_path() / "veskar-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  // Read-only files and folders left by a test must not keep it behind.
  Shell("chmod -R u+rwx '" + path_ + "' 2>/dev/null");
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name,
                       const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string ScratchDir::Read(const std::string& name) const {
  return ReadFile(path_ + "/" + name);
}

bool ScratchDir::Exists(const std::string& name) const {
  // Looks at the link itself, so a link whose target is missing still exists.
  return std::filesystem::exists(
      std::filesystem::symlink_status(path_ + "/" + name));
}

int Shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  // Reads to the end before pclose, since a command whose pipe is full would wait for a reader.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, n);
  int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> Contents(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> all;
  // A folder that is itself a link gives a single entry under the empty name.
  if (fs::is_symlink(folder))
    return {{"", "link to " + fs::read_symlink(folder).string()}};
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Names are relative to `folder`: for "a", the file "a/b/c" is listed as "b/c".
    const std::string name = e.path().lexically_relative(folder).string();
    if (e.is_symlink())
      all[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      all[name] = "folder";
    else
      all[name] = ReadFile(e.path());
  }
  return all;
}

}  // namespace veskar
