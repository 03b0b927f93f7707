// Fuzz target: a phase space of any record bytes, read through iaea_get_particle by two sources in
// step. One reads particle after particle, so its calls hand out particles read ahead; the other
// is looked at after every particle, which settles it, so each of its calls reads one record.
// A third reads the same particles through the bulk read of what the buffer holds. Between reads
// come moves and looks at the statistics. All must agree on every value, every status, the
// statistics and the record.
//
// Input: byte 0 the stored variables (bit k for x y z u v w weight), byte 1 the constant of those
// not stored, bytes 2 and 3 the extra floats and longs, byte 4 which extra long (if any) holds
// the incremental history number, byte 5 the number of steps, then two bytes per step (what, how
// many), then the particle file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_bulk.h"
#include "iaea_phsp_table.h"

namespace {

std::string base;  // the scratch phase space

int32_t open_source(int32_t access) {
  char name[256] = {};
  std::memcpy(name, base.data(), base.size());
  int32_t id = -1, result = 0;
  iaea_new_source(&id, name, &access, &result, static_cast<int32_t>(sizeof name));
  if (result < 0 || id < 0) std::abort();
  return id;
}

void destroy(int32_t id) {
  int32_t result = 0;
  iaea_destroy_source(&id, &result);
}

// Writes the header of the layout that the first five bytes choose, counting no particles, and
// the particle file of the bytes at `records`.
void write_phase_space(const uint8_t* data, const uint8_t* records, size_t size) {
  const int32_t id = open_source(IAEA_WRITE);
  const float constant = static_cast<float>(static_cast<int>(data[1]) - 128) / 64.0f;
  for (int32_t k = 0; k < 7; ++k) {
    if ((data[0] >> k) & 1) continue;
    float value = constant;
    iaea_set_constant_variable(&id, &k, &value);
  }
  int32_t n_floats = data[2] % (IAEA_NUM_EXTRA_FLOAT + 1);
  int32_t n_longs = data[3] % (IAEA_NUM_EXTRA_LONG + 1);
  iaea_set_extra_numbers(&id, &n_floats, &n_longs);
  int32_t history_long = data[4] % (n_longs + 1), code = 1;
  if (history_long < n_longs) iaea_set_type_extralong_variable(&id, &history_long, &code);
  destroy(id);
  std::FILE* file = std::fopen((base + ".IAEAphsp").c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(records, 1, size, file);
  std::fclose(file);
}

struct particle {
  int32_t status, type;
  float values[8];  // energy, weight, x, y, z, u, v, w
  float extra_floats[IAEA_NUM_EXTRA_FLOAT];
  int32_t extra_longs[IAEA_NUM_EXTRA_LONG];
};

// The next n particles of source `id` through bulk reads of what the buffer holds, as the calls
// of iaea_get_particle that gave `expected` handed them out; aborts where they differ. A call
// that handed nothing out is one whose read stopped, with that status.
void expect_bulk(int32_t id, const std::vector<particle>& expected, int n_floats, int n_longs) {
  const std::size_t n = expected.size();
  std::vector<int32_t> history(n), type(n);
  std::vector<float> values[8];
  for (auto& column : values) column.resize(n);
  std::vector<float> floats(n * static_cast<std::size_t>(n_floats) + 1);
  std::vector<int32_t> longs(n * static_cast<std::size_t>(n_longs) + 1);
  std::size_t k = 0;
  while (k < n) {
    const iaea_bulk::particle_columns columns{
        history.data() + k,           type.data() + k,
        values[0].data() + k,         values[1].data() + k,
        values[2].data() + k,         values[3].data() + k,
        values[4].data() + k,         values[5].data() + k,
        values[6].data() + k,         values[7].data() + k,
        floats.data() + k * n_floats, longs.data() + k * n_longs};
    int32_t stop = 0;
    const int64_t got =
        iaea_bulk::read_buffered_particles(id, static_cast<int64_t>(n - k), columns, stop);
    for (int64_t i = 0; i < got; ++i, ++k) {
      particle p;
      std::memset(&p, 0, sizeof p);
      p.status = history[k], p.type = type[k];
      for (int c = 0; c < 8; ++c) p.values[c] = values[c][k];
      std::memcpy(p.extra_floats, &floats[k * n_floats], sizeof(float) * n_floats);
      std::memcpy(p.extra_longs, &longs[k * n_longs], sizeof(int32_t) * n_longs);
      if (std::memcmp(&p, &expected[k], sizeof p) != 0) std::abort();
    }
    if (stop != 0) {
      if (k >= n || expected[k].status != stop) std::abort();
      ++k;
    } else if (got == 0) {
      std::abort();
    }
  }
}

particle get(int32_t id) {
  particle p;
  std::memset(&p, 0, sizeof p);
  float* v = p.values;
  iaea_get_particle(&id, &p.status, &p.type, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                    p.extra_floats, p.extra_longs);
  return p;
}

int64_t histories_of(int32_t id) {
  int64_t n = -1;
  iaea_get_used_original_particles(&id, &n);
  return n;
}

// The statistics of the header and the record, as bytes; the source must be settled.
std::vector<unsigned char> state_of(int32_t id) {
  const iaea_header_type& h = *iaea_bulk::source_header(id);
  const iaea_record_type& r = *p_iaea_record[id];
  std::vector<unsigned char> out;
  const auto add = [&out](const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    out.insert(out.end(), p, p + size);
  };
  add(&h.n_particles, sizeof h.n_particles);
  add(&h.read_indep_histories, sizeof h.read_indep_histories);
  add(h.particle_count, sizeof h.particle_count);
  add(h.sum_energy, sizeof h.sum_energy);
  add(h.sum_weight, sizeof h.sum_weight);
  add(h.min_energy, sizeof h.min_energy);
  add(h.max_energy, sizeof h.max_energy);
  add(h.min_weight, sizeof h.min_weight);
  add(h.max_weight, sizeof h.max_weight);
  for (double d : {h.x_min, h.x_max, h.y_min, h.y_max, h.z_min, h.z_max}) add(&d, sizeof d);
  add(&r.particle, sizeof r.particle);
  add(&r.new_history, sizeof r.new_history);
  for (float f : {r.energy, r.x, r.y, r.z, r.u, r.v, r.w, r.weight}) add(&f, sizeof f);
  add(r.extra_float, sizeof r.extra_float);
  add(r.extra_long, sizeof r.extra_long);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kardel-particles-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  base = std::string(folder) + "/p";
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();  // the library's messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const size_t steps = data[5] % 16 + 1;
  if (size < 6 + 2 * steps) return 0;
  const uint8_t* step = data + 6;
  write_phase_space(data, step + 2 * steps, size - 6 - 2 * steps);
  const int32_t ahead = open_source(IAEA_READ), single = open_source(IAEA_READ),
                bulk = open_source(IAEA_READ);
  const int n_floats = data[2] % (IAEA_NUM_EXTRA_FLOAT + 1);
  const int n_longs = data[3] % (IAEA_NUM_EXTRA_LONG + 1);
  for (size_t s = 0; s < steps; ++s) {
    const int what = step[2 * s] % 4, how_many = step[2 * s + 1];
    if (what == 0 || what == 1) {
      // A few particles, or many: across the blocks read ahead.
      const int n = what == 0 ? how_many % 8 + 1 : how_many * 4 + 1;
      std::vector<particle> read;
      for (int i = 0; i < n; ++i) {
        const particle p = get(ahead), q = get(single);
        histories_of(single);
        if (std::memcmp(&p, &q, sizeof p) != 0) std::abort();
        read.push_back(p);
        if (p.status == -2) break;
      }
      expect_bulk(bulk, read, n_floats, n_longs);
    } else if (what == 2) {
      if (histories_of(ahead) != histories_of(single)) std::abort();
      if (state_of(ahead) != state_of(single) || state_of(bulk) != state_of(single)) std::abort();
    } else {
      int64_t record = how_many;
      int32_t moved_ahead = 0, moved_single = 0, moved_bulk = 0;
      iaea_set_record(&ahead, &record, &moved_ahead);
      iaea_set_record(&single, &record, &moved_single);
      iaea_set_record(&bulk, &record, &moved_bulk);
      if (moved_ahead != moved_single || moved_bulk != moved_single) std::abort();
    }
  }
  if (histories_of(ahead) != histories_of(single) || state_of(ahead) != state_of(single) ||
      state_of(bulk) != state_of(single))
    std::abort();
  destroy(ahead);
  destroy(single);
  destroy(bulk);
  return 0;
}
