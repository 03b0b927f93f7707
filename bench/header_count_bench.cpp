// iaea_header_type::count_particles on columns of 1,048,576 particles taken in blocks of 256 (as
// the library's readers and writers take them) and of 16: all photons, photons with a few electrons
// and positrons as in a linac's beam, the three types at random, and the five types at random.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "iaea_header.h"

namespace {

// Times how fast a header gathers statistics from particle columns, depending on the mix of types,
// the weights and the block size. Each benchmark builds its own columns once, differing in how
// types are drawn and whether weights vary, and passes them to count_blocks, which takes the block
// size from the benchmark argument.
constexpr int64_t PARTICLES = int64_t{1} << 20;

// Parallel arrays: index i in each one belongs to the same particle, so they must grow together.
struct columns {
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z;
};

// Particles whose type is drawn by `draw` from a generator.
template <typename Draw>
columns make_columns(Draw draw, bool varied_weights) {
  // The seed is fixed, but draws share one generator: a type or weight that takes no random number
  // shifts the later values, so the other columns differ between mixes too.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> energy(0.01f, 20.0f), weight(0.5f, 2.0f);
  std::normal_distribution<float> place(0.0f, 5.0f);
  columns c;
  for (int64_t i = 0; i < PARTICLES; ++i) {
    c.type.push_back(draw(random));
    c.history.push_back(static_cast<int32_t>(random() % 2));
    // About half the energies are negative, independently of the history flag.
    c.energy.push_back(random() % 2 == 0 ? energy(random) : -energy(random));
    c.weight.push_back(varied_weights ? weight(random) : 1.0f);
    c.x.push_back(place(random));
    c.y.push_back(place(random));
    c.z.push_back(100.0f);
  }
  return c;
}

void count_blocks(benchmark::State& state, const columns& c) {
  auto header = std::make_unique<iaea_header_type>();
  // Counters are set up once and keep accumulating over the iterations.
  header->initialize_counters();
  const float shared[4] = {1.0f, 0.0f, 0.0f, 100.0f};
  const int64_t block = state.range(0);
  for (auto _ : state) {
    // The block size must divide PARTICLES, or the last call would run past the columns: 256 makes
    // 4,096 calls, 16 makes 65,536.
    for (int64_t first = 0; first < PARTICLES; first += block) {
      header->count_particles(block, &c.type[first], &c.energy[first], &c.weight[first],
                              &c.x[first], &c.y[first], nullptr, shared, &c.history[first]);
    }
    benchmark::DoNotOptimize(header->sum_energy);
  }
  state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void photons(benchmark::State& state) {
  // Being static, the columns survive repeated calls and serve both block sizes.
  static const columns c = make_columns([](std::mt19937&) { return 1; }, true);
  count_blocks(state, c);
}

void photons_of_weight_one(benchmark::State& state) {
  static const columns c = make_columns([](std::mt19937&) { return 1; }, false);
  count_blocks(state, c);
}

void beam(benchmark::State& state) {
  static const columns c = make_columns(
      [](std::mt19937& random) {
        // r runs from 0 to 99: below 95 gives type 1, 95 to 98 type 2, and 99 type 3, so 95, 4 and
        // 1 percent.
        const uint32_t r = random() % 100;
        return r < 95 ? 1 : r < 99 ? 2 : 3;
      },
      true);
  count_blocks(state, c);
}

void three_types(benchmark::State& state) {
  static const columns c = make_columns(
      [](std::mt19937& random) { return static_cast<int32_t>(random() % 3) + 1; }, true);
  count_blocks(state, c);
}

void five_types(benchmark::State& state) {
  static const columns c = make_columns(
      [](std::mt19937& random) { return static_cast<int32_t>(random() % 5) + 1; }, true);
  count_blocks(state, c);
}

// Both sizes count the same particles; 16 needs sixteen times the calls, which brings out the cost
// per call.
BENCHMARK(photons)->Arg(256)->Arg(16);
BENCHMARK(photons_of_weight_one)->Arg(256)->Arg(16);
BENCHMARK(beam)->Arg(256)->Arg(16);
BENCHMARK(three_types)->Arg(256)->Arg(16);
BENCHMARK(five_types)->Arg(256)->Arg(16);

}  // namespace
