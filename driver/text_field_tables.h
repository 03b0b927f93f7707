// The constant tables of the float32 text fields, shared by the scalar code (text_field.cpp)
// and the AVX2 kernels (text_field_avx2.cpp); every claim on them is checked while compiling.
#ifndef KARDEL_DRIVER_TEXT_FIELD_TABLES_H
#define KARDEL_DRIVER_TEXT_FIELD_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace text_field_tables {
using uint128 = unsigned __int128;

// Field layout: the sign (if any) sits in column 2, the leading digit in column 3, the point in 4,
// the fifteen further digits in 5 to 19 and the exponent in 20 to 23.
constexpr std::size_t SIGN_COLUMN = 2;
constexpr std::size_t DIGITS_COLUMN = 3;
constexpr std::size_t EXPONENT_COLUMN = 20;
constexpr uint64_t TEN_TO_15 = 1000000000000000ULL;
constexpr uint64_t TEN_TO_16 = 10000000000000000ULL;

// floor(log10(2^e)) for |e| < 1650; g++ shifts negative numbers arithmetically, so the floor holds
// below zero too.
constexpr int floor_log10_pow2(int e) { return (e * 78913) >> 18; }

// An unsigned number of 192 bits, least significant limb first (for building the tables).
struct wide_number {
  uint64_t limb[3];
};

constexpr wide_number times_five(wide_number x) {
  uint64_t carry = 0;
  for (uint64_t& limb : x.limb) {
    const uint128 product = static_cast<uint128>(limb) * 5 + carry;
    limb = static_cast<uint64_t>(product);
    carry = static_cast<uint64_t>(product >> 64);
  }
  return x;
}

constexpr wide_number shifted_left(wide_number x, int bits) {
  for (; bits >= 64; bits -= 64) x = wide_number{{0, x.limb[0], x.limb[1]}};
  if (bits > 0)
    x = wide_number{{x.limb[0] << bits, x.limb[1] << bits | x.limb[0] >> (64 - bits),
                     x.limb[2] << bits | x.limb[1] >> (64 - bits)}};
  return x;
}

constexpr wide_number power_of_five(int s) {
  wide_number x{{1, 0, 0}};
  for (int i = 0; i < s; ++i) x = times_five(x);
  return x;
}

// A float32 is taken as m * 2^e with 2^23 <= m < 2^24 (subnormals shifted up to that form), so e
// runs from -172 (the smallest subnormal, 2^-149) to 104. Up to e = 29 (values below 2^53, about
// 9.0e15) the decimal exponent is E = floor(log10(2^(e+23))) or E + 1, at most 15, and for the
// right one, D,
//   value * 10^(15-D) = m * 5^(15-D) * 2^(e+15-D) = (m * multiplier) / 2^128
// with the integer multiplier = 5^(15-D) * 2^(128+e+15-D): one exact product whose upper 64 bits
// are the sixteen digits and whose lower 128 bits are the fraction. Each e has both multipliers,
// and the smallest m whose value reaches 10^(E+1) picks between them.
constexpr int LOWEST_BINARY_EXPONENT = -172;
constexpr int HIGHEST_MULTIPLIED_EXPONENT = 29;

struct scaled_power {
  uint64_t limb[3];      // the multiplier, least significant limb first
  int decimal_exponent;  // D
};

constexpr int MULTIPLIED_EXPONENTS = HIGHEST_MULTIPLIED_EXPONENT - LOWEST_BINARY_EXPONENT + 1;

// The multiplier for m * 2^e and decimal exponent D; zero where 10^(15-D) is no integer (such an
// entry is never picked, see the checks below).
constexpr scaled_power make_scaled_power(int e, int decimal_exponent) {
  const int scale = 15 - decimal_exponent;
  if (scale < 0) return scaled_power{{0, 0, 0}, decimal_exponent};
  const wide_number multiplier = shifted_left(power_of_five(scale), 128 + e + scale);
  return scaled_power{{multiplier.limb[0], multiplier.limb[1], multiplier.limb[2]},
                      decimal_exponent};
}

// Two entries per e: decimal exponent E, then E + 1.
constexpr std::array<scaled_power, 2 * MULTIPLIED_EXPONENTS> make_scaled_powers() {
  std::array<scaled_power, 2 * MULTIPLIED_EXPONENTS> powers{};
  for (int e = LOWEST_BINARY_EXPONENT; e <= HIGHEST_MULTIPLIED_EXPONENT; ++e) {
    const int estimate = floor_log10_pow2(e + 23);
    powers[2 * (e - LOWEST_BINARY_EXPONENT)] = make_scaled_power(e, estimate);
    powers[2 * (e - LOWEST_BINARY_EXPONENT) + 1] = make_scaled_power(e, estimate + 1);
  }
  return powers;
}
inline constexpr std::array<scaled_power, 2 * MULTIPLIED_EXPONENTS> SCALED_POWERS =
    make_scaled_powers();

