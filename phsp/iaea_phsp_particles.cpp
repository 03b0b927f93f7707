// Particle access: particles in and out, records and shares, the particle file check.
#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

#include "block_codec_avx2.h"
#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "record_codec.h"
#include "tuning.h"
#include "utilities.h"
#include "vector_kernels.h"

using namespace record_codec;

using block_codec_avx2::decode_fields_eight_at_a_time;
using block_codec_avx2::decode_types_eight_at_a_time;
using block_codec_avx2::encode_fields_eight_at_a_time;
using block_codec_avx2::rebuild_w_eight_at_a_time;

using iaea_sources::find_open_source;
using iaea_sources::open_source;
using iaea_sources::stream_direction;
using iaea_sources::turn_stream;

static_assert(sizeof(off_t) == 8, "particle files need 64-bit offsets");

namespace {

// Moves the particle file to `record_index` records of `record_length` bytes from its start.
// Returns IAEA_MOVED, or IAEA_ERR_MOVE (position unchanged) when the offset is negative, does not
// fit 64 bits, or the move fails. A successful move clears the end-of-file state.
int32_t move_to_record(const open_source& source, int64_t record_index, int64_t record_length) {
  int64_t offset = 0;
  if (record_index < 0 || record_length <= 0 ||
      __builtin_mul_overflow(record_index, record_length, &offset))
    return IAEA_ERR_MOVE;
  // The move would flush what was written: a failure there is the writes', settled as theirs.
  if (source.slot->direction == stream_direction::writing && !iaea_sources::flush_particles(source))
    return IAEA_ERR_MOVE;
  if (fseeko(source.record->phsp_file, static_cast<off_t>(offset), SEEK_SET) != 0)
    return IAEA_ERR_MOVE;
  source.slot->particles.drop();
  source.slot->direction = stream_direction::none;
  return IAEA_MOVED;
}

// How an open source hands its particles out, worked out once for a call or a batch: the
// header's constants for what the records do not store, and which extra long (the last of those
// that have the code) carries the incremental history number.
struct handout_plan {
  const float* constant;  // the header's, NUM_VARIABLES of them
  int history_long;       // -1: none
  extra_counts extras;

