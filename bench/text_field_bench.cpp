// Micro-benchmarks of the text field formatter's two paths beside snprintf("%.15e").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "text_field.h"
#include "vector_kernels.h"

namespace {

constexpr std::size_t VALUE_COUNT = 4096;
// Enough values that no branch predictor learns their sequence, as in a real file.
constexpr std::size_t UNREPEATED_VALUE_COUNT = std::size_t{1} << 20;

// Values like a phase space's: positions in cm, direction cosines, energies in MeV, weights.
std::vector<float> make_particle_values(std::size_t count) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> position(-50.0f, 50.0f);
  std::uniform_real_distribution<float> cosine(-1.0f, 1.0f);
  std::uniform_real_distribution<float> energy(0.01f, 20.0f);
  std::vector<float> v;
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0:
        v.push_back(position(generator));
        break;
      case 1:
        v.push_back(cosine(generator));
        break;
      case 2:
        v.push_back(energy(generator));
        break;
      default:
        v.push_back(1.0f);
        break;
    }
  }
  return v;
}

const std::vector<float>& particle_values() {
  static const std::vector<float> values = make_particle_values(VALUE_COUNT);
  return values;
}

const std::vector<float>& unrepeated_particle_values() {
  static const std::vector<float> values = make_particle_values(UNREPEATED_VALUE_COUNT);
  return values;
}

// Finite float32 values of every magnitude, from random bit patterns.
const std::vector<float>& random_bit_values() {
  static const std::vector<float> values = [] {
    std::mt19937 generator(11);
    std::vector<float> v;
    while (v.size() < VALUE_COUNT) {
      const uint32_t bits = static_cast<uint32_t>(generator());
      float value;
      std::memcpy(&value, &bits, sizeof value);
      if (std::isfinite(value)) v.push_back(value);
    }
    return v;
  }();
  return values;
}

void float_path(benchmark::State& state, const std::vector<float>& values) {
  char out[TEXT_FIELD_WIDTH];
  const std::size_t count = values.size();
  std::size_t i = 0;
  for (auto _ : state) {
    format_text_field(out, values[i++ % count]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_float_field_particle_values(benchmark::State& state) {
  float_path(state, particle_values());
}
void BM_float_field_unrepeated_particle_values(benchmark::State& state) {
  float_path(state, unrepeated_particle_values());
}
void BM_float_field_random_bits(benchmark::State& state) { float_path(state, random_bit_values()); }

void BM_double_field_particle_values(benchmark::State& state) {
  const std::vector<float>& values = particle_values();
  char out[TEXT_FIELD_WIDTH];
  std::size_t i = 0;
  for (auto _ : state) {
    format_text_field(out, static_cast<double>(values[i++ % VALUE_COUNT]));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The reference: the C library's exact conversion, digits only (no field layout).
void BM_snprintf_reference_particle_values(benchmark::State& state) {
  const std::vector<float>& values = particle_values();
  char out[40];
  std::size_t i = 0;
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%.15e", static_cast<double>(values[i++ % VALUE_COUNT]));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_float_field_particle_values);
BENCHMARK(BM_float_field_unrepeated_particle_values);
BENCHMARK(BM_float_field_random_bits);
BENCHMARK(BM_double_field_particle_values);
BENCHMARK(BM_snprintf_reference_particle_values);

namespace {

// Eight fields side by side, as a dump line's float32 values, on one path of format_text_fields;
// the items are fields. Skipped where the processor lacks the path.
void eight_fields(benchmark::State& state, vector_kernels::kernel_set path) {
  if (!vector_kernels::use_kernels(path)) {
    state.SkipWithError("the processor lacks this path");
    return;
  }
  const std::vector<float>& values = unrepeated_particle_values();
  char out[8 * TEXT_FIELD_WIDTH];
  std::size_t at = 0;
  for (auto _ : state) {
    format_text_fields(out, values.data() + at, 8);
    at = (at + 8) % values.size();
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
  vector_kernels::use_kernels(vector_kernels::default_kernels());  // back to the run's own choice
}
BENCHMARK_CAPTURE(eight_fields, portable, vector_kernels::kernel_set::scalar);
BENCHMARK_CAPTURE(eight_fields, avx2, vector_kernels::kernel_set::avx2);

}  // namespace
