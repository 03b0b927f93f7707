// Dump entries as the dump file's tests and benchmark make them: one at a time, and in columns.
#ifndef KARDEL_TESTS_DUMP_ENTRIES_H
#define KARDEL_TESTS_DUMP_ENTRIES_H

#include <cstdint>
#include <vector>

#include "dump_file.h"

// One entry: the particle code and the eight values.
struct entry {
  int32_t code;
  dump_values values;
};

// Entries in columns, as the converter holds a block of particles.
struct entry_columns {
  std::vector<int32_t> code;
  std::vector<float> x, y, z, u, v, w, energy, weight;
  explicit entry_columns(const std::vector<entry>& entries) {
    for (const entry& e : entries) {
      code.push_back(e.code);
      x.push_back(e.values.x), y.push_back(e.values.y), z.push_back(e.values.z);
      u.push_back(e.values.u), v.push_back(e.values.v), w.push_back(e.values.w);
      energy.push_back(e.values.energy), weight.push_back(e.values.weight);
    }
  }
  dump_columns columns() const {
    return {code.data(), x.data(), y.data(),      z.data(),     u.data(),
            v.data(),    w.data(), energy.data(), weight.data()};
  }
};

#endif
