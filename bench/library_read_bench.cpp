// Library readers: every particle of a large phase space through iaea_get_particle, against
// reading the particle file's bytes, both from the page cache. The ratio of the two times is what
// the library adds to the reading of the file.
//
// KARDEL_BENCH_PARTICLES sets the number of particles (default 10,000,000: a 330 MB file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_phase_space.h"
#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"

namespace {

int64_t particle_count() {
  const char* text = std::getenv("KARDEL_BENCH_PARTICLES");
  const long long n = text != nullptr ? std::atoll(text) : 0;
  return n > 0 ? n : 10000000;
}

// A phase space of particle_count() default 33-byte records, written once per run in a scratch
// folder removed at exit. Returns its base name.
const std::string& phase_space() {
  static const std::string base = write_bench_phase_space("readers", particle_count());
  return base;
}

// The bench phase space opened for reading; returns its source id.
int32_t open_phase_space() { return open_bench_phase_space(phase_space()); }

// The particle file's bytes, in 1 MiB reads.
void BM_read_file_bytes(benchmark::State& state) {
  const std::string path = phase_space() + ".IAEAphsp";
  std::vector<char> block(1 << 20);
  int64_t bytes = 0;
  for (auto _ : state) {
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0) std::abort();
    bytes = 0;
    for (ssize_t n; (n = read(file, block.data(), block.size())) > 0;) bytes += n;
    close(file);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * particle_count());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_read_file_bytes)->Unit(benchmark::kMillisecond);

// Every particle of the same file through iaea_get_particle, opening and closing the source.
void BM_get_every_particle(benchmark::State& state) {
  const int64_t n = particle_count();
  for (auto _ : state) {
    int32_t id = open_phase_space(), result = 0;
    int32_t history = 0, type = 0, extra_longs[IAEA_NUM_EXTRA_LONG];
    float energy, weight, x, y, z, u, v, w, extra_floats[IAEA_NUM_EXTRA_FLOAT];
    for (int64_t i = 0; i < n; ++i) {
      iaea_get_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                        extra_floats, extra_longs);
      benchmark::DoNotOptimize(energy);
      benchmark::DoNotOptimize(w);
    }
    if (history < 0) std::abort();
    iaea_destroy_source(&id, &result);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * n * 33);
}
BENCHMARK(BM_get_every_particle)->Unit(benchmark::kMillisecond);

// The same particles through iaea_read_columns, 4,096 at a time into columns, as the Python
// module and iaea-phsp read them: with the header's statistics kept (flags 0, the values and
// statistics of as many iaea_get_particle calls), and without (IAEA_COLUMNS_NO_STATISTICS).
void read_columns_of_every_particle(benchmark::State& state, int32_t flags) {
  const int64_t n = particle_count();
  constexpr int64_t BLOCK = 4096;
  std::vector<int32_t> history(BLOCK), type(BLOCK), longs(BLOCK);
  std::vector<float> energy(BLOCK), weight(BLOCK), x(BLOCK), y(BLOCK), z(BLOCK), u(BLOCK), v(BLOCK),
      w(BLOCK);
  const iaea_columns columns{type.data(), energy.data(), weight.data(), x.data(), y.data(),
                             z.data(),    u.data(),      v.data(),      w.data(), history.data(),
                             nullptr,     longs.data(),  flags};
  for (auto _ : state) {
    int32_t id = open_phase_space(), result = 0;
    for (int64_t done = 0; done < n;) {
      const int64_t wanted = std::min(BLOCK, n - done);
      int64_t got = 0;
      iaea_read_columns(&id, &wanted, &columns, &got, &result);
      if (got <= 0) std::abort();
      done += got;
      benchmark::DoNotOptimize(energy.data());
    }
    iaea_destroy_source(&id, &result);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * n * 33);
}

void BM_read_columns(benchmark::State& state) { read_columns_of_every_particle(state, 0); }
BENCHMARK(BM_read_columns)->Unit(benchmark::kMillisecond);

void BM_read_columns_no_statistics(benchmark::State& state) {
  read_columns_of_every_particle(state, IAEA_COLUMNS_NO_STATISTICS);
}
BENCHMARK(BM_read_columns_no_statistics)->Unit(benchmark::kMillisecond);

}  // namespace