  handout_plan(const iaea_header_type& header, const extra_counts& counts)
      : constant(header.record_constant), extras(counts) {
    history_long = -1;
    for (int i = 0; i < counts.longs; ++i)
      if (header.extralong_type[i] == 1) history_long = i;
  }
};

inline float take(int32_t stored, float from_record, float constant) {
  return stored > 0 ? from_record : constant;
}

// The history status of the particle decoded into `record`: 1 or 0, or the incremental history
// number, which then also becomes the record's new_history (and so what the statistics count).
inline int32_t history_status(iaea_record_type& record, const handout_plan& plan) {
  if (plan.history_long < 0) return record.new_history > 0 ? 1 : 0;
  record.new_history = record.extra_long[plan.history_long];
  return record.new_history;
}

// Hands the particle decoded into `record` out: the header's constants for what is not stored,
// the extras as many as the layout holds, into the first entry of each column but the history.
// Changes nothing but the outputs.
inline void hand_out(const iaea_record_type& record, const handout_plan& plan,
                     const iaea_bulk::particle_columns& out) {
  // Everything is loaded before the first store: the outputs could alias the record for all the
  // compiler knows, and would make it load each field afresh.
  const float* constant = plan.constant;
  const int32_t type = record.particle;
  const float energy = record.energy;
  const float x = take(record.x_stored, record.x, constant[0]);
  const float y = take(record.y_stored, record.y, constant[1]);
  const float z = take(record.z_stored, record.z, constant[2]);
  const float u = take(record.u_stored, record.u, constant[3]);
  const float v = take(record.v_stored, record.v, constant[4]);
  const float w = take(record.w_stored, record.w, constant[5]);
  const float weight = take(record.weight_stored, record.weight, constant[6]);
  *out.type = type;
  *out.energy = energy;
  *out.x = x;
  *out.y = y;
  *out.z = z;
  *out.u = u;
  *out.v = v;
  *out.w = w;
  *out.weight = weight;
  for (int i = 0; i < plan.extras.floats; ++i) out.extra_floats[i] = record.extra_float[i];
  for (int i = 0; i < plan.extras.longs; ++i) out.extra_longs[i] = record.extra_long[i];
}

// The particle that put_particle writes, set into `record`: variables that are not stored keep
// the header's constants that the layout put there, the extras are taken as many as it holds.
inline void take_in(iaea_record_type& record, const extra_counts& extras, int32_t history_status,
                    int32_t type, const float* energy, const float* weight, const float* x,
                    const float* y, const float* z, const float* u, const float* v, const float* w,
                    const float* extra_floats, const int32_t* extra_longs) {
  record.new_history = history_status > 0 ? history_status : 0;
  record.particle = static_cast<int16_t>(type);
  record.energy = *energy;
  if (record.weight_stored > 0) record.weight = *weight;
  if (record.x_stored > 0) record.x = *x;
  if (record.y_stored > 0) record.y = *y;
  if (record.z_stored > 0) record.z = *z;
  if (record.u_stored > 0) record.u = *u;
  if (record.v_stored > 0) record.v = *v;
  if (record.w_stored > 0) record.w = *w;
  for (int i = 0; i < extras.floats; ++i) record.extra_float[i] = extra_floats[i];
  for (int i = 0; i < extras.longs; ++i) record.extra_long[i] = extra_longs[i];
}

// The history status of the record at `r`, as get_particle hands it out.
inline int32_t record_history(const unsigned char* r, const record_fields& fields,
                              const handout_plan& plan) {
  if (plan.history_long >= 0)
    return load_int32(r + fields.longs_offset + 4 * static_cast<std::size_t>(plan.history_long));
  return load_float(r + 1) < 0.0f ? 1 : 0;
}

// Counts `count` particles of columns that begin at the first of them in the statistics of
// `header`, as count_particle counts them one after the other: `fields` describes the layout,
// whose variables that are not stored count with the record's own values.
void count_columns(iaea_header_type& header, const record_fields& fields, int64_t count,
                   const int32_t* type, const float* energy, const float* weight, const float* x,
                   const float* y, const float* z, const int32_t* history) {
  const int32_t* stored = fields.stored;
  const float* kept = fields.kept;
  const float shared[4] = {kept[6], kept[0], kept[1], kept[2]};
  header.count_particles(count, type, energy, stored[6] > 0 ? weight : nullptr,
                         stored[0] > 0 ? x : nullptr, stored[1] > 0 ? y : nullptr,
                         stored[2] > 0 ? z : nullptr, shared, history);
}

// Counts particles `first` to `first + count` of the columns, as decode_block decoded them from
// records of the layout that `fields` describes, in the statistics of `header` as get_particle
// counts them.
void count_decoded(iaea_header_type& header, const record_fields& fields,
                   const iaea_bulk::particle_columns& c, int64_t first, int64_t count) {
  count_columns(header, fields, count, c.type + first, c.energy + first, c.weight + first,
                c.x + first, c.y + first, c.z + first, c.history + first);
}

// The extras go extra by extra over a block, as the other fields do: a loop over the few of one
// particle would cost more than the values it moves.
//
// Copies the `n_extras` extras of kind T (float or int32) of `n` records, `length` bytes apart,
// whose first extra lies at `in`, into `out`, each particle's `step` apart. A column with step 0
// takes each particle's over the one before, so only the last particle's go there.
template <typename T>
void load_extras(const unsigned char* in, std::size_t length, int64_t n, int n_extras, T* out,
                 int64_t step) {
  for (int j = 0; j < n_extras; ++j) {
    const unsigned char* field = in + sizeof(T) * static_cast<std::size_t>(j);
    for (int64_t i = step == 0 ? n - 1 : 0; i < n; ++i)
      std::memcpy(out + i * step + j, field + static_cast<std::size_t>(i) * length, sizeof(T));
  }
}

// The other way: the `n_extras` extras of `n` particles, each particle's `step` apart in `in`,
// into the records at `out`, `length` bytes apart, whose first extra lies there.
template <typename T>
void store_extras(const T* in, int64_t step, int64_t n, int n_extras, unsigned char* out,
                  std::size_t length) {
  for (int j = 0; j < n_extras; ++j) {
    unsigned char* field = out + sizeof(T) * static_cast<std::size_t>(j);
    for (int64_t i = 0; i < n; ++i)
      std::memcpy(field + static_cast<std::size_t>(i) * length, in + i * step + j, sizeof(T));
  }
}

// Decodes what get_particle hands out of the `n` records at `records` but for w and the extras:
// the types, whether each type byte makes w negative, the history statuses, the energies, and
// x, y, z, u, v and the weight into column[k] (the header's constant where k is not stored;
// column[5], w, is left alone). Eight records at a time where the processor allows it.
void decode_values(const unsigned char* records, int64_t n, const record_fields& fields,
                   const handout_plan& plan, int32_t* type, bool* negative_w, int32_t* history,
                   float* energy, float* const (&column)[NUM_VARIABLES]) {
  // What the loops read besides the records is held in locals: a store to a column could alias
  // the plan or the fields for all the compiler knows.
  const std::size_t length = fields.length;
  const int history_long = plan.history_long;
  const int n_stored = fields.n_in_order;
  // Where the fields after the energy go.
  float* stored_columns[NUM_VARIABLES - 1];
  for (int j = 0; j < n_stored; ++j) stored_columns[j] = column[fields.in_order[j]];
  const int64_t typed = vector_kernels::avx2_used()
                            ? decode_types_eight_at_a_time(records, length, n, type, negative_w)
                            : 0;
  for (int64_t i = typed; i < n; ++i) {
    const unsigned char type_byte = records[static_cast<std::size_t>(i) * length];
    type[i] = type_of(type_byte);
    negative_w[i] = static_cast<int8_t>(type_byte) < 0;
  }
  if (history_long >= 0) {
    const unsigned char* numbers =
        records + fields.longs_offset + 4 * static_cast<std::size_t>(history_long);
    for (int64_t i = 0; i < n; ++i)
      history[i] = load_int32(numbers + static_cast<std::size_t>(i) * length);
  }
  const int64_t turned = vector_kernels::avx2_used()
                             ? decode_fields_eight_at_a_time(records, length, n, energy,
                                                             history_long < 0 ? history : nullptr,
                                                             stored_columns, n_stored)
                             : 0;
  for (int64_t i = turned; i < n; ++i) {
    const float signed_energy = load_float(records + static_cast<std::size_t>(i) * length + 1);
    // Below zero: neither -0 nor a NaN starts a history.
    if (history_long < 0) history[i] = signed_energy < 0.0f ? 1 : 0;
    energy[i] = std::fabs(signed_energy);
  }
  for (int k : {0, 1, 2, 3, 4, 6}) {
    float* out = column[k];
    if (fields.stored[k] > 0) {
      // Unrolled: the loads lie a record apart and cannot go side by side, so what costs is
      // the counting of the loop.
      const unsigned char* in = records + fields.offset[k];
#pragma GCC unroll 4
      for (int64_t i = turned; i < n; ++i)
        out[i] = load_float(in + static_cast<std::size_t>(i) * length);
    } else {
      std::fill(out, out + n, plan.constant[k]);
    }
  }
}

// Decodes `count` whole records of the record's layout at `bytes` into the columns from particle
// `first` on, the extras `floats_step` and `longs_step` apart (0 for a column that takes each
// particle's over the one before), and counts them in the statistics of `header` (none when it
// is null), as `count` calls of get_particle would hand them out; the layout must decode without
// the record's state. The record ends holding the last particle, as get_particle leaves it. The
// work goes column by column over a block at a time, so that each pass is a short loop of
// independent particles.
void decode_block(iaea_record_type& record, iaea_header_type* header, const handout_plan& plan,
                  const unsigned char* bytes, int64_t count, const iaea_bulk::particle_columns& c,
                  int64_t first, int64_t floats_step, int64_t longs_step) {
  constexpr int64_t BLOCK = tuning::DECODE_BLOCK_RECORDS;
  const extra_counts extras = plan.extras;
  // The statistics take the record's own value for a variable that is not stored.
  const record_fields fields(record, extras);
  const std::size_t length = fields.length;
  bool negative_w[BLOCK];
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(BLOCK, count - done);
    const int64_t at = first + done;
    float* const column[NUM_VARIABLES] = {c.x + at, c.y + at, c.z + at,     c.u + at,
                                          c.v + at, c.w + at, c.weight + at};
    const unsigned char* records = bytes + static_cast<std::size_t>(done) * length;
    decode_values(records, n, fields, plan, c.type + at, negative_w, c.history + at, c.energy + at,
                  column);
    if (fields.stored[5] > 0) {
      const int64_t rebuilt =
          vector_kernels::avx2_used()
              ? rebuild_w_eight_at_a_time(c.u + at, c.v + at, negative_w, c.w + at, n)
              : 0;
      for (int64_t i = rebuilt; i < n; ++i)
        c.w[at + i] = rebuild_w(c.u[at + i], c.v[at + i], negative_w[i]);
    } else {
      std::fill(c.w + at, c.w + at + n, plan.constant[5]);
    }
    load_extras(records + fields.floats_offset, length, n, extras.floats,
                c.extra_floats + at * floats_step, floats_step);
    load_extras(records + fields.longs_offset, length, n, extras.longs,
                c.extra_longs + at * longs_step, longs_step);
    if (header != nullptr) count_decoded(*header, fields, c, at, n);
    done += n;
  }
  decode_whole_record(record, bytes + static_cast<std::size_t>(count - 1) * length, extras);
  history_status(record, plan);
}

