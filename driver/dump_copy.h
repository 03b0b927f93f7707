// The copy of a read source's particles into a dump file, shared by kardel and iaea-phsp dump.
#ifndef KARDEL_DRIVER_DUMP_COPY_H
#define KARDEL_DRIVER_DUMP_COPY_H

#include <algorithm>
#include <cstdint>
#include <limits>

#include "dump_file.h"

// Particle codes of the dump file (the Particle Data Group's numbering).
constexpr int32_t PHOTON_CODE = 22;
constexpr int32_t ELECTRON_CODE = 11;
constexpr int32_t POSITRON_CODE = -11;

// The words with which a particle of a type the dump file takes no code for is refused; its
// type follows them.
constexpr const char* UNEXPECTED_TYPE_MESSAGE = "error: unexpected typ=";

// The count of a source whose header gives none (an event generator): read to the file's end.
constexpr int64_t UNCOUNTED_PARTICLES = std::numeric_limits<int64_t>::max();

// The particles a dump takes, by their numbers (the first particle of the source is 1): from
// `first` to `last`, both included. Numbers below 1 select nothing of their own.
struct dump_range {
  int64_t first = 1;
  int64_t last = std::numeric_limits<int64_t>::max();
};

// Indices of a block of particles: those from `from` to `to` - 1, none when from == to.
struct index_range {
  int64_t from, to;
};

// The particles of a block, numbered first_number (1 or more) to first_number + count - 1 (count
// 0 or more, no number past INT64_MAX), that lie in `range`.
constexpr index_range selected_indices(const dump_range& range, int64_t first_number,
                                       int64_t count) {
  // Neither difference can overflow: each is taken only when its result is 0 or more.
  const int64_t from =
      range.first <= first_number ? 0 : std::min(count, range.first - first_number);
  const int64_t to = range.last < first_number ? 0 : std::min(count, range.last - first_number + 1);
  return {from, std::max(from, to)};
}

// How a copy ended.
enum class dump_copy_end {
  whole,          // every particle read: the count's, or an uncounted source's to its file's end
  stopped_short,  // reading stopped before: a record that could not be read, or the file's end
  write_failed,   // the dump file refused an entry; `error` tells why
  foreign_type,   // a particle of a type that has no dump code; `type` is its type
  stopped,        // the check between two blocks asked the copy to stop
};

struct dump_copy_result {
  dump_copy_end end = dump_copy_end::whole;
  int error = 0;                 // for write_failed: what dump_file::write_entries returned
  int32_t type = 0;              // for foreign_type
  int64_t particles_copied = 0;  // particles read and taken before the copy ended
};

// Called before each block with the particles read so far; returning true stops the copy.
using dump_copy_check = bool (*)(void* context, int64_t particles_read);

// Reads the `count` particles of the open read source `read_id` (UNCOUNTED_PARTICLES: to the
// end of its file) a block at a time, without keeping its statistics, and writes those that
// `range` selects to `dump`, open, with their dump codes. Every record is read, also past the
// range: a particle of a type other than photon, electron and positron anywhere ends the copy,
// the particles before it written. The library prints or keeps its messages of a failed read
// as its message mode says.
dump_copy_result copy_into_dump(int32_t read_id, int64_t count, const dump_range& range,
                                dump_file& dump, dump_copy_check check, void* context);

#endif
