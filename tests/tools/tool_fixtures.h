// Phase spaces the tool's tests write through the library, and runs of the tool's subcommands.
#ifndef KARDEL_TESTS_TOOLS_TOOL_FIXTURES_H
#define KARDEL_TESTS_TOOLS_TOOL_FIXTURES_H

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "phase_space.h"
#include "phsp_calls.h"
#include "tool.h"

// One particle and the history status it is written with.
struct entry {
  int32_t history;
  particle p;
};

// The layout of a phase space the tests write: which variables are constants (index, value),
// and the extra variables with their meaning codes.
struct test_layout {
  std::vector<std::pair<int32_t, float>> constants;
  std::vector<int32_t> extrafloat_types;
  std::vector<int32_t> extralong_types;
};

// Writes phase space `name` with `entries` and ORIG_HISTORIES `histories`.
inline void write_phase_space(const std::string& name, const test_layout& layout,
                              const std::vector<entry>& entries, int64_t histories) {
  const opening o = open_source(name, WRITE);
  ASSERT_GE(o.id, 0);
  set_extra_numbers(o.id, static_cast<int32_t>(layout.extrafloat_types.size()),
                    static_cast<int32_t>(layout.extralong_types.size()));
  for (int32_t i = 0; i < static_cast<int32_t>(layout.extrafloat_types.size()); ++i) {
    int32_t code = layout.extrafloat_types[i];
    iaea_set_type_extrafloat_variable(&o.id, &i, &code);
  }
  for (int32_t i = 0; i < static_cast<int32_t>(layout.extralong_types.size()); ++i) {
    int32_t code = layout.extralong_types[i];
    iaea_set_type_extralong_variable(&o.id, &i, &code);
  }
  for (auto [index, value] : layout.constants) iaea_set_constant_variable(&o.id, &index, &value);
  for (const entry& e : entries) ASSERT_EQ(put(o.id, e.history, e.p), e.history);
  iaea_set_total_original_particles(&o.id, &histories);
  quietly([&] { ASSERT_EQ(destroy(o.id), 1); });
}

// Every particle of phase space `name` with the history status it is read with.
inline std::vector<entry> read_phase_space(const std::string& name) {
  std::vector<entry> entries;
  const opening o = open_source(name, READ);
  EXPECT_GE(o.id, 0) << name;
  if (o.id < 0) return entries;
  const int64_t n = max_particles(o.id, -1);
  for (int64_t k = 0; k < n; ++k) {
    entry e{};
    e.history = get(o.id, e.p);
    entries.push_back(e);
  }
  quietly([&] { destroy(o.id); });
  return entries;
}

inline int64_t orig_histories(const std::string& name) {
  const opening o = open_source(name, READ);
  int64_t n = -7;
  iaea_get_total_original_particles(&o.id, &n);
  quietly([&] { destroy(o.id); });
  return n;
}

// A particle of type t with energy e at (x, y), moving along (u, v, +-w).
inline particle make_particle(int32_t type, float energy, float x, float y, float u, float v,
                              bool backwards = false) {
  particle p;
  p.type = type;
  p.energy = energy;
  p.weight = 0.5f + 0.25f * static_cast<float>(type);
  p.x = x;
  p.y = y;
  p.z = 80.0f;
  p.u = u;
  p.v = v;
  const double w =
      std::sqrt(static_cast<double>(static_cast<float>(1.0 - (double)u * u - (double)v * v)));
  p.w = static_cast<float>(backwards ? -w : w);
  return p;
}

// Phase space with an incremental history number: all variables stored, one extra float
// (XLAST), two extra longs (LATCH, then the history number). Histories with several particles,
// histories that left none (increments above 1), every particle type.
// select's options that copy `in` into `out` without a filter, quietly.
inline iaea_tool::select_options selecting(const std::string& in, const std::string& out) {
  iaea_tool::select_options o;
  o.in = in;
  o.out = out;
  o.quiet = true;
  return o;
}

inline test_layout counted_layout() { return {{}, {1}, {2, 1}}; }

inline std::vector<entry> counted_entries() {
  std::vector<entry> entries;
  const int32_t types[] = {1, 2, 1, 3, 4, 1, 5, 2, 1, 1, 3, 2, 1, 4};
  const int32_t histories[] = {1, 0, 3, 0, 0, 1, 2, 0, 0, 5, 1, 0, 1, 0};
  for (int i = 0; i < 14; ++i) {
    particle p = make_particle(types[i], 0.25f * static_cast<float>(i + 1), -3.0f + i,
                               2.0f - 0.5f * i, 0.05f * i, -0.03f * i, i % 3 == 0);
    p.extra_floats[0] = 1.5f * i;
    p.extra_longs[0] = 100 + i;
    p.extra_longs[1] = histories[i];
    entries.push_back({histories[i], p});
  }
  return entries;
}

// Phase space without history numbers: z a constant 80, no extra variables; w stored.
inline test_layout plain_layout() { return {{{2, 80.0f}}, {}, {}}; }

inline std::vector<entry> plain_entries() {
  std::vector<entry> entries;
  const int32_t types[] = {1, 1, 2, 3, 1, 2, 2, 1, 5, 1, 1};
  const int32_t histories[] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1};
  for (int i = 0; i < 11; ++i)
    entries.push_back({histories[i], make_particle(types[i], 1.0f + i, 0.5f * i, -0.25f * i,
                                                   -0.04f * i, 0.06f * i, i % 2 == 1)});
  return entries;
}

// The names in a folder, "." and ".." left out, sorted: what a run left behind.
inline std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct tool_run {
  int status = -1;
  std::string out, err;
};

// Runs a subcommand in-process with its standard output and standard error captured.
template <typename F>
tool_run run_tool(F subcommand) {
  tool_run r;
  r.err = capture_stderr([&] { r.out = capture_stdout([&] { r.status = subcommand(); }); });
  return r;
}

#endif
