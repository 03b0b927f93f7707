// Tests of the transform calls: each step on known particles, inverses, layouts, histories.
#include "iaea_phsp_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"
#include "particle_columns.h"
#include "test_util.h"

namespace {

// Columns held in vectors, with the extras of `extras` per particle.
struct held_columns : particle_columns {
  held_columns() = default;
  held_columns(int64_t n, const iaea_extras& e) { resize(n, e); }

  // Room for n particles, every entry -7 so that one the call should fill and did not shows.
  void resize(int64_t n, const iaea_extras& e) {
    assign(n, e.n_extra_float, e.n_extra_long);
    std::fill(type.begin(), type.end(), -7);
    std::fill(history.begin(), history.end(), -7);
    std::fill(extra_longs.begin(), extra_longs.end(), -7);
    for (std::vector<float>* c : {&energy, &weight, &x, &y, &z, &u, &v, &w, &extra_floats})
      std::fill(c->begin(), c->end(), -7.0f);
  }
  // Keeps the first n particles.
  void truncate(int64_t n, const iaea_extras& e) {
    const auto m = static_cast<std::size_t>(n);
    type.resize(m);
    history.resize(m);
    for (std::vector<float>* c : {&energy, &weight, &x, &y, &z, &u, &v, &w}) c->resize(m);
    extra_floats.resize(m * static_cast<std::size_t>(e.n_extra_float));
    extra_longs.resize(m * static_cast<std::size_t>(e.n_extra_long));
  }

  // Appends one particle; the extras as many as the caller gives.
  void add(int32_t t, float e, float wt, float px, float py, float pz, float pu, float pv, float pw,
           int32_t h, std::vector<float> floats = {}, std::vector<int32_t> longs = {}) {
    type.push_back(t);
    energy.push_back(e);
    weight.push_back(wt);
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
    u.push_back(pu);
    v.push_back(pv);
    w.push_back(pw);
    history.push_back(h);
    extra_floats.insert(extra_floats.end(), floats.begin(), floats.end());
    extra_longs.insert(extra_longs.end(), longs.begin(), longs.end());
  }

