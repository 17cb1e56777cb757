// The archiver on real archives made by Info-ZIP zip (and Python's zipfile
// for ZIP64 offsets), read back with unzip and an independent entry dump.

#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/archiver.h"
#include "base/path.h"
#include "gtest/gtest.h"
#include "support/failing_folder_flush.h"
#include "support/memory_journal.h"
#include "support/scratch_dir.h"
#include "support/system_calls.h"

namespace veskar {
namespace {

const char kDiz[] =
    "THE BEST DOOR GAME OF 1994, NOW WITH\r\n"
    "ANSI MUSIC AND A NEW BANK.\r\n";

// Makes the files the archives are made of: text, incompressible data and
// the description to add.
void MakeSources(const ScratchDir& dir) {
  ASSERT_EQ(0,
            Shell("seq 1 2000 > A.TXT && head -c 60000 /dev/urandom > B.BIN && "
                  "printf 'old description\\r\\n' > file_id.diz"));
  dir.Write("NEW.DIZ", kDiz);
}

std::string Dump(const std::string& archive) {
  std::string out;
  int status =
      Shell("python3 '" VESKAR_SOURCE_DIR "/tests/archive/zip/entries.py' '" +
                archive + "' 2>&1",
            &out);
  return status == 0 ? out : "FAILED: " + out;
}

// The archive comment, read by Python's zipfile.
std::string ZipComment(const std::string& archive) {
  std::string out;
  Shell(
      "python3 -c \"import sys, zipfile\n"
      "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).comment.decode())\" '" +
          archive + "'",
      &out);
  return out;
}

// Whether an entry name lands on FILE_ID.DIZ at the root when extracted:
// any letter case, leading "./", "/" or "\\", trailing blanks.
bool MeansRootDiz(std::string name) {
  while (!name.empty() &&
         (name[0] == '/' || name[0] == '\\' || name.rfind("./", 0) == 0 ||
          name.rfind(".\\", 0) == 0))
    name.erase(0, name[0] == '.' ? 2 : 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  return name == "FILE_ID.DIZ";
}

// The dump without the entries that land on FILE_ID.DIZ at the root.
std::string WithoutDiz(const std::string& dump) {
  std::istringstream in(dump);
  std::string line, kept;
  while (std::getline(in, line)) {
    // The name is all before the CRC, the first of the five fields after it.
    size_t cut = line.size();
    for (int field = 0; field < 5 && cut != std::string::npos; ++field)
      cut = line.rfind(' ', cut - 1);
    if (cut == std::string::npos || !MeansRootDiz(line.substr(0, cut)))
      kept += line + "\n";
  }
  return kept;
}

std::string BaseNameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

using Extended = std::vector<std::pair<std::string, std::string>>;

// Every extended attribute of `name` this process can see, with its value,
// sorted by name: what "getfattr -d -m -" shows.
Extended ExtendedOf(const std::string& name) {
  Extended extended;
  std::string list(65536, '\0');
  ssize_t n = ::llistxattr(name.c_str(), list.data(), list.size());
  list.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (size_t at = 0; at < list.size(); at = list.find('\0', at) + 1) {
    std::string key = list.c_str() + at, value(65536, '\0');
    ssize_t size =
        ::lgetxattr(name.c_str(), key.c_str(), value.data(), value.size());
    value.resize(size > 0 ? static_cast<size_t>(size) : 0);
    extended.emplace_back(key, value);
  }
  std::sort(extended.begin(), extended.end());
  return extended;
}

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec mtime{};
  Extended extended;
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && mode == o.mode && uid == o.uid && gid == o.gid &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           extended == o.extended;
  }
};

FileState StateOf(const ScratchDir& dir, const std::string& name) {
  FileState s;
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) {
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mtime = st.st_mtim;
    s.extended = ExtendedOf(name);
  }
  s.bytes = dir.Read(name);
  return s;
}

// All of a state but its bytes, to compare an archive before and after an
// update: "mode 100640 owner 1234:5678 mtime 768200889.0 user.test=44495a".
std::string Attributes(const FileState& s) {
  std::ostringstream out;
  out << "mode " << std::oct << s.mode << std::dec << " owner " << s.uid << ":"
      << s.gid << " mtime " << s.mtime.tv_sec << "." << s.mtime.tv_nsec;
  for (const auto& [name, value] : s.extended) {
    out << " " << name << "=";
    for (unsigned char c : value)
      out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  }
  return out.str();
}

// The bytes of a POSIX ACL as the kernel keeps it in the attribute
// system.posix_acl_access (or _default): a version, then each entry's tag,
// permissions and user or group. The entries go in the order the kernel
// asks: owner, named users, owning group, named groups, mask, others.
struct AclEntry {
  uint16_t tag;
  uint16_t permissions;  // 4 read, 2 write, 1 execute
  uint32_t id = 0xffffffff;
};
constexpr uint16_t kAclOwner = 0x01, kAclUser = 0x02, kAclGroupOwner = 0x04,
                   kAclGroup = 0x08, kAclMask = 0x10, kAclOthers = 0x20;

std::string AclBytes(const std::vector<AclEntry>& entries) {
  std::string bytes;
  auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return bytes;
}

// User 65534 may read and write, beside a file's owner.
const std::string kAclFor65534 = AclBytes({{kAclOwner, 6},
                                           {kAclUser, 6, 65534},
                                           {kAclGroupOwner, 4},
                                           {kAclMask, 6},
                                           {kAclOthers, 0}});

// Why the tests cannot give files of the scratch folder user.* attributes
// and POSIX ACLs (its file system lacks them); empty when they can.
std::string AttributesMissing() {
  ScratchDir dir;
  dir.Write("PROBE", "");
  if (::setxattr("PROBE", "user.test", "1", 1, 0) != 0) {
    return "the file system of TMPDIR (" + dir.path() +
           ") has no user extended attributes: " + std::strerror(errno);
  }
  if (::setxattr("PROBE", "system.posix_acl_access", kAclFor65534.data(),
                 kAclFor65534.size(), 0) != 0) {
    return "the file system of TMPDIR (" + dir.path() +
           ") has no POSIX ACLs: " + std::strerror(errno);
  }
  return "";
}

// Every name in the directory, hidden ones too: a temporary file left
// behind shows here.
std::string Listing() {
  std::string out;
  Shell("ls -A | sort", &out);
  return out;
}

// Adds `source` as FILE_ID.DIZ to `archive` with an archiver of its own and
// waits until the update is durable: false, with the reason, when Add
// refuses it or its flush reports that it failed.
bool Add(const std::string& archive, std::string* messages, std::string* reason,
         const std::string& source = "NEW.DIZ") {
  auto archiver = MakeZipArchiver();
  if (!archiver->Add(archive, {{source, "FILE_ID.DIZ"}}, messages, reason))
    return false;
  std::vector<ArchiveFailure> late =
      archiver->FlushDirectory(FolderOf(archive));
  if (late.empty()) return true;
  *reason = late.front().reason;
  return false;
}

// Checks an archive the archiver accepted: sound, old entries unchanged,
// FILE_ID.DIZ once with the new bytes.
void ExpectUpdated(const std::string& archive, const std::string& old_dump,
                   const std::string& label) {
  std::string out;
  EXPECT_EQ(0, Shell("unzip -tq -P secret '" + archive + "' 2>&1", &out))
      << label << "\n"
      << out;
  std::string new_dump = Dump(archive);
  EXPECT_EQ(WithoutDiz(old_dump), WithoutDiz(new_dump)) << label;
  std::string names;
  Shell(
      "python3 -c \"import sys, zipfile\n"
      "[print(n) for n in zipfile.ZipFile(sys.argv[1]).namelist()]\" '" +
          archive + "'",
      &names);
  std::istringstream listed(names);
  int dizzes = 0;
  for (std::string name; std::getline(listed, name);)
    dizzes += MeansRootDiz(name);
  EXPECT_EQ(1, dizzes) << label << ": FILE_ID.DIZ in any spelling\n"
                       << new_dump;
  Shell("zipinfo -1 '" + archive + "' | grep -c '^FILE_ID.DIZ$'", &names);
  EXPECT_EQ("1\n", names) << label << ": stored under its capitalised name\n"
                          << new_dump;
  Shell("unzip -p '" + archive + "' FILE_ID.DIZ", &out);
  EXPECT_EQ(kDiz, out) << label;
}

struct EdgeCase {
  const char* label;
  const char* make;  // shell commands that make T.ZIP from the sources
  bool accepted;
  const char* reason;  // part of the reason for a refused one
};

