// The statistics calls: both passes of iaea_statistics_add over particles in memory, 4,096 at a
// time as iaea-phsp stats hands them over, and the report of what they gathered.
//
// KARDEL_BENCH_PARTICLES sets the number of particles (default 1,000,000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_statistics.h"
#include "particle_columns.h"

namespace {

constexpr int64_t BLOCK = 4096;

int64_t particle_count() {
  const char* text = std::getenv("KARDEL_BENCH_PARTICLES");
  const long long n = text != nullptr ? std::atoll(text) : 0;
  return n > 0 ? n : 1000000;
}

// Random particles of the five types, a quarter of them starting a history, all kept.
struct particles : particle_columns {
  std::vector<uint8_t> keep;

  explicit particles(int64_t n) : particle_columns(n), keep(static_cast<std::size_t>(n), 1) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (std::size_t i = 0; i < size(); ++i) {
      type[i] = 1 + static_cast<int32_t>(rng() % 5);
      history[i] = rng() % 4 == 0;
      energy[i] = 10 * (uniform(rng) + 1);
      weight[i] = uniform(rng) + 1.5f;
      x[i] = 30 * uniform(rng);
      y[i] = 30 * uniform(rng);
      z[i] = 100;
      w[i] = uniform(rng);
    }
  }
  iaea_columns at(int64_t from) { return view_from(from, 0, 0); }
};

void BM_both_passes(benchmark::State& state) {
  const int64_t n = particle_count();
  particles p(n);
  for (auto _ : state) {
    const int64_t bins = 0;
    iaea_statistics* s = nullptr;
    int32_t result = 0;
    iaea_statistics_new(&bins, &s, &result);
    for (const int32_t pass : {IAEA_STATISTICS_FIRST_PASS, IAEA_STATISTICS_SECOND_PASS}) {
      for (int64_t from = 0; from < n; from += BLOCK) {
        const int64_t count = std::min(BLOCK, n - from);
        const iaea_columns c = p.at(from);
        iaea_statistics_add(s, &pass, &c, &count, p.keep.data() + from, &result);
        if (result != IAEA_STATISTICS_DONE) std::abort();
      }
    }
    const int32_t form = IAEA_REPORT_JSON;
    const int64_t orig = n, capacity = 1 << 16;
    std::vector<char> text(static_cast<std::size_t>(capacity));
    int64_t length = 0;
    iaea_statistics_report(s, &form, &orig, text.data(), &capacity, &length, &result);
    benchmark::DoNotOptimize(text.data());
    iaea_statistics_free(s);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_both_passes)->Unit(benchmark::kMillisecond);

}  // namespace
