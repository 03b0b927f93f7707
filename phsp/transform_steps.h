// The arithmetic of the transform steps: turns, moves and flips of one particle, the random draws
// and the checks of a step's values, shared by the layout and by the columns it describes.
#ifndef KARDEL_PHSP_TRANSFORM_STEPS_H
#define KARDEL_PHSP_TRANSFORM_STEPS_H

#include <cmath>
#include <cstdint>

#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"
#include "iaea_phsp_transforms.h"
#include "text_conversions.h"

namespace transform_steps {

// A turn by an angle. A multiple of 90 degrees is a number of quarter turns, done by exchanging
// and negating coordinates: exact, so that four quarter turns give the particle back bit for bit.
struct turn {
  int quarters = 0;  // 0 to 3, or -1 for an angle that is no multiple of 90 degrees
  double c = 1.0, s = 0.0;
};

inline turn turn_of(double degrees) {
  constexpr double PI = 3.14159265358979323846;
  turn t;
  // fmod is exact; a tiny negative remainder plus 360 may round to 360 itself.
  double r = std::fmod(degrees, 360.0);
  if (r < 0.0) r += 360.0;
  if (r >= 360.0) r = 0.0;
  if (r == 0.0 || r == 90.0 || r == 180.0 || r == 270.0) {
    t.quarters = static_cast<int>(r / 90.0);
    return t;
  }
  t.quarters = -1;
  t.c = std::cos(r * (PI / 180.0));
  t.s = std::sin(r * (PI / 180.0));
  return t;
}

// Turns (a, b) by t, a toward b: (cos a - sin b, sin a + cos b).
inline void turn_pair(const turn& t, double& a, double& b) {
  const double a0 = a, b0 = b;
  switch (t.quarters) {
    case 0:
      return;
    case 1:
      a = -b0;
      b = a0;
      return;
    case 2:
      a = -a0;
      b = -b0;
      return;
    case 3:
      a = b0;
      b = -a0;
      return;
    default:
      a = a0 * t.c - b0 * t.s;
      b = a0 * t.s + b0 * t.c;
  }
}

// Whether the turn makes each coordinate of the pair from the other one: all but a half and a
// whole turn.
inline bool mixes(const turn& t) { return t.quarters != 0 && t.quarters != 2; }

// Whether the turn swaps the two coordinates outright (a quarter turn either way).
inline bool swaps(const turn& t) { return t.quarters == 1 || t.quarters == 3; }

// The coordinate indices (0 x, 1 y, 2 z) that a turn about an axis turns, the first toward the
// second: about x y toward z, about y z toward x, about z x toward y.
struct axis_pair {
  int a, b;
};
inline axis_pair pair_of_rotation(int32_t kind) {
  switch (kind) {
    case IAEA_STEP_ROTATE_X:
      return {1, 2};
    case IAEA_STEP_ROTATE_Y:
      return {2, 0};
    default:
      return {0, 1};
  }
}

// One particle between two steps: what the steps change, the rest kept by the caller.
struct particle {
  int32_t type;
  float energy, weight;
  float position[3];   // x, y, z
  float direction[3];  // u, v, w
  int64_t history;     // the history status, not clamped yet: it may carry many histories
  int64_t from;        // the index of the input particle it comes from
  float extra_floats[IAEA_NUM_EXTRA_FLOAT];
};

// Which extra floats are the last position: code[i] 0 for another extra, 1 + the coordinate
// index for XLAST, YLAST, ZLAST; first[k] the first float of coordinate k, -1 where none is.
struct last_position {
  int n_floats = 0;
  int code[IAEA_NUM_EXTRA_FLOAT] = {};
  int first[3] = {-1, -1, -1};

