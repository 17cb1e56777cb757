// How often an update starts the format's program, and that what it no
// longer starts checked nothing away: an entry the program replaces is not
// removed first, a listing the headers give is not asked of the program,
// and a new entry whose listed CRC is its bytes' is not extracted again,
// but one whose CRC is not is, and is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/programs/program_archiver.h"
#include "archive/programs/program_runner.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

const std::string kNewDiz = "GAME v1.0 - a fine game\r\nof the old days\r\n";

struct Case {
  ArchiveFormat format;
  const char* archive;
  const char* make;  // makes it of the files named after it
  const char* writer;
  // The program and first argument of each run of an update of an archive
  // holding a FILE_ID.DIZ of its own, in order.
  std::vector<std::string> runs;
};

const Case kCases[] = {
    // The headers list it; arj's add replaces the old entry.
    {ArchiveFormat::kArj,
     "GAME.ARJ",
     "arj a -y GAME.ARJ",
     "arj",
     {"arj e", "arj a", "arj t"}},
    // lhasa lists an MS-DOS archive's names in small letters: the old one
    // is removed in either spelling first.
    {ArchiveFormat::kLzh,
     "TOOL.LZH",
     "jlha a TOOL.LZH",
     "jlha",
     {"lhasa v", "lhasa e", "jlha d", "jlha a", "lhasa t", "lhasa v"}},
    {ArchiveFormat::kArc,
     "OLD.ARC",
     "arc a OLD.ARC",
     "arc",
     {"arc v", "arc x", "arc a", "arc t", "arc v"}},
    {ArchiveFormat::kSevenZip,
     "DEMO.7Z",
     "7zz a DEMO.7Z",
     "7zz",
     {"7zz l", "7zz e", "7zz a", "7zz t", "7zz l"}},
    // tar appends beside an old entry, and its listing is its test; it
    // keeps no CRC, so the new entry is extracted to be compared.
    {ArchiveFormat::kTarGz,
     "SRC.TGZ",
     "bsdtar -czf SRC.TGZ",
     "tar",
     {"tar -tvf", "tar -xf", "tar --delete", "tar -rf", "tar -tvf", "tar -xf"}},
};

void MakeArchive(const ScratchDir& dir, const Case& c) {
  dir.Write("README.TXT", "A game of the BBS years.\r\n");
  dir.Write("FILE_ID.DIZ", "The author's own words\r\n");
  ASSERT_EQ(Shell(std::string(c.make) +
                  " README.TXT FILE_ID.DIZ >/dev/null 2>&1 && rm README.TXT "
                  "FILE_ID.DIZ"),
            0);
}

class CountingRunner : public ProgramRunner {
 public:
  ProgramOutcome Run(const ProgramCall& call) override {
    runs.push_back(call.argv[0] + " " + call.argv[1]);
    return real_->Run(call);
  }
  std::vector<std::string> runs;

 private:
  std::unique_ptr<ProgramRunner> real_ = MakeRealProgramRunner();
};

TEST(ProgramRunsTest, AnUpdateStartsTheProgramNoMoreThanItNeeds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.archive);
    ScratchDir dir;
    MakeArchive(dir, c);
    CountingRunner runner;
    std::string messages, reason;
    ASSERT_TRUE(MakeProgramArchiver(c.format, {}, &runner)
                    ->Add(c.archive, {{"", "FILE_ID.DIZ", kNewDiz}}, &messages,
                          &reason))
        << reason;
    EXPECT_EQ(runner.runs, c.runs);
  }
}

TEST(ProgramRunsTest, ANewEntryOfOtherBytesOfItsSizeIsRefused) {
  // The writer puts other bytes of the same length in the file it adds:
  // the listed CRC is not the new bytes', and the entry extracted shows
  // it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.archive);
    ScratchDir dir;
    MakeArchive(dir, c);
    const std::string before = dir.Read(c.archive);
    std::string other = kNewDiz;
    other[0] = 'X';
    Shell("mkdir fake");
    const std::string fake = "fake/" + std::string(c.writer);
    dir.Write(fake, "#!/bin/sh\n[ -f FILE_ID.DIZ ] && printf '%s' '" + other +
                        "' > FILE_ID.DIZ\nexec " + FindProgram(c.writer) +
                        " \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
    const char* was = std::getenv("PATH");
    const std::string path = was ? was : "";
    setenv("PATH", (dir.path() + "/fake:" + path).c_str(), 1);
    std::string messages, reason;
    EXPECT_FALSE(MakeArchiver()->Add(c.archive, {{"", "FILE_ID.DIZ", kNewDiz}},
                                     &messages, &reason));
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(reason, "FILE_ID.DIZ in the new version is not what was added");
    EXPECT_EQ(dir.Read(c.archive), before);
  }
}

}  // namespace
}  // namespace veskar
