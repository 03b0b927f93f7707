// Record layout and running statistics of a phase-space header, and the machine byte-order probe.
#include "iaea_header.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "library_messages.h"

namespace {

// Length in bytes of one particle record of this layout: the type byte and the energy, 4 bytes for
// each stored x, y, z, u, v and weight (w has no bytes of its own), 4 for each extra value.
int64_t derived_record_length(const int32_t* contents) {
  int64_t stored =
      int64_t{contents[0]} + contents[1] + contents[2] + contents[3] + contents[4] + contents[6];
  return 5 + 4 * stored + 4 * int64_t{contents[7]} + 4 * int64_t{contents[8]};
}

// Narrows a derived length into the int32 field; a length beyond the int32 range cannot be a real
// layout, so it saturates (and is refused by the caller when it checks the layout).
int32_t saturate_int32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The seven variables of a record in index order, as (value, stored flag) pairs.
struct variable_ref {
  float* value;
  int32_t* stored;
};

void record_variables(iaea_record_type* record, variable_ref (&out)[NUM_VARIABLES]) {
  out[0] = {&record->x, &record->x_stored};
  out[1] = {&record->y, &record->y_stored};
  out[2] = {&record->z, &record->z_stored};
  out[3] = {&record->u, &record->u_stored};
  out[4] = {&record->v, &record->v_stored};
  out[5] = {&record->w, &record->w_stored};
  out[6] = {&record->weight, &record->weight_stored};
}

}  // namespace

int iaea_header_type::set_record_contents(iaea_record_type* record) {
  if (record == nullptr) return -1;
  for (int32_t& entry : record_contents) entry = 0;
  for (float& constant : record_constant) constant = NO_CONSTANT;
  variable_ref variables[NUM_VARIABLES];
  record_variables(record, variables);
  for (int k = 0; k < NUM_VARIABLES; ++k) {
    if (*variables[k].stored > 0) {
      record_contents[k] = 1;
    } else {
      record_constant[k] = *variables[k].value;
    }
  }
  if (record->n_extra_float > 0) record_contents[7] = record->n_extra_float;
  if (record->n_extra_long > 0) record_contents[8] = record->n_extra_long;
  record_length = saturate_int32(derived_record_length(record_contents));
  return 0;
}

int iaea_header_type::get_record_contents(iaea_record_type* record) {
  if (record == nullptr) return -1;
  variable_ref variables[NUM_VARIABLES];
  record_variables(record, variables);
  for (int k = 0; k < NUM_VARIABLES; ++k) {
    if (record_contents[k] == 1) {
      *variables[k].stored = 1;
    } else {
      *variables[k].stored = 0;
      *variables[k].value = record_constant[k];
    }
  }
  // The record's arrays hold NUM_EXTRA_FLOAT and NUM_EXTRA_LONG values; a header asking for more
  // describes records this library cannot hold, and the record then carries no extras at all.
  // A negative count describes no record: the length it gives would cut each record short.
  const bool extras_fit = record_contents[7] >= 0 && record_contents[7] <= NUM_EXTRA_FLOAT &&
                          record_contents[8] >= 0 && record_contents[8] <= NUM_EXTRA_LONG;
  record->n_extra_float =
      static_cast<int16_t>(extras_fit && record_contents[7] > 0 ? record_contents[7] : 0);
  record->n_extra_long =
      static_cast<int16_t>(extras_fit && record_contents[8] > 0 ? record_contents[8] : 0);
  const int64_t length = derived_record_length(record_contents);
  record_length = saturate_int32(length);
  if (!extras_fit || length <= 0 || length > std::numeric_limits<int32_t>::max()) {
    library_messages::say(stdout, "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n");
    return -1;
  }
  return 0;
}

void iaea_header_type::initialize_counters() {
  read_indep_histories = 0;
  n_particles = 0;
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
    particle_count[t] = 0;
    sum_weight[t] = 0.0;
    max_energy[t] = 0.0;
    min_energy[t] = 32000.0;
    sum_energy[t] = 0.0;
    min_weight[t] = 32000.0;
    max_weight[t] = 0.0;
  }
  x_min = y_min = z_min = 32000.0;
  x_max = y_max = z_max = -32000.0;
}

int iaea_header_type::check_byte_order() {
  const float one = 1.0f;
  unsigned char bytes[sizeof one];
  std::memcpy(bytes, &one, sizeof one);
  if (bytes[0] == 0 && bytes[3] != 0) return 1234;
  if (bytes[0] != 0 && bytes[3] == 0) return 4321;
  library_messages::say(stdout, "\nERROR: indeterminate byte order");
  library_messages::say(stdout, "\n \t %x %x %x %x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return 0;
}
