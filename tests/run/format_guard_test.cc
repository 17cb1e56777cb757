#include "run/format_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace veskar {
namespace {

// A look written compactly: "empty", "none", or the field and "first" when
// it is the first word.
std::string Shown(const DescriptionLook& look) {
  if (look.empty) return "empty";
  const char* names[] = {"none", "date", "time", "size", "counter"};
  std::string shown = names[static_cast<int>(look.field)];
  if (look.field_first) shown += " first";
  return shown;
}

// What the first words of a description show: the fields of another
// layout, whole or cut by a reading at a fixed column, and the text of a
// description that only looks like one.
TEST(LookOfTest, FindsTheFieldsOfAnotherLayoutInTheFirstWords) {
  struct Case {
    const char* description;
    const char* look;
  } cases[] = {
      {"", "empty"},
      {" \t ", "empty"},
      {"Decompiler for 4DOS batch files", "none"},
      // Dates: one or two digits of month and day, two or four of year,
      // one separator throughout.
      {"12/15/2010 06:34 PM  11258 Bytes", "date first"},
      {"3-4-95 release", "date first"},
      {"03/04-95 release", "none"},
      {"03/04/995 release", "none"},
      {"4/1995 10:12 PM 48213 Bytes", "time"},
      // Times: minutes of two digits, AM or PM attached or apart.
      {"10:12 PM  TED", "time first"},
      {"9:05am TED", "time first"},
      {"10:12:33 TED", "none"},
      // Sizes carry their unit; a bare number is the description's own.
      {"48213 Bytes TED", "size first"},
      {"48,213 bytes TED", "size first"},
      {"48K TED", "size first"},
      {"48 KB TED", "size first"},
      {"1.5MB of fonts", "none"},
      {"100 games for your board", "none"},
      {"48213 100 games", "none"},
      {"5  Sysop toolkit", "none"},
      {"Bytes TED v1.2", "none"},
      // Download counters, blanks allowed inside the brackets.
      {"[12] TED", "counter first"},
      {"[ 3] TED", "counter first"},
      {"[beta] TED", "none"},
      // What a cut at a fixed column leaves before a field, and how far in
      // one still counts.
      {"M  13785 Bytes  4DECOMP.EXE", "size"},
      {"48213  03-02-95  Three classic", "date"},
      {"TED v1.2 03/04/95 release", "date"},
      {"TED editor v1.2 03/04/95", "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(LookOf(c.description)), c.look) << c.description;
}

}  // namespace
}  // namespace veskar
