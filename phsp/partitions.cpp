// The call of iaea_phsp/partitions.h: the parts of a phase space that begin at history starts.
#include "iaea_phsp_partitions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "iaea_phsp_bulk.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"

namespace {

using iaea_sources::open_source;
using library_messages::message_scope;

// The records read at first from a nominal cut: most histories end well within them. Each
// further window is twice as long, up to the largest, so that a file with few starts costs
// few reads and bounded memory.
constexpr int64_t FIRST_WINDOW = 4096;
constexpr int64_t LARGEST_WINDOW = int64_t{1} << 20;

constexpr int32_t EVENT_GENERATOR = 1;

// floor(a * b / c) for 0 <= a <= c and b >= 0, c > 0, without overflow.
int64_t scaled(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>(static_cast<unsigned __int128>(a) * static_cast<uint64_t>(b) /
                              static_cast<uint64_t>(c));
}

// The history statuses of the last window of records read, and the search for the first start
// of a history from a particle on.
class start_finder {
 public:
  start_finder(const open_source& source, int32_t id, int64_t total)
      : source_(source), id_(id), total_(total) {}

  // The first particle from `at` on that begins a history, or the total when none does; false
  // when a record could not be read. Records that the window holds are not read again.
  bool first_start(int64_t at, int64_t& found) {
    int64_t position = at;
    const int64_t held_end = begin_ + static_cast<int64_t>(statuses_.size());
    if (begin_ <= position && position < held_end) {
      if (search(position, found)) return true;
      position = held_end;
    }
    int64_t window = FIRST_WINDOW;
    while (position < total_) {
      if (!read(position, std::min(window, total_ - position))) return false;
      if (search(position, found)) return true;
      position = begin_ + static_cast<int64_t>(statuses_.size());
      window = std::min(2 * window, LARGEST_WINDOW);
    }
    found = total_;
    return true;
  }

 private:
  // Reads the statuses of particles `at` to `at + n` into the window, the header's counts and
  // statistics left as they are.
  bool read(int64_t at, int64_t n) {
    if (iaea_sources::move_to_record(source_, at, source_.header->record_length) != IAEA_MOVED)
      return false;
    statuses_.assign(static_cast<std::size_t>(n), 0);
    begin_ = at;
    iaea_columns columns{};
    columns.history = statuses_.data();
    columns.flags = IAEA_COLUMNS_NO_STATISTICS;
    int64_t n_read = 0;
    int32_t result = 0;
    iaea_read_columns(&id_, &n, &columns, &n_read, &result);
    return result == IAEA_COLUMNS_DONE && n_read == n;
  }

  // The first start at or after `position` within the window, if any.
  bool search(int64_t position, int64_t& found) const {
    const auto from = statuses_.begin() + (position - begin_);
    const auto start = std::find_if(from, statuses_.end(), [](int32_t s) { return s > 0; });
    if (start == statuses_.end()) return false;
    found = begin_ + (start - statuses_.begin());
    return true;
  }

  const open_source& source_;
  int32_t id_;
  int64_t total_;
  int64_t begin_ = 0;
  std::vector<int32_t> statuses_;
};

// The particles that are cut: the header's PARTICLES, or the whole records of an event
// generator's particle file; -1 when the file does not hold them all.
int64_t particles_to_cut(const open_source& source, int32_t id) {
  const int64_t bytes = iaea_bulk::particle_file_size(id);
  const int64_t length = source.header->record_length;
  if (bytes < 0 || length <= 0) return -1;
  const int64_t whole = bytes / length;
  if (source.header->file_type == EVENT_GENERATOR) return whole;
  const int64_t counted = source.header->n_particles;
  return counted >= 0 && counted <= whole ? counted : -1;
}

// Fills first[] with each part's first particle, then count[] from them. A nominal cut at or
// before the start found for the cut before it has that start too: the records between were
// read and hold none, so a file with few starts is read once whatever the number of parts.
// A file that ends before the particles it counts is found before anything is written; a
// record that cannot be read stops the search with the parts before it filled in.
int32_t find_partitions(const open_source& source, int32_t id, int64_t n_parts, int64_t* first,
                        int64_t* count) {
  const int64_t total = particles_to_cut(source, id);
  if (total < 0) return IAEA_PARTITIONS_READ_FAILED;
  start_finder finder(source, id, total);
  int64_t found = -1;
  first[0] = 0;
  for (int64_t i = 1; i < n_parts; ++i) {
    const int64_t cut = scaled(i, total, n_parts);
    if (found < cut && !finder.first_start(cut, found)) return IAEA_PARTITIONS_READ_FAILED;
    first[i] = found;
  }
  for (int64_t i = 0; i < n_parts; ++i)
    count[i] = (i + 1 < n_parts ? first[i + 1] : total) - first[i];
  return IAEA_PARTITIONS_DONE;
}

}  // namespace

extern "C" {

void iaea_find_partitions(const int32_t* source_id, const int64_t* n_parts, int64_t* first,
                          int64_t* count, int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (source_id == nullptr || n_parts == nullptr || first == nullptr || count == nullptr ||
      *n_parts < 1) {
    *result = IAEA_PARTITIONS_BAD_ARGUMENT;
    return;
  }
  const open_source source = iaea_sources::find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_PARTITIONS_NO_SOURCE;
    return;
  }
  if (source.slot->access != IAEA_READ) {
    *result = IAEA_PARTITIONS_NOT_READ_SOURCE;
    return;
  }
  *result = find_partitions(source, *source_id, *n_parts, first, count);
  iaea_sources::move_to_record(source, 0, source.header->record_length);
}

}  // extern "C"
