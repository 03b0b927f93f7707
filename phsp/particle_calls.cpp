// The per-particle operations: iaea_get_particle and iaea_write_particle, the moves of
// iaea_set_record and iaea_set_parallel, and the particle file check.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"
#include "particle_buffers.h"
#include "record_codec.h"
#include "record_handout.h"
#include "utilities.h"

using namespace record_codec;

using iaea_sources::find_open_source;
using iaea_sources::move_to_record;
using iaea_sources::open_source;
using iaea_sources::stream_direction;
using iaea_sources::turn_stream;
using library_messages::message_scope;

static_assert(sizeof(off_t) == 8, "particle files need 64-bit offsets");

namespace iaea_sources {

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
    return IAEA_PARTICLE_END_OF_FILE;
  }
  turn_stream(source, stream_direction::reading);
  if (record.read_particle(buffer) == -1) return IAEA_PARTICLE_NOT_READ;
  const handout_plan plan(*source.header, extras_of(record));
  const int32_t status = history_status(record, plan);
  if (count) source.header->update_counters(&record);
  hand_out(record, plan,
           {nullptr, type, energy, weight, x, y, z, u, v, w, extra_floats, extra_longs});
  if (handed_out != nullptr) *handed_out = true;
  return status;
}

int32_t put_particle(const open_source& source, int32_t history_status, const int32_t* type,
                     const float* energy, const float* weight, const float* x, const float* y,
                     const float* z, const float* u, const float* v, const float* w,
                     const float* extra_floats, const int32_t* extra_longs) {
  iaea_record_type& record = *source.record;
  if (source.slot->session.failed) {
    report_nothing_written(record);
    return IAEA_PARTICLE_NOT_READ;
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
    return IAEA_PARTICLE_NOT_READ;
  }
  source.header->update_counters(&record);
  return 0;
}

}  // namespace iaea_sources

extern "C" {

void iaea_get_particle(const int32_t* source_id, int32_t* history_status, int32_t* type,
                       float* energy, float* weight, float* x, float* y, float* z, float* u,
                       float* v, float* w, float* extra_floats, int32_t* extra_longs) {
  const message_scope messages(source_id);
  // One record per call, decoded where it lies in the read buffer: nothing is decoded ahead, so
  // a read after any other call costs what a read after a read costs.
  const open_source source = find_open_source(source_id);
  *history_status = source.header == nullptr
                        ? IAEA_PARTICLE_NOT_READ
                        : iaea_sources::get_particle(source, type, energy, weight, x, y, z, u, v, w,
                                                     extra_floats, extra_longs);
}

void iaea_write_particle(const int32_t* source_id, int32_t* history_status, const int32_t* type,
                         const float* energy, const float* weight, const float* x, const float* y,
                         const float* z, const float* u, const float* v, const float* w,
                         const float* extra_floats, const int32_t* extra_longs) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr ||
      iaea_sources::put_particle(source, *history_status, type, energy, weight, x, y, z, u, v, w,
                                 extra_floats, extra_longs) == IAEA_PARTICLE_NOT_READ)
    *history_status = IAEA_PARTICLE_NOT_READ;
}

void iaea_set_record(const int32_t* source_id, const int64_t* record_number, int32_t* result) {
  const message_scope messages(source_id);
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
  const message_scope messages(source_id);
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
  const message_scope messages(source_id);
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
  library_messages::say(stdout, " phsp size = %llu\n", static_cast<unsigned long long>(size));
  const bool size_matches = size == source.header->checksum;
  const bool order_matches = source.header->byte_order == machine_order;
  if (size_matches)
    *result = order_matches ? IAEA_FILE_MATCHES : IAEA_ERR_BYTE_ORDER;
  else
    *result = order_matches ? IAEA_ERR_FILE_SIZE : IAEA_ERR_FILE_SIZE_BYTE_ORDER;
}

}  // extern "C"
