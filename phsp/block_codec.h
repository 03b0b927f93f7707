// Blocks of records decoded into columns and columns encoded into blocks of records, with the
// statistics they count (block_codec.cpp): the scalar code over the AVX2 kernels.
#ifndef KARDEL_PHSP_BLOCK_CODEC_H
#define KARDEL_PHSP_BLOCK_CODEC_H

#include <cstddef>
#include <cstdint>

#include "iaea_header.h"
#include "iaea_phsp_bulk.h"
#include "iaea_record.h"
#include "record_codec.h"
#include "record_handout.h"
#include "tuning.h"

namespace block_codec {

using record_codec::extra_counts;
using record_codec::handout_plan;
using record_codec::record_fields;

void count_columns(iaea_header_type& header, const record_fields& fields, int64_t count,
                   const int32_t* type, const float* energy, const float* weight, const float* x,
                   const float* y, const float* z, const int32_t* history);
void decode_values(const unsigned char* records, int64_t n, const record_fields& fields,
                   const handout_plan& plan, int32_t* type, bool* negative_w, int32_t* history,
                   float* energy, float* const (&column)[NUM_VARIABLES]);
void decode_block(iaea_record_type& record, iaea_header_type* header, const handout_plan& plan,
                  const unsigned char* bytes, int64_t count, const iaea_bulk::particle_columns& c,
                  int64_t first, int64_t floats_step, int64_t longs_step);
std::size_t encode_block(iaea_record_type& record, const extra_counts& extras,
                         const iaea_bulk::const_particle_columns& c, int64_t first, int64_t count,
                         int64_t floats_step, int64_t longs_step, unsigned char* block,
                         std::size_t capacity);
void count_written(iaea_header_type& header, const record_fields& fields,
                   const iaea_bulk::const_particle_columns& c, int64_t first, int64_t count);
void count_records(iaea_header_type& header, const record_fields& fields, const handout_plan& plan,
                   const unsigned char* bytes, int64_t count);

// The values that the statistics and a selection take of a block of records, column by column.
struct counted_values {
  static constexpr int64_t capacity = tuning::COUNTED_BLOCK_RECORDS;
  int32_t type[capacity], history[capacity];
  float energy[capacity], weight[capacity], x[capacity], y[capacity], z[capacity];
  // Decoded on the way; what a selection rebuilds w from (see selected_values).
  float u[capacity], v[capacity];
  bool negative_w[capacity];

  // Takes the values of the n (at most capacity) records at `records` of the layout that
  // `fields` describes, as get_particle hands them out with `plan`.
  void take(const unsigned char* records, int64_t n, const record_fields& fields,
            const handout_plan& plan) {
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

// What a selection sees of a block of records besides the counted values: w and the extra
// longs. Only a selection takes them, so that a copy of every record decodes no more than its
// statistics need.
struct selected_values {
  static constexpr int64_t capacity = counted_values::capacity;
  float w[capacity];
  int32_t extra_longs[capacity * NUM_EXTRA_LONG];  // record i's at i * the layout's count
  // The reading record's u and v, in and out, where w is rebuilt from a constant u or v: each
  // record whose u^2 + v^2 exceeds 1 rescales the constant for the records after it.
  float u = 0.0f, v = 0.0f;

  // Takes w and the extra longs of the n records at `records`, whose other values `seen` took
  // (its u and v may change), as get_particle hands them out with `plan`.
  void take(const unsigned char* records, int64_t n, const record_fields& fields,
            const handout_plan& plan, counted_values& seen);
};

}  // namespace block_codec

#endif
