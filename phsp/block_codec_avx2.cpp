// The AVX2 kernels of the block codec: records decoded and encoded eight at a time, giving the
// bits of the scalar code in block_codec.cpp.
#include "block_codec_avx2.h"

#include "record_codec.h"
#include "vector_kernels.h"

namespace block_codec_avx2 {

#if defined(KARDEL_AVX2)
namespace {

// Turns eight rows of eight 32-bit values into eight columns, in place: value k of row j
// becomes value j of row k. Pairs, then quads, then the halves of the two lanes.
[[gnu::target("avx2")]] inline void turn_eight(__m256 (&rows)[8]) {
  __m256 pairs[8], quads[8];
  for (int k = 0; k < 8; k += 2) {
    pairs[k] = _mm256_unpacklo_ps(rows[k], rows[k + 1]);
    pairs[k + 1] = _mm256_unpackhi_ps(rows[k], rows[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    quads[k] = _mm256_shuffle_ps(pairs[k], pairs[k + 2], 0x44);
    quads[k + 1] = _mm256_shuffle_ps(pairs[k], pairs[k + 2], 0xEE);
    quads[k + 2] = _mm256_shuffle_ps(pairs[k + 1], pairs[k + 3], 0x44);
    quads[k + 3] = _mm256_shuffle_ps(pairs[k + 1], pairs[k + 3], 0xEE);
  }
  for (int k = 0; k < 4; ++k) {
    rows[k] = _mm256_permute2f128_ps(quads[k], quads[k + 4], 0x20);
    rows[k + 4] = _mm256_permute2f128_ps(quads[k], quads[k + 4], 0x31);
  }
}

}  // namespace

// Decodes, eight records at a time, the 4-byte fields that follow the type byte of the `n`
// records at `records`, `length` bytes apart: the energy's absolute value into `energy`, the
// starts of histories that its sign marks into `starts` (unless null), and the `n_stored` fields
// after it into `stored_columns`, in the records' order. Each record's 32 bytes after its type
// byte are loaded and turned, with seven others, from rows into columns, so only groups whose
// loads end inside the n records are decoded. Returns how many records were (a multiple of 8).
KARDEL_AVX2_KERNEL int64_t decode_fields_eight_at_a_time(const unsigned char* records,
                                                         std::size_t length, int64_t n,
                                                         float* energy, int32_t* starts,
                                                         float* const* stored_columns,
                                                         int n_stored) {
  const std::size_t end = static_cast<std::size_t>(n) * length;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  int64_t i = 0;
  for (; i + 8 <= n && static_cast<std::size_t>(i + 7) * length + 33 <= end; i += 8) {
    const unsigned char* r = records + static_cast<std::size_t>(i) * length + 1;
    __m256 field[8];
    for (int k = 0; k < 8; ++k)
      field[k] = _mm256_loadu_ps(reinterpret_cast<const float*>(r + k * length));
    turn_eight(field);
    if (starts != nullptr) {
      // Below zero: neither -0 nor a NaN starts a history.
      const __m256 below = _mm256_cmp_ps(field[0], _mm256_setzero_ps(), _CMP_LT_OQ);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts + i),
                          _mm256_srli_epi32(_mm256_castps_si256(below), 31));
    }
    _mm256_storeu_ps(energy + i, _mm256_and_ps(field[0], magnitude));
    for (int k = 0; k < n_stored; ++k) _mm256_storeu_ps(stored_columns[k] + i, field[k + 1]);
  }
  return i;
}

// The types of the `n` records at `records`, `length` bytes apart, as type_of reads each type
// byte, and whether the byte's sign makes w negative, eight records at a time: the four bytes at
// the start of each record gathered into a lane. Returns how many were read (a multiple of 8).
KARDEL_AVX2_KERNEL int64_t decode_types_eight_at_a_time(const unsigned char* records,
                                                        std::size_t length, int64_t n,
                                                        int32_t* types, bool* negative_w) {
  const int step = static_cast<int>(length);
  const __m256i offsets =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i starts = _mm256_i32gather_epi32(
        reinterpret_cast<const int*>(records + static_cast<std::size_t>(i) * length), offsets, 1);
    const __m256i type_bytes = _mm256_srai_epi32(_mm256_slli_epi32(starts, 24), 24);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(types + i), _mm256_abs_epi32(type_bytes));
    // The sign bits, one in each byte of eight: 0 or 1, as a bool holds them.
    const __m256i signs = _mm256_srli_epi32(type_bytes, 31);
    const __m256i words = _mm256_packus_epi32(signs, signs);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i together =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
    static_assert(sizeof(bool) == 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(negative_w + i), _mm256_castsi256_si128(together));
  }
  return i;
}

