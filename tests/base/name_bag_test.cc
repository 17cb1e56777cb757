#include "base/name_bag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veskar {
namespace {

TEST(NameBag, CountsAndFindsNamesWhateverTheirCase) {
  struct Case {
    std::vector<std::string> added;
    size_t distinct;
    std::vector<std::string> held, not_held;
  } cases[] = {
      {{}, 0, {}, {"GAME.ZIP", ""}},
      {{"GAME.ZIP"}, 1, {"GAME.ZIP", "game.zip", "Game.Zip"}, {"GAME.ZI"}},
      // Twins differing in case are one name, however many and in whatever
      // order they come.
      {{"game.zip", "GAME.ZIP", "UTIL.ZIP", "Game.zip", "util.zip"},
       2,
       {"gAmE.zIp", "UTIL.zip"},
       {"GAMES.ZIP"}},
      // A name that only begins another is another name.
      {{"AB.ZIP", "AB.ZIPX", "AB.ZI"}, 3, {"ab.zipx", "ab.zi"}, {"AB.Z"}},
      // Only a to z have a case: code page 437 letters stay themselves.
      {{"\x80.ZIP", "\x87.ZIP"}, 2, {"\x80.zip"}, {"\x81.ZIP"}},
      // A long name is compared whole, past its first eight bytes.
      {{"DESCRIPTION-OF-A-GAME.ZIP", "description-of-a-game.zip",
        "DESCRIPTION-OF-A-GAME.ZIQ"},
       2,
       {"Description-Of-A-Game.Ziq"},
       {"DESCRIPTION-OF-A-GAME.ZI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.added));
    NameBag bag;
    for (const std::string& name : c.added) bag.Add(name);
    EXPECT_EQ(bag.size(), c.added.size());
    EXPECT_EQ(bag.Distinct(), c.distinct);
    for (const std::string& name : c.held) EXPECT_TRUE(bag.Holds(name)) << name;
    for (const std::string& name : c.not_held)
      EXPECT_FALSE(bag.Holds(name)) << name;
  }
}

TEST(NameBag, NamesAddedAfterALookupAreFoundToo) {
  NameBag bag;
  bag.Reserve(4, 64);
  bag.Add("ONE.ZIP");
  EXPECT_FALSE(bag.Holds("TWO.ZIP"));
  bag.Add("two.zip");
  bag.Add("ONE.zip");
  EXPECT_TRUE(bag.Holds("TWO.ZIP"));
  EXPECT_EQ(bag.Distinct(), 2u);
  bag.Clear();
  EXPECT_EQ(bag.Distinct(), 0u);
  EXPECT_FALSE(bag.Holds("ONE.ZIP"));
  bag.Add("THREE.ZIP");
  EXPECT_TRUE(bag.Holds("three.zip"));
}

// A list that names one archive thousands of times in every case: each
// name's twins lie together, so one name is counted, and a name of
// another case among them is still found.
TEST(NameBag, ThousandsOfTwinsAreOneName) {
  NameBag bag;
  const std::string name = "ABCDEFGH.ZIP";
  for (unsigned variant = 0; variant < 4096; ++variant) {
    std::string twin = name;
    for (size_t i = 0; i < 8; ++i)
      if (variant >> i & 1) twin[i] = static_cast<char>(twin[i] - 'A' + 'a');
    bag.Add(twin);
    bag.Add(variant % 2 ? "OTHER.ZIP" : "other.zip");
  }
  EXPECT_EQ(bag.Distinct(), 2u);
  EXPECT_TRUE(bag.Holds("abcdEFGH.zip"));
  EXPECT_FALSE(bag.Holds("ABCDEFGI.ZIP"));
}

}  // namespace
}  // namespace veskar
