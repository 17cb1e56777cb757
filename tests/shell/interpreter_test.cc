#include "shell/interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "base/text.h"
#include "support/memory_directory.h"
#include "support/scratch_dir.h"
#include "support/shown.h"

namespace veskar {
namespace {

// Records what PKZIP asked of it and answers as told.
class FakeArchiver : public Archiver {
 public:
  struct Call {
    std::string archive;
    std::vector<ArchiveMember> members;
  };
  std::vector<Call> calls;
  std::vector<std::string> flushed;
  bool succeed = true;
  std::string messages = "PKZIP: adding FILE_ID.DIZ\r\n";
  std::string reason;

  bool Add(const std::string& archive_host_path,
           const std::vector<ArchiveMember>& members, std::string* out,
           std::string* why) override {
    calls.push_back({archive_host_path, members});
    *out += messages;
    if (!succeed) *why = reason;
    return succeed;
  }
  // Each flush fails for the archives named here.
  std::vector<std::string> fail_flush;
  std::vector<ArchiveFailure> FlushDirectory(
      const std::string& host_dir) override {
    flushed.push_back(host_dir);
    std::vector<ArchiveFailure> failures;
    for (const std::string& archive : fail_flush)
      failures.push_back({archive, "flush failed"});
    return failures;
  }
};

using Files = std::map<std::string, std::string>;

std::string Show(const Files& files) {
  std::string out;
  for (const auto& [name, bytes] : files)
    out += "[" + name + "]=" + Shown(bytes) + " ";
  return out;
}

struct Rig {
  Screen screen;
  MemoryDirectory directory;
  FakeArchiver archiver;
  BuiltinInterpreter interpreter{screen, directory, archiver};