const EdgeCase kEdgeCases[] = {
    {"plain", "zip -q T.ZIP A.TXT B.BIN", true, ""},
    {"existing lower-case file_id.diz in the middle",
     "zip -q T.ZIP A.TXT file_id.diz B.BIN", true, ""},
    {"existing FILE_ID.DIZ first and file_id.diz last",
     "cp file_id.diz FILE_ID.DIZ && zip -q T.ZIP FILE_ID.DIZ A.TXT B.BIN "
     "file_id.diz",
     true, ""},
    {"only entry is file_id.diz", "zip -q T.ZIP file_id.diz", true, ""},
    {"ZIP64 records (zip -fz)", "zip -q -fz T.ZIP A.TXT file_id.diz B.BIN",
     true, ""},
    {"ZIP64 offsets in the central directory",
     "python3 -c \"import zipfile; zipfile.ZIP64_LIMIT = 1000\n"
     "with zipfile.ZipFile('T.ZIP', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "  [z.write(n) for n in ('A.TXT', 'file_id.diz', 'B.BIN')]\"",
     true, ""},
    {"encrypted entries", "zip -q -P secret T.ZIP A.TXT B.BIN file_id.diz",
     true, ""},
    {"archive comment",
     "zip -q T.ZIP A.TXT B.BIN && printf 'CALL THE BOARD AT 555-1234\\n' | zip "
     "-q -z T.ZIP",
     true, ""},
    {"streamed entry with a data descriptor",
     "seq 1 500 | zip -q T.ZIP - && zip -q T.ZIP B.BIN", true, ""},
    {"streamed to a pipe: sizes only in data descriptors",
     "zip -q - A.TXT file_id.diz B.BIN | cat > T.ZIP", true, ""},
    {"data descriptors with signatures, written to a pipe",
     "python3 -c \"import zipfile, sys\n"
     "class Pipe:\n"
     "  def __init__(s): s.f = open('T.ZIP', 'wb')\n"
     "  def write(s, b): return s.f.write(b)\n"
     "  def tell(s): return s.f.tell()\n"
     "  def flush(s): s.f.flush()\n"
     "with zipfile.ZipFile(Pipe(), 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "  [z.write(n) for n in ('A.TXT', 'file_id.diz', 'B.BIN')]\"",
     true, ""},
    {"FILE_ID.DIZ in other spellings at the root, one in a folder",
     "python3 -c \"import zipfile\n"
     "with zipfile.ZipFile('T.ZIP', 'w') as z:\n"
     "  z.write('A.TXT')\n"
     "  for n in ('./FILE_ID.DIZ', '/FILE_ID.DIZ', '\\\\FILE_ID.DIZ',\n"
     "            'FILE_ID.DIZ ', 'DOCS/FILE_ID.DIZ', './file_id.diz  '):\n"
     "    z.writestr(zipfile.ZipInfo(n), 'old ' + n)\""
     " && zipinfo -1 T.ZIP | grep -c FILE_ID.DIZ | grep -qx 5",
     true, ""},
    {"a folder named FILE_ID.DIZ",
     "mkdir FILE_ID.DIZ && zip -q T.ZIP A.TXT FILE_ID.DIZ/", false,
     "a folder named FILE_ID.DIZ is in the archive"},
    {"a file in a folder named FILE_ID.DIZ",
     "mkdir -p Fi && cd Fi && mkdir FILE_ID.DIZ && cp ../A.TXT FILE_ID.DIZ/ && "
     "zip -q -D ../T.ZIP FILE_ID.DIZ/A.TXT",
     false, "a folder named FILE_ID.DIZ is in the archive"},
    {"a stored entry's data runs over the next entry",
     "zip -q -0 T.ZIP A.TXT file_id.diz B.BIN && python3 '" VESKAR_SOURCE_DIR
     "/tests/archive/zip/grow.py' T.ZIP 0 10",
     false, "entries overlap (damaged archive)"},
    {"the last entry's data runs over the central directory",
     "zip -q -0 T.ZIP A.TXT file_id.diz && python3 '" VESKAR_SOURCE_DIR
     "/tests/archive/zip/grow.py' T.ZIP 1 4",
     false, "entries overlap (damaged archive)"},
    {"a streamed entry's data descriptor runs over the next entry",
     "zip -q -0 - A.TXT B.BIN | cat > T.ZIP && python3 -c \""
     "import struct\n"
     "d = bytearray(open('T.ZIP', 'rb').read())\n"
     "at = d.find(b'PK\\x01\\x02') + 20\n"
     "struct.pack_into('<I', d, at, struct.unpack_from('<I', d, at)[0] + 8)\n"
     "open('T.ZIP', 'wb').write(d)\"",
     false, "entries overlap (damaged archive)"},
    {"no entries at all",
     "printf "
     "'PK\\005\\006\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' > "
     "T.ZIP",
     true, ""},
    {"self-extracting, offsets adjusted (zip -A)",
     "head -c 5000 /dev/urandom > STUB && zip -q S.ZIP A.TXT && cat STUB S.ZIP "
     "> T.ZIP && "
     "zip -q -A T.ZIP",
     false, "data before the first entry"},
    {"self-extracting, offsets not adjusted",
     "head -c 5000 /dev/urandom > STUB && zip -q S.ZIP A.TXT && cat STUB S.ZIP "
     "> T.ZIP",
     false, "data before the first entry"},
    {"self-extracting after a program, offsets adjusted (zip -A): the "
     "program is kept",
     "zip -q S.ZIP A.TXT && cat \"$(command -v unzipsfx)\" S.ZIP > T.ZIP && "
     "zip -q -A T.ZIP",
     true, ""},
    {"self-extracting after a program, offsets not adjusted",
     "zip -q S.ZIP A.TXT && cat \"$(command -v unzipsfx)\" S.ZIP > T.ZIP",
     false, "a self-extracting archive whose offsets do not count its program"},
    {"split archive (zip -s)",
     "head -c 200000 /dev/urandom > C.BIN && zip -q -s 64k T.ZIP C.BIN B.BIN",
     false, "multi-volume"},
    {"truncated", "zip -q S.ZIP A.TXT B.BIN && head -c 40000 S.ZIP > T.ZIP",
     false, "truncated"},
    {"truncated inside the end record",
     "zip -q S.ZIP A.TXT B.BIN && head -c -5 S.ZIP > T.ZIP", false, ""},
    {"corrupt central directory",
     "zip -q T.ZIP A.TXT B.BIN && python3 -c \"d = "
     "bytearray(open('T.ZIP','rb').read())\n"
     "at = int.from_bytes(d[-6:-2], 'little'); d[at + 1] = 0x58\n"
     "open('T.ZIP','wb').write(d)\"",
     false, "damaged"},
    {"local header does not match its central record",
     "zip -q T.ZIP A.TXT B.BIN && python3 -c \"d = "
     "bytearray(open('T.ZIP','rb').read())\n"
     "d[30] = ord('X')\n"
     "open('T.ZIP','wb').write(d)\"",
     false, "inconsistent"},
    {"trailing junk", "zip -q S.ZIP A.TXT && cat S.ZIP A.TXT > T.ZIP", false,
     "bytes after the end"},
    // The end is read 4 KB first: these end records lie further back.
    {"archive comment of 6 KB",
     "zip -q T.ZIP A.TXT B.BIN && head -c 6000 /dev/zero | tr '\\0' x | "
     "zip -q -z T.ZIP",
     true, ""},
    {"archive comment of 65,535 bytes, the longest",
     "zip -q T.ZIP A.TXT B.BIN && python3 -c \"import zipfile\n"
     "with zipfile.ZipFile('T.ZIP', 'a') as z: z.comment = b'x' * 65535\"",
     true, ""},
    {"2,000 small entries, their central directory longer than the end read",
     "mkdir M && for i in $(seq 2000); do echo $i > M/$i; done && "
     "zip -q -r T.ZIP M A.TXT",
     true, ""},
    {"stored entries spread wider than the local headers read ahead are kept",
     "mkdir W && for i in $(seq 300); do head -c 5000 /dev/urandom > W/$i; "
     "done && zip -q -r -0 T.ZIP W A.TXT",
     true, ""},
    {"5 KB of junk after the end record",
     "zip -q S.ZIP A.TXT B.BIN && head -c 5000 /dev/zero > J && "
     "cat S.ZIP J > T.ZIP",
     false, "bytes after the end"},
    {"not a ZIP", "cp A.TXT T.ZIP", false, "not a ZIP archive"},
    {"empty file", ": > T.ZIP", false, "empty file"},
    {"read-only (chmod 444)", "zip -q T.ZIP A.TXT && chmod 444 T.ZIP", false,
     "read-only"},
    {"owner may not write though others may (chmod 066)",
     "zip -q T.ZIP A.TXT && chmod 066 T.ZIP", false, "read-only"},
    {"symbolic link", "zip -q REAL.ZIP A.TXT && ln -s REAL.ZIP T.ZIP", false,
     "symbolic link"},
    // The new version would take the place of one name; the other would
    // keep the old archive.
    {"a hard link", "zip -q T.ZIP A.TXT && ln T.ZIP REAL.ZIP", false,
     "2 hard links; updating would split them"},
    {"three hard links",
     "zip -q T.ZIP A.TXT && ln T.ZIP REAL.ZIP && ln T.ZIP THIRD.ZIP", false,
     "3 hard links; updating would split them"},
};

TEST(ZipArchiverTest, EdgeArchives) {
  for (const EdgeCase& c : kEdgeCases) {
    ScratchDir dir;
    MakeSources(dir);
    std::string out;
    ASSERT_EQ(0, Shell(std::string("(") + c.make + ") 2>&1", &out))
        << c.label << "\n"
        << out;
    // A mode, an owner and a time that a rewrite would not give by itself.
    if (c.accepted) Shell("chmod 640 T.ZIP");
    if (c.accepted && ::geteuid() == 0) Shell("chown 1234:5678 T.ZIP");
    Shell("touch -h -d '1994-05-06 07:08:09' T.ZIP");
    std::string old_dump = c.accepted ? Dump("T.ZIP") : "";
    FileState before = StateOf(dir, "T.ZIP");
    FileState real_before = StateOf(dir, "REAL.ZIP");
    std::string listing = Listing();

    std::string messages, reason;
    bool ok = Add("T.ZIP", &messages, &reason);
    EXPECT_EQ(c.accepted, ok) << c.label << ": reason \"" << reason << "\"";
    EXPECT_EQ(listing, Listing())
        << c.label << ": a file was left behind or removed";
    if (!c.accepted) {
      EXPECT_NE(std::string::npos, reason.find(c.reason))
          << c.label << ": reason \"" << reason << "\"";
      EXPECT_TRUE(before == StateOf(dir, "T.ZIP"))
          << c.label << ": the archive was changed";
      EXPECT_TRUE(real_before == StateOf(dir, "REAL.ZIP")) << c.label;
      EXPECT_EQ("", messages) << c.label;
      continue;
    }
    EXPECT_EQ("", reason) << c.label;
    EXPECT_NE(std::string::npos, messages.find("FILE_ID.DIZ"))
        << c.label << ": " << messages;
    FileState after = StateOf(dir, "T.ZIP");
    EXPECT_EQ(before.mode, after.mode) << c.label;
    EXPECT_EQ(before.uid, after.uid) << c.label;
    EXPECT_EQ(before.gid, after.gid) << c.label;
    EXPECT_EQ(before.mtime.tv_sec, after.mtime.tv_sec) << c.label;
    EXPECT_EQ(before.mtime.tv_nsec, after.mtime.tv_nsec) << c.label;
    ExpectUpdated("T.ZIP", old_dump, c.label);
  }
}

