// What the particle calls, the bulk calls and the copies share of a write source's particle file
// (particle_buffers.cpp): disk space taken ahead of a run of writes, and the refusal of writes
// after a failed one.
#ifndef KARDEL_PHSP_PARTICLE_BUFFERS_H
#define KARDEL_PHSP_PARTICLE_BUFFERS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "disk_space.h"
#include "iaea_phsp_table.h"
#include "iaea_record.h"

namespace iaea_sources {

// Disk space taken ahead of a run of writes to a source's particle file (see disk_space_ahead).
// Where the run stands is asked of the stream once, at its first write, and followed from the
// bytes written after that: the question costs a call into the kernel, which once per block
// would cost more than the space taken saves.
class space_for_writes {
 public:
  explicit space_for_writes(const open_source& to)
      : space_(to.slot->particles.space), file_(to.record->phsp_file) {}
  // Takes space for `bytes` about to be written after the run's bytes before them; the stream
  // must already be turned to writing.
  void take(std::size_t bytes) {
    if (space_.refused) return;
    if (at_ == UNKNOWN) at_ = ftello(file_);
    if (at_ < 0) return;
    at_ += static_cast<off_t>(bytes);
    space_.take(fileno(file_), static_cast<uint64_t>(at_));
  }

 private:
  static constexpr off_t UNKNOWN = -2;
  disk_space_ahead& space_;
  std::FILE* file_;
  off_t at_ = UNKNOWN;
};

// Whether the write that put_particle's record refused failed on the file: the layout's extras
// fit, so the record tried to write.
bool write_was_tried(const iaea_record_type& record);

// The message of a write refused because an earlier one of the session failed: nothing of the
// record was written.
void report_nothing_written(const iaea_record_type& record);

}  // namespace iaea_sources

#endif
