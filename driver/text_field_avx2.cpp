// The text field's AVX2 kernels: eight float32 fields rounded and laid out side by side, the
// bytes of the scalar code in text_field.cpp.
#include "text_field_avx2.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text_field.h"
#include "text_field_tables.h"
#include "vector_kernels.h"

namespace text_field_avx2 {

#if defined(KARDEL_AVX2)
namespace {

using text_field_tables::DECIMAL_THRESHOLDS;
using text_field_tables::DIGITS_COLUMN;
using text_field_tables::EXPONENT_COLUMN;
using text_field_tables::EXPONENT_TEXTS;
using text_field_tables::HIGHEST_MULTIPLIED_EXPONENT;
using text_field_tables::LOWEST_BINARY_EXPONENT;
using text_field_tables::LOWEST_FLOAT_EXPONENT;
using text_field_tables::scaled_power;
using text_field_tables::SCALED_POWERS;
using text_field_tables::SIGN_COLUMN;
using text_field_tables::TEN_TO_15;
using text_field_tables::TEN_TO_16;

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
    format_text_field(out + i * TEXT_FIELD_WIDTH, value_of(i));
  }
}

}  // namespace

// The eight values are loaded in two halves, as a dump line stores them: a load of all eight at
// once would wait for those two stores to leave the store queue, since no load is forwarded from
// two stores.
KARDEL_AVX2_KERNEL void write_eight_float_fields_avx2(char* out, const float* values) {
  const int special = write_eight_fields_of_bits(
      out, _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(values + 4),
                               reinterpret_cast<const __m128i*>(values)));
  write_special_fields(out, special, [values](int i) { return values[i]; });
}

// The values at index k of eight columns, gathered into one vector as they are read.
KARDEL_AVX2_KERNEL void write_eight_column_fields_avx2(char* out, const float* const* columns,
                                                       std::size_t k) {
  const __m256 values = _mm256_setr_ps(columns[0][k], columns[1][k], columns[2][k], columns[3][k],
                                       columns[4][k], columns[5][k], columns[6][k], columns[7][k]);
  const int special = write_eight_fields_of_bits(out, _mm256_castps_si256(values));
  write_special_fields(out, special, [columns, k](int i) { return columns[i][k]; });
}
#else
// Without AVX2 the kernels are never called: vector_kernels::avx2_used() is false.
void write_eight_float_fields_avx2(char*, const float*) {}
void write_eight_column_fields_avx2(char*, const float* const*, std::size_t) {}
#endif

}  // namespace text_field_avx2