// The test of every entry's data, as "unzip -t" does it. An ordinary update
// reads no entry's data: a damaged archive is updated with its damage kept,
// which the test still finds.
TEST(ZipArchiverTest, TestEntriesReadsEveryEntrysData) {
  // Flips one byte of the archive, a few bytes into A.TXT's data.
  const std::string flip =
      " && python3 -c \"d = bytearray(open('T.ZIP', 'rb').read())\n"
      "d[30 + 5 + 40] ^= 0x55\n"
      "open('T.ZIP', 'wb').write(d)\"";
  struct TestCase {
    const char* label;
    std::string make;
    bool sound;
    const char* reason;  // part of the reason for a faulty one
  };
  const TestCase cases[] = {
      {"sound", "zip -qX T.ZIP A.TXT B.BIN", true, ""},
      {"streamed to a pipe", "zip -qX - A.TXT B.BIN | cat > T.ZIP", true, ""},
      {"encrypted entries are passed over",
       "zip -qX -P secret T.ZIP A.TXT B.BIN", true, ""},
      {"deflated data damaged", "zip -qX T.ZIP A.TXT B.BIN" + flip, false,
       "entry A.TXT: "},
      {"stored data damaged", "zip -qX -0 T.ZIP A.TXT B.BIN" + flip, false,
       "entry A.TXT: CRC-32 does not match (damaged data)"},
      {"not a ZIP", "cp A.TXT T.ZIP", false, "not a ZIP archive"},
  };
  for (const TestCase& c : cases) {
    ScratchDir dir;
    MakeSources(dir);
    ASSERT_EQ(0, Shell("(" + c.make + ") 2>&1")) << c.label;
    bool unzip_sound = Shell("unzip -tq -P secret T.ZIP > /dev/null 2>&1") == 0;
    auto archiver = MakeZipArchiver();
    std::string reason;
    EXPECT_EQ(c.sound, archiver->TestEntries("T.ZIP", &reason))
        << c.label << ": " << reason;
    EXPECT_NE(std::string::npos, reason.find(c.reason))
        << c.label << ": reason \"" << reason << "\"";
    if (c.sound || std::string(c.reason).find("entry") == std::string::npos)
      continue;
    EXPECT_FALSE(unzip_sound) << c.label << ": unzip finds no damage";
    // The update keeps the damaged entry byte for byte; the test still
    // finds it afterwards.
    std::string messages, why;
    ASSERT_TRUE(
        archiver->Add("T.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages, &why))
        << c.label << ": " << why;
    archiver->FlushDirectory(".");
    EXPECT_FALSE(archiver->TestEntries("T.ZIP", &reason)) << c.label;
    EXPECT_NE(std::string::npos, reason.find(c.reason))
        << c.label << ": reason \"" << reason << "\"";
  }
}

TEST(ZipArchiverTest, AMissingArchiveIsCreated) {
  ScratchDir dir;
  MakeSources(dir);
  std::string messages, reason;
  ASSERT_TRUE(Add("NEW.ZIP", &messages, &reason)) << reason;
  EXPECT_EQ("Creating ZIP: NEW.ZIP\r\n    Adding: FILE_ID.DIZ  Deflating (",
            messages.substr(0, 59));
  ExpectUpdated("NEW.ZIP", "comment \n", "new archive");
  struct stat st;
  ASSERT_EQ(0, ::stat("NEW.ZIP", &st));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(0666 & ~mask, st.st_mode & 07777);
}

TEST(ZipArchiverTest, EntryTakesTheFileTimeAndAReplacementShowsNoOldTime) {
  ScratchDir dir;
  MakeSources(dir);
  // The old entry carries its own extended time; the new one must show the
  // description file's time in every reader.
  ASSERT_EQ(0, Shell("touch -d '1999-12-31 23:59:58' file_id.diz && zip -q "
                     "T.ZIP file_id.diz A.TXT "
                     "&& touch -d '2003-04-05 06:07:08' NEW.DIZ"));
  std::string messages, reason;
  ASSERT_TRUE(Add("T.ZIP", &messages, &reason)) << reason;
  EXPECT_NE(std::string::npos, messages.find("Updating: FILE_ID.DIZ"))
      << messages;
  ASSERT_EQ(0, Shell("rm -f FILE_ID.DIZ && unzip -q T.ZIP FILE_ID.DIZ"));
  struct stat st;
  ASSERT_EQ(0, ::stat("FILE_ID.DIZ", &st));
  struct stat source;
  ASSERT_EQ(0, ::stat("NEW.DIZ", &source));
  EXPECT_EQ(source.st_mtime, st.st_mtime);
  std::string listing;
  Shell("zipinfo -T T.ZIP FILE_ID.DIZ", &listing);
  EXPECT_NE(std::string::npos, listing.find("20030405.060708")) << listing;
}

TEST(ZipArchiverTest, TheMemberMustBeReadable) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT"));
  FileState before = StateOf(dir, "T.ZIP");
  std::string messages, reason;
  EXPECT_FALSE(Add("T.ZIP", &messages, &reason, "MISSING.DIZ"));
  EXPECT_NE(std::string::npos, reason.find("MISSING.DIZ")) << reason;
  EXPECT_TRUE(before == StateOf(dir, "T.ZIP"));
}

struct ChildResult {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string reason;
};

// Runs `body` (set up, then an Add giving its reason) in a child process,
// with SIGXFSZ ignored as the main program does, so that a file size limit
// gives EFBIG. An exception that leaves `body` ends the child with status
// 97 and its text as the reason, rather than running the rest of the suite
// in the child too.
template <typename Body>
ChildResult InChild(Body body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    std::string reason;
    int status = 97;
    try {
      status = body(&reason);
    } catch (const std::exception& e) {
      reason = std::string("exception: ") + e.what();
    }
    (void)!::write(pipe_fds[1], reason.data(), reason.size());
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    result.reason.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The failures FlushDirectory returned, one "archive: reason" a line.
std::string Lines(const std::vector<ArchiveFailure>& failures) {
  std::string text;
  for (const ArchiveFailure& f : failures)
    text += f.archive_host_path + ": " + f.reason + "\n";
  return text;
}

// The lines of `text`, sorted: a dump whose entries may stand in another
// order.
std::string SortedLines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

// What an older journal kept of an update: no places, no ending.
ReplacedEntries AsAnOlderJournalKeptIt(ReplacedEntries record) {
  record.ending.reset();
  for (SavedEntry& s : record.saved) {
    s.local_place.reset();
    s.central_place.reset();
    s.bytes_after.clear();
  }
  return record;
}

// An update and its undo give back the archive's very bytes, wherever its
// FILE_ID.DIZ stood and whatever else it holds: every archive the archiver
// accepts, and archives of what zip never writes. An undo from an older
// journal's record still gives back every entry, its FILE_ID.DIZ last.
TEST(ZipArchiverTest, ARestoreGivesBackTheArchivesVeryBytes) {
  const std::string raw =
      "python3 '" VESKAR_SOURCE_DIR "/tests/archive/zip/raw.py' ";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"bytes between the entries, after FILE_ID.DIZ too", raw + "gaps T.ZIP"},
      {"central records in another order than the local parts",
       raw + "order T.ZIP"},
      {"a ZIP64 end record with data of its own, end record all ones",
       raw + "zip64 T.ZIP"},
      {"FILE_ID.DIZ first of a large archive",
       "zip -q T.ZIP file_id.diz A.TXT B.BIN"},
      // Vetted on its central directory, as its streamed entries' local
      // headers may differ from it: so must the version without its
      // streamed FILE_ID.DIZ and the restored version be.
      {"a streamed FILE_ID.DIZ beside an entry dated otherwise in its "
       "local header",
       raw + "streamed T.ZIP"},
      {"streamed, FILE_ID.DIZ's local time other than its central record's",
       "python3 -c \"import zipfile\n"
       "class Pipe:\n"
       "  def __init__(s): s.f = open('T.ZIP', 'wb')\n"
       "  def write(s, b): return s.f.write(b)\n"
       "  def tell(s): return s.f.tell()\n"
       "  def flush(s): s.f.flush()\n"
       "with zipfile.ZipFile(Pipe(), 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "  [z.write(n) for n in ('A.TXT', 'file_id.diz')]\n"
       "d = bytearray(open('T.ZIP', 'rb').read())\n"
       "d[d.find(b'file_id.diz') - 30 + 10] ^= 2\n"
       "open('T.ZIP', 'wb').write(d)\""},
  };
  for (const EdgeCase& c : kEdgeCases)
    if (c.accepted) cases.emplace_back(c.label, c.make);
  for (const auto& [label, make] : cases) {
    SCOPED_TRACE(label);
    ScratchDir dir;
    MakeSources(dir);
    std::string out;
    ASSERT_EQ(0, Shell("(" + make + ") 2>&1", &out)) << out;
    const std::string before = dir.Read("T.ZIP");
    const std::string dump = Dump("T.ZIP");

    MemoryJournal journal;
    ArchiverPolicy policy;
    policy.journal = &journal;
    auto archiver = MakeZipArchiver(policy);
    std::string messages, reason;
    ASSERT_TRUE(archiver->Add("T.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                              &reason))
        << reason;
    ASSERT_EQ(Lines(archiver->FlushDirectory(".")), "");
    ASSERT_EQ(journal.records.size(), 1u);
    const std::string updated = dir.Read("T.ZIP");
    ASSERT_NE(updated, before);

    for (bool older : {false, true}) {
      SCOPED_TRACE(older ? "from an older journal" : "from this journal");
      dir.Write("T.ZIP", updated);
      const ReplacedEntries record =
          older ? AsAnOlderJournalKeptIt(journal.records[0])
                : journal.records[0];
      RestoreOutcome outcome = RestoreOutcome::kChangedSince;
      ASSERT_TRUE(archiver->Restore(record, &outcome, &reason)) << reason;
      EXPECT_EQ(outcome, RestoreOutcome::kRestored);
      ASSERT_EQ(Lines(archiver->FlushDirectory(".")), "");
      if (!older) {
        EXPECT_TRUE(dir.Read("T.ZIP") == before)
            << "not the same bytes; before:\n"
            << dump << "after:\n"
            << Dump("T.ZIP");
      } else {
        // Its FILE_ID.DIZ is back as it was, and every other entry stays;
        // Python's reader, the dump's, takes no ZIP64 end record with data
        // of its own.
        ASSERT_TRUE(archiver->Restore(record, &outcome, &reason)) << reason;
        EXPECT_EQ(outcome, RestoreOutcome::kAsBefore);
        if (!dump.starts_with("FAILED")) {
          EXPECT_EQ(SortedLines(Dump("T.ZIP")), SortedLines(dump));
        }
      }
    }
  }
}

// An archive changed since its update in other ways than its FILE_ID.DIZ
// gets that back all the same, and keeps the change: the end the journal
// kept is not put back over it.
TEST(ZipArchiverTest, ARestoreKeepsWhatElseChangedSince) {
  const struct Case {
    const char* label;
    const char* change;
    const char* comment;  // the archive's comment after the restore
    const char* names;    // its entries, in central directory order
  } cases[] = {
      {"a comment given since", "printf 'NEW' | zip -q -z T.ZIP", "NEW",
       "A.TXT\nfile_id.diz\nB.BIN\n"},
      {"an entry added since", "zip -q T.ZIP NEW.DIZ", "OLD",
       "A.TXT\nfile_id.diz\nB.BIN\nNEW.DIZ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    MakeSources(dir);
    ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT file_id.diz B.BIN && printf OLD | "
                       "zip -q -z T.ZIP"));
    MemoryJournal journal;
    ArchiverPolicy policy;
    policy.journal = &journal;
    auto archiver = MakeZipArchiver(policy);
    std::string messages, reason;
    ASSERT_TRUE(archiver->Add("T.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                              &reason))
        << reason;
    ASSERT_EQ(Lines(archiver->FlushDirectory(".")), "");
    ASSERT_EQ(0, Shell(c.change));

    RestoreOutcome outcome = RestoreOutcome::kChangedSince;
    ASSERT_TRUE(archiver->Restore(journal.records[0], &outcome, &reason))
        << reason;
    EXPECT_EQ(outcome, RestoreOutcome::kRestored);
    ASSERT_EQ(Lines(archiver->FlushDirectory(".")), "");
    std::string out;
    EXPECT_EQ(0, Shell("unzip -tq T.ZIP 2>&1", &out)) << out;
    EXPECT_EQ(ZipComment("T.ZIP"), c.comment);
    Shell("zipinfo -1 T.ZIP", &out);
    EXPECT_EQ(out, c.names);
    Shell("unzip -p T.ZIP file_id.diz", &out);
    EXPECT_EQ(out, "old description\r\n");
  }
}

TEST(ZipArchiverTest, ALockedArchiveIsRefused) {
  struct LockCase {
    const char* label;
    bool posix;  // a POSIX record lock, else flock
  };
  for (LockCase c : {LockCase{"flock", false}, LockCase{"POSIX lock", true}}) {
    ScratchDir dir;
    MakeSources(dir);
    ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT"));
    FileState before = StateOf(dir, "T.ZIP");
    int ready[2], release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    pid_t holder = ::fork();
    if (holder == 0) {
      int fd = ::open("T.ZIP", O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      bool locked = c.posix ? ::fcntl(fd, F_SETLK, &lock) == 0
                            : ::flock(fd, LOCK_EX) == 0;
      char byte = locked ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ASSERT_EQ('y', byte) << c.label;
    std::string messages, reason;
    EXPECT_FALSE(Add("T.ZIP", &messages, &reason)) << c.label;
    EXPECT_EQ("locked by another program", reason) << c.label;
    EXPECT_TRUE(before == StateOf(dir, "T.ZIP")) << c.label;
    (void)!::write(release[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    // Once the other program lets go, the update goes through.
    EXPECT_TRUE(Add("T.ZIP", &messages, &reason)) << c.label << ": " << reason;
  }
}

// Makes the calling process (a child) user 65534 with group 65534 and no
// other groups, as a sysop's ordinary user would be.
bool BecomeUser65534() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
         ::setuid(65534) == 0;
}

// As an unprivileged user: an archive it may not write, one whose owner,
// group or attributes its new version could not be given, and a directory
// one may not write in. Each is refused before anything is written.
TEST(ZipArchiverTest, AsAnUnprivilegedUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  struct UserCase {
    const char* label;
    std::string setup;
    std::string reason;
    bool sets_attribute = false;  // needs extended attributes
  };
  // A user number without a name: the reason gives the number.
  uid_t nameless = 2999999;
  while (::getpwuid(nameless)) ++nameless;
  const std::string number = std::to_string(nameless);
  const std::string root_name = ::getpwuid(0) ? ::getpwuid(0)->pw_name : "0";
  const std::string root_group = ::getgrgid(0) ? ::getgrgid(0)->gr_name : "0";
  const UserCase cases[] = {
      {"archive of another user", "chmod 644 T.ZIP && chmod 777 .",
       "archive is read-only"},
      {"archive of root that the group may write",
       "chown 0:65534 T.ZIP && chmod 664 T.ZIP && chmod 777 .",
       "owned by " + root_name + "; updating would change its owner"},
      {"archive of a user without a name that anyone may write",
       "chown " + number + ":65534 T.ZIP && chmod 666 T.ZIP && chmod 777 .",
       "owned by " + number + "; updating would change its owner"},
      {"own archive in a group of another's",
       "chown 65534:0 T.ZIP && chmod 664 T.ZIP && chmod 777 .",
       "owned by group " + root_group + "; updating would change its group"},
      {"own archive with a security. attribute only root may set",
       "chown 65534:65534 T.ZIP && chmod 644 T.ZIP && chmod 777 . && "
       "python3 -c \"import os; os.setxattr('T.ZIP', 'security.veskar', "
       "b'x')\"",
       "cannot keep its attribute security.veskar: Operation not permitted",
       true},
      {"directory not writable",
       "chown 65534:65534 T.ZIP && chmod 644 T.ZIP && chmod 755 .",
       "cannot write in the archive's directory"},
  };
  const std::string missing = AttributesMissing();
  for (const UserCase& c : cases) {
    if (c.sets_attribute && !missing.empty()) continue;
    ScratchDir dir;
    MakeSources(dir);
    ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT && chmod 644 NEW.DIZ && " + c.setup))
        << c.label;
    FileState before = StateOf(dir, "T.ZIP");
    std::string listing = Listing();
    ChildResult child = InChild([&](std::string* reason) {
      if (!BecomeUser65534()) return 99;
      std::string messages;
      return Add(dir.path() + "/T.ZIP", &messages, reason,
                 dir.path() + "/NEW.DIZ")
                 ? 0
                 : 1;
    });
    if (child.status == 99) GTEST_SKIP() << "cannot switch to user 65534";
    EXPECT_EQ(1, child.status) << c.label;
    EXPECT_EQ(c.reason, child.reason) << c.label;
    EXPECT_TRUE(before == StateOf(dir, "T.ZIP")) << c.label;
    EXPECT_EQ(listing, Listing()) << c.label;
  }
  if (!missing.empty()) GTEST_SKIP() << missing << "; its case was not run";
}

// An update keeps the archive's owner, group, mode, times and every
// extended attribute byte for byte, ACLs among them, so that whoever an ACL
// lets in keeps their access. Each case is updated by the test's user and,
// when that is root, by an ordinary user whose archive it is.
TEST(ZipArchiverTest, KeepsOwnerModeTimesAndAttributes) {
  const std::string missing = AttributesMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  struct AttributeCase {
    const char* label;
    const char* mode;        // as chmod takes it, before the attributes
    Extended extended;       // set on the archive
    std::string folder;      // the folder's default ACL, if any
    bool root_only;          // attributes or an owner only root may give
    const char* owner = "";  // as chown takes it, as root
  };
  const AttributeCase cases[] = {
      {"user.test with a binary value",
       "640",
       {{"user.test", std::string("DIZ\0\x01\xff", 6)}},
       "",
       false},
      {"an ACL that lets user 65534 read and write",
       "640",
       {{"system.posix_acl_access", kAclFor65534}},
       "",
       false},
      {"an ACL whose mask narrows a named group's entry",
       "664",
       {{"system.posix_acl_access", AclBytes({{kAclOwner, 6},
                                              {kAclGroupOwner, 4},
                                              {kAclGroup, 6, 65534},
                                              {kAclMask, 4},
                                              {kAclOthers, 4}})},
        {"user.test", "DIZ"}},
       "",
       false},
      {"set-user-ID and set-group-ID bits beside an ACL",
       "6640",
       {{"system.posix_acl_access", kAclFor65534}},
       "",
       false},
      {"no ACL, in a folder whose default ACL a new file takes",
       "644",
       {},
       kAclFor65534,
       false},
      {"owner and group of another user", "640", {}, "", true, "1234:5678"},
      {"security.* and trusted.* attributes",
       "644",
       {{"security.veskar", "S"}, {"trusted.veskar", "T"}},
       "",
       true},
      // Revision 2, CAP_NET_BIND_SERVICE permitted: what the write of the
      // new version removes, given again.
      {"file capabilities",
       "755",
       {{"security.capability",
         std::string("\0\0\0\x02\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)}},
       "",
       true},
  };
  const bool root = ::geteuid() == 0;
  for (const AttributeCase& c : cases) {
    for (bool ordinary : {false, true}) {
      // An ordinary user is the test's own where it is not root.
      if (ordinary && (!root || c.root_only)) continue;
      if (!ordinary && !root && c.root_only) continue;
      const std::string label =
          std::string(c.label) + (ordinary ? ", as user 65534" : "");
      ScratchDir dir;
      MakeSources(dir);
      std::string setup = "zip -q T.ZIP A.TXT B.BIN && chmod 644 NEW.DIZ";
      if (ordinary) setup += " && chown 65534:65534 T.ZIP && chmod 777 .";
      if (*c.owner) setup += std::string(" && chown ") + c.owner + " T.ZIP";
      setup += std::string(" && chmod ") + c.mode + " T.ZIP";
      ASSERT_EQ(0, Shell(setup)) << label;
      for (const auto& [name, value] : c.extended) {
        ASSERT_EQ(
            0, ::setxattr("T.ZIP", name.c_str(), value.data(), value.size(), 0))
            << label << ": " << name << ": " << std::strerror(errno);
      }
      if (!c.folder.empty()) {
        ASSERT_EQ(0, ::setxattr(".", "system.posix_acl_default",
                                c.folder.data(), c.folder.size(), 0))
            << label << ": " << std::strerror(errno);
      }
      Shell("touch -d '1994-05-06 07:08:09' T.ZIP");
      const FileState before = StateOf(dir, "T.ZIP");
      const std::string old_dump = Dump("T.ZIP");
      const std::string listing = Listing();
      ChildResult child = InChild([&](std::string* reason) {
        if (ordinary && !BecomeUser65534()) return 99;
        std::string messages;
        return Add(dir.path() + "/T.ZIP", &messages, reason,
                   dir.path() + "/NEW.DIZ")
                   ? 0
                   : 1;
      });
      if (child.status == 99) GTEST_SKIP() << "cannot switch to user 65534";
      EXPECT_EQ(0, child.status) << label << ": " << child.reason;
      EXPECT_EQ(Attributes(before), Attributes(StateOf(dir, "T.ZIP"))) << label;
      EXPECT_EQ(listing, Listing()) << label;
      ExpectUpdated("T.ZIP", old_dump, label);
    }
  }
}

TEST(ZipArchiverTest, AFullDiskLeavesTheArchiveAsItWas) {
  // ulimit -f in a child: writes past the limit fail with EFBIG.
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(
      0,
      Shell("head -c 300000 /dev/urandom > C.BIN && zip -q T.ZIP A.TXT C.BIN"));
  FileState before = StateOf(dir, "T.ZIP");
  std::string listing = Listing();
  ChildResult child = InChild([](std::string* reason) {
    struct rlimit limit = {200000, 200000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string messages;
    return Add("T.ZIP", &messages, reason) ? 0 : 1;
  });
  EXPECT_EQ(1, child.status);
  EXPECT_EQ("disk full", child.reason);
  EXPECT_TRUE(before == StateOf(dir, "T.ZIP"));
  EXPECT_EQ(listing, Listing());
}

TEST(ZipArchiverTest, AFullTmpfsLeavesTheArchiveAsItWas) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("mkdir DISK"));
  if (::mount("veskar", "DISK", "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    ~Unmount() { ::umount2("DISK", MNT_DETACH); }
  } unmount;
  ASSERT_EQ(0, Shell("head -c 400000 /dev/urandom > DISK/C.BIN && cd DISK && "
                     "zip -q -m T.ZIP C.BIN "
                     "&& head -c 450000 /dev/zero > FILLER; true"));
  ASSERT_EQ(0, Shell("cd DISK && unzip -tq T.ZIP >/dev/null"));
  FileState before = StateOf(dir, "DISK/T.ZIP");
  std::string listing;
  Shell("ls -A DISK", &listing);
  std::string messages, reason;
  EXPECT_FALSE(Add("DISK/T.ZIP", &messages, &reason));
  EXPECT_EQ("disk full", reason);
  EXPECT_TRUE(before == StateOf(dir, "DISK/T.ZIP"));
  std::string now;
  Shell("ls -A DISK", &now);
  EXPECT_EQ(listing, now);
  // With room again the same update succeeds.
  Shell("rm DISK/FILLER");
  EXPECT_TRUE(Add("DISK/T.ZIP", &messages, &reason)) << reason;
}

TEST(ZipArchiverTest, AReadOnlyDiskIsSaidSo) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("mkdir DISK"));
  if (::mount("veskar", "DISK", "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    ~Unmount() { ::umount2("DISK", MNT_DETACH); }
  } unmount;
  ASSERT_EQ(0, Shell("zip -q DISK/T.ZIP A.TXT && mount -o remount,ro DISK"));
  FileState before = StateOf(dir, "DISK/T.ZIP");
  for (const char* archive : {"DISK/T.ZIP", "DISK/NEW.ZIP"}) {
    std::string messages, reason;
    EXPECT_FALSE(Add(archive, &messages, &reason)) << archive;
    EXPECT_EQ("the disk is read-only", reason) << archive;
  }
  EXPECT_TRUE(before == StateOf(dir, "DISK/T.ZIP"));
  EXPECT_FALSE(dir.Exists("DISK/NEW.ZIP"));
}

// The limit on descriptors under which the calling process can open
// exactly `free` more.
rlim_t LimitLeaving(int free) {
  for (int fd = 0;; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    if (free-- == 0) return static_cast<rlim_t>(fd);
  }
}

// An update or a test of entries that runs out of file handles says so,
// never that the archive is damaged, and leaves it as it was with nothing
// behind. The child may open from none to more descriptors than an update
// needs; where they were enough, the update is made.
TEST(ZipArchiverTest, ALackOfFileHandlesIsSaidSo) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT B.BIN"));
  const std::string original = dir.Read("T.ZIP");
  const std::string old_dump = Dump("T.ZIP");
  const std::string listing = Listing();
  // An update holds at most a dozen at once: the directory, the archive,
  // its new version, the spare new versions made ahead, and a copy each for
  // the checks.
  constexpr int kEnough = 16;
  for (int free = 0; free <= kEnough; ++free) {
    const std::string label = std::to_string(free) + " descriptors free";
    dir.Write("T.ZIP", original);
    const FileState before = StateOf(dir, "T.ZIP");
    ChildResult child = InChild([free](std::string* report) {
      struct rlimit limit;
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 99;
      limit.rlim_cur = LimitLeaving(free);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 99;
      std::string reason, messages;
      if (!MakeZipArchiver()->TestEntries("T.ZIP", &reason))
        *report = "tested: " + reason + "\n";
      *report += Add("T.ZIP", &messages, &reason) ? "updated"
                                                  : "not updated: " + reason;
      return 0;
    });
    ASSERT_EQ(0, child.status) << label << ": " << child.reason;
    std::istringstream lines(child.reason);
    for (std::string line; std::getline(lines, line);) {
      if (line == "updated") continue;
      EXPECT_EQ(line.substr(0, line.find(':') + 2) + "Too many open files",
                line)
          << label;
    }
    if (free == 0) {
      EXPECT_EQ("tested: Too many open files\nnot updated: Too many open files",
                child.reason);
    }
    if (free == kEnough) {
      EXPECT_EQ("updated", child.reason);
    }
    if (child.reason.ends_with("updated") &&
        !child.reason.ends_with("not updated")) {
      ExpectUpdated("T.ZIP", old_dump, label);
    } else {
      EXPECT_TRUE(before == StateOf(dir, "T.ZIP")) << label;
    }
    EXPECT_EQ(listing, Listing()) << label << ": a file was left behind";
  }
}

// A sanitizer's allocator ends the process where an allocation fails
// (its operator new never throws), so no lack of memory can be shown under
// one; the plain build has this test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESKAR_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESKAR_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef VESKAR_SANITIZED_ALLOCATOR

// The size of the calling process's address space, from /proc.
rlim_t AddressSpace() {
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0)
      return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

// An update that runs out of memory fails with that reason (std::bad_alloc
// does not leave the archiver), the archive as it was: here the file to add
// is larger than the address space left to the child.
TEST(ZipArchiverTest, ALackOfMemoryIsSaidSo) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT B.BIN && truncate -s 64M BIG.DIZ"));
  const FileState before = StateOf(dir, "T.ZIP");
  const std::string listing = Listing();
  ChildResult child = InChild([](std::string* reason) {
    const rlim_t size = AddressSpace();
    struct rlimit limit;
    if (size == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) return 99;
    limit.rlim_cur = size + (rlim_t{16} << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 99;
    std::string messages;
    return Add("T.ZIP", &messages, reason, "BIG.DIZ") ? 0 : 1;
  });
  ASSERT_NE(99, child.status) << "cannot limit the child's address space";
  EXPECT_EQ(1, child.status) << child.reason;
  EXPECT_EQ("out of memory", child.reason);
  EXPECT_TRUE(before == StateOf(dir, "T.ZIP"));
  EXPECT_EQ(listing, Listing());
}

#endif  // VESKAR_SANITIZED_ALLOCATOR

// Where the process may start no thread (its user at its limit of
// processes), the archiver commits each update on the calling thread and
// closes the old archives there: the updates are made all the same.
TEST(ZipArchiverTest, UpdatesAreMadeWhereNoThreadCanStart) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("for i in 1 2 3; do zip -q Z$i.ZIP A.TXT file_id.diz; "
                     "done && chmod 644 NEW.DIZ"));
  // Root's processes know no limit: the child becomes an ordinary user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, Shell("chown 65534:65534 Z*.ZIP && chmod 777 ."));
  }
  std::vector<std::string> old_dumps;
  for (int i = 1; i <= 3; ++i)
    old_dumps.push_back(Dump("Z" + std::to_string(i) + ".ZIP"));
  const std::string listing = Listing();
  ChildResult child = InChild([&](std::string* report) {
    if (root && !BecomeUser65534()) return 99;
    struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 99;
    try {
      std::thread([] {}).join();
      return 98;  // threads start all the same here
    } catch (const std::system_error&) {
    }
    auto archiver = MakeZipArchiver();
    for (int i = 1; i <= 3; ++i) {
      std::string messages, reason;
      if (!archiver->Add("Z" + std::to_string(i) + ".ZIP",
                         {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages, &reason))
        *report += "Z" + std::to_string(i) + ".ZIP: " + reason + "\n";
    }
    *report += Lines(archiver->FlushDirectory("."));
    return 0;
  });
  if (child.status == 99) GTEST_SKIP() << "cannot switch to user 65534";
  if (child.status == 98)
    GTEST_SKIP() << "threads start here whatever the limit of processes";
  EXPECT_EQ(0, child.status);
  EXPECT_EQ("", child.reason);
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "Z" + std::to_string(i) + ".ZIP";
    ExpectUpdated(name, old_dumps[i - 1], name);
  }
  EXPECT_EQ(listing, Listing());
}

// A descriptor or memory lacking at any step of the updates a run begins
// (an open, a stat): the nth such call of the child fails, for each n until
// the updates make no nth call. Lacking once, it is made up for: the
// archiver does fewer at once, makes the update again, and every archive
// is updated. Lacking from then on, an archive not updated is reported in
// the words of the lack, never as damaged, and is as it was. Either way the
// run is told at most once what was lacking.
struct LackCase {
  const char* label;
  std::vector<int> calls;
  int error;
  bool from_then_on;  // every such call from the nth on fails
  const char* words;  // of a failure
  const char* remark;
};
const LackCase kLackCases[] = {
    {"no descriptor for an open, once",
     {SYS_openat},
     EMFILE,
     false,
     nullptr,
     "too many open files: fewer archives at once"},
    {"no memory for a stat, once",
     {SYS_newfstatat, SYS_fstat},
     ENOMEM,
     false,
     nullptr,
     "out of memory: fewer archives at once"},
    {"no descriptor for an open, from then on",
     {SYS_openat},
     EMFILE,
     true,
     "Too many open files",
     "too many open files: fewer archives at once"},
    {"no memory for a stat, from then on",
     {SYS_newfstatat, SYS_fstat},
     ENOMEM,
     true,
     "out of memory",
     "out of memory: fewer archives at once"},
};
void PrintTo(const LackCase& lack, std::ostream* out) { *out << lack.label; }

// Each case is a test of its own, so that they can run side by side: every
// call of its kind is failed in turn, as many runs as the update makes such
// calls.
class ZipArchiverLackTest : public ::testing::TestWithParam<LackCase> {};

INSTANTIATE_TEST_SUITE_P(EachLack, ZipArchiverLackTest,
                         ::testing::ValuesIn(kLackCases),
                         [](const ::testing::TestParamInfo<LackCase>& info) {
                           std::string name;
                           for (const char* c = info.param.label; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               name += *c;
                           return name;
                         });

TEST_P(ZipArchiverLackTest, ALackAtAnyStepIsMadeUpForOrSaidSo) {
  const LackCase& c = GetParam();
  const char* const archives[] = {"Z1.ZIP", "Z2.ZIP", "Z3.ZIP"};
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("for i in 1 2 3; do zip -q Z$i.ZIP A.TXT B.BIN; done"));
  const std::string original = dir.Read("Z1.ZIP");
  const std::string listing = Listing();
  bool remarked = false;
  for (int nth = 1;; ++nth) {
    const std::string label =
        std::string(c.label) + ", call " + std::to_string(nth);
    for (const char* name : archives) dir.Write(name, original);
    ChildResult child = InChild([&](std::string* report) {
      // The time zone named before any thread starts, as the program
      // names it: glibc reads an unset one again at each time libzip
      // converts.
      ::setenv("TZ", ":/etc/localtime", 0);
      auto archiver = MakeZipArchiver();
      std::atomic<bool> failed{false};
      if (!FailSystemCalls(c.calls, [&, seen = 0](auto&) mutable {
            ++seen;
            if (seen < nth || (seen > nth && !c.from_then_on)) return 0;
            failed = true;
            return c.error;
          }))
        return 99;
      for (const char* name : archives)
        archiver->BeginAdd(name, {{"NEW.DIZ", "FILE_ID.DIZ"}});
      std::vector<AddOutcome> outcomes = archiver->FinishAdds();
      for (size_t i = 0; i < outcomes.size(); ++i)
        if (!outcomes[i].added)
          *report +=
              std::string(archives[i]) + ": " + outcomes[i].reason + "\n";
      *report += Lines(archiver->FlushDirectory("."));
      for (const std::string& remark : archiver->TakeRemarks())
        *report += "remark: " + remark + "\n";
      return failed ? 1 : 0;
    });
    if (child.status == 99) GTEST_SKIP() << "no seccomp notifications here";
    ASSERT_TRUE(child.status == 0 || child.status == 1)
        << label << ": " << child.reason;
    std::map<std::string, std::string> failures;
    std::istringstream lines(child.reason);
    for (std::string line; std::getline(lines, line);) {
      if (line == std::string("remark: ") + c.remark) {
        remarked = true;
      } else if (c.words && line.find(": ") != std::string::npos &&
                 line.substr(line.find(": ") + 2) == c.words) {
        failures[line.substr(0, line.find(": "))] = line;
      } else {
        ADD_FAILURE() << label << ": " << line;
      }
    }
    // Each updated archive sound, with its old entries and the new
    // FILE_ID.DIZ; each other as it was. One shell for all, as there are
    // many rounds.
    std::string updated, want;
    for (const char* name : archives) {
      if (failures.count(name)) {
        EXPECT_EQ(dir.Read(name), original) << label << ": " << name;
        continue;
      }
      updated += std::string(" ") + name;
      want += std::string("A.TXT\nB.BIN\nFILE_ID.DIZ\n") + kDiz;
    }
    std::string held;
    EXPECT_EQ(0, Shell("for z in" + updated +
                           "; do unzip -tqq $z && zipinfo -1 $z && "
                           "unzip -p $z FILE_ID.DIZ; done",
                       &held))
        << label;
    EXPECT_EQ(held, want) << label;
    EXPECT_EQ(listing, Listing()) << label << ": a file was left behind";
    if (child.status == 0 || HasFailure()) break;  // no nth call was made
  }
  EXPECT_TRUE(remarked) << c.label << ": no lack was ever met";
}

// The flush of a directory after its renames is checked: where it fails,
// every archive renamed or made there since its last flush is reported
// with the reason (its rename may not survive a crash), and only those.
TEST(ZipArchiverTest, AFolderThatCannotBeFlushedFailsItsRenamedArchives) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("zip -q Z1.ZIP A.TXT && zip -q Z2.ZIP A.TXT && "
                     "cp NEW.DIZ FILE_ID.DIZ && zip -q SAME.ZIP FILE_ID.DIZ"));
  auto archiver = MakeZipArchiver();
  {
    FailingFolderFlush failing;
    for (const char* name : {"Z1.ZIP", "SAME.ZIP", "Z2.ZIP"})
      archiver->BeginAdd(name, {{"NEW.DIZ", "FILE_ID.DIZ"}});
    for (const AddOutcome& outcome : archiver->FinishAdds())
      EXPECT_TRUE(outcome.added) << outcome.reason;
    std::string messages, reason;
    EXPECT_TRUE(archiver->Add("NEW.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}},
                              &messages, &reason))
        << reason;
    const std::string why =
        ": the archive's folder could not be flushed to disk: "
        "Input/output error\n";
    std::string lines = Lines(archiver->FlushDirectory("."));
    for (const char* name : {"Z1.ZIP", "Z2.ZIP", "NEW.ZIP"}) {
      const size_t at = lines.find(name + why);
      EXPECT_NE(at, std::string::npos) << name << " in\n" << lines;
      if (at != std::string::npos) lines.erase(at, strlen(name) + why.size());
    }
    EXPECT_EQ(lines, "") << "SAME.ZIP, unchanged, was not renamed";
    EXPECT_EQ(FailingFolderFlush::count(), 1) << "one flush for the directory";
    EXPECT_EQ(Lines(archiver->FlushDirectory(".")), "");
  }
  EXPECT_EQ(Lines(archiver->FlushDirectory(".")), "");
}

// A child updating one archive is killed as each step of the update
// begins (a seccomp notification holds the call while the supervisor
// kills): up to the rename the archive is as it was, after it the new
// version is whole, and no file is left behind either way.
TEST(ZipArchiverTest, AKillAtAnyStepLeavesTheArchiveWhole) {
  struct Step {
    const char* label;
    int call;
    int nth;
    bool replaced;  // the kill comes after the rename
  } steps[] = {
      {"the copy of the old entries", SYS_copy_file_range, 1, false},
      {"the write of the new entry", SYS_pwrite64, 1, false},
      {"the new version's fsync", SYS_fsync, 1, false},
      {"the link of the new version", SYS_linkat, 1, false},
      {"the rename over the archive", SYS_renameat, 1, false},
      {"the folder's fsync after the rename", SYS_fsync, 2, true},
  };
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("head -c 3000000 /dev/urandom > BIG.BIN && zip -q -0 -m "
                     "T.ZIP A.TXT BIG.BIN"));
  const std::string original = dir.Read("T.ZIP");
  const std::string old_dump = Dump("T.ZIP");
  const std::string listing = Listing();
  for (const Step& step : steps) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!SuperviseSystemCalls({step.call}, [seen = 0, &step](auto&) mutable {
            if (++seen == step.nth) ::kill(::getpid(), SIGKILL);
          }))
        ::_exit(99);
      auto archiver = MakeZipArchiver();
      std::string messages, reason;
      bool ok = archiver->Add("T.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                              &reason) &&
                archiver->FlushDirectory(".").empty();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99)
      GTEST_SKIP() << "no seccomp notifications here";
    EXPECT_TRUE(WIFSIGNALED(status)) << step.label << ": the kill never came";
    // A kill just before the rename leaves the linked new version under its
    // temporary name: a whole archive, which the next run removes.
    if (step.call == SYS_renameat) {
      std::string left;
      Shell("ls -A | grep '^\\.VESKAR-.*\\.TMP$'", &left);
      EXPECT_NE(left, "") << step.label;
      std::istringstream names(left);
      for (std::string name; std::getline(names, name);) {
        EXPECT_EQ(0, Shell("unzip -tq '" + name + "' > /dev/null")) << name;
        ::unlink(name.c_str());
      }
    }
    EXPECT_EQ(listing, Listing()) << step.label << ": a file was left behind";
    if (step.replaced) {
      ExpectUpdated("T.ZIP", old_dump, step.label);
    } else {
      EXPECT_TRUE(dir.Read("T.ZIP") == original)
          << step.label << ": the archive was changed";
    }
  }
}