  bool operator==(const held_columns& o) const {
    // Bits, not values: a zero's sign and a NaN count.
    const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() &&
             (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
    };
    return type == o.type && history == o.history && same(energy, o.energy) &&
           same(weight, o.weight) && same(x, o.x) && same(y, o.y) && same(z, o.z) && same(u, o.u) &&
           same(v, o.v) && same(w, o.w) && same(extra_floats, o.extra_floats) &&
           extra_longs == o.extra_longs;
  }
};

std::ostream& operator<<(std::ostream& out, const held_columns& c) {
  for (std::size_t i = 0; i < c.size(); ++i) {
    out << "\n  " << c.type[i] << " h" << c.history[i] << " e" << c.energy[i] << " wt"
        << c.weight[i] << " (" << c.x[i] << ", " << c.y[i] << ", " << c.z[i] << ") (" << c.u[i]
        << ", " << c.v[i] << ", " << c.w[i] << ")";
    const std::size_t nf = c.extra_floats.size() / c.size(), nl = c.extra_longs.size() / c.size();
    for (std::size_t j = 0; j < nf; ++j) out << " f" << c.extra_floats[i * nf + j];
    for (std::size_t j = 0; j < nl; ++j) out << " l" << c.extra_longs[i * nl + j];
  }
  return out;
}

iaea_transform_step step_of(int32_t kind, double a = 0, double b = 0, double c = 0,
                            int32_t mode = 0, uint64_t seed = 0) {
  iaea_transform_step s{};
  s.kind = kind;
  s.mode = mode;
  s.value[0] = a;
  s.value[1] = b;
  s.value[2] = c;
  s.seed = seed;
  return s;
}

iaea_transform_step reweight(std::vector<double> factors) {
  iaea_transform_step s = step_of(IAEA_STEP_REWEIGHT);
  for (std::size_t t = 0; t < factors.size(); ++t) s.factor[t] = factors[t];
  return s;
}

iaea_extras extras_of(std::vector<int32_t> floats, std::vector<int32_t> longs) {
  iaea_extras e{};
  e.n_extra_float = static_cast<int32_t>(floats.size());
  e.n_extra_long = static_cast<int32_t>(longs.size());
  for (std::size_t i = 0; i < floats.size(); ++i) e.extrafloat_type[i] = floats[i];
  for (std::size_t i = 0; i < longs.size(); ++i) e.extralong_type[i] = longs[i];
  return e;
}

const iaea_extras LAST_POSITION = extras_of({IAEA_XLAST, IAEA_YLAST, IAEA_ZLAST}, {});

struct transformed {
  held_columns out;
  int32_t result = -7;
  int64_t n_out = -7;
};

// The steps on particles [first, first + n) of `in`, into fresh columns of room `capacity`
// (the most the steps can give, by default).
transformed transform(const std::vector<iaea_transform_step>& steps, const iaea_extras& extras,
                      held_columns& in, iaea_transform_state& state, int64_t first = 0,
                      int64_t n = -1, int64_t capacity = -1) {
  if (n < 0) n = static_cast<int64_t>(in.size()) - first;
  if (capacity < 0) {
    capacity = n;
    for (const iaea_transform_step& s : steps)
      if (s.kind == IAEA_STEP_RECYCLE) capacity *= static_cast<int64_t>(s.value[0]);
  }
  transformed t;
  t.out.resize(capacity, extras);
  iaea_columns from = in.view();
  for (float** c :
       {&from.energy, &from.weight, &from.x, &from.y, &from.z, &from.u, &from.v, &from.w})
    *c += first;
  from.type += first;
  from.history += first;
  if (from.extra_floats != nullptr) from.extra_floats += first * extras.n_extra_float;
  if (from.extra_longs != nullptr) from.extra_longs += first * extras.n_extra_long;
  const iaea_columns to = t.out.view();
  const int32_t n_steps = static_cast<int32_t>(steps.size());
  iaea_transform_columns(steps.data(), &n_steps, &extras, &from, &n, &to, &capacity, &state,
                         &t.n_out, &t.result);
  if (t.result == IAEA_TRANSFORM_DONE) t.out.truncate(t.n_out, extras);
  return t;
}

// One particle's position, direction and last position.
struct geometry {
  float x, y, z, u, v, w, xlast, ylast, zlast;
};

held_columns one_particle(const geometry& g) {
  held_columns c;
  c.add(IAEA_ELECTRON, 1.5f, 0.5f, g.x, g.y, g.z, g.u, g.v, g.w, 1, {g.xlast, g.ylast, g.zlast});
  return c;
}

// cos and sin of 30 degrees, by hand.
const double C30 = std::sqrt(3.0) / 2.0, S30 = 0.5;
float f(double value) { return static_cast<float>(value); }

const geometry START = {1.0f, 2.0f, 3.0f, 0.6f, 0.0f, 0.8f, 4.0f, 5.0f, 6.0f};
const geometry START_X = {1.0f, 2.0f, 3.0f, 0.0f, 0.6f, 0.8f, 4.0f, 5.0f, 6.0f};

struct geometry_case {
  const char* name;
  iaea_transform_step step;
  geometry in, out;
};

class GeometricStep : public ::testing::TestWithParam<geometry_case> {};

// Each geometric step moves position, direction and last position as worked out by hand.
TEST_P(GeometricStep, GivesTheParticleWorkedOutByHand) {
  const geometry_case& c = GetParam();
  held_columns in = one_particle(c.in);
  iaea_transform_state state{};
  const transformed t = transform({c.step}, LAST_POSITION, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  EXPECT_EQ(t.out, one_particle(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GeometricStep,
    ::testing::Values(geometry_case{"translate",
                                    step_of(IAEA_STEP_TRANSLATE, 0.5, -1.0, 2.0),
                                    START,
                                    {1.5f, 1.0f, 5.0f, 0.6f, 0.0f, 0.8f, 4.5f, 4.0f, 8.0f}},
                      geometry_case{"rotate_z_90",
                                    step_of(IAEA_STEP_ROTATE_Z, 90),
                                    START,
                                    {-2.0f, 1.0f, 3.0f, -0.0f, 0.6f, 0.8f, -5.0f, 4.0f, 6.0f}},
                      geometry_case{"rotate_z_minus_90",
                                    step_of(IAEA_STEP_ROTATE_Z, -90),
                                    START,
                                    {2.0f, -1.0f, 3.0f, 0.0f, -0.6f, 0.8f, 5.0f, -4.0f, 6.0f}},
                      geometry_case{"rotate_z_180",
                                    step_of(IAEA_STEP_ROTATE_Z, 180),
                                    START,
                                    {-1.0f, -2.0f, 3.0f, -0.6f, -0.0f, 0.8f, -4.0f, -5.0f, 6.0f}},
                      geometry_case{"rotate_z_450",
                                    step_of(IAEA_STEP_ROTATE_Z, 450),
                                    START,
                                    {-2.0f, 1.0f, 3.0f, -0.0f, 0.6f, 0.8f, -5.0f, 4.0f, 6.0f}},
                      geometry_case{"rotate_x_90",
                                    step_of(IAEA_STEP_ROTATE_X, 90),
                                    START_X,
                                    {1.0f, -3.0f, 2.0f, 0.0f, -0.8f, 0.6f, 4.0f, -6.0f, 5.0f}},
                      geometry_case{"rotate_y_90",
                                    step_of(IAEA_STEP_ROTATE_Y, 90),
                                    START,
                                    {3.0f, 2.0f, -1.0f, 0.8f, 0.0f, -0.6f, 6.0f, 5.0f, -4.0f}},
                      geometry_case{"rotate_z_30",
                                    step_of(IAEA_STEP_ROTATE_Z, 30),
                                    START,
                                    {f(C30 - 2 * S30), f(S30 + 2 * C30), 3.0f,
                                     f(double(0.6f) * C30), f(double(0.6f) * S30), 0.8f,
                                     f(4 * C30 - 5 * S30), f(4 * S30 + 5 * C30), 6.0f}},
                      geometry_case{"rotate_x_30",
                                    step_of(IAEA_STEP_ROTATE_X, 30),
                                    START_X,
                                    {1.0f, f(2 * C30 - 3 * S30), f(2 * S30 + 3 * C30), 0.0f,
                                     f(double(0.6f) * C30 - double(0.8f) * S30),
                                     f(double(0.6f) * S30 + double(0.8f) * C30), 4.0f,
                                     f(5 * C30 - 6 * S30), f(5 * S30 + 6 * C30)}},
                      geometry_case{"flip_x",
                                    step_of(IAEA_STEP_FLIP_X),
                                    START,
                                    {-1.0f, 2.0f, 3.0f, -0.6f, 0.0f, 0.8f, -4.0f, 5.0f, 6.0f}},
                      geometry_case{"flip_y",
                                    step_of(IAEA_STEP_FLIP_Y),
                                    START,
                                    {1.0f, -2.0f, 3.0f, 0.6f, -0.0f, 0.8f, 4.0f, -5.0f, 6.0f}},
                      geometry_case{"flip_z",
                                    step_of(IAEA_STEP_FLIP_Z),
                                    START,
                                    {1.0f, 2.0f, -3.0f, 0.6f, 0.0f, -0.8f, 4.0f, 5.0f, -6.0f}},
                      // t = (13 - 3) / 0.8 = 12.5 (in float's 0.8): x = 1 + 12.5 * 0.6.
                      geometry_case{"project",
                                    step_of(IAEA_STEP_PROJECT, 13),
                                    START,
                                    {f(1.0 + 10.0 / double(0.8f) * double(0.6f)), 2.0f, 13.0f, 0.6f,
                                     0.0f, 0.8f, 4.0f, 5.0f, 6.0f}},
                      // Beyond the float range: the largest float, or an infinity past
                      // FLT_MAX and half of its last step, as float arithmetic rounds.
                      geometry_case{"translate_beyond_the_float_range",
                                    step_of(IAEA_STEP_TRANSLATE, 1e300, 0x1.fffffep+127, -1e39),
                                    {0.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f},
                                    {INFINITY, FLT_MAX, -INFINITY, 0.6f, 0.0f, 0.8f, INFINITY,
                                     FLT_MAX, -INFINITY}},
                      geometry_case{"project_on_the_plane",
                                    step_of(IAEA_STEP_PROJECT, 3),
                                    {1.0f, 2.0f, 3.0f, 0.6f, 0.8f, 0.0f, 4.0f, 5.0f, 6.0f},
                                    {1.0f, 2.0f, 3.0f, 0.6f, 0.8f, 0.0f, 4.0f, 5.0f, 6.0f}}),
    case_name<geometry_case>);

// Random particles with last positions, histories begun by every third.
held_columns random_particles(int n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> position(-50.0f, 50.0f), cosine(-1.0f, 1.0f);
  held_columns c;
  for (int i = 0; i < n; ++i) {
    const float u = cosine(random), v = cosine(random) * std::sqrt(1.0f - u * u);
    const float w = std::sqrt(std::max(0.0f, 1.0f - u * u - v * v));
    c.add(1 + i % 5, 0.1f + 0.01f * i, 0.25f + 0.5f * (i % 3), position(random), position(random),
          position(random), u, v, i % 2 ? w : -w, i % 3 == 0 ? 1 : 0,
          {position(random), position(random), position(random)});
  }
  return c;
}

struct axis_case {
  const char* name;
  int32_t rotate, flip;
};

class Inverse : public ::testing::TestWithParam<axis_case> {};

// Four quarter turns about an axis give the particles back bit for bit, as does a flip twice.
TEST_P(Inverse, FourQuarterTurnsAndTwoFlipsGiveTheSameBits) {
  held_columns in = random_particles(200, 3);
  for (const auto& steps : {std::vector<iaea_transform_step>(4, step_of(GetParam().rotate, 90)),
                            std::vector<iaea_transform_step>(4, step_of(GetParam().rotate, -90)),
                            std::vector<iaea_transform_step>(2, step_of(GetParam().flip))}) {
    iaea_transform_state state{};
    const transformed t = transform(steps, LAST_POSITION, in, state);
    ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
    EXPECT_EQ(t.out, in);
  }
}

// A turn by a and then by -a gives the particles back within the rounding of two turns.
TEST_P(Inverse, ATurnAndItsOppositeGiveThePositionsBackWithinRounding) {
  held_columns in = random_particles(200, 4);
  for (double degrees : {17.0, 123.456, -300.0}) {
    iaea_transform_state state{};
    const int32_t kind = GetParam().rotate;
    const transformed t =
        transform({step_of(kind, degrees), step_of(kind, -degrees)}, LAST_POSITION, in, state);
    ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
    ASSERT_EQ(t.out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Each rounding to float is at most half a unit in the last place: 2^-17 cm for
      // coordinates below 128 cm, 2^-24 for cosines; the second turn adds its own to the first's.
      const double position = std::ldexp(1.0, -16), cosine = std::ldexp(1.0, -22);
      EXPECT_NEAR(t.out.x[i], in.x[i], position) << i;
      EXPECT_NEAR(t.out.y[i], in.y[i], position) << i;
      EXPECT_NEAR(t.out.z[i], in.z[i], position) << i;
      EXPECT_NEAR(t.out.u[i], in.u[i], cosine) << i;
      EXPECT_NEAR(t.out.v[i], in.v[i], cosine) << i;
      EXPECT_NEAR(t.out.w[i], in.w[i], cosine) << i;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(t.out.extra_floats[3 * i + k], in.extra_floats[3 * i + k], position) << i;
      EXPECT_EQ(t.out.weight[i], in.weight[i]);
      EXPECT_EQ(t.out.history[i], in.history[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, Inverse,
                         ::testing::Values(axis_case{"x", IAEA_STEP_ROTATE_X, IAEA_STEP_FLIP_X},
                                           axis_case{"y", IAEA_STEP_ROTATE_Y, IAEA_STEP_FLIP_Y},
                                           axis_case{"z", IAEA_STEP_ROTATE_Z, IAEA_STEP_FLIP_Z}),
                         case_name<axis_case>);

// ---- Layouts ----

constexpr float N = IAEA_NO_CONSTANT;

struct layout_case {
  const char* name;
  std::vector<iaea_transform_step> steps;
  std::array<int32_t, 7> stored_in;  // x, y, z, u, v, w, weight
  std::array<float, 7> constant_in;
  std::array<int32_t, 7> stored_out;
  std::array<float, 7> constant_out;
};

class Layout : public ::testing::TestWithParam<layout_case> {};

// The layout gives the constants worked out by hand, and where they stay constants.
TEST_P(Layout, GivesTheConstantsThatReadBack) {
  const layout_case& c = GetParam();
  const int32_t n_steps = static_cast<int32_t>(c.steps.size());
  std::array<int32_t, 7> stored{};
  std::array<float, 7> constant{};
  int32_t result = -7;
  iaea_transform_layout(c.steps.data(), &n_steps, c.stored_in.data(), c.constant_in.data(),
                        stored.data(), constant.data(), &result);
  ASSERT_EQ(result, IAEA_TRANSFORM_DONE);
  EXPECT_EQ(stored, c.stored_out);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(constant[k], c.constant_out[k]) << "variable " << k;
}

// The columns of particles that hold the input's constants come out holding the layout's, bit
// for bit, whatever the stored variables hold.
TEST_P(Layout, AgreesWithTheColumns) {
  const layout_case& c = GetParam();
  held_columns in = random_particles(50, 5);
  std::vector<float>* column[] = {&in.x, &in.y, &in.z, &in.u, &in.v, &in.w, &in.weight};
  for (int k = 0; k < 7; ++k)
    if (c.stored_in[k] == 0) column[k]->assign(in.size(), c.constant_in[k]);
  iaea_transform_state state{};
  transformed t = transform(c.steps, LAST_POSITION, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  std::vector<float>* out[] = {&t.out.x, &t.out.y, &t.out.z,     &t.out.u,
                               &t.out.v, &t.out.w, &t.out.weight};
  for (int k = 0; k < 7; ++k) {
    if (c.stored_out[k] != 0) continue;
    for (float value : *out[k])
      EXPECT_EQ(std::memcmp(&value, &c.constant_out[k], 4), 0)
          << "variable " << k << ": " << value << " for " << c.constant_out[k];
  }
}

const std::array<int32_t, 7> ALL_STORED = {1, 1, 1, 1, 1, 1, 1};
const std::array<float, 7> NONE = {N, N, N, N, N, N, N};

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        layout_case{"translate_keeps_a_constant",
                    {step_of(IAEA_STEP_TRANSLATE, 0.5, 0, 0)},
                    {0, 1, 1, 1, 1, 1, 1},
                    {1, N, N, N, N, N, N},
                    {0, 1, 1, 1, 1, 1, 1},
                    {1.5f, N, N, N, N, N, N}},
        layout_case{"translate_to_what_the_text_cannot_give",
                    {step_of(IAEA_STEP_TRANSLATE, 1e-5, 0, 0)},
                    {0, 1, 1, 1, 1, 1, 1},
                    {1, N, N, N, N, N, N},
                    ALL_STORED,
                    NONE},
        layout_case{"quarter_turn_exchanges_constant_and_stored",
                    {step_of(IAEA_STEP_ROTATE_Z, 90)},
                    {0, 1, 1, 0, 1, 1, 1},
                    {2, N, N, 0, N, N, N},
                    {1, 0, 1, 1, 0, 1, 1},
                    {N, 2, N, N, 0, N, N}},
        layout_case{"turn_of_constants_is_constant",
                    {step_of(IAEA_STEP_ROTATE_Z, 30)},
                    {0, 0, 1, 1, 1, 1, 1},
                    {0, 0, N, N, N, N, N},
                    {0, 0, 1, 1, 1, 1, 1},
                    {0, 0, N, N, N, N, N}},
        layout_case{"turn_mixes_stored_into_constant",
                    {step_of(IAEA_STEP_ROTATE_Z, 30)},
                    {0, 1, 1, 1, 1, 1, 1},
                    {1, N, N, N, N, N, N},
                    ALL_STORED,
                    NONE},
        // cos 30 = 0.866025...: not four decimals; sin 30 rounds to 0.5f.
        layout_case{"turn_to_what_the_text_cannot_give",
                    {step_of(IAEA_STEP_ROTATE_Z, 30)},
                    {0, 0, 1, 1, 1, 1, 1},
                    {1, 0, N, N, N, N, N},
                    {1, 0, 1, 1, 1, 1, 1},
                    {N, 0.5f, N, N, N, N, N}},
        layout_case{"project_makes_z_the_plane",
                    {step_of(IAEA_STEP_PROJECT, 10)},
                    {0, 1, 1, 0, 1, 1, 1},
                    {1, N, N, 0, N, N, N},
                    {1, 1, 0, 0, 1, 1, 1},
                    {N, N, 10, 0, N, N, N}},
        // t = (10 - 0) / 0.5 = 20: x = 1 + 20 * 0.5, y = 2 + 20 * 0.25.
        layout_case{"project_of_constants",
                    {step_of(IAEA_STEP_PROJECT, 10)},
                    {0, 0, 0, 0, 0, 0, 1},
                    {1, 2, 0, 0.5f, 0.25f, 0.5f, N},
                    {0, 0, 0, 0, 0, 0, 1},
                    {11, 7, 10, 0.5f, 0.25f, 0.5f, N}},
        layout_case{"project_to_what_the_text_cannot_give",
                    {step_of(IAEA_STEP_PROJECT, 1e-5)},
                    {1, 1, 0, 1, 1, 1, 1},
                    {N, N, 0, N, N, N, N},
                    ALL_STORED,
                    NONE},
        layout_case{"recycle_of_four",
                    {step_of(IAEA_STEP_RECYCLE, 4)},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 1},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 0.25f}},
        layout_case{"recycle_of_three_cannot_be_written",
                    {step_of(IAEA_STEP_RECYCLE, 3)},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 1},
                    ALL_STORED,
                    NONE},
        layout_case{"turned_recycle_stores_x_y_u_v",
                    {step_of(IAEA_STEP_RECYCLE, 2, 0, 0, IAEA_RECYCLE_ROTATE_RANDOM, 1)},
                    {0, 0, 0, 0, 0, 0, 0},
                    {0, 0, 5, 0, 0, 1, 1},
                    {1, 1, 0, 1, 1, 0, 0},
                    {N, N, 5, N, N, 1, 0.5f}},
        layout_case{"roulette_below",
                    {step_of(IAEA_STEP_ROULETTE, 0.5, 0.25, 0, 0, 9)},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 0.1f},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 0.4f}},
        layout_case{"roulette_above",
                    {step_of(IAEA_STEP_ROULETTE, 0.5, 0.25, 0, 0, 9)},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 1},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 1}},
        layout_case{"reweight_alike",
                    {reweight({2, 2, 2, 2, 2})},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 0.5f},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 1}},
        layout_case{"reweight_by_type",
                    {reweight({2, 2, 2, 2, 1})},
                    {1, 1, 1, 1, 1, 1, 0},
                    {N, N, N, N, N, N, 0.5f},
                    ALL_STORED,
                    NONE},
        layout_case{"stored_stays_stored",
                    {step_of(IAEA_STEP_RECYCLE, 4), step_of(IAEA_STEP_ROTATE_Z, 0)},
                    ALL_STORED,
                    NONE,
                    ALL_STORED,
                    NONE},
        layout_case{"steps_one_after_the_other",
                    {step_of(IAEA_STEP_TRANSLATE, 0, 0, -2), step_of(IAEA_STEP_FLIP_Z),
                     step_of(IAEA_STEP_ROTATE_X, -90), step_of(IAEA_STEP_RECYCLE, 2)},
                    {0, 0, 0, 0, 0, 1, 0},
                    {1, 2, 3, 0, 0.5f, N, 2},
                    {0, 0, 0, 0, 1, 0, 0},
                    // z: 3 - 2 = 1, then -1; (y, z) = (2, -1) turned by -90: (-1, -2);
                    // (v, w) = (0.5, stored): w becomes -0.5, v the stored -w.
                    {1, -1, -2, 0, N, -0.5f, 1}}),
    case_name<layout_case>);

