// The current particle of one phase-space source and its fixed-length record in the .IAEAphsp file.
#ifndef KARDEL_PHSP_IAEA_RECORD_H
#define KARDEL_PHSP_IAEA_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "disk_space.h"
#include "iaea_phsp.h"

constexpr int NUM_EXTRA_FLOAT = IAEA_NUM_EXTRA_FLOAT;
constexpr int NUM_EXTRA_LONG = IAEA_NUM_EXTRA_LONG;

// The buffers of a particle file that a source owns. Records are read through bytes read ahead
// of them with fread; they stand for the file from the stream's position less `pending()` bytes
// on, so whoever moves the stream (a seek, a rewind, a turn to writing) drops them first.
// Records written go through stdio, into a large buffer of the source's own.
struct particle_file_buffers {
  std::unique_ptr<unsigned char[]> storage;  // the bytes read ahead
  std::size_t capacity = 0;
  std::size_t begin = 0;  // the first byte not yet taken
  std::size_t end = 0;    // one past the last byte read in
  bool met_end = false;   // the last read came short of a record at the end of the file
  std::unique_ptr<char[]> stream_storage;  // stdio's buffer for writing, while the file is open
  disk_space_ahead space;  // taken ahead of the writes, from the file's size at its opening on

  // Gives a newly opened particle file its buffers: one to read through, and when it is written
  // to, one for stdio. Without memory a buffer is left out, which costs speed only.
  void set_up(std::FILE* file, bool written);
  // Gives the buffer `bytes` of storage to read through (none when there is no memory for it).
  void allocate(std::size_t bytes);
  // Frees both buffers; the file must be closed first, since stdio writes from its buffer up to
  // the close.
  void release();
  std::size_t pending() const { return end - begin; }
  // Reads more of `file` when fewer than `wanted` bytes are pending, the buffer has room for
  // them and the last read did not meet the end. Returns the bytes now pending.
  std::size_t fill(std::FILE* file, std::size_t wanted);
  void drop() {
    begin = end = 0;
    met_end = false;
  }
};

struct iaea_record_type {
  std::FILE* phsp_file;  // the open .IAEAphsp stream, or null
  int16_t particle;      // 1 photon, 2 electron, 3 positron, 4 neutron, 5 proton
  float energy;
  int32_t new_history;  // > 0 when the record begins that many new histories
  float x;
  int32_t x_stored;
  float y;
  int32_t y_stored;
  float z;
  int32_t z_stored;
  float u;
  int32_t u_stored;
  float v;
  int32_t v_stored;
  float w;
  int32_t
      w_stored;  // w has no bytes of its own: it follows from u and v, its sign in the type byte
  float weight;
  int32_t weight_stored;
  int16_t n_extra_float;
  int16_t n_extra_long;
  float extra_float[NUM_EXTRA_FLOAT];
  int32_t extra_long[NUM_EXTRA_LONG];

  int initialize();
  int16_t read_particle();
  int16_t read_particle(particle_file_buffers& buffer);
  int16_t write_particle();
};

#endif