// Kills a child that adds to twenty archives in a row, one flush at the
// end, at points across its run: every archive is whole, either as the
// round before left it or with this round's FILE_ID.DIZ. The child is
// killed by its own supervisor thread when its n-th rename over an archive
// begins (a seccomp notification holds the call), so that where the kill
// lands does not depend on how fast the machine is: the renames let
// through before it are the archives of this round. With `begun`, the
// updates are begun with BeginAdd and made on the updater threads.
void ExpectAKillAmongManyLeavesEveryArchiveWhole(bool begun) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("head -c 3000000 /dev/urandom > BIG.BIN && for i in "
                     "$(seq 10 29); do zip -q -0 A$i.ZIP A.TXT BIG.BIN; done"));
  std::vector<std::string> archives;
  for (int i = 10; i < 30; ++i)
    archives.push_back("A" + std::to_string(i) + ".ZIP");
  // Each archive's own entries before: zip records the sources' access time,
  // which the first zip of the loop may move on.
  std::vector<std::string> old_dumps;
  for (const std::string& a : archives) old_dumps.push_back(Dump(a));
  const std::string listing = Listing();

  // Runs a round in a child; with `kill_at`, the child is killed as its
  // kill_at-th rename begins.
  auto run = [&](int round, int kill_at) {
    dir.Write("NEW.DIZ", "ROUND " + std::to_string(round) + "\r\n");
    pid_t pid = ::fork();
    if (pid == 0) {
      if (kill_at > 0 &&
          !SuperviseSystemCalls(
              {SYS_renameat},
              [seen = 0, kill_at, passed = std::vector<std::string>()](
                  const seccomp_notif& call) mutable {
                if (++seen < kill_at) {
                  passed.push_back(
                      NameAt(static_cast<int>(call.pid), call.data.args[1]));
                } else if (seen == kill_at) {
                  // A rename let through is done once its temporary name
                  // has gone; the kill waits for them all.
                  for (const std::string& name : passed)
                    while (::access(name.c_str(), F_OK) == 0) ::usleep(100);
                  ::kill(::getpid(), SIGKILL);
                }
              }))
        ::_exit(99);
      auto archiver = MakeZipArchiver();
      bool ok = true;
      for (const std::string& a : archives) {
        std::string messages, reason;
        if (begun) {
          archiver->BeginAdd(a, {{"NEW.DIZ", "FILE_ID.DIZ"}});
        } else {
          ok = archiver->Add(a, {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                             &reason) &&
               ok;
        }
      }
      for (const AddOutcome& outcome : archiver->FinishAdds())
        ok = outcome.added && ok;
      ok = archiver->FlushDirectory(".").empty() && ok;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  // An uninterrupted round first, which every archive holds after it.
  int status = run(0, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // What each archive holds: the round that last reached it.
  std::vector<std::string> held(archives.size(), "1\nROUND 0\r\n");
  const int kill_ats[] = {5, 9, 13, 17};
  for (int round = 1; round <= 4; ++round) {
    status = run(round, kill_ats[round - 1]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99)
      GTEST_SKIP() << "no seccomp notifications here";
    EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << " was not killed";
    const std::string label = "round " + std::to_string(round);
    const std::string after = "1\nROUND " + std::to_string(round) + "\r\n";
    int old_ones = 0, new_ones = 0;
    for (size_t i = 0; i < archives.size(); ++i) {
      const std::string& a = archives[i];
      std::string out;
      EXPECT_EQ(0, Shell("unzip -tq " + a + " > /dev/null && zipinfo -1 " + a +
                             " | grep -c '^FILE_ID.DIZ$' && unzip -p " + a +
                             " FILE_ID.DIZ",
                         &out))
          << label << ": " << a << " is damaged";
      old_ones += out == held[i];
      new_ones += out == after;
      EXPECT_TRUE(out == held[i] || out == after) << label << ": " << a << "\n"
                                                  << out;
      held[i] = out;
    }
    EXPECT_EQ(new_ones, kill_ats[round - 1] - 1) << label;
    EXPECT_EQ(old_ones, 21 - kill_ats[round - 1]) << label;
    // The nameless new versions went with the process. A kill between the
    // link of a new version and its rename leaves a name: a whole archive,
    // never a part of one.
    std::string now = Listing();
    if (now != listing) {
      std::string extra;
      Shell("ls -A | grep '^\\.VESKAR-.*\\.TMP$'", &extra);
      std::istringstream names(extra);
      for (std::string name; std::getline(names, name);) {
        EXPECT_EQ(0, Shell("unzip -tq '" + name + "' > /dev/null"))
            << label << ": " << name;
        ::unlink(name.c_str());
      }
      EXPECT_EQ(listing, Listing()) << label << ": a file was left behind";
    }
  }
  for (size_t i = 0; i < archives.size(); ++i)
    EXPECT_EQ(WithoutDiz(old_dumps[i]), WithoutDiz(Dump(archives[i])))
        << archives[i];
}

TEST(ZipArchiverTest, AKillAmongManyPendingCommitsLeavesEveryArchiveWhole) {
  ExpectAKillAmongManyLeavesEveryArchiveWhole(false);
}

TEST(ZipArchiverTest, AKillAmongManyBegunUpdatesLeavesEveryArchiveWhole) {
  ExpectAKillAmongManyLeavesEveryArchiveWhole(true);
}

// Updates begun with BeginAdd: each file to add is read before BeginAdd
// returns (it is removed right after), and FinishAdds gives the outcomes
// in the order begun, each with what Add would have said: updated,
// unchanged when the archive holds that FILE_ID.DIZ already, a refusal
// with its reason. Updates of one archive are made one after the other,
// the later seeing what the earlier wrote.
TEST(ZipArchiverTest, BegunUpdatesKeepTheirOrderAndTheirOutcomes) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("for i in 1 2 3 4 5 6; do zip -q A$i.ZIP A.TXT; done && "
                     "zip -q RO.ZIP A.TXT && chmod a-w RO.ZIP && "
                     "printf 'not a zip' > BAD.ZIP"));
  std::vector<std::string> old_dumps;
  for (int i = 1; i <= 6; ++i)
    old_dumps.push_back(Dump("A" + std::to_string(i) + ".ZIP"));
  struct Step {
    const char* archive;
    const char* diz;
    bool added;
    ArchiveChange change;
    const char* reason;
  } steps[] = {
      {"A1.ZIP", "one\r\n", true, ArchiveChange::kUpdated, ""},
      {"BAD.ZIP", "two\r\n", false, ArchiveChange::kUpdated, nullptr},
      {"A2.ZIP", "three\r\n", true, ArchiveChange::kUpdated, ""},
      {"A1.ZIP", "one\r\n", true, ArchiveChange::kUnchanged, ""},
      {"A3.ZIP", "four\r\n", true, ArchiveChange::kUpdated, ""},
      {"A1.ZIP", "five\r\n", true, ArchiveChange::kUpdated, ""},
      {"A4.ZIP", "six\r\n", true, ArchiveChange::kUpdated, ""},
      {"A5.ZIP", "seven\r\n", true, ArchiveChange::kUpdated, ""},
      {"A6.ZIP", "eight\r\n", true, ArchiveChange::kUpdated, ""},
      {"A1.ZIP", "nine\r\n", true, ArchiveChange::kUpdated, ""},
  };
  const bool root = ::geteuid() == 0;
  auto archiver = MakeZipArchiver();
  // The member is written without a shell: a child forked while updates
  // are being made holds their locked descriptors until it runs its
  // program, and a later update of the same archive would find it locked.
  for (const Step& step : steps) {
    dir.Write("X.DIZ", step.diz);
    archiver->BeginAdd(step.archive, {{"X.DIZ", "FILE_ID.DIZ"}});
    ASSERT_EQ(0, ::unlink("X.DIZ"));
  }
  if (!root) {
    archiver->BeginAdd("RO.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}});
  }
  std::vector<AddOutcome> outcomes = archiver->FinishAdds();
  ASSERT_EQ(outcomes.size(), std::size(steps) + (root ? 0 : 1));
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + step.archive);
    EXPECT_EQ(outcomes[i].added, step.added) << outcomes[i].reason;
    if (step.added) {
      EXPECT_EQ(outcomes[i].change, step.change);
    }
    if (step.reason) {
      EXPECT_EQ(outcomes[i].reason, step.reason);
    } else {
      EXPECT_NE(outcomes[i].reason, "");
    }
  }
  if (!root) {
    EXPECT_FALSE(outcomes.back().added);
    EXPECT_EQ(outcomes.back().reason, "archive is read-only");
  }
  EXPECT_TRUE(archiver->FinishAdds().empty());
  EXPECT_EQ(Lines(archiver->FlushDirectory(".")), "");
  // Each archive holds its old entries and the last FILE_ID.DIZ given it.
  const char* last[] = {"nine", "three", "four", "six", "seven", "eight"};
  for (int i = 1; i <= 6; ++i) {
    const std::string archive = "A" + std::to_string(i) + ".ZIP";
    std::string out;
    EXPECT_EQ(0, Shell("unzip -tq " + archive + " > /dev/null && unzip -p " +
                           archive + " FILE_ID.DIZ",
                       &out))
        << archive;
    EXPECT_EQ(out, std::string(last[i - 1]) + "\r\n") << archive;
    EXPECT_EQ(WithoutDiz(old_dumps[i - 1]), WithoutDiz(Dump(archive)))
        << archive;
  }
  EXPECT_EQ(dir.Read("BAD.ZIP"), "not a zip");
}

