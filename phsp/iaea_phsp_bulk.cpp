// Whole arrays of particles in and out of an open source: records moved in large blocks and
// decoded and encoded with the rules of iaea_get_particle and iaea_write_particle.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_table.h"

namespace iaea_bulk {

namespace {

using iaea_sources::open_source;
using iaea_sources::stream_direction;
using iaea_sources::turn_stream;

// Records are moved in blocks of about this many bytes.
constexpr std::size_t BLOCK_BYTES = 1 << 20;

inline float load_float(const unsigned char* bytes) {
  float value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline int32_t load_int32(const unsigned char* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline void store_float(unsigned char* out, float value) { std::memcpy(out, &value, 4); }

struct layout_counts {
  int n_floats;
  int n_longs;
  bool valid;  // within the record's capacity
};

layout_counts counts_of(const iaea_record_type& r) {
  const int n_floats = r.n_extra_float > 0 ? r.n_extra_float : 0;
  const int n_longs = r.n_extra_long > 0 ? r.n_extra_long : 0;
  return {n_floats, n_longs, n_floats <= NUM_EXTRA_FLOAT && n_longs <= NUM_EXTRA_LONG};
}

// The statistics of a header, taken out for a block of particles and put back after it, so
// that they stay in registers. add() makes the same steps as update_counters, in its order, so
// the sums and extremes come out the same to the last bit.
struct block_statistics {
  iaea_header_type& h;
  double x_min, x_max, y_min, y_max, z_min, z_max;
  int64_t n_particles, histories;
  int64_t count[NUM_PARTICLE_TYPES];
  double sum_weight[NUM_PARTICLE_TYPES], sum_energy[NUM_PARTICLE_TYPES];
  double max_weight[NUM_PARTICLE_TYPES], min_weight[NUM_PARTICLE_TYPES];
  double max_energy[NUM_PARTICLE_TYPES], min_energy[NUM_PARTICLE_TYPES];

  explicit block_statistics(iaea_header_type& header)
      : h(header),
        x_min(h.x_min),
        x_max(h.x_max),
        y_min(h.y_min),
        y_max(h.y_max),
        z_min(h.z_min),
        z_max(h.z_max),
        n_particles(h.n_particles),
        histories(h.read_indep_histories) {
    for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
      count[t] = h.particle_count[t];
      sum_weight[t] = h.sum_weight[t];
      sum_energy[t] = h.sum_energy[t];
      max_weight[t] = h.max_weight[t];
      min_weight[t] = h.min_weight[t];
      max_energy[t] = h.max_energy[t];
      min_energy[t] = h.min_energy[t];
    }
  }
  block_statistics(const block_statistics&) = delete;
  block_statistics& operator=(const block_statistics&) = delete;

  ~block_statistics() {
    h.x_min = x_min, h.x_max = x_max, h.y_min = y_min, h.y_max = y_max;
    h.z_min = z_min, h.z_max = z_max;
    h.n_particles = n_particles;
    h.read_indep_histories = histories;
    for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
      h.particle_count[t] = count[t];
      h.sum_weight[t] = sum_weight[t];
      h.sum_energy[t] = sum_energy[t];
      h.max_weight[t] = max_weight[t];
      h.min_weight[t] = min_weight[t];
      h.max_energy[t] = max_energy[t];
      h.min_energy[t] = min_energy[t];
    }
  }

  static void raise_to(double& top, double value) {
    if (value > top) top = value;
  }
  static void lower_to(double& bottom, double value) {
    if (bottom > value) bottom = value;
  }
  static void add_saturating(int64_t& counter, int64_t amount) {
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    counter = counter > top - amount ? top : counter + amount;
  }

  // `energy` as the record holds it (its sign does not count).
  void add(int16_t particle, float energy, float weight, float x, float y, float z,
           int32_t new_history) {
    raise_to(x_max, x);
    lower_to(x_min, x);
    raise_to(y_max, y);
    lower_to(y_min, y);
    raise_to(z_max, z);
    lower_to(z_min, z);
    add_saturating(n_particles, 1);
    add_saturating(histories, new_history > 0 ? new_history : 0);
    if (particle < 1 || particle > NUM_PARTICLE_TYPES) return;
    const int t = particle - 1;
    const double wt = weight;
    const double e = std::fabs(static_cast<double>(energy));
    add_saturating(count[t], 1);
    sum_weight[t] += wt;
    sum_energy[t] += wt * e;
    raise_to(max_weight[t], wt);
    lower_to(min_weight[t], wt);
    raise_to(max_energy[t], e);
    lower_to(min_energy[t], e);
  }
};

// Where the fields of a record lie, for one layout: -1 for a variable without bytes.
struct record_plan {
  std::size_t length;
  int offset[NUM_VARIABLES];  // x, y, z, u, v, (w: never), weight
  int floats_at;
  int longs_at;
  int n_floats;
  int n_longs;
  bool rebuild_w;
  int history_long;  // the last extra long labelled incremental history number, or -1
};

record_plan plan_of(const iaea_record_type& r, const iaea_header_type& h,
                    const layout_counts& counts) {
  record_plan plan{};
  const int32_t stored[NUM_VARIABLES] = {r.x_stored, r.y_stored, r.z_stored,     r.u_stored,
                                         r.v_stored, 0,          r.weight_stored};
  int at = 5;
  for (int k = 0; k < NUM_VARIABLES; ++k) {
    plan.offset[k] = stored[k] > 0 ? at : -1;
    if (stored[k] > 0) at += 4;
  }
  plan.floats_at = at;
  plan.longs_at = at + 4 * counts.n_floats;
  plan.n_floats = counts.n_floats;
  plan.n_longs = counts.n_longs;
  plan.length = static_cast<std::size_t>(plan.longs_at + 4 * counts.n_longs);
  plan.rebuild_w = r.w_stored > 0;
  plan.history_long = -1;
  for (int i = 0; i < counts.n_longs; ++i)
    if (h.extralong_type[i] == 1) plan.history_long = i;
  return plan;
}

// Decodes `records` records at `bytes` into the columns from entry `first` on, as
// iaea_get_particle hands them out, with the record `r` carrying what a record does not store
// from one particle to the next, and the statistics kept in `h`.
void decode_block(iaea_record_type& r, iaea_header_type& h, const record_plan& plan,
                  const unsigned char* bytes, std::size_t records, const particle_columns& c,
                  int64_t first) {
  int32_t* __restrict history = c.history + first;
  int32_t* __restrict type = c.type + first;
  float* __restrict energy = c.energy + first;
  float* __restrict weight_out = c.weight + first;
  float* __restrict x_out = c.x + first;
  float* __restrict y_out = c.y + first;
  float* __restrict z_out = c.z + first;
  float* __restrict u_out = c.u + first;
  float* __restrict v_out = c.v + first;
  float* __restrict w_out = c.w + first;
  float* __restrict floats_out = c.extra_floats + first * plan.n_floats;
  int32_t* __restrict longs_out = c.extra_longs + first * plan.n_longs;
  const float* constant = h.record_constant;
  // What the record holds for the variables it does not store: the layout put the header's
  // constants there, and a u or v scaled onto the unit circle stays scaled.
  float x = r.x, y = r.y, z = r.z, u = r.u, v = r.v, w = r.w, weight = r.weight;
  int16_t particle = r.particle;
  float energy_kept = r.energy;
  int32_t new_history = r.new_history;
  block_statistics statistics(h);
  for (std::size_t k = 0; k < records; ++k) {
    const unsigned char* record = bytes + k * plan.length;
    const int type_byte = static_cast<int8_t>(record[0]);
    particle = static_cast<int16_t>(type_byte < 0 ? -type_byte : type_byte);
    const float e = load_float(record + 1);
    if (plan.offset[0] >= 0) x = load_float(record + plan.offset[0]);
    if (plan.offset[1] >= 0) y = load_float(record + plan.offset[1]);
    if (plan.offset[2] >= 0) z = load_float(record + plan.offset[2]);
    if (plan.offset[3] >= 0) u = load_float(record + plan.offset[3]);
    if (plan.offset[4] >= 0) v = load_float(record + plan.offset[4]);
    if (plan.offset[6] >= 0) weight = load_float(record + plan.offset[6]);
    if (plan.rebuild_w) {
      const double s = static_cast<double>(u) * u + static_cast<double>(v) * v;
      if (s <= 1.0) {
        const float root =
            static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(1.0 - s))));
        // The sign bit set without a branch: particles travel either way at random.
        uint32_t bits;
        std::memcpy(&bits, &root, sizeof bits);
        bits |= static_cast<uint32_t>(type_byte < 0) << 31;
        std::memcpy(&w, &bits, sizeof w);
      } else {
        // Not a direction: u and v go back onto the unit circle and w is 0.
        const float radius =
            static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(s))));
        u = u / radius;
        v = v / radius;
        w = 0.0f;
      }
    }
    for (int i = 0; i < plan.n_floats; ++i)
      floats_out[k * plan.n_floats + i] = load_float(record + plan.floats_at + 4 * i);
    for (int i = 0; i < plan.n_longs; ++i)
      longs_out[k * plan.n_longs + i] = load_int32(record + plan.longs_at + 4 * i);
    // A negative energy marks a new history; -0 and NaN compare false and mark none.
    new_history = e < 0.0f ? 1 : 0;
    if (plan.history_long >= 0)
      new_history = load_int32(record + plan.longs_at + 4 * plan.history_long);
    energy_kept = std::fabs(e);
    history[k] = new_history;
    type[k] = particle;
    energy[k] = energy_kept;
    x_out[k] = plan.offset[0] >= 0 ? x : constant[0];
    y_out[k] = plan.offset[1] >= 0 ? y : constant[1];
    z_out[k] = plan.offset[2] >= 0 ? z : constant[2];
    u_out[k] = plan.offset[3] >= 0 ? u : constant[3];
    v_out[k] = plan.offset[4] >= 0 ? v : constant[4];
    w_out[k] = plan.rebuild_w ? w : constant[5];
    weight_out[k] = plan.offset[6] >= 0 ? weight : constant[6];
    statistics.add(particle, energy_kept, weight, x, y, z, new_history);
  }
  if (records == 0) return;
  // The record ends as iaea_get_particle leaves it after the last of these particles.
  const std::size_t last = records - 1;
  r.particle = particle;
  r.energy = energy_kept;
  r.new_history = new_history;
  r.x = x, r.y = y, r.z = z, r.u = u, r.v = v, r.w = w, r.weight = weight;
  for (int i = 0; i < plan.n_floats; ++i) r.extra_float[i] = floats_out[last * plan.n_floats + i];
  for (int i = 0; i < plan.n_longs; ++i) r.extra_long[i] = longs_out[last * plan.n_longs + i];
}

