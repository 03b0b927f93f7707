// Whole arrays of particles in and out of an open source, one library call per particle.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>

#include <cstdio>

#include "iaea_phsp.h"
#include "iaea_phsp_table.h"

namespace iaea_bulk {

namespace {

template <typename T>
T* at(T* column, int64_t i, int32_t count) {
  return column == nullptr ? nullptr : column + i * count;
}

}  // namespace

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop) {
  stop = 0;
  const iaea_sources::open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) {
    stop = -1;
    return 0;
  }
  const int32_t n_floats = source.record->n_extra_float > 0 ? source.record->n_extra_float : 0;
  const int32_t n_longs = source.record->n_extra_long > 0 ? source.record->n_extra_long : 0;
  // Every particle goes through iaea_get_particle itself, so the arrays hold exactly what a
  // caller of the C interface is handed.
  float no_floats[NUM_EXTRA_FLOAT];
  int32_t no_longs[NUM_EXTRA_LONG];
  for (int64_t i = 0; i < n; ++i) {
    float* floats = n_floats > 0 ? at(c.extra_floats, i, n_floats) : no_floats;
    int32_t* longs = n_longs > 0 ? at(c.extra_longs, i, n_longs) : no_longs;
    if (floats == nullptr || longs == nullptr) {
      stop = -1;
      return i;
    }
    int32_t status = 0;
    iaea_get_particle(&source_id, &status, &c.type[i], &c.energy[i], &c.weight[i], &c.x[i],
                      &c.y[i], &c.z[i], &c.u[i], &c.v[i], &c.w[i], floats, longs);
    if (status == -1 || status == -2) {
      stop = status;
      return i;
    }
    c.history[i] = status;
  }
  return n;
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const iaea_sources::open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) return 0;
  const int32_t n_floats = source.record->n_extra_float > 0 ? source.record->n_extra_float : 0;
  const int32_t n_longs = source.record->n_extra_long > 0 ? source.record->n_extra_long : 0;
  const float no_floats[NUM_EXTRA_FLOAT] = {};
  const int32_t no_longs[NUM_EXTRA_LONG] = {};
  for (int64_t i = 0; i < n; ++i) {
    const float* floats = n_floats > 0 ? at(c.extra_floats, i, n_floats) : no_floats;
    const int32_t* longs = n_longs > 0 ? at(c.extra_longs, i, n_longs) : no_longs;
    if (floats == nullptr || longs == nullptr) return i;
    // Only a status of -1 after the call means a failed write, so none goes in.
    int32_t status = c.history[i] > 0 ? c.history[i] : 0;
    iaea_write_particle(&source_id, &status, &c.type[i], &c.energy[i], &c.weight[i], &c.x[i],
                        &c.y[i], &c.z[i], &c.u[i], &c.v[i], &c.w[i], floats, longs);
    if (status == -1) return i;
  }
  return n;
}

iaea_header_type* source_header(int32_t source_id) {
  return iaea_sources::find_open_source(&source_id).header;
}

int64_t particle_file_size(int32_t source_id) {
  const iaea_sources::open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr || source.record->phsp_file == nullptr) return -1;
  std::FILE* file = source.record->phsp_file;
  if (source.slot->direction == iaea_sources::stream_direction::writing) std::fflush(file);
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

}  // namespace iaea_bulk
