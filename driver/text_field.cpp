// Text fields of the dump file: a general path for any double, an exact integer one for float32.
#include "text_field.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(KARDEL_SCALAR_DIGITS)
#include <emmintrin.h>
#endif
#include "vector_kernels.h"

namespace {

using uint128 = unsigned __int128;

// Field layout: the sign (if any) sits in column 2, the leading digit in column 3, the point in 4,
// the fifteen further digits in 5 to 19 and the exponent in 20 to 23.
constexpr std::size_t SIGN_COLUMN = 2;
constexpr std::size_t DIGITS_COLUMN = 3;
constexpr std::size_t EXPONENT_COLUMN = 20;
constexpr uint64_t TEN_TO_15 = 1000000000000000ULL;
constexpr uint64_t TEN_TO_16 = 10000000000000000ULL;

constexpr char NAN_FIELD[] = "                     NaN";
constexpr char INFINITY_FIELD[] = "                Infinity";
constexpr char NEGATIVE_INFINITY_FIELD[] = "               -Infinity";
static_assert(sizeof NAN_FIELD == TEXT_FIELD_WIDTH + 1);
static_assert(sizeof INFINITY_FIELD == TEXT_FIELD_WIDTH + 1);
static_assert(sizeof NEGATIVE_INFINITY_FIELD == TEXT_FIELD_WIDTH + 1);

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
constexpr std::array<scaled_power, 2 * MULTIPLIED_EXPONENTS> SCALED_POWERS = make_scaled_powers();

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
constexpr std::array<uint32_t, MULTIPLIED_EXPONENTS> DECIMAL_THRESHOLDS = make_decimal_thresholds();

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

// The least binary exponent from which on every multiplier's lowest limb is zero (its lowest set
// bit, at 128 + e + 15 - D, lies above 63): the values from 2^(e + 23) on need the two upper
// limbs only. Smaller ones, below about 8e-25, are rare in a phase space.
constexpr int lowest_two_limb_exponent() {
  int e = HIGHEST_MULTIPLIED_EXPONENT;
  while (e > LOWEST_BINARY_EXPONENT &&
         SCALED_POWERS[2 * (e - 1 - LOWEST_BINARY_EXPONENT)].limb[0] == 0 &&
         SCALED_POWERS[2 * (e - 1 - LOWEST_BINARY_EXPONENT) + 1].limb[0] == 0)
    --e;
  return e;
}
constexpr int LOWEST_TWO_LIMB_EXPONENT = lowest_two_limb_exponent();
static_assert(
    SCALED_POWERS[2 * (HIGHEST_MULTIPLIED_EXPONENT - LOWEST_BINARY_EXPONENT)].limb[0] == 0 &&
    SCALED_POWERS[2 * (HIGHEST_MULTIPLIED_EXPONENT - LOWEST_BINARY_EXPONENT) + 1].limb[0] == 0);
// Zero and the subnormals (biased exponent 0) lie below the bound; 1.0 lies above it.
static_assert(150 + LOWEST_TWO_LIMB_EXPONENT >= 1 && LOWEST_TWO_LIMB_EXPONENT <= 127 - 150);

// 5^t for the divisions of values of 10^16 and more (t up to 38 - 15).
constexpr int MAX_DIVISOR_EXPONENT = 23;
constexpr std::array<uint64_t, MAX_DIVISOR_EXPONENT + 1> make_divisors() {
  std::array<uint64_t, MAX_DIVISOR_EXPONENT + 1> divisors{};
  for (int t = 0; t <= MAX_DIVISOR_EXPONENT; ++t) divisors[t] = power_of_five(t).limb[0];
  return divisors;
}
constexpr std::array<uint64_t, MAX_DIVISOR_EXPONENT + 1> POWERS_OF_FIVE = make_divisors();
static_assert(POWERS_OF_FIVE[23] == 11920928955078125ULL);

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
constexpr auto EXPONENT_TEXTS = make_exponent_texts();

#if defined(__SSE2__) && !defined(KARDEL_SCALAR_DIGITS)
// Eight digits abcdefgh, one in each 16-bit lane, first digit in lane 0, from `spread`, whose
// lanes 0-3 each hold 4 * abcd and lanes 4-7 each 4 * efgh (abcd and efgh below 10^4). The lanes
// are divided by 1000, 100, 10 and 1 with two 16-bit high multiplications (x / 10^k is
// ((4x * c_k) >> 16) >> s_k, exact for x < 10^4), which gives a, ab, abc, abcd; subtracting ten
// times the lane before leaves a, b, c, d.
inline __m128i eight_digit_lanes(__m128i spread) {
  // c_k = 2^(14 + s_k) / 10^k rounded up, with s_k = 9, 5, 3, 1.
  const __m128i reciprocals = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
  const __m128i shifts = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13,
                                        -32768);  // 2^(16 - s_k)
  const __m128i prefixes = _mm_mulhi_epu16(_mm_mulhi_epu16(spread, reciprocals), shifts);
  const __m128i tens = _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16);
  return _mm_sub_epi16(prefixes, tens);
}

