// The bytes of one particle record: the type byte, the floats and the longs, decoded and encoded.
#ifndef KARDEL_PHSP_RECORD_CODEC_H
#define KARDEL_PHSP_RECORD_CODEC_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iaea_header.h"  // NUM_VARIABLES
#include "iaea_record.h"

namespace record_codec {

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

// The particle type that a type byte holds; its sign is the sign of w.
inline int16_t type_of(unsigned char type_byte) {
  const int signed_byte = static_cast<int8_t>(type_byte);
  return static_cast<int16_t>(signed_byte < 0 ? -signed_byte : signed_byte);
}

// The type byte of a particle of type `particle` (its low eight bits) and direction cosine w.
inline unsigned char type_byte_of(int16_t particle, float w) {
  const uint8_t type_byte = static_cast<uint8_t>(particle & 0xFF);
  return w < 0.0f ? static_cast<uint8_t>(-static_cast<int>(type_byte)) : type_byte;
}

// The type byte into `particle`; returns whether it carries the sign of a negative w.
inline bool decode_type(iaea_record_type& record, const unsigned char* bytes) {
  record.particle = type_of(bytes[0]);
  return static_cast<int8_t>(bytes[0]) < 0;
}

// w of the direction (u, v), negative when the type byte says so. When u and v are no direction
// (u^2 + v^2 above 1, or NaN), w is 0 and u and v are scaled back onto the unit circle.
inline float rebuild_w(float& u, float& v, bool negative_w) {
  // The roundings below are part of the format: readers elsewhere rebuild w the same way.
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
    float w;
    std::memcpy(&w, &bits, sizeof w);
    return w;
  }
  const float r = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(s))));
  u = u / r;
  v = v / r;
  return 0.0f;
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

  const float w = record.w_stored > 0 ? rebuild_w(u, v, negative_w) : record.w;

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

// Where the fields of one record of the record's layout end.
struct record_extent {
  extra_counts extras;
  std::size_t floats_end;  // the type byte and the floats
  std::size_t length;      // the whole record
};

inline record_extent extent_of(const iaea_record_type& record, const extra_counts& extras) {
  const int n_floats = 1 + (record.x_stored > 0) + (record.y_stored > 0) + (record.z_stored > 0) +
                       (record.u_stored > 0) + (record.v_stored > 0) + (record.weight_stored > 0) +
                       extras.floats;
  const std::size_t floats_end = 1 + 4 * static_cast<std::size_t>(n_floats);
  return {extras, floats_end, floats_end + 4 * static_cast<std::size_t>(extras.longs)};
}

// Where the fields of a record of the record's layout lie, for code that goes over many records
// of one layout: each variable's bytes (0 when it is not stored), the extras, the length; and
// the record's own values, which a variable that is not stored keeps.
struct record_fields {
  int32_t stored[NUM_VARIABLES];  // x y z u v w weight, as the record's flags
  std::size_t offset[NUM_VARIABLES];
  std::size_t floats_offset, longs_offset, length;
  float kept[NUM_VARIABLES];
  // The variables with bytes of their own, in the records' order (indices into the above).
  int in_order[NUM_VARIABLES - 1] = {};
  int n_in_order = 0;

  record_fields(const iaea_record_type& record, const extra_counts& extras)
      : stored{record.x_stored, record.y_stored, record.z_stored,     record.u_stored,
               record.v_stored, record.w_stored, record.weight_stored},
        offset{},
        kept{record.x, record.y, record.z, record.u, record.v, record.w, record.weight} {
    std::size_t next = 5;  // the type byte and the energy come first
    for (int k : {0, 1, 2, 3, 4, 6}) {
      if (stored[k] > 0) {
        offset[k] = next;
        next += 4;
        in_order[n_in_order++] = k;
      }
    }
    floats_offset = next;
    const record_extent extent = extent_of(record, extras);
    longs_offset = extent.floats_end;
    length = extent.length;
  }
};

// Decodes the whole record at `bytes` of the record's layout, whose extras must fit the record:
// the type, the floats (w rebuilt), the longs. Returns the record's length.
inline std::size_t decode_whole_record(iaea_record_type& record, const unsigned char* bytes,
                                       const extra_counts& extras) {
  const bool negative_w = decode_type(record, bytes);
  const unsigned char* longs = decode_floats(record, bytes, negative_w, extras.floats);
  decode_longs(record, longs, extras.longs);
  return static_cast<std::size_t>(longs - bytes) + 4 * static_cast<std::size_t>(extras.longs);
}

// Encodes the record's particle into `bytes` (room for MAX_RECORD_BYTES) in the record's layout,
// whose extras must fit the record: the type byte negated for a negative w, the energy negated
// for a new history, the stored variables, the extras. Changes nothing of the record.
inline record_extent encode_record(const iaea_record_type& record, const extra_counts& extras,
                                   unsigned char* bytes) {
  bytes[0] = type_byte_of(record.particle, record.w);
  unsigned char* next = bytes + 1;
  auto put_float = [&next](float value) {
    std::memcpy(next, &value, sizeof value);
    next += sizeof value;
  };
  put_float(record.new_history > 0 ? -record.energy : record.energy);
  if (record.x_stored > 0) put_float(record.x);
  if (record.y_stored > 0) put_float(record.y);
  if (record.z_stored > 0) put_float(record.z);
  if (record.u_stored > 0) put_float(record.u);
  if (record.v_stored > 0) put_float(record.v);
  if (record.weight_stored > 0) put_float(record.weight);
  for (int i = 0; i < extras.floats; ++i) put_float(record.extra_float[i]);
  const std::size_t floats_end = static_cast<std::size_t>(next - bytes);
  std::memcpy(next, record.extra_long, sizeof(int32_t) * static_cast<std::size_t>(extras.longs));
  return {extras, floats_end,
          floats_end + sizeof(int32_t) * static_cast<std::size_t>(extras.longs)};
}

// Whether the record holds that many extras; otherwise false after the reader's (the writer's)
// refusal on standard error.
bool extras_fit_for_reading(const extra_counts& extras);
bool extras_fit_for_writing(const extra_counts& extras);

// Of a record whose encoding ends at `extent`, `written` bytes reached the stream: returns 0 when
// it is whole, otherwise -1 after a message on standard error naming the first field cut short.
int16_t report_short_write(std::size_t written, const record_extent& extent);

// Whether the records of the layout decode without the record's state: w is rebuilt from a
// stored u and v, or not rebuilt at all. (A w rebuilt from a constant u or v rescales that
// constant in the record whenever u^2 + v^2 exceeds 1, so each record depends on the one before.)
inline bool decodes_without_state(const iaea_record_type& record) {
  return record.w_stored <= 0 || (record.u_stored > 0 && record.v_stored > 0);
}

}  // namespace record_codec

#endif
