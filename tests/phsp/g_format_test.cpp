// Tests of the "%G" formatter with exponents of at least three digits.
#include "g_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The usual %G rules pick the form: at precision 6, 123456 stays plain, but 1234567 has exponent 6
// and becomes 1.23457E+006.
TEST(GFormat, WidensTheExponentToThreeDigits) {
  const struct {
    double value;
    // Padding counts the widened exponent: 1E+006 gets nine blanks at width 15, and longer text is
    // never cut. INF and NAN are padded too.
    int width, precision;
    const char* text;
  } cases[] = {
      {1e6, 0, 6, "1E+006"},
      {0.00001, 0, 6, "1E-005"},
      {1.5e-5, 0, 6, "1.5E-005"},
      {1234567, 0, 6, "1.23457E+006"},
      {123456, 0, 6, "123456"},
      {1e100, 0, 6, "1E+100"},
      {-2.5e-300, 0, 6, "-2.5E-300"},
      {32000, 0, 6, "32000"},
      {-32000, 0, 6, "-32000"},
      {0, 0, 6, "0"},
      {1.667, 10, 4, "     1.667"},
      {1e6, 15, 6, "         1E+006"},
      {-1e6, 10, 4, "   -1E+006"},
      {12345.6, 10, 4, "1.235E+004"},
      {1.5, 2, 4, "1.5"},
      {123456789, 3, 4, "1.235E+008"},
      {HUGE_VAL, 10, 4, "       INF"},
      {-HUGE_VAL, 0, 6, "-INF"},
      {std::nan(""), 6, 6, "   NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g_format(c.value, c.width, c.precision), c.text) << c.value;
  }
}

}  // namespace