// Writes q (below 10^16) as exactly sixteen digits; returns the first of them. The two halves of
// eight digits are split into their halves of four side by side, one in each 64-bit lane.
inline char write_sixteen_digits(char* out, uint64_t q) {
  const __m128i whole = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(q / 100000000)),
                                           _mm_cvtsi64_si128(static_cast<int64_t>(q % 100000000)));
  const __m128i by_10000 = _mm_set1_epi32(static_cast<int>(0xD1B71759u));  // 2^45 / 10^4, up
  const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(whole, by_10000), 45);
  const __m128i lower = _mm_sub_epi32(whole, _mm_mul_epu32(upper, _mm_set1_epi32(10000)));
  // 16-bit lanes: 4 * abcd, 4 * efgh, 0, 0 of the first half, then the same of the second.
  const __m128i groups = _mm_slli_epi16(_mm_or_si128(upper, _mm_slli_epi64(lower, 16)), 2);
  const __m128i first = _mm_unpacklo_epi16(groups, groups);
  const __m128i second = _mm_unpackhi_epi16(groups, groups);
  const __m128i digits =
      _mm_add_epi8(_mm_packus_epi16(eight_digit_lanes(_mm_unpacklo_epi32(first, first)),
                                    eight_digit_lanes(_mm_unpacklo_epi32(second, second))),
                   _mm_set1_epi8('0'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits);
  return static_cast<char>(_mm_cvtsi128_si32(digits));
}
#else
// "00" "01" ... "99": two digits per lookup.
constexpr std::array<char, 200> make_digit_pairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> DIGIT_PAIRS = make_digit_pairs();

inline void write_two_digits(char* out, unsigned value) {
  std::memcpy(out, &DIGIT_PAIRS[2 * value], 2);
}

// Writes value (below 10^8) as exactly eight digits.
inline void write_eight_digits(char* out, uint32_t value) {
  const uint32_t high = value / 10000;
  const uint32_t low = value % 10000;
  write_two_digits(out, high / 100);
  write_two_digits(out + 2, high % 100);
  write_two_digits(out + 4, low / 100);
  write_two_digits(out + 6, low % 100);
}

// Writes q (below 10^16) as exactly sixteen digits; returns the first of them.
inline char write_sixteen_digits(char* out, uint64_t q) {
  write_eight_digits(out, static_cast<uint32_t>(q / 100000000));
  write_eight_digits(out + 8, static_cast<uint32_t>(q % 100000000));
  return out[0];
}
#endif

// Blanks in columns 0 to 2, with the minus sign in column 2 when `negative`.
inline void write_prefix(char* out, bool negative) {
  out[0] = ' ';
  out[1] = ' ';
  out[SIGN_COLUMN] = negative ? '-' : ' ';
}