  explicit Rig(Files files = {}) { directory.files = std::move(files); }
  CommandResult Run(const std::string& line) { return interpreter.Run(line); }
  // The result of `line` once its work is done, pending or not.
  CommandResult Settled(const std::string& line) {
    CommandResult result = Run(line);
    if (!result.pending) return result;
    std::vector<CommandResult> finished = interpreter.FinishPending();
    EXPECT_EQ(finished.size(), 1u) << line;
    return finished.empty() ? result : finished.front();
  }
  std::string Seen() const { return screen.Transcript(); }
};

TEST(BuiltinDirTest, ListsMatchingNamesInCapitalOrder) {
  struct Case {
    Files files;
    const char* command;
    const char* listing;
  } cases[] = {
      // The line the archive check sends, with its two blanks.
      {{{"b.zip", ""},
        {"A.ZIP", ""},
        {"c.Zip", ""},
        {"readme.txt", ""},
        {"x.zipx", ""}},
       "DIR *.ZIP /B  /O:N > ZIPNAME.DOC",
       "A.ZIP\r\nb.zip\r\nc.Zip\r\n"},
      // Switches in any case and order, attached or apart, the sign without
      // a blank.
      {{{"b.zip", ""}, {"A.ZIP", ""}},
       "dir /o:n /b *.zip >zipname.doc",
       "A.ZIP\r\nb.zip\r\n"},
      {{{"b.zip", ""}, {"A.ZIP", ""}},
       "Dir *.zip/B/o:n>ZIPNAME.DOC",
       "A.ZIP\r\nb.zip\r\n"},
      {{{"b.zip", ""}, {"A.ZIP", ""}},
       "DIR > ZIPNAME.DOC *.ZIP /ON /B",
       "A.ZIP\r\nb.zip\r\n"},
      // Raised to capitals, "a" comes before "_" although its byte is higher;
      // equal capitals fall back to the names themselves.
      {{{"_A.ZIP", ""}, {"a.zip", ""}, {"AB.ZIP", ""}, {"ab.zip", ""}},
       "DIR *.ZIP /B /O:N > ZIPNAME.DOC",
       "a.zip\r\nAB.ZIP\r\nab.zip\r\n_A.ZIP\r\n"},
      // Names alike in their first 16 capitals are ordered by the rest, and
      // a shorter name before the longer one it begins.
      {{{"longnameprefix-b.zip", ""},
        {"LONGNAMEPREFIX-A.ZIP", ""},
        {"LongNamePrefix-A.zip", ""},
        {"LONGNAMEPREFIX-.ZIP", ""},
        {"longnameprefix-ab", ""}},
       "DIR /B /O:N > ZIPNAME.DOC",
       "LONGNAMEPREFIX-.ZIP\r\nLONGNAMEPREFIX-A.ZIP\r\nLongNamePrefix-A.zip\r\n"
       "longnameprefix-ab\r\nlongnameprefix-b.zip\r\nZIPNAME.DOC\r\n"},
      // Names of any length are listed, with blanks, several points and the
      // bytes DOS refused; names no archive may bear are left out (a control
      // byte, a backslash, a double quote), and so is a hidden file without
      // a base name.
      {{{"ok.zip", ""},
        {"two.points.zip", ""},
        {"a+b.zip", ""},
        {"semi;.zip", ""},
        {"My Game v1.2.zip", ""},
        {"longname_utility.zip", ""},
        {"ctl\x01.zip", ""},
        {"back\\slash.zip", ""},
        {"quo\"te.zip", ""},
        {".zip", ""}},
       "DIR *.ZIP /B /O:N > ZIPNAME.DOC",
       "a+b.zip\r\nlongname_utility.zip\r\nMy Game v1.2.zip\r\nok.zip\r\n"
       "semi;.zip\r\ntwo.points.zip\r\n"},
      {{{"A.ZIP", ""}, {"AB.ZIP", ""}, {"B.ARJ", ""}},
       "DIR ?.* /B > ZIPNAME.DOC",
       "A.ZIP\r\nB.ARJ\r\n"},
      // A pattern without an extension takes any extension, as in DOS.
      // The listing file is made before the command runs, so it lists itself.
      {{{"A.ZIP", ""}, {"B", ""}},
       "DIR * /B > ZIPNAME.DOC",
       "A.ZIP\r\nB\r\nZIPNAME.DOC\r\n"},
      {{{"A.ZIP", ""}, {"B", ""}}, "DIR *. /B > ZIPNAME.DOC", "B\r\n"},
      // No match: an empty listing.
      {{{"readme.txt", ""}}, "DIR *.ZIP /B  /O:N > ZIPNAME.DOC", ""},
      {{}, "DIR *.ZIP /B  /O:N > ZIPNAME.DOC", ""},
  };
  for (const Case& c : cases) {
    Rig shell(c.files);
    CommandResult result = shell.Run(c.command);
    const Files& files = shell.directory.files;
    ASSERT_TRUE(files.count("ZIPNAME.DOC"))
        << c.command << " in " << Show(c.files);
    EXPECT_EQ(Shown(files.at("ZIPNAME.DOC")), Shown(c.listing))
        << c.command << " in " << Show(c.files);
    EXPECT_EQ(result.status, 0) << c.command;
    // Nothing may land in the status box.
    EXPECT_EQ(shell.Seen(), "") << c.command;
  }
}

// Thousands of names, many alike in their first bytes but for case, with
// bytes above 7Fh and names that begin others: the listing is in the order
// of their capitals, equal capitals by the names' own bytes. The same on a
// real folder, whose listing (more than one piece of output long) names the
// folder's table of names.
TEST(BuiltinDirTest, ListsManyNamesInCapitalOrder) {
  const std::string bytes = "aAbBzZ_09~ .\x80\xE1\xFF";
  std::mt19937 random(7);
  const auto pick = [&](size_t n) {
    return static_cast<size_t>(random() % static_cast<uint32_t>(n));
  };
  Files files;
  for (int i = 0; i < 12000; ++i) {
    std::string name;
    // A shared start makes long runs of names alike in their first eight
    // capitals.
    if (pick(2) == 0) name = pick(2) ? "PREFIXED" : "prefixEd";
    for (size_t length = 1 + pick(14); name.size() < length || name.empty();)
      name += bytes[pick(bytes.size())];
    if (name[0] == '.') name[0] = 'x';
    files[name] = "";
  }
  std::vector<std::string> want;
  for (const auto& [name, data] : files) want.push_back(name);
  want.push_back("ZIPNAME.DOC");
  std::sort(want.begin(), want.end(),
            [](const std::string& a, const std::string& b) {
              const std::string upper_a = Upper(a), upper_b = Upper(b);
              return upper_a != upper_b ? upper_a < upper_b : a < b;
            });
  std::string listing;
  for (const std::string& name : want) listing += name + "\r\n";
  ASSERT_GT(listing.size(), size_t{1} << 16);
  Rig shell(files);
  EXPECT_EQ(shell.Run("DIR /B /O:N > ZIPNAME.DOC").status, 0);
  EXPECT_EQ(shell.directory.files.at("ZIPNAME.DOC"), listing);

  ScratchDir scratch;
  for (const auto& [name, data] : files) scratch.Write(name, data);
  std::unique_ptr<Directory> directory = MakeRealDirectory();
  Screen screen;
  FakeArchiver archiver;
  BuiltinInterpreter real(screen, *directory, archiver);
  EXPECT_EQ(real.Run("DIR /B /O:N > ZIPNAME.DOC").status, 0);
  EXPECT_TRUE(scratch.Read("ZIPNAME.DOC") == listing)
      << "the real folder's listing differs";
}

TEST(BuiltinDirTest, ExistingListingKeepsItsNameOnDisk) {
  Rig shell({{"zipname.doc", "old bytes that are longer"}, {"A.ZIP", ""}});
  shell.Run("DIR *.ZIP /B  /O:N > ZIPNAME.DOC");
  EXPECT_EQ(Show(shell.directory.files),
            Show({{"A.ZIP", ""}, {"zipname.doc", "A.ZIP\r\n"}}));
}

TEST(BuiltinDirTest, WithoutRedirectionListsOnScreen) {
  Rig shell({{"b.zip", ""}, {"A.ZIP", ""}});
  shell.screen.PlaceCursor(5, 1);
  EXPECT_EQ(shell.Run("DIR *.ZIP /B").status, 0);
  EXPECT_EQ(shell.screen.Row(5).substr(0, 6), "A.ZIP ");
  EXPECT_EQ(shell.screen.Row(6).substr(0, 6), "b.zip ");
  EXPECT_EQ(shell.screen.row(), 7);
}

TEST(BuiltinDirTest, OnlyRegularFilesAndLinksToThem) {
  ScratchDir scratch;
  scratch.Write("real.zip", "x");
  ASSERT_EQ(::symlink("real.zip", "LINK.ZIP"), 0);
  ASSERT_EQ(::symlink("missing.zip", "DANGLING.ZIP"), 0);
  ASSERT_EQ(::mkdir("folder.zip", 0755), 0);
  ASSERT_EQ(::mkfifo("pipe.zip", 0644), 0);
  std::unique_ptr<Directory> directory = MakeRealDirectory();
  Screen screen;
  FakeArchiver archiver;
  BuiltinInterpreter shell(screen, *directory, archiver);
  EXPECT_EQ(shell.Run("DIR *.ZIP /B  /O:N > ZIPNAME.DOC").status, 0);
  EXPECT_EQ(Shown(scratch.Read("ZIPNAME.DOC")),
            Shown("LINK.ZIP\r\nreal.zip\r\n"));
  EXPECT_EQ(screen.Transcript(), "");
}

TEST(BuiltinDirTest, UnknownSwitchIsRefused) {
  for (const char* command :
       {"DIR /W", "DIR *.ZIP /B /S > ZIPNAME.DOC", "DIR *.ZIP/P"}) {
    Rig shell;
    CommandResult result = shell.Run(command);
    EXPECT_NE(result.status, 0) << command;
    EXPECT_EQ(result.reason.rfind("Invalid switch - /", 0), 0u)
        << command << ": " << result.reason;
    EXPECT_EQ(shell.Seen(), result.reason + "\n") << command;
  }
}

TEST(BuiltinRenameTest, RenamesOrSaysWhyNot) {
  struct Case {
    Files before;
    const char* command;
    Files after;
    const char* message;  // "" for success
  } cases[] = {
      {{{"filelist.$$$", "x"}},
       "REN FILELIST.$$$ FILELIST.DOC",
       {{"FILELIST.DOC", "x"}},
       ""},
      // The new name is made capitals whatever was typed.
      {{{"TEMP.$$$", "x"}},
       "rename temp.$$$ numfile.doc",
       {{"NUMFILE.DOC", "x"}},
       ""},
      {{{"3.TXT", "d"}},
       "  ren\t3.txt  file_id.diz",
       {{"FILE_ID.DIZ", "d"}},
       ""},
      {{},
       "REN FILELIST.$$$ FILELIST.DOC",
       {},
       "Duplicate file name or file not found"},
      // The new name is taken, in another letter case: nothing changes.
      {{{"A.TXT", "a"}, {"b.txt", "b"}},
       "REN A.TXT B.TXT",
       {{"A.TXT", "a"}, {"b.txt", "b"}},
       "Duplicate file name or file not found"},
      {{{"A.TXT", "a"}},
       "REN A.TXT a.txt",
       {{"A.TXT", "a"}},
       "Duplicate file name or file not found"},
      // Bad names fail the command; they are no error stop.
      {{{"A.TXT", "a"}},
       "REN A.TXT B+C.TXT",
       {{"A.TXT", "a"}},
       "Bad file name"},
      {{{"A.TXT", "a"}},
       "REN A.TXT B.C.TXT",
       {{"A.TXT", "a"}},
       "Bad file name"},
      {{{"A.TXT", "a"}}, "REN *.TXT *.DOC", {{"A.TXT", "a"}}, "Bad file name"},
      {{{"A.TXT", "a"}},
       "REN A.TXT SUB\\B.TXT",
       {{"A.TXT", "a"}},
       "Invalid parameter"},
      {{{"A.TXT", "a"}},
       "REN A.TXT",
       {{"A.TXT", "a"}},
       "Required parameter missing"},
      {{{"A.TXT", "a"}},
       "REN A.TXT B C",
       {{"A.TXT", "a"}},
       "Too many parameters - C"},
  };
  for (const Case& c : cases) {
    Rig shell(c.before);
    CommandResult result = shell.Run(c.command);
    EXPECT_EQ(Show(shell.directory.files), Show(c.after)) << c.command;
    EXPECT_EQ(result.reason, c.message) << c.command;
    EXPECT_EQ(result.status != 0, *c.message != 0) << c.command;
    EXPECT_EQ(shell.Seen(), *c.message ? std::string(c.message) + "\n" : "")
        << c.command;
  }
}

TEST(BuiltinRenameTest, OnDiskFindsAnyCaseAndCreatesCapitals) {
  ScratchDir scratch;
  scratch.Write("filelist.$$$", "list");
  std::unique_ptr<Directory> directory = MakeRealDirectory();
  Screen screen;
  FakeArchiver archiver;
  BuiltinInterpreter shell(screen, *directory, archiver);
  EXPECT_EQ(shell.Run("REN FILELIST.$$$ filelist.doc").status, 0);
  EXPECT_FALSE(scratch.Exists("filelist.$$$"));
  EXPECT_EQ(scratch.Read("FILELIST.DOC"), "list");
  // A name taken in another case is taken: the rename never replaces it.
  scratch.Write("other.txt", "other");
  EXPECT_NE(shell.Run("REN OTHER.TXT FileList.Doc").status, 0);
  EXPECT_EQ(scratch.Read("FILELIST.DOC"), "list");
  EXPECT_EQ(scratch.Read("other.txt"), "other");
}

TEST(BuiltinEchoTest, WritesTextToRedirectionOrScreen) {
  struct Case {
    const char* command;
    Files before;
    Files after;
  } cases[] = {
      {"ECHO hello > OUT.TXT", {}, {{"OUT.TXT", "hello\r\n"}}},
      {"echo hello>out.txt", {}, {{"OUT.TXT", "hello\r\n"}}},
      // A redirection amid the text leaves the words around it.
      {"ECHO one > OUT.TXT two", {}, {{"OUT.TXT", "one  two\r\n"}}},
      {"ECHO two >> OUT.TXT",
       {{"out.txt", "one\r\n"}},
       {{"out.txt", "one\r\ntwo\r\n"}}},
      {"ECHO two>>OUT.TXT",
       {{"OUT.TXT", "one\r\n\x1a"}},
       {{"OUT.TXT", "one\r\ntwo\r\n"}}},
      {"ECHO two >> OUT.TXT", {}, {{"OUT.TXT", "two\r\n"}}},
      {"ECHO hello > NUL", {}, {}},
      {"ECHO hello > nul.txt", {}, {}},
      {"ECHO > OUT.TXT", {}, {{"OUT.TXT", "ECHO is on\r\n"}}},
      {"ECHO. > OUT.TXT", {}, {{"OUT.TXT", "\r\n"}}},
      {"ECHO.OFF > OUT.TXT", {}, {{"OUT.TXT", "OFF\r\n"}}},
  };
  for (const Case& c : cases) {
    Rig shell(c.before);
    EXPECT_EQ(shell.Run(c.command).status, 0) << c.command;
    EXPECT_EQ(Show(shell.directory.files), Show(c.after)) << c.command;
    EXPECT_EQ(shell.Seen(), "") << c.command;
  }

  Rig shell;
  shell.screen.PlaceCursor(3, 1);
  shell.Run("ECHO Hello there");
  EXPECT_EQ(shell.screen.Row(3).substr(0, 12), "Hello there ");
  EXPECT_EQ(shell.screen.row(), 4);
  EXPECT_EQ(shell.screen.column(), 1);
}

TEST(BuiltinEchoTest, RedirectionFailuresFailTheCommand) {
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"ECHO hi >", "Syntax error"},
      {"ECHO hi > A*.TXT", "Bad file name"},
      {"ECHO hi > NOWHERE\\OUT.TXT", "Path not found"},
      {"ECHO hi < MISSING.TXT", "File not found"},
      {"ECHO hi | MORE", "Pipes are not supported"},
  };
  for (const Case& c : cases) {
    Rig shell;
    CommandResult result = shell.Run(c.command);
    EXPECT_NE(result.status, 0) << c.command;
    EXPECT_EQ(result.reason, c.message) << c.command;
    EXPECT_EQ(shell.Seen(), std::string(c.message) + "\n") << c.command;
  }
  Rig shell;
  shell.directory.disk_room = 2;
  CommandResult result = shell.Run("ECHO hello > OUT.TXT");
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.reason, "Insufficient disk space");
  // The cause, for a stage that reads the file.
  EXPECT_EQ(result.output, FsStatus::kDiskFull);
  EXPECT_EQ(shell.Run("ECHO hi > NOWHERE\\OUT.TXT").output,
            FsStatus::kPathNotFound);
  shell.directory.disk_room = 100;
  EXPECT_EQ(shell.Run("ECHO hello > OUT.TXT").output, FsStatus::kOk);
}

