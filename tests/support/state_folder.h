// A state folder of a test's own for a run's journal (XDG_STATE_HOME),
// outside the area, removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace veskar {

class StateFolder {
 public:
  StateFolder() {
    std::string pattern =
        std::filesystem::temp_directory_path() / "veskar-state-XXXXXX";
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp " << pattern;
    path_ = pattern;
  }
  ~StateFolder() { std::filesystem::remove_all(path_); }
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Environment() const { return "XDG_STATE_HOME='" + path_ + "'"; }
  // The names in its veskar folder.
  std::vector<std::string> Journals() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(path_ + "/veskar")) return names;
    for (const auto& e : std::filesystem::directory_iterator(path_ + "/veskar"))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace veskar
