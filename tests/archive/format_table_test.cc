// The table of formats against what the sources say of it elsewhere: the
// packages ./dev installs for the tests, and the formats' tables of the
// README and the manual. A format added to the table and not to them, or
// one whose program changed, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/format_record.h"
#include "support/scratch_dir.h"

namespace veskar {
namespace {

// Checks hand-kept texts against the rows of FormatRecords(): the package list in the dev script,
// a Markdown table and a man page list. Source() loads a text, LinesOf() and Split() cut it up,
// and each test looks in the pieces for what a record's facts say. The dev test goes through every
// record, the other two only through those Shown() picks. Matching is literal, so the marker lines
// and separators are part of what the texts must keep. The tests share no state.
std::string Source(const std::string& name) {
  const std::string text =
      ReadFile(std::string(VESKAR_SOURCE_DIR) + "/" + name);
  // An EXPECT because an ASSERT cannot stand in a function that returns a value; with empty text
  // the caller's own ASSERT then ends the test.
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// Blank lines are kept, but a final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Neighbouring separators give empty parts, and empty text gives one empty part. The separator
// must not be empty, or `at` would never advance.
std::vector<std::string> Split(const std::string& text,
                               const std::string& separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return parts;
    at = end + separator.size();
  }
}

bool Holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The pointers refer to the table's own elements, so the table must outlive the result.
std::vector<const FormatRecord*> Shown() {
  std::vector<const FormatRecord*> shown;
  for (const FormatRecord& r : FormatRecords())
    if (r.shown) shown.push_back(&r);
  return shown;
}

TEST(FormatTableTest, DevInstallsEveryProgramThatWritesOrChecksAFormat) {
  const std::string dev = Source("dev");
  const size_t from = dev.find("packages=(");
  ASSERT_NE(from, std::string::npos);
  // The piece still begins with "packages=(", so the first package counts only if a space or
  // newline parts it from the bracket. The first ")" ends the list, even one inside a shell
  // comment.
  const std::string list = dev.substr(from, dev.find(')', from) - from);
  std::vector<std::string> packages;
  for (std::string word : Split(list, " "))
    for (std::string part : Split(word, "\n"))
      if (!part.empty()) packages.push_back(part);
  for (const FormatRecord& r : FormatRecords()) {
    SCOPED_TRACE(std::string(r.facts.name));
    // Program and package are given together or not at all; one without the other fails.
    EXPECT_EQ(r.facts.program.empty(), r.facts.package.empty());
    if (!r.facts.package.empty()) {
      EXPECT_TRUE(Holds(packages, r.facts.package)) << r.facts.package;
    }
    if (!r.facts.checker_package.empty()) {
      EXPECT_TRUE(Holds(packages, r.facts.checker_package))
          << r.facts.checker_package;
    }
  }
}

// The README's table: "| ARJ | `arj` (arj) | `ARJ A -Y GAME2.ARJ ...` |",
// a row for one format or several ("RAR, ZOO, ACE"), another name of the
// same beside it (".tgz").
TEST(FormatTableTest, TheReadmeShowsEachFormatsProgramAndCommand) {
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  for (const std::string& line : LinesOf(Source("README.md"))) {
    if (line.starts_with("| Format | Its program")) {
      in_table = true;
      continue;
    }
    // Tested before the next line, which would take the "|---" rule for the end of the table.
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("| ")) break;
    // The last cell keeps its closing " |", which does no harm as the command is only searched
    // for. A " | " inside a cell would make a fourth cell and fail the count.
    std::vector<std::string> cells = Split(line.substr(2), " | ");
    ASSERT_EQ(cells.size(), 3u) << line;
    rows.push_back(cells);
  }
  ASSERT_FALSE(rows.empty());
  const std::vector<const FormatRecord*> shown = Shown();
  // The reverse direction: each name in the README must be a shown format, unless its leading dot
  // marks it as another name.
  for (const std::vector<std::string>& row : rows)
    for (const std::string& name : Split(row[0], ", "))
      EXPECT_TRUE(name.starts_with(".") ||
                  std::any_of(shown.begin(), shown.end(),
                              [&](const FormatRecord* r) {
                                return r->facts.name == name;
                              }))
          << "the README shows a format the table lacks: " << name;
  for (const FormatRecord* r : shown) {
    SCOPED_TRACE(std::string(r->facts.name));
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& cells) {
      return Holds(Split(cells[0], ", "), r->facts.name);
    });
    // Must be an ASSERT, since `row` is dereferenced next; the formats after this one then go
    // unchecked.
    ASSERT_NE(row, rows.end()) << "no row in the README";
    const std::string& program = (*row)[1];
    const std::string& command = (*row)[2];
    // The opening backtick ties the command to the start of a code span; its arguments follow, so
    // no closing one is expected.
    EXPECT_NE(command.find("`" + std::string(r->facts.dos_command)),
              std::string::npos)
        << command;
    if (r->format == ArchiveFormat::kZip) {
      EXPECT_EQ(program, "VESKAR's own writer");
    } else if (!r->writes()) {
      EXPECT_TRUE(program.starts_with("none")) << program;
    } else {
      // The closing bracket is left out, so more text may follow the package inside the brackets.
      EXPECT_NE(program.find("`" + std::string(r->facts.program) + "` (" +
                             std::string(r->facts.package)),
                std::string::npos)
          << program;
      if (!r->facts.checker.empty()) {
        EXPECT_NE(program.find("`" + std::string(r->facts.checker) + "` (" +
                               std::string(r->facts.checker_package) + ")"),
                  std::string::npos)
            << program;
      }
    }
  }
}

