// The particle record: its default layout and the bytes of one record in the .IAEAphsp file.
#include "iaea_record.h"

#include <cmath>
#include <cstddef>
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

// Reads n bytes; returns how many arrived.
inline std::size_t read_bytes(unsigned char* bytes, std::size_t n, std::FILE* file) {
#if defined(__GLIBC__)
  // A record nearly always lies whole in the stream's buffer: take it from there the way the C
  // library's own getc_unlocked takes a byte, and leave the rest to fread.
  if (file->_IO_read_end - file->_IO_read_ptr >= static_cast<std::ptrdiff_t>(n)) {
    std::memcpy(bytes, file->_IO_read_ptr, n);
    file->_IO_read_ptr += n;
    return n;
  }
  return fread_unlocked(bytes, 1, n, file);
#else
  return std::fread(bytes, 1, n, file);
#endif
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
  float* const stored_slots[6] = {
      x_stored > 0 ? &x : nullptr, y_stored > 0 ? &y : nullptr,
      z_stored > 0 ? &z : nullptr, u_stored > 0 ? &u : nullptr,
      v_stored > 0 ? &v : nullptr, weight_stored > 0 ? &weight : nullptr};
  int n_floats = 1;
  for (float* slot : stored_slots) n_floats += slot != nullptr;
  n_floats += n_floats_extra;
  const std::size_t floats_end = 1 + 4 * static_cast<std::size_t>(n_floats);
  const std::size_t length = floats_end + 4 * static_cast<std::size_t>(n_longs);

  unsigned char bytes[MAX_RECORD_BYTES];
  const std::size_t got = read_bytes(bytes, length, phsp_file);
  if (got == 0) {
    std::fputs("\n ERROR: read_particle: Failed to read particle type\n", stderr);
    return -1;
  }
  const int type_byte = static_cast<int8_t>(bytes[0]);
  const bool negative_w = type_byte < 0;
  particle = static_cast<int16_t>(type_byte < 0 ? -type_byte : type_byte);
  if (got < floats_end) {
    std::fputs("\n ERROR: read_particle: Failed to read FLOATs \n", stderr);
    return -1;
  }

  float values[MAX_RECORD_FLOATS];
  std::memcpy(values, bytes + 1, floats_end - 1);
  // A negative energy marks a new history; -0 and NaN compare false and mark none.
  new_history = values[0] < 0.0f ? 1 : 0;
  energy = std::fabs(values[0]);
  int next = 1;
  for (float* slot : stored_slots)
    if (slot != nullptr) *slot = values[next++];
  for (int i = 0; i < n_floats_extra; ++i) extra_float[i] = values[next++];

  if (w_stored > 0) {
    // The roundings below are part of the format: readers elsewhere rebuild w the same way.
    w = 0.0f;
    const double s = static_cast<double>(u) * u + static_cast<double>(v) * v;
    if (s <= 1.0) {
      const float one_minus_s = static_cast<float>(1.0 - s);
      // Rounding is symmetric, so negating the rounded root equals rounding the negated one;
      // it keeps the sign off the root's long dependency chain.
      const float root = static_cast<float>(std::sqrt(static_cast<double>(one_minus_s)));
      w = negative_w ? -root : root;
    } else {
      // u and v are not a direction: scale them back onto the unit circle, w stays 0.
      const float r = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(s))));
      u = u / r;
      v = v / r;
    }
  }

  if (got < length) {
    std::fputs("\n ERROR: read_particle: Failed to read LONGS\n", stderr);
    return -1;
  }
  if (n_longs > 0) std::memcpy(extra_long, bytes + floats_end, length - floats_end);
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