// Encodes particles `first` to `first + count` of the columns into `block` as `count` calls of
// put_particle would write them, the columns' extras `floats_step` and `longs_step` apart (the
// statistics are count_written's). The record ends holding the last particle, as put_particle
// leaves it. Returns the bytes encoded. Column by column, as decode_block decodes; `block` holds
// `capacity` bytes, of which those past the records encoded may be overwritten.
std::size_t encode_block(iaea_record_type& record, const extra_counts& extras,
                         const iaea_bulk::const_particle_columns& c, int64_t first, int64_t count,
                         int64_t floats_step, int64_t longs_step, unsigned char* block,
                         std::size_t capacity) {
  const float* column[NUM_VARIABLES] = {c.x, c.y, c.z, c.u, c.v, c.w, c.weight};
  // A variable that is not stored keeps the record's own value.
  const record_fields fields(record, extras);
  const int32_t* stored = fields.stored;
  const std::size_t* offset = fields.offset;
  const std::size_t floats_offset = fields.floats_offset;
  const std::size_t longs_offset = fields.longs_offset;
  const std::size_t length = fields.length;
  const float* kept = fields.kept;
  // Where the fields after the energy come from.
  const int n_stored = fields.n_in_order;
  const float* stored_columns[NUM_VARIABLES - 1];
  for (int j = 0; j < n_stored; ++j) stored_columns[j] = column[fields.in_order[j]] + first;
  const int32_t* particle_types = c.type + first;
  const float* ws = stored[5] > 0 ? c.w + first : nullptr;
  const float kept_w = kept[5];
  const int64_t turned = vector_kernels::avx2_used()
                             ? encode_fields_eight_at_a_time(
                                   c.energy + first, c.history + first, particle_types, ws, kept_w,
                                   stored_columns, n_stored, count, block, length, capacity)
                             : 0;
  // The bytes stored may alias anything for all the compiler knows, so what the loops read
  // besides the columns is held in locals first.
  {
    const int32_t* histories = c.history + first;
    const float* energies = c.energy + first;
    for (int64_t i = turned; i < count; ++i) {
      const float energy = histories[i] > 0 ? -energies[i] : energies[i];
      std::memcpy(block + static_cast<std::size_t>(i) * length + 1, &energy, sizeof energy);
    }
  }
  for (int j = 0; j < n_stored; ++j) {
    const float* in = stored_columns[j];
    unsigned char* out = block + offset[fields.in_order[j]];
#pragma GCC unroll 4
    for (int64_t i = turned; i < count; ++i)
      std::memcpy(out + static_cast<std::size_t>(i) * length, in + i, 4);
  }
  // The type bytes of the records not turned, and the extras, come last: the groups of eight
  // stored bytes over them.
  for (int64_t i = turned; i < count; ++i)
    block[static_cast<std::size_t>(i) * length] =
        type_byte_of(static_cast<int16_t>(particle_types[i]), ws != nullptr ? ws[i] : kept_w);
  store_extras(c.extra_floats + first * floats_step, floats_step, count, extras.floats,
               block + floats_offset, length);
  store_extras(c.extra_longs + first * longs_step, longs_step, count, extras.longs,
               block + longs_offset, length);
  if (count > 0) {
    const int64_t last = first + count - 1;
    take_in(record, extras, c.history[last], c.type[last], c.energy + last, c.weight + last,
            c.x + last, c.y + last, c.z + last, c.u + last, c.v + last, c.w + last,
            c.extra_floats + last * floats_step, c.extra_longs + last * longs_step);
    if (record.new_history > 0) record.energy = -record.energy;  // as write_particle leaves it
  }
  return static_cast<std::size_t>(count) * length;
}

// Counts particles `first` to `first + count` of the columns in the statistics of `header` as
// put_particle counts them, one after the other in the order of the columns, of the type as the
// record keeps it (16 bits); `fields` holds the written record's values of what is not stored.
void count_written(iaea_header_type& header, const record_fields& fields,
                   const iaea_bulk::const_particle_columns& c, int64_t first, int64_t count) {
  constexpr int64_t PART = tuning::COUNT_BLOCK_PARTICLES;
  int32_t types[PART];
  for (int64_t done = 0; done < count; done += PART) {
    const int64_t n = std::min(PART, count - done);
    const int64_t at = first + done;
    for (int64_t i = 0; i < n; ++i) types[i] = static_cast<int16_t>(c.type[at + i]);
    count_columns(header, fields, n, types, c.energy + at, c.weight + at, c.x + at, c.y + at,
                  c.z + at, c.history + at);
  }
}

// The values that the statistics and a selection take of a block of records, column by column.
struct counted_values {
  static constexpr int64_t capacity = tuning::COUNTED_BLOCK_RECORDS;
  int32_t type[capacity], history[capacity];
  float energy[capacity], weight[capacity], x[capacity], y[capacity], z[capacity];
  float u[capacity], v[capacity];  // decoded on the way, taken by neither