// ---- Project ----

// Particles toward the plane z = 10 are kept and moved to it, one on it as it is; one moving
// away and one parallel are dropped, and the histories they begin go to the next particle
// kept, in the next call too.
TEST(Project, KeepsThoseTowardThePlaneAndCarriesTheHistoriesOfTheOthers) {
  held_columns in;
  in.add(IAEA_PHOTON, 1, 1, 1, 2, 0, 0.5f, 0.25f, 0.5f, 1);    // toward: t = 20
  in.add(IAEA_PHOTON, 2, 1, 1, 2, 20, 0.5f, 0.25f, 0.5f, 1);   // away
  in.add(IAEA_PHOTON, 3, 1, 1, 2, 5, 0.8f, 0.6f, 0.0f, 1);     // parallel
  in.add(IAEA_PHOTON, 4, 1, 1, 2, 10, 0.8f, 0.6f, 0.0f, 0);    // on the plane
  in.add(IAEA_PHOTON, 5, 1, 1, 2, 12, 0.5f, 0.25f, -0.5f, 0);  // toward from above: t = 4
  in.add(IAEA_PHOTON, 6, 1, 1, 2, 12, 0.5f, 0.25f, 0.5f, 1);   // away
  const std::vector<iaea_transform_step> steps = {step_of(IAEA_STEP_PROJECT, 10)};
  iaea_transform_state state{};
  const transformed first = transform(steps, {}, in, state, 0, 2);
  ASSERT_EQ(first.result, IAEA_TRANSFORM_DONE);
  held_columns expected;
  expected.add(IAEA_PHOTON, 1, 1, 11, 7, 10, 0.5f, 0.25f, 0.5f, 1);
  EXPECT_EQ(first.out, expected);
  EXPECT_EQ(state.carried, 1);
  const transformed second = transform(steps, {}, in, state, 2, 4);
  ASSERT_EQ(second.result, IAEA_TRANSFORM_DONE);
  expected = {};
  expected.add(IAEA_PHOTON, 4, 1, 1, 2, 10, 0.8f, 0.6f, 0.0f, 2);
  expected.add(IAEA_PHOTON, 5, 1, 3, 3, 10, 0.5f, 0.25f, -0.5f, 0);
  EXPECT_EQ(second.out, expected);
  EXPECT_EQ(state.carried, 1);
  EXPECT_EQ(state.particles[0], 6);
  EXPECT_EQ(state.dropped[0], 3);
  // The first, second and last begin histories; the third and fourth take over those carried.
  EXPECT_EQ(state.histories[0], 5);
}

