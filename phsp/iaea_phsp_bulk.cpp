// Whole arrays of particles in and out of an open source, through the record codec and the rules
// of iaea_get_particle and iaea_write_particle.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>

#include <cstdio>

#include "iaea_phsp_table.h"
#include "record_codec.h"

namespace iaea_bulk {

using iaea_sources::open_source;

namespace {

// The two sources that the ids name; false when either names none.
bool find_pair(int32_t from_id, int32_t to_id, open_source& from, open_source& to) {
  // Both ids are looked up before either is tested, so after a false result one of the two may
  // still name a source; callers must use neither. The same id given twice passes here: the copies
  // refuse it later, in plan_copy, by comparing the headers.
  from = iaea_sources::find_open_source(&from_id);
  to = iaea_sources::find_open_source(&to_id);
  return from.header != nullptr && to.header != nullptr;
}

}  // namespace

// The parentheses matter: they give each vector 4096 entries, where braces would make a list of
// the single value 4096. The ten columns of 4-byte values take 163840 bytes on the heap, so a
// block is cheap to keep and reuse but costly to build for each read.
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

// The pointers lead into this block's vectors and hold only while it lives and the vectors keep
// their size. The values follow the member order of particle_columns, as the aggregate is filled
// by position. The two null extras make get_particles send those values to scratch room.
particle_columns particle_block::columns() {
  return {history.data(), type.data(), energy.data(), weight.data(), x.data(), y.data(),
          z.data(),       u.data(),    v.data(),      w.data(),      nullptr,  nullptr};
}

namespace {

// read_particles and read_buffered_particles: the particle file read at most once when
// `one_read`.
int64_t read_from(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop,
                  bool count_statistics, bool one_read) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  // A null header is how a failed lookup shows. `stop` has to be set here because get_particles,
  // which otherwise sets it first thing, is not reached.
  if (source.header == nullptr) {
    stop = -1;
    return 0;
  }
  return iaea_sources::get_particles(source, n, c, stop, count_statistics, one_read);
}

}  // namespace

int64_t read_particles(int32_t source_id, int64_t n, const particle_columns& c, int32_t& stop,
                       bool count_statistics) {
  // Without the limit of one read, get_particles goes back to the file whenever the buffer runs
  // out, until n particles are out or a read gives none.
  return read_from(source_id, n, c, stop, count_statistics, false);
}

int64_t read_buffered_particles(int32_t source_id, int64_t n, const particle_columns& c,
                                int32_t& stop, bool count_statistics) {
  // With n = 1000 and 300 whole records left in the buffer after the first particle, this returns
  // 301 with `stop` 0. A short count alone is thus not the end of the file; the caller asks again
  // until `stop` is other than 0.
  return read_from(source_id, n, c, stop, count_statistics, true);
}

int64_t write_particles(int32_t source_id, int64_t n, const const_particle_columns& c) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  // An id that names no source gives 0, the same result as n of 0 or less, and prints nothing from
  // here.
  if (source.header == nullptr) return 0;
  return iaea_sources::put_particles(source, n, c);
}

int64_t copy_records(int32_t from_id, int32_t to_id, int64_t n, bool until_history_start,
                     int32_t& stop) {
  open_source from{}, to{};
  if (!find_pair(from_id, to_id, from, to)) {
    stop = -1;
    return 0;
  }
  // Records with the statuses 0, 0, 1, 0 and `until_history_start` set: two are copied, `stop` is
  // 0, and the next read gives the record with status 1. Called again there, it copies none, so a
  // caller must get past that record without the flag.
  return iaea_sources::copy_records(from, to, n, until_history_start, stop);
}

int64_t copy_selected(int32_t from_id, int32_t to_id, int64_t n, keep_records keep,
                      const void* context, int64_t& carried, int64_t& next_number, int32_t& stop) {
  open_source from{}, to{};
  // On this way out `carried` and `next_number` keep the caller's values, as no record was read.
  if (!find_pair(from_id, to_id, from, to)) {
    stop = -1;
    return 0;
  }
  // Take records with the statuses 1, 1, 0 of which only the third is kept, and `carried` 0 at the
  // start: it grows to 1, then 2, and the third is written with history number 2, or just a
  // negative energy where the layout has no such numbers. Then `carried` is 0 again and
  // `next_number` is 3 higher. Passing both on unchanged to the next call keeps histories that
  // span two calls.
  return iaea_sources::copy_selected(from, to, n, keep, context, carried, next_number, stop);
}

bool reads_alike_after_a_move(int32_t source_id) {
  const open_source source = iaea_sources::find_open_source(&source_id);
  if (source.header == nullptr) return false;
  const iaea_record_type& record = *source.record;
  // A move goes by the header's RECORD_LENGTH, which RECORD_CONTENTS entries other than 0 and 1
  // set apart from the bytes a record holds: the move then lands inside a record.
  const std::size_t length =
      record_codec::extent_of(record, record_codec::extras_of(record)).length;
  return record_codec::decodes_without_state(record) &&
         source.header->record_length == static_cast<int64_t>(length);
}

bool same_files(int32_t one_id, int32_t other_id) {
  open_source one{}, other{};
  if (!find_pair(one_id, other_id, one, other)) return false;
  // Device and inode number together identify a file, so two paths or links to one file count as
  // the same. The null tests come first because fileno needs an open stream.
  const auto same = [](std::FILE* a, std::FILE* b) {
    struct stat of_a {};
    struct stat of_b {};
    return a != nullptr && b != nullptr && fstat(fileno(a), &of_a) == 0 &&
           fstat(fileno(b), &of_b) == 0 && of_a.st_dev == of_b.st_dev && of_a.st_ino == of_b.st_ino;
  };
  // Sharing only the header file or only the particle file is not enough.
  return same(one.header->header_file, other.header->header_file) &&
         same(one.record->phsp_file, other.record->phsp_file);
}

iaea_header_type* source_header(int32_t source_id) {
  return iaea_sources::find_open_source(&source_id).header;
}

int64_t particle_file_size(int32_t source_id) {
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
