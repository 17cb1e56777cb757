// Whole runs over an area of today's names: long ones, ones with blanks in
// quotes, several points, the bytes DOS refused, in any letter case, read
// back with Info-ZIP's unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/veskar_binary.h"
#include "support/zip_fixture.h"

namespace veskar {
namespace {

struct Archive {
  std::string on_disk;
  std::string listed;  // the name field as the list writes it
  std::string text;
};

const std::vector<Archive>& Area() {
  static const std::vector<Archive> area = {
      {"GAME.ZIP", "GAME.ZIP", "An 8.3 name, as ever."},
      {"longname_utility.zip", "longname_utility.zip", "A long name."},
      {"Doom_Shareware_1.9.zip", "Doom_Shareware_1.9.zip", "Two points."},
      {"My Game v1.2.zip", "\"My Game v1.2.zip\"", "Blanks, in quotes."},
      // Found whatever the case on disk.
      {"mixed Case Name.Zip", "\"MIXED CASE NAME.ZIP\"", "Any case."},
      {"lower.zip", "LOWER.ZIP", "Lower case on disk."},
      {"a;b+c.zip", "a;b+c.zip", "Bytes DOS refused."},
  };
  return area;
}

// The list of the area in each format; a long name pushes the fields of a
// format of fixed columns right.
std::string ListOf(const std::string& format) {
  std::string list;
  for (const Archive& a : Area()) {
    std::string field = a.listed;
    if (format != "/DEF" && field.size() < 12) field.resize(12, ' ');
    if (format == "/DEF") list += field + " " + a.text + "\r\n";
    if (format == "/SF")
      list += field + "    48213  03-04-95  " + a.text + "\r\n";
    if (format == "/PCB")
      list += field + "    48213  03-04-95 " + a.text + "\r\n" +
              std::string(31, ' ') + "| More.\r\n";
  }
  return list;
}

// The area the ticket names, and more of its kind, in /DEF, /SF and /PCB:
// every archive updated, none absent, none unlisted.
TEST(LongNamesE2eTest, EveryArchiveOfAnyNameIsUpdated) {
  for (const std::string format : {"/DEF", "/SF", "/PCB"}) {
    ScratchDir dir;
    dir.Write("FILES.BBS", ListOf(format));
    for (const Archive& a : Area()) MakeZip(a.on_disk, {{"README.TXT", "x"}});

    BinaryRun run = RunBinary("-q -r - FILES.BBS " + format);
    EXPECT_EQ(run.status, 0) << format << ": " << run.err;
    EXPECT_EQ(run.err, "") << format;
    std::string report;
    int line = 0;
    for (const Archive& a : Area()) {
      report +=
          "updated\t" + a.on_disk + "\tline " + std::to_string(++line) + "\n";
      if (format == "/PCB") ++line;
    }
    EXPECT_EQ(run.out, report) << format;
    const std::string more = format == "/PCB" ? "  More. " : " ";
    for (const Archive& a : Area()) {
      EXPECT_EQ(Unzip(a.on_disk, "FILE_ID.DIZ"), a.text + more + "\r\n")
          << format << " " << a.on_disk;
      EXPECT_EQ(Unzip(a.on_disk, "README.TXT"), "x") << a.on_disk;
    }
    // The working list holds the whole names; only it and the list stay.
    if (format == "/DEF") {
      EXPECT_EQ(dir.Read("FILELIST.DOC"),
                "GAME.ZIP     An 8.3 name, as ever.\r\n"
                "longname_utility.zip A long name.\r\n"
                "Doom_Shareware_1.9.zip Two points.\r\n"
                "\"My Game v1.2.zip\" Blanks, in quotes.\r\n"
                "\"MIXED CASE NAME.ZIP\" Any case.\r\n"
                "LOWER.ZIP    Lower case on disk.\r\n"
                "a;b+c.zip    Bytes DOS refused.\r\n");
    }
    std::string left;
    Shell("ls | grep -v -i '\\.zip$'", &left);
    EXPECT_EQ(left, "FILELIST.DOC\nFILES.BBS\n") << format;
  }
}

// An outside interpreter gets TEMP.BAT with a name that holds a blank in
// double quotes; a name it could misread is still not passed to it.
TEST(LongNamesE2eTest, AnOutsideInterpreterGetsQuotedNames) {
  ScratchDir dir;
  dir.Write("FILES.BBS",
            "\"My Game v1.2.zip\" A game.\r\n"
            "longname_utility.zip A tool.\r\n"
            "a;b.zip Misread by a shell.\r\n");
  for (const char* name :
       {"My Game v1.2.zip", "longname_utility.zip", "a;b.zip"})
    MakeZip(name, {{"README.TXT", "x"}});
  // A POSIX shell standing in for COMMAND.COM: it keeps each TEMP.BAT and
  // runs its lines, PKZIP as Info-ZIP's zip.
  dir.Write("SHELL.SH",
            "#!/bin/sh\n"
            "[ \"$1\" = /C ] || exit 1\n"
            "run() {\n"
            "  case \"$1\" in\n"
            "    '@ECHO OFF') ;;\n"
            "    DIR*) ls | grep -i '\\.zip$' | sort > ZIPNAME.DOC ;;\n"
            "    REN*) set -f; set -- $1; mv \"$2\" \"$3\" ;;\n"
            "    PKZIP*) eval \"zip -q ${1#PKZIP -A }\" ;;\n"
            "    TEMP.BAT) cat TEMP.BAT >> ../BATCHES\n"
            "      tr -d '\\r' < TEMP.BAT | sed 's/> NUL$/>\\/dev\\/null/' |\n"
            "        while IFS= read -r l; do run \"$l\" || exit 1; done ;;\n"
            "    *) exit 1 ;;\n"
            "  esac\n"
            "}\n"
            "run \"$2\"\n");
  ::chmod("SHELL.SH", 0755);
  Shell("mkdir area && mv FILES.BBS *.zip area/");

  BinaryRun run = RunBinary("-q -r - -C area FILES.BBS /DEF",
                            "COMSPEC=" + dir.path() + "/SHELL.SH");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out,
            "updated\tarea/My Game v1.2.zip\tline 1\n"
            "updated\tarea/longname_utility.zip\tline 2\n"
            "skipped\tarea/a;b.zip\tline 3: a name the command interpreter "
            "could misread\n");
  EXPECT_EQ(dir.Read("BATCHES"),
            "@ECHO OFF\r\nREN 1.TXT FILE_ID.DIZ\r\n"
            "PKZIP -A \"My Game v1.2.zip\" FILE_ID.DIZ > NUL\r\n"
            "@ECHO OFF\r\nREN 2.TXT FILE_ID.DIZ\r\n"
            "PKZIP -A longname_utility.zip FILE_ID.DIZ > NUL\r\n");
  EXPECT_EQ(Unzip("area/My Game v1.2.zip", "FILE_ID.DIZ"), "A game. \r\n");
  EXPECT_EQ(Unzip("area/longname_utility.zip", "FILE_ID.DIZ"), "A tool. \r\n");
  EXPECT_EQ(Unzip("area/a;b.zip", "FILE_ID.DIZ"), "");
}

}  // namespace
}  // namespace veskar
