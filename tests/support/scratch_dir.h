// A temporary directory that a test enters and that is removed, with all it
// holds, when the test is done.
#pragma once

#include <map>
#include <string>

namespace veskar {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` to `name` in the scratch directory.
  void Write(const std::string& name, const std::string& bytes) const;
  // The bytes of `name`; empty when it does not exist.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

// The bytes of the file at `path`; empty when it does not exist.
std::string ReadFile(const std::string& path);

// Every entry under `folder` and what it is: a link's target, a file's
// bytes, "folder"; links are not followed, `folder` itself a link included.
std::map<std::string, std::string> Contents(const std::string& folder);

// Runs `command` with /bin/sh; returns its exit status, with its standard
// output in `*output` when given.
int Shell(const std::string& command, std::string* output = nullptr);

}  // namespace veskar
