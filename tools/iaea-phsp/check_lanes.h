// The lanes of check's tally that its scalar code (check.cpp) and its AVX2 kernel (check_avx2.cpp)
// share.
#ifndef KARDEL_TOOLS_IAEA_PHSP_CHECK_LANES_H
#define KARDEL_TOOLS_IAEA_PHSP_CHECK_LANES_H

#include <cmath>
#include <cstdint>

#include "float_lanes.h"
#include "phase_space.h"
#include "vector_kernels.h"

namespace iaea_tool {
namespace check_lanes {

// The extremes are raised and lowered as the library's statistics are: the comparisons are
// strict, so that an equal value or a NaN leaves the extreme as it is.
inline void raise_to(double& top, double value) {
  if (value > top) top = value;
}
inline void lower_to(double& bottom, double value) {
  if (value < bottom) bottom = value;
}

using float_lanes::doubles;
using float_lanes::floats;
using float_lanes::higher;
using float_lanes::LANES;
using float_lanes::lower;

// The smallest and largest of values taken in lanes; a NaN moves nothing, as in the header's
// statistics.
struct lane_extremes {
  floats low = {INFINITY, INFINITY, INFINITY, INFINITY};
  floats high = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};

  void take(floats values) {
    low = lower(values, low);
    high = higher(values, high);
  }
  void join_into(double& bottom, double& top) const {
    for (int j = 0; j < LANES; ++j) {
      lower_to(bottom, low[j]);
      raise_to(top, high[j]);
    }
  }
};

// The sums and extremes of one type over a block, in lanes.
struct type_lanes {
  doubles weights = {}, energies = {};
  lane_extremes weight_range, energy_range;

  // Takes the particles of type `code` among the whole groups of eight of the first n of block
  // b, eight at a time with AVX2. Returns how many particles it went over (a multiple of 8).
  KARDEL_AVX2_KERNEL int64_t take_eight_at_a_time(const particle_block& b, int64_t n, int32_t code);
};

}  // namespace check_lanes
}  // namespace iaea_tool

#endif
