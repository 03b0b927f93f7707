// Records copied from one source to another without their particles handed out: copy_records,
// and copy_selected with the records a caller keeps.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include "block_codec.h"
#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "particle_buffers.h"
#include "record_codec.h"
#include "record_handout.h"
#include "tuning.h"
#include "utilities.h"

using namespace record_codec;

using block_codec::count_records;
using block_codec::counted_values;
using block_codec::selected_values;

using iaea_sources::open_source;
using iaea_sources::stream_direction;
using iaea_sources::turn_stream;

namespace iaea_sources {

namespace {

// The history status of the record at `r`, as get_particle hands it out.
inline int32_t record_history(const unsigned char* r, const record_fields& fields,
                              const handout_plan& plan) {
  if (plan.history_long >= 0)
    return load_int32(r + fields.longs_offset + 4 * static_cast<std::size_t>(plan.history_long));
  return load_float(r + 1) < 0.0f ? 1 : 0;
}

// What a copy of records between two sources goes by: the fields of the records, the written
// record's values of what is not stored, the reading source's history number.
struct copy_plan {
  record_fields fields;
  handout_plan plan;
};

// The plan of a copy from `from` to `to` as they stand, or nothing when they cannot be copied
// between: they must be two sources of one record layout (the variables stored and the extras)
// that fits the record, the one read through its buffer.
std::optional<copy_plan> plan_copy(const open_source& from, const open_source& to) {
  const extra_counts extras = extras_of(*from.record);
  const extra_counts written = extras_of(*to.record);
  const record_fields read(*from.record, extras);
  const record_fields fields(*to.record, extras);
  for (int k = 0; k < NUM_VARIABLES; ++k)
    if ((read.stored[k] > 0) != (fields.stored[k] > 0)) return std::nullopt;
  if (from.header == to.header || written.floats != extras.floats ||
      written.longs != extras.longs || !extras_fit_for_reading(extras) ||
      !extras_fit_for_writing(written) || from.slot->particles.capacity < fields.length)
    return std::nullopt;
  return copy_plan{fields, handout_plan(*from.header, extras)};
}

// The whole records of `from` that its buffer holds, read in when there are none. Returns how
// many; 0 at the end of the file or a record cut short, after get_particle reported it and set
// `stop` to its status (a particle it still gave counts as not read: the file grew meanwhile).
int64_t buffered_records(const open_source& from, std::size_t length, int32_t& stop) {
  turn_stream(from, stream_direction::reading);
  particle_file_buffers& buffer = from.slot->particles;
  if (!buffer.met_end) {
    const int64_t whole =
        static_cast<int64_t>(buffer.fill(from.record->phsp_file, length) / length);
    if (whole > 0) return whole;
  }
  float values[8], extra_floats[NUM_EXTRA_FLOAT];
  int32_t type = 0, extra_longs[NUM_EXTRA_LONG];
  const int32_t status =
      get_particle(from, &type, &values[0], &values[1], &values[2], &values[3], &values[4],
                   &values[5], &values[6], &values[7], extra_floats, extra_longs);
  stop = status < 0 ? status : -1;
  return 0;
}

// Writes `count` whole records at `bytes` to `to`, whose statistics have counted them since
// `before` was taken, as the next writes of the run that `space` follows. Returns how many
// reached the stream whole; fewer after write_particle's message, `stop` then
// iaea_bulk::COPY_WRITE_FAILED and the statistics counting the records written.
int64_t write_counted_records(const open_source& to, space_for_writes& space,
                              const record_fields& fields, const handout_plan& plan,
                              const saved_statistics& before, const unsigned char* bytes,
                              int64_t count, int32_t& stop) {
  if (to.slot->session.failed) {
    report_nothing_written(*to.record);
    errno = EIO;
    stop = iaea_bulk::COPY_WRITE_FAILED;
    return 0;
  }
  turn_stream(to, stream_direction::writing);
  const std::size_t size = static_cast<std::size_t>(count) * fields.length;
  space.take(size);
  const std::size_t written = file_io::fwrite(bytes, 1, size, to.record->phsp_file);
  if (written == size) return count;
  const int64_t whole = static_cast<int64_t>(written / fields.length);
  before.restore(*to.header);
  count_records(*to.header, fields, plan, bytes, whole);
  report_short_write(written - static_cast<std::size_t>(whole) * fields.length,
                     extent_of(*to.record, plan.extras));
  settle_failed_write(to);
  stop = iaea_bulk::COPY_WRITE_FAILED;
  return whole;
}

// Counts `count` whole records at `bytes` in the statistics of `to` and writes them, as
// write_counted_records does.
int64_t write_records(const open_source& to, space_for_writes& space, const record_fields& fields,
                      const handout_plan& plan, const unsigned char* bytes, int64_t count,
                      int32_t& stop) {
  const saved_statistics before(*to.header);
  count_records(*to.header, fields, plan, bytes, count);
  return write_counted_records(to, space, fields, plan, before, bytes, count, stop);
}

// Leaves the reading record as get_particle would after the `count` records at `bytes`: each
// of them decoded where a record depends on the one before, the last one otherwise.
void follow_records(const open_source& from, const handout_plan& plan, const unsigned char* bytes,
                    std::size_t length, int64_t count) {
  iaea_record_type& record = *from.record;
  for (int64_t i = decodes_without_state(record) ? count - 1 : 0; i >= 0 && i < count; ++i)
    decode_whole_record(record, bytes + static_cast<std::size_t>(i) * length, plan.extras);
  if (count > 0) history_status(record, plan);
  from.slot->particles.begin += static_cast<std::size_t>(count) * length;
}

// Where the incremental history numbers of a layout lie in its records: a record written with a
// history status above 0 holds the status in each of them.
struct history_numbers {
  std::size_t offset[NUM_EXTRA_LONG];
  int count = 0;

