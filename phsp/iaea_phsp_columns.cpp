// The bulk calls of iaea_phsp/columns.h, on top of the library's own column reads and writes.
#include "iaea_phsp_columns.h"

#include <algorithm>
#include <cstdint>

#include "iaea_phsp_bulk.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"
#include "record_codec.h"

using library_messages::message_scope;

namespace {

using iaea_sources::open_source;

// The library's column functions want every per-particle column; a caller's NULL column is
// stood in for by scratch room of this many particles, the call then going a piece at a time.
constexpr int64_t PIECE = 1024;

constexpr int32_t KNOWN_FLAGS = IAEA_COLUMNS_NO_STATISTICS | IAEA_COLUMNS_ONE_READ;

// The caller's extras of particle i on: row-major, `step` apart; null stays null.
template <typename T>
T* extras_from(T* extras, int64_t i, int step) {
  return extras == nullptr ? nullptr : extras + i * step;
}

bool all_per_particle_columns(const iaea_columns& c) {
  return c.type != nullptr && c.energy != nullptr && c.weight != nullptr && c.x != nullptr &&
         c.y != nullptr && c.z != nullptr && c.u != nullptr && c.v != nullptr && c.w != nullptr &&
         c.history != nullptr;
}

// Room for the columns a reader leaves out, one array each: the library may read back what it
// wrote into one column while it fills another.
struct read_scratch {
  int32_t type[PIECE], history[PIECE];
  float energy[PIECE], weight[PIECE], x[PIECE], y[PIECE], z[PIECE], u[PIECE], v[PIECE], w[PIECE];
};

template <typename T>
T* or_scratch(T* column, int64_t i, T* scratch) {
  return column != nullptr ? column + i : scratch;
}

// How a read that handed out fewer particles than asked ended: at the end of the particle file,
// or at a record that could not be read.
int32_t read_ending(const open_source& source) {
  return source.slot->particles.met_end ? IAEA_COLUMNS_END : IAEA_COLUMNS_READ_FAILED;
}

// How a read that handed out fewer particles than asked ended, `stop` as the library's column
// reads give it: 0 only where a read that reads the file once ran out of the records it brought.
int32_t read_ending(const open_source& source, int32_t stop) {
  return stop == 0 ? IAEA_COLUMNS_MORE : read_ending(source);
}

int32_t read_columns(int32_t id, int64_t n, const iaea_columns& c, int64_t& n_read) {
  const open_source source = iaea_sources::find_open_source(&id);
  if (source.header == nullptr) return IAEA_COLUMNS_NO_SOURCE;
  if (source.slot->access != IAEA_READ) return IAEA_COLUMNS_NOT_READ_SOURCE;
  if (n == 0) return IAEA_COLUMNS_DONE;
  // The read before met the end: one more would start again from the first record.
  if (source.slot->particles.met_end) return IAEA_COLUMNS_END;
  const bool count = (c.flags & IAEA_COLUMNS_NO_STATISTICS) == 0;
  const bool one_read = (c.flags & IAEA_COLUMNS_ONE_READ) != 0;
  const auto read = [&](int64_t wanted, const iaea_bulk::particle_columns& into, int32_t& stop) {
    return one_read ? iaea_bulk::read_buffered_particles(id, wanted, into, stop, count)
                    : iaea_bulk::read_particles(id, wanted, into, stop, count);
  };
  const record_codec::extra_counts extras = record_codec::extras_of(*source.record);
  int32_t stop = 0;
  if (all_per_particle_columns(c)) {
    const iaea_bulk::particle_columns all{
        c.history, c.type, c.energy, c.weight,       c.x,          c.y, c.z,
        c.u,       c.v,    c.w,      c.extra_floats, c.extra_longs};
    n_read = read(n, all, stop);
    return n_read == n ? IAEA_COLUMNS_DONE : read_ending(source, stop);
  }
  read_scratch scratch;
  const std::size_t record_length = static_cast<std::size_t>(source.header->record_length);
  while (n_read < n) {
    // A piece after the first would read the file again once the buffer holds no whole record.
    if (one_read && n_read > 0 && source.slot->particles.pending() < record_length)
      return IAEA_COLUMNS_MORE;
    const int64_t i = n_read;
    const int64_t piece = std::min(PIECE, n - i);
    const iaea_bulk::particle_columns part{or_scratch(c.history, i, scratch.history),
                                           or_scratch(c.type, i, scratch.type),
                                           or_scratch(c.energy, i, scratch.energy),
                                           or_scratch(c.weight, i, scratch.weight),
                                           or_scratch(c.x, i, scratch.x),
                                           or_scratch(c.y, i, scratch.y),
                                           or_scratch(c.z, i, scratch.z),
                                           or_scratch(c.u, i, scratch.u),
                                           or_scratch(c.v, i, scratch.v),
                                           or_scratch(c.w, i, scratch.w),
                                           extras_from(c.extra_floats, i, extras.floats),
                                           extras_from(c.extra_longs, i, extras.longs)};
    const int64_t got = read(piece, part, stop);
    n_read += got;
    if (got < piece) return read_ending(source, stop);
  }
  return IAEA_COLUMNS_DONE;
}

// Whether the columns hold every per-particle variable that the layout writes: a variable held
// as a constant is not written and may be left out.
bool columns_for_layout(const iaea_columns& c, const iaea_record_type& record) {
  const auto given = [](const float* column, int32_t stored) {
    return column != nullptr || stored <= 0;
  };
  return c.type != nullptr && c.energy != nullptr && given(c.weight, record.weight_stored) &&
         given(c.x, record.x_stored) && given(c.y, record.y_stored) &&
         given(c.z, record.z_stored) && given(c.u, record.u_stored) &&
         given(c.v, record.v_stored) && given(c.w, record.w_stored);
}

template <typename T>
const T* or_zeros(const T* column, int64_t i, const T* zeros) {
  return column != nullptr ? column + i : zeros;
}

int32_t write_columns(int32_t id, int64_t n, const iaea_columns& c, int64_t& n_written) {
  const open_source source = iaea_sources::find_open_source(&id);
  if (source.header == nullptr) return IAEA_COLUMNS_NO_SOURCE;
  if (source.slot->access == IAEA_READ) return IAEA_COLUMNS_NOT_WRITE_SOURCE;
  if (!columns_for_layout(c, *source.record)) return IAEA_COLUMNS_BAD_ARGUMENT;
  if (n == 0) return IAEA_COLUMNS_DONE;
  const record_codec::extra_counts extras = record_codec::extras_of(*source.record);
  if (all_per_particle_columns(c)) {
    const iaea_bulk::const_particle_columns all{
        c.history, c.type, c.energy, c.weight,       c.x,          c.y, c.z,
        c.u,       c.v,    c.w,      c.extra_floats, c.extra_longs};
    n_written = iaea_bulk::write_particles(id, n, all);
    return n_written == n ? IAEA_COLUMNS_DONE : IAEA_COLUMNS_WRITE_FAILED;
  }
  // A failed write cuts the file back, possibly past particles of the pieces before: what this
  // call wrote is what the count of particles grew by.
  const int64_t counted_before = source.header->n_particles;
  // Statuses 0 for a NULL history; room, never read, for a variable held as a constant.
  static const int32_t zero_statuses[PIECE] = {};
  static const float unread[PIECE] = {};
  int64_t done = 0;
  while (done < n) {
    const int64_t piece = std::min(PIECE, n - done);
    const iaea_bulk::const_particle_columns part{or_zeros(c.history, done, zero_statuses),
                                                 c.type + done,
                                                 c.energy + done,
                                                 or_zeros<float>(c.weight, done, unread),
                                                 or_zeros<float>(c.x, done, unread),
                                                 or_zeros<float>(c.y, done, unread),
                                                 or_zeros<float>(c.z, done, unread),
                                                 or_zeros<float>(c.u, done, unread),
                                                 or_zeros<float>(c.v, done, unread),
                                                 or_zeros<float>(c.w, done, unread),
                                                 extras_from(c.extra_floats, done, extras.floats),
                                                 extras_from(c.extra_longs, done, extras.longs)};
    const int64_t wrote = iaea_bulk::write_particles(id, piece, part);
    if (wrote < piece) {
      n_written = std::clamp<int64_t>(source.header->n_particles - counted_before, 0, done + wrote);
      return IAEA_COLUMNS_WRITE_FAILED;
    }
    done += piece;
  }
  n_written = done;
  return IAEA_COLUMNS_DONE;
}

// The checks of the arguments that both calls make before they look at the source.
bool arguments_taken(const int64_t* n, const iaea_columns* columns, int32_t known_flags) {
  return n != nullptr && columns != nullptr && *n >= 0 && (columns->flags & ~known_flags) == 0;
}

}  // namespace

