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
#include "text_field_avx2.h"
#include "text_field_tables.h"
#include "vector_kernels.h"

namespace {

using text_field_tables::DECIMAL_THRESHOLDS;
using text_field_tables::DIGITS_COLUMN;
using text_field_tables::EXPONENT_COLUMN;
using text_field_tables::EXPONENT_TEXTS;
using text_field_tables::floor_log10_pow2;
using text_field_tables::HIGHEST_MULTIPLIED_EXPONENT;
using text_field_tables::LOWEST_BINARY_EXPONENT;
using text_field_tables::LOWEST_FLOAT_EXPONENT;
using text_field_tables::power_of_five;
using text_field_tables::scaled_power;
using text_field_tables::SCALED_POWERS;
using text_field_tables::SIGN_COLUMN;
using text_field_tables::TEN_TO_15;
using text_field_tables::TEN_TO_16;
using text_field_tables::uint128;

constexpr char NAN_FIELD[] = "                     NaN";
constexpr char INFINITY_FIELD[] = "                Infinity";
constexpr char NEGATIVE_INFINITY_FIELD[] = "               -Infinity";
static_assert(sizeof NAN_FIELD == TEXT_FIELD_WIDTH + 1);
static_assert(sizeof INFINITY_FIELD == TEXT_FIELD_WIDTH + 1);
static_assert(sizeof NEGATIVE_INFINITY_FIELD == TEXT_FIELD_WIDTH + 1);

// 5^t for the divisions of values of 10^16 and more (t up to 38 - 15).
constexpr int MAX_DIVISOR_EXPONENT = 23;
constexpr std::array<uint64_t, MAX_DIVISOR_EXPONENT + 1> make_divisors() {
  std::array<uint64_t, MAX_DIVISOR_EXPONENT + 1> divisors{};
  for (int t = 0; t <= MAX_DIVISOR_EXPONENT; ++t) divisors[t] = power_of_five(t).limb[0];
  return divisors;
}
constexpr std::array<uint64_t, MAX_DIVISOR_EXPONENT + 1> POWERS_OF_FIVE = make_divisors();
static_assert(POWERS_OF_FIVE[23] == 11920928955078125ULL);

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

}  // namespace

using text_field_avx2::write_eight_column_fields_avx2;
using text_field_avx2::write_eight_float_fields_avx2;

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