  // Takes the values of the n (at most capacity) records at `records` of the layout that
  // `fields` describes, as get_particle hands them out with `plan`.
  void take(const unsigned char* records, int64_t n, const record_fields& fields,
            const handout_plan& plan) {
    bool negative_w[capacity];
    float* const column[NUM_VARIABLES] = {x, y, z, u, v, nullptr, weight};
    decode_values(records, n, fields, plan, type, negative_w, history, energy, column);
  }
  // Holds record i of `from` as record `at`, written with history status `histories`.
  void hold(int64_t at, const counted_values& from, int64_t i, int32_t histories) {
    type[at] = from.type[i], history[at] = histories;
    energy[at] = from.energy[i], weight[at] = from.weight[i];
    x[at] = from.x[i], y[at] = from.y[i], z[at] = from.z[i];
  }
  // Counts the first n held in the statistics of `header`, as put_particle counts them: `fields`
  // holds the written record's values of what the layout does not store.
  void count_into(iaea_header_type& header, const record_fields& fields, int64_t n) const {
    count_columns(header, fields, n, type, energy, weight, x, y, z, history);
  }
};

// Counts `count` whole records at `bytes` in the statistics of `header` as put_particle counts
// the particles that get_particle hands out of them: `fields` describes the layout and holds the
// written record's values of what is not stored, `plan` the reading source's history number.
void count_records(iaea_header_type& header, const record_fields& fields, const handout_plan& plan,
                   const unsigned char* bytes, int64_t count) {
  counted_values values;
  for (int64_t done = 0; done < count; done += counted_values::capacity) {
    const int64_t n = std::min(counted_values::capacity, count - done);
    values.take(bytes + static_cast<std::size_t>(done) * fields.length, n, fields, plan);
    values.count_into(header, fields, n);
  }
}

}  // namespace

namespace iaea_sources {

namespace {

// Disk space taken ahead of a run of writes to a source's particle file (see disk_space_ahead).
// Where the run stands is asked of the stream once, at its first write, and followed from the
// bytes written after that: the question costs a call into the kernel, which once per block
// would cost more than the space taken saves.
class space_for_writes {
 public:
  explicit space_for_writes(const open_source& to)
      : space_(to.slot->particles.space), file_(to.record->phsp_file) {}
  // Takes space for `bytes` about to be written after the run's bytes before them; the stream
  // must already be turned to writing.
  void take(std::size_t bytes) {
    if (space_.refused) return;
    if (at_ == UNKNOWN) at_ = ftello(file_);
    if (at_ < 0) return;
    at_ += static_cast<off_t>(bytes);
    space_.take(fileno(file_), static_cast<uint64_t>(at_));
  }

 private:
  static constexpr off_t UNKNOWN = -2;
  disk_space_ahead& space_;
  std::FILE* file_;
  off_t at_ = UNKNOWN;
};

using tuning::RECOUNT_RECORDS;

// Reads up to `size` bytes of the file `fd` at `offset` into `bytes`; returns how many arrived.
std::size_t read_at(int fd, unsigned char* bytes, std::size_t size, uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Counts `count` records of the particle file of `source`, from byte `from` on, read back from
// the file, in the header's statistics as put_particle counted them when they were written.
// A file open for writing only is read through a second open of it. Returns how many records
// were read and counted: fewer when the file could not be read.
uint64_t count_from_file(const open_source& source, uint64_t from, uint64_t count) {
  if (count == 0) return 0;
  const int fd = fileno(source.record->phsp_file);
  int read_fd = fd;
  int reopened = -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    reopened = ::open(path, O_RDONLY | O_CLOEXEC);
    if (reopened < 0) return 0;
    read_fd = reopened;
  }
  const extra_counts extras = extras_of(*source.record);
  const record_fields fields(*source.record, extras);
  const handout_plan plan(*source.header, extras);
  const std::size_t length = fields.length;
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[RECOUNT_RECORDS * length]);
  uint64_t counted = 0;
  while (bytes != nullptr && counted < count) {
    const uint64_t wanted = std::min(RECOUNT_RECORDS, count - counted);
    const std::size_t got = read_at(read_fd, bytes.get(), static_cast<std::size_t>(wanted) * length,
                                    from + counted * length);
    const uint64_t whole = got / length;
    count_records(*source.header, fields, plan, bytes.get(), static_cast<int64_t>(whole));
    counted += whole;
    if (whole < wanted) break;
  }
  if (reopened >= 0) ::close(reopened);
  return counted;
}

// Cuts the regular file `fd` to `size` bytes, and its space taken ahead with it. Returns whether
// the cut was made.
bool cut_file(int fd, uint64_t size, disk_space_ahead& space) {
  int cut = 0;
  while ((cut = file_io::ftruncate(fd, static_cast<off_t>(size))) != 0 && errno == EINTR) {
  }
  space.taken = size;
  space.refused = true;
  return cut == 0;
}

// Whether the write that put_particle's record refused failed on the file: the layout's extras
// fit, so the record tried to write.
bool write_was_tried(const iaea_record_type& record) {
  const extra_counts extras = extras_of(record);
  return extras.floats <= NUM_EXTRA_FLOAT && extras.longs <= NUM_EXTRA_LONG;
}

// The message of a write refused because an earlier one of the session failed: nothing of the
// record was written.
void report_nothing_written(const iaea_record_type& record) {
  report_short_write(0, extent_of(record, extras_of(record)));
}

}  // namespace

void start_session(const open_source& source) {
  written_session& session = source.slot->session;
  session = written_session{};
  session.at_start = saved_statistics(*source.header);
  struct stat status {};
  if (::fstat(fileno(source.record->phsp_file), &status) == 0 && S_ISREG(status.st_mode))
    session.start = static_cast<uint64_t>(status.st_size);
  session.header_counts = session.start;
}

void header_written(const open_source& source) {
  struct stat status {};
  if (source.slot->access != IAEA_READ && ::fstat(fileno(source.record->phsp_file), &status) == 0 &&
      S_ISREG(status.st_mode))
    source.slot->session.header_counts = static_cast<uint64_t>(status.st_size);
}

