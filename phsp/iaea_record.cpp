// The particle record: its default layout and the bytes of one record in the .IAEAphsp file.
#include "iaea_record.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The library is single-threaded, so its particle streams go without stdio's locks, which would
// cost more than the copying of a record.
inline int put_byte(int c, std::FILE* file) {
#if defined(__GLIBC__)
  return putc_unlocked(c, file);
#else
  return std::putc(c, file);
#endif
}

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

inline std::size_t write_items(const void* items, std::size_t size, std::size_t n,
                               std::FILE* file) {
#if defined(__GLIBC__)
  return fwrite_unlocked(items, size, n, file);
#else
  return std::fwrite(items, size, n, file);
#endif
}

// Energy, the six variables that can have bytes of their own, and the extra floats.
constexpr int MAX_RECORD_FLOATS = 1 + 6 + NUM_EXTRA_FLOAT;
constexpr std::size_t MAX_RECORD_BYTES = 1 + 4 * MAX_RECORD_FLOATS + 4 * NUM_EXTRA_LONG;  // 109

// The bytes of the stream's buffer that have been read in but not yet taken: a record nearly
// always lies whole among them and is decoded where it lies, taken the way the C library's own
// getc_unlocked takes a byte. Null when the C library keeps its buffer to itself.
inline const unsigned char* buffered_bytes(std::FILE* file, std::ptrdiff_t& count) {
#if defined(__GLIBC__)
  count = file->_IO_read_end - file->_IO_read_ptr;
  return reinterpret_cast<const unsigned char*>(file->_IO_read_ptr);
#else
  count = 0;
  return nullptr;
#endif
}

inline void take_buffered(std::FILE* file, std::ptrdiff_t count) {
#if defined(__GLIBC__)
  file->_IO_read_ptr += count;
#else
  (void)file;
  (void)count;
#endif
}

inline std::size_t read_bytes(unsigned char* bytes, std::size_t n, std::FILE* file) {
#if defined(__GLIBC__)
  return fread_unlocked(bytes, 1, n, file);
#else
  return std::fread(bytes, 1, n, file);
#endif
}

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

// Reads the record at the stream's position in one transfer. Returns the bytes consumed, or -1
// after a message on standard error naming the first field that did not arrive whole; the fields
// before it are replaced. A layout with more extras than the record holds is refused before
// anything is read.
int16_t iaea_record_type::read_particle() {
  const int n_floats_extra = n_extra_float > 0 ? n_extra_float : 0;
  const int n_longs = n_extra_long > 0 ? n_extra_long : 0;
  if (n_floats_extra > NUM_EXTRA_FLOAT) {
    std::fputs("\n ERROR: read_particle: Failed to read FLOATs \n", stderr);
    return -1;
  }
  if (n_longs > NUM_EXTRA_LONG) {
    std::fputs("\n ERROR: read_particle: Failed to read LONGS\n", stderr);
    return -1;
  }

  // With room for the longest record in the stream's buffer, the record is decoded there and its
  // length follows from where the decoding ends.
  std::ptrdiff_t buffered = 0;
  if (const unsigned char* bytes = buffered_bytes(phsp_file, buffered);
      buffered >= static_cast<std::ptrdiff_t>(MAX_RECORD_BYTES)) {
    const bool negative_w = decode_type(*this, bytes);
    const unsigned char* longs = decode_floats(*this, bytes, negative_w, n_floats_extra);
    decode_longs(*this, longs, n_longs);
    const std::ptrdiff_t length = longs + 4 * n_longs - bytes;
    take_buffered(phsp_file, length);
    return static_cast<int16_t>(length);
  }

  // Near the end of the buffer or of the file: the record's length from its layout, and a copy.
  const int n_floats = 1 + (x_stored > 0) + (y_stored > 0) + (z_stored > 0) + (u_stored > 0) +
                       (v_stored > 0) + (weight_stored > 0) + n_floats_extra;
  const std::size_t floats_end = 1 + 4 * static_cast<std::size_t>(n_floats);
  const std::size_t length = floats_end + 4 * static_cast<std::size_t>(n_longs);
  unsigned char bytes[MAX_RECORD_BYTES];
  const std::size_t got = read_bytes(bytes, length, phsp_file);
  if (got == 0) {
    std::fputs("\n ERROR: read_particle: Failed to read particle type\n", stderr);
    return -1;
  }
  const bool negative_w = decode_type(*this, bytes);
  if (got < floats_end) {
    std::fputs("\n ERROR: read_particle: Failed to read FLOATs \n", stderr);
    return -1;
  }
  decode_floats(*this, bytes, negative_w, n_floats_extra);
  if (got < length) {
    std::fputs("\n ERROR: read_particle: Failed to read LONGS\n", stderr);
    return -1;
  }
  decode_longs(*this, bytes + floats_end, n_longs);
  return static_cast<int16_t>(length);
}

// Writes the record at the stream's position. Returns 0, or -1 after a message on standard
// error (a partial record may then be in the file). Negates `energy` in place for a new history.
// A layout with more extras than the record holds is refused before anything is written.
int16_t iaea_record_type::write_particle() {
  const int n_floats_extra = n_extra_float > 0 ? n_extra_float : 0;
  const int n_longs = n_extra_long > 0 ? n_extra_long : 0;
  if (n_floats_extra > NUM_EXTRA_FLOAT) {
    std::fputs("\n ERROR: write_particle: Failed to write FLOAT phsp data\n", stderr);
    return -1;
  }
  if (n_longs > NUM_EXTRA_LONG) {
    std::fputs("\n ERROR: write_particle: Failed to write LONG phsp data\n", stderr);
    return -1;
  }

  uint8_t type_byte = static_cast<uint8_t>(particle & 0xFF);
  if (w < 0.0f) type_byte = static_cast<uint8_t>(-static_cast<int>(type_byte));
  if (put_byte(type_byte, phsp_file) == EOF) {
    std::fputs("\n ERROR: write_particle: Failed to write particle type\n", stderr);
    return -1;
  }
  if (new_history > 0) energy = -energy;

  float values[MAX_RECORD_FLOATS];
  int n_floats = 0;
  values[n_floats++] = energy;
  if (x_stored > 0) values[n_floats++] = x;
  if (y_stored > 0) values[n_floats++] = y;
  if (z_stored > 0) values[n_floats++] = z;
  if (u_stored > 0) values[n_floats++] = u;
  if (v_stored > 0) values[n_floats++] = v;
  if (weight_stored > 0) values[n_floats++] = weight;
  for (int i = 0; i < n_floats_extra; ++i) values[n_floats++] = extra_float[i];
  if (write_items(values, sizeof(float), static_cast<std::size_t>(n_floats), phsp_file) !=
      static_cast<std::size_t>(n_floats)) {
    std::fputs("\n ERROR: write_particle: Failed to write FLOAT phsp data\n", stderr);
    return -1;
  }
  if (n_longs > 0 && write_items(extra_long, sizeof(int32_t), static_cast<std::size_t>(n_longs),
                                 phsp_file) != static_cast<std::size_t>(n_longs)) {
    std::fputs("\n ERROR: write_particle: Failed to write LONG phsp data\n", stderr);
    return -1;
  }
  return 0;
}