// w of the `n` directions (u, v) rebuilt eight at a time as rebuild_w rebuilds each, negative
// where `negative_w` says so; a group with any (u, v) that is no direction is left to rebuild_w,
// which also scales its u and v. Returns how many were rebuilt (a multiple of 8).
KARDEL_AVX2_KERNEL int64_t rebuild_w_eight_at_a_time(float* u, float* v, const bool* negative_w,
                                                     float* w, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // s in double precision, four at a time; the products of two float32 are exact there.
    __m256d s[2];
    for (int h = 0; h < 2; ++h) {
      const __m256d ud = _mm256_cvtps_pd(_mm_loadu_ps(u + i + 4 * h));
      const __m256d vd = _mm256_cvtps_pd(_mm_loadu_ps(v + i + 4 * h));
      s[h] = _mm256_add_pd(_mm256_mul_pd(ud, ud), _mm256_mul_pd(vd, vd));
    }
    const __m256d one = _mm256_set1_pd(1.0);
    const int directions = _mm256_movemask_pd(_mm256_cmp_pd(s[0], one, _CMP_LE_OQ)) |
                           _mm256_movemask_pd(_mm256_cmp_pd(s[1], one, _CMP_LE_OQ)) << 4;
    if (directions != 0xFF) {
      for (int k = 0; k < 8; ++k)
        w[i + k] = record_codec::rebuild_w(u[i + k], v[i + k], negative_w[i + k]);
      continue;
    }
    // 1 - s rounded to float32, then its root: the float32 root of a float32 equals the root
    // taken in double precision and rounded.
    const __m256 one_minus_s = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(one, s[1])),
                                               _mm256_cvtpd_ps(_mm256_sub_pd(one, s[0])));
    static_assert(sizeof(bool) == 1);
    const __m128i flags = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(negative_w + i));
    const __m256i signs = _mm256_slli_epi32(_mm256_cvtepu8_epi32(flags), 31);
    _mm256_storeu_ps(w + i, _mm256_xor_ps(_mm256_sqrt_ps(one_minus_s), _mm256_castsi256_ps(signs)));
  }
  return i;
}

// The other way, for `n` particles of the columns: the type byte of each `types` and w (`ws`,
// or `kept_w` for all where null), the energy, negated where `histories` is above 0, and the
// `n_stored` columns of `stored_columns` into the 4-byte fields after the type byte of the
// records at `records`, `length` bytes apart, eight records at a time. Each record's 32 bytes
// after its type byte are stored whole, so the bytes past its fields are written too: only
// groups whose stores end inside `capacity` bytes are encoded, and the extras, and the type
// bytes and fields of the records not encoded, must be stored afterwards. Returns how many
// records were encoded (a multiple of 8).
KARDEL_AVX2_KERNEL int64_t encode_fields_eight_at_a_time(
    const float* energy, const int32_t* histories, const int32_t* types, const float* ws,
    float kept_w, const float* const* stored_columns, int n_stored, int64_t n,
    unsigned char* records, std::size_t length, std::size_t capacity) {
  const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256 kept = _mm256_set1_ps(kept_w);
  int64_t i = 0;
  for (; i + 8 <= n && static_cast<std::size_t>(i + 7) * length + 33 <= capacity; i += 8) {
    __m256 field[8];
    const __m256i starts =
        _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(histories + i)),
                           _mm256_setzero_si256());
    field[0] = _mm256_xor_ps(_mm256_loadu_ps(energy + i),
                             _mm256_castsi256_ps(_mm256_and_si256(starts, sign)));
    for (int k = 0; k < 7; ++k)
      field[k + 1] = k < n_stored ? _mm256_loadu_ps(stored_columns[k] + i) : _mm256_setzero_ps();
    turn_eight(field);
    unsigned char* r = records + static_cast<std::size_t>(i) * length;
    for (int k = 0; k < 8; ++k)
      _mm256_storeu_ps(reinterpret_cast<float*>(r + k * length + 1), field[k]);
    // The type bytes after the group's stores, which reach over the records after their own:
    // the low byte of each type, negated where w is below 0, as type_byte_of makes it.
    const __m256i type_low =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(types + i)), low_byte);
    const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(
        ws != nullptr ? _mm256_loadu_ps(ws + i) : kept, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256i type_bytes =
        _mm256_and_si256(_mm256_sub_epi32(_mm256_xor_si256(type_low, below), below), low_byte);
    const __m256i words = _mm256_packus_epi32(type_bytes, type_bytes);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i together =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
    const uint64_t eight =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(together)));
    for (int k = 0; k < 8; ++k) r[k * length] = static_cast<unsigned char>(eight >> (8 * k));
  }
  return i;
}
#else
// Without AVX2 the kernels take no record and the scalar code does all.
int64_t decode_fields_eight_at_a_time(const unsigned char*, std::size_t, int64_t, float*, int32_t*,
                                      float* const*, int) {
  return 0;
}
int64_t decode_types_eight_at_a_time(const unsigned char*, std::size_t, int64_t, int32_t*, bool*) {
  return 0;
}
int64_t rebuild_w_eight_at_a_time(float*, float*, const bool*, float*, int64_t) { return 0; }
int64_t encode_fields_eight_at_a_time(const float*, const int32_t*, const int32_t*, const float*,
                                      float, const float* const*, int, int64_t, unsigned char*,
                                      std::size_t, std::size_t) {
  return 0;
}
#endif

}  // namespace block_codec_avx2