// Values of 2^53 (about 9.0e15) and more, rare in a phase space: value * 10^(15 - E) is
// (m * 2^(e + 15 - E)) / 5^(E - 15), with e + 15 - E >= 8. The divisor is odd, so the fraction is
// never exactly 1/2; the estimate E may be one short. Kept out of line so that the common path
// stays lean. Returns what round_to_16_digits returns.
[[gnu::noinline]] uint64_t round_large_value(uint64_t m, int e, int& decimal_exponent) {
  int exponent = floor_log10_pow2(e + 23);
  const uint64_t divisor = POWERS_OF_FIVE[exponent - 15];
  const uint128 numerator = static_cast<uint128>(m) << (e + 15 - exponent);
  const uint64_t remainder = static_cast<uint64_t>(numerator % divisor);
  uint64_t q = static_cast<uint64_t>(numerator / divisor);
  bool half = remainder > divisor / 2;
  bool beyond = half || remainder != 0;
  if (q >= TEN_TO_16) {
    // The estimate was one short: the 17th digit joins the fraction.
    const unsigned dropped = static_cast<unsigned>(q % 10);
    const bool fraction_nonzero = half || beyond;
    q /= 10;
    ++exponent;
    half = dropped >= 5;
    beyond = dropped != 5 || fraction_nonzero;
  }
  if (half && (beyond || (q & 1) != 0)) {
    ++q;
    if (q == TEN_TO_16) {
      q = TEN_TO_15;
      ++exponent;
    }
  }
  decimal_exponent = exponent;
  return q;
}

// Rounds the exact value m * 2^e (2^23 <= m < 2^24, -172 <= e <= 104) to 16 significant digits,
// ties to even. Returns the digits as an integer in [10^15, 10^16) and sets `decimal_exponent` so
// that the value is about digits * 10^(decimal_exponent - 15).
inline uint64_t round_to_16_digits(uint64_t m, int e, int& decimal_exponent) {
  if (e > HIGHEST_MULTIPLIED_EXPONENT) return round_large_value(m, e, decimal_exponent);
  // Which decimal exponent, and whether to round up, go either way at random in particle data,
  // so both are worked out with arithmetic, where branches would be mispredicted half the time.
  const int index = e - LOWEST_BINARY_EXPONENT;
  const int reaches_next_power = m >= DECIMAL_THRESHOLDS[index] ? 1 : 0;
  const scaled_power& power = SCALED_POWERS[2 * index + reaches_next_power];
  const uint128 product0 = static_cast<uint128>(m) * power.limb[0];
  const uint128 product1 = static_cast<uint128>(m) * power.limb[1];
  uint64_t fraction_high;
  const uint64_t carry = __builtin_add_overflow(static_cast<uint64_t>(product0 >> 64),
                                                static_cast<uint64_t>(product1), &fraction_high);
  const uint64_t fraction_low = static_cast<uint64_t>(product0);
  uint64_t q = static_cast<uint64_t>(product1 >> 64) + m * power.limb[2] + carry;
  // The fraction is at least 1/2 (half) and not exactly 1/2 (beyond): ties go to the even q.
  const uint64_t half = fraction_high >> 63;
  const uint64_t beyond = ((fraction_high << 1) | fraction_low) != 0 ? 1 : 0;
  q += half & (beyond | q);
  int exponent = power.decimal_exponent;
  if (q == TEN_TO_16) {
    // The rounding carried into a new leading digit.
    q = TEN_TO_15;
    ++exponent;
  }
  decimal_exponent = exponent;
  return q;
}

}  // namespace

void format_text_field(char* out, double value) {
  if (std::isnan(value)) {
    std::memcpy(out, NAN_FIELD, TEXT_FIELD_WIDTH);
    return;
  }
  if (std::isinf(value)) {
    std::memcpy(out, value < 0 ? NEGATIVE_INFINITY_FIELD : INFINITY_FIELD, TEXT_FIELD_WIDTH);
    return;
  }
  // to_chars gives d.ddddddddddddddde+XX or e+XXX, correctly rounded from the exact value.
  char text[32];
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 15);
  constexpr std::size_t MANTISSA_LENGTH = 17;
  const char* exponent = text + MANTISSA_LENGTH + 1;  // the exponent's sign, after the 'e'
  const std::size_t exponent_length = static_cast<std::size_t>(result.ptr - exponent);

  write_prefix(out, std::signbit(value));
  std::memcpy(out + DIGITS_COLUMN, text, MANTISSA_LENGTH);
  if (exponent_length == 3) {
    out[EXPONENT_COLUMN] = 'D';
    std::memcpy(out + EXPONENT_COLUMN + 1, exponent, 3);
  } else {
    std::memcpy(out + EXPONENT_COLUMN, exponent, 4);
  }
}

