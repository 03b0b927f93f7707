// Whole arrays of particles in and out of an open source, through the record codec and the rules
// of iaea_get_particle and iaea_write_particle.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>

#include <cstdio>

#include "iaea_phsp_table.h"

namespace iaea_bulk {

using iaea_sources::open_source;

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) {
    stop = -1;
    return 0;
  }
  return iaea_sources::get_particles(source, n, c, stop);
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) return 0;
  return iaea_sources::put_particles(source, n, c);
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
