// The particle record: its default layout and the bytes of one record in the .IAEAphsp file.
#include "iaea_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "file_io.h"
#include "library_messages.h"
#include "record_codec.h"
#include "tuning.h"

using namespace record_codec;

namespace {

// Decodes the `available` bytes at `bytes`, the whole record or what the file still held of it.
// Returns the record's length, or -1 after a message naming the first field that is not whole;
// the fields before it are replaced.
inline int16_t decode_record(iaea_record_type& record, const unsigned char* bytes,
                             std::size_t available, const record_extent& extent) {
  if (available == 0) {
    library_messages::say(stderr, "\n ERROR: read_particle: Failed to read particle type\n");
    return -1;
  }
  const bool negative_w = decode_type(record, bytes);
  if (available < extent.floats_end) {
    library_messages::say(stderr, "\n ERROR: read_particle: Failed to read FLOATs \n");
    return -1;
  }
  decode_floats(record, bytes, negative_w, extent.extras.floats);
  if (available < extent.length) {
    library_messages::say(stderr, "\n ERROR: read_particle: Failed to read LONGS\n");
    return -1;
  }
  decode_longs(record, bytes + extent.floats_end, extent.extras.longs);
  return static_cast<int16_t>(extent.length);
}

// Keeps the bytes not yet taken, moved to the front, and reads the file into the rest.
void refill(particle_file_buffers& buffer, std::FILE* file) {
  const std::size_t kept = buffer.pending();
  unsigned char* storage = buffer.storage.get();
  std::memmove(storage, storage + buffer.begin, kept);
  buffer.begin = 0;
  buffer.end = kept + std::fread(storage + kept, 1, buffer.capacity - kept, file);
}

}  // namespace

int iaea_record_type::initialize() {
  if (phsp_file == nullptr) {
    library_messages::say(stderr, "\n ERROR: Failed to open Phase Space file \n");
    return -1;
  }
  x_stored = y_stored = z_stored = 1;
  u_stored = v_stored = w_stored = 1;
  weight_stored = 1;
  n_extra_long = 1;
  n_extra_float = 0;
  return 0;
}

// Reads the record at the stream's position in one transfer, taking no byte beyond it. Returns
// the bytes consumed, or -1 after a message on standard error naming the first field that did
// not arrive whole; the fields before it are replaced. A layout with more extras than the record
// holds is refused before anything is read.
int16_t iaea_record_type::read_particle() {
  const extra_counts extras = extras_of(*this);
  if (!extras_fit_for_reading(extras)) return -1;
  const record_extent extent = extent_of(*this, extras);
  unsigned char bytes[MAX_RECORD_BYTES];
  const std::size_t got = std::fread(bytes, 1, extent.length, phsp_file);
  return decode_record(*this, bytes, got, extent);
}

// Reads the next record as read_particle() does, through `buffer`, which must hold nothing but
// bytes read from this stream since it last moved. A record cut short by the end of the file
// takes the rest of it and sets `met_end`.
int16_t iaea_record_type::read_particle(particle_file_buffers& buffer) {
  const extra_counts extras = extras_of(*this);
  if (!extras_fit_for_reading(extras)) return -1;
  // The buffer's fields are held in locals: the stores to the record below could otherwise alias
  // them for the compiler.
  std::size_t begin = buffer.begin;
  if (buffer.end - begin < MAX_RECORD_BYTES) {
    if (buffer.capacity < MAX_RECORD_BYTES) {  // no memory for a buffer: one record at a time
      const int16_t consumed = read_particle();
      buffer.met_end = consumed == -1 && std::feof(phsp_file) != 0;
      return consumed;
    }
    refill(buffer, phsp_file);
    begin = 0;
  }
  const std::size_t pending = buffer.end - begin;
  const unsigned char* bytes = buffer.storage.get() + begin;
  if (pending >= MAX_RECORD_BYTES) {
    // Room for the longest record: it is decoded where it lies, and its length follows from
    // where the decoding ends.
    const std::size_t length = decode_whole_record(*this, bytes, extras);
    buffer.begin = begin + length;
    return static_cast<int16_t>(length);
  }
  // The last bytes of the file.
  const record_extent extent = extent_of(*this, extras);
  const std::size_t available = std::min(pending, extent.length);
  buffer.begin = begin + available;
  const int16_t consumed = decode_record(*this, bytes, available, extent);
  if (available < extent.length) buffer.met_end = std::feof(phsp_file) != 0;
  return consumed;
}

