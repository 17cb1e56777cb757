// Whole runs over an area whose listed files are all there but that the
// listing of *.ZIP does not give: self-extractors, tar archives of every
// compression, an empty ARC, and files that are no archives. Each is made
// by its own program; none is reported absent, and a self-extractor not
// listed is named as unlisted.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// A listed file: how it is made in a folder that holds README.TXT
// ("ARCHIVE" stands for its path), what the run reports of it, and for one
// that is updated, how its own program tests it and extracts it into the
// current folder: a self-extractor by running it, which its program must
// still do.
struct Listed {
  const char* name;
  const char* make;
  const char* outcome;  // "updated", or "failed: " and the reason
  const char* test = "";
  const char* extract = "";
  bool had_readme = true;
};

const Listed kListed[] = {
    {"ASFX.EXE", "arj a -je ../ASFX README.TXT && mv ../ASFX ARCHIVE",
     "updated", "arj t -y ARCHIVE", "ARCHIVE -y"},
    {"ZSFX.EXE",
     "zip -q Z.ZIP README.TXT && cat \"$(command -v unzipsfx)\" Z.ZIP > "
     "ARCHIVE && zip -qA ARCHIVE && chmod +x ARCHIVE",
     "updated", "unzip -tqq ARCHIVE", "ARCHIVE"},
    {"ZRAW.EXE",
     "zip -q Z.ZIP README.TXT && cat \"$(command -v unzipsfx)\" Z.ZIP > "
     "ARCHIVE",
     "failed: a self-extracting archive whose offsets do not count its "
     "program (zip -A adjusts them)"},
    {"SRC.TAR", "tar -cf ARCHIVE README.TXT", "updated", "tar -tf ARCHIVE",
     "tar -xf ARCHIVE"},
    {"SRC.TXZ", "tar -cJf ARCHIVE README.TXT",
     "failed: tar.xz archives are not written: VESKAR updates tar archives "
     "only uncompressed or gzipped"},
    {"SRC.TBZ", "tar -cjf ARCHIVE README.TXT",
     "failed: tar.bz2 archives are not written: VESKAR updates tar archives "
     "only uncompressed or gzipped"},
    {"EMPTY.ARC", "printf '\\032\\000' > ARCHIVE", "updated", "arc t ARCHIVE",
     "arc x ARCHIVE", false},
    {"TEXT.GZ", "gzip -c README.TXT > ARCHIVE",
     "failed: not a tar archive inside the gzip stream (a gzipped text?)"},
    {"README.NFO", "cp README.TXT ARCHIVE", "failed: not an archive (a text?)"},
    {"NOISE.BIN", "printf '\\001\\002\\003\\376' > ARCHIVE",
     "failed: not an archive of any format VESKAR knows"},
};

std::string With(std::string command, const std::string& path) {
  for (size_t at; (at = command.find("ARCHIVE")) != std::string::npos;)
    command.replace(at, 7, "'" + path + "'");
  return command;
}

std::string DescriptionOf(const Listed& l) {
  return std::string("Description of ") + l.name + ".";
}

// The entries of `l` as its own program extracts them, by their names in
// capitals.
std::map<std::string, std::string> Extracted(const Listed& l) {
  fs::remove_all(".x");
  fs::create_directory(".x");
  EXPECT_EQ(Shell("cd .x && " + With(l.extract, std::string("../") + l.name) +
                  " >/dev/null 2>&1"),
            0)
      << l.name << " does not extract";
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(".x")) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(c));
    entries[name] = ReadFile(e.path().string());
  }
  fs::remove_all(".x");
  return entries;
}

TEST(PresentFilesE2eTest,
     APresentFileIsUpdatedOrFailedWithItsReasonNeverAbsent) {
  ScratchDir dir;
  const std::string readme = "The readme.\r\n";
  std::string list, want_report;
  int line = 0;
  for (const Listed& l : kListed) {
    fs::create_directory(".src");
    std::ofstream(".src/README.TXT", std::ios::binary) << readme;
    ASSERT_EQ(Shell("cd .src && (" + With(l.make, std::string("../") + l.name) +
                    ") >/dev/null 2>&1"),
              0)
        << l.make;
    fs::remove_all(".src");
    list += std::string(l.name) + " " + DescriptionOf(l) + "\r\n";
    const std::string outcome = l.outcome;
    const bool updated = outcome == "updated";
    want_report += (updated ? "updated" : "failed") + std::string("\t") +
                   l.name + "\tline " + std::to_string(++line) +
                   (updated ? "" : outcome.substr(6)) + "\n";
  }
  std::ofstream("FILES.BBS", std::ios::binary) << list;
  // Beside them, not listed: a self-extractor, which the report names as
  // an archive no entry names, and a program of no archive, which it does
  // not.
  fs::copy_file("ASFX.EXE", "UNLISTED.EXE");
  fs::copy_file("/bin/true", "TOOL.EXE");
  want_report += "unlisted\tUNLISTED.EXE\t\n";
  std::map<std::string, std::string> made;
  for (const Listed& l : kListed) made[l.name] = ReadFile(l.name);

  // A self-extracting ARJ archive is an ARJ archive to --skip-format.
  BinaryRun skipping = RunBinary("-q -n --skip-format arj -r - FILES.BBS /DEF");
  EXPECT_NE(
      skipping.out.find(
          "skipped\tASFX.EXE\tline 1: ARJ archives are skipped, as asked\n"),
      std::string::npos)
      << skipping.out;

  BinaryRun run = RunBinary("-q -r - FILES.BBS /DEF");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, want_report);
  for (const Listed& l : kListed) {
    const std::string outcome = l.outcome;
    if (outcome != "updated") {
      EXPECT_EQ(ReadFile(l.name), made[l.name]) << l.name << " was changed";
      EXPECT_NE(run.err.find(std::string("veskar: ") + l.name +
                             ": not updated: " + outcome.substr(8) + "\n"),
                std::string::npos)
          << l.name << "\n"
          << run.err;
      continue;
    }
    EXPECT_EQ(Shell(With(l.test, l.name) + " >/dev/null 2>&1"), 0)
        << l.name << " fails its program's test";
    std::map<std::string, std::string> want = {
        {"FILE_ID.DIZ", DescriptionOf(l) + " \r\n"}};
    if (l.had_readme) want["README.TXT"] = readme;
    EXPECT_EQ(Extracted(l), want) << l.name;
  }
}

}  // namespace
}  // namespace veskar
