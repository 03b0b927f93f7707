// Fuzz target: any bytes as an .IAEAheader, opened for reading through the library's entry names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iaea_phsp.h"

namespace {
std::string base;  // scratch phase space: base.IAEAheader and an empty base.IAEAphsp
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kardel-header-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  base = std::string(folder) + "/h";
  std::fclose(std::fopen((base + ".IAEAphsp").c_str(), "wb"));
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();  // the library's messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* header = std::fopen((base + ".IAEAheader").c_str(), "wb");
  if (header == nullptr) std::abort();
  std::fwrite(data, 1, size, header);
  std::fclose(header);

  char name[256] = {};
  std::memcpy(name, base.data(), base.size());
  int32_t id = -1, access = 1, result = 0;
  iaea_new_source(&id, name, &access, &result, static_cast<int32_t>(sizeof name));
  if (id < 0) std::abort();  // the table never fills: every opening is released below
  // Whether or not the opening succeeded, the operations must behave.
  int32_t all = -1, extra_floats = 0, extra_longs = 0;
  int64_t count = 0;
  iaea_get_max_particles(&id, &all, &count);
  iaea_get_extra_numbers(&id, &extra_floats, &extra_longs);
  if (extra_floats > 10 || extra_longs > 10) std::abort();
  int32_t status = 0, type = 0, extra_long_values[10];
  float e, wt, x, y, z, u, v, w, extra_float_values[10];
  iaea_get_particle(&id, &status, &type, &e, &wt, &x, &y, &z, &u, &v, &w, extra_float_values,
                    extra_long_values);
  iaea_print_header(&id, &status);
  iaea_destroy_source(&id, &result);
  return 0;
}
