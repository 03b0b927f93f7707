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

namespace {

inline float load_float(const unsigned char* bytes) {
  float value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline int32_t load_int32(const unsigned char* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Energy, the six variables that can have bytes of their own, and the extra floats.
constexpr int MAX_RECORD_FLOATS = 1 + 6 + NUM_EXTRA_FLOAT;
constexpr std::size_t MAX_RECORD_BYTES = 1 + 4 * MAX_RECORD_FLOATS + 4 * NUM_EXTRA_LONG;  // 109

// The type byte into `particle`; returns whether it carries the sign of a negative w.
inline bool decode_type(iaea_record_type& record, const unsigned char* bytes) {
  const int type_byte = static_cast<int8_t>(bytes[0]);
  record.particle = static_cast<int16_t>(type_byte < 0 ? -type_byte : type_byte);
  return type_byte < 0;
}

// The energy and the stored floats of the record at `bytes` into `record`, with w rebuilt when it
// is stored; variables that are not stored keep their values. Returns where the longs begin.
inline const unsigned char* decode_floats(iaea_record_type& record, const unsigned char* bytes,
                                          bool negative_w, int n_floats_extra) {
  // The values are gathered in locals and stored once: the bytes may lie anywhere, so each
  // store to the record would otherwise force the next value to be loaded afresh. The layout is
  // the same for every record of a file, so the branches always go the same way.
  const float first = load_float(bytes + 1);
  float x = record.x, y = record.y, z = record.z, u = record.u, v = record.v;
  float weight = record.weight;
  const unsigned char* next = bytes + 5;
  if (record.x_stored > 0) {
    x = load_float(next);
    next += 4;
  }
  if (record.y_stored > 0) {
    y = load_float(next);
    next += 4;
  }
  if (record.z_stored > 0) {
    z = load_float(next);
    next += 4;
  }
  if (record.u_stored > 0) {
    u = load_float(next);
    next += 4;
  }
  if (record.v_stored > 0) {
    v = load_float(next);
    next += 4;
  }
  if (record.weight_stored > 0) {
    weight = load_float(next);
    next += 4;
  }
  float extras[NUM_EXTRA_FLOAT];
  for (int i = 0; i < n_floats_extra; ++i, next += 4) extras[i] = load_float(next);

  float w = record.w;
  if (record.w_stored > 0) {
    // The roundings below are part of the format: readers elsewhere rebuild w the same way.
    w = 0.0f;
    const double s = static_cast<double>(u) * u + static_cast<double>(v) * v;
    if (s <= 1.0) {
      const float one_minus_s = static_cast<float>(1.0 - s);
      // Rounding is symmetric, so negating the rounded root equals rounding the negated one;
      // it keeps the sign off the root's long dependency chain. The negation flips the sign bit
      // without a branch, as particles travel either way at random.
      const float root = static_cast<float>(std::sqrt(static_cast<double>(one_minus_s)));
      uint32_t bits;
      std::memcpy(&bits, &root, sizeof bits);
      bits ^= static_cast<uint32_t>(negative_w) << 31;
      std::memcpy(&w, &bits, sizeof w);
    } else {
      // u and v are not a direction: scale them back onto the unit circle, w stays 0.
      const float r = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(s))));
      u = u / r;
      v = v / r;
    }
  }

  // A negative energy marks a new history; -0 and NaN compare false and mark none.
  record.new_history = first < 0.0f ? 1 : 0;
  record.energy = std::fabs(first);
  record.x = x;
  record.y = y;
  record.z = z;
  record.u = u;
  record.v = v;
  record.w = w;
  record.weight = weight;
  for (int i = 0; i < n_floats_extra; ++i) record.extra_float[i] = extras[i];
  return next;
}

inline void decode_longs(iaea_record_type& record, const unsigned char* bytes, int n_longs) {
  for (int i = 0; i < n_longs; ++i) record.extra_long[i] = load_int32(bytes + 4 * i);
}

// The extra floats and longs of the record's layout, a negative count taken as none.
struct extra_counts {
  int floats;
  int longs;
};

inline extra_counts extras_of(const iaea_record_type& record) {
  return {record.n_extra_float > 0 ? record.n_extra_float : 0,
          record.n_extra_long > 0 ? record.n_extra_long : 0};
}

// Whether the record holds that many extras; prints the reader's refusal otherwise.
inline bool extras_fit_for_reading(const extra_counts& extras) {
  if (extras.floats > NUM_EXTRA_FLOAT) {
    std::fputs("\n ERROR: read_particle: Failed to read FLOATs \n", stderr);
    return false;
  }
  if (extras.longs > NUM_EXTRA_LONG) {
    std::fputs("\n ERROR: read_particle: Failed to read LONGS\n", stderr);
    return false;
  }
  return true;
}