TEST(ZipArchiverTest, ManyArchivesAddedThenOneFlush) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("for i in $(seq 100 149); do zip -q Z$i.ZIP A.TXT "
                     "file_id.diz; done"));
  std::map<int, std::string> old_dumps;  // a few in full, each its own
  for (int i = 100; i < 150; i += 10)
    old_dumps[i] = Dump("Z" + std::to_string(i) + ".ZIP");
  const std::string listing = Listing();
  auto archiver = MakeZipArchiver();
  for (int i = 100; i < 150; ++i) {
    std::string messages, reason;
    EXPECT_TRUE(archiver->Add(dir.path() + "/Z" + std::to_string(i) + ".ZIP",
                              {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages, &reason))
        << i << ": " << reason;
  }
  EXPECT_TRUE(archiver->FlushDirectory(dir.path()).empty());
  EXPECT_EQ(listing, Listing());
  // Every one sound with the new description once; a few in full.
  for (int i = 100; i < 150; ++i) {
    std::string name = "Z" + std::to_string(i) + ".ZIP", out;
    EXPECT_EQ(0, Shell("unzip -tq " + name + " > /dev/null && zipinfo -1 " +
                           name + " | grep -c '^FILE_ID.DIZ$' && unzip -p " +
                           name + " FILE_ID.DIZ",
                       &out))
        << name;
    EXPECT_EQ(std::string("1\n") + kDiz, out) << name;
    if (old_dumps.count(i)) ExpectUpdated(name, old_dumps[i], name);
  }
}

