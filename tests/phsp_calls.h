// Shared helpers of the tests that call the library's entry names: sources, particles, headers.
#ifndef KARDEL_TESTS_PHSP_CALLS_H
#define KARDEL_TESTS_PHSP_CALLS_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "test_util.h"

// The access codes of iaea_new_source.
constexpr int32_t READ = 1;
constexpr int32_t WRITE = 2;
constexpr int32_t APPEND = 3;

struct opening {
  int32_t id;
  int32_t result;
};

// Opens `name` (given NUL-terminated in a buffer one longer than the name).
inline opening open_source(const std::string& name, int32_t access) {
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  opening o{-7, -7};
  iaea_new_source(&o.id, buffer.data(), &access, &o.result, static_cast<int32_t>(buffer.size()));
  return o;
}

inline int32_t destroy(int32_t id) {
  int32_t result = -7;
  iaea_destroy_source(&id, &result);
  return result;
}

// The variables of one particle as the library's write and read calls take them.
struct particle {
  int32_t type = 0;
  float energy = 0, weight = 0, x = 0, y = 0, z = 0, u = 0, v = 0, w = 0;
  std::array<float, 10> extra_floats{};
  std::array<int32_t, 10> extra_longs{};

  bool operator==(const particle& o) const {
    return type == o.type && energy == o.energy && weight == o.weight && x == o.x && y == o.y &&
           z == o.z && u == o.u && v == o.v && w == o.w && extra_floats == o.extra_floats &&
           extra_longs == o.extra_longs;
  }
};

inline std::ostream& operator<<(std::ostream& out, const particle& p) {
  out << "{type " << p.type << " E " << p.energy << " wt " << p.weight << " x " << p.x << " y "
      << p.y << " z " << p.z << " u " << p.u << " v " << p.v << " w " << p.w << " floats";
  for (float f : p.extra_floats) out << ' ' << f;
  out << " longs";
  for (int32_t l : p.extra_longs) out << ' ' << l;
  return out << '}';
}

// Writes one particle; returns history_status as the library leaves it.
inline int32_t put(int32_t id, int32_t history, const particle& p) {
  iaea_write_particle(&id, &history, &p.type, &p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v,
                      &p.w, p.extra_floats.data(), p.extra_longs.data());
  return history;
}

// Reads one particle into p; returns history_status.
inline int32_t get(int32_t id, particle& p) {
  int32_t history = -7;
  iaea_get_particle(&id, &history, &p.type, &p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v,
                    &p.w, p.extra_floats.data(), p.extra_longs.data());
  return history;
}

// How write_phase_space writes its particles.
struct phase_space_options {
  std::vector<int32_t> histories;  // the history status each particle is written with; 1 if empty
  bool latch = false;              // extra long 0 labelled LATCH (code 2) rather than generic
};

// Writes base.IAEAheader and base.IAEAphsp with the library: every variable stored, one extra
// long (33-byte records) holding each particle's index, ORIG_HISTORIES original_histories.
inline void write_phase_space(const std::string& base, const std::vector<particle>& particles,
                              int64_t original_histories, const phase_space_options& options = {}) {
  ASSERT_TRUE(options.histories.empty() || options.histories.size() == particles.size());
  const opening o = open_source(base, WRITE);
  ASSERT_EQ(o.result, 1000) << base;
  int32_t id = o.id;
  if (options.latch) {
    const int32_t index = 0;
    int32_t code = 2;
    iaea_set_type_extralong_variable(&id, &index, &code);
  }
  for (std::size_t i = 0; i < particles.size(); ++i) {
    particle p = particles[i];
    p.extra_longs[0] = static_cast<int32_t>(i);
    const int32_t history = options.histories.empty() ? 1 : options.histories[i];
    ASSERT_EQ(put(id, history, p), history) << "particle " << i;
  }
  int64_t histories = original_histories;
  iaea_set_total_original_particles(&id, &histories);
  ASSERT_EQ(destroy(id), 1);
}

inline int64_t max_particles(int32_t id, int32_t type) {
  int64_t n = -7;
  iaea_get_max_particles(&id, &type, &n);
  return n;
}

inline int32_t set_record(int32_t id, int64_t record) {
  int32_t result = -7;
  iaea_set_record(&id, &record, &result);
  return result;
}

// The thread number the call also takes is passed as an arbitrary value: the library ignores it.
inline int32_t set_parallel(int32_t id, int32_t chunk, int32_t chunks) {
  int32_t result = -7;
  const int32_t ignored = 12345;
  iaea_set_parallel(&id, &ignored, &chunk, &chunks, &result);
  return result;
}

inline void set_extra_numbers(int32_t id, int32_t floats, int32_t longs) {
  iaea_set_extra_numbers(&id, &floats, &longs);
}

// Particle i of the numbered phase spaces: photons, electrons and positrons in turn, values
// that tell the particles apart.
inline particle numbered(int i) {
  const float f = static_cast<float>(i);
  return {1 + i % 3, 1.0f + f, 0.5f, f, -f, 0.25f * f, 0.0f, 0.6f, i % 2 == 0 ? 0.8f : -0.8f};
}

inline std::vector<particle> numbered_particles(int n) {
  std::vector<particle> particles;
  for (int i = 0; i < n; ++i) particles.push_back(numbered(i));
  return particles;
}

inline int64_t photons_of(const std::vector<particle>& particles) {
  int64_t n = 0;
  for (const particle& p : particles) n += p.type == 1 ? 1 : 0;
  return n;
}

// The header text with the block of `keyword` replaced by `text`.
inline std::string replace_block(const std::string& header, const std::string& keyword,
                                 const std::string& text) {
  const std::string name = "$" + keyword + ":\n";
  const std::size_t start = header.find(name);
  if (start == std::string::npos) return header;
  const std::size_t body = start + name.size();
  const std::size_t end = header.find("\n$", body);
  return header.substr(0, body) + text + header.substr(end + 1);
}

// Runs fn with standard output thrown away (closing sources prints warnings).
template <typename F>
void quietly(F fn) {
  capture_stdout(fn);
}

// A test that runs in a scratch folder of its own and must leave the source table free.
class source_table_test : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int id = 0; id < MAX_NUM_SOURCES; ++id)
      EXPECT_EQ(__iaea_source_used[id], 0) << "source " << id << " left open";
  }

  scratch_cwd dir_;
};

#endif
