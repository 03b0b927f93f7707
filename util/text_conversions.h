// Character classes and number conversions shared by the library's text readers.
#ifndef KARDEL_UTIL_TEXT_CONVERSIONS_H
#define KARDEL_UTIL_TEXT_CONVERSIONS_H

#include <cmath>
#include <limits>

// The white space of the C locale: blank, tab, line feed, vertical tab, form feed, carriage
// return. Bytes of 128 and above are never blank, whatever locale the calling program set.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// value rounded to single precision as the hardware does, written out so that a value beyond the
// float range becomes the largest float or an infinity without an out-of-range conversion.
inline float to_float(double value) {
  constexpr double float_max = std::numeric_limits<float>::max();
  constexpr double rounds_to_infinity = 0x1.ffffffp+127;  // FLT_MAX and half of its last step
  if (std::isfinite(value) && std::fabs(value) > float_max) {
    const float top = std::fabs(value) < rounds_to_infinity
                          ? std::numeric_limits<float>::max()
                          : std::numeric_limits<float>::infinity();
    return value < 0 ? -top : top;
  }
  return static_cast<float>(value);
}

#endif
