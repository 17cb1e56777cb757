#include "base/case_blind_names.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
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

// A run changes the same few names of a folder over and over (the
// description file, the batch, the archive) among many it never touches.
// Against a plain model (each name's twins in the order added, keyed by its
// capitals), every lookup stays right through a long sweep of drops and
// adds of the same and of different names, twins among them, across the
// rebuilds of the table.
TEST(CaseBlindNames, AnswersAsAModelThroughManyDropsAndAdds) {
  // A pool small enough that names come back, with case twins.
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "F" + std::to_string(i) + ".zip";
    pool.push_back(name);
    if (i % 4 == 0) pool.push_back(Upper(name));
    if (i % 8 == 0) pool.push_back("f" + std::to_string(i) + ".ZIP");
  }
  pool.push_back("FILE_ID.DIZ");
  pool.push_back("file_id.diz");

  struct Sweep {
    const char* what;
    size_t untouched;  // names added first and never changed
    // The share, in percent, of the changes made to one name alone, as the
    // insertion drops and adds its FILE_ID.DIZ for each archive.
    int same_name_percent;
  } sweeps[] = {
      {"different names", 0, 0},
      {"one name most of the time", 0, 90},
      {"among many untouched names", 3000, 50},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    CaseBlindNames names;
    std::map<std::string, std::vector<std::string>> model;
    const auto add = [&](const std::string& name) {
      names.Add(name);
      model[Upper(name)].push_back(name);
    };
    for (size_t i = 0; i < sweep.untouched; ++i)
      add("KEEP" + std::to_string(i) + ".ARJ");
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
      const bool same =
          static_cast<int>(random() % 100) < sweep.same_name_percent;
      const std::string& name =
          same ? pool[pool.size() - 2] : pool[random() % pool.size()];
      if (random() % 2) {
        add(name);
      } else {
        names.Drop(name);
        std::erase(model[Upper(name)], name);
      }
      // Every so often, each name of the pool looked up in another case.
      if (step % 500 != 0 && !same) continue;
      const std::string& asked = same ? name : pool[random() % pool.size()];
      const std::string looked_for = step % 3 ? Upper(asked) : asked;
      const std::vector<std::string>& want = model[Upper(asked)];
      ASSERT_EQ(Twins(names, looked_for), want)
          << "step " << step << ", looking for " << looked_for;
      std::string best = "none";
      for (const std::string& twin : want)
        if (twin == looked_for ||
            (best != looked_for && (best == "none" || twin < best)))
          best = twin;
      ASSERT_EQ(Found(names, names.Find(looked_for)), best)
          << "step " << step << ", looking for " << looked_for;
      ASSERT_EQ(Found(names, names.FindAny(looked_for)),
                want.empty() ? "none" : want.front())
          << "step " << step << ", looking for " << looked_for;
    }
    size_t live = 0;
    for (const auto& [capitals, twins] : model) live += twins.size();
    EXPECT_EQ(names.size(), live);
    for (size_t i = 0; i < sweep.untouched; ++i) {
      const std::string kept = "KEEP" + std::to_string(i) + ".ARJ";
      ASSERT_EQ(Found(names, names.FindExact(kept)), kept);
    }
  }
}

}  // namespace
}  // namespace veskar