void particle_file_buffers::set_up(std::FILE* file, bool written) {
  constexpr std::size_t BUFFER_BYTES = tuning::PARTICLE_FILE_BUFFER_BYTES;
  // A pipe or a device is read one record at a time: a read ahead would wait for bytes past the
  // record needed, and a pipe that its writer keeps open would hold the run until a megabyte or
  // the end arrived.
  struct stat status {};
  const bool regular = ::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  if (regular) {
    allocate(BUFFER_BYTES);
  } else {
    release();
  }
  space.start(regular && written, regular ? static_cast<uint64_t>(status.st_size) : 0);
  if (written) {
    stream_storage.reset(new (std::nothrow) char[BUFFER_BYTES]);
    if (stream_storage && std::setvbuf(file, stream_storage.get(), _IOFBF, BUFFER_BYTES) != 0)
      stream_storage.reset();
  }
}

std::size_t particle_file_buffers::fill(std::FILE* file, std::size_t wanted) {
  if (pending() < wanted && capacity >= wanted && !met_end) refill(*this, file);
  return pending();
}

void particle_file_buffers::allocate(std::size_t bytes) {
  storage.reset(new (std::nothrow) unsigned char[bytes]);
  capacity = storage ? bytes : 0;
  drop();
}

void particle_file_buffers::release() {
  stream_storage.reset();
  storage.reset();
  capacity = 0;
  drop();
}

// Writes the record at the stream's position in one transfer. Returns 0, or -1 after a message
// on standard error naming the first field that was not written whole (a partial record may then
// be in the file). Negates `energy` in place for a new history once the type byte is written.
// A layout with more extras than the record holds is refused before anything is written.
int16_t iaea_record_type::write_particle() {
  const extra_counts extras = extras_of(*this);
  if (!extras_fit_for_writing(extras)) return -1;
  unsigned char bytes[MAX_RECORD_BYTES];
  const record_extent encoded = encode_record(*this, extras, bytes);
  const std::size_t written = file_io::fwrite(bytes, 1, encoded.length, phsp_file);
  // Once any of the record is in the file, the record holds the energy as it was stored.
  if (written > 0 && new_history > 0) energy = -energy;
  return report_short_write(written, encoded);
}

namespace record_codec {

namespace {

// Whether the record holds that many extras; otherwise false after the message of the kind that
// does not fit.
bool extras_fit(const extra_counts& extras, const char* floats_message, const char* longs_message) {
  const char* message = extras.floats > NUM_EXTRA_FLOAT ? floats_message
                        : extras.longs > NUM_EXTRA_LONG ? longs_message
                                                        : nullptr;
  if (message != nullptr) library_messages::say(stderr, "%s", message);
  return message == nullptr;
}

}  // namespace

bool extras_fit_for_reading(const extra_counts& extras) {
  return extras_fit(extras, "\n ERROR: read_particle: Failed to read FLOATs \n",
                    "\n ERROR: read_particle: Failed to read LONGS\n");
}

bool extras_fit_for_writing(const extra_counts& extras) {
  return extras_fit(extras, "\n ERROR: write_particle: Failed to write FLOAT phsp data\n",
                    "\n ERROR: write_particle: Failed to write LONG phsp data\n");
}

int16_t report_short_write(std::size_t written, const record_extent& extent) {
  if (written >= extent.length) return 0;
  if (written == 0) {
    library_messages::say(stderr, "\n ERROR: write_particle: Failed to write particle type\n");
  } else if (written < extent.floats_end) {
    library_messages::say(stderr, "\n ERROR: write_particle: Failed to write FLOAT phsp data\n");
  } else {
    library_messages::say(stderr, "\n ERROR: write_particle: Failed to write LONG phsp data\n");
  }
  return -1;
}

}  // namespace record_codec
