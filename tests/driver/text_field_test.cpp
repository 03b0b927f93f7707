// Tests of the dump file's 24-character text fields: worked values, ties, boundaries and samples.
#include "text_field.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"
#include "vector_kernels.h"

namespace {

using vector_kernels::default_kernels;
using vector_kernels::kernel_set;
using vector_kernels::use_kernels;

std::string field(double value) {
  char out[TEXT_FIELD_WIDTH];
  format_text_field(out, value);
  return std::string(out, TEXT_FIELD_WIDTH);
}

std::string field(float value) {
  char out[TEXT_FIELD_WIDTH];
  format_text_field(out, value);
  return std::string(out, TEXT_FIELD_WIDTH);
}

// The field as glibc's exact "%.15e" gives the digits, laid out on its own terms: the body (sign,
// mantissa, D and a two-digit exponent, or a longer exponent without the D) right-aligned.
std::string reference_field(double value) {
  std::string body;
  if (std::isnan(value)) {
    body = "NaN";
  } else if (std::isinf(value)) {
    body = value < 0 ? "-Infinity" : "Infinity";
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%.15e", std::fabs(value));
    const std::string printed = text;
    const std::size_t e = printed.find('e');
    const std::string exponent = printed.substr(e + 1);
    body = (std::signbit(value) ? "-" : "") + printed.substr(0, e) +
           (exponent.size() == 3 ? "D" : "") + exponent;
  }
  return std::string(TEXT_FIELD_WIDTH - body.size(), ' ') + body;
}

struct float_case {
  float value;
  const char* expected;
};

struct double_case {
  double value;
  const char* expected;
};

const float FLOAT_INFINITY = std::numeric_limits<float>::infinity();

// The documented examples of the text encoding, plus float32 boundaries and exact ties.
const float_case FLOAT_CASES[] = {
    {0.1f, "   1.000000014901161D-01"},
    {1.0e-5f, "   9.999999747378752D-06"},
    {0.6f, "   6.000000238418579D-01"},
    {0.8f, "   8.000000119209290D-01"},
    {-3.3f, "  -3.299999952316284D+00"},
    {1.0f, "   1.000000000000000D+00"},
    {0.0f, "   0.000000000000000D+00"},
    {-0.0f, "  -0.000000000000000D+00"},
    {1.0e-40f, "   9.999946101114760D-41"},
    {FLT_MAX, "   3.402823466385289D+38"},
    {-FLT_MAX, "  -3.402823466385289D+38"},
    {FLOAT_INFINITY, "                Infinity"},
    {-FLOAT_INFINITY, "               -Infinity"},
    {std::numeric_limits<float>::quiet_NaN(), "                     NaN"},
    {-std::numeric_limits<float>::quiet_NaN(), "                     NaN"},
    {float_from_bits(0x7F800001), "                     NaN"},  // signalling
    {float_from_bits(0x00000001), "   1.401298464324817D-45"},  // smallest subnormal
    {float_from_bits(0x007FFFFF), "   1.175494210692441D-38"},  // largest subnormal
    {float_from_bits(0x00800000), "   1.175494350822288D-38"},  // smallest normal
    {16777216.0f, "   1.677721600000000D+07"},
    {1.0e16f, "   1.000000027256422D+16"},
    {1.5f, "   1.500000000000000D+00"},
    {-2.25f, "  -2.250000000000000D+00"},
    {100.0f, "   1.000000000000000D+02"},
    {6.0f, "   6.000000000000000D+00"},
    // 8192001 / 2^13 = 1000.0001220703125: the 17th digit is a 5 with nothing after it, and the
    // even 16th digit stays; 8192003 / 2^13 ends ...09375 and the odd digit rounds up.
    {8192001.0f / 8192.0f, "   1.000000122070312D+03"},
    {-8192003.0f / 8192.0f, "  -1.000000366210938D+03"},
};

// Values only a float64 can hold: three-digit exponents, float64 extremes and ties.
const double_case DOUBLE_CASES[] = {
    {22.0, "   2.200000000000000D+01"},
    {11.0, "   1.100000000000000D+01"},
    {-11.0, "  -1.100000000000000D+01"},
    {-0.0, "  -0.000000000000000D+00"},
    {0.1, "   1.000000000000000D-01"},
    {1.0e-5, "   1.000000000000000D-05"},
    {1.0e100, "   1.000000000000000+100"},
    {-1.0e-100, "  -1.000000000000000-100"},
    {DBL_MAX, "   1.797693134862316+308"},
    {DBL_MIN, "   2.225073858507201-308"},
    {double_from_bits(1), "   4.940656458412465-324"},
    {1.0e99, "   1.000000000000000D+99"},
    {1000000000000000.5, "   1.000000000000000D+15"},
    {1000000000000001.5, "   1.000000000000002D+15"},
    {123456789012345678.0, "   1.234567890123457D+17"},
    {std::numeric_limits<double>::infinity(), "                Infinity"},
    {-std::numeric_limits<double>::infinity(), "               -Infinity"},
    {std::numeric_limits<double>::quiet_NaN(), "                     NaN"},
};

TEST(TextField, FloatValuesGiveTheirFieldOnBothPaths) {
  for (const float_case& c : FLOAT_CASES) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(field(c.value), c.expected);
    EXPECT_EQ(field(static_cast<double>(c.value)), c.expected);
    EXPECT_EQ(reference_field(static_cast<double>(c.value)), c.expected);
  }
}

