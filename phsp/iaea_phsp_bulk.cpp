// Whole arrays of particles in and out of an open source, through the record codec and the rules
// of iaea_get_particle and iaea_write_particle.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>

#include <cstdio>

#include "iaea_phsp_table.h"

namespace iaea_bulk {

using iaea_sources::open_source;

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop,
                       bool count_statistics) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) {
    stop = -1;
    return 0;
  }
  return iaea_sources::get_particles(source, n, c, stop, count_statistics);
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) return 0;
  return iaea_sources::put_particles(source, n, c);
}

int64_t copy_records(int32_t from_id, int32_t to_id, int64_t n, bool until_history_start,
                     int32_t& stop) {
  const open_source from = iaea_sources::find_open_source(&from_id);
  const open_source to = iaea_sources::find_open_source(&to_id);
  if (from.header == nullptr || to.header == nullptr) {
    stop = -1;
    return 0;
  }
  return iaea_sources::copy_records(from, to, n, until_history_start, stop);
}

int64_t copy_selected(int32_t from_id, int32_t to_id, int64_t n, keep_record keep,
                      const void* context, int64_t& carried, int64_t& next_number, int32_t& stop) {
  const open_source from = iaea_sources::find_open_source(&from_id);
  const open_source to = iaea_sources::find_open_source(&to_id);
  if (from.header == nullptr || to.header == nullptr) {
    stop = -1;
    return 0;
  }
  return iaea_sources::copy_selected(from, to, n, keep, context, carried, next_number, stop);
}

iaea_header_type* source_header(int32_t source_id) {
  return iaea_sources::find_open_source(&source_id).header;
}

int64_t particle_file_size(int32_t source_id) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr || source.record->phsp_file == nullptr) return -1;
  std::FILE* file = source.record->phsp_file;
  if (source.slot->direction == iaea_sources::stream_direction::writing) std::fflush(file);
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

}  // namespace iaea_bulk
