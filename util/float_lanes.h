// Four values side by side in the compiler's vector types, for loops over columns of particles.
// (Whether the AVX2 kernels that take eight run is vector_kernels.h's to say.)
#ifndef KARDEL_UTIL_FLOAT_LANES_H
#define KARDEL_UTIL_FLOAT_LANES_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// An operation on these types runs on the four lanes at once where the machine has vectors (SSE2
// on every x86-64), lane by lane where it has not. A comparison gives all ones in the lanes where
// it holds, 0 in the others.
namespace float_lanes {

constexpr int64_t LANES = 4;
using floats = float __attribute__((vector_size(LANES * sizeof(float))));
using ints = int32_t __attribute__((vector_size(LANES * sizeof(int32_t))));
using doubles = double __attribute__((vector_size(LANES / 2 * sizeof(double))));
using longs = int64_t __attribute__((vector_size(LANES / 2 * sizeof(int64_t))));

// The four values from `values` on.
template <typename V, typename T>
V load(const T* values) {
  V lanes;
  std::memcpy(&lanes, values, sizeof lanes);
  return lanes;
}

// Lane by lane the smaller and the larger of a and b; where a is NaN, b. This is the rule of
// header_counters::lower_to and raise_to, which leave their bound where the value is NaN.
inline floats lower(floats a, floats b) {
#if defined(__SSE2__)
  return _mm_min_ps(a, b);
#else
  const ints take_a = a < b;
  return (floats)(((ints)a & take_a) | ((ints)b & ~take_a));
#endif
}
inline floats higher(floats a, floats b) {
#if defined(__SSE2__)
  return _mm_max_ps(a, b);
#else
  const ints take_a = a > b;
  return (floats)(((ints)a & take_a) | ((ints)b & ~take_a));
#endif
}

// The first two and the last two lanes of f, as doubles. The compiler's own conversion goes lane
// by lane, so SSE2's is used where the machine has it.
inline doubles first_half(floats f) {
#if defined(__SSE2__)
  return _mm_cvtps_pd(f);
#else
  return doubles{f[0], f[1]};
#endif
}
inline doubles second_half(floats f) {
#if defined(__SSE2__)
  return _mm_cvtps_pd(_mm_movehl_ps(f, f));
#else
  return doubles{f[2], f[3]};
#endif
}

}  // namespace float_lanes

#endif