TEST(BuiltinInterpreterTest, UnknownCommandIsSaidAtTheCursor) {
  for (const char* command : {"FOO", "foo bar > NUL", "COPY A B", "FOO.EXE",
                              "MISSING.BAT", "A+B", "C:\\COMMAND.COM /C DIR"}) {
    Rig shell(Files{{"FOO.TXT", ""}});
    shell.screen.PlaceCursor(14, 1);
    CommandResult result = shell.Run(command);
    EXPECT_NE(result.status, 0) << command;
    EXPECT_EQ(result.reason, "Bad command or file name") << command;
    EXPECT_EQ(shell.screen.Row(14).substr(0, 25), "Bad command or file name ")
        << command;
    EXPECT_EQ(shell.screen.row(), 15) << command;
    EXPECT_EQ(shell.directory.files.size(), 1u) << command;
  }
}

TEST(BuiltinInterpreterTest, EmptyLineAndRemDoNothing) {
  for (const char* command : {"", "   ", "@", "REM a > comment", "rem"}) {
    Rig shell;
    CommandResult result = shell.Run(command);
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(shell.Seen(), "") << command;
    EXPECT_TRUE(shell.directory.files.empty()) << command;
  }
}

TEST(BuiltinInterpreterTest, LongestLineIs124Bytes) {
  Rig shell;
  std::string fits =
      "ECHO " + std::string(CommandRunner::kMaxCommandLine - 9, 'x') + ">NUL";
  ASSERT_EQ(fits.size(), 124u);
  EXPECT_EQ(shell.Run(fits).status, 0);
  EXPECT_EQ(shell.Seen(), "");
  try {
    shell.Run(fits + " ");
    FAIL() << "a line of 125 bytes ran";
  } catch (const ErrorStop& stop) {
    EXPECT_EQ(stop.error(), Error::kIllegalFunctionCall);
    EXPECT_EQ(stop.where(), where::kCommand);
  }
}

