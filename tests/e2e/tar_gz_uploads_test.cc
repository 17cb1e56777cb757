// tar.gz uploads that are not what they seem, through whole runs: a gzip
// stream that holds an mtree, whose lines name files on the disk for a
// program that reads every format to take in, a gzipped text, and a tar.gz
// whose gzip CRC is wrong, and one whose FILE_ID.DIZ is a FIFO. Each is refused
// with its reason and left byte for byte as it was, with --test and in a dry
// run too, while a good tar.gz beside it is updated; the root-only file the
// mtree names appears nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/zip/zip_reasons.h"
#include "support/scratch_dir.h"
#include "support/veskar_binary.h"

namespace veskar {
namespace {

namespace fs = std::filesystem;
namespace reasons = zip::reasons;

constexpr char kSecret[] = "root:the board's own secret\n";

struct Upload {
  const char* what;
  // Shell lines that make NEWGAME.TGZ in the area; $SECRET is the path of
  // the root-only file outside it.
  const char* make;
  const char* reason;
};

const Upload kUploads[] = {
    {"an mtree that names a root-only file",
     "printf '#mtree\\n./README.TXT type=file size=%s contents=%s\\n' "
     "$(stat -c %s \"$SECRET\") \"$SECRET\" | gzip > NEWGAME.TGZ",
     reasons::kNotTarText},
    {"a gzipped text", "printf 'Just a text.\\r\\n' | gzip > NEWGAME.TGZ",
     reasons::kNotTarText},
    {"a tar.gz whose gzip CRC is wrong",
     "mkdir .src && echo 'The game.' > .src/README.TXT && "
     "tar -czf NEWGAME.TGZ -C .src README.TXT && rm -r .src && "
     "size=$(stat -c %s NEWGAME.TGZ) && "
     "printf '\\377\\377' | dd of=NEWGAME.TGZ bs=1 seek=$((size - 8)) "
     "conv=notrunc 2>/dev/null",
     reasons::kGzipCrc},
    // Extracted to be compared, the FIFO must not hold the run.
    {"a tar.gz whose FILE_ID.DIZ is a FIFO",
     "mkdir .src && mkfifo .src/FILE_ID.DIZ && echo 'The game.' > "
     ".src/README.TXT && tar -czf NEWGAME.TGZ -C .src FILE_ID.DIZ README.TXT "
     "&& rm -r .src",
     "what was extracted as FILE_ID.DIZ is not a file"},
};

// Every file under the area with its bytes, a tar.gz's unpacked by gzip:
// where the secret must not be.
std::string EverythingIn(const std::string& area) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(area)) {
    if (!e.is_regular_file()) continue;
    all += ReadFile(e.path());
    std::string unpacked;
    if (Shell("gzip -dc '" + e.path().string() + "' 2>/dev/null", &unpacked) ==
        0)
      all += unpacked;
  }
  return all;
}

TEST(TarGzUploadsE2eTest, AnUploadThatIsNoSoundTarGzIsFailedAndLeftAsItWas) {
  for (const Upload& u : kUploads) {
    for (const char* options : {"", "-t", "-n"}) {
      SCOPED_TRACE(std::string(u.what) + ", options '" + options + "'");
      ScratchDir dir;
      const std::string secret = dir.path() + "/OUTSIDE/SECRET";
      const std::string area = dir.path() + "/AREA";
      fs::create_directories(dir.path() + "/OUTSIDE");
      fs::create_directory(area);
      dir.Write("OUTSIDE/SECRET", kSecret);
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      fs::current_path(area);
      ASSERT_EQ(Shell("SECRET='" + secret + "'; " + u.make), 0) << u.make;
      ASSERT_EQ(Shell("mkdir .src && echo 'A good one.' > .src/README.TXT && "
                      "tar -czf GOOD.TGZ -C .src README.TXT && rm -r .src"),
                0);
      dir.Write("AREA/FILES.BBS",
                "NEWGAME.TGZ A new game.\r\nGOOD.TGZ A good one.\r\n");
      const std::string upload = ReadFile("NEWGAME.TGZ"),
                        good = ReadFile("GOOD.TGZ");

      BinaryRun run =
          RunBinary("-q " + std::string(options) + " -r - FILES.BBS /DEF");
      EXPECT_EQ(run.status, 2) << run.err;
      // A dry run shows after its report the text it would write.
      const std::string texts =
          std::string(options) == "-n" ? "\nGOOD.TGZ\n    A good one. \n" : "";
      EXPECT_EQ(run.out,
                "failed\tNEWGAME.TGZ\tline 1: " + std::string(u.reason) +
                    "\nupdated\tGOOD.TGZ\tline 2\n" + texts);
      EXPECT_EQ(run.err, "veskar: NEWGAME.TGZ: not updated: " +
                             std::string(u.reason) + "\n");
      EXPECT_EQ(ReadFile("NEWGAME.TGZ"), upload);
      std::string diz;
      Shell("tar -xzOf GOOD.TGZ FILE_ID.DIZ 2>/dev/null", &diz);
      if (std::string(options) == "-n") {
        EXPECT_EQ(ReadFile("GOOD.TGZ"), good);
      } else {
        EXPECT_EQ(diz, "A good one. \r\n");
      }
      EXPECT_EQ(run.out.find("secret"), std::string::npos);
      EXPECT_EQ(run.err.find("secret"), std::string::npos);
      EXPECT_EQ(EverythingIn(area).find("secret"), std::string::npos);
      std::string left;
      Shell("ls -A | grep '^\\.VESKAR-' || true", &left);
      EXPECT_EQ(left, "");
      fs::current_path(dir.path());
    }
  }
}

}  // namespace
}  // namespace veskar
