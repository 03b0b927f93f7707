// Micro-benchmarks of particle reading: iaea_get_particle on 33-byte records, and the decoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_phase_space.h"
#include "iaea_phsp.h"
#include "iaea_record.h"

namespace {

constexpr int64_t RECORD_COUNT = 1 << 20;  // 33 MiB of records: more than the caches hold
constexpr int32_t READ = 1;

// Writes a phase space of RECORD_COUNT default 33-byte records once per run, in a scratch folder
// that is removed at exit. Returns its base name.
const std::string& phase_space() {
  static const std::string base = write_bench_phase_space("bench", RECORD_COUNT);
  return base;
}

int32_t open_for_reading() {
  std::string name = phase_space();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int32_t id = -1, result = 0;
  iaea_new_source(&id, buffer.data(), &READ, &result, static_cast<int32_t>(buffer.size()));
  if (result != 1000) std::abort();
  return id;
}

// One iaea_get_particle per iteration, through the whole file again and again (the rewind after
// the end costs two calls per pass of a million records).
void BM_get_particle(benchmark::State& state) {
  const int32_t id = open_for_reading();
  int32_t history = 0, type = 0;
  float energy, weight, x, y, z, u, v, w;
  float extra_floats[10];
  int32_t extra_longs[10];
  for (auto _ : state) {
    iaea_get_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, extra_floats,
                      extra_longs);
    if (history == -1) {
      // The end of the file: the message of the failed read goes to standard error, and the
      // next call rewinds. Keep both out of the measurement's way.
      state.PauseTiming();
      iaea_get_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                        extra_floats, extra_longs);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(energy);
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(extra_longs[0]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 33);
  int32_t result = 0;
  iaea_destroy_source(&id, &result);
}
BENCHMARK(BM_get_particle);

// read_particle alone through a read buffer as large as a source's, rewound at the end of the
// file.
void BM_read_particle(benchmark::State& state) {
  const std::string path = phase_space() + ".IAEAphsp";
  iaea_record_type record{};
  record.phsp_file = std::fopen(path.c_str(), "rb");
  if (record.phsp_file == nullptr) std::abort();
  particle_file_buffers buffer;
  buffer.allocate(1 << 20);
  record.initialize();
  int64_t read = 0;
  for (auto _ : state) {
    if (++read > RECORD_COUNT) {
      std::rewind(record.phsp_file);
      buffer.drop();
      read = 1;
    }
    benchmark::DoNotOptimize(record.read_particle(buffer));
    benchmark::DoNotOptimize(record.w);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  std::fclose(record.phsp_file);
}
BENCHMARK(BM_read_particle);

}  // namespace