TEST(TextField, DoubleValuesGiveTheirField) {
  for (const double_case& c : DOUBLE_CASES) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(field(c.value), c.expected);
    EXPECT_EQ(reference_field(c.value), c.expected);
  }
}

// Compares both paths with the reference for each float32 bit pattern, and the fields written
// eight at a time on every path of format_text_fields and format_text_fields_at the processor has
// (the patterns in turn, the last eight padded from the first); reports the first few mismatches.
void expect_floats_match(const std::vector<uint32_t>& patterns) {
  int reported = 0;
  std::size_t mismatches = 0;
  std::vector<std::string> expected(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const float value = float_from_bits(patterns[i]);
    expected[i] = reference_field(static_cast<double>(value));
    const std::string fast = field(value);
    const std::string general = field(static_cast<double>(value));
    if (fast != expected[i] || general != expected[i]) {
      ++mismatches;
      if (reported++ < 10)
        ADD_FAILURE() << "bits " << std::hex << patterns[i] << ": float path '" << fast
                      << "', double path '" << general << "', expected '" << expected[i] << "'";
    }
  }
  for (const kernel_set path : {kernel_set::scalar, kernel_set::avx2}) {
    if (!use_kernels(path)) continue;
    for (std::size_t first = 0; first < patterns.size(); first += 8) {
      float values[8];
      for (std::size_t k = 0; k < 8; ++k)
        values[k] = float_from_bits(patterns[(first + k) % patterns.size()]);
      // The same eight as a row of columns: value k at index 2 of column k.
      float column_values[8][3] = {};
      const float* columns[8];
      for (std::size_t k = 0; k < 8; ++k) {
        column_values[k][2] = values[k];
        columns[k] = column_values[k];
      }
      char out[8 * TEXT_FIELD_WIDTH];
      char from_columns[8 * TEXT_FIELD_WIDTH];
      format_text_fields(out, values, 8);
      format_text_fields_at(from_columns, columns, 2);
      for (std::size_t k = 0; k < 8; ++k) {
        const std::string got(out + k * TEXT_FIELD_WIDTH, TEXT_FIELD_WIDTH);
        const std::string got_from_columns(from_columns + k * TEXT_FIELD_WIDTH, TEXT_FIELD_WIDTH);
        const std::size_t i = (first + k) % patterns.size();
        if (got != expected[i] || got_from_columns != expected[i]) {
          ++mismatches;
          if (reported++ < 10)
            ADD_FAILURE() << "bits " << std::hex << patterns[i] << ": eight at a time on the "
                          << (path == kernel_set::avx2 ? "AVX2" : "portable") << " path '" << got
                          << "', from columns '" << got_from_columns << "', expected '"
                          << expected[i] << "'";
        }
      }
    }
  }
  use_kernels(default_kernels());  // back to the run's own choice
  EXPECT_EQ(mismatches, 0u) << "of " << patterns.size();
}

TEST(TextField, FloatPathMatchesReferenceOnRandomBitPatterns) {
  std::mt19937 generator(20240611);
  std::vector<uint32_t> patterns(2000000);
  for (uint32_t& bits : patterns) bits = static_cast<uint32_t>(generator());
  expect_floats_match(patterns);
}

