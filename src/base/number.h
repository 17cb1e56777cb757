// Numbers. Every counter, bound and percentage is a single-precision value;
// whole numbers for positions, counts and the screen come from it by the
// conversions below.
#pragma once

#include <cstdint>
#include <string>

namespace veskar {

// The text form of `x`: a sign place (blank or minus), at most seven
// significant digits, plain or exponent form, and always one trailing blank.
// 1 gives " 1 ", 0.5 gives " .5 ", 1e7 gives " 1E+07 ". An infinity or NaN
// is the error stop "Overflow".
std::string NumberText(float x);

// To the nearest whole number, halves to the even neighbour (2.5 -> 2,
// 3.5 -> 4); "Overflow" beyond the range of a 64-bit integer.
int64_t ToWhole(float x);

// `a` / `b` in single precision: "Division by zero" for a non-zero `a` over
// 0, "Overflow" for 0 / 0.
float Divide(float a, float b);

// A progress value: floor(done * 100 / total), computed in single precision,
// multiplication first. 1 of 3 gives 33, 2 of 3 gives 66.
float Percent(float done, float total);

}  // namespace veskar
