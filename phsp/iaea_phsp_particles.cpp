// Particle access: particles in and out, records and shares, the particle file check.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "utilities.h"

using iaea_sources::find_open_source;
using iaea_sources::open_source;
using iaea_sources::stream_direction;
using iaea_sources::turn_stream;

static_assert(sizeof(off_t) == 8, "particle files need 64-bit offsets");

namespace {

// Moves the particle file to `record_index` records of `record_length` bytes from its start.
// Returns 0, or -1 (position unchanged) when the offset is negative, does not fit 64 bits, or
// the move fails. A successful move clears the end-of-file state.
int32_t move_to_record(const open_source& source, int64_t record_index, int64_t record_length) {
  int64_t offset = 0;
  if (record_index < 0 || record_length <= 0 ||
      __builtin_mul_overflow(record_index, record_length, &offset))
    return -1;
  if (fseeko(source.record->phsp_file, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  source.slot->particles.drop();
  source.slot->direction = stream_direction::none;
  return 0;
}

inline float take(int32_t stored, float from_record, float constant) {
  return stored > 0 ? from_record : constant;
}

}  // namespace

namespace iaea_sources {

int32_t get_particle(const open_source& source, int32_t* type, float* energy, float* weight,
                     float* x, float* y, float* z, float* u, float* v, float* w,
                     float* extra_floats, int32_t* extra_longs) {
  iaea_record_type& record = *source.record;
  const iaea_header_type& header = *source.header;
  particle_file_buffers& buffer = source.slot->particles;
  if (buffer.met_end) {
    // The read before met the end: report it once, then start again from the first record.
    std::rewind(record.phsp_file);
    buffer.drop();
    source.slot->direction = stream_direction::none;
    return -2;
  }
  turn_stream(source, stream_direction::reading);
  if (record.read_particle(buffer) == -1) return -1;
  int32_t status = record.new_history > 0 ? 1 : 0;
  for (int i = 0; i < record.n_extra_long; ++i) {
    if (header.extralong_type[i] == 1) {  // incremental history number
      status = record.extra_long[i];
      record.new_history = status;
    }
  }
  *type = record.particle;
  *energy = record.energy;
  const float* constant = header.record_constant;
  *x = take(record.x_stored, record.x, constant[0]);
  *y = take(record.y_stored, record.y, constant[1]);
  *z = take(record.z_stored, record.z, constant[2]);
  *u = take(record.u_stored, record.u, constant[3]);
  *v = take(record.v_stored, record.v, constant[4]);
  *w = take(record.w_stored, record.w, constant[5]);
  *weight = take(record.weight_stored, record.weight, constant[6]);
  for (int i = 0; i < record.n_extra_float; ++i) extra_floats[i] = record.extra_float[i];
  for (int i = 0; i < record.n_extra_long; ++i) extra_longs[i] = record.extra_long[i];
  source.header->update_counters(&record);
  return status;
}

int32_t put_particle(const open_source& source, int32_t history_status, const int32_t* type,
                     const float* energy, const float* weight, const float* x, const float* y,
                     const float* z, const float* u, const float* v, const float* w,
                     const float* extra_floats, const int32_t* extra_longs) {
  iaea_record_type& record = *source.record;
  record.new_history = history_status > 0 ? history_status : 0;
  record.particle = static_cast<int16_t>(*type);
  record.energy = *energy;
  // Variables that are not stored keep the header's constants that the layout put there.
  if (record.weight_stored > 0) record.weight = *weight;
  if (record.x_stored > 0) record.x = *x;
  if (record.y_stored > 0) record.y = *y;
  if (record.z_stored > 0) record.z = *z;
  if (record.u_stored > 0) record.u = *u;
  if (record.v_stored > 0) record.v = *v;
  if (record.w_stored > 0) record.w = *w;
  // Larger counts than the record holds are refused by write_particle itself.
  for (int i = 0; i < record.n_extra_float && i < NUM_EXTRA_FLOAT; ++i)
    record.extra_float[i] = extra_floats[i];
  for (int i = 0; i < record.n_extra_long && i < NUM_EXTRA_LONG; ++i)
    record.extra_long[i] = extra_longs[i];
  turn_stream(source, stream_direction::writing);
  if (record.write_particle() == -1) return -1;
  source.header->update_counters(&record);
  return 0;
}

}  // namespace iaea_sources

extern "C" {

void iaea_get_particle(const int32_t* source_id, int32_t* history_status, int32_t* type,
                       float* energy, float* weight, float* x, float* y, float* z, float* u,
                       float* v, float* w, float* extra_floats, int32_t* extra_longs) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *history_status = -1;
    return;
  }
  *history_status = iaea_sources::get_particle(source, type, energy, weight, x, y, z, u, v, w,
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
    *result = -1;
    return;
  }
  const int64_t number = *record_number;
  if (number <= 0) {
    *result = -2;
    return;
  }
  // number - 1 > n_particles is "past the position after the last record", without n + 1.
  if (number - 1 > source.header->n_particles) {
    *result = -3;
    return;
  }
  *result = move_to_record(source, number - 1, source.header->record_length);
}

void iaea_set_parallel(const int32_t* source_id, const int32_t* /*i_parallel*/,
                       const int32_t* i_chunk, const int32_t* n_chunk, int32_t* result) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = -1;
    return;
  }
  const int32_t chunks = *n_chunk;
  const int32_t chunk = *i_chunk;
  if (chunks <= 0) {
    *result = -2;
    return;
  }
  if (chunk <= 0 || chunk > chunks) {
    *result = -3;
    return;
  }
  if (source.header->file_type == 1) {
    *result = 0;
    return;
  }
  const int64_t share = source.header->n_particles / chunks;
  int64_t first_record = 0;
  if (__builtin_mul_overflow(share, static_cast<int64_t>(chunk - 1), &first_record)) {
    *result = -1;
    return;
  }
  *result = move_to_record(source, first_record, source.header->record_length);
}

void iaea_check_file_size_byte_order(const int32_t* source_id, int32_t* result) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = -1;
    return;
  }
  const int machine_order = check_byte_order();
  std::FILE* file = source.record->phsp_file;
  // Particles still in the stream's buffer belong to the file's size.
  if (source.slot->direction == stream_direction::writing) std::fflush(file);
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