// The manual's list: after ".TP" the formats' names (".B ARJ",
// ".BR RAR \", \" ZOO \", \" ACE"), then the program in bold and its
// package in brackets, and TEMP.BAT's line.
TEST(FormatTableTest, TheManualShowsEachFormatsProgramAndCommand) {
  // `lines` keeps the raw lines for whole-line matches such as ".B arj"; `text` serves phrases
  // that may run over a line break.
  struct Item {
    std::vector<std::string> names;
    std::vector<std::string> lines;
    std::string text;  // the lines joined, "\-" read as "-"
  };
  std::vector<Item> items;
  bool in_list = false;
  for (const std::string& line : LinesOf(Source("doc/veskar.1"))) {
    if (line.starts_with("Each format, the program that writes it")) {
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    if (line == ".PP") break;
    if (line == ".TP") {
      items.emplace_back();
      continue;
    }
    if (items.empty()) continue;
    Item& item = items.back();
    if (item.names.empty()) {
      // Drops the macro: ".B ARJ" gives "ARJ". Without a space, npos + 1 wraps to 0 and the whole
      // line is the name.
      std::string names = line.substr(line.find(' ') + 1);
      for (std::string name : Split(names, " \", \" "))
        item.names.push_back(name);
      continue;
    }
    item.lines.push_back(line);
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i)
      if (!(line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-'))
        plain += line[i];
    // The added space keeps words of adjoining lines apart and lets a command at a line's end
    // match the search below, which wants a space after it.
    item.text += plain + " ";
  }
  ASSERT_FALSE(items.empty());
  for (const FormatRecord* r : Shown()) {
    SCOPED_TRACE(std::string(r->facts.name));
    auto item = std::find_if(items.begin(), items.end(), [&](const Item& i) {
      return Holds(i.names, r->facts.name);
    });
    ASSERT_NE(item, items.end()) << "no item in the manual";
    if (r->format == ArchiveFormat::kZip) {
      EXPECT_NE(item->text.find("own writer"), std::string::npos);
    } else if (!r->not_written.empty()) {
      EXPECT_NE(item->text.find(std::string(r->not_written)), std::string::npos)
          << item->text;
      // Skips the command check at the end of the loop, which for formats not written applies in
      // the README only.
      continue;
    } else if (!r->writes()) {
      EXPECT_NE(item->text.find("no free program writes"), std::string::npos)
          << item->text;
      continue;
    } else {
      EXPECT_TRUE(Holds(item->lines, ".B " + std::string(r->facts.program)));
      EXPECT_NE(item->text.find("(" + std::string(r->facts.package)),
                std::string::npos)
          << item->text;
      if (!r->facts.checker.empty()) {
        EXPECT_TRUE(Holds(item->lines, ".B " + std::string(r->facts.checker)));
        EXPECT_NE(
            item->text.find("(" + std::string(r->facts.checker_package) + ")"),
            std::string::npos)
            << item->text;
      }
    }
    EXPECT_NE(item->text.find(std::string(r->facts.dos_command) + " "),
              std::string::npos)
        << item->text;
  }
}

}  // namespace
}  // namespace veskar
