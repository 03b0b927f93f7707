// The particle file of a write source: its session, the cut and the recount after a failed write,
// the flush, and the space taken ahead of its writes given back.
#include "particle_buffers.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "block_codec.h"
#include "file_io.h"
#include "iaea_phsp_table.h"
#include "record_codec.h"
#include "record_handout.h"
#include "tuning.h"

using namespace record_codec;

using block_codec::count_records;

namespace iaea_sources {

namespace {

using tuning::RECOUNT_RECORDS;

// Reads up to `size` bytes of the file `fd` at `offset` into `bytes`; returns how many arrived.
std::size_t read_at(int fd, unsigned char* bytes, std::size_t size, uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Counts `count` records of the particle file of `source`, from byte `from` on, read back from
// the file, in the header's statistics as put_particle counted them when they were written.
// A file open for writing only is read through a second open of it. Returns how many records
// were read and counted: fewer when the file could not be read.
uint64_t count_from_file(const open_source& source, uint64_t from, uint64_t count) {
  if (count == 0) return 0;
  const int fd = fileno(source.record->phsp_file);
  int read_fd = fd;
  int reopened = -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    reopened = ::open(path, O_RDONLY | O_CLOEXEC);
    if (reopened < 0) return 0;
    read_fd = reopened;
  }
  const extra_counts extras = extras_of(*source.record);
  const record_fields fields(*source.record, extras);
  const handout_plan plan(*source.header, extras);
  const std::size_t length = fields.length;
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[RECOUNT_RECORDS * length]);
  uint64_t counted = 0;
  while (bytes != nullptr && counted < count) {
    const uint64_t wanted = std::min(RECOUNT_RECORDS, count - counted);
    const std::size_t got = read_at(read_fd, bytes.get(), static_cast<std::size_t>(wanted) * length,
                                    from + counted * length);
    const uint64_t whole = got / length;
    count_records(*source.header, fields, plan, bytes.get(), static_cast<int64_t>(whole));
    counted += whole;
    if (whole < wanted) break;
  }
  if (reopened >= 0) ::close(reopened);
  return counted;
}

// Cuts the regular file `fd` to `size` bytes, and its space taken ahead with it. Returns whether
// the cut was made.
bool cut_file(int fd, uint64_t size, disk_space_ahead& space) {
  int cut = 0;
  while ((cut = file_io::ftruncate(fd, static_cast<off_t>(size))) != 0 && errno == EINTR) {
  }
  space.taken = size;
  space.refused = true;
  return cut == 0;
}

}  // namespace

// Whether the write that put_particle's record refused failed on the file: the layout's extras
// fit, so the record tried to write.
bool write_was_tried(const iaea_record_type& record) {
  const extra_counts extras = extras_of(record);
  return extras.floats <= NUM_EXTRA_FLOAT && extras.longs <= NUM_EXTRA_LONG;
}

// The message of a write refused because an earlier one of the session failed: nothing of the
// record was written.
void report_nothing_written(const iaea_record_type& record) {
  report_short_write(0, extent_of(record, extras_of(record)));
}

void start_session(const open_source& source) {
  written_session& session = source.slot->session;
  session = written_session{};
  session.at_start = saved_statistics(*source.header);
  struct stat status {};
  if (::fstat(fileno(source.record->phsp_file), &status) == 0 && S_ISREG(status.st_mode))
    session.start = static_cast<uint64_t>(status.st_size);
  session.header_counts = session.start;
}

void header_written(const open_source& source) {
  struct stat status {};
  if (source.slot->access != IAEA_READ && ::fstat(fileno(source.record->phsp_file), &status) == 0 &&
      S_ISREG(status.st_mode))
    source.slot->session.header_counts = static_cast<uint64_t>(status.st_size);
}

void settle_failed_write(const open_source& source) {
  source_slot& slot = *source.slot;
  if (slot.access == IAEA_READ || slot.session.failed) return;
  slot.session.failed = true;
  const int saved_errno = errno;
  std::FILE* file = source.record->phsp_file;
  // What the stream still holds would reach the file after the cut, or after a gap.
  __fpurge(file);
  slot.particles.drop();
  slot.direction = stream_direction::none;
  const int fd = fileno(file);
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const uint64_t start = std::min(slot.session.start, size);
    const uint64_t length = extent_of(*source.record, extras_of(*source.record)).length;
    const uint64_t whole = (size - start) / length;
    slot.session.at_start.restore(*source.header);
    const uint64_t counted = count_from_file(source, start, whole);
    if (counted < whole) slot.session.at_start.restore(*source.header);
    const uint64_t end = counted < whole ? start : start + counted * length;
    // A record cut short by the failure goes, and the space taken past it.
    if (end < size || slot.particles.space.taken > end) cut_file(fd, end, slot.particles.space);
  }
  errno = saved_errno;
}

bool flush_particles(const open_source& source) {
  source_slot& slot = *source.slot;
  if (slot.access == IAEA_READ) return true;
  if (!slot.session.failed && slot.direction == stream_direction::writing &&
      file_io::fflush(source.record->phsp_file) != 0)
    settle_failed_write(source);
  return !slot.session.failed;
}

void give_back_space(const open_source& source) {
  if (source.slot->access == IAEA_READ) return;
  std::FILE* file = source.record->phsp_file;
  disk_space_ahead& space = source.slot->particles.space;
  // A device or a pipe took none.
  if (space.refused && space.taken == 0) return;
  // The cut goes to the file's size, never below it: a source moved back keeps every byte.
  struct stat status {};
  if (::fstat(fileno(file), &status) == 0)
    space.give_back(fileno(file), static_cast<uint64_t>(status.st_size));
}

void cut_to_header_on_disk(const open_source& source) {
  source_slot& slot = *source.slot;
  if (slot.access == IAEA_READ) return;
  struct stat status {};
  if (::fstat(fileno(source.header->header_file), &status) != 0 || !S_ISREG(status.st_mode)) return;
  std::FILE* file = source.record->phsp_file;
  __fpurge(file);
  slot.particles.drop();
  slot.direction = stream_direction::none;
  const int fd = fileno(file);
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<uint64_t>(status.st_size) > slot.session.header_counts)
    cut_file(fd, slot.session.header_counts, slot.particles.space);
}

}  // namespace iaea_sources