// TEMP.BAT as the insertion writes it, for FOO.ZIP and 3.TXT.
constexpr char kTempBat[] =
    "@ECHO OFF\r\n"
    "REN 3.TXT FILE_ID.DIZ\r\n"
    "PKZIP -A FOO.ZIP FILE_ID.DIZ > NUL\r\n";

TEST(BuiltinBatchTest, InsertionBatchRunsQuietly) {
  for (const char* command : {"TEMP.BAT", "temp", "Temp.Bat", "@TEMP.BAT"}) {
    Rig shell({{"temp.bat", kTempBat}, {"3.TXT", "desc"}, {"FOO.ZIP", "zip"}});
    CommandResult result = shell.Run(command);
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(shell.Seen(), "") << command;
    EXPECT_EQ(Show(shell.directory.files), Show({{"FILE_ID.DIZ", "desc"},
                                                 {"FOO.ZIP", "zip"},
                                                 {"temp.bat", kTempBat}}))
        << command;
    ASSERT_EQ(shell.archiver.calls.size(), 1u) << command;
    EXPECT_EQ(shell.archiver.calls[0].archive, "FOO.ZIP");
    ASSERT_EQ(shell.archiver.calls[0].members.size(), 1u);
    // The renamed description, as bytes: no archiver opens it by name.
    const ArchiveMember& member = shell.archiver.calls[0].members[0];
    EXPECT_EQ(member.host_path, "");
    EXPECT_EQ(member.bytes, "desc");
    EXPECT_EQ(member.entry_name, "FILE_ID.DIZ");
  }
}

