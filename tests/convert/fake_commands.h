// A stand-in for the command interpreter in the conversion and check tests:
// records every command line and carries out the two the stages run, on any
// Directory, so the stages can run against an in-memory or a real one.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/archive_name.h"
#include "base/directory.h"
#include "base/dos_name.h"
#include "base/text.h"
#include "shell/command_runner.h"

namespace veskar {

class FakeCommands : public CommandRunner {
 public:
  static constexpr const char* kListingCommand =
      "DIR *.ZIP /B  /O:N > ZIPNAME.DOC";

  explicit FakeCommands(Directory& directory) : directory_(directory) {}

  std::vector<std::string> commands_ran;
  // What the listing command writes into ZIPNAME.DOC; without it, the bare
  // names of the *.ZIP files, ordered by their names in capitals.
  std::optional<std::string> listing;
  // The listing command leaves no ZIPNAME.DOC.
  bool listing_fails = false;
  // The listing's redirection fails this way (a full disk) with half of
  // the listing written.
  FsStatus listing_write = FsStatus::kOk;
  // REN reports a failure and changes nothing.
  bool rename_fails = false;

 protected:
  CommandResult Execute(std::string_view command_line) override {
    std::string line(command_line);
    commands_ran.push_back(line);
    if (line == kListingCommand) return Listing();
    if (line.rfind("REN ", 0) == 0) {
      size_t blank = line.find(' ', 4);
      return Rename(line.substr(4, blank - 4), line.substr(blank + 1));
    }
    return {1, "Bad command or file name"};
  }

 private:
  CommandResult Listing() {
    if (listing_fails) return {1, "listing failed"};
    std::string bytes;
    if (listing) {
      bytes = *listing;
    } else {
      std::vector<DirEntry> entries;
      directory_.List("", &entries);
      std::vector<std::string> names;
      for (const DirEntry& e : entries)
        // As the interpreter's DIR, which lists no name an archive may not
        // bear.
        if (e.regular && !NameRefusal(e.name) &&
            MatchesDosPattern(e.name, "*.ZIP"))
          names.push_back(e.name);
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) {
                  return Upper(a) < Upper(b);
                });
      for (const std::string& name : names) bytes += name + "\r\n";
    }
    std::string found;
    directory_.Resolve("ZIPNAME.DOC", &found);
    std::unique_ptr<FileHandle> file;
    if (directory_.OpenForWriting(found, &file) != FsStatus::kOk)
      return {1, "cannot write the listing"};
    if (listing_write != FsStatus::kOk) {
      file->Write(bytes.data(), bytes.size() / 2);
      file->Close();
      return {1, "Insufficient disk space", listing_write};
    }
    file->Write(bytes.data(), bytes.size());
    file->Close();
    return {};
  }

  CommandResult Rename(const std::string& from, const std::string& to) {
    std::string found_from, found_to;
    if (rename_fails) return {1, "Duplicate file name or file not found"};
    if (directory_.Resolve(Upper(from), &found_from) != FsStatus::kOk ||
        directory_.Resolve(Upper(to), &found_to) == FsStatus::kOk)
      return {1, "Duplicate file name or file not found"};
    if (directory_.Rename(found_from, found_to) != FsStatus::kOk)
      return {1, "Duplicate file name or file not found"};
    return {};
  }

  Directory& directory_;
};

}  // namespace veskar
