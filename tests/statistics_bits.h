// The statistics of a header as bits, for tests that compare two headers' statistics exactly.
#ifndef KARDEL_TESTS_STATISTICS_BITS_H
#define KARDEL_TESTS_STATISTICS_BITS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "iaea_header.h"

// Counts, sums and extremes of every type and the ranges of the position, as bits, so that -0
// and infinities compare as themselves. Any NaN is one NaN: the statistics come from arithmetic,
// where which operand's NaN comes out depends on how the compiler orders them.
inline std::vector<uint64_t> statistics_bits(const iaea_header_type& h) {
  std::vector<uint64_t> out{static_cast<uint64_t>(h.n_particles),
                            static_cast<uint64_t>(h.read_indep_histories)};
  const auto add = [&out](double value) {
    constexpr uint64_t ANY_NAN = 0x7ff8000000000000u;
    uint64_t bits = ANY_NAN;
    if (!std::isnan(value)) std::memcpy(&bits, &value, sizeof bits);
    out.push_back(bits);
  };
  for (double value : {h.x_min, h.x_max, h.y_min, h.y_max, h.z_min, h.z_max}) add(value);
  for (int t = 0; t < 5; ++t) {
    out.push_back(static_cast<uint64_t>(h.particle_count[t]));
    for (double value : {h.sum_energy[t], h.sum_weight[t], h.min_energy[t], h.max_energy[t],
                         h.min_weight[t], h.max_weight[t]})
      add(value);
  }
  return out;
}

#endif
