// The phase space the particle-reading benchmarks read: default 33-byte records, made once.
#ifndef KARDEL_BENCH_BENCH_PHASE_SPACE_H
#define KARDEL_BENCH_BENCH_PHASE_SPACE_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "iaea_phsp.h"

// Writes `n` records of photons, electrons and positrons in turn, every fourth starting a
// history, into a scratch folder removed at exit. Returns the base name; aborts on a failure.
inline std::string write_bench_phase_space(const char* base_name, int64_t n) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kardel-bench-XXXXXX").string();
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  static std::vector<std::string> folders;
  if (folders.empty())
    std::atexit([] {
      for (const std::string& dir : folders) std::filesystem::remove_all(dir);
    });
  folders.push_back(folder.data());
  std::string name = folders.back() + "/" + base_name;
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int32_t access = IAEA_WRITE;
  int32_t id = -1, result = 0;
  iaea_new_source(&id, buffer.data(), &access, &result, static_cast<int32_t>(buffer.size()));
  if (result != IAEA_NEW_WRITE_INDEX) std::abort();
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
  if (result != IAEA_CLOSED) std::abort();
  return name;
}

// Opens the phase space `base` that write_bench_phase_space made, for reading; returns its source
// id, aborts on a failure.
inline int32_t open_bench_phase_space(const std::string& base) {
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  const int32_t access = IAEA_READ;
  int32_t id = -1, result = 0;
  iaea_new_source(&id, name.data(), &access, &result, static_cast<int32_t>(name.size()));
  if (result != IAEA_NEW_WRITE_INDEX) std::abort();  // the index the writer gave
  return id;
}

#endif
