// A command interpreter for the description stages' tests: it records every
// command line, does "REN a b" in a MemoryDirectory, and runs TEMP.BAT by
// doing its rename and recording its archiver line (PKZIP -A, ARJ A -Y,
// ...) together with the
// FILE_ID.DIZ that line would have put into the archive.
#pragma once

#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/channels.h"
#include "base/screen.h"
#include "shell/command_runner.h"
#include "shell/workplace.h"
#include "support/memory_directory.h"
#include "support/stage.h"

namespace veskar {

class FakeInterpreter : public CommandRunner {
 public:
  struct Insertion {
    std::string batch;    // TEMP.BAT as it was run
    std::string pkzip;    // its PKZIP line, or another format's command
    std::string archive;  // the archive that line names
    std::string diz;      // FILE_ID.DIZ when the archiver ran
  };

  explicit FakeInterpreter(MemoryDirectory& dir) : dir_(dir) {}

  std::vector<std::string> commands_ran;
  std::vector<Insertion> insertions;
  // The outcome of the archiver, by archive name; success when not set.
  std::map<std::string, CommandResult> outcomes;
  int flushes = 0;

  // Failures that only show when the changes are flushed.
  std::vector<CommandFailure> late_failures;

  std::vector<CommandFailure> FlushChanges() override {
    ++flushes;
    return late_failures;
  }

  // Archives whose PKZIP hands its update over: the batch's result is
  // pending, and the outcome comes from FinishPending.
  std::set<std::string> handed_over;
  int finishes = 0;

  std::vector<CommandResult> FinishPending(const AddsProgress& = {}) override {
    ++finishes;
    return std::exchange(pending_, {});
  }

 protected:
  CommandResult Execute(std::string_view command_line) override {
    commands_ran.emplace_back(command_line);
    std::istringstream words{std::string(command_line)};
    std::string verb;
    words >> verb;
    if (verb == "REN") {
      std::string from, to;
      words >> from >> to;
      return Rename(from, to);
    }
    if (verb == "TEMP.BAT") return RunBatch();
    return {1, "bad command"};
  }

 private:
  CommandResult Rename(const std::string& from, const std::string& to) {
    std::string found;
    if (dir_.Resolve(from, &found) != FsStatus::kOk)
      return {1, "file not found"};
    if (dir_.Rename(found, to) != FsStatus::kOk)
      return {1, "duplicate file name"};
    return {};
  }

  CommandResult RunBatch() {
    std::string found;
    if (dir_.Resolve("TEMP.BAT", &found) != FsStatus::kOk)
      return {1, "batch file missing"};
    Insertion insertion;
    insertion.batch = dir_.files[found];
    std::istringstream lines(insertion.batch);
    CommandResult result;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      if (verb == "REN") {
        std::string from, to;
        words >> from >> to;
        result = Rename(from, to);
      } else if (!verb.empty() && verb != "@ECHO") {
        // The archiver's line, PKZIP -A or another format's command: the
        // archive is the word before FILE_ID.DIZ; a name that holds a blank
        // comes in double quotes.
        for (std::string word, before; words >> std::quoted(word);
             before = word)
          if (word == "FILE_ID.DIZ") insertion.archive = before;
        insertion.pkzip = line;
        std::string diz;
        if (dir_.Resolve("FILE_ID.DIZ", &diz) == FsStatus::kOk)
          insertion.diz = dir_.files[diz];
        auto outcome = outcomes.find(insertion.archive);
        result = outcome == outcomes.end() ? CommandResult{} : outcome->second;
        if (handed_over.count(insertion.archive)) {
          pending_.push_back(result);
          result = CommandResult{};
          result.pending = true;
        }
      }
    }
    insertions.push_back(std::move(insertion));
    return result;
  }

  MemoryDirectory& dir_;
  std::vector<CommandResult> pending_;
};

// A stage's surroundings, with the fake interpreter of these tests.
using Stages = StageOn<FakeInterpreter>;

}  // namespace veskar