namespace {

// The field of a finite, non-zero float32 from its sixteen digits q (10^15 <= q < 10^16), its
// decimal exponent and its sign.
inline void write_rounded_field(char* out, uint64_t q, int exponent, bool negative) {
  // The leading digit moves in front of the point.
  out[DIGITS_COLUMN] = write_sixteen_digits(out + DIGITS_COLUMN + 1, q);
  out[DIGITS_COLUMN + 1] = '.';
  write_prefix(out, negative);
  std::memcpy(out + EXPONENT_COLUMN, EXPONENT_TEXTS[exponent - LOWEST_FLOAT_EXPONENT].data(), 4);
}

// The float32 field, inlined into both entry points below.
inline void write_float_field(char* out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t biased_exponent = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (biased_exponent == 0xFF) {
    const char* word = fraction != 0       ? NAN_FIELD
                       : (bits >> 31) != 0 ? NEGATIVE_INFINITY_FIELD
                                           : INFINITY_FIELD;
    std::memcpy(out, word, TEXT_FIELD_WIDTH);
    return;
  }
  if (biased_exponent == 0 && fraction == 0) {
    write_prefix(out, (bits >> 31) != 0);
    std::memcpy(out + DIGITS_COLUMN, "0.000000000000000D+00", 21);
    return;
  }
  uint64_t m = fraction | (uint32_t{1} << 23);
  int e = static_cast<int>(biased_exponent) - 150;
  if (biased_exponent == 0) {
    // A subnormal, fraction * 2^-149: shifted up to a 24-bit m.
    const int shift = __builtin_clz(fraction) - 8;
    m = static_cast<uint64_t>(fraction) << shift;
    e = -149 - shift;
  }

  int exponent;
  const uint64_t q = round_to_16_digits(m, e, exponent);
  write_rounded_field(out, q, exponent, (bits >> 31) != 0);
}

#if defined(KARDEL_AVX2)
// Each entry of SCALED_POWERS fills 32 bytes, loaded whole: its three limbs, then its decimal
// exponent in the low half of the fourth 64-bit word.
static_assert(sizeof(scaled_power) == 32 && offsetof(scaled_power, decimal_exponent) == 24);

// The first three columns of four fields, as little-endian words (the leading digit goes into
// the fourth byte), for each set of signs: entry s, word k for value k of four, whose sign bit is
// bit k of s.
constexpr std::array<std::array<uint32_t, 4>, 16> make_field_heads() {
  std::array<std::array<uint32_t, 4>, 16> heads{};
  for (uint32_t signs = 0; signs < 16; ++signs)
    for (uint32_t k = 0; k < 4; ++k)
      heads[signs][k] = 0x2020u | static_cast<uint32_t>(((signs >> k) & 1) != 0 ? '-' : ' ') << 16;
  return heads;
}
constexpr auto FIELD_HEADS = make_field_heads();
static_assert(SIGN_COLUMN == 2 && DIGITS_COLUMN == 3);

// Four float32 values rounded side by side: their sixteen digits q, one in each 64-bit lane, and
// their decimal exponents, one in each 32-bit lane.
struct four_rounded {
  __m256i digits;
  __m128i exponents;
};

// The entries in SCALED_POWERS of eight float32 values whose bit patterns `bits` holds, written to
// `entries`; returns a bit for each value (bit k for value k) that is zero, subnormal, below
// 2^(LOWEST_TWO_LIMB_EXPONENT + 23), not finite or of 2^53 and more. Such values take the entry
// of 1.0, so that every index stays inside the tables; their fields are written otherwise.
[[gnu::target("avx2")]] inline int entries_of_eight(__m256i bits, int32_t* entries) {
  const __m256i biased = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF));
  const __m256i special = _mm256_or_si256(
      _mm256_cmpgt_epi32(_mm256_set1_epi32(150 + LOWEST_TWO_LIMB_EXPONENT), biased),
      _mm256_cmpgt_epi32(biased, _mm256_set1_epi32(150 + HIGHEST_MULTIPLIED_EXPONENT)));
  const __m256i index =
      _mm256_sub_epi32(_mm256_blendv_epi8(biased, _mm256_set1_epi32(127), special),
                       _mm256_set1_epi32(150 + LOWEST_BINARY_EXPONENT));
  const __m256i thresholds =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(DECIMAL_THRESHOLDS.data()), index, 4);
  const __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                    _mm256_set1_epi32(1 << 23));
  // m and the thresholds are below 2^25, so a signed comparison serves: -1 where m falls short
  // of the threshold, which picks the entry of E, 0 where it reaches it, which picks E + 1.
  const __m256i short_of = _mm256_cmpgt_epi32(thresholds, m);
  const __m256i entry = _mm256_add_epi32(_mm256_add_epi32(index, index),
                                         _mm256_add_epi32(short_of, _mm256_set1_epi32(1)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries), entry);
  return _mm256_movemask_ps(_mm256_castsi256_ps(special));
}