void settle_failed_write(const open_source& source) {
  source_slot& slot = *source.slot;
  if (slot.access == IAEA_READ || slot.session.failed) return;
  slot.session.failed = true;
  const int saved_errno = errno;
  std::FILE* file = source.record->phsp_file;
  // What the stream still holds would reach the file after the cut, or after a gap.
  __fpurge(file);
  slot.particles.drop();
  slot.direction = stream_direction::none;
  const int fd = fileno(file);
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const uint64_t start = std::min(slot.session.start, size);
    const uint64_t length = extent_of(*source.record, extras_of(*source.record)).length;
    const uint64_t whole = (size - start) / length;
    slot.session.at_start.restore(*source.header);
    const uint64_t counted = count_from_file(source, start, whole);
    if (counted < whole) slot.session.at_start.restore(*source.header);
    const uint64_t end = counted < whole ? start : start + counted * length;
    // A record cut short by the failure goes, and the space taken past it.
    if (end < size || slot.particles.space.taken > end) cut_file(fd, end, slot.particles.space);
  }
  errno = saved_errno;
}

bool flush_particles(const open_source& source) {
  source_slot& slot = *source.slot;
  if (slot.access == IAEA_READ) return true;
  if (!slot.session.failed && slot.direction == stream_direction::writing &&
      file_io::fflush(source.record->phsp_file) != 0)
    settle_failed_write(source);
  return !slot.session.failed;
}

void give_back_space(const open_source& source) {
  if (source.slot->access == IAEA_READ) return;
  std::FILE* file = source.record->phsp_file;
  disk_space_ahead& space = source.slot->particles.space;
  // A device or a pipe took none.
  if (space.refused && space.taken == 0) return;
  // The cut goes to the file's size, never below it: a source moved back keeps every byte.
  struct stat status {};
  if (::fstat(fileno(file), &status) == 0)
    space.give_back(fileno(file), static_cast<uint64_t>(status.st_size));
}

void cut_to_header_on_disk(const open_source& source) {
  source_slot& slot = *source.slot;
  if (slot.access == IAEA_READ) return;
  struct stat status {};
  if (::fstat(fileno(source.header->header_file), &status) != 0 || !S_ISREG(status.st_mode)) return;
  std::FILE* file = source.record->phsp_file;
  __fpurge(file);
  slot.particles.drop();
  slot.direction = stream_direction::none;
  const int fd = fileno(file);
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<uint64_t>(status.st_size) > slot.session.header_counts)
    cut_file(fd, slot.session.header_counts, slot.particles.space);
}

int32_t get_particle(const open_source& source, int32_t* type, float* energy, float* weight,
                     float* x, float* y, float* z, float* u, float* v, float* w,
                     float* extra_floats, int32_t* extra_longs, bool count, bool* handed_out) {
  iaea_record_type& record = *source.record;
  particle_file_buffers& buffer = source.slot->particles;
  if (handed_out != nullptr) *handed_out = false;
  if (buffer.met_end) {
    // The read before met the end: report it once, then start again from the first record.
    std::rewind(record.phsp_file);
    buffer.drop();
    source.slot->direction = stream_direction::none;
    return -2;
  }
  turn_stream(source, stream_direction::reading);
  if (record.read_particle(buffer) == -1) return -1;
  const handout_plan plan(*source.header, extras_of(record));
  const int32_t status = history_status(record, plan);
  if (count) source.header->update_counters(&record);
  hand_out(record, plan,
           {nullptr, type, energy, weight, x, y, z, u, v, w, extra_floats, extra_longs});
  if (handed_out != nullptr) *handed_out = true;
  return status;
}

int64_t get_particles(const open_source& source, int64_t n, const iaea_bulk::particle_columns& c,
                      int32_t& stop, bool count, bool one_read) {
  stop = 0;
  iaea_record_type& record = *source.record;
  iaea_header_type& header = *source.header;
  particle_file_buffers& buffer = source.slot->particles;
  const extra_counts extras = extras_of(record);
  // Extras of a kind whose column is null go to scratch room, one particle's over the one
  // before. A layout with more than the record holds is refused by the record before anything is
  // handed out.
  float no_floats[NUM_EXTRA_FLOAT];
  int32_t no_longs[NUM_EXTRA_LONG];
  const int64_t floats_step = c.extra_floats != nullptr ? extras.floats : 0;
  const int64_t longs_step = c.extra_longs != nullptr ? extras.longs : 0;
  iaea_bulk::particle_columns columns = c;
  if (floats_step == 0) columns.extra_floats = no_floats;
  if (longs_step == 0) columns.extra_longs = no_longs;
  const auto outputs = [&](int64_t i) { return columns.from(i, floats_step, longs_step); };
  int64_t done = 0;
  while (done < n) {
    // One particle by get_particle, which fills the buffer, turns the stream, meets the end of
    // the file and reports what cannot be read.
    // A particle whose incremental history number is -1 or -2 is handed out as any other, as
    // it is when the buffer's records follow.
    const iaea_bulk::particle_columns one = outputs(done);
    bool handed_out = false;
    const int32_t status =
        get_particle(source, one.type, one.energy, one.weight, one.x, one.y, one.z, one.u, one.v,
                     one.w, one.extra_floats, one.extra_longs, count, &handed_out);
    if (!handed_out) {
      stop = status;
      break;
    }
    c.history[done++] = status;
    // Then every whole record that the buffer holds, decoded where it lies: column by column
    // where the layout allows it, otherwise record by record with the record's state held in a
    // copy that the columns cannot alias.
    const std::size_t length = extent_of(record, extras).length;
    const int64_t whole = static_cast<int64_t>(buffer.pending() / length);
    const int64_t batch = std::min(n - done, whole);
    if (batch <= 0) {
      if (one_read) break;
      continue;
    }
    const handout_plan plan(header, extras);
    const unsigned char* bytes = buffer.storage.get() + buffer.begin;
    if (decodes_without_state(record)) {
      decode_block(record, count ? &header : nullptr, plan, bytes, batch, outputs(0), done,
                   floats_step, longs_step);
    } else {
      iaea_record_type decoded = record;
      for (int64_t i = 0; i < batch; ++i, bytes += length) {
        decode_whole_record(decoded, bytes, extras);
        c.history[done + i] = history_status(decoded, plan);
        if (count) header.update_counters(&decoded);
        hand_out(decoded, plan, outputs(done + i));
      }
      record = decoded;
    }
    buffer.begin += static_cast<std::size_t>(batch) * length;
    done += batch;
    if (one_read) break;
  }
  return done;
}

