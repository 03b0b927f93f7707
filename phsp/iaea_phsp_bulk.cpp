// Whole arrays of particles in and out of an open source, one particle after another through
// the record codec and the rules of iaea_get_particle and iaea_write_particle.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>

#include <cstdio>

#include "iaea_phsp_table.h"

namespace iaea_bulk {

namespace {

using iaea_sources::open_source;

// The extra counts of a source's layout, a negative count taken as none.
struct extra_counts {
  int64_t floats;
  int64_t longs;
};

extra_counts extras_of(const iaea_record_type& record) {
  return {record.n_extra_float > 0 ? record.n_extra_float : 0,
          record.n_extra_long > 0 ? record.n_extra_long : 0};
}

}  // namespace

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop) {
  stop = 0;
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) {
    stop = -1;
    return 0;
  }
  const extra_counts extras = extras_of(*source.record);
  // A layout without extras of a kind writes none, so the columns may be null then; a layout
  // with more than the record holds is refused by the record before anything is handed out.
  float no_floats[1];
  int32_t no_longs[1];
  particle_columns next = c;  // where the next particle goes
  if (extras.floats == 0) next.extra_floats = no_floats;
  if (extras.longs == 0) next.extra_longs = no_longs;
  int64_t done = 0;
  for (; done < n; ++done) {
    const int32_t status = iaea_sources::get_particle(source, next.type, next.energy, next.weight,
                                                      next.x, next.y, next.z, next.u, next.v,
                                                      next.w, next.extra_floats, next.extra_longs);
    if (status == -1 || status == -2) {
      stop = status;
      break;
    }
    *next.history++ = status;
    ++next.type, ++next.energy, ++next.weight, ++next.x, ++next.y, ++next.z, ++next.u, ++next.v,
        ++next.w;
    next.extra_floats += extras.floats;
    next.extra_longs += extras.longs;
  }
  return done;
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) return 0;
  const extra_counts extras = extras_of(*source.record);
  const float no_floats[1] = {};
  const int32_t no_longs[1] = {};
  const_particle_columns next = c;  // the next particle to write
  if (extras.floats == 0) next.extra_floats = no_floats;
  if (extras.longs == 0) next.extra_longs = no_longs;
  int64_t done = 0;
  for (; done < n; ++done) {
    if (iaea_sources::put_particle(source, *next.history, next.type, next.energy, next.weight,
                                   next.x, next.y, next.z, next.u, next.v, next.w,
                                   next.extra_floats, next.extra_longs) == -1)
      break;
    ++next.history, ++next.type, ++next.energy, ++next.weight, ++next.x, ++next.y, ++next.z,
        ++next.u, ++next.v, ++next.w;
    next.extra_floats += extras.floats;
    next.extra_longs += extras.longs;
  }
  return done;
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