// Rounds four float32 values at once, as round_to_16_digits does, in 64-bit lanes: the 24-bit m
// times the multiplier is summed from four 32-bit products, column by column, as the multiplier's
// lowest limb is zero (entries_of_eight leaves the values whose multipliers need it to the
// one-value path). `bits` holds the values' bit patterns, one in each lane, `entries` their
// entries in SCALED_POWERS.
[[gnu::target("avx2")]] inline four_rounded round_four(__m256i bits, const int32_t* entries) {
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x7FFFFF)),
                                    _mm256_set1_epi64x(1 << 23));
  // The four entries, one in each row, turned into a limb (or the exponents) in each column.
  __m256i row[4];
  for (int k = 0; k < 4; ++k)
    row[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&SCALED_POWERS[entries[k]]));
  const __m256i low01 = _mm256_unpacklo_epi64(row[0], row[1]);   // limb 0, limb 2
  const __m256i high01 = _mm256_unpackhi_epi64(row[0], row[1]);  // limb 1, exponent
  const __m256i low23 = _mm256_unpacklo_epi64(row[2], row[3]);
  const __m256i high23 = _mm256_unpackhi_epi64(row[2], row[3]);
  const __m256i limb1 = _mm256_permute2x128_si256(high01, high23, 0x20);
  const __m256i limb2 = _mm256_permute2x128_si256(low01, low23, 0x31);
  const __m256i decimal_exponent = _mm256_permute2x128_si256(high01, high23, 0x31);

  // Columns of 32 bits: the four below 2^128 are the fraction (the lowest two zero), the rest the
  // digits.
  __m256i sum = _mm256_mul_epu32(m, limb1);
  const __m256i column2 = _mm256_and_si256(sum, low32);
  sum = _mm256_add_epi64(_mm256_mul_epu32(m, _mm256_srli_epi64(limb1, 32)),
                         _mm256_srli_epi64(sum, 32));
  const __m256i column3 = _mm256_and_si256(sum, low32);
  __m256i q =
      _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(m, limb2), _mm256_srli_epi64(sum, 32)),
                       _mm256_slli_epi64(_mm256_mul_epu32(m, _mm256_srli_epi64(limb2, 32)), 32));

  // Half from the fraction's top bit, beyond from any bit below it; ties go to the even q.
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i half = _mm256_srli_epi64(column3, 31);
  const __m256i below =
      _mm256_or_si256(_mm256_and_si256(column3, _mm256_set1_epi64x(0x7FFFFFFF)), column2);
  const __m256i beyond =
      _mm256_andnot_si256(_mm256_cmpeq_epi64(below, _mm256_setzero_si256()), one);
  q = _mm256_add_epi64(q, _mm256_and_si256(half, _mm256_or_si256(beyond, q)));
  // A carry into a new leading digit.
  const __m256i carried =
      _mm256_cmpeq_epi64(q, _mm256_set1_epi64x(static_cast<long long>(TEN_TO_16)));
  q = _mm256_blendv_epi8(q, _mm256_set1_epi64x(static_cast<long long>(TEN_TO_15)), carried);
  // The exponents, one more where the rounding carried, from the low halves of the 64-bit lanes.
  const __m256i exponents = _mm256_sub_epi32(decimal_exponent, carried);
  return {q, _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                 exponents, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)))};
}

