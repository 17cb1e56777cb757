#include "base/number.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/error_stop.h"

namespace veskar {
namespace {

constexpr int kSignificant = 7;

// The exact decimal digits of |x| (a float converts to double exactly, and
// its decimal expansion has at most 120 significant digits) and the power of
// ten of the first one.
void ExactDigits(float x, std::string* digits, int* exponent) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%.120e",
                std::fabs(static_cast<double>(x)));
  std::string text(buffer);
  size_t e = text.find('e');
  *exponent = std::atoi(text.c_str() + e + 1);
  digits->clear();
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.') digits->push_back(text[i]);
}

}  // namespace

std::string NumberText(float x) {
  // Only an out-of-range calculation gives an infinity or NaN; it has no
  // text form.
  if (!std::isfinite(x)) throw ErrorStop(Error::kOverflow, where::kNumber);
  std::string out(1, x < 0 ? '-' : ' ');
  if (x == 0) return out + "0 ";
  // A whole number of at most seven digits (a line number, a count) is
  // its digits, exactly: the common case, without the exact expansion.
  if (const float whole = std::fabs(x);
      whole < 1e7f && whole == std::trunc(whole))
    return out.append(std::to_string(static_cast<int32_t>(whole))) + " ";

  std::string all;
  int power;  // power of ten of the first digit
  ExactDigits(x, &all, &power);
  std::string digits = all.substr(0, kSignificant);
  if (all[kSignificant] >= '5') {
    // Raise the seventh digit, carrying to the left.
    int i = kSignificant - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++power;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const int n = static_cast<int>(digits.size());
  const int e = power - (n - 1);  // |x| = digits * 10^e
  if (std::abs(e) <= 7 && e + n <= 7) {
    if (e >= 0) {
      out += digits;
      out.append(static_cast<size_t>(e), '0');
    } else if (n + e > 0) {
      out.append(digits, 0, n + e);
      out += '.';
      out.append(digits, n + e);
    } else {
      out += '.';
      out.append(static_cast<size_t>(-(n + e)), '0');
      out += digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", power < 0 ? '-' : '+',
                  std::abs(power));
    out += exponent;
  }
  return out + " ";
}

int64_t ToWhole(float x) {
  // nearbyint rounds halves to even in the default rounding mode.
  double whole = std::nearbyint(static_cast<double>(x));
  if (!(whole >= -9.2e18 && whole <= 9.2e18))
    throw ErrorStop(Error::kOverflow, where::kNumber);
  return static_cast<int64_t>(whole);
}

float Divide(float a, float b) {
  if (b == 0) {
    throw ErrorStop(a == 0 ? Error::kOverflow : Error::kDivisionByZero,
                    where::kNumber);
  }
  return a / b;
}

float Percent(float done, float total) {
  float hundredfold = done * 100.0f;
  return std::floor(Divide(hundredfold, total));
}

}  // namespace veskar
