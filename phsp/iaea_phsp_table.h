// The process-wide table of phase-space sources that the library's operations share.
#ifndef KARDEL_PHSP_IAEA_PHSP_TABLE_H
#define KARDEL_PHSP_IAEA_PHSP_TABLE_H

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "iaea_header.h"
#include "iaea_phsp_bulk.h"
#include "iaea_record.h"

constexpr int MAX_NUM_SOURCES = 30;   // entries of the table
constexpr int MAX_OPEN_SOURCES = 29;  // ids 0 to 28 are handed out

// The source table; the index is the source id. An entry without a header is a free slot.
extern iaea_header_type* p_iaea_header[MAX_NUM_SOURCES];
extern iaea_record_type* p_iaea_record[MAX_NUM_SOURCES];
extern int32_t __iaea_source_used[MAX_NUM_SOURCES];  // 1 while the id is taken
extern int32_t __iaea_n_source;                      // ids handed out at least once, 0 upwards

namespace iaea_sources {

// Which way the last transfer on the particle stream went; an update stream ("a+b") must be
// positioned before it turns from writing to reading or back.
enum class stream_direction : int32_t { none, reading, writing };

// The header's statistics, kept aside: while a batch of particles is written, so that they count
// only the particles that reached the stream whole, and from the opening of a write or append
// source on, so that they can be counted again from what its particle file holds.
struct saved_statistics {
  int64_t n_particles = 0, read_indep_histories = 0;
  int64_t particle_count[NUM_PARTICLE_TYPES] = {};
  double sum_energy[NUM_PARTICLE_TYPES] = {}, sum_weight[NUM_PARTICLE_TYPES] = {};
  double max_energy[NUM_PARTICLE_TYPES] = {}, min_energy[NUM_PARTICLE_TYPES] = {};
  double max_weight[NUM_PARTICLE_TYPES] = {}, min_weight[NUM_PARTICLE_TYPES] = {};
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0, z_min = 0, z_max = 0;

  saved_statistics() = default;
  explicit saved_statistics(const iaea_header_type& h)
      : n_particles(h.n_particles),
        read_indep_histories(h.read_indep_histories),
        x_min(h.x_min),
        x_max(h.x_max),
        y_min(h.y_min),
        y_max(h.y_max),
        z_min(h.z_min),
        z_max(h.z_max) {
    std::copy(std::begin(h.particle_count), std::end(h.particle_count), particle_count);
    std::copy(std::begin(h.sum_energy), std::end(h.sum_energy), sum_energy);
    std::copy(std::begin(h.sum_weight), std::end(h.sum_weight), sum_weight);
    std::copy(std::begin(h.max_energy), std::end(h.max_energy), max_energy);
    std::copy(std::begin(h.min_energy), std::end(h.min_energy), min_energy);
    std::copy(std::begin(h.max_weight), std::end(h.max_weight), max_weight);
    std::copy(std::begin(h.min_weight), std::end(h.min_weight), min_weight);
  }

