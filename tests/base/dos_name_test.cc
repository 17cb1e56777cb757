#include "base/dos_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "stop_of.h"

namespace veskar {
namespace {

// The path a name becomes, or the words it is refused with: the same from
// the form that stops the run and from the one that only answers.
TEST(DosName, PathOrRefusal) {
  const struct {
    std::string given;
    Wildcards wildcards;
    std::string want;  // the path, or the error stop's message
  } cases[] = {
      {"game.zip", Wildcards::kRefused, "GAME.ZIP"},
      {"sub\\Game.Zip", Wildcards::kRefused, "SUB/GAME.ZIP"},
      {"..\\up.zip", Wildcards::kRefused, "../UP.ZIP"},
      {"*.zip", Wildcards::kAllowed, "*.ZIP"},
      {std::string(128, 'n'), Wildcards::kRefused, std::string(128, 'N')},
      {"", Wildcards::kRefused, "Bad file name or number"},
      {"", Wildcards::kAllowed, "Bad file name or number"},
      {std::string(129, 'n'), Wildcards::kRefused, "Bad file name"},
      {"a\x01.zip", Wildcards::kRefused, "Bad file name"},
      {"a+b.zip", Wildcards::kRefused, "Bad file name"},
      {"a|b.zip", Wildcards::kAllowed, "Bad file name"},
      {"a\"b.zip", Wildcards::kRefused, "Bad file name"},
      {"a.b.zip", Wildcards::kRefused, "Bad file name"},
      {"sub\\a.b.zip", Wildcards::kRefused, "Bad file name"},
      {"*.zip", Wildcards::kRefused, "Bad file name"},
      {"a?.zip", Wildcards::kRefused, "Bad file name"},
  };
  for (const auto& c : cases) {
    std::string thrown_path;
    const std::string stop =
        StopOf([&] { thrown_path = DosPath(c.given, c.wildcards); });
    EXPECT_EQ(stop == "no stop" ? thrown_path : stop, c.want) << Shown(c.given);

    std::string path = "untouched";
    const std::optional<Error> refusal =
        TryDosPath(c.given, c.wildcards, &path);
    EXPECT_EQ(refusal ? MessageOf(*refusal) : path, c.want) << Shown(c.given);
    // A refused name leaves the caller's path as it was.
    if (refusal) {
      EXPECT_EQ(path, "untouched") << Shown(c.given);
    }
  }
}

}  // namespace
}  // namespace veskar