// Eight digits in each half of every 128-bit lane, as eight_digit_lanes takes them in one.
[[gnu::target("avx2")]] inline __m256i eight_digit_lanes_avx2(__m256i spread) {
  const __m256i reciprocals =
      _mm256_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768, 8389, 5243, 13108,
                        -32768, 8389, 5243, 13108, -32768);
  const __m256i shifts =
      _mm256_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7,
                        1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
  const __m256i prefixes = _mm256_mulhi_epu16(_mm256_mulhi_epu16(spread, reciprocals), shifts);
  const __m256i tens = _mm256_slli_epi64(_mm256_mullo_epi16(prefixes, _mm256_set1_epi16(10)), 16);
  return _mm256_sub_epi16(prefixes, tens);
}

// The sixteen digits of two numbers, given as their halves of eight digits (the upper half in
// the first 64-bit lane of each 128-bit lane), as text, one number in each 128-bit lane; the same
// steps as write_sixteen_digits takes for one.
[[gnu::target("avx2")]] inline __m256i sixteen_digits_of_two(__m256i halves) {
  const __m256i by_10000 = _mm256_set1_epi32(static_cast<int>(0xD1B71759u));  // 2^45 / 10^4, up
  const __m256i upper = _mm256_srli_epi64(_mm256_mul_epu32(halves, by_10000), 45);
  const __m256i lower = _mm256_sub_epi32(halves, _mm256_mul_epu32(upper, _mm256_set1_epi32(10000)));
  // 16-bit lanes: 4 * abcd, 4 * efgh, 0, 0 of the first half, then the same of the second; each
  // group of four digits then spread over four lanes, as eight_digit_lanes_avx2 takes them.
  const __m256i groups = _mm256_slli_epi16(_mm256_or_si256(upper, _mm256_slli_epi64(lower, 16)), 2);
  const __m256i first_half = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 0, 1,
                                              0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
  const __m256i second_half =
      _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 10, 11, 10, 11, 10, 11, 10, 11, 8, 9, 8, 9, 8, 9, 8,
                       9, 10, 11, 10, 11, 10, 11, 10, 11);
  return _mm256_add_epi8(
      _mm256_packus_epi16(eight_digit_lanes_avx2(_mm256_shuffle_epi8(groups, first_half)),
                          eight_digit_lanes_avx2(_mm256_shuffle_epi8(groups, second_half))),
      _mm256_set1_epi8('0'));
}

// The sixteen digits of q (four numbers below 10^16) as text: q0 and q2, one in each 128-bit lane,
// in `even`, q1 and q3 in `odd`.
[[gnu::target("avx2")]] inline void sixteen_digits_of_four(__m256i q, __m256i& even, __m256i& odd) {
  // q / 10^8 rounded down is x / 390625 rounded down, with x = q / 2^8 rounded down (below 2^46),
  // and that is (x + 1/2) / 390625 in double precision, truncated: x + 1/2 is exact, and the two
  // roundings of the product move it by less than 3e-8, where (x + 1/2) / 390625 stays at least
  // 1.28e-6 away from an integer. x + 1/2 comes out of the bits of 2^52 + x less 2^52 - 1/2.
  const __m256d two_52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d shifted = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(q, 8), _mm256_castpd_si256(two_52))),
      _mm256_set1_pd(4503599627370495.5));
  const __m256i high = _mm256_cvtepu32_epi64(
      _mm256_cvttpd_epi32(_mm256_mul_pd(shifted, _mm256_set1_pd(1.0 / 390625.0))));
  const __m256i low = _mm256_sub_epi64(q, _mm256_mul_epu32(high, _mm256_set1_epi64x(100000000)));
  even = sixteen_digits_of_two(_mm256_unpacklo_epi64(high, low));
  odd = sixteen_digits_of_two(_mm256_unpackhi_epi64(high, low));
}