  last_position() = default;
  explicit last_position(const iaea_extras& extras) : n_floats(extras.n_extra_float) {
    for (int i = 0; i < n_floats; ++i) {
      const int32_t t = extras.extrafloat_type[i];
      const bool coordinate = t == IAEA_XLAST || t == IAEA_YLAST || t == IAEA_ZLAST;
      code[i] = coordinate ? t : 0;
      if (coordinate && first[t - 1] < 0) first[t - 1] = i;
    }
  }
  bool has(int k) const { return first[k] >= 0; }
};

// A result rounded to the float the columns hold; one beyond the float range becomes the
// largest float or an infinity, without the undefined conversion of a double out of range.
inline float rounded(double value) { return to_float(value); }

inline void translate(particle& p, const double* d, const last_position& last) {
  for (int k = 0; k < 3; ++k) p.position[k] = rounded(static_cast<double>(p.position[k]) + d[k]);
  for (int i = 0; i < last.n_floats; ++i)
    if (last.code[i] != 0)
      p.extra_floats[i] = rounded(static_cast<double>(p.extra_floats[i]) + d[last.code[i] - 1]);
}

inline void flip(particle& p, int k, const last_position& last) {
  p.position[k] = -p.position[k];
  p.direction[k] = -p.direction[k];
  for (int i = 0; i < last.n_floats; ++i)
    if (last.code[i] == k + 1) p.extra_floats[i] = -p.extra_floats[i];
}

inline void turn_floats(const turn& t, const axis_pair& axes, float* values) {
  double a = values[axes.a], b = values[axes.b];
  turn_pair(t, a, b);
  values[axes.a] = rounded(a);
  values[axes.b] = rounded(b);
}

// Turns position, direction and last position. A last position's coordinate turns with the
// first float of the other coordinate of the pair (a layout holds one of each); where the
// extras lack that one the turn must not mix them, which the caller has checked.
inline void turn_particle(particle& p, const turn& t, const axis_pair& axes,
                          const last_position& last) {
  turn_floats(t, axes, p.position);
  turn_floats(t, axes, p.direction);
  if (!last.has(axes.a) && !last.has(axes.b)) return;
  const double first_a = last.has(axes.a) ? p.extra_floats[last.first[axes.a]] : 0.0;
  const double first_b = last.has(axes.b) ? p.extra_floats[last.first[axes.b]] : 0.0;
  for (int i = 0; i < last.n_floats; ++i) {
    if (last.code[i] == axes.a + 1) {
      double a = p.extra_floats[i], b = first_b;
      turn_pair(t, a, b);
      p.extra_floats[i] = rounded(a);
    } else if (last.code[i] == axes.b + 1) {
      double a = first_a, b = p.extra_floats[i];
      turn_pair(t, a, b);
      p.extra_floats[i] = rounded(b);
    }
  }
}

// Moves the particle along its direction to the plane z = plane. Returns whether it is kept:
// one on the plane stays as it is; another is kept only when it moves toward the plane (w not
// 0, a distance t > 0 along its direction, also finite: a w so small that t overflows counts as
// parallel). The last position, where the particle last interacted, does not move.
inline bool project(particle& p, double plane) {
  const double z = p.position[2];
  if (z == plane) return true;
  const double w = p.direction[2];
  if (w == 0.0) return false;
  const double t = (plane - z) / w;
  if (!(t > 0.0) || !std::isfinite(t)) return false;
  p.position[0] = rounded(p.position[0] + t * p.direction[0]);
  p.position[1] = rounded(p.position[1] + t * p.direction[1]);
  p.position[2] = rounded(plane);
  return true;
}

// ---- Random draws ----
// Counter-based: a draw is a function of the step's seed, what is drawn for and the numbers of
// the particle or history, so that the output does not depend on the blocks the particles come
// in. Each number is folded in by the splitmix64 finaliser, whose 64 bits are well mixed for
// successive inputs; the 53 high bits of the last give a double in [0, 1).
constexpr uint64_t mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// What a draw is for, so that a roulette and a recycle given one seed draw apart.
enum class draw_for : uint64_t { roulette = 1, recycle_random = 2, recycle_uniform = 3 };

inline double uniform(uint64_t seed, draw_for what, uint64_t first, uint64_t second = 0) {
  uint64_t h = mix(seed ^ mix(static_cast<uint64_t>(what)));
  h = mix(h ^ first);
  h = mix(h ^ second);
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// ---- Checks ----
inline bool all_finite(const double* values, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Whether the step is one of the named kinds with values in their ranges.
inline bool step_taken(const iaea_transform_step& s) {
  switch (s.kind) {
    case IAEA_STEP_TRANSLATE:
      return s.mode == 0 && all_finite(s.value, 3);
    case IAEA_STEP_ROTATE_X:
    case IAEA_STEP_ROTATE_Y:
    case IAEA_STEP_ROTATE_Z:
    case IAEA_STEP_PROJECT:
      return s.mode == 0 && all_finite(s.value, 1);
    case IAEA_STEP_FLIP_X:
    case IAEA_STEP_FLIP_Y:
    case IAEA_STEP_FLIP_Z:
      return s.mode == 0;
    case IAEA_STEP_RECYCLE:
      return (s.mode == IAEA_RECYCLE_IN_PLACE || s.mode == IAEA_RECYCLE_ROTATE_RANDOM ||
              s.mode == IAEA_RECYCLE_ROTATE_UNIFORM) &&
             std::isfinite(s.value[0]) && s.value[0] >= 1.0 && s.value[0] <= IAEA_MAX_RECYCLE &&
             s.value[0] == std::floor(s.value[0]);
    case IAEA_STEP_ROULETTE:
      return s.mode == 0 && all_finite(s.value, 2) && s.value[0] > 0.0 && s.value[1] > 0.0 &&
             s.value[1] <= 1.0;
    case IAEA_STEP_REWEIGHT:
      for (double f : s.factor)
        if (!std::isfinite(f) || std::signbit(f)) return false;
      return s.mode == 0;
    default:
      return false;
  }
}

}  // namespace transform_steps

#endif
