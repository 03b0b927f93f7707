// One particle between a decoded record and a caller: how a record is handed out (the header's
// constants for what it does not store, the history status) and how a caller's particle is taken
// into the record to be written.
#ifndef KARDEL_PHSP_RECORD_HANDOUT_H
#define KARDEL_PHSP_RECORD_HANDOUT_H

#include <cstdint>

#include "iaea_header.h"
#include "iaea_phsp_bulk.h"
#include "iaea_record.h"
#include "record_codec.h"

namespace record_codec {

// How an open source hands its particles out, worked out once for a call or a batch: the
// header's constants for what the records do not store, and which extra long (the last of those
// that have the code) carries the incremental history number.
struct handout_plan {
  const float* constant;  // the header's, NUM_VARIABLES of them
  int history_long;       // -1: none
  extra_counts extras;

  handout_plan(const iaea_header_type& header, const extra_counts& counts)
      : constant(header.record_constant), extras(counts) {
    history_long = -1;
    for (int i = 0; i < counts.longs; ++i)
      if (header.extralong_type[i] == 1) history_long = i;
  }
  // The same for a layout held apart from any source: its constants and its extra long codes.
  handout_plan(const float* constants, const int32_t* extralong_types, const extra_counts& counts)
      : constant(constants), extras(counts) {
    history_long = -1;
    for (int i = 0; i < counts.longs; ++i)
      if (extralong_types[i] == 1) history_long = i;
  }
};

inline float take(int32_t stored, float from_record, float constant) {
  return stored > 0 ? from_record : constant;
}

// The history status of the particle decoded into `record`: 1 or 0, or the incremental history
// number, which then also becomes the record's new_history (and so what the statistics count).
inline int32_t history_status(iaea_record_type& record, const handout_plan& plan) {
  if (plan.history_long < 0) return record.new_history > 0 ? 1 : 0;
  record.new_history = record.extra_long[plan.history_long];
  return record.new_history;
}

// Hands the particle decoded into `record` out: the header's constants for what is not stored,
// the extras as many as the layout holds, into the first entry of each column but the history.
// Changes nothing but the outputs.
inline void hand_out(const iaea_record_type& record, const handout_plan& plan,
                     const iaea_bulk::particle_columns& out) {
  // Everything is loaded before the first store: the outputs could alias the record for all the
  // compiler knows, and would make it load each field afresh.
  const float* constant = plan.constant;
  const int32_t type = record.particle;
  const float energy = record.energy;
  const float x = take(record.x_stored, record.x, constant[0]);
  const float y = take(record.y_stored, record.y, constant[1]);
  const float z = take(record.z_stored, record.z, constant[2]);
  const float u = take(record.u_stored, record.u, constant[3]);
  const float v = take(record.v_stored, record.v, constant[4]);
  const float w = take(record.w_stored, record.w, constant[5]);
  const float weight = take(record.weight_stored, record.weight, constant[6]);
  *out.type = type;
  *out.energy = energy;
  *out.x = x;
  *out.y = y;
  *out.z = z;
  *out.u = u;
  *out.v = v;
  *out.w = w;
  *out.weight = weight;
  for (int i = 0; i < plan.extras.floats; ++i) out.extra_floats[i] = record.extra_float[i];
  for (int i = 0; i < plan.extras.longs; ++i) out.extra_longs[i] = record.extra_long[i];
}

// The particle that put_particle writes, set into `record`: variables that are not stored keep
// the header's constants that the layout put there, the extras are taken as many as it holds.
inline void take_in(iaea_record_type& record, const extra_counts& extras, int32_t history_status,
                    int32_t type, const float* energy, const float* weight, const float* x,
                    const float* y, const float* z, const float* u, const float* v, const float* w,
                    const float* extra_floats, const int32_t* extra_longs) {
  record.new_history = history_status > 0 ? history_status : 0;
  record.particle = static_cast<int16_t>(type);
  record.energy = *energy;
  if (record.weight_stored > 0) record.weight = *weight;
  if (record.x_stored > 0) record.x = *x;
  if (record.y_stored > 0) record.y = *y;
  if (record.z_stored > 0) record.z = *z;
  if (record.u_stored > 0) record.u = *u;
  if (record.v_stored > 0) record.v = *v;
  if (record.w_stored > 0) record.w = *w;
  for (int i = 0; i < extras.floats; ++i) record.extra_float[i] = extra_floats[i];
  for (int i = 0; i < extras.longs; ++i) record.extra_long[i] = extra_longs[i];
}

}  // namespace record_codec

#endif
