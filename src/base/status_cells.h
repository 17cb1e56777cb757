// The cells of the status box that the stages write into: every row and
// column where anything is shown while the box is up.
#pragma once

namespace veskar::box {

constexpr int kFileTypeRow = 6;
constexpr int kFileTypeColumn = 25;
constexpr int kConvertingRow = 10;
constexpr int kCheckingRow = 11;
constexpr int kMakingRow = 12;
constexpr int kInsertingRow = 13;
constexpr int kPercentColumn = 31;
constexpr int kStatusColumn = 40;
constexpr int kNotesColumn = 49;
// Where the cursor waits for the prompt after a complete run.
constexpr int kFinalRow = 22;
// The first row below the box.
constexpr int kBelowBoxRow = 16;

}  // namespace veskar::box
