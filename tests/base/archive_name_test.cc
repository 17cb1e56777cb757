#include "base/archive_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/working_list.h"
#include "stop_of.h"

namespace veskar {
namespace {

// The name field of an entry line, as every format and the working list
// read it.
TEST(ArchiveName, ReadNameField) {
  const struct {
    std::string line;
    NameEnd ends;
    std::string name;
    size_t end;
    bool quoted;
  } cases[] = {
      {"GAME.ZIP  A game", NameEnd::kBlank, "GAME.ZIP", 8, false},
      {"longname_utility.zip A tool", NameEnd::kBlank, "longname_utility.zip",
       20, false},
      {"ted.zip  03/04/1995", NameEnd::kBlank, "ted.zip", 7, false},
      {"NOBLANK", NameEnd::kBlank, "NOBLANK", 7, false},
      {"", NameEnd::kBlank, "", 0, false},
      {" GAME.ZIP x", NameEnd::kBlank, "", 0, false},
      // A tab ends a name only where the list parts its fields with tabs.
      {"ted.zip\t03/04/95 x", NameEnd::kBlank, "ted.zip\t03/04/95", 16, false},
      {"ted.zip\t03/04/95 x", NameEnd::kBlankOrTab, "ted.zip", 7, false},
      // Quotes hold a name with its blanks, closed before a blank or the
      // line's end.
      {"\"My Game v1.2.zip\" A game", NameEnd::kBlank, "My Game v1.2.zip", 18,
       true},
      {"\"My Game v1.2.zip\"", NameEnd::kBlank, "My Game v1.2.zip", 18, true},
      {"\" lead.zip\"  x", NameEnd::kBlank, " lead.zip", 11, true},
      {"\"A B.ZIP\"\t03/04/95", NameEnd::kBlankOrTab, "A B.ZIP", 9, true},
      // Quotes that do not close so are no quoted name: the name runs to the
      // first blank, and keeps its quote, which no archive's name holds.
      {"\"My Game v1.2.zip A game", NameEnd::kBlank, "\"My", 3, false},
      {"\"My Game\"v1.zip x", NameEnd::kBlank, "\"My", 3, false},
      {"\"A B.ZIP\"\t03/04/95 x", NameEnd::kBlank, "\"A", 2, false},
  };
  for (const auto& c : cases) {
    NameField field = ReadNameField(c.line, c.ends);
    EXPECT_EQ(field.name, c.name) << Shown(c.line);
    EXPECT_EQ(field.end, c.end) << Shown(c.line);
    EXPECT_EQ(field.quoted, c.quoted) << Shown(c.line);
  }
}

TEST(ArchiveName, ColumnsPushed) {
  EXPECT_EQ(ColumnsPushed("GAME.ZIP    48213", 12), 0u);
  EXPECT_EQ(ColumnsPushed("ABCDEFGH.ZIP 48213", 12), 0u);
  EXPECT_EQ(ColumnsPushed("ABCDEFGHI.ZIP 48213", 12), 1u);
  EXPECT_EQ(ColumnsPushed("longname_utility.zip    48213", 12), 8u);
  EXPECT_EQ(ColumnsPushed("\"My Game v1.2.zip\"    48213", 12), 6u);
  EXPECT_EQ(ColumnsPushed("\"A B.ZIP\"   48213", 12), 0u);
  EXPECT_EQ(ColumnsPushed("", 12), 0u);
}

TEST(ArchiveName, WhatANameMayHold) {
  const struct {
    std::string name;
    const char* refusal;  // null: a name
  } cases[] = {
      {"GAME.ZIP", nullptr},
      {"My Game v1.2.zip", nullptr},
      {"Doom_Shareware_1.9.zip", nullptr},
      // The bytes DOS refused are a Linux name's like any other.
      {"A;B+C,D=E[F]G:H<I>J|K%L.ZIP", nullptr},
      {"Caf\xC3\xA9.zip", nullptr},
      {"D\x7F.ZIP", nullptr},
      {std::string(251, 'n') + ".zip", nullptr},
      {std::string(252, 'n') + ".zip", "a name of more than 255 bytes"},
      {"A\x1B.ZIP", "a control byte in its name"},
      {std::string("A\0B.ZIP", 7), "a control byte in its name"},
      {"A\tB.ZIP", "a control byte in its name"},
      {"http://x/A.ZIP", "a / in its name"},
      {"A\\B.ZIP", "a \\ in its name"},
      {"\"My", "a double quote in its name"},
  };
  for (const auto& c : cases) {
    const char* refusal = NameRefusal(c.name);
    EXPECT_EQ(refusal ? std::string(refusal) : "(a name)",
              c.refusal ? std::string(c.refusal) : "(a name)")
        << Shown(c.name);
  }
}

// Where an archiver's command takes options, a word is one only when no
// name could be meant: an archive -y.ARJ is a name, -A and -x are not.
TEST(ArchiveName, ReadsAsOption) {
  const struct {
    const char* word;
    bool option;
  } cases[] = {
      {"-A", true},      {"/A", true},       {"-x", true},  {"/y.ARJ", true},
      {"-y.ARJ", false}, {"-rf.ZIP", false}, {"-.", false}, {"GAME.ZIP", false},
      {"A-B", false},    {"NOEXT", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadsAsOption(c.word), c.option) << c.word;
}

// What an outside interpreter is not handed: a name it could read as more
// than one, and one its archiver would read as a pattern or options. A
// blank passes (the batch quotes the name), as does a "-" past the start.
TEST(ArchiveName, OutsideInterpreterRefusal) {
  constexpr const char* kMisread =
      "a name the command interpreter could misread";
  constexpr const char* kPattern =
      "a name with * or ? or a leading - is not handed to an outside "
      "interpreter";
  const struct {
    std::string name;
    const char* refusal;  // null: handed over
  } cases[] = {
      {"GAME.ZIP", nullptr},
      {"My Game v1.2.zip", nullptr},
      {"A-B.ZIP", nullptr},
      {"a,b+c=d.zip", nullptr},
      {"a;b.zip", kMisread},
      {"`mktemp`.ZIP", kMisread},
      {"&x&.ZIP", kMisread},
      {"100%.ZIP", kMisread},
      {"A\x7F.ZIP", kMisread},
      {"*.ZIP", kPattern},
      {"GAME?.ZIP", kPattern},
      {"-rf.ZIP", kPattern},
      {"-y.ARJ", kPattern},
      // Either reason refuses it; the misreading is told first.
      {"-a;b.ZIP", kMisread},
  };
  for (const auto& c : cases) {
    const char* refusal = OutsideInterpreterRefusal(c.name);
    EXPECT_EQ(refusal ? std::string(refusal) : "(handed over)",
              c.refusal ? std::string(c.refusal) : "(handed over)")
        << Shown(c.name);
  }
}

TEST(ArchiveName, NameFieldTextQuotesANameWithABlank) {
  EXPECT_EQ(NameFieldText("GAME.ZIP"), "GAME.ZIP");
  EXPECT_EQ(NameFieldText("longname_utility.zip"), "longname_utility.zip");
  EXPECT_EQ(NameFieldText("My Game v1.2.zip"), "\"My Game v1.2.zip\"");
  // Written so, each reads back as the same name.
  for (const char* name : {"GAME.ZIP", "My Game v1.2.zip", " lead.zip"})
    EXPECT_EQ(ReadNameField(NameFieldText(name) + " x").name, name) << name;
}

TEST(ArchiveName, ArchiveNamePath) {
  const struct {
    std::string given;
    std::string want;  // the path, or the error stop's message
  } cases[] = {
      {"GAME.ZIP", "GAME.ZIP"},
      {"Doom_Shareware_1.9.zip", "DOOM_SHAREWARE_1.9.ZIP"},
      {"My Game v1.2.zip", "MY GAME V1.2.ZIP"},
      {"a;b+c.zip", "A;B+C.ZIP"},
      {"SUB\\x.zip", "SUB/X.ZIP"},
      {std::string(255, 'n'), std::string(255, 'N')},
      {"SUB\\" + std::string(255, 'n'), "SUB/" + std::string(255, 'N')},
      {std::string(256, 'n'), "Bad file name"},
      {"", "Bad file name or number"},
      {"A\x01.ZIP", "Bad file name"},
      {"A\"B.ZIP", "Bad file name"},
      {"*.ZIP", "Bad file name"},
      {"A?.ZIP", "Bad file name"},
  };
  for (const auto& c : cases) {
    std::string got;
    std::string stop = StopOf([&] { got = ArchiveNamePath(c.given); });
    EXPECT_EQ(stop == "no stop" ? got : stop, c.want) << Shown(c.given);
    // The form that only answers gives the same path or the same words.
    std::string path = "untouched";
    const std::optional<Error> refusal = TryArchiveNamePath(c.given, &path);
    EXPECT_EQ(refusal ? MessageOf(*refusal) : path, c.want) << Shown(c.given);
    if (refusal) {
      EXPECT_EQ(path, "untouched") << Shown(c.given);
    }
  }
}

// The working list's readers take the name field whole and the description
// behind it; the lines of 8.3 names read as they always did.
TEST(ArchiveName, WorkingListLines) {
  const struct {
    std::string line;
    std::string name;
    std::string description;
  } cases[] = {
      {"GAME.ZIP     A game", "GAME.ZIP", "A game"},
      {"ABCDEFGH.ZIP Twelve ", "ABCDEFGH.ZIP", "Twelve "},
      // A short name followed by other fields in the name field: column 14
      // on is the description.
      {"ted.zip  03/ 13 Bytes", "ted.zip", "13 Bytes"},
      {"             no name", "", "no name"},
      {"GAME.ZIP", "GAME.ZIP", ""},
      {"longname_utility.zip A utility", "longname_utility.zip", "A utility"},
      {"ABCDEFGHI.ZIP Thirteen", "ABCDEFGHI.ZIP", "Thirteen"},
      {"\"My Game v1.2.zip\" A game", "My Game v1.2.zip", "A game"},
      {"\"A B.ZIP\"    x", "A B.ZIP", "x"},
      {"longname_utility.zip", "longname_utility.zip", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WorkingListName(c.line), c.name) << Shown(c.line);
    EXPECT_EQ(WorkingListDescription(c.line), c.description) << Shown(c.line);
  }
}

}  // namespace
}  // namespace veskar