// The integer part of (m * multiplier) / 2^128, as the formatter computes it.
constexpr uint64_t scaled_digits(uint64_t m, const scaled_power& power) {
  const uint128 low = static_cast<uint128>(m) * power.limb[0];
  const uint128 middle = static_cast<uint128>(m) * power.limb[1] + (low >> 64);
  return static_cast<uint64_t>(middle >> 64) + m * power.limb[2];
}

constexpr uint64_t FIRST_M = uint64_t{1} << 23;
constexpr uint64_t M_END = uint64_t{1} << 24;

// For each e, the smallest m with m * 2^e >= 10^(E+1), found by bisection on the exact digits;
// M_END when the binade holds no power of ten.
constexpr std::array<uint32_t, MULTIPLIED_EXPONENTS> make_decimal_thresholds() {
  std::array<uint32_t, MULTIPLIED_EXPONENTS> thresholds{};
  for (int index = 0; index < MULTIPLIED_EXPONENTS; ++index) {
    const scaled_power& estimate = SCALED_POWERS[2 * index];
    uint64_t low = FIRST_M, high = M_END;  // the answer lies in [low, high]
    while (low < high) {
      const uint64_t mid = low + (high - low) / 2;
      if (scaled_digits(mid, estimate) >= TEN_TO_16)
        high = mid;
      else
        low = mid + 1;
    }
    thresholds[index] = static_cast<uint32_t>(low);
  }
  return thresholds;
}
inline constexpr std::array<uint32_t, MULTIPLIED_EXPONENTS> DECIMAL_THRESHOLDS =
    make_decimal_thresholds();

// The tables' claims, checked while compiling: every shift is to the left, every multiplier fits
// in 192 bits with room for m's 24, and for every m the entry picked gives digits from 10^15 to
// 10^16 - 1 (the digits grow with m, so the ends of each part of the binade suffice).
constexpr bool scaled_powers_fit() {
  for (int e = LOWEST_BINARY_EXPONENT; e <= HIGHEST_MULTIPLIED_EXPONENT; ++e) {
    const int index = e - LOWEST_BINARY_EXPONENT;
    const int scale = 15 - floor_log10_pow2(e + 23);
    if (scale < 0 || 128 + e + scale - 1 < 0) return false;
    if (SCALED_POWERS[2 * index].limb[2] >= (uint64_t{1} << 34)) return false;
    const uint64_t threshold = DECIMAL_THRESHOLDS[index];
    const scaled_power& estimate = SCALED_POWERS[2 * index];
    const scaled_power& next = SCALED_POWERS[2 * index + 1];
    if (threshold > FIRST_M && (scaled_digits(FIRST_M, estimate) < TEN_TO_15 ||
                                scaled_digits(threshold - 1, estimate) >= TEN_TO_16))
      return false;
    if (threshold < M_END && (scale < 1 || scaled_digits(threshold, next) < TEN_TO_15 ||
                              scaled_digits(M_END - 1, next) >= TEN_TO_16))
      return false;
  }
  return floor_log10_pow2(HIGHEST_MULTIPLIED_EXPONENT + 24) <= 15;
}
static_assert(scaled_powers_fit());

// "D-45" ... "D+38", indexed by exponent + 45.
constexpr int LOWEST_FLOAT_EXPONENT = -45;
constexpr int HIGHEST_FLOAT_EXPONENT = 38;
using exponent_text = std::array<char, 4>;
constexpr std::array<exponent_text, HIGHEST_FLOAT_EXPONENT - LOWEST_FLOAT_EXPONENT + 1>
make_exponent_texts() {
  std::array<exponent_text, HIGHEST_FLOAT_EXPONENT - LOWEST_FLOAT_EXPONENT + 1> texts{};
  for (int e = LOWEST_FLOAT_EXPONENT; e <= HIGHEST_FLOAT_EXPONENT; ++e) {
    const int magnitude = e < 0 ? -e : e;
    texts[e - LOWEST_FLOAT_EXPONENT] =
        exponent_text{'D', e < 0 ? '-' : '+', static_cast<char>('0' + magnitude / 10),
                      static_cast<char>('0' + magnitude % 10)};
  }
  return texts;
}
inline constexpr auto EXPONENT_TEXTS = make_exponent_texts();

}  // namespace text_field_tables

#endif
