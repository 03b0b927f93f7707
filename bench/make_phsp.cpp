// make_phsp: writes a phase space of photons, electrons and positrons for trials and benchmarks.
//
//   make_phsp <base name> <N> [seed]
//
// Writes <base name>.IAEAheader and <base name>.IAEAphsp: N particles in 33-byte records (every
// variable stored, one extra long holding an EGS LATCH value), through the library's entry names.
// The same seed gives the same bytes on every machine.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"

namespace {

// splitmix64: small, fast and the same everywhere, unlike the standard distributions.
struct random_stream {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 24 random bits, exact in float32 and double alike.
  double uniform() { return static_cast<double>(next() >> 40) / 16777216.0; }
  double between(double low, double high) { return low + (high - low) * uniform(); }
};

// Parses a whole decimal argument into [0, limit]; false when it is anything else.
bool parse_count(const char* text, uint64_t limit, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > limit) return false;
  value = parsed;
  return true;
}

int usage() {
  std::fputs("usage: make_phsp <base name> <N> [seed]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  uint64_t count = 0;
  uint64_t seed = 1;
  if (!parse_count(argv[2], INT64_MAX, count)) return usage();
  if (argc == 4 && !parse_count(argv[3], UINT64_MAX, seed)) return usage();

  // The name buffer ends in NUL, so the library takes the name as it stands.
  char name[256] = {};
  const std::size_t length = std::strlen(argv[1]);
  if (length == 0 || length >= sizeof name) {
    std::fprintf(stderr, "make_phsp: the base name must have 1 to %zu characters\n",
                 sizeof name - 1);
    return 2;
  }
  std::memcpy(name, argv[1], length);

  int32_t source = -1;
  int32_t result = 0;
  const int32_t write_access = 2;
  iaea_new_source_(&source, name, &write_access, &result, static_cast<int32_t>(sizeof name));
  if (result < 0) {
    std::fprintf(stderr, "make_phsp: cannot create %s (result %d)\n", argv[1], result);
    return 1;
  }
  const int32_t latch_index = 0;
  int32_t latch_code = 2;
  iaea_set_type_extralong_variable_(&source, &latch_index, &latch_code);

  random_stream random{seed};
  float extra_floats[10] = {};
  int32_t extra_longs[10] = {};
  int64_t histories = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Photons most of the time, then electrons, then positrons.
    const double pick = random.uniform();
    const int32_t type = pick < 0.7 ? 1 : pick < 0.9 ? 2 : 3;
    // A new history for the first particle and then for about half of them.
    int32_t history_status = (i == 0 || random.uniform() < 0.5) ? 1 : 0;
    if (history_status > 0) ++histories;

    const float energy =
        static_cast<float>(type == 1 ? random.between(0.01, 6.0) : random.between(0.2, 18.0));
    const float weight =
        random.uniform() < 0.9 ? 1.0f : static_cast<float>(random.between(0.25, 4.0));
    const float x = static_cast<float>(random.between(-20.0, 20.0));
    const float y = static_cast<float>(random.between(-20.0, 20.0));
    const float z = 100.0f;
    // A direction mostly down the beam; a few particles travel backwards.
    const double cos_theta =
        random.uniform() < 0.95 ? random.between(0.8, 1.0) : random.between(-1.0, 0.0);
    const double sin_theta = std::sqrt(std::fmax(0.0, 1.0 - cos_theta * cos_theta));
    // The azimuth from a point of the unit disk: only correctly rounded operations, so the
    // bytes do not depend on the machine's trigonometric functions.
    double a = 0.0, b = 0.0, r2 = 0.0;
    do {
      a = random.between(-1.0, 1.0);
      b = random.between(-1.0, 1.0);
      r2 = a * a + b * b;
    } while (r2 > 1.0 || r2 == 0.0);
    const double scale = sin_theta / std::sqrt(r2);
    const float u = static_cast<float>(a * scale);
    const float v = static_cast<float>(b * scale);
    const float w = static_cast<float>(cos_theta);
    extra_longs[0] = static_cast<int32_t>(random.next() >> 40);

    iaea_write_particle_(&source, &history_status, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                         extra_floats, extra_longs);
    if (history_status == -1) {
      std::fprintf(stderr, "make_phsp: particle %llu could not be written\n",
                   static_cast<unsigned long long>(i + 1));
      return 1;
    }
  }
  iaea_set_total_original_particles_(&source, &histories);
  iaea_destroy_source_(&source, &result);
  if (result != 1) {
    std::fprintf(stderr, "make_phsp: closing %s failed (result %d)\n", argv[1], result);
    return 1;
  }
  return 0;
}