TEST(TextField, FloatPathMatchesReferenceAtBoundaries) {
  std::vector<uint32_t> patterns;
  // Every binary exponent (subnormals, normals, the words) with edge fractions, both signs.
  const uint32_t fractions[] = {0, 1, 2, 3, 0x3FFFFF, 0x400000, 0x400001, 0x7FFFFE, 0x7FFFFF};
  for (uint32_t exponent = 0; exponent <= 255; ++exponent)
    for (uint32_t fraction : fractions)
      for (uint32_t sign : {0u, 1u}) patterns.push_back(sign << 31 | exponent << 23 | fraction);
  // The neighbours of every power of ten, where the decimal exponent changes.
  for (int k = -46; k <= 38; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    const uint32_t nearest = bits_of(std::strtof(text, nullptr));
    for (uint32_t offset = 0; offset < 8; ++offset) {
      if (nearest >= offset) patterns.push_back(nearest - offset);
      if (nearest + offset < 0x7F800000u) patterns.push_back(nearest + offset);
    }
  }
  // Values that round up to the next power of ten: 9.9999999999999995 and its neighbours.
  for (int k = -45; k <= 38; ++k) {
    char text[40];
    std::snprintf(text, sizeof text, "9.9999999999999995e%d", k);
    const uint32_t nearest = bits_of(std::strtof(text, nullptr));
    for (uint32_t offset = 0; offset < 3 && nearest >= offset; ++offset) {
      patterns.push_back(nearest - offset);
      patterns.push_back(nearest + offset);
    }
  }
  expect_floats_match(patterns);
}

// A float32 m / 2^k with m odd has exactly the decimal digits of m * 5^k; when that product has
// 17 digits, its last digit is a 5 and rounding to 16 digits is an exact tie. Checks a spread of
// every such m for every k against integer arithmetic and against the reference.
TEST(TextField, ExactTiesRoundToEven) {
  uint64_t five_to_k = 1;
  std::size_t ties = 0;
  std::size_t rounded_up = 0;
  std::size_t rounded_down = 0;
  int reported = 0;
  for (int k = 1; k <= 26; ++k) {
    five_to_k *= 5;
    const uint64_t lowest = (10000000000000000ULL + five_to_k - 1) / five_to_k;
    const uint64_t highest =
        std::min<uint64_t>((100000000000000000ULL - 1) / five_to_k, (uint64_t{1} << 24) - 1);
    if (lowest > highest) continue;
    const uint64_t stride = 2 * std::max<uint64_t>(1, (highest - lowest) / 8000);
    for (uint64_t m = lowest | 1; m <= highest; m += stride) {
      const uint64_t digits17 = m * five_to_k;
      uint64_t digits16 = digits17 / 10;
      int exponent = 16 - k;
      if ((digits16 & 1) != 0) {
        ++digits16;
        ++rounded_up;
      } else {
        ++rounded_down;
      }
      if (digits16 == 10000000000000000ULL) {
        digits16 = 1000000000000000ULL;
        ++exponent;
      }
      char expected_body[40];
      const std::string sixteen = std::to_string(digits16);
      std::snprintf(expected_body, sizeof expected_body, "%c.%sD%c%02d", sixteen[0],
                    sixteen.c_str() + 1, exponent < 0 ? '-' : '+', std::abs(exponent));
      for (int sign : {1, -1}) {
        const float value = static_cast<float>(sign) * std::ldexp(static_cast<float>(m), -k);
        const std::string expected = (sign < 0 ? "  -" : "   ") + std::string(expected_body);
        ++ties;
        const std::string fast = field(value);
        const std::string general = field(static_cast<double>(value));
        const std::string reference = reference_field(static_cast<double>(value));
        if (fast != expected || general != expected || reference != expected) {
          if (reported++ < 10)
            ADD_FAILURE() << "m " << m << " k " << k << ": float path '" << fast
                          << "', double path '" << general << "', reference '" << reference
                          << "', expected '" << expected << "'";
        }
      }
    }
  }
  EXPECT_EQ(reported, 0);
  EXPECT_GT(rounded_up, 1000u);
  EXPECT_GT(rounded_down, 1000u);
  EXPECT_GT(ties, 10000u);
}

TEST(TextField, DoublePathMatchesReference) {
  std::vector<double> values;
  std::mt19937_64 generator(987654321);
  for (int i = 0; i < 300000; ++i) values.push_back(double_from_bits(generator()));
  const uint64_t fractions[] = {0, 1, 0x8000000000000, 0xFFFFFFFFFFFFF};
  for (uint64_t exponent = 0; exponent <= 2047; ++exponent)
    for (uint64_t fraction : fractions)
      for (uint64_t sign : {0u, 1u})
        values.push_back(double_from_bits(sign << 63 | exponent << 52 | fraction));
  // Integers such as the particle codes.
  for (int code = -1000; code <= 1000; ++code) values.push_back(code);
  values.push_back(INT32_MIN);
  values.push_back(INT32_MAX);

  int reported = 0;
  for (double value : values) {
    const std::string expected = reference_field(value);
    const std::string general = field(value);
    if (general != expected && reported++ < 10)
      ADD_FAILURE() << "value " << value << ": '" << general << "', expected '" << expected << "'";
  }
  EXPECT_EQ(reported, 0);
}

}  // namespace