// In place, the particles kept move to the front of the same columns.
TEST(Project, InPlaceGivesWhatSeparateColumnsGive) {
  held_columns in = random_particles(300, 6);
  const std::vector<iaea_transform_step> steps = {step_of(IAEA_STEP_ROTATE_Y, 10),
                                                  step_of(IAEA_STEP_PROJECT, 0)};
  iaea_transform_state apart{};
  const transformed expected = transform(steps, LAST_POSITION, in, apart);
  ASSERT_EQ(expected.result, IAEA_TRANSFORM_DONE);
  ASSERT_GT(expected.n_out, 50);
  ASSERT_LT(expected.n_out, 250);
  iaea_transform_state state{};
  const iaea_columns same = in.view();
  const int64_t n = 300, capacity = 300;
  const int32_t n_steps = 2;
  int64_t n_out = -7;
  int32_t result = -7;
  iaea_transform_columns(steps.data(), &n_steps, &LAST_POSITION, &same, &n, &same, &capacity,
                         &state, &n_out, &result);
  ASSERT_EQ(result, IAEA_TRANSFORM_DONE);
  ASSERT_EQ(n_out, expected.n_out);
  in.truncate(n_out, LAST_POSITION);
  EXPECT_EQ(in, expected.out);
}

// ---- Recycle ----