int32_t put_particle(const open_source& source, int32_t history_status, const int32_t* type,
                     const float* energy, const float* weight, const float* x, const float* y,
                     const float* z, const float* u, const float* v, const float* w,
                     const float* extra_floats, const int32_t* extra_longs) {
  iaea_record_type& record = *source.record;
  if (source.slot->session.failed) {
    report_nothing_written(record);
    return -1;
  }
  // Larger counts than the record holds are refused by write_particle itself.
  const extra_counts extras = extras_of(record);
  const extra_counts taken = {std::min(extras.floats, NUM_EXTRA_FLOAT),
                              std::min(extras.longs, NUM_EXTRA_LONG)};
  take_in(record, taken, history_status, *type, energy, weight, x, y, z, u, v, w, extra_floats,
          extra_longs);
  turn_stream(source, stream_direction::writing);
  if (record.write_particle() == -1) {
    if (write_was_tried(record)) settle_failed_write(source);
    return -1;
  }
  source.header->update_counters(&record);
  return 0;
}

int64_t put_particles(const open_source& source, int64_t n,
                      const iaea_bulk::const_particle_columns& c) {
  iaea_record_type& record = *source.record;
  iaea_header_type& header = *source.header;
  const extra_counts extras = extras_of(record);
  if (n <= 0) return 0;
  if (!extras_fit_for_writing(extras)) return 0;
  if (source.slot->session.failed) {
    report_nothing_written(record);
    errno = EIO;
    return 0;
  }
  const float no_floats[NUM_EXTRA_FLOAT] = {};
  const int32_t no_longs[NUM_EXTRA_LONG] = {};
  const int64_t floats_step = c.extra_floats != nullptr ? extras.floats : 0;
  const int64_t longs_step = c.extra_longs != nullptr ? extras.longs : 0;
  turn_stream(source, stream_direction::writing);
  // Records are encoded into a block of their own and handed to the stream a block at a time.
  constexpr std::size_t BLOCK_BYTES = tuning::WRITE_BLOCK_BYTES;
  unsigned char block[BLOCK_BYTES];
  iaea_bulk::const_particle_columns columns = c;  // a layout without extras of a kind reads none
  if (floats_step == 0) columns.extra_floats = no_floats;
  if (longs_step == 0) columns.extra_longs = no_longs;
  // What is not stored keeps the record's values over the whole run: encoding changes only
  // what is stored.
  const record_fields fields(record, extras);
  const int64_t per_block = static_cast<int64_t>(BLOCK_BYTES / fields.length);
  const int64_t counted_before = header.n_particles;
  space_for_writes space(source);
  int64_t done = 0;
  while (done < n) {
    const iaea_record_type record_before = record;
    const int64_t count = std::min(per_block, n - done);
    const std::size_t bytes = encode_block(record, extras, columns, done, count, floats_step,
                                           longs_step, block, BLOCK_BYTES);
    space.take(bytes);
    const std::size_t written = file_io::fwrite(block, 1, bytes, record.phsp_file);
    if (written < bytes) {
      // The particles before the one cut short count; that one gets write_particle's message.
      const int64_t whole = static_cast<int64_t>(written / fields.length);
      record = record_before;
      encode_block(record, extras, columns, done, whole, floats_step, longs_step, block,
                   BLOCK_BYTES);
      count_written(header, fields, columns, done, whole);
      report_short_write(written - static_cast<std::size_t>(whole) * fields.length,
                         extent_of(record, extras));
      // The file may have kept fewer of them than the stream took, those of earlier calls too.
      settle_failed_write(source);
      return std::clamp<int64_t>(header.n_particles - counted_before, 0, done + whole);
    }
    count_written(header, fields, columns, done, count);
    done += count;
  }
  return done;
}