// With empty_keeps_existing, an empty member leaves an archive that holds
// an entry of its place (any spelling) exactly as it is, reported kept; an
// archive without one still gets it, and a member with bytes replaces as
// ever.
TEST(ZipArchiverTest, AnEmptyMemberKeepsTheEntryOfItsPlace) {
  const struct {
    const char* what;
    const char* entries;  // of the old archive, besides A.TXT
    bool empty_keeps;
    const char* member;
    ArchiveChange want;
    const char* want_diz;  // what FILE_ID.DIZ extracts to afterwards
  } cases[] = {
      {"empty over its own", "file_id.diz", true, "EMPTY.DIZ",
       ArchiveChange::kKept, "old description\r\n"},
      {"empty, none to keep", "", true, "EMPTY.DIZ", ArchiveChange::kUpdated,
       ""},
      {"a description over its own", "file_id.diz", true, "NEW.DIZ",
       ArchiveChange::kUpdated, kDiz},
      {"empty over its own, policy off", "file_id.diz", false, "EMPTY.DIZ",
       ArchiveChange::kUpdated, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeSources(dir);
    dir.Write("EMPTY.DIZ", "");
    ASSERT_EQ(0, Shell(std::string("zip -q Z.ZIP A.TXT ") + c.entries));
    const std::string before = dir.Read("Z.ZIP");
    ArchiverPolicy policy;
    policy.empty_keeps_existing = c.empty_keeps;
    auto archiver = MakeZipArchiver(policy);
    std::string messages, reason;
    EXPECT_TRUE(archiver->Add(dir.path() + "/Z.ZIP",
                              {{c.member, "FILE_ID.DIZ"}}, &messages, &reason))
        << c.what << ": " << reason;
    EXPECT_EQ(archiver->last_change(), c.want) << c.what;
    EXPECT_TRUE(archiver->FlushDirectory(dir.path()).empty()) << c.what;
    if (c.want == ArchiveChange::kKept) {
      EXPECT_EQ(dir.Read("Z.ZIP"), before) << c.what;
      EXPECT_EQ(messages, "") << c.what;
    }
    std::string diz;
    Shell("unzip -p Z.ZIP FILE_ID.DIZ file_id.diz", &diz);
    EXPECT_EQ(diz, c.want_diz) << c.what;
  }
}

// Archives of two folders updated by turns, each folder flushed once: the
// new versions are made in their own archive's folder, whichever folder the
// one before was in, and nothing is left in either.
TEST(ZipArchiverTest, ArchivesOfTwoFoldersByTurns) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("mkdir ONE TWO && for d in ONE TWO; do for i in 1 2 3 "
                     "4; do zip -q $d/Z$i.ZIP A.TXT file_id.diz; done; done"));
  std::string listings;
  Shell("ls -A ONE TWO", &listings);
  auto archiver = MakeZipArchiver();
  for (int i = 1; i <= 4; ++i) {
    for (const char* folder : {"ONE", "TWO"}) {
      std::string name =
                      std::string(folder) + "/Z" + std::to_string(i) + ".ZIP",
                  messages, reason;
      EXPECT_TRUE(
          archiver->Add(name, {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages, &reason))
          << name << ": " << reason;
    }
  }
  EXPECT_TRUE(archiver->FlushDirectory("ONE").empty());
  EXPECT_TRUE(archiver->FlushDirectory("TWO").empty());
  std::string after;
  Shell("ls -A ONE TWO", &after);
  EXPECT_EQ(listings, after);
  for (const char* folder : {"ONE", "TWO"}) {
    for (int i = 1; i <= 4; ++i) {
      std::string name =
                      std::string(folder) + "/Z" + std::to_string(i) + ".ZIP",
                  out;
      EXPECT_EQ(0, Shell("unzip -tq " + name + " > /dev/null && unzip -p " +
                             name + " FILE_ID.DIZ",
                         &out))
          << name;
      EXPECT_EQ(kDiz, out) << name;
    }
  }
}