  history_numbers(const iaea_header_type& header, const record_fields& fields, int n_longs) {
    for (int i = 0; i < n_longs; ++i)
      if (header.extralong_type[i] == 1)
        offset[count++] = fields.longs_offset + 4 * static_cast<std::size_t>(i);
  }
};

// Copies the `length`-byte record at `in` to `out` with the history status `histories`, as
// put_particle writes a particle with that status: the sign of the energy marks a new history,
// and, where the layout is `numbered`, a status above 0 becomes each of the record's incremental
// history numbers. What changes is taken from `in`, not from the bytes just stored at `out`,
// which a load could not take from the stores in flight. Without branches, as a selection
// copies every record it reads there before it knows whether it keeps it.
template <bool numbered>
inline void copy_with_history(unsigned char* out, const unsigned char* in, std::size_t length,
                              const history_numbers& numbers, int32_t histories) {
  std::memcpy(out, in, length);
  uint32_t energy_bits;
  std::memcpy(&energy_bits, in + 1, sizeof energy_bits);
  energy_bits = (energy_bits & 0x7FFFFFFFu) | (histories > 0 ? 0x80000000u : 0u);
  std::memcpy(out + 1, &energy_bits, sizeof energy_bits);
  if constexpr (numbered) {
    for (int i = 0; i < numbers.count; ++i) {
      const std::size_t at = numbers.offset[i];
      const int32_t number = histories > 0 ? histories : load_int32(in + at);
      std::memcpy(out + at, &number, sizeof number);
    }
  }
}

// The plan of a copy from `from` to `to`, `stop` set to 0; nothing, `stop` then
// iaea_bulk::COPY_REFUSED, when the two cannot be copied between.
std::optional<copy_plan> start_copy(const open_source& from, const open_source& to, int32_t& stop) {
  std::optional<copy_plan> copy = plan_copy(from, to);
  stop = copy ? 0 : iaea_bulk::COPY_REFUSED;
  return copy;
}

}  // namespace

bool can_copy(const open_source& from, const open_source& to) {
  return plan_copy(from, to).has_value();
}

int64_t copy_records(const open_source& from, const open_source& to, int64_t n,
                     bool until_history_start, int32_t& stop) {
  const std::optional<copy_plan> copy = start_copy(from, to, stop);
  if (!copy) return 0;
  const record_fields& fields = copy->fields;
  const handout_plan& plan = copy->plan;
  const std::size_t length = fields.length;
  space_for_writes space(to);
  const int64_t counted_before = to.header->n_particles;
  int64_t done = 0;
  while (done < n) {
    const int64_t whole = buffered_records(from, length, stop);
    if (whole == 0) return done;
    const unsigned char* bytes = from.slot->particles.storage.get() + from.slot->particles.begin;
    int64_t count = std::min(n - done, whole);
    bool at_history_start = false;
    for (int64_t i = 0; until_history_start && i < count; ++i) {
      if (record_history(bytes + static_cast<std::size_t>(i) * length, fields, plan) > 0) {
        count = i;
        at_history_start = true;
        break;
      }
    }
    const int64_t copied = write_records(to, space, fields, plan, bytes, count, stop);
    follow_records(from, plan, bytes, length, copied);
    done += copied;
    // After a failed write, the copied records are those that the file kept.
    if (stop == iaea_bulk::COPY_WRITE_FAILED)
      return std::clamp<int64_t>(to.header->n_particles - counted_before, 0, done);
    if (stop != 0 || at_history_start) return done;
  }
  return done;
}

int64_t copy_selected(const open_source& from, const open_source& to, int64_t n,
                      iaea_bulk::keep_records keep, const void* context, int64_t& carried,
                      int64_t& next_number, int32_t& stop) {
  const std::optional<copy_plan> copy = start_copy(from, to, stop);
  if (!copy) return 0;
  const record_fields& fields = copy->fields;
  const handout_plan& plan = copy->plan;
  const std::size_t length = fields.length;
  const history_numbers numbers(*from.header, fields, plan.extras.longs);
  space_for_writes space(to);
  // The records kept, with their history set, go out a block at a time. Their statistics are
  // counted from the values read, not from the block just stored.
  constexpr std::size_t BLOCK_BYTES = tuning::COPY_BLOCK_BYTES;
  unsigned char block[BLOCK_BYTES];
  counted_values seen, kept;
  selected_values seen_more;
  uint8_t keeps[counted_values::capacity];
  const int64_t per_block =
      std::min(static_cast<int64_t>(BLOCK_BYTES / length), counted_values::capacity);
  const auto write_block = [&](int64_t held) {
    const saved_statistics before(*to.header);
    kept.count_into(*to.header, fields, held);
    return write_counted_records(to, space, fields, plan, before, block, held, stop) == held;
  };
  int64_t held = 0;
  // Places the m records at `records`, whose values `seen` and `keeps` hold, the layout
  // `numbered` or not: every record goes to the next place in the block, which only one that is
  // kept takes, as whether a record is kept is often a coin toss, which a branch would miss half
  // the time. Returns m, or the records read when a block could not be written (`stop` then
  // set), also when that block ended with the last of the m: the block stays full, and nothing
  // more may be placed in it.
  const auto place = [&](const unsigned char* records, int64_t m, auto numbered) {
    for (int64_t i = 0; i < m; ++i) {
      header_counters::add_saturating(carried, std::max(seen.history[i], 0));
      int32_t histories = carried > 0 ? 1 : 0;
      if constexpr (numbered)
        histories = static_cast<int32_t>(std::min<int64_t>(carried, INT32_MAX));
      copy_with_history<numbered>(block + static_cast<std::size_t>(held) * length,
                                  records + static_cast<std::size_t>(i) * length, length, numbers,
                                  histories);
      kept.hold(held, seen, i, histories);
      // A caller's keep flag may be any byte; every one but 0 keeps the record.
      const bool kept_here = keeps[i] != 0;
      held += kept_here;
      carried = kept_here ? 0 : carried;
      if (held == per_block) {
        if (!write_block(held)) return i + 1;
        held = 0;
      }
    }
    return m;
  };
  int64_t done = 0;
  while (done < n) {
    const int64_t whole = buffered_records(from, length, stop);
    if (whole == 0) return done;
    const unsigned char* bytes = from.slot->particles.storage.get() + from.slot->particles.begin;
    const int64_t count = std::min(n - done, whole);
    held = 0;
    // The reading record holds the particle before these records, as follow_records left it.
    seen_more.u = from.record->u;
    seen_more.v = from.record->v;
    for (int64_t part = 0; part < count; part += counted_values::capacity) {
      const int64_t m = std::min(counted_values::capacity, count - part);
      const unsigned char* records = bytes + static_cast<std::size_t>(part) * length;
      seen.take(records, m, fields, plan);
      seen_more.take(records, m, fields, plan, seen);
      const iaea_bulk::record_block shown{
          next_number, m,      seen.type, seen.history, seen.energy,           seen.weight,
          seen.x,      seen.y, seen.z,    seen_more.w,  seen_more.extra_longs, plan.extras.longs};
      keep(&shown, keeps, context);
      const int64_t placed = numbers.count > 0 ? place(records, m, std::true_type{})
                                               : place(records, m, std::false_type{});
      next_number += placed;
      if (stop != 0) {
        follow_records(from, plan, bytes, length, part + placed);
        return done + part + placed;
      }
    }
    if (held > 0 && !write_block(held)) {
      follow_records(from, plan, bytes, length, count);
      return done + count;
    }
    follow_records(from, plan, bytes, length, count);
    done += count;
  }
  return done;
}

}  // namespace iaea_sources
