#include "base/case_blind_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace veskar {
namespace {

// The names that equal `name` but for case, in the order visited.
std::vector<std::string> Twins(const CaseBlindNames& names,
                               std::string_view name) {
  std::vector<std::string> got;
  names.ForEachTwin(name, [&](uint32_t i) {
    got.emplace_back(names.Name(i));
    return true;
  });
  return got;
}

std::string Found(const CaseBlindNames& names, uint32_t i) {
  return i == CaseBlindNames::kNone ? "none" : std::string(names.Name(i));
}

TEST(CaseBlindNames, LooksNamesUpWhateverTheCase) {
  struct Case {
    std::vector<std::string> added, dropped;
    std::string looked_for;
    std::vector<std::string> twins;
    std::string find, find_exact;
  } cases[] = {
      {{"GAME.ZIP"}, {}, "game.zip", {"GAME.ZIP"}, "GAME.ZIP", "none"},
      {{"GAME.ZIP"}, {}, "GAME.ZIP", {"GAME.ZIP"}, "GAME.ZIP", "GAME.ZIP"},
      {{"GAME.ZIP"}, {}, "GAME.ARJ", {}, "none", "none"},
      // Twins come in the order added; an exact one is preferred, else the
      // smallest in byte order.
      {{"game.zip", "GAME.ZIP", "Game.Zip"},
       {},
       "gAME.ZIP",
       {"game.zip", "GAME.ZIP", "Game.Zip"},
       "GAME.ZIP",
       "none"},
      {{"game.zip", "GAME.ZIP"},
       {},
       "game.zip",
       {"game.zip", "GAME.ZIP"},
       "game.zip",
       "game.zip"},
      // Only the letters A to Z have a case: code page 437 bytes do not.
      {{"\x80.ZIP"}, {}, "\x87.ZIP", {}, "none", "none"},
      {{"GAME.ZIP"}, {"GAME.ZIP"}, "GAME.ZIP", {}, "none", "none"},
      // Dropping takes the exact name only, every copy of it.
      {{"GAME.ZIP", "game.zip", "GAME.ZIP"},
       {"GAME.ZIP"},
       "Game.zip",
       {"game.zip"},
       "game.zip",
       "none"},
      {{"GAME.ZIP"},
       {"game.zip"},
       "GAME.ZIP",
       {"GAME.ZIP"},
       "GAME.ZIP",
       "GAME.ZIP"},
      {{""}, {}, "", {""}, "", ""},
  };
  for (const Case& c : cases) {
    CaseBlindNames names;
    for (const std::string& name : c.added) names.Add(name);
    for (const std::string& name : c.dropped) names.Drop(name);
    std::string what = "looking for '" + c.looked_for + "' among";
    for (const std::string& name : c.added) what += " '" + name + "'";
    for (const std::string& name : c.dropped) what += " less '" + name + "'";
    EXPECT_EQ(Twins(names, c.looked_for), c.twins) << what;
    EXPECT_EQ(Found(names, names.Find(c.looked_for)), c.find) << what;
    EXPECT_EQ(Found(names, names.FindExact(c.looked_for)), c.find_exact)
        << what;
    EXPECT_EQ(names.FindAny(c.looked_for) == CaseBlindNames::kNone,
              c.twins.empty())
        << what;
  }
}

// A table of many names, growing, dropping and growing again, keeps every
// name and its value, and lookups between the additions see all added so
// far.
TEST(CaseBlindNames, KeepsEveryNameThroughGrowthAndDrops) {
  CaseBlindNames names;
  names.Reserve(10, 100);
  const auto name_of = [](int i) { return "F" + std::to_string(i) + ".zip"; };
  for (int i = 0; i < 5000; ++i) {
    names.Add(name_of(i), static_cast<uint8_t>(i % 16));
    if (i % 997 == 0) {
      ASSERT_NE(names.FindAny(name_of(i / 2)), names.kNone);
    }
  }
  for (int i = 0; i < 5000; i += 2) names.Drop(name_of(i));
  for (int i = 5000; i < 9000; ++i)
    names.Add(name_of(i), static_cast<uint8_t>(i % 16));
  EXPECT_EQ(names.size(), 2500u + 4000u);
  for (int i = 0; i < 9000; ++i) {
    const uint32_t at = names.FindExact(Upper(name_of(i)));
    EXPECT_EQ(at, names.kNone) << "exactly " << Upper(name_of(i));
    const uint32_t found = names.Find(Upper(name_of(i)));
    if (i < 5000 && i % 2 == 0) {
      EXPECT_EQ(found, names.kNone) << name_of(i) << " was dropped";
      continue;
    }
    ASSERT_NE(found, names.kNone) << name_of(i);
    EXPECT_EQ(names.Name(found), name_of(i));
    EXPECT_EQ(names.Tag(found), i % 16) << name_of(i);
  }
  size_t visited = 0;
  names.ForEach([&](uint32_t) { ++visited; });
  EXPECT_EQ(visited, names.size());
}

}  // namespace
}  // namespace veskar