  void restore(iaea_header_type& h) const {
    h.n_particles = n_particles;
    h.read_indep_histories = read_indep_histories;
    h.x_min = x_min, h.x_max = x_max, h.y_min = y_min, h.y_max = y_max;
    h.z_min = z_min, h.z_max = z_max;
    std::copy(std::begin(particle_count), std::end(particle_count), h.particle_count);
    std::copy(std::begin(sum_energy), std::end(sum_energy), h.sum_energy);
    std::copy(std::begin(sum_weight), std::end(sum_weight), h.sum_weight);
    std::copy(std::begin(max_energy), std::end(max_energy), h.max_energy);
    std::copy(std::begin(min_energy), std::end(min_energy), h.min_energy);
    std::copy(std::begin(max_weight), std::end(max_weight), h.max_weight);
    std::copy(std::begin(min_weight), std::end(min_weight), h.min_weight);
  }
};

// What a write or append source wrote since its opening. Its stream takes records ahead of the
// disk, so what the particle file holds is known only after a flush; once a write or a flush
// failed, the file is cut to its last whole record and the statistics are counted again from
// the records it holds (see settle_failed_write).
struct written_session {
  uint64_t start = 0;          // the particle file's size at the opening: the records before it
  saved_statistics at_start;   // the header's statistics of those records
  bool failed = false;         // a write or flush failed: nothing more is written
  uint64_t header_counts = 0;  // the bytes of the particle file that the header file's text counts
  // An append source's header file. Its new text goes into a new file beside it that is renamed
  // over it: the text is written over an existing phase space's header, and one written in part
  // would leave that phase space with a header that counts neither its old records nor its new.
  std::string header_name;
};

// What the library keeps per id besides the header and the record.
struct source_slot {
  int32_t opened;                   // 1 only after iaea_new_source succeeded for the id
  int32_t access;                   // 1 read, 2 write, 3 append
  particle_file_buffers particles;  // the particle file's buffers, released after it is closed
  stream_direction direction;
  written_session session;  // write and append sources
};

extern source_slot source_slots[MAX_NUM_SOURCES];

struct open_source {
  iaea_header_type* header;  // null when the id names no open source
  iaea_record_type* record;
  source_slot* slot;
};

// The source that *source_id names when the id lies in 0..29 and its opening succeeded;
// otherwise all three pointers are null. Reads and changes nothing else: a source keeps no
// state that an operation would have to bring up to date first.
inline open_source find_open_source(const int32_t* source_id) {
  if (source_id == nullptr) return {nullptr, nullptr, nullptr};
  const int32_t id = *source_id;
  if (id < 0 || id >= MAX_NUM_SOURCES) return {nullptr, nullptr, nullptr};
  iaea_header_type* header = p_iaea_header[id];
  iaea_record_type* record = p_iaea_record[id];
  if (source_slots[id].opened != 1 || header == nullptr || header->header_file == nullptr ||
      record == nullptr)
    return {nullptr, nullptr, nullptr};
  return {header, record, &source_slots[id]};
}

// Starts the session of a write or append source that has just opened: the particle file's
// size and the header's statistics as they stand.
void start_session(const open_source& source);

// After a write or a flush of the particle file of a write or append source failed: what its
// stream still holds is dropped, the file is cut to its last whole record past the session's
// start, and the header's statistics become those of the records the file then holds (the
// session's records read back from the file; where they cannot be read, the file is cut to
// the session's start). A pipe or a device is left as it is. The source writes nothing more.
// errno is kept. Nothing for a read source or a session that already failed.
void settle_failed_write(const open_source& source);

// Hands what the stream of a write or append source holds to its particle file. Returns true
// when every particle written so far reached the file: false when a write of the session
// failed, now (then settled) or before. Nothing to do, and true, for a read source.
bool flush_particles(const open_source& source);

// Gives the disk space taken ahead past the end of the particle file back, once its particles
// are flushed (see disk_space_ahead).
void give_back_space(const open_source& source);

// Notes that the header file of a write or append source now holds the text of its header as it
// stands, which counts the particles its file holds.
void header_written(const open_source& source);

// Cuts the particle file of a write or append source back to the records that the text in its
// header file counts (those before the opening of an append source, none of a new one, or those
// of the last header written), for a header whose new text could not be written: the two files
// then agree again. Nothing for a header file or a particle file that is not a regular file.
void cut_to_header_on_disk(const open_source& source);

// Positions an update stream between a write and a read, as stdio requires, at the first byte
// not yet taken from the read buffer, which is dropped; a no-op when the direction stays. What
// was written is flushed first: a failure is settled and reported at the source's end.
inline void turn_stream(const open_source& source, stream_direction wanted) {
  stream_direction& direction = source.slot->direction;
  if (direction == wanted) return;
  particle_file_buffers& buffer = source.slot->particles;
  if (direction == stream_direction::writing) flush_particles(source);
  if (direction != stream_direction::none)
    fseeko(source.record->phsp_file, -static_cast<off_t>(buffer.pending()), SEEK_CUR);
  buffer.drop();
  direction = wanted;
}

// Moves the particle file to `record_index` records of `record_length` bytes from its start.
// Returns IAEA_MOVED, or IAEA_ERR_MOVE (position unchanged) when the offset is negative, does not
// fit 64 bits, or the move fails. A successful move clears the end-of-file state.
int32_t move_to_record(const open_source& source, int64_t record_index, int64_t record_length);

// Hands the next particle of an open source out as iaea_get_particle does: the record read in
// the source's buffer, the header's constants in place of what the layout does not store, the
// extras copied (as many as the layout holds), the particle added to the header's statistics
// unless `count` is false. Returns the history status: 0 or 1, the incremental history number, -1
// when no particle could be read (after the record's message) and -2 when the read before met the
// end of the file, which is now rewound. On -1 and -2 nothing but the file position and the record
// changes. `handed_out`, when not null, tells whether a particle was handed out: a record's
// incremental history number may itself be -1 or -2.
int32_t get_particle(const open_source& source, int32_t* type, float* energy, float* weight,
                     float* x, float* y, float* z, float* u, float* v, float* w,
                     float* extra_floats, int32_t* extra_longs, bool count = true,
                     bool* handed_out = nullptr);

// Writes one particle at the source's position as iaea_write_particle does: `history_status`
// > 0 starts that many histories, the variables that are not stored keep the header's
// constants, the extras are taken as many as the layout holds. Returns 0 with the particle
// added to the statistics, or -1 after the record's message, the statistics untouched.
int32_t put_particle(const open_source& source, int32_t history_status, const int32_t* type,
                     const float* energy, const float* weight, const float* x, const float* y,
                     const float* z, const float* u, const float* v, const float* w,
                     const float* extra_floats, const int32_t* extra_longs);

// Reads up to n particles into the columns as n calls of get_particle (with `count`) would,
// decoding the whole records that the source's buffer holds in one pass. Returns how many were
// read; `stop` is 0 when all n were, otherwise the status of the call that gave none (-1 or -2).
// With `one_read` it reads the particle file at most once, for the first particle: it then
// returns fewer than n, with `stop` 0, where the records the buffer held ran out.
int64_t get_particles(const open_source& source, int64_t n, const iaea_bulk::particle_columns& c,
                      int32_t& stop, bool count = true, bool one_read = false);

// Writes n particles from the columns as n calls of put_particle would, handing the stream a
// block of records at a time. Returns how many were written whole; fewer than n after the
// record's message (the statistics count the particles written, errno tells why).
int64_t put_particles(const open_source& source, int64_t n,
                      const iaea_bulk::const_particle_columns& c);

// Copies the next n records of read source `from` to write source `to` as they stand, the two
// layouts alike, counting them in the statistics of `to` as put_particle counts the particles
// that get_particle hands out of them; those of `from` are not kept. With `until_history_start`
// the copy stops before the first record that starts a history. Returns how many were copied;
// `stop` is 0 when the copy ended as asked, otherwise what ended it: -1 or -2 as get_particle
// gives them (after its message), or -1 for sources that cannot be copied (a stream read record
// by record, another layout, the same source), -3 when a record could not be written
// (after write_particle's message; errno tells why).
int64_t copy_records(const open_source& from, const open_source& to, int64_t n,
                     bool until_history_start, int32_t& stop);

// Whether records can be copied from `from` to `to` as they stand: two sources whose records
// hold the same variables and extras, the reading one with a buffer that holds a record (its
// particle file is a regular file).
bool can_copy(const open_source& from, const open_source& to);

// Copies the next n records of `from` to `to` as iaea_bulk::copy_selected describes it.
int64_t copy_selected(const open_source& from, const open_source& to, int64_t n,
                      iaea_bulk::keep_records keep, const void* context, int64_t& carried,
                      int64_t& next_number, int32_t& stop);

}  // namespace iaea_sources

#endif
