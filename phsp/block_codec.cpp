// Blocks of records decoded into columns, columns encoded into blocks of records, and their
// statistics counted column by column: the generic scalar code, with the AVX2 kernels
// (block_codec_avx2.cpp) taking groups of eight where vector_kernels.h says so.
#include "block_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_codec_avx2.h"
#include "record_codec.h"
#include "tuning.h"
#include "vector_kernels.h"

using namespace record_codec;

using block_codec_avx2::decode_fields_eight_at_a_time;
using block_codec_avx2::decode_types_eight_at_a_time;
using block_codec_avx2::encode_fields_eight_at_a_time;
using block_codec_avx2::rebuild_w_eight_at_a_time;

namespace block_codec {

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

namespace {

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

}  // namespace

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

// w as decode_block rebuilds it where the layout decodes without the record's state; otherwise
// one record after the other, as get_particle rebuilds it from the record's u and v, whose
// constant the rescale of one record carries to the next.
void selected_values::take(const unsigned char* records, int64_t n, const record_fields& fields,
                           const handout_plan& plan, counted_values& seen) {
  const bool u_stored = fields.stored[3] > 0, v_stored = fields.stored[4] > 0;
  if (fields.stored[5] <= 0) {
    std::fill(w, w + n, plan.constant[5]);
  } else if (u_stored && v_stored) {
    const int64_t rebuilt = vector_kernels::avx2_used()
                                ? rebuild_w_eight_at_a_time(seen.u, seen.v, seen.negative_w, w, n)
                                : 0;
    for (int64_t i = rebuilt; i < n; ++i)
      w[i] = rebuild_w(seen.u[i], seen.v[i], seen.negative_w[i]);
  } else {
    for (int64_t i = 0; i < n; ++i) {
      float record_u = u_stored ? seen.u[i] : u, record_v = v_stored ? seen.v[i] : v;
      w[i] = rebuild_w(record_u, record_v, seen.negative_w[i]);
      u = u_stored ? u : record_u;
      v = v_stored ? v : record_v;
    }
  }
  const int n_longs = plan.extras.longs;
  load_extras(records + fields.longs_offset, fields.length, n, n_longs, extra_longs, n_longs);
}

}  // namespace block_codec