namespace {

// What a copy of records between two sources goes by: the fields of the records, the written
// record's values of what is not stored, the reading source's history number.
struct copy_plan {
  record_fields fields;
  handout_plan plan;
};

// The plan of a copy from `from` to `to` as they stand, or nothing when they cannot be copied
// between: they must be two sources of one record layout (the variables stored and the extras)
// that fits the record, the one read through its buffer.
std::optional<copy_plan> plan_copy(const open_source& from, const open_source& to) {
  const extra_counts extras = extras_of(*from.record);
  const extra_counts written = extras_of(*to.record);
  const record_fields read(*from.record, extras);
  const record_fields fields(*to.record, extras);
  for (int k = 0; k < NUM_VARIABLES; ++k)
    if ((read.stored[k] > 0) != (fields.stored[k] > 0)) return std::nullopt;
  if (from.header == to.header || written.floats != extras.floats ||
      written.longs != extras.longs || !extras_fit_for_reading(extras) ||
      !extras_fit_for_writing(written) || from.slot->particles.capacity < fields.length)
    return std::nullopt;
  return copy_plan{fields, handout_plan(*from.header, extras)};
}

// The whole records of `from` that its buffer holds, read in when there are none. Returns how
// many; 0 at the end of the file or a record cut short, after get_particle reported it and set
// `stop` to its status (a particle it still gave counts as not read: the file grew meanwhile).
int64_t buffered_records(const open_source& from, std::size_t length, int32_t& stop) {
  turn_stream(from, stream_direction::reading);
  particle_file_buffers& buffer = from.slot->particles;
  if (!buffer.met_end) {
    const int64_t whole =
        static_cast<int64_t>(buffer.fill(from.record->phsp_file, length) / length);
    if (whole > 0) return whole;
  }
  float values[8], extra_floats[NUM_EXTRA_FLOAT];
  int32_t type = 0, extra_longs[NUM_EXTRA_LONG];
  const int32_t status =
      get_particle(from, &type, &values[0], &values[1], &values[2], &values[3], &values[4],
                   &values[5], &values[6], &values[7], extra_floats, extra_longs);
  stop = status < 0 ? status : -1;
  return 0;
}

// Writes `count` whole records at `bytes` to `to`, whose statistics have counted them since
// `before` was taken, as the next writes of the run that `space` follows. Returns how many
// reached the stream whole; fewer after write_particle's message, `stop` then -3 and the
// statistics counting the records written.
int64_t write_counted_records(const open_source& to, space_for_writes& space,
                              const record_fields& fields, const handout_plan& plan,
                              const saved_statistics& before, const unsigned char* bytes,
                              int64_t count, int32_t& stop) {
  if (to.slot->session.failed) {
    report_nothing_written(*to.record);
    errno = EIO;
    stop = -3;
    return 0;
  }
  turn_stream(to, stream_direction::writing);
  const std::size_t size = static_cast<std::size_t>(count) * fields.length;
  space.take(size);
  const std::size_t written = file_io::fwrite(bytes, 1, size, to.record->phsp_file);
  if (written == size) return count;
  const int64_t whole = static_cast<int64_t>(written / fields.length);
  before.restore(*to.header);
  count_records(*to.header, fields, plan, bytes, whole);
  report_short_write(written - static_cast<std::size_t>(whole) * fields.length,
                     extent_of(*to.record, plan.extras));
  settle_failed_write(to);
  stop = -3;
  return whole;
}

// Counts `count` whole records at `bytes` in the statistics of `to` and writes them, as
// write_counted_records does.
int64_t write_records(const open_source& to, space_for_writes& space, const record_fields& fields,
                      const handout_plan& plan, const unsigned char* bytes, int64_t count,
                      int32_t& stop) {
  const saved_statistics before(*to.header);
  count_records(*to.header, fields, plan, bytes, count);
  return write_counted_records(to, space, fields, plan, before, bytes, count, stop);
}

// Leaves the reading record as get_particle would after the `count` records at `bytes`: each
// of them decoded where a record depends on the one before, the last one otherwise.
void follow_records(const open_source& from, const handout_plan& plan, const unsigned char* bytes,
                    std::size_t length, int64_t count) {
  iaea_record_type& record = *from.record;
  for (int64_t i = decodes_without_state(record) ? count - 1 : 0; i >= 0 && i < count; ++i)
    decode_whole_record(record, bytes + static_cast<std::size_t>(i) * length, plan.extras);
  if (count > 0) history_status(record, plan);
  from.slot->particles.begin += static_cast<std::size_t>(count) * length;
}

// Where the incremental history numbers of a layout lie in its records: a record written with a
// history status above 0 holds the status in each of them.
struct history_numbers {
  std::size_t offset[NUM_EXTRA_LONG];
  int count = 0;

  history_numbers(const iaea_header_type& header, const record_fields& fields, int n_longs) {
    for (int i = 0; i < n_longs; ++i)
      if (header.extralong_type[i] == 1)
        offset[count++] = fields.longs_offset + 4 * static_cast<std::size_t>(i);
  }
};

// Copies the `length`-byte record at `in` to `out` with the history status `histories`, as
// put_particle writes a particle with that status: the sign of the energy marks a new history,
// and, where the layout is `numbered`, a status above 0 becomes each of the record's incremental
// history numbers. What changes is taken from `in`, not from the bytes just stored at `out`,
// which a load could not take from the stores in flight. Without branches, as a selection
// copies every record it reads there before it knows whether it keeps it.
template <bool numbered>
inline void copy_with_history(unsigned char* out, const unsigned char* in, std::size_t length,
                              const history_numbers& numbers, int32_t histories) {
  std::memcpy(out, in, length);
  uint32_t energy_bits;
  std::memcpy(&energy_bits, in + 1, sizeof energy_bits);
  energy_bits = (energy_bits & 0x7FFFFFFFu) | (histories > 0 ? 0x80000000u : 0u);
  std::memcpy(out + 1, &energy_bits, sizeof energy_bits);
  if constexpr (numbered) {
    for (int i = 0; i < numbers.count; ++i) {
      const std::size_t at = numbers.offset[i];
      const int32_t number = histories > 0 ? histories : load_int32(in + at);
      std::memcpy(out + at, &number, sizeof number);
    }
  }
}

}  // namespace

int64_t copy_records(const open_source& from, const open_source& to, int64_t n,
                     bool until_history_start, int32_t& stop) {
  stop = 0;
  const std::optional<copy_plan> copy = plan_copy(from, to);
  if (!copy) {
    stop = -1;
    return 0;
  }
  const record_fields& fields = copy->fields;
  const handout_plan& plan = copy->plan;
  const std::size_t length = fields.length;
  space_for_writes space(to);
  const int64_t counted_before = to.header->n_particles;
  int64_t done = 0;
  while (done < n) {
    const int64_t whole = buffered_records(from, length, stop);
    if (whole == 0) return done;
    const unsigned char* bytes = from.slot->particles.storage.get() + from.slot->particles.begin;
    int64_t count = std::min(n - done, whole);
    bool at_history_start = false;
    for (int64_t i = 0; until_history_start && i < count; ++i) {
      if (record_history(bytes + static_cast<std::size_t>(i) * length, fields, plan) > 0) {
        count = i;
        at_history_start = true;
        break;
      }
    }
    const int64_t copied = write_records(to, space, fields, plan, bytes, count, stop);
    follow_records(from, plan, bytes, length, copied);
    done += copied;
    // After a failed write, the copied records are those that the file kept.
    if (stop == -3) return std::clamp<int64_t>(to.header->n_particles - counted_before, 0, done);
    if (stop != 0 || at_history_start) return done;
  }
  return done;
}