// Four copies of each particle follow it, a quarter of its weight each (exact), the first with
// its history status.
TEST(Recycle, GivesCopiesOfAQuarterWeightAndTheHistoryToTheFirst) {
  held_columns in;
  in.add(IAEA_PHOTON, 1, 1.0f, 1, 2, 3, 0.6f, 0, 0.8f, 1, {7, 8, 9});
  in.add(IAEA_ELECTRON, 2, 0.5f, 4, 5, 6, 0, 0.6f, -0.8f, 0, {1, 1, 1});
  in.add(IAEA_PROTON, 3, 2.0f, 7, 8, 9, 1, 0, 0, 3, {2, 2, 2});
  iaea_transform_state state{};
  const transformed t = transform({step_of(IAEA_STEP_RECYCLE, 4)}, LAST_POSITION, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  held_columns expected;
  for (int j = 0; j < 4; ++j)
    expected.add(IAEA_PHOTON, 1, 0.25f, 1, 2, 3, 0.6f, 0, 0.8f, j == 0 ? 1 : 0, {7, 8, 9});
  for (int j = 0; j < 4; ++j)
    expected.add(IAEA_ELECTRON, 2, 0.125f, 4, 5, 6, 0, 0.6f, -0.8f, 0, {1, 1, 1});
  for (int j = 0; j < 4; ++j)
    expected.add(IAEA_PROTON, 3, 0.5f, 7, 8, 9, 1, 0, 0, j == 0 ? 3 : 0, {2, 2, 2});
  EXPECT_EQ(t.out, expected);
  EXPECT_EQ(state.particles[0], 3);
  EXPECT_EQ(state.histories[0], 2);
}

// Three copies keep the total weight within the rounding of a third.
TEST(Recycle, ThreeCopiesKeepTheTotalWeightWithinRounding) {
  held_columns in = random_particles(999, 7);
  iaea_transform_state state{};
  const transformed t = transform({step_of(IAEA_STEP_RECYCLE, 3)}, LAST_POSITION, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  ASSERT_EQ(t.n_out, 3 * 999);
  double before = 0, after = 0;
  for (float w : in.weight) before += w;
  for (float w : t.out.weight) after += w;
  // Each third is rounded by at most half a unit in its last place: 2^-24 of the weight.
  EXPECT_NEAR(after, before, before * std::ldexp(1.0, -24));
  EXPECT_NE(after, before) << "a third is not exact: the sum shows its rounding";
}

double degrees_of(float a, float b) { return std::atan2(double(b), double(a)) * 180.0 / M_PI; }

// The angle by which copy j of particle i was turned about z, from its position (1 + i, 0)
// before: in (-180, 180].
std::vector<std::vector<double>> copy_angles(const held_columns& out, int particles, int k) {
  std::vector<std::vector<double>> angles(static_cast<std::size_t>(particles));
  for (int i = 0; i < particles; ++i)
    for (int j = 0; j < k; ++j) {
      const std::size_t at = static_cast<std::size_t>(i * k + j);
      const double angle = degrees_of(out.x[at], out.y[at]);
      // Direction and last position turn with the position.
      EXPECT_NEAR(degrees_of(out.u[at], out.v[at]), angle, 1e-4);
      EXPECT_NEAR(degrees_of(out.extra_floats[3 * at], out.extra_floats[3 * at + 1]), angle, 1e-4);
      angles[static_cast<std::size_t>(i)].push_back(angle);
    }
  return angles;
}

// Particles on the x axis, pointing along it: histories begun by the first and third.
held_columns on_the_x_axis() {
  held_columns in;
  for (int i = 0; i < 4; ++i)
    in.add(IAEA_PHOTON, 1, 1, 1.0f + i, 0, 0, 1, 0, 0, i == 0 || i == 2 ? 1 : 0, {1.0f + i, 0, 0});
  return in;
}

double difference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d < 0) d += 360.0;
  return d;
}

// In the uniform mode copy j of every particle of a history is turned by a + j * 360 / K, a
// drawn for the history.
TEST(Recycle, UniformModeTurnsTheCopiesOfAHistory360OverKApart) {
  held_columns in = on_the_x_axis();
  iaea_transform_state state{};
  const int k = 8;
  const transformed t =
      transform({step_of(IAEA_STEP_RECYCLE, k, 0, 0, IAEA_RECYCLE_ROTATE_UNIFORM, 42)},
                LAST_POSITION, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  const auto angles = copy_angles(t.out, 4, k);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < k; ++j)
      EXPECT_NEAR(difference(angles[i][j], angles[i][0]), j == 0 ? 0 : j * 45.0, 1e-4) << i;
  for (int j = 0; j < k; ++j) {
    EXPECT_NEAR(angles[1][j], angles[0][j], 1e-4) << "one history, one angle";
    EXPECT_NEAR(angles[3][j], angles[2][j], 1e-4);
  }
  EXPECT_GT(std::abs(angles[2][0] - angles[0][0]), 1e-3) << "two histories, two angles";
}

