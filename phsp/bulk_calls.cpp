// What iaea_bulk:: does: whole arrays of particles read and written through the block codec by
// the rules of iaea_get_particle and iaea_write_particle, the copies between sources, and what
// the bulk callers ask of a source.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "block_codec.h"
#include "file_io.h"
#include "iaea_phsp_bulk.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"
#include "particle_buffers.h"
#include "record_codec.h"
#include "record_handout.h"
#include "tuning.h"

namespace iaea_sources {

using namespace record_codec;

using block_codec::count_written;
using block_codec::decode_block;
using block_codec::encode_block;

int64_t get_particles(const open_source& source, int64_t n, const iaea_bulk::particle_columns& c,
                      int32_t& stop, bool count, bool one_read) {
  stop = 0;
  iaea_record_type& record = *source.record;
  iaea_header_type& header = *source.header;
  particle_file_buffers& buffer = source.slot->particles;
  const extra_counts extras = extras_of(record);
  // Extras of a kind whose column is null go to scratch room, one particle's over the one
  // before. A layout with more than the record holds is refused by the record before anything is
  // handed out.
  float no_floats[NUM_EXTRA_FLOAT];
  int32_t no_longs[NUM_EXTRA_LONG];
  const int64_t floats_step = c.extra_floats != nullptr ? extras.floats : 0;
  const int64_t longs_step = c.extra_longs != nullptr ? extras.longs : 0;
  iaea_bulk::particle_columns columns = c;
  if (floats_step == 0) columns.extra_floats = no_floats;
  if (longs_step == 0) columns.extra_longs = no_longs;
  const auto outputs = [&](int64_t i) { return columns.from(i, floats_step, longs_step); };
  int64_t done = 0;
  while (done < n) {
    // One particle by get_particle, which fills the buffer, turns the stream, meets the end of
    // the file and reports what cannot be read.
    // A particle whose incremental history number is -1 or -2 is handed out as any other, as
    // it is when the buffer's records follow.
    const iaea_bulk::particle_columns one = outputs(done);
    bool handed_out = false;
    const int32_t status =
        get_particle(source, one.type, one.energy, one.weight, one.x, one.y, one.z, one.u, one.v,
                     one.w, one.extra_floats, one.extra_longs, count, &handed_out);
    if (!handed_out) {
      stop = status;
      break;
    }
    c.history[done++] = status;
    // Then every whole record that the buffer holds, decoded where it lies: column by column
    // where the layout allows it, otherwise record by record with the record's state held in a
    // copy that the columns cannot alias.
    const std::size_t length = extent_of(record, extras).length;
    const int64_t whole = static_cast<int64_t>(buffer.pending() / length);
    const int64_t batch = std::min(n - done, whole);
    if (batch <= 0) {
      if (one_read) break;
      continue;
    }
    const handout_plan plan(header, extras);
    const unsigned char* bytes = buffer.storage.get() + buffer.begin;
    if (decodes_without_state(record)) {
      decode_block(record, count ? &header : nullptr, plan, bytes, batch, outputs(0), done,
                   floats_step, longs_step);
    } else {
      iaea_record_type decoded = record;
      for (int64_t i = 0; i < batch; ++i, bytes += length) {
        decode_whole_record(decoded, bytes, extras);
        c.history[done + i] = history_status(decoded, plan);
        if (count) header.update_counters(&decoded);
        hand_out(decoded, plan, outputs(done + i));
      }
      record = decoded;
    }
    buffer.begin += static_cast<std::size_t>(batch) * length;
    done += batch;
    if (one_read) break;
  }
  return done;
}

int64_t put_particles(const open_source& source, int64_t n,
                      const iaea_bulk::const_particle_columns& c) {
  iaea_record_type& record = *source.record;
  iaea_header_type& header = *source.header;
  const extra_counts extras = extras_of(record);
  if (n <= 0) return 0;
  if (!extras_fit_for_writing(extras)) return 0;
  if (source.slot->session.failed) {
    report_nothing_written(record);
    errno = EIO;
    return 0;
  }
  const float no_floats[NUM_EXTRA_FLOAT] = {};
  const int32_t no_longs[NUM_EXTRA_LONG] = {};
  const int64_t floats_step = c.extra_floats != nullptr ? extras.floats : 0;
  const int64_t longs_step = c.extra_longs != nullptr ? extras.longs : 0;
  turn_stream(source, stream_direction::writing);
  // Records are encoded into a block of their own and handed to the stream a block at a time.
  constexpr std::size_t BLOCK_BYTES = tuning::WRITE_BLOCK_BYTES;
  unsigned char block[BLOCK_BYTES];
  iaea_bulk::const_particle_columns columns = c;  // a layout without extras of a kind reads none
  if (floats_step == 0) columns.extra_floats = no_floats;
  if (longs_step == 0) columns.extra_longs = no_longs;
  // What is not stored keeps the record's values over the whole run: encoding changes only
  // what is stored.
  const record_fields fields(record, extras);
  const int64_t per_block = static_cast<int64_t>(BLOCK_BYTES / fields.length);
  const int64_t counted_before = header.n_particles;
  space_for_writes space(source);
  int64_t done = 0;
  while (done < n) {
    const iaea_record_type record_before = record;
    const int64_t count = std::min(per_block, n - done);
    const std::size_t bytes = encode_block(record, extras, columns, done, count, floats_step,
                                           longs_step, block, BLOCK_BYTES);
    space.take(bytes);
    const std::size_t written = file_io::fwrite(block, 1, bytes, record.phsp_file);
    if (written < bytes) {
      // The particles before the one cut short count; that one gets write_particle's message.
      const int64_t whole = static_cast<int64_t>(written / fields.length);
      record = record_before;
      encode_block(record, extras, columns, done, whole, floats_step, longs_step, block,
                   BLOCK_BYTES);
      count_written(header, fields, columns, done, whole);
      report_short_write(written - static_cast<std::size_t>(whole) * fields.length,
                         extent_of(record, extras));
      // The file may have kept fewer of them than the stream took, those of earlier calls too.
      settle_failed_write(source);
      return std::clamp<int64_t>(header.n_particles - counted_before, 0, done + whole);
    }
    count_written(header, fields, columns, done, count);
    done += count;
  }
  return done;
}

}  // namespace iaea_sources

