// No list content, however malformed, stops a converter or the archive check:
// only file failures do. Lists of random bytes, biased towards the bytes the
// line and column rules care about, go through every converter and the check.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/error_stop.h"
#include "base/text.h"
#include "convert/converters.h"
#include "convert/stage.h"

namespace veskar {
namespace {

// Joins up to 60 random pieces into a list, then runs that list through five converters, each
// followed by CheckArchives. A run passes when no ErrorStop comes out and each line left in
// FILELIST.DOC names one of the two archives present. Pieces are drawn whole, so names, dates and
// line ends turn up far more often than single random bytes would form them. A length of 0 gives
// an empty list, which must pass too.
std::string RandomList(std::mt19937& random) {
  static const std::string kPieces[] = {" ",
                                        "  ",
                                        "\r",
                                        "\n",
                                        "\r\n",
                                        "\x1A",
                                        std::string(1, '\0'),
                                        "\t",
                                        "\"",
                                        ",",
                                        "A.ZIP",
                                        "b.zip",
                                        "..\\C.ZIP",
                                        "|",
                                        "+",
                                        "48,213",
                                        "03/04/1995",
                                        "10:12",
                                        "PM",
                                        "[",
                                        "[12]",
                                        std::string(40, 'x'),
                                        "\xE1",
                                        "DESCRIPTION"};
  // Both bounds of the distribution are inclusive, hence the minus one: 24 pieces give the indexes
  // 0 to 23.
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 60);
  std::string list;
  for (int n = length(random); n > 0; --n) list += kPieces[piece(random)];
  return list;
}

TEST(MalformedListTest, NeverStopsTheConversionOrTheCheck) {
  using Converter = void (*)(Workplace&, std::string_view);
  const struct {
    const char* format;
    Converter convert;
  } converters[] = {{"/DEF", ConvertDefList},
                    {"/SF", ConvertSfList},
                    {"/PCB", ConvertPcbList},
                    {"/RBBS", ConvertRbbsList},
                    {"/DEF --extended", ConvertExtendedDefList}};
  // The fixed seed repeats the same lists on each run with the same standard library. All rounds
  // draw from this one generator, so a new piece or an extra draw changes the lists that follow.
  std::mt19937 random(1995);
  for (int round = 0; round < 300; ++round) {
    const std::string list = RandomList(random);
    for (const auto& c : converters) {
      // A new Stage for each converter keeps one format's working list out of the next one's
      // result, while all five see the same bytes.
      Stage s;
      s.dir.files["LIST"] = list;
      s.dir.files["A.ZIP"] = "PK";
      s.dir.files["B.ZIP"] = "PK";
      try {
        c.convert(s.w, "LIST");
        // The check must follow the conversion, because it filters the FILELIST.DOC just written.
        CheckArchives(s.w);
        // Whatever was kept names a present archive in its own name field.
        const std::string& kept = s.dir.files["FILELIST.DOC"];
        for (size_t at = 0, end; at < kept.size(); at = end + 2) {
          end = kept.find("\r\n", at);
          std::string line = kept.substr(at, end - at);
          std::string field = line.substr(0, 12);
          // With no blank in the field, find gives npos and the whole field is the name. Upper
          // lets an entry written b.zip count as B.ZIP.
          std::string name = Upper(field.substr(0, field.find(' ')));
          EXPECT_TRUE(name == "A.ZIP" || name == "B.ZIP")
              << c.format << " kept [" << line << "]";
        }
      } catch (const ErrorStop& stop) {
        // A failure added here does not end the test, so the other converters and rounds still
        // run. The round number tells which list to generate again.
        ADD_FAILURE() << c.format << " stopped with " << stop.what()
                      << " on a list of " << list.size() << " bytes (round "
                      << round << ")";
      }
    }
  }
}

}  // namespace
}  // namespace veskar
