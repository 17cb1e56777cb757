// Whole runs of the binary within what the machine lets it have: a few
// open files or little memory (the shell's ulimit in the run's own
// process), and a format's program that never answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// A sanitizer reserves more address space than any limit a test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESKAR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESKAR_SANITIZED 1
#endif
#endif

// Runs the binary in the current folder through /bin/sh, `before` run
// first in the same process ("ulimit -n 20").
ProgramRun* Start(std::unique_ptr<ProgramRun>* run, const std::string& before,
                  const std::string& arguments) {
  *run = std::make_unique<ProgramRun>(std::vector<std::string>{
      "/bin/sh", "-c", before + " && exec " VESKAR_BINARY " " + arguments});
  return run->get();
}

std::string DizOf(int i) {
  return "Archive number " + std::to_string(i) + ". \r\n";
}

// An area of `count` archives, each with a text and 200 KB that do not
// compress, listed in FILES.BBS.
void MakeArea(int count) {
  std::string noise;
  for (int i = 0; i < 200 * 1024; ++i)
    noise += static_cast<char>((i * 2654435761u) >> 24);
  MakeZip("TEMPLATE.ZIP",
          {{"README.TXT", "Read me.\r\n"}, {"DATA.BIN", noise}});
  std::string list;
  for (int i = 1; i <= count; ++i) {
    const std::string name = "A" + std::to_string(i) + ".ZIP";
    fs::copy_file("TEMPLATE.ZIP", name);
    list += name + " Archive number " + std::to_string(i) + ".\r\n";
  }
  fs::remove("TEMPLATE.ZIP");
  std::ofstream("FILES.BBS", std::ios::binary) << list;
}

// A run within a limit the sysop set updates every archive of the area,
// as one without it would: the archiver does as much at once as fits, and
// fewer where it meets the limit all the same, which it says once.
TEST(MachineLimitsE2eTest, EveryArchiveIsUpdatedWithinTheLimits) {
  struct Case {
    const char* limit;
    int archives;
  } cases[] = {
      {"ulimit -n 20", 61},
#ifndef VESKAR_SANITIZED
      {"ulimit -v 800000", 41},
      {"ulimit -n 20 && ulimit -v 800000", 41},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ScratchDir dir;
    MakeArea(c.archives);
    std::unique_ptr<ProgramRun> run;
    const int status = Start(&run, c.limit, "-q FILES.BBS /DEF -r -")->Finish();
    EXPECT_EQ(status, 0) << run->err();
    std::string report;
    for (int i = 1; i <= c.archives; ++i)
      report += "updated\tA" + std::to_string(i) + ".ZIP\tline " +
                std::to_string(i) + "\n";
    EXPECT_EQ(run->out(), report);
    std::istringstream err(run->err());
    for (std::string line; std::getline(err, line);)
      EXPECT_TRUE(line.ends_with(": fewer archives at once")) << line;
    for (int i = 1; i <= c.archives; ++i) {
      const std::string name = "A" + std::to_string(i) + ".ZIP";
      EXPECT_EQ(Unzip(name, "FILE_ID.DIZ"), DizOf(i)) << name;
      EXPECT_EQ(ZipEntries(name), "README.TXT\nDATA.BIN\nFILE_ID.DIZ\n")
          << name;
    }
  }
}

// Near the least number of open files a run can do with, the archiver
// meets the limit all the same: it does fewer at once, every archive is
// still updated, and standard error says so once. Below that, an archive
// that cannot be updated is reported in the words of the lack. The limit
// is lowered until the run can no longer update every archive.
TEST(MachineLimitsE2eTest, ARunThatMeetsTheLimitSaysSoOnce) {
  const std::string remark =
      "veskar: too many open files: fewer archives at once";
  constexpr int kArchives = 12;
  bool said = false;
  for (int files = 20; files > 3; --files) {
    const std::string label = "ulimit -n " + std::to_string(files);
    SCOPED_TRACE(label);
    ScratchDir dir;
    MakeArea(kArchives);
    std::unique_ptr<ProgramRun> run;
    const int status = Start(&run, label, "-q FILES.BBS /DEF -r -")->Finish();
    std::istringstream err(run->err());
    int remarks = 0, not_updated = 0;
    for (std::string line; std::getline(err, line);) {
      if (line == remark) {
        ++remarks;
      } else if (line.find(": not updated: ") != std::string::npos &&
                 line.ends_with("Too many open files")) {
        ++not_updated;
      } else {
        ADD_FAILURE() << line;
      }
    }
    EXPECT_LE(remarks, 1);
    if (not_updated > 0 || status != 0) break;
    std::string report;
    for (int i = 1; i <= kArchives; ++i)
      report += "updated\tA" + std::to_string(i) + ".ZIP\tline " +
                std::to_string(i) + "\n";
    EXPECT_EQ(run->out(), report);
    said = said || remarks == 1;
  }
  EXPECT_TRUE(said) << "no run that updated every archive met the limit";
}

// A format's program that never answers is waited for once: the run says
// how long it waited for it (--program-timeout), and refuses the rest of
// that format's archives at once without starting it again; the archives
// are as they were, and the run's other formats go on.
TEST(MachineLimitsE2eTest, AProgramThatNeverAnswersIsWaitedForOnce) {
  ScratchDir dir;
  fs::create_directory(".src");
  std::ofstream(".src/README.TXT", std::ios::binary) << "Read me.\r\n";
  ASSERT_EQ(Shell("cd .src && for a in G1 G2 G3; do arj a -y ../$a.ARJ "
                  "README.TXT >/dev/null 2>&1 || exit 1; done"),
            0);
  fs::remove_all(".src");
  MakeZip("Z.ZIP", {{"README.TXT", "Read me.\r\n"}});
  std::ofstream("FILES.BBS", std::ios::binary)
      << "G1.ARJ One.\r\nG2.ARJ Two.\r\nZ.ZIP Zed.\r\nG3.ARJ Three.\r\n";
  // An arj first on the PATH that notes each start, then hangs.
  const std::string fake = dir.path() + "/.fake";
  fs::create_directory(fake);
  std::ofstream(fake + "/arj") << "#!/bin/sh\necho started >> " << fake
                               << "/starts\nexec sleep infinity\n";
  fs::permissions(fake + "/arj", fs::perms::owner_all);
  std::vector<std::string> before;
  for (const char* name : {"G1.ARJ", "G2.ARJ", "G3.ARJ"})
    before.push_back(ReadFile(name));

  std::unique_ptr<ProgramRun> run;
  const int status = Start(&run, "PATH=" + fake + ":$PATH; export PATH; true",
                           "-q --program-timeout 1 FILES.BBS /DEF -r -")
                         ->Finish();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(run->out(),
            "failed\tG1.ARJ\tline 1: arj was stopped after 1 second\n"
            "failed\tG2.ARJ\tline 2: arj did not answer earlier in this run\n"
            "updated\tZ.ZIP\tline 3\n"
            "failed\tG3.ARJ\tline 4: arj did not answer earlier in this run\n");
  EXPECT_EQ(ReadFile(fake + "/starts"), "started\n");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFile("G" + std::to_string(i + 1) + ".ARJ"), before[i]);
  EXPECT_EQ(Unzip("Z.ZIP", "FILE_ID.DIZ"), "Zed. \r\n");
}

}  // namespace
}  // namespace veskar