// In the random mode copy j of every particle of a history is turned by one angle drawn for
// the history and j.
TEST(Recycle, RandomModeTurnsCopyJOfAHistoryByOneAngle) {
  held_columns in = on_the_x_axis();
  iaea_transform_state state{};
  const int k = 5;
  const transformed t =
      transform({step_of(IAEA_STEP_RECYCLE, k, 0, 0, IAEA_RECYCLE_ROTATE_RANDOM, 42)},
                LAST_POSITION, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  const auto angles = copy_angles(t.out, 4, k);
  for (int j = 0; j < k; ++j) {
    EXPECT_NEAR(angles[1][j], angles[0][j], 1e-4);
    EXPECT_NEAR(angles[3][j], angles[2][j], 1e-4);
    EXPECT_GT(std::abs(angles[2][j] - angles[0][j]), 1e-3);
    for (int l = 0; l < j; ++l) EXPECT_GT(std::abs(angles[0][j] - angles[0][l]), 1e-3);
  }
  for (std::size_t i = 0; i < t.out.size(); ++i)
    EXPECT_NEAR(std::hypot(t.out.x[i], t.out.y[i]), 1.0 + static_cast<double>(i / k), 1e-5);
}

// ---- Roulette ----

// Of particles below the threshold a fraction P survives, its weight divided by P: the total
// weight stays within a few standard deviations. Those at the threshold or above keep theirs.
TEST(Roulette, KeepsTheTotalWeightWithinAFewStandardDeviations) {
  const int n = 100000;
  held_columns in;
  // Every tenth at the threshold (energy 2), the others below it.
  for (int i = 0; i < n; ++i) {
    const bool at = i % 10 == 0;
    in.add(IAEA_PHOTON, at ? 2.0f : 1.0f, at ? 0.5f : 0.1f, 0, 0, 0, 0, 0, 1, 1);
  }
  iaea_transform_state state{};
  const transformed t =
      transform({step_of(IAEA_STEP_ROULETTE, 0.5, 0.2, 0, 0, 1234)}, {}, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  int64_t at = 0, survivors = 0, statuses = 0;
  double before = 0, after = 0;
  for (float w : in.weight) before += w;
  for (std::size_t i = 0; i < t.out.size(); ++i) {
    statuses += t.out.history[i];
    after += t.out.weight[i];
    if (t.out.energy[i] == 2.0f) {
      ++at;
      EXPECT_EQ(t.out.weight[i], 0.5f);
    } else {
      ++survivors;
      EXPECT_EQ(t.out.weight[i], static_cast<float>(double(0.1f) / 0.2));
    }
  }
  EXPECT_EQ(at, n / 10);
  // The survivors below are a binomial of 90000 tries of chance 0.2, each of weight 0.5.
  const double deviation = std::sqrt(90000 * 0.2 * 0.8);
  EXPECT_NEAR(static_cast<double>(survivors), 0.2 * 90000, 5 * deviation);
  EXPECT_NEAR(after, before, 5 * 0.5 * deviation);
  EXPECT_EQ(state.dropped[0], n - t.n_out);
  EXPECT_EQ(state.particles[0], n);
  // Every particle begins one history: those kept begin them all, but those carried past the
  // last.
  EXPECT_EQ(statuses + state.carried, n);
}

// The same seed gives the same output whatever blocks the particles come in.
TEST(Roulette, GivesTheSameOutputWhateverTheBlocks) {
  held_columns in = random_particles(3000, 8);
  const std::vector<iaea_transform_step> steps = {
      step_of(IAEA_STEP_RECYCLE, 3, 0, 0, IAEA_RECYCLE_ROTATE_RANDOM, 5),
      step_of(IAEA_STEP_ROULETTE, 1.0, 0.3, 0, 0, 6), step_of(IAEA_STEP_PROJECT, 0),
      step_of(IAEA_STEP_RECYCLE, 2, 0, 0, IAEA_RECYCLE_ROTATE_UNIFORM, 7)};
  iaea_transform_state whole{};
  const transformed expected = transform(steps, LAST_POSITION, in, whole);
  ASSERT_EQ(expected.result, IAEA_TRANSFORM_DONE);
  for (int64_t block : {1, 7, 1000}) {
    iaea_transform_state state{};
    held_columns joined;
    for (int64_t first = 0; first < 3000; first += block) {
      const transformed t =
          transform(steps, LAST_POSITION, in, state, first, std::min<int64_t>(block, 3000 - first));
      ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
      for (std::size_t i = 0; i < t.out.size(); ++i)
        joined.add(t.out.type[i], t.out.energy[i], t.out.weight[i], t.out.x[i], t.out.y[i],
                   t.out.z[i], t.out.u[i], t.out.v[i], t.out.w[i], t.out.history[i],
                   {t.out.extra_floats[3 * i], t.out.extra_floats[3 * i + 1],
                    t.out.extra_floats[3 * i + 2]});
    }
    EXPECT_EQ(joined, expected.out) << "blocks of " << block;
    EXPECT_EQ(std::memcmp(&state, &whole, sizeof state), 0) << "blocks of " << block;
  }
}

// ---- Reweight ----

TEST(Reweight, MultipliesEachTypeByItsFactor) {
  held_columns in;
  for (int32_t type = 1; type <= 5; ++type) in.add(type, 1, 0.5f, 0, 0, 0, 0, 0, 1, 1);
  iaea_transform_state state{};
  const transformed t = transform({reweight({2, 0, 1, 0.5, 3})}, {}, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  held_columns expected;
  const float weights[] = {1.0f, 0.0f, 0.5f, 0.25f, 1.5f};
  for (int32_t type = 1; type <= 5; ++type)
    expected.add(type, 1, weights[type - 1], 0, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(t.out, expected);
}

// ---- Incremental history numbers ----

// Where the extras have an incremental history number, it becomes each output particle's
// history status, as the status column does; the other longs stay.
TEST(IncrementalHistoryNumber, IsEachOutputParticlesHistoryStatus) {
  const iaea_extras extras =
      extras_of({}, {IAEA_EXTRALONG_GENERIC, IAEA_INCREMENTAL_HISTORY_NUMBER});
  held_columns in;
  const int32_t statuses[] = {1, 0, 1, 1, 1, 0};
  const float heights[] = {20, 0, 0, 20, 20, 0};  // those at 20 move away from z = 10
  for (int i = 0; i < 6; ++i)
    in.add(IAEA_PHOTON, 1, 1, 0, 0, heights[i], 0, 0, 0.5f, statuses[i], {}, {11 + i, statuses[i]});
  iaea_transform_state state{};
  const transformed t =
      transform({step_of(IAEA_STEP_PROJECT, 10), step_of(IAEA_STEP_RECYCLE, 2)}, extras, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  held_columns expected;
  const int32_t kept[] = {1, 2, 5}, status[] = {1, 1, 2};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      const int32_t s = j == 0 ? status[i] : 0;
      expected.add(IAEA_PHOTON, 1, 0.5f, 0, 0, 10, 0, 0, 0.5f, s, {}, {11 + kept[i], s});
    }
  EXPECT_EQ(t.out, expected);
}

// Histories carried past the int32 maximum give the status the int32 maximum.
TEST(IncrementalHistoryNumber, StopsAtTheInt32Maximum) {
  const iaea_extras extras = extras_of({}, {IAEA_INCREMENTAL_HISTORY_NUMBER});
  held_columns in;
  in.add(IAEA_PHOTON, 1, 1, 0, 0, 0, 0, 0, 1, 1, {}, {1});
  iaea_transform_state state{};
  state.carried = int64_t{5} << 32;
  const transformed t = transform({step_of(IAEA_STEP_FLIP_X)}, extras, in, state);
  ASSERT_EQ(t.result, IAEA_TRANSFORM_DONE);
  held_columns expected;
  expected.add(IAEA_PHOTON, 1, 1, -0.0f, 0, 0, -0.0f, 0, 1, INT32_MAX, {}, {INT32_MAX});
  EXPECT_EQ(t.out, expected);
  EXPECT_EQ(state.carried, 0);
}

// ---- Refusals ----

// Every argument of one call of iaea_transform_columns, valid until a case spoils one.
struct call_arguments {
  std::vector<iaea_transform_step> steps = {step_of(IAEA_STEP_TRANSLATE, 1, 2, 3)};
  int32_t n_steps = 1;
  iaea_extras extras = LAST_POSITION;
  held_columns in = random_particles(3, 9), out = held_columns(12, LAST_POSITION);
  iaea_columns in_view = in.view(), out_view = out.view();
  int64_t n = 3, capacity = 12;
  iaea_transform_state state{};
  int64_t n_out = -7;
  int32_t result = -7;
  // The pointers passed; a case may set one to null.
  bool null_steps = false;
  const int32_t* n_steps_p = &n_steps;
  const iaea_extras* extras_p = &extras;
  const iaea_columns *in_p = &in_view, *out_p = &out_view;
  const int64_t *n_p = &n, *capacity_p = &capacity;
  iaea_transform_state* state_p = &state;
  int64_t* n_out_p = &n_out;

  call_arguments() { state.particles[0] = 17; }
  void set_step(const iaea_transform_step& s) { steps = {s}; }
  void call() {
    const iaea_transform_step* s = null_steps ? nullptr : steps.data();
    iaea_transform_columns(s, n_steps_p, extras_p, in_p, n_p, out_p, capacity_p, state_p, n_out_p,
                           &result);
  }
};

struct refusal_case {
  const char* name;
  void (*spoil)(call_arguments&);
  int32_t result;
};

class Refusal : public ::testing::TestWithParam<refusal_case> {};

// Each refusal gives its result and leaves the output columns, the state and *n_out as they were.
TEST_P(Refusal, LeavesTheOutputsAsTheyWere) {
  call_arguments a;
  GetParam().spoil(a);
  const held_columns out_before = a.out, in_before = a.in;
  const iaea_transform_state state_before = a.state;
  a.call();
  EXPECT_EQ(a.result, GetParam().result);
  EXPECT_EQ(a.out, out_before);
  EXPECT_EQ(a.in, in_before);
  EXPECT_EQ(std::memcmp(&a.state, &state_before, sizeof a.state), 0);
  EXPECT_EQ(a.n_out, -7);
}

const iaea_transform_step NOT_GIVEN{};

constexpr int32_t BAD_ARGUMENT = IAEA_TRANSFORM_BAD_ARGUMENT, BAD_STEP = IAEA_TRANSFORM_BAD_STEP;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        refusal_case{"null_steps", [](call_arguments& a) { a.null_steps = true; }, BAD_ARGUMENT},
        refusal_case{"null_n_steps", [](call_arguments& a) { a.n_steps_p = nullptr; },
                     BAD_ARGUMENT},
        refusal_case{"no_steps", [](call_arguments& a) { a.n_steps = 0; }, BAD_ARGUMENT},
        refusal_case{"too_many_steps",
                     [](call_arguments& a) {
                       a.steps.assign(IAEA_MAX_STEPS + 1, step_of(IAEA_STEP_FLIP_X));
                       a.n_steps = IAEA_MAX_STEPS + 1;
                     },
                     BAD_ARGUMENT},
        refusal_case{"null_extras", [](call_arguments& a) { a.extras_p = nullptr; },
                     BAD_ARGUMENT},
        refusal_case{"null_in", [](call_arguments& a) { a.in_p = nullptr; }, BAD_ARGUMENT},
        refusal_case{"null_n", [](call_arguments& a) { a.n_p = nullptr; }, BAD_ARGUMENT},
        refusal_case{"null_out", [](call_arguments& a) { a.out_p = nullptr; }, BAD_ARGUMENT},
        refusal_case{"null_capacity", [](call_arguments& a) { a.capacity_p = nullptr; },
                     BAD_ARGUMENT},
        refusal_case{"null_state", [](call_arguments& a) { a.state_p = nullptr; }, BAD_ARGUMENT},
        refusal_case{"null_n_out", [](call_arguments& a) { a.n_out_p = nullptr; }, BAD_ARGUMENT},
        refusal_case{"negative_n", [](call_arguments& a) { a.n = -1; }, BAD_ARGUMENT},
        refusal_case{"negative_capacity", [](call_arguments& a) { a.capacity = -1; },
                     BAD_ARGUMENT},
        refusal_case{"negative_carried", [](call_arguments& a) { a.state.carried = -1; },
                     BAD_ARGUMENT},
        refusal_case{"too_many_extra_floats",
                     [](call_arguments& a) { a.extras.n_extra_float = IAEA_NUM_EXTRA_FLOAT + 1; },
                     BAD_ARGUMENT},
        refusal_case{"negative_extra_longs", [](call_arguments& a) { a.extras.n_extra_long = -1; },
                     BAD_ARGUMENT},
        refusal_case{"null_member_in", [](call_arguments& a) { a.in_view.w = nullptr; },
                     BAD_ARGUMENT},
        refusal_case{"null_history_out", [](call_arguments& a) { a.out_view.history = nullptr; },
                     BAD_ARGUMENT},
        refusal_case{"null_extra_floats_in",
                     [](call_arguments& a) { a.in_view.extra_floats = nullptr; }, BAD_ARGUMENT},
        refusal_case{"extra_longs_not_given",
                     [](call_arguments& a) { a.extras.n_extra_long = 1; }, BAD_ARGUMENT},
        refusal_case{"recycle_into_its_own_columns",
                     [](call_arguments& a) {
                       a.set_step(step_of(IAEA_STEP_RECYCLE, 2));
                       a.out_view = a.in_view;
                     },
                     BAD_ARGUMENT},
        refusal_case{"unknown_kind", [](call_arguments& a) { a.set_step(NOT_GIVEN); }, BAD_STEP},
        refusal_case{"kind_past_the_last",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_REWEIGHT + 1)); },
                     BAD_STEP},
        refusal_case{"translate_by_nan",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_TRANSLATE, 0, 0, NaN)); },
                     BAD_STEP},
        refusal_case{"rotate_by_infinity",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_ROTATE_Y, INF)); },
                     BAD_STEP},
        refusal_case{"project_to_nan",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_PROJECT, NaN)); },
                     BAD_STEP},
        refusal_case{"translate_with_a_mode",
                     [](call_arguments& a) {
                       a.set_step(step_of(IAEA_STEP_TRANSLATE, 1, 1, 1, IAEA_RECYCLE_ROTATE_RANDOM));
                     },
                     BAD_STEP},
        refusal_case{"no_copies",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_RECYCLE, 0)); },
                     BAD_STEP},
        refusal_case{"copies_not_whole",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_RECYCLE, 1.5)); },
                     BAD_STEP},
        refusal_case{"too_many_copies",
                     [](call_arguments& a) {
                       a.set_step(step_of(IAEA_STEP_RECYCLE, IAEA_MAX_RECYCLE + 1.0));
                     },
                     BAD_STEP},
        refusal_case{"copies_nan",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_RECYCLE, NaN)); },
                     BAD_STEP},
        refusal_case{"recycle_mode_unknown",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_RECYCLE, 2, 0, 0, 3)); },
                     BAD_STEP},
        refusal_case{"roulette_below_0",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_ROULETTE, 0, 0.5)); },
                     BAD_STEP},
        refusal_case{"roulette_survival_0",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_ROULETTE, 1, 0)); },
                     BAD_STEP},
        refusal_case{"roulette_survival_above_1",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_ROULETTE, 1, 1.5)); },
                     BAD_STEP},
        refusal_case{"roulette_below_infinity",
                     [](call_arguments& a) { a.set_step(step_of(IAEA_STEP_ROULETTE, INF, 0.5)); },
                     BAD_STEP},
        refusal_case{"reweight_negative",
                     [](call_arguments& a) { a.set_step(reweight({1, 1, -1, 1, 1})); }, BAD_STEP},
        refusal_case{"reweight_negative_zero",
                     [](call_arguments& a) { a.set_step(reweight({1, 1, 1, 1, -0.0})); },
                     BAD_STEP},
        refusal_case{"reweight_infinite",
                     [](call_arguments& a) { a.set_step(reweight({INF, 1, 1, 1, 1})); }, BAD_STEP},
        refusal_case{"reweight_nan",
                     [](call_arguments& a) { a.set_step(reweight({1, NaN, 1, 1, 1})); }, BAD_STEP},
        refusal_case{"a_bad_step_after_good_ones",
                     [](call_arguments& a) {
                       a.steps = {step_of(IAEA_STEP_FLIP_X), step_of(IAEA_STEP_RECYCLE, 0)};
                       a.n_steps = 2;
                     },
                     BAD_STEP},
        refusal_case{"turn_about_z_of_xlast_alone",
                     [](call_arguments& a) {
                       a.extras.extrafloat_type[1] = IAEA_EXTRAFLOAT_GENERIC;
                       a.set_step(step_of(IAEA_STEP_ROTATE_Z, 30));
                     },
                     IAEA_TRANSFORM_LAST_PART},
        refusal_case{"quarter_turn_about_x_of_ylast_alone",
                     [](call_arguments& a) {
                       a.extras.extrafloat_type[2] = IAEA_EXTRAFLOAT_GENERIC;
                       a.set_step(step_of(IAEA_STEP_ROTATE_X, 90));
                     },
                     IAEA_TRANSFORM_LAST_PART},
        refusal_case{"turned_recycle_of_ylast_alone",
                     [](call_arguments& a) {
                       a.extras.extrafloat_type[0] = IAEA_EXTRAFLOAT_GENERIC;
                       a.set_step(step_of(IAEA_STEP_RECYCLE, 2, 0, 0, IAEA_RECYCLE_ROTATE_UNIFORM));
                     },
                     IAEA_TRANSFORM_LAST_PART},
        refusal_case{"no_room",
                     [](call_arguments& a) {
                       a.set_step(step_of(IAEA_STEP_RECYCLE, 4));
                       a.capacity = 11;
                     },
                     IAEA_TRANSFORM_NO_ROOM},
        refusal_case{"no_room_for_the_particles_kept",
                     [](call_arguments& a) {
                       a.steps = {step_of(IAEA_STEP_PROJECT, 1000), step_of(IAEA_STEP_FLIP_Z),
                                  step_of(IAEA_STEP_PROJECT, -1000)};
                       a.n_steps = 3;
                       a.in.z = {0, 0, 0};
                       a.in.w = {0.5f, -0.5f, 0.5f};
                       a.capacity = 1;
                     },
                     IAEA_TRANSFORM_NO_ROOM}),
    case_name<refusal_case>);