// A folder moved away between two updates and another made under its name:
// the second update goes to the archive now under that name, not to the
// moved folder's, and the moved one keeps its first update only.
TEST(ZipArchiverTest, AFolderReplacedBetweenUpdatesIsTakenAnew) {
  ScratchDir dir;
  MakeSources(dir);
  ASSERT_EQ(0, Shell("mkdir AREA && zip -q AREA/Z.ZIP A.TXT && printf "
                     "'second\\r\\n' > SECOND.DIZ"));
  auto archiver = MakeZipArchiver();
  std::string messages, reason;
  ASSERT_TRUE(archiver->Add("AREA/Z.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}},
                            &messages, &reason))
      << reason;
  ASSERT_EQ(0, Shell("mv AREA MOVED && mkdir AREA && zip -q AREA/Z.ZIP A.TXT"));
  ASSERT_TRUE(archiver->Add("AREA/Z.ZIP", {{"SECOND.DIZ", "FILE_ID.DIZ"}},
                            &messages, &reason))
      << reason;
  EXPECT_TRUE(archiver->FlushDirectory("AREA").empty());
  EXPECT_TRUE(archiver->FlushDirectory("MOVED").empty());
  std::string now, moved;
  EXPECT_EQ(0, Shell("unzip -p AREA/Z.ZIP FILE_ID.DIZ", &now));
  EXPECT_EQ("second\r\n", now);
  EXPECT_EQ(0, Shell("unzip -p MOVED/Z.ZIP FILE_ID.DIZ", &moved));
  EXPECT_EQ(kDiz, moved);
}

