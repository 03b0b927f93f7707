// Whole arrays of particles in and out of an open source, for callers that hold columns of values.
#ifndef KARDEL_PHSP_IAEA_PHSP_BULK_H
#define KARDEL_PHSP_IAEA_PHSP_BULK_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "iaea_header.h"
#include "iaea_phsp_copies.h"
#include "tuning.h"

namespace iaea_bulk {

// Columns of n particles. Each pointer has room for n entries, extra_floats and extra_longs for
// n times the source's extra counts (the values of particle i at i * count). An extra pointer
// may be null: a read then leaves those extras out, a write writes them as 0.
struct particle_columns {
  int32_t* history;
  int32_t* type;
  float* energy;
  float* weight;
  float* x;
  float* y;
  float* z;
  float* u;
  float* v;
  float* w;
  float* extra_floats;
  int32_t* extra_longs;

  // The columns from particle i on, the extras `floats_step` and `longs_step` apart.
  particle_columns from(int64_t i, int64_t floats_step, int64_t longs_step) const {
    return {history + i,
            type + i,
            energy + i,
            weight + i,
            x + i,
            y + i,
            z + i,
            u + i,
            v + i,
            w + i,
            extra_floats + i * floats_step,
            extra_longs + i * longs_step};
  }
};

// Columns of up to `capacity` particles, the extras left out, held for callers that read a
// block of particles at a time.
struct particle_block {
  static constexpr int64_t capacity = tuning::PARTICLE_BLOCK_PARTICLES;
  std::vector<int32_t> history, type;
  std::vector<float> energy, weight, x, y, z, u, v, w;

  particle_block();
  // The columns from the first particle on, without extras.
  particle_columns columns();
};

struct const_particle_columns {
  const int32_t* history;
  const int32_t* type;
  const float* energy;
  const float* weight;
  const float* x;
  const float* y;
  const float* z;
  const float* u;
  const float* v;
  const float* w;
  const float* extra_floats;
  const int32_t* extra_longs;
};

// Reads up to n particles from the source's position into the columns, each as iaea_get_particle
// hands it out (constants filled in, history status, statistics kept unless `count_statistics`
// is false). Returns how many were read; `stop` is 0 when all n were, otherwise the history
// status of the call that gave none (-1 no particle could be read, -2 the read before met the
// end of the file, now rewound).
int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& columns, int32_t& stop,
                       bool count_statistics = true);

// Reads as read_particles does, but reads the particle file at most once, for the first
// particle: it then hands out as many of the whole records the buffer holds as n allows, and
// returns fewer than n, with `stop` 0, where they run out. A caller that looks at each particle
// before it asks for more so meets a record that cannot be read, and its message, where one
// call of iaea_get_particle after the other would.
int64_t read_buffered_particles(int32_t source_id, int64_t n, const particle_columns& columns,
                                int32_t& stop, bool count_statistics = true);

// Writes n particles at the source's position, each as iaea_write_particle writes it (history
// status > 0 starts that many histories, statistics kept). Returns how many were written; fewer
// than n when a particle was refused, after the record's message on standard error (errno tells
// why): of this call's particles, those that the particle file holds. The file is then cut to
// its last whole record, the statistics count the records it holds (earlier calls' buffered
// particles may have been lost too), and the source writes nothing more.
int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& columns);

// Copies the next n records of read source `from_id` to write source `to_id`, whose layouts
// are alike, as they stand: the bytes unchanged, the statistics of `to_id` kept as writing the
// particles that reading them hands out would keep them (not those of `from_id`). With
// `until_history_start` it stops before the first record that starts a history. Returns how
// many were copied; `stop` is 0 when it ended as asked, -1 or -2 when reading ended as
// iaea_get_particle's statuses say (or -1, with nothing copied, when the ids name no such pair:
// not two open sources, one source twice, layouts that differ, or a particle file of `from_id`
// that is not a regular file), -3 when a record could not be written (errno tells why).
int64_t copy_records(int32_t from_id, int32_t to_id, int64_t n, bool until_history_start,
                     int32_t& stop);
// The `stop` of a copy refused before anything was copied: the ids name no such pair.
constexpr int32_t COPY_REFUSED = -1;
// The `stop` of a copy that ended because a record could not be written.
constexpr int32_t COPY_WRITE_FAILED = -3;

// What a selection sees of a block of records, and the selection, as iaea_phsp/copies.h gives
// them to callers outside.
using record_block = iaea_record_block;
using keep_records = iaea_keep_records;

// Copies the next n records of read source `from_id` to write source `to_id`, whose layouts are
// alike, as copy_records does, but only those that keep(&records, keep, context) keeps, asked a
// block of records at a time. The histories that the records left out begin are carried to the
// next record kept, which then begins them: its incremental history numbers, where the layout
// has them, become the count carried (at most the int32 maximum), or else its energy's sign
// marks a new history; a record kept with nothing carried continues a history. `carried` holds the
// histories carried, in and out, and `next_number` the number of the next record, in and out.
// Returns the records read; `stop` as copy_records gives it.
int64_t copy_selected(int32_t from_id, int32_t to_id, int64_t n, keep_records keep,
                      const void* context, int64_t& carried, int64_t& next_number, int32_t& stop);

// The header of an open source, or null when the id names none. The header belongs to the
// library; it lives until the source is destroyed.
iaea_header_type* source_header(int32_t source_id);

// The bytes of the open source's particle file (what is buffered for writing included), or -1.
int64_t particle_file_size(int32_t source_id);

}  // namespace iaea_bulk

#endif