// The fields of four values whose bit patterns `bits` holds, one in each 64-bit lane, and whose
// entries in SCALED_POWERS `entries` holds, from `out` on. The digits are laid out with plain
// loads and stores: the rounding and the digits keep the vector shuffle units busy enough.
[[gnu::target("avx2")]] inline void write_four_fields(char* out, __m256i bits,
                                                      const int32_t* entries) {
  const four_rounded rounded = round_four(bits, entries);
  __m256i even, odd;
  sixteen_digits_of_four(rounded.digits, even, odd);
  char texts[4 * 16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(texts), _mm256_castsi256_si128(even));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(texts + 16), _mm256_castsi256_si128(odd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(texts + 32), _mm256_extracti128_si256(even, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(texts + 48), _mm256_extracti128_si256(odd, 1));
  // The exponents as indices of EXPONENT_TEXTS.
  uint32_t exponent_index[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(exponent_index),
                   _mm_sub_epi32(rounded.exponents, _mm_set1_epi32(LOWEST_FLOAT_EXPONENT)));
  const auto& heads =
      FIELD_HEADS[_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(bits, 32)))];
  for (int k = 0; k < 4; ++k) {
    char* field = out + k * TEXT_FIELD_WIDTH;
    // As write_rounded_field lays them out: the leading digit in front of the point.
    std::memcpy(field + DIGITS_COLUMN + 1, texts + 16 * k, 16);
    const uint32_t head =
        heads[k] | static_cast<uint32_t>(static_cast<unsigned char>(texts[16 * k])) << 24;
    std::memcpy(field, &head, 4);
    field[DIGITS_COLUMN + 1] = '.';
    std::memcpy(field + EXPONENT_COLUMN, EXPONENT_TEXTS[exponent_index[k]].data(), 4);
  }
}

// Eight float32 fields side by side from the values' bit patterns, rounded and laid out four at
// a time. Returns a bit for each value (bit k for value k) whose field is left to the one-value
// path: zero, subnormal, not finite or of 2^53 and more.
[[gnu::target("avx2")]] inline int write_eight_fields_of_bits(char* out, __m256i all_bits) {
  int32_t entries[8];
  const int special = entries_of_eight(all_bits, entries);
  write_four_fields(out, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(all_bits)), entries);
  write_four_fields(out + 4 * TEXT_FIELD_WIDTH,
                    _mm256_cvtepu32_epi64(_mm256_extracti128_si256(all_bits, 1)), entries + 4);
  return special;
}

// The fields that `special` marks (bit i for field i) by the one-value path, value i being
// value_of(i).
template <typename Value>
inline void write_special_fields(char* out, int special, Value value_of) {
  for (; special != 0; special &= special - 1) {
    const int i = __builtin_ctz(static_cast<unsigned>(special));
    write_float_field(out + i * TEXT_FIELD_WIDTH, value_of(i));
  }
}

// The eight values are loaded in two halves, as a dump line stores them: a load of all eight at
// once would wait for those two stores to leave the store queue, since no load is forwarded from
// two stores.
[[gnu::target("avx2")]] void write_eight_float_fields_avx2(char* out, const float* values) {
  const int special = write_eight_fields_of_bits(
      out, _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(values + 4),
                               reinterpret_cast<const __m128i*>(values)));
  write_special_fields(out, special, [values](int i) { return values[i]; });
}

// The values at index k of eight columns, gathered into one vector as they are read.
[[gnu::target("avx2")]] void write_eight_column_fields_avx2(char* out, const float* const* columns,
                                                            std::size_t k) {
  const __m256 values = _mm256_setr_ps(columns[0][k], columns[1][k], columns[2][k], columns[3][k],
                                       columns[4][k], columns[5][k], columns[6][k], columns[7][k]);
  const int special = write_eight_fields_of_bits(out, _mm256_castps_si256(values));
  write_special_fields(out, special, [columns, k](int i) { return columns[i][k]; });
}
#else
void write_eight_float_fields_avx2(char*, const float*) {}
void write_eight_column_fields_avx2(char*, const float* const*, std::size_t) {}
#endif

}  // namespace

void format_text_field(char* out, float value) { write_float_field(out, value); }

void format_text_fields(char* out, const float* values, std::size_t count) {
  if (count == 8 && vector_kernels::avx2_used()) {
    write_eight_float_fields_avx2(out, values);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) write_float_field(out + i * TEXT_FIELD_WIDTH, values[i]);
}

void format_text_fields_at(char* out, const float* const* columns, std::size_t k) {
  if (vector_kernels::avx2_used()) {
    write_eight_column_fields_avx2(out, columns, k);
    return;
  }
  for (std::size_t i = 0; i < 8; ++i) write_float_field(out + i * TEXT_FIELD_WIDTH, columns[i][k]);
}