extern "C" {

void iaea_read_columns(const int32_t* source_id, const int64_t* n, const iaea_columns* columns,
                       int64_t* n_read, int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (n_read == nullptr) {
    *result = IAEA_COLUMNS_BAD_ARGUMENT;
    return;
  }
  *n_read = 0;
  if (!arguments_taken(n, columns, KNOWN_FLAGS)) {
    *result = IAEA_COLUMNS_BAD_ARGUMENT;
    return;
  }
  if (source_id == nullptr) {
    *result = IAEA_COLUMNS_NO_SOURCE;
    return;
  }
  *result = read_columns(*source_id, *n, *columns, *n_read);
}

void iaea_write_columns(const int32_t* source_id, const int64_t* n, const iaea_columns* columns,
                        int64_t* n_written, int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (n_written == nullptr) {
    *result = IAEA_COLUMNS_BAD_ARGUMENT;
    return;
  }
  *n_written = 0;
  if (!arguments_taken(n, columns, 0)) {
    *result = IAEA_COLUMNS_BAD_ARGUMENT;
    return;
  }
  if (source_id == nullptr) {
    *result = IAEA_COLUMNS_NO_SOURCE;
    return;
  }
  *result = write_columns(*source_id, *n, *columns, *n_written);
}

}  // extern "C"