TEST(BuiltinBatchTest, StatusAndReasonAreThoseOfTheLastCommand) {
  {
    Rig shell({{"TEMP.BAT", kTempBat}, {"3.TXT", "desc"}, {"FOO.ZIP", "zip"}});
    shell.archiver.succeed = false;
    shell.archiver.reason = "FOO.ZIP is read-only";
    CommandResult result = shell.Settled("TEMP.BAT");
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.reason, "FOO.ZIP is read-only");
    // PKZIP's complaint went to NUL with the rest of its output.
    EXPECT_EQ(shell.Seen(), "");
  }
  {
    // The description file is missing: REN fails on the screen, and PKZIP
    // then fails for want of FILE_ID.DIZ.
    Rig shell({{"TEMP.BAT", kTempBat}, {"FOO.ZIP", "zip"}});
    CommandResult result = shell.Run("TEMP.BAT");
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.reason, "file not found: FILE_ID.DIZ");
    EXPECT_EQ(shell.Seen(), "Duplicate file name or file not found\n");
    EXPECT_TRUE(shell.archiver.calls.empty());
  }
  {
    Rig shell(Files{{"B.BAT", "REN X Y\r\nECHO done > NUL\r\n"}});
    CommandResult result = shell.Run("B");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.reason, "");
  }
  {
    Rig shell(Files{{"EMPTY.BAT", ""}});
    EXPECT_EQ(shell.Run("EMPTY").status, 0);
  }
}

TEST(BuiltinBatchTest, EchoOnShowsEachLineBeforeItRuns) {
  Rig shell(Files{
      {"B.BAT",
       "ECHO hi\r\n@ECHO quiet\r\nREN X Y\r\nECHO OFF\r\nECHO off now\r\n"}});
  shell.Run("B.BAT");
  EXPECT_EQ(shell.Seen(),
            "> ECHO hi\n"
            "hi\n"
            "quiet\n"
            "> REN X Y\n"
            "Duplicate file name or file not found\n"
            "> ECHO OFF\n"
            "off now\n");
  // Every batch file starts with echo on again.
  shell.directory.files["C.BAT"] = "ECHO again\r\n";
  shell.Run("C");
  EXPECT_EQ(shell.screen.Row(8).substr(0, 13), "> ECHO again ");
}

TEST(BuiltinBatchTest, RedirectionInsideBatch) {
  Rig shell({{"B.BAT",
              "@ECHO OFF\r\n"
              "ECHO one> LOG.TXT\r\n"
              "ECHO two >>log.txt\r\n"
              "ECHO gone > NUL\r\n"
              "DIR *.ZIP /B  /O:N > ZIPNAME.DOC\r\n"},
             {"Z.ZIP", ""}});
  EXPECT_EQ(shell.Run("B").status, 0);
  EXPECT_EQ(Shown(shell.directory.files["LOG.TXT"]), Shown("one\r\ntwo\r\n"));
  EXPECT_EQ(Shown(shell.directory.files["ZIPNAME.DOC"]), Shown("Z.ZIP\r\n"));
  EXPECT_EQ(shell.Seen(), "");
}

TEST(BuiltinBatchTest, LineEndsAndEndOfFile) {
  struct Case {
    const char* bytes;
    const char* log;
  } cases[] = {
      {"@ECHO OFF\r\nECHO a>>L\r\nECHO b>>L", "a\r\nb\r\n"},
      {"@ECHO OFF\rECHO a>>L\rECHO b>>L\r", "a\r\nb\r\n"},
      {"@ECHO OFF\nECHO a>>L\nECHO b>>L\n", "a\r\nb\r\n"},
      {"@ECHO OFF\r\n\r\n:label\r\n  ECHO a>>L\r\n", "a\r\n"},
      // A Ctrl-Z ends the file.
      {"@ECHO OFF\r\nECHO a>>L\r\n\x1a"
       "ECHO b>>L\r\n",
       "a\r\n"},
      {"@ECHO OFF\r\nECHO a>>L\x1a\r\nECHO b>>L\r\n", "a\r\n"},
  };
  for (const Case& c : cases) {
    Rig shell(Files{{"B.BAT", c.bytes}});
    shell.Run("B");
    EXPECT_EQ(Shown(shell.directory.files["L"]), Shown(c.log))
        << Shown(c.bytes);
    EXPECT_EQ(shell.Seen(), "") << Shown(c.bytes);
  }
}

TEST(BuiltinBatchTest, BatchStartedFromBatchTakesItsPlace) {
  Rig shell({{"A.BAT", "@ECHO OFF\r\nECHO a>>L\r\nB\r\nECHO not run>>L\r\n"},
             {"B.BAT", "@ECHO OFF\r\nECHO b>>L\r\n"},
             {"SELF.BAT", "@SELF\r\n"}});
  EXPECT_EQ(shell.Run("A").status, 0);
  EXPECT_EQ(Shown(shell.directory.files["L"]), Shown("a\r\nb\r\n"));
  // A batch file that starts itself is stopped rather than run for ever.
  EXPECT_NE(shell.Run("SELF").status, 0);
}

