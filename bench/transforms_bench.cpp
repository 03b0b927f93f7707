// iaea_transform_columns on 1,048,576 particles with a last position, in blocks of 4096: each
// kind of step alone, and a chain of a turn, a translation, a projection and a roulette.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "iaea_phsp_columns.h"
#include "iaea_phsp_transforms.h"

namespace {

constexpr int64_t PARTICLES = int64_t{1} << 20;
constexpr int64_t BLOCK = 4096;
constexpr int N_FLOATS = 3;

struct columns {
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z, u, v, w, extra_floats;

  explicit columns(int64_t n) {
    const auto m = static_cast<std::size_t>(n);
    type.resize(m), history.resize(m);
    for (std::vector<float>* c : {&energy, &weight, &x, &y, &z, &u, &v, &w}) c->resize(m);
    extra_floats.resize(m * N_FLOATS);
  }
  iaea_columns at(int64_t first) {
    const auto i = static_cast<std::size_t>(first);
    return {&type[i],
            &energy[i],
            &weight[i],
            &x[i],
            &y[i],
            &z[i],
            &u[i],
            &v[i],
            &w[i],
            &history[i],
            &extra_floats[i * N_FLOATS],
            nullptr,
            0};
  }
};

const columns& input() {
  static const columns c = [] {
    columns made(PARTICLES);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> cosine(-1.0f, 1.0f), weight(0.1f, 2.0f);
    std::normal_distribution<float> place(0.0f, 5.0f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(PARTICLES); ++i) {
      made.type[i] = 1 + static_cast<int32_t>(i % 3);
      made.history[i] = i % 3 == 0 ? 1 : 0;
      made.energy[i] = 1.0f;
      made.weight[i] = weight(random);
      made.x[i] = place(random), made.y[i] = place(random), made.z[i] = 0.0f;
      made.u[i] = 0.3f * cosine(random), made.v[i] = 0.3f * cosine(random);
      made.w[i] = std::sqrt(1.0f - made.u[i] * made.u[i] - made.v[i] * made.v[i]);
      for (int k = 0; k < N_FLOATS; ++k) made.extra_floats[i * N_FLOATS + k] = place(random);
    }
    return made;
  }();
  return c;
}

iaea_transform_step step(int32_t kind, double a = 0, double b = 0, int32_t mode = 0) {
  iaea_transform_step s{};
  s.kind = kind;
  s.mode = mode;
  s.value[0] = a;
  s.value[1] = b;
  s.seed = 99;
  for (double& f : s.factor) f = 1.0;
  return s;
}

void transform(benchmark::State& state, const std::vector<iaea_transform_step>& steps,
               int64_t copies) {
  columns& in = const_cast<columns&>(input());
  columns out(BLOCK * copies);
  iaea_extras extras{};
  extras.n_extra_float = N_FLOATS;
  extras.extrafloat_type[0] = IAEA_XLAST;
  extras.extrafloat_type[1] = IAEA_YLAST;
  extras.extrafloat_type[2] = IAEA_ZLAST;
  const int32_t n_steps = static_cast<int32_t>(steps.size());
  const iaea_columns to = out.at(0);
  const int64_t capacity = BLOCK * copies;
  int64_t kept = 0;
  for (auto _ : state) {
    iaea_transform_state s{};
    for (int64_t first = 0; first < PARTICLES; first += BLOCK) {
      const iaea_columns from = in.at(first);
      int64_t n_out = 0;
      int32_t result = 0;
      iaea_transform_columns(steps.data(), &n_steps, &extras, &from, &BLOCK, &to, &capacity, &s,
                             &n_out, &result);
      kept += n_out;
    }
    benchmark::DoNotOptimize(kept);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_translate(benchmark::State& state) {
  transform(state, {step(IAEA_STEP_TRANSLATE, 1, 2)}, 1);
}
void BM_rotate_z_90(benchmark::State& state) {
  transform(state, {step(IAEA_STEP_ROTATE_Z, 90)}, 1);
}
void BM_rotate_z_30(benchmark::State& state) {
  transform(state, {step(IAEA_STEP_ROTATE_Z, 30)}, 1);
}
void BM_project(benchmark::State& state) { transform(state, {step(IAEA_STEP_PROJECT, 100)}, 1); }
void BM_roulette(benchmark::State& state) {
  transform(state, {step(IAEA_STEP_ROULETTE, 1.0, 0.5)}, 1);
}
void BM_recycle_4_uniform(benchmark::State& state) {
  transform(state, {step(IAEA_STEP_RECYCLE, 4, 0, IAEA_RECYCLE_ROTATE_UNIFORM)}, 4);
}
void BM_chain_of_four(benchmark::State& state) {
  transform(state,
            {step(IAEA_STEP_ROTATE_Z, 30), step(IAEA_STEP_TRANSLATE, 0, 0),
             step(IAEA_STEP_PROJECT, 100), step(IAEA_STEP_ROULETTE, 1.0, 0.5)},
            1);
}

BENCHMARK(BM_translate);
BENCHMARK(BM_rotate_z_90);
BENCHMARK(BM_rotate_z_30);
BENCHMARK(BM_project);
BENCHMARK(BM_roulette);
BENCHMARK(BM_recycle_4_uniform);
BENCHMARK(BM_chain_of_four);

}  // namespace
