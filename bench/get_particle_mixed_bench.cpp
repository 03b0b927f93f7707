// A C-style reader of iaea_get_particle with another library call after each particle (the count
// of histories, as a transport code asks for it), and one that reads two sources in turns,
// against the same loop alone.
//
// KARDEL_BENCH_PARTICLES sets the number of particles (default 2,000,000). A read after any
// other call should cost what a read after a read costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_phase_space.h"
#include "iaea_phsp.h"

namespace {

int64_t particle_count() {
  const char* text = std::getenv("KARDEL_BENCH_PARTICLES");
  const long long n = text != nullptr ? std::atoll(text) : 0;
  constexpr int64_t DEFAULT_PARTICLES = 2000000;
  return n > 0 ? n : DEFAULT_PARTICLES;
}

// A phase space of particle_count() default records, written once per run in a scratch folder
// removed at exit. Returns its base name.
const std::string& phase_space() {
  static const std::string base = write_bench_phase_space("mixed", particle_count());
  return base;
}

// The bench phase space opened for reading; returns its source id.
int32_t open_phase_space() { return open_bench_phase_space(phase_space()); }

// Every particle through iaea_get_particle; with `ask_histories`, the histories read so far
// asked for after each one.
void read_every_particle(benchmark::State& state, bool ask_histories) {
  const int64_t n = particle_count();
  for (auto _ : state) {
    int32_t id = open_phase_space(), result = 0;
    int32_t history = 0, type = 0, extra_longs[IAEA_NUM_EXTRA_LONG];
    float energy, weight, x, y, z, u, v, w, extra_floats[IAEA_NUM_EXTRA_FLOAT];
    int64_t histories = 0;
    for (int64_t i = 0; i < n; ++i) {
      iaea_get_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                        extra_floats, extra_longs);
      if (ask_histories) iaea_get_used_original_particles(&id, &histories);
      benchmark::DoNotOptimize(energy);
      benchmark::DoNotOptimize(w);
      benchmark::DoNotOptimize(histories);
    }
    if (history < 0) std::abort();
    iaea_destroy_source(&id, &result);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_get_particle_alone(benchmark::State& state) { read_every_particle(state, false); }
BENCHMARK(BM_get_particle_alone)->Unit(benchmark::kMillisecond);

void BM_get_particle_then_histories(benchmark::State& state) { read_every_particle(state, true); }
BENCHMARK(BM_get_particle_then_histories)->Unit(benchmark::kMillisecond);

}  // namespace

// Every particle through two sources of the same phase space read in turns, one particle from
// each: what a reader pays when the library serves two sources at once.
void BM_two_sources_in_turns(benchmark::State& state) {
  const int64_t n = particle_count();
  for (auto _ : state) {
    int32_t ids[2] = {open_phase_space(), open_phase_space()};
    int32_t history = 0, type = 0, extra_longs[IAEA_NUM_EXTRA_LONG];
    float energy, weight, x, y, z, u, v, w, extra_floats[IAEA_NUM_EXTRA_FLOAT];
    // n particles in all, as the loops above read, half from each source.
    for (int64_t i = 0; i < n; ++i) {
      iaea_get_particle(&ids[i % 2], &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                        extra_floats, extra_longs);
      benchmark::DoNotOptimize(energy);
      benchmark::DoNotOptimize(w);
    }
    if (history < 0) std::abort();
    for (int32_t& id : ids) {
      int32_t result = 0;
      iaea_destroy_source(&id, &result);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_two_sources_in_turns)->Unit(benchmark::kMillisecond);
