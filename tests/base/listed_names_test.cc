#include "base/listed_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/case_blind_names.h"

namespace veskar {
namespace {

// The names that equal `name` but for case, in the order visited.
std::vector<std::string> Twins(const ListedNames& listed,
                               std::string_view name) {
  std::vector<std::string> got;
  listed.ForEachTwin(name, CaseBlindHash(name), [&](uint32_t i) {
    got.emplace_back(listed.Name(i));
    return true;
  });
  return got;
}

// The line a lookup found, by its place among the lines added.
std::string Found(const ListedNames& listed, const std::vector<uint32_t>& added,
                  uint32_t i) {
  if (i == ListedNames::kNone) return "none";
  const auto at = std::find(added.begin(), added.end(), i);
  if (at == added.end()) return "no index given";
  return std::to_string(at - added.begin()) + ":" + std::string(listed.Name(i));
}

// Each answer of ListedNames over a folder's table must be the one it gives
// with no table at all, where every line is a name of its own.
TEST(ListedNames, AnswersAsTheLinesAloneWouldWhateverTheFolderHolds) {
  struct Case {
    std::vector<std::string> folder, lines;
    std::string looked_for;
    std::vector<std::string> twins;
    std::string find_any, find;
  } cases[] = {
      {{"GAME.ZIP"},
       {"GAME.ZIP"},
       "game.zip",
       {"GAME.ZIP"},
       "0:GAME.ZIP",
       "0:GAME.ZIP"},
      // A name the folder holds and the listing lacks (a listing cut short)
      // is not listed.
      {{"GAME.ZIP", "TOOL.ZIP"}, {"GAME.ZIP"}, "TOOL.ZIP", {}, "none", "none"},
      {{"GAME.ZIP"}, {}, "GAME.ZIP", {}, "none", "none"},
      // A line the folder lacks is listed all the same.
      {{}, {"GONE.ZIP"}, "gone.zip", {"GONE.ZIP"}, "0:GONE.ZIP", "0:GONE.ZIP"},
      // The folder's spelling differs: the line's is the name.
      {{"game.zip"},
       {"GAME.ZIP"},
       "Game.Zip",
       {"GAME.ZIP"},
       "0:GAME.ZIP",
       "0:GAME.ZIP"},
      // A line given twice is two names, in the order given.
      {{"GAME.ZIP"},
       {"GAME.ZIP", "GAME.ZIP"},
       "game.zip",
       {"GAME.ZIP", "GAME.ZIP"},
       "0:GAME.ZIP",
       "0:GAME.ZIP"},
      // Twins in the order of the lines, not of the folder; the marks and
      // the own names mixed. Find takes the exact one, else the smallest.
      {{"b.zip", "B.ZIP", "B.zip"},
       {"B.zip", "x.zip", "B.ZIP", "b.Zip", "b.zip"},
       "b.zip",
       {"B.zip", "B.ZIP", "b.Zip", "b.zip"},
       "0:B.zip",
       "4:b.zip"},
      {{"b.zip", "B.ZIP", "B.zip"},
       {"B.zip", "x.zip", "B.ZIP", "b.Zip", "b.zip"},
       "b.ZIP",
       {"B.zip", "B.ZIP", "b.Zip", "b.zip"},
       "0:B.zip",
       "2:B.ZIP"},
      // Five twins: more than a lookup keeps in place.
      {{"a.zip", "A.ZIP", "A.zip", "a.ZIP", "A.Zip"},
       {"A.Zip", "a.ZIP", "A.zip", "A.ZIP", "a.zip"},
       "a.Zip",
       {"A.Zip", "a.ZIP", "A.zip", "A.ZIP", "a.zip"},
       "0:A.Zip",
       "3:A.ZIP"},
  };
  for (const Case& c : cases) {
    CaseBlindNames folder;
    for (const std::string& name : c.folder) folder.Add(name);
    ListedNames over_folder(&folder), alone;
    std::vector<uint32_t> added_over_folder, added_alone;
    for (const std::string& line : c.lines) {
      added_over_folder.push_back(over_folder.Add(line));
      added_alone.push_back(alone.Add(line));
    }
    std::string what = "looking for '" + c.looked_for + "' in lines";
    for (const std::string& line : c.lines) what += " '" + line + "'";
    what += " of folder";
    for (const std::string& name : c.folder) what += " '" + name + "'";
    for (const ListedNames* listed : {&over_folder, &alone}) {
      const bool over = listed == &over_folder;
      const std::vector<uint32_t>& added =
          over ? added_over_folder : added_alone;
      const std::string which = what + (over ? " (over the table)" : "");
      EXPECT_EQ(Twins(*listed, c.looked_for), c.twins) << which;
      EXPECT_EQ(
          Found(*listed, added,
                listed->FindAny(c.looked_for, CaseBlindHash(c.looked_for))),
          c.find_any)
          << which;
      EXPECT_EQ(Found(*listed, added, listed->Find(c.looked_for)), c.find)
          << which;
      // Each line's index names it, below Indices, apart from the others'.
      for (size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(listed->Name(added[i]), c.lines[i]) << which;
        EXPECT_LT(added[i], listed->Indices()) << which;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(added[i], added[j]) << which;
      }
    }
  }
}

}  // namespace
}  // namespace veskar