// A state whose counts are at the top of their range keeps them there.
TEST(Refusal, NoneForCountsAtTheTopOfTheirRange) {
  call_arguments a;
  a.steps = {step_of(IAEA_STEP_ROULETTE, 10, 0.5, 0, 0, 3), step_of(IAEA_STEP_FLIP_X)};
  a.n_steps = 2;
  for (int i = 0; i < 2; ++i)
    a.state.particles[i] = a.state.histories[i] = a.state.dropped[i] = INT64_MAX;
  a.state.carried = INT64_MAX;
  a.call();
  ASSERT_EQ(a.result, IAEA_TRANSFORM_DONE);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a.state.particles[i], INT64_MAX);
    EXPECT_EQ(a.state.histories[i], INT64_MAX);
    EXPECT_EQ(a.state.dropped[i], INT64_MAX);
  }
  ASSERT_GE(a.n_out, 1);
  EXPECT_EQ(a.out.history[0], INT32_MAX);
}

// Room for just the particles kept is enough; a half turn does not mix the last positions.
TEST(Refusal, TakesRoomForJustTheParticlesKeptAndAHalfTurnOfOneLastCoordinate) {
  call_arguments a;
  a.extras.extrafloat_type[1] = IAEA_EXTRAFLOAT_GENERIC;
  a.steps = {step_of(IAEA_STEP_PROJECT, 1000), step_of(IAEA_STEP_ROTATE_Z, 180)};
  a.n_steps = 2;
  a.in.z = {0, 0, 0};
  a.in.w = {0.5f, -0.5f, 0.5f};
  a.capacity = 2;
  a.call();
  EXPECT_EQ(a.result, IAEA_TRANSFORM_DONE);
  EXPECT_EQ(a.n_out, 2);
}