// A second Add to an archive whose commit is pending waits for it, however
// the archive is named, and so builds on the committed version. A hard link
// is not another name for it but a second archive: both are refused, as
// they were.
TEST(ZipArchiverTest, AddsToOneArchiveInARowBuildOnEachOther) {
  struct Spelling {
    const char* label;
    std::string second;  // the archive as the second Add names it
    bool linked;         // LINK.ZIP is a hard link to T.ZIP
  };
  ScratchDir dir;
  const Spelling spellings[] = {
      {"the same name", "T.ZIP", false},
      {"another path to it",
       dir.path() + "/../" + BaseNameOf(dir.path()) + "/./T.ZIP", false},
      {"a hard link to it", "LINK.ZIP", true},
  };
  for (const Spelling& c : spellings) {
    MakeSources(dir);
    ASSERT_EQ(0, Shell(std::string("rm -f T.ZIP LINK.ZIP && zip -q T.ZIP "
                                   "A.TXT file_id.diz && ") +
                       (c.linked ? "ln T.ZIP LINK.ZIP && " : "") +
                       "printf 'FIRST\\r\\n' > FIRST.DIZ"));
    const std::string old_dump = Dump("T.ZIP");
    const FileState before = StateOf(dir, "T.ZIP");
    auto archiver = MakeZipArchiver();
    std::string messages, reason;
    if (c.linked) {
      for (const char* name : {"T.ZIP", "LINK.ZIP"}) {
        EXPECT_FALSE(archiver->Add(name, {{"NEW.DIZ", "FILE_ID.DIZ"}},
                                   &messages, &reason))
            << c.label << ": " << name;
        EXPECT_EQ("2 hard links; updating would split them", reason)
            << c.label << ": " << name;
      }
      EXPECT_TRUE(archiver->FlushDirectory(".").empty()) << c.label;
      EXPECT_TRUE(before == StateOf(dir, "T.ZIP")) << c.label;
      EXPECT_TRUE(before == StateOf(dir, "LINK.ZIP")) << c.label;
      EXPECT_EQ("", messages) << c.label;
      continue;
    }
    ASSERT_TRUE(archiver->Add("T.ZIP", {{"FIRST.DIZ", "FILE_ID.DIZ"}},
                              &messages, &reason))
        << c.label << ": " << reason;
    EXPECT_TRUE(archiver->Add(c.second, {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                              &reason))
        << c.label << ": " << reason;
    EXPECT_TRUE(archiver->FlushDirectory(".").empty()) << c.label;
    ExpectUpdated(c.second, old_dump, c.label);
  }
}

// The last step of an update fails after Add has returned true: the system
// calls of that step are made to fail in a child. FlushDirectory of the
// directory, however it is spelt, reports it; the archive is as it was and
// no temporary file is left.
TEST(ZipArchiverTest, ALateFailureIsReportedByTheFlush) {
  struct LateCase {
    const char* label;
    std::vector<int> calls;
    int error;
    const char* reason;
  };
  const LateCase cases[] = {
      {"fsync fails",
       {SYS_fsync},
       EIO,
       "could not be written to disk: Input/output error"},
      {"fsync finds the disk full", {SYS_fsync}, ENOSPC, "disk full"},
      {"the new version's mode cannot be set",
       {SYS_fchmod},
       EIO,
       "cannot set the permissions: Input/output error"},
      {"link finds the disk full", {SYS_linkat}, ENOSPC, "disk full"},
      {"rename fails",
       {
#ifdef SYS_rename
           SYS_rename,
#endif
           SYS_renameat, SYS_renameat2},
       EIO,
       "cannot replace the archive: Input/output error"},
  };
  for (const LateCase& c : cases) {
    ScratchDir dir;
    MakeSources(dir);
    ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT B.BIN && mkdir SUB"));
    FileState before = StateOf(dir, "T.ZIP");
    std::string listing = Listing();
    ChildResult child = InChild([&](std::string* report) {
      if (FilterSystemCalls(c.calls, SECCOMP_RET_ERRNO | c.error) < 0)
        return 99;
      auto archiver = MakeZipArchiver();
      std::string messages, reason;
      if (!archiver->Add("T.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                         &reason)) {
        *report = "Add failed: " + reason;
        return 1;
      }
      // Another directory has none of it; a second flush has none left.
      *report = Lines(archiver->FlushDirectory("SUB")) + "--\n";
      *report += Lines(archiver->FlushDirectory(dir.path() + "/.")) + "--\n";
      *report += Lines(archiver->FlushDirectory(dir.path()));
      return 0;
    });
    if (child.status == 99) GTEST_SKIP() << "no seccomp here";
    EXPECT_EQ(0, child.status) << c.label << ": " << child.reason;
    EXPECT_EQ(std::string("--\nT.ZIP: ") + c.reason + "\n--\n", child.reason)
        << c.label;
    EXPECT_TRUE(before == StateOf(dir, "T.ZIP")) << c.label;
    EXPECT_EQ(listing, Listing()) << c.label << ": a file was left behind";
  }
}

// Another program changes the archive after it was vetted and before its
// commit: replaces it, or changes what its new version was given of it
// (mode, attributes, links). The commit refuses, leaving the other
// program's work in place. The worker's fsync is held by a seccomp
// notification while the change is made.
TEST(ZipArchiverTest, AnArchiveChangedBeforeItsCommitIsLeftAlone) {
  struct ChangeCase {
    const char* label;
    const char* change;     // shell commands run while the commit waits
    const char* now_holds;  // whose bytes, owner and time T.ZIP has after
    mode_t mode;            // and its permissions
    bool sets_attribute;    // needs user extended attributes
  };
  const ChangeCase cases[] = {
      {"replaced by another file", "mv OTHER.ZIP T.ZIP", "OTHER.ZIP", 0640,
       false},
      {"its mode changed", "chmod 600 T.ZIP", "T.ZIP", 0600, false},
      {"an extended attribute set, its time as it was",
       "touch -r T.ZIP STAMP && python3 -c \"import os; "
       "os.setxattr('T.ZIP', 'user.test', b'new')\" && touch -r STAMP T.ZIP",
       "T.ZIP", 0644, true},
      {"a hard link made", "ln T.ZIP LINK.ZIP", "T.ZIP", 0644, false},
  };
  const std::string missing = AttributesMissing();
  for (const ChangeCase& c : cases) {
    if (c.sets_attribute && !missing.empty()) continue;
    ScratchDir dir;
    MakeSources(dir);
    ASSERT_EQ(0, Shell("zip -q T.ZIP A.TXT B.BIN && zip -q OTHER.ZIP A.TXT && "
                       "chmod 644 T.ZIP && chmod 640 OTHER.ZIP"));
    const FileState held = StateOf(dir, c.now_holds);
    ChildResult child = InChild([&](std::string* report) {
      // The first fsync is the commit's.
      if (!SuperviseSystemCalls({SYS_fsync},
                                [&c, changed = false](auto&) mutable {
                                  if (!changed) Shell(c.change);
                                  changed = true;
                                }))
        return 99;
      auto archiver = MakeZipArchiver();
      std::string messages, reason;
      if (!archiver->Add("T.ZIP", {{"NEW.DIZ", "FILE_ID.DIZ"}}, &messages,
                         &reason)) {
        *report = "Add failed: " + reason;
        return 1;
      }
      *report = Lines(archiver->FlushDirectory("."));
      return 0;
    });
    if (child.status == 99) GTEST_SKIP() << "no seccomp notifications here";
    EXPECT_EQ(0, child.status) << c.label << ": " << child.reason;
    EXPECT_EQ(
        "T.ZIP: the archive was replaced or changed by another program before "
        "its update was committed; left as it is\n",
        child.reason)
        << c.label;
    // As the other program left it: the bytes, owner and time it had, the
    // mode it was given.
    FileState now = StateOf(dir, "T.ZIP");
    EXPECT_TRUE(held.bytes == now.bytes) << c.label << ": bytes changed";
    EXPECT_EQ(c.mode, now.mode & 07777)
        << c.label << std::oct << ": mode " << now.mode;
    now.mode = held.mode;
    now.extended = held.extended;
    EXPECT_TRUE(held == now) << c.label << ": " << Attributes(now);
    std::string left;
    Shell("ls -A | grep -c VESKAR", &left);
    EXPECT_EQ("0\n", left) << c.label;
  }
  if (!missing.empty()) GTEST_SKIP() << missing << "; its case was not run";
}

// With nothing handed over, every directory has no failures to report,
// the current one by its empty name and a missing one alike.
TEST(ZipArchiverTest, FlushDirectoryTakesAnyDirectory) {
  ScratchDir dir;
  auto archiver = MakeZipArchiver();
  EXPECT_TRUE(archiver->FlushDirectory(dir.path()).empty());
  EXPECT_TRUE(archiver->FlushDirectory("").empty());
  EXPECT_TRUE(archiver->FlushDirectory(dir.path() + "/missing").empty());
}

}  // namespace
}  // namespace veskar