// Encodes particles `first` to `first` + `records` - 1 of the columns into the records at
// `bytes` as iaea_write_particle and write_particle do: the values of the variables that are
// not stored stay those of the record (the header's constants), the type byte carries the sign
// of w, the energy the new-history flag. Adds them to the statistics and leaves the record as
// the last of them leaves it.
void encode_block(iaea_record_type& r, const record_plan& plan, const const_particle_columns& c,
                  int64_t first, std::size_t records, unsigned char* bytes,
                  block_statistics& statistics) {
  const int32_t* __restrict history = c.history + first;
  const int32_t* __restrict type = c.type + first;
  const float* __restrict energy = c.energy + first;
  const float* __restrict weight_in = c.weight + first;
  const float* __restrict x_in = c.x + first;
  const float* __restrict y_in = c.y + first;
  const float* __restrict z_in = c.z + first;
  const float* __restrict u_in = c.u + first;
  const float* __restrict v_in = c.v + first;
  const float* __restrict w_in = c.w + first;
  const float* __restrict floats_in = c.extra_floats + first * plan.n_floats;
  const int32_t* __restrict longs_in = c.extra_longs + first * plan.n_longs;
  float x = r.x, y = r.y, z = r.z, u = r.u, v = r.v, w = r.w, weight = r.weight;
  const bool w_given = r.w_stored > 0;
  int16_t particle = r.particle;
  float e = r.energy;
  int32_t new_history = r.new_history;
  for (std::size_t k = 0; k < records; ++k) {
    unsigned char* record = bytes + k * plan.length;
    new_history = history[k] > 0 ? history[k] : 0;
    particle = static_cast<int16_t>(type[k]);
    if (plan.offset[0] >= 0) x = x_in[k];
    if (plan.offset[1] >= 0) y = y_in[k];
    if (plan.offset[2] >= 0) z = z_in[k];
    if (plan.offset[3] >= 0) u = u_in[k];
    if (plan.offset[4] >= 0) v = v_in[k];
    if (w_given) w = w_in[k];
    if (plan.offset[6] >= 0) weight = weight_in[k];
    uint8_t type_byte = static_cast<uint8_t>(particle & 0xFF);
    if (w < 0.0f) type_byte = static_cast<uint8_t>(-static_cast<int>(type_byte));
    record[0] = type_byte;
    e = new_history > 0 ? -energy[k] : energy[k];
    store_float(record + 1, e);
    if (plan.offset[0] >= 0) store_float(record + plan.offset[0], x);
    if (plan.offset[1] >= 0) store_float(record + plan.offset[1], y);
    if (plan.offset[2] >= 0) store_float(record + plan.offset[2], z);
    if (plan.offset[3] >= 0) store_float(record + plan.offset[3], u);
    if (plan.offset[4] >= 0) store_float(record + plan.offset[4], v);
    if (plan.offset[6] >= 0) store_float(record + plan.offset[6], weight);
    for (int i = 0; i < plan.n_floats; ++i)
      store_float(record + plan.floats_at + 4 * i, floats_in[k * plan.n_floats + i]);
    for (int i = 0; i < plan.n_longs; ++i)
      std::memcpy(record + plan.longs_at + 4 * i, &longs_in[k * plan.n_longs + i], 4);
    statistics.add(particle, e, weight, x, y, z, new_history);
  }
  if (records == 0) return;
  const std::size_t last = records - 1;
  r.new_history = new_history;
  r.particle = particle;
  r.energy = e;
  r.x = x, r.y = y, r.z = z, r.u = u, r.v = v, r.w = w, r.weight = weight;
  for (int i = 0; i < plan.n_floats; ++i) r.extra_float[i] = floats_in[last * plan.n_floats + i];
  for (int i = 0; i < plan.n_longs; ++i) r.extra_long[i] = longs_in[last * plan.n_longs + i];
}

}  // namespace

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop) {
  stop = 0;
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr || n <= 0) {
    if (source.header == nullptr) stop = -1;
    return 0;
  }
  iaea_record_type& r = *source.record;
  iaea_header_type& h = *source.header;
  const layout_counts counts = counts_of(r);
  std::FILE* file = r.phsp_file;
  int64_t done = 0;

  // Whole records in blocks, while the source is not in its end-of-file state (where
  // iaea_get_particle reports the end) and the layout fits the record. What the read buffer
  // holds of earlier single reads goes back to the stream first, so the blocks start at the next
  // record.
  if (counts.valid && !source.slot->particles.met_end) {
    turn_stream(source, stream_direction::none);
    turn_stream(source, stream_direction::reading);
    const record_plan plan = plan_of(r, h, counts);
    const std::size_t per_block = BLOCK_BYTES / plan.length;
    std::vector<unsigned char> block(per_block * plan.length);
    while (done < n) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<int64_t>(n - done, static_cast<int64_t>(per_block)));
      const std::size_t got = std::fread(block.data(), 1, want * plan.length, file);
      const std::size_t records = got / plan.length;
      decode_block(r, h, plan, block.data(), records, c, done);
      done += static_cast<int64_t>(records);
      if (got < want * plan.length) {
        // The file ended (or failed) inside the block: the bytes of a part record go back, and
        // the next particle is left to iaea_get_particle, which tells what went wrong.
        fseeko(file, -static_cast<off_t>(got - records * plan.length), SEEK_CUR);
        source.slot->direction = stream_direction::none;
        break;
      }
    }
  }

  // What is left, one particle at a time, with the messages and end-of-file handling of the
  // C interface.
  for (; done < n; ++done) {
    int32_t status = 0;
    float* floats = counts.n_floats > 0 ? c.extra_floats + done * counts.n_floats : nullptr;
    int32_t* longs = counts.n_longs > 0 ? c.extra_longs + done * counts.n_longs : nullptr;
    float no_floats[NUM_EXTRA_FLOAT];
    int32_t no_longs[NUM_EXTRA_LONG];
    iaea_get_particle(&source_id, &status, &c.type[done], &c.energy[done], &c.weight[done],
                      &c.x[done], &c.y[done], &c.z[done], &c.u[done], &c.v[done], &c.w[done],
                      floats != nullptr ? floats : no_floats, longs != nullptr ? longs : no_longs);
    if (status == -1 || status == -2) {
      stop = status;
      break;
    }
    c.history[done] = status;
  }
  return done;
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr || n <= 0) return 0;
  iaea_record_type& r = *source.record;
  iaea_header_type& h = *source.header;
  const layout_counts counts = counts_of(r);
  if (!counts.valid) {
    // The layout is refused by the record itself, with its message.
    int32_t status = 0;
    float floats[NUM_EXTRA_FLOAT] = {};
    int32_t longs[NUM_EXTRA_LONG] = {};
    iaea_write_particle(&source_id, &status, c.type, c.energy, c.weight, c.x, c.y, c.z, c.u, c.v,
                        c.w, floats, longs);
    return status == -1 ? 0 : 1;
  }
  turn_stream(source, stream_direction::writing);
  const record_plan plan = plan_of(r, h, counts);
  const std::size_t per_block = BLOCK_BYTES / plan.length;
  std::vector<unsigned char> block(per_block * plan.length);
  int64_t done = 0;
  block_statistics statistics(h);
  while (done < n) {
    const std::size_t records =
        static_cast<std::size_t>(std::min<int64_t>(n - done, static_cast<int64_t>(per_block)));
    encode_block(r, plan, c, done, records, block.data(), statistics);
    const std::size_t put = std::fwrite(block.data(), 1, records * plan.length, r.phsp_file);
    if (put != records * plan.length) return done + static_cast<int64_t>(put / plan.length);
    done += static_cast<int64_t>(records);
  }
  return n;
}

iaea_header_type* source_header(int32_t source_id) {
  return iaea_sources::find_open_source(&source_id).header;
}

int64_t particle_file_size(int32_t source_id) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr || source.record->phsp_file == nullptr) return -1;
  std::FILE* file = source.record->phsp_file;
  if (source.slot->direction == stream_direction::writing) std::fflush(file);
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

}  // namespace iaea_bulk
