// Test helper: prints every particle of a phase space as the C interface's iaea_get_particle
// hands it out, one line per particle, each value as the hexadecimal bits of its 32-bit word;
// or copies a phase space particle by particle with iaea_write_particle.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "iaea_phsp.h"

namespace {

uint32_t bits(float value) {
  uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

int32_t open_source(const char* name, int32_t access) {
  std::vector<char> buffer(name, name + std::strlen(name) + 1);
  int32_t id = -1, result = 0;
  iaea_new_source(&id, buffer.data(), &access, &result, static_cast<int32_t>(buffer.size()));
  if (id < 0 || result < 0) std::fprintf(stderr, "cannot open %s: %d\n", name, result);
  return id < 0 || result < 0 ? -1 : id;
}

// Copies FROM into a new TO with FROM's layout and descriptive header, one particle per call.
int copy(const char* from_name, const char* to_name) {
  const int32_t from = open_source(from_name, IAEA_READ);
  const int32_t to = open_source(to_name, IAEA_WRITE);
  if (from < 0 || to < 0) return 1;
  int32_t result = 0, n_floats = 0, n_longs = 0;
  iaea_copy_header(&from, &to, &result);
  iaea_get_extra_numbers(&from, &n_floats, &n_longs);
  iaea_set_extra_numbers(&to, &n_floats, &n_longs);
  int32_t long_types[IAEA_NUM_EXTRA_LONG], float_types[IAEA_NUM_EXTRA_FLOAT];
  iaea_get_type_extra_variables(&from, &result, long_types, float_types);
  for (int32_t i = 0; i < n_floats; ++i)
    iaea_set_type_extrafloat_variable(&to, &i, &float_types[i]);
  for (int32_t i = 0; i < n_longs; ++i) iaea_set_type_extralong_variable(&to, &i, &long_types[i]);
  for (int32_t index = 0; index < 7; ++index) {
    float value = 0;
    iaea_get_constant_variable(&from, &index, &value, &result);
    if (result == 0) iaea_set_constant_variable(&to, &index, &value);
  }
  for (;;) {
    int32_t status = 0, type = 0;
    float energy, weight, x, y, z, u, v, w;
    float floats[IAEA_NUM_EXTRA_FLOAT];
    int32_t longs[IAEA_NUM_EXTRA_LONG];
    iaea_get_particle(&from, &status, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, floats,
                      longs);
    if (status < 0) break;
    iaea_write_particle(&to, &status, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, floats,
                        longs);
    if (status == -1) return 1;
  }
  iaea_destroy_source(&from, &result);
  iaea_destroy_source(&to, &result);
  return result == 1 ? 0 : 1;
}

}  // namespace

// Usage: dump_particles NAME, or dump_particles copy FROM TO. Output lines: history type energy
// weight x y z u v w, then the extra floats and the extra longs; a last line "end STATUS" with the
// status that ended it.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "copy") == 0) return copy(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_particles NAME | dump_particles copy FROM TO\n");
    return 2;
  }
  const int32_t id = open_source(argv[1], IAEA_READ);
  if (id < 0) return 1;
  int32_t result = 0;
  int32_t n_floats = 0, n_longs = 0;
  iaea_get_extra_numbers(&id, &n_floats, &n_longs);
  for (;;) {
    int32_t status = 0, type = 0;
    float energy, weight, x, y, z, u, v, w;
    float floats[IAEA_NUM_EXTRA_FLOAT];
    int32_t longs[IAEA_NUM_EXTRA_LONG];
    iaea_get_particle(&id, &status, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, floats, longs);
    if (status < 0) {
      std::printf("end %d\n", status);
      break;
    }
    std::printf("%d %d", status, type);
    for (float f : {energy, weight, x, y, z, u, v, w}) std::printf(" %08x", bits(f));
    for (int i = 0; i < n_floats; ++i) std::printf(" %08x", bits(floats[i]));
    for (int i = 0; i < n_longs; ++i) std::printf(" %d", longs[i]);
    std::printf("\n");
  }
  iaea_destroy_source(&id, &result);
  return 0;
}
