// 2_write_read.cpp -- writes a small phase space and reads it back from C++ through the C entry
// names
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <iaea_phsp.h>

namespace {

struct particle {
  int32_t type;
  float energy, weight, x, y, z, u, v, w;
};

// Opens `base` with the access code (IAEA_READ, IAEA_WRITE); returns the source id, or -1.
int32_t open_source(const std::string& base, int32_t access) {
  std::vector<char> name(base.begin(), base.end());
  name.resize(256, '\0');
  int32_t id = -1, result = 0;
  iaea_new_source(&id, name.data(), &access, &result, static_cast<int32_t>(name.size()));
  return result < 0 ? -1 : id;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "example_cpp";
  const std::vector<particle> written = {
      {1, 6.0f, 1.0f, 1.5f, -2.25f, 100.0f, 0.0f, 0.6f, 0.8f},
      {2, 1.25f, 0.5f, 0.0f, 0.0f, 100.0f, 0.6f, 0.0f, -0.8f},
      {3, 0.511f, 2.0f, -3.0f, 4.0f, 100.0f, 0.0f, 0.0f, 1.0f},
  };

  int32_t id = open_source(base, IAEA_WRITE);
  if (id < 0) return 1;
  // z is the same for every particle: keep it in the header instead of each record.
  int32_t z_index = IAEA_Z;
  float z = 100.0f;
  iaea_set_constant_variable(&id, &z_index, &z);
  std::array<float, IAEA_NUM_EXTRA_FLOAT> extra_floats{};
  std::array<int32_t, IAEA_NUM_EXTRA_LONG> extra_longs{};
  for (const particle& p : written) {
    int32_t history = 1;
    iaea_write_particle(&id, &history, &p.type, &p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v,
                        &p.w, extra_floats.data(), extra_longs.data());
    if (history == IAEA_PARTICLE_NOT_READ) return 1;
  }
  int32_t result = 0;
  iaea_destroy_source(&id, &result);

  id = open_source(base, IAEA_READ);
  if (id < 0) return 1;
  int32_t all = -1;
  int64_t total = 0;
  iaea_get_max_particles(&id, &all, &total);
  std::printf("%s: %lld particles\n", base.c_str(), static_cast<long long>(total));
  int failures = 0;
  for (const particle& expected : written) {
    particle p{};
    int32_t history = 0;
    iaea_get_particle(&id, &history, &p.type, &p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v,
                      &p.w, extra_floats.data(), extra_longs.data());
    std::printf("type %d E %.3f wt %.2f at (%.2f, %.2f, %.2f)\n", static_cast<int>(p.type),
                p.energy, p.weight, p.x, p.y, p.z);
    if (history < 0 || p.type != expected.type || p.energy != expected.energy || p.z != expected.z)
      ++failures;
  }
  iaea_destroy_source(&id, &result);
  return failures == 0 && total == static_cast<int64_t>(written.size()) ? 0 : 1;
}