// Where the fields of one record of the record's layout end.
struct record_extent {
  extra_counts extras;
  std::size_t floats_end;  // the type byte and the floats
  std::size_t length;      // the whole record
};

inline record_extent extent_of(const iaea_record_type& record, const extra_counts& extras) {
  const int n_floats = 1 + (record.x_stored > 0) + (record.y_stored > 0) +
                       (record.z_stored > 0) + (record.u_stored > 0) + (record.v_stored > 0) +
                       (record.weight_stored > 0) + extras.floats;
  const std::size_t floats_end = 1 + 4 * static_cast<std::size_t>(n_floats);
  return {extras, floats_end, floats_end + 4 * static_cast<std::size_t>(extras.longs)};
}

// Decodes the `available` bytes at `bytes`, the whole record or what the file still held of it.
// Returns the record's length, or -1 after a message naming the first field that is not whole;
// the fields before it are replaced.
inline int16_t decode_record(iaea_record_type& record, const unsigned char* bytes,
                             std::size_t available, const record_extent& extent) {
  if (available == 0) {
    std::fputs("\n ERROR: read_particle: Failed to read particle type\n", stderr);
    return -1;
  }
  const bool negative_w = decode_type(record, bytes);
  if (available < extent.floats_end) {
    std::fputs("\n ERROR: read_particle: Failed to read FLOATs \n", stderr);
    return -1;
  }
  decode_floats(record, bytes, negative_w, extent.extras.floats);
  if (available < extent.length) {
    std::fputs("\n ERROR: read_particle: Failed to read LONGS\n", stderr);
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
    std::fputs("\n ERROR: Failed to open Phase Space file \n", stderr);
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
    const bool negative_w = decode_type(*this, bytes);
    const unsigned char* longs = decode_floats(*this, bytes, negative_w, extras.floats);
    decode_longs(*this, longs, extras.longs);
    const std::size_t length = static_cast<std::size_t>(longs - bytes) + 4 * extras.longs;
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
  // Particle files are read and written record by record; large buffers make that cost a copy
  // per record, not a call.
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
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
  if (written) {
    stream_storage.reset(new (std::nothrow) char[BUFFER_BYTES]);
    if (stream_storage && std::setvbuf(file, stream_storage.get(), _IOFBF, BUFFER_BYTES) != 0)
      stream_storage.reset();
  }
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
  const int n_floats_extra = extras.floats;
  const int n_longs = extras.longs;
  if (n_floats_extra > NUM_EXTRA_FLOAT) {
    std::fputs("\n ERROR: write_particle: Failed to write FLOAT phsp data\n", stderr);
    return -1;
  }
  if (n_longs > NUM_EXTRA_LONG) {
    std::fputs("\n ERROR: write_particle: Failed to write LONG phsp data\n", stderr);
    return -1;
  }

  unsigned char bytes[MAX_RECORD_BYTES];
  uint8_t type_byte = static_cast<uint8_t>(particle & 0xFF);
  if (w < 0.0f) type_byte = static_cast<uint8_t>(-static_cast<int>(type_byte));
  bytes[0] = type_byte;
  const float stored_energy = new_history > 0 ? -energy : energy;
  unsigned char* next = bytes + 1;
  auto put_float = [&next](float value) {
    std::memcpy(next, &value, sizeof value);
    next += sizeof value;
  };
  put_float(stored_energy);
  if (x_stored > 0) put_float(x);
  if (y_stored > 0) put_float(y);
  if (z_stored > 0) put_float(z);
  if (u_stored > 0) put_float(u);
  if (v_stored > 0) put_float(v);
  if (weight_stored > 0) put_float(weight);
  for (int i = 0; i < n_floats_extra; ++i) put_float(extra_float[i]);
  const std::size_t floats_end = static_cast<std::size_t>(next - bytes);
  std::memcpy(next, extra_long, sizeof(int32_t) * static_cast<std::size_t>(n_longs));
  const std::size_t length = floats_end + sizeof(int32_t) * static_cast<std::size_t>(n_longs);

  const std::size_t written = std::fwrite(bytes, 1, length, phsp_file);
  if (written == 0) {
    std::fputs("\n ERROR: write_particle: Failed to write particle type\n", stderr);
    return -1;
  }
  energy = stored_energy;
  if (written < floats_end) {
    std::fputs("\n ERROR: write_particle: Failed to write FLOAT phsp data\n", stderr);
    return -1;
  }
  if (written < length) {
    std::fputs("\n ERROR: write_particle: Failed to write LONG phsp data\n", stderr);
    return -1;
  }
  return 0;
}