// The layout's refusals leave its outputs as they were.
TEST(Refusal, OfTheLayoutLeavesItsOutputsAsTheyWere) {
  const iaea_transform_step good = step_of(IAEA_STEP_FLIP_Y), bad = step_of(IAEA_STEP_ROULETTE);
  const int32_t one = 1, none = 0;
  const int32_t stored_in[7] = {1, 1, 1, 1, 1, 1, 1};
  const float constant_in[7] = {N, N, N, N, N, N, N};
  struct {
    const iaea_transform_step* steps;
    const int32_t* n_steps;
    bool null_input;
    int32_t result;
  } cases[] = {{nullptr, &one, false, BAD_ARGUMENT},
               {&good, nullptr, false, BAD_ARGUMENT},
               {&good, &none, false, BAD_ARGUMENT},
               {&good, &one, true, BAD_ARGUMENT},
               {&bad, &one, false, BAD_STEP}};
  for (const auto& c : cases) {
    int32_t stored[7] = {5, 5, 5, 5, 5, 5, 5};
    float constant[7] = {5, 5, 5, 5, 5, 5, 5};
    int32_t result = -7;
    iaea_transform_layout(c.steps, c.n_steps, c.null_input ? nullptr : stored_in, constant_in,
                          stored, constant, &result);
    EXPECT_EQ(result, c.result);
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(stored[k], 5);
      EXPECT_EQ(constant[k], 5);
    }
  }
}

}  // namespace