namespace iaea_bulk {

using iaea_sources::open_source;
// Each call below that names a source is an operation of the library as the C calls are: its
// messages go to the buffers of the sources it names.
using library_messages::message_scope;

namespace {

// The two sources that the ids name; false when either names none.
bool find_pair(int32_t from_id, int32_t to_id, open_source& from, open_source& to) {
  from = iaea_sources::find_open_source(&from_id);
  to = iaea_sources::find_open_source(&to_id);
  return from.header != nullptr && to.header != nullptr;
}

}  // namespace

particle_block::particle_block()
    : history(capacity),
      type(capacity),
      energy(capacity),
      weight(capacity),
      x(capacity),
      y(capacity),
      z(capacity),
      u(capacity),
      v(capacity),
      w(capacity) {}

particle_columns particle_block::columns() {
  return {history.data(), type.data(), energy.data(), weight.data(), x.data(), y.data(),
          z.data(),       u.data(),    v.data(),      w.data(),      nullptr,  nullptr};
}

namespace {

// read_particles and read_buffered_particles: the particle file read at most once when
// `one_read`.
int64_t read_from(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop,
                  bool count_statistics, bool one_read) {
  const message_scope messages(&source_id);
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) {
    stop = IAEA_PARTICLE_NOT_READ;
    return 0;
  }
  return iaea_sources::get_particles(source, n, c, stop, count_statistics, one_read);
}

}  // namespace

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop,
                       bool count_statistics) {
  return read_from(source_id, n, c, stop, count_statistics, false);
}

int64_t read_buffered_particles(int32_t source_id, int64_t n, const particle_columns& c,
                                int32_t& stop, bool count_statistics) {
  return read_from(source_id, n, c, stop, count_statistics, true);
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const message_scope messages(&source_id);
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) return 0;
  return iaea_sources::put_particles(source, n, c);
}

int64_t copy_records(int32_t from_id, int32_t to_id, int64_t n, bool until_history_start,
                     int32_t& stop) {
  const message_scope messages(&from_id, &to_id);
  open_source from{}, to{};
  if (!find_pair(from_id, to_id, from, to)) {
    stop = iaea_bulk::COPY_REFUSED;
    return 0;
  }
  return iaea_sources::copy_records(from, to, n, until_history_start, stop);
}

int64_t copy_selected(int32_t from_id, int32_t to_id, int64_t n, keep_records keep,
                      const void* context, int64_t& carried, int64_t& next_number, int32_t& stop) {
  const message_scope messages(&from_id, &to_id);
  open_source from{}, to{};
  if (!find_pair(from_id, to_id, from, to)) {
    stop = iaea_bulk::COPY_REFUSED;
    return 0;
  }
  return iaea_sources::copy_selected(from, to, n, keep, context, carried, next_number, stop);
}

iaea_header_type* source_header(int32_t source_id) {
  return iaea_sources::find_open_source(&source_id).header;
}

int64_t particle_file_size(int32_t source_id) {
  const message_scope messages(&source_id);
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr || source.record->phsp_file == nullptr) return -1;
  std::FILE* file = source.record->phsp_file;
  if (source.slot->direction == iaea_sources::stream_direction::writing)
    iaea_sources::flush_particles(source);
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

}  // namespace iaea_bulk
