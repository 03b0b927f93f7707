// Disk space taken for a file ahead of its writes, a mebibyte at a time, and given back at its end.
#ifndef KARDEL_UTIL_DISK_SPACE_H
#define KARDEL_UTIL_DISK_SPACE_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "file_io.h"

// The file system then finds room for a file once a mebibyte instead of at every write, and a
// new file renamed over an old one has no blocks waiting for room, which the rename would first
// have to write out. The space is taken with FALLOC_FL_KEEP_SIZE: the file's size stays as the
// writes make it. Given back at the close, a finished file keeps no block past its end, and a
// run that is killed leaves at most one step.
struct disk_space_ahead {
  // Space taken at a time: a mebibyte. Like a buffer size, it changes no byte of the file.
  static constexpr uint64_t STEP = uint64_t{1} << 20;
  uint64_t taken = 0;   // the file's space is taken up to here
  bool refused = true;  // no more is asked for: not a regular file, or the file system said no

  // Starts over for a file whose space is taken up to `from`, its size: a regular file written
  // to takes space ahead, any other none.
  void start(bool taking, uint64_t from) {
    taken = from;
    refused = !taking;
  }
  // Takes the space of the file `fd` up to `end`, the end of a write about to be made, so at
  // most a step past it. A failure stops the taking; the writes go on as ever.
  void take(int fd, uint64_t end) {
    while (!refused && taken < end) {
      const off_t from = static_cast<off_t>(taken);
      if (file_io::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, static_cast<off_t>(STEP)) != 0) {
        refused = true;
        return;
      }
      taken += STEP;
    }
  }
  // Gives back the space taken past `size`, the end of what was written, by cutting the file
  // there; the bytes before it stay as they are.
  void give_back(int fd, uint64_t size) {
    if (taken <= size) return;
    while (file_io::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
    taken = size;
  }
};

#endif