int64_t copy_selected(const open_source& from, const open_source& to, int64_t n,
                      iaea_bulk::keep_records keep, const void* context, int64_t& carried,
                      int64_t& next_number, int32_t& stop) {
  stop = 0;
  const std::optional<copy_plan> copy = plan_copy(from, to);
  if (!copy) {
    stop = -1;
    return 0;
  }
  const record_fields& fields = copy->fields;
  const handout_plan& plan = copy->plan;
  const std::size_t length = fields.length;
  const history_numbers numbers(*from.header, fields, plan.extras.longs);
  space_for_writes space(to);
  // The records kept, with their history set, go out a block at a time. Their statistics are
  // counted from the values read, not from the block just stored.
  constexpr std::size_t BLOCK_BYTES = tuning::COPY_BLOCK_BYTES;
  unsigned char block[BLOCK_BYTES];
  counted_values seen, kept;
  bool keeps[counted_values::capacity];
  const int64_t per_block =
      std::min(static_cast<int64_t>(BLOCK_BYTES / length), counted_values::capacity);
  const auto write_block = [&](int64_t held) {
    const saved_statistics before(*to.header);
    kept.count_into(*to.header, fields, held);
    return write_counted_records(to, space, fields, plan, before, block, held, stop) == held;
  };
  int64_t held = 0;
  // Places the m records at `records`, whose values `seen` and `keeps` hold, the layout
  // `numbered` or not: every record goes to the next place in the block, which only one that is
  // kept takes, as whether a record is kept is often a coin toss, which a branch would miss half
  // the time. Returns m, or the records read when a block could not be written (`stop` then
  // set), also when that block ended with the last of the m: the block stays full, and nothing
  // more may be placed in it.
  const auto place = [&](const unsigned char* records, int64_t m, auto numbered) {
    for (int64_t i = 0; i < m; ++i) {
      header_counters::add_saturating(carried, std::max(seen.history[i], 0));
      int32_t histories = carried > 0 ? 1 : 0;
      if constexpr (numbered)
        histories = static_cast<int32_t>(std::min<int64_t>(carried, INT32_MAX));
      copy_with_history<numbered>(block + static_cast<std::size_t>(held) * length,
                                  records + static_cast<std::size_t>(i) * length, length, numbers,
                                  histories);
      kept.hold(held, seen, i, histories);
      held += keeps[i];
      carried = keeps[i] ? 0 : carried;
      if (held == per_block) {
        if (!write_block(held)) return i + 1;
        held = 0;
      }
    }
    return m;
  };
  int64_t done = 0;
  while (done < n) {
    const int64_t whole = buffered_records(from, length, stop);
    if (whole == 0) return done;
    const unsigned char* bytes = from.slot->particles.storage.get() + from.slot->particles.begin;
    const int64_t count = std::min(n - done, whole);
    held = 0;
    for (int64_t part = 0; part < count; part += counted_values::capacity) {
      const int64_t m = std::min(counted_values::capacity, count - part);
      const unsigned char* records = bytes + static_cast<std::size_t>(part) * length;
      seen.take(records, m, fields, plan);
      keep({next_number, m, seen.type, seen.history, seen.energy, seen.weight, seen.x, seen.y,
            seen.z},
           keeps, context);
      const int64_t placed = numbers.count > 0 ? place(records, m, std::true_type{})
                                               : place(records, m, std::false_type{});
      next_number += placed;
      if (stop != 0) {
        follow_records(from, plan, bytes, length, part + placed);
        return done + part + placed;
      }
    }
    if (held > 0 && !write_block(held)) {
      follow_records(from, plan, bytes, length, count);
      return done + count;
    }
    follow_records(from, plan, bytes, length, count);
    done += count;
  }
  return done;
}

}  // namespace iaea_sources

extern "C" {

void iaea_get_particle(const int32_t* source_id, int32_t* history_status, int32_t* type,
                       float* energy, float* weight, float* x, float* y, float* z, float* u,
                       float* v, float* w, float* extra_floats, int32_t* extra_longs) {
  // One record per call, decoded where it lies in the read buffer: nothing is decoded ahead, so
  // a read after any other call costs what a read after a read costs.
  const open_source source = find_open_source(source_id);
  *history_status = source.header == nullptr
                        ? -1
                        : iaea_sources::get_particle(source, type, energy, weight, x, y, z, u, v, w,
                                                     extra_floats, extra_longs);
}

void iaea_write_particle(const int32_t* source_id, int32_t* history_status, const int32_t* type,
                         const float* energy, const float* weight, const float* x, const float* y,
                         const float* z, const float* u, const float* v, const float* w,
                         const float* extra_floats, const int32_t* extra_longs) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr ||
      iaea_sources::put_particle(source, *history_status, type, energy, weight, x, y, z, u, v, w,
                                 extra_floats, extra_longs) == -1)
    *history_status = -1;
}

void iaea_set_record(const int32_t* source_id, const int64_t* record_number, int32_t* result) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  const int64_t number = *record_number;
  if (number <= 0) {
    *result = IAEA_ERR_RECORD_NUMBER_LOW;
    return;
  }
  // number - 1 > n_particles is "past the position after the last record", without n + 1.
  if (number - 1 > source.header->n_particles) {
    *result = IAEA_ERR_RECORD_NUMBER_HIGH;
    return;
  }
  *result = move_to_record(source, number - 1, source.header->record_length);
}

void iaea_set_parallel(const int32_t* source_id, const int32_t* /*i_parallel*/,
                       const int32_t* i_chunk, const int32_t* n_chunk, int32_t* result) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  const int32_t chunks = *n_chunk;
  const int32_t chunk = *i_chunk;
  if (chunks <= 0) {
    *result = IAEA_ERR_CHUNK_COUNT;
    return;
  }
  if (chunk <= 0 || chunk > chunks) {
    *result = IAEA_ERR_CHUNK_NUMBER;
    return;
  }
  if (source.header->file_type == 1) {
    *result = IAEA_MOVED;
    return;
  }
  const int64_t share = source.header->n_particles / chunks;
  int64_t first_record = 0;
  if (__builtin_mul_overflow(share, static_cast<int64_t>(chunk - 1), &first_record)) {
    *result = IAEA_ERR_MOVE;
    return;
  }
  *result = move_to_record(source, first_record, source.header->record_length);
}

void iaea_check_file_size_byte_order(const int32_t* source_id, int32_t* result) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  const int machine_order = check_byte_order();
  std::FILE* file = source.record->phsp_file;
  // Particles still in the stream's buffer belong to the file's size.
  if (source.slot->direction == stream_direction::writing) iaea_sources::flush_particles(source);
  struct stat status {};
  int64_t size = 0;
  if (fstat(fileno(file), &status) == 0) size = static_cast<int64_t>(status.st_size);
  std::printf(" phsp size = %llu\n", static_cast<unsigned long long>(size));
  const bool size_matches = size == source.header->checksum;
  const bool order_matches = source.header->byte_order == machine_order;
  if (size_matches)
    *result = order_matches ? 0 : -4;
  else
    *result = order_matches ? -3 : -5;
}

}  // extern "C"
