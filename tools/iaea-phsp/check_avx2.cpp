// check's AVX2 kernel: the sums and extremes of one type over a block, eight particles at a
// time, as the scalar code in check.cpp takes them four at a time.
#include "check_lanes.h"

#include <cmath>
#include <cstdint>

#include "float_lanes.h"
#include "vector_kernels.h"

namespace iaea_tool {
namespace check_lanes {

#if defined(KARDEL_AVX2)
namespace {

// Eight lanes down to the four of the other path: the halves of a sum added, of an extreme met.
[[gnu::target("avx2")]] doubles fold_sum(__m256d sum) {
  return _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
}
[[gnu::target("avx2")]] void fold_extremes(lane_extremes& range, __m256 low, __m256 high) {
  range.low = lower(lower(_mm256_castps256_ps128(low), _mm256_extractf128_ps(low, 1)), range.low);
  range.high =
      higher(higher(_mm256_castps256_ps128(high), _mm256_extractf128_ps(high, 1)), range.high);
}

}  // namespace

KARDEL_AVX2_KERNEL int64_t type_lanes::take_eight_at_a_time(const particle_block& b, int64_t n,
                                                            int32_t code) {
  const __m256i wanted = _mm256_set1_epi32(code);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256d weight_sum = _mm256_setzero_pd(), energy_sum = _mm256_setzero_pd();
  __m256 low_weight = _mm256_set1_ps(INFINITY), high_weight = _mm256_set1_ps(-INFINITY);
  __m256 low_energy = low_weight, high_energy = high_weight;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 of_type = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.type.data() + i)), wanted));
    const __m256 weight = _mm256_loadu_ps(b.weight.data() + i);
    const __m256 energy = _mm256_loadu_ps(b.energy.data() + i);
    const __m256 weight_kept = _mm256_and_ps(weight, of_type);
    const __m256 energy_kept = _mm256_and_ps(energy, of_type);
    const __m256d weight_first = _mm256_cvtps_pd(_mm256_castps256_ps128(weight_kept));
    const __m256d weight_second = _mm256_cvtps_pd(_mm256_extractf128_ps(weight_kept, 1));
    const __m256d energy_first = _mm256_cvtps_pd(_mm256_castps256_ps128(energy_kept));
    const __m256d energy_second = _mm256_cvtps_pd(_mm256_extractf128_ps(energy_kept, 1));
    weight_sum = _mm256_add_pd(weight_sum, _mm256_add_pd(weight_first, weight_second));
    energy_sum =
        _mm256_add_pd(energy_sum, _mm256_add_pd(_mm256_mul_pd(weight_first, energy_first),
                                                _mm256_mul_pd(weight_second, energy_second)));
    // NaN (all ones) in the lanes of other types, which moves no extreme.
    const __m256 others = _mm256_xor_ps(of_type, all);
    const __m256 weight_only = _mm256_or_ps(weight, others);
    const __m256 energy_only = _mm256_or_ps(energy, others);
    low_weight = _mm256_min_ps(weight_only, low_weight);
    high_weight = _mm256_max_ps(weight_only, high_weight);
    low_energy = _mm256_min_ps(energy_only, low_energy);
    high_energy = _mm256_max_ps(energy_only, high_energy);
  }
  weights += fold_sum(weight_sum);
  energies += fold_sum(energy_sum);
  fold_extremes(weight_range, low_weight, high_weight);
  fold_extremes(energy_range, low_energy, high_energy);
  return i;
}
#else
int64_t type_lanes::take_eight_at_a_time(const particle_block&, int64_t, int32_t) { return 0; }
#endif

}  // namespace check_lanes
}  // namespace iaea_tool
