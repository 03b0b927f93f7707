// Test helper: prints every particle of a phase space as the C interface's iaea_get_particle
// hands it out, one line per particle, each value as the hexadecimal bits of its 32-bit word.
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

}  // namespace

// Usage: dump_particles NAME. Output lines: history type energy weight x y z u v w, then the
// extra floats and the extra longs; a last line "end STATUS" with the status that ended it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_particles NAME\n");
    return 2;
  }
  std::vector<char> name(argv[1], argv[1] + std::strlen(argv[1]) + 1);
  int32_t id = -1, result = 0, access = IAEA_READ;
  iaea_new_source(&id, name.data(), &access, &result, static_cast<int32_t>(name.size()));
  if (id < 0 || result < 0) {
    std::fprintf(stderr, "cannot open %s: %d\n", argv[1], result);
    return 1;
  }
  int32_t n_floats = 0, n_longs = 0;
  iaea_get_extra_numbers(&id, &n_floats, &n_longs);
  for (;;) {
    int32_t status = 0, type = 0;
    float energy, weight, x, y, z, u, v, w;
    float floats[IAEA_NUM_EXTRA_FLOAT];
    int32_t longs[IAEA_NUM_EXTRA_LONG];
    iaea_get_particle(&id, &status, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, floats,
                      longs);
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