TEST(BuiltinPkzipTest, AddsUnderCapitalisedNames) {
  // Each member as the name of the file whose bytes it carries, and its
  // entry name.
  struct Member {
    const char* file;
    const char* entry_name;
  };
  struct Case {
    Files files;
    const char* command;
    const char* archive;  // as handed to the archiver
    std::vector<Member> members;
  } cases[] = {
      {{{"FOO.ZIP", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A FOO.ZIP FILE_ID.DIZ > NUL",
       "FOO.ZIP",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      // Names found in any case; the archive's name stays as on disk, the
      // entry takes capitals.
      {{{"foo.zip", ""}, {"file_id.diz", ""}},
       "pkzip -a Foo.Zip file_id.diz > nul",
       "foo.zip",
       {{"file_id.diz", "FILE_ID.DIZ"}}},
      // Without an extension the archive is a .ZIP; a missing one is created
      // with a capitalised name.
      {{{"foo.zip", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A foo FILE_ID.DIZ > NUL",
       "foo.zip",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      {{{"FILE_ID.DIZ", ""}},
       "PKZIP -A new FILE_ID.DIZ > NUL",
       "NEW.ZIP",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      // Of two archives that differ only in case, the one named exactly.
      {{{"GAME.ZIP", ""}, {"game.zip", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A game.zip FILE_ID.DIZ > NUL",
       "game.zip",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      {{{"GAME.ZIP", ""}, {"game.zip", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A GAME.ZIP FILE_ID.DIZ > NUL",
       "GAME.ZIP",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      {{{"FILE_ID.DIZ", ""}, {"readme.txt", ""}},
       "PKZIP FOO.ZIP FILE_ID.DIZ README.TXT",
       "FOO.ZIP",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}, {"readme.txt", "README.TXT"}}},
      // Names of any length; one in double quotes is one name, blanks and
      // all, and a comma is no separator, so no other archive is touched.
      {{{"My Game v1.2.zip", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A \"My Game v1.2.zip\" FILE_ID.DIZ > NUL",
       "My Game v1.2.zip",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      {{{"Doom_Shareware_1.9.zip", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A doom_shareware_1.9.ZIP FILE_ID.DIZ > NUL",
       "Doom_Shareware_1.9.zip",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      {{{"A", ""}, {"B.ZIP", ""}, {"a,b;c+d.zip", ""}, {"F", ""}},
       "PKZIP -A a,b;c+d.zip F",
       "a,b;c+d.zip",
       {{"F", "F"}}},
      // A word beginning with "-" that holds a point is a name; -A stays
      // the option even beside a file of that name.
      {{{"-rf.ZIP", ""}, {"-A", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A -rf.ZIP FILE_ID.DIZ > NUL",
       "-rf.ZIP",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
      {{{"-A.ZIP", ""}, {"FILE_ID.DIZ", ""}},
       "PKZIP -A -A.ZIP FILE_ID.DIZ > NUL",
       "-A.ZIP",
       {{"FILE_ID.DIZ", "FILE_ID.DIZ"}}},
  };
  for (const Case& c : cases) {
    // Every file holds its own name, to tell which one a member carries.
    Files files = c.files;
    for (auto& [name, bytes] : files) bytes = name;
    Rig shell(files);
    CommandResult result = shell.Run(c.command);
    EXPECT_EQ(result.status, 0) << c.command;
    ASSERT_EQ(shell.archiver.calls.size(), 1u) << c.command;
    const FakeArchiver::Call& call = shell.archiver.calls[0];
    EXPECT_EQ(call.archive, c.archive) << c.command;
    ASSERT_EQ(call.members.size(), c.members.size()) << c.command;
    for (size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ(call.members[i].bytes, c.members[i].file) << c.command;
      EXPECT_EQ(call.members[i].entry_name, c.members[i].entry_name)
          << c.command;
    }
  }
}

TEST(BuiltinPkzipTest, MessagesFollowStandardOutput) {
  Files files = {{"FOO.ZIP", ""}, {"FILE_ID.DIZ", ""}};
  {
    Rig shell(files);
    shell.Run("PKZIP -A FOO.ZIP FILE_ID.DIZ > NUL");
    EXPECT_EQ(shell.Seen(), "");
  }
  {
    Rig shell(files);
    shell.Run("PKZIP -A FOO.ZIP FILE_ID.DIZ");
    EXPECT_EQ(shell.Seen(), "PKZIP: adding FILE_ID.DIZ\n");
  }
  {
    Rig shell(files);
    shell.Run("PKZIP -A FOO.ZIP FILE_ID.DIZ > PK.LOG");
    EXPECT_EQ(Shown(shell.directory.files["PK.LOG"]),
              Shown("PKZIP: adding FILE_ID.DIZ\r\n"));
    EXPECT_EQ(shell.Seen(), "");
  }
}

TEST(BuiltinPkzipTest, FailuresCarryTheirReason) {
  struct Case {
    Files files;
    bool archiver_succeeds;
    const char* command;
    const char* reason;
    size_t calls;
  } cases[] = {
      {{{"FOO.ZIP", ""}},
       true,
       "PKZIP -A FOO.ZIP FILE_ID.DIZ",
       "file not found: FILE_ID.DIZ",
       0},
      {{{"FOO.ZIP", ""}, {"FILE_ID.DIZ", ""}},
       false,
       "PKZIP -A FOO.ZIP FILE_ID.DIZ",
       "not a ZIP archive",
       1},
      {{{"FOO.ZIP", ""}},
       true,
       "PKZIP -A FOO.ZIP",
       "no archive or no file to add named",
       0},
      {{{"FOO.ZIP", ""}, {"F", ""}},
       true,
       "PKZIP -D FOO.ZIP F",
       "option not supported: -D",
       0},
      {{{"FOO.ZIP", ""}, {"F", ""}},
       true,
       "PKZIP -A NO\\FOO.ZIP F",
       "path not found: NO\\FOO.ZIP",
       0},
      // A name PKZIP could not take fails as PKZIP's own output.
      {{{"A", ""}, {"B.ZIP", ""}, {"F", ""}},
       true,
       "PKZIP -A A\"B.ZIP F",
       "Bad file name: A\"B.ZIP",
       0},
      {{{"FOO.ZIP", ""}},
       true,
       "PKZIP -A FOO.ZIP *.DIZ",
       "Bad file name: *.DIZ",
       0},
  };
  for (const Case& c : cases) {
    Rig shell(c.files);
    shell.archiver.succeed = c.archiver_succeeds;
    shell.archiver.messages = "";
    shell.archiver.reason = "not a ZIP archive";
    CommandResult result = shell.Run(c.command);
    EXPECT_NE(result.status, 0) << c.command;
    EXPECT_EQ(result.reason, c.reason) << c.command;
    EXPECT_EQ(shell.archiver.calls.size(), c.calls) << c.command;
    // Said on its standard output, here the screen.
    EXPECT_EQ(shell.Seen(), "PKZIP: " + std::string(c.reason) + "\n")
        << c.command;

    Rig quiet(c.files);
    quiet.archiver.succeed = c.archiver_succeeds;
    EXPECT_NE(quiet.Settled(std::string(c.command) + " > NUL").status, 0)
        << c.command;
    EXPECT_EQ(quiet.Seen(), "") << c.command;
  }
}

// Each format's DOS command hands its archive and files to the same
// archiver as PKZIP -A; the archive must be there, under the name given.
TEST(BuiltinArchiverCommandsTest, EachFormatsCommandAddsThroughTheArchiver) {
  struct Case {
    const char* command;
    const char* archive;  // as handed to the archiver
  } cases[] = {
      {"ARJ A -Y GAME2.ARJ FILE_ID.DIZ > NUL", "GAME2.ARJ"},
      {"arj a -y game2.arj file_id.diz > nul", "GAME2.ARJ"},
      {"ARJ.EXE A -Y GAME2.ARJ FILE_ID.DIZ", "GAME2.ARJ"},
      {"LHA A tool.lzh FILE_ID.DIZ > NUL", "tool.lzh"},
      {"ARC A OLD.ARC FILE_ID.DIZ > NUL", "OLD.ARC"},
      {"7Z A DEMO.7Z FILE_ID.DIZ > NUL", "DEMO.7Z"},
      {"TGZ A SRC.TGZ FILE_ID.DIZ > NUL", "SRC.TGZ"},
      // A name without an extension is taken as it is.
      {"ARJ A -Y NOEXT FILE_ID.DIZ > NUL", "NOEXT"},
      // The archiver, not the command, tells the archive's format.
      {"RAR A OLD.RAR FILE_ID.DIZ > NUL", "OLD.RAR"},
      {"ZOO A OLD.ZOO FILE_ID.DIZ > NUL", "OLD.ZOO"},
      {"ACE A OLD.ACE FILE_ID.DIZ > NUL", "OLD.ACE"},
      // Names of any length, a quoted one with its blanks.
      {"ARJ A -Y \"My Game.arj\" FILE_ID.DIZ > NUL", "My Game.arj"},
      {"7Z A longname_demo.7z FILE_ID.DIZ > NUL", "longname_demo.7z"},
      // A name beginning with "-" is one when it holds a point, or when
      // it is the name of a file that is there.
      {"ARJ A -Y -y.ARJ FILE_ID.DIZ > NUL", "-y.ARJ"},
      {"LHA A -n FILE_ID.DIZ > NUL", "-n"},
  };
  const Files files = {{"GAME2.ARJ", ""},        {"tool.lzh", ""},
                       {"OLD.ARC", ""},          {"DEMO.7Z", ""},
                       {"SRC.TGZ", ""},          {"NOEXT", ""},
                       {"OLD.RAR", ""},          {"OLD.ZOO", ""},
                       {"OLD.ACE", ""},          {"My Game.arj", ""},
                       {"longname_demo.7z", ""}, {"FILE_ID.DIZ", ""},
                       {"-y.ARJ", ""},           {"-n", ""}};
  for (const Case& c : cases) {
    Rig shell(files);
    CommandResult result = shell.Run(c.command);
    EXPECT_EQ(result.status, 0) << c.command << ": " << result.reason;
    ASSERT_EQ(shell.archiver.calls.size(), 1u) << c.command;
    const FakeArchiver::Call& call = shell.archiver.calls[0];
    EXPECT_EQ(call.archive, c.archive) << c.command;
    ASSERT_EQ(call.members.size(), 1u) << c.command;
    EXPECT_EQ(call.members[0].entry_name, "FILE_ID.DIZ") << c.command;
  }

  // Its failures are told as PKZIP's are, under the command's own name.
  struct Failure {
    const char* command;
    const char* reason;
    size_t calls;
  } failures[] = {
      {"ARJ A -Y NEW.ARJ FILE_ID.DIZ", "archive not found: NEW.ARJ", 0},
      {"ARJ A GAME2.ARJ FILE_ID.DIZ",
       "command not supported; it takes: ARJ A -Y archive file...", 0},
      {"ARJ D -Y GAME2.ARJ FILE_ID.DIZ",
       "command not supported; it takes: ARJ A -Y archive file...", 0},
      {"LHA A -X tool.lzh FILE_ID.DIZ", "option not supported: -X", 0},
      {"7Z A DEMO.7Z", "no archive or no file to add named", 0},
      {"ARC A OLD.ARC MISSING.TXT", "file not found: MISSING.TXT", 0},
      {"RAR A OLD.RAR FILE_ID.DIZ", "no free program can write RAR archives",
       1},
  };
  for (const Failure& f : failures) {
    Rig shell(files);
    shell.archiver.succeed = false;
    shell.archiver.messages = "";
    shell.archiver.reason = "no free program can write RAR archives";
    CommandResult result = shell.Run(f.command);
    EXPECT_NE(result.status, 0) << f.command;
    EXPECT_EQ(result.reason, f.reason) << f.command;
    EXPECT_EQ(shell.archiver.calls.size(), f.calls) << f.command;
    const std::string command = f.command;
    EXPECT_EQ(shell.Seen(),
              command.substr(0, command.find(' ')) + ": " + f.reason + "\n")
        << f.command;
  }
}

// PKZIP whose output goes to NUL hands the update of an archive that
// exists over and returns; the results come from FinishPending, in order,
// with each failure's reason and each success's change. Shown on the
// screen, or of an archive still to be made, PKZIP waits for its update.
TEST(BuiltinPkzipTest, AnUpdateToNulGoesOnAfterTheCommand) {
  Rig shell({{"A.ZIP", "zip"}, {"B.ZIP", "zip"}, {"F", "d"}});
  CommandResult a = shell.Run("PKZIP -A A.ZIP F > NUL");
  shell.archiver.succeed = false;
  shell.archiver.reason = "B.ZIP is read-only";
  CommandResult b = shell.Run("PKZIP -A B.ZIP F > NUL");
  EXPECT_TRUE(a.pending);
  EXPECT_TRUE(b.pending);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(shell.Seen(), "");
  std::vector<CommandResult> finished = shell.interpreter.FinishPending();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].status, 0);
  EXPECT_EQ(finished[0].change, ArchiveChange::kUpdated);
  EXPECT_NE(finished[1].status, 0);
  EXPECT_EQ(finished[1].reason, "B.ZIP is read-only");
  EXPECT_TRUE(shell.interpreter.FinishPending().empty());

  shell.archiver.succeed = true;
  for (const char* line : {"PKZIP -A A.ZIP F", "PKZIP -A NEW.ZIP F > NUL"}) {
    CommandResult now = shell.Run(line);
    EXPECT_FALSE(now.pending) << line;
    EXPECT_EQ(now.status, 0) << line;
  }
  EXPECT_EQ(shell.archiver.calls.size(), 4u);
  EXPECT_TRUE(shell.interpreter.FinishPending().empty());
}

TEST(BuiltinPkzipTest, FlushesEachWrittenDirectoryOnce) {
  ScratchDir scratch;
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  scratch.Write("FILE_ID.DIZ", "d");
  std::unique_ptr<Directory> directory = MakeRealDirectory();
  Screen screen;
  FakeArchiver archiver;
  BuiltinInterpreter shell(screen, *directory, archiver);
  EXPECT_EQ(shell.Run("PKZIP -A A.ZIP FILE_ID.DIZ > NUL").status, 0);
  EXPECT_EQ(shell.Run("PKZIP -A B.ZIP FILE_ID.DIZ > NUL").status, 0);
  EXPECT_EQ(shell.Run("PKZIP -A SUB\\C.ZIP FILE_ID.DIZ > NUL").status, 0);
  archiver.succeed = false;
  EXPECT_NE(shell.Run("PKZIP -A E.ZIP FILE_ID.DIZ > NUL").status, 0);
  ASSERT_EQ(archiver.calls.size(), 4u);
  EXPECT_EQ(archiver.calls[2].archive, "sub/C.ZIP");
  EXPECT_TRUE(archiver.flushed.empty());
  shell.FlushChanges();
  EXPECT_EQ(archiver.flushed, (std::vector<std::string>{".", "sub"}));
  shell.FlushChanges();
  EXPECT_EQ(archiver.flushed.size(), 2u);
}

// An update that fails only when its folder is flushed is named as the
// command typed it, its letter case kept, whether its outcome was fetched
// before the flush or not.
TEST(BuiltinPkzipTest, AFlushFailureNamesTheArchiveAsTyped) {
  for (const bool finished_first : {true, false}) {
    SCOPED_TRACE(finished_first ? "finished first" : "flushed first");
    Rig shell({{"GAME.ZIP", "zip"}, {"F", "d"}});
    ASSERT_TRUE(shell.Run("PKZIP -A game.zip F > NUL").pending);
    ASSERT_EQ(shell.archiver.calls.size(), 1u);
    shell.archiver.fail_flush = {shell.archiver.calls[0].archive};
    if (finished_first) {
      ASSERT_EQ(shell.interpreter.FinishPending().size(), 1u);
    }
    std::vector<CommandFailure> failures = shell.interpreter.FlushChanges();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].subject, "game.zip");
    EXPECT_EQ(failures[0].reason, "flush failed");
  }
}

}  // namespace
}  // namespace veskar
