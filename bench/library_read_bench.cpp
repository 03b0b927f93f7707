// Library readers: every particle of a large phase space through iaea_get_particle, against
// reading the particle file's bytes, both from the page cache. The ratio of the two times is what
// the library adds to the reading of the file.
//
// KARDEL_BENCH_PARTICLES sets the number of particles (default 10,000,000: a 330 MB file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "iaea_phsp.h"

namespace {

int64_t particle_count() {
  const char* text = std::getenv("KARDEL_BENCH_PARTICLES");
  const long long n = text != nullptr ? std::atoll(text) : 0;
  return n > 0 ? n : 10000000;
}

// A phase space of particle_count() default 33-byte records, written once per run in a scratch
// folder removed at exit. Returns its base name.
const std::string& phase_space() {
  static const std::string base = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kardel-bench-XXXXXX").string();
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    static const std::string dir = folder.data();
    std::atexit([] { std::filesystem::remove_all(dir); });
    std::string name = dir + "/readers";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int32_t access = IAEA_WRITE;
    int32_t id = -1, result = 0;
    iaea_new_source(&id, buffer.data(), &access, &result, static_cast<int32_t>(buffer.size()));
    if (result != 1000) std::abort();
    int64_t n = particle_count();
    iaea_set_total_original_particles(&id, &n);
    const float extra_floats[1] = {};
    for (int64_t i = 0; i < n; ++i) {
      const int32_t type = static_cast<int32_t>(i % 3) + 1;
      const float f = static_cast<float>(i % 1000);
      const float energy = 0.01f + 0.02f * f, weight = 1.0f;
      const float x = f - 500.0f, y = 0.5f * f, z = 80.0f;
      const float u = 0.3f, v = -0.4f, w = (i % 2) ? 0.866f : -0.866f;
      int32_t history = (i % 4 == 0) ? 1 : 0;
      const int32_t extra_longs[1] = {static_cast<int32_t>(i)};
      iaea_write_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                          extra_floats, extra_longs);
    }
    iaea_destroy_source(&id, &result);
    if (result != 1) std::abort();
    return name;
  }();
  return base;
}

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
  const std::string base = phase_space();
  const int64_t n = particle_count();
  for (auto _ : state) {
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    const int32_t access = IAEA_READ;
    int32_t id = -1, result = 0;
    iaea_new_source(&id, name.data(), &access, &result, static_cast<int32_t>(name.size()));
    if (result != 1000) std::abort();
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

}  // namespace
