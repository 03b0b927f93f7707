// Properties of an open source: counts, layout, constants, histories, header copies and listing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"
#include "text_conversions.h"

using iaea_sources::find_open_source;
using iaea_sources::open_source;
using library_messages::message_scope;

namespace {

// Value of file_type that marks an event generator source. Particle counts and maximum energy get
// special answers for it, and iaea_copy_header copies a different set of fields.
constexpr int32_t EVENT_GENERATOR = 1;

// Number of entries of a layout count that can be copied from an array of `capacity` entries.
int bounded_count(int32_t count, int capacity) {
  // Limits a count taken from a header before it is used as a loop bound. With capacity 7, a count
  // of -3 gives 0, 9 gives 7 and 4 stays 4.
  return count < 0 ? 0 : (count > capacity ? capacity : count);
}

}  // namespace

extern "C" {

void iaea_get_max_particles(const int32_t* source_id, const int32_t* type, int64_t* n_particles) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *n_particles = -1;
    return;
  }
  const iaea_header_type& header = *source.header;
  if (header.file_type == EVENT_GENERATOR)
    *n_particles = std::numeric_limits<int64_t>::max();
  else if (*type < 0)
    *n_particles = header.n_particles;
  else if (*type >= 1 && *type <= NUM_PARTICLE_TYPES)
    *n_particles = header.particle_count[*type - 1];
  else
    *n_particles = 0;
}

void iaea_get_maximum_energy(const int32_t* source_id, float* max_energy) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr || source.header->file_type == EVENT_GENERATOR) {
    *max_energy = -1.0f;
    return;
  }
  float largest = 0.0f;
  for (double type_max : source.header->max_energy)
    if (largest <= type_max) largest = to_float(type_max);
  *max_energy = largest;
}

void iaea_get_extra_numbers(const int32_t* source_id, int32_t* n_extra_float,
                            int32_t* n_extra_long) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *n_extra_float = -1;
    *n_extra_long = -1;
    return;
  }
  *n_extra_float = source.header->record_contents[7];
  *n_extra_long = source.header->record_contents[8];
}

void iaea_set_extra_numbers(const int32_t* source_id, const int32_t* n_extra_float,
                            const int32_t* n_extra_long) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) return;
  const int32_t floats = *n_extra_float;
  const int32_t longs = *n_extra_long;
  if (floats < 0 || floats > NUM_EXTRA_FLOAT || longs < 0 || longs > NUM_EXTRA_LONG) {
    library_messages::say(
        stdout,
        "\n ERROR: iaea_set_extra_numbers: %d extra floats and %d extra longs asked;"
        " a record holds 0 to %d of each\n",
        floats, longs, NUM_EXTRA_FLOAT);
    return;
  }
  source.header->record_contents[7] = floats;
  source.header->record_contents[8] = longs;
  source.header->get_record_contents(source.record);
}

void iaea_set_type_extralong_variable(const int32_t* source_id, const int32_t* index,
                                      int32_t* type) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *type = IAEA_NO_SOURCE;
    return;
  }
  if (*index < 0 || *index >= NUM_EXTRA_LONG) {
    *type = IAEA_ERR_INDEX;
    return;
  }
  if (*type < 0 || *type > IAEA_ILB1) {
    *type = IAEA_ERR_CODE;
    return;
  }
  source.header->extralong_type[*index] = *type;
}

void iaea_set_type_extrafloat_variable(const int32_t* source_id, const int32_t* index,
                                       int32_t* type) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *type = IAEA_NO_SOURCE;
    return;
  }
  if (*index < 0 || *index >= NUM_EXTRA_FLOAT) {
    *type = IAEA_ERR_INDEX;
    return;
  }
  if (*type < 0 || *type > IAEA_ZLAST) {
    *type = IAEA_ERR_CODE;
    return;
  }
  source.header->extrafloat_type[*index] = *type;
}

void iaea_get_type_extra_variables(const int32_t* source_id, int32_t* result,
                                   int32_t* extralong_types, int32_t* extrafloat_types) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  const iaea_header_type& header = *source.header;
  const int n_longs = bounded_count(header.record_contents[8], NUM_EXTRA_LONG);
  const int n_floats = bounded_count(header.record_contents[7], NUM_EXTRA_FLOAT);
  for (int i = 0; i < n_longs; ++i) extralong_types[i] = header.extralong_type[i];
  for (int i = 0; i < n_floats; ++i) extrafloat_types[i] = header.extrafloat_type[i];
  *result = 1;
}

void iaea_set_constant_variable(const int32_t* source_id, const int32_t* index, float* value) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *value = -1.0f;
    return;
  }
  if (*index < 0 || *index >= NUM_VARIABLES) {
    *value = -2.0f;
    return;
  }
  source.header->record_contents[*index] = 0;
  source.header->record_constant[*index] = *value;
  source.header->get_record_contents(source.record);
}

void iaea_get_constant_variable(const int32_t* source_id, const int32_t* index, float* value,
                                int32_t* result) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  *result = 0;
  if (*index < 0 || *index >= NUM_VARIABLES) {
    *result = IAEA_ERR_INDEX;
    return;
  }
  if (source.header->record_contents[*index] != 0) {
    *result = IAEA_ERR_STORED;
    return;
  }
  *value = source.header->record_constant[*index];
}

void iaea_get_used_original_particles(const int32_t* source_id, int64_t* n_indep_particles) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  *n_indep_particles = source.header == nullptr ? -1 : source.header->read_indep_histories;
}

void iaea_get_total_original_particles(const int32_t* source_id, int64_t* n_orig_particles) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  *n_orig_particles = source.header == nullptr ? -1 : source.header->orig_histories;
}

void iaea_set_total_original_particles(const int32_t* source_id, int64_t* n_orig_particles) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *n_orig_particles = -1;
    return;
  }
  source.header->orig_histories = *n_orig_particles;
}

void iaea_copy_header(const int32_t* source_id, const int32_t* destiny_id, int32_t* result) {
  const message_scope messages(source_id, destiny_id);
  const open_source from_source = find_open_source(source_id);
  const open_source to_source = find_open_source(destiny_id);
  if (from_source.header == nullptr || to_source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  *result = 1;
  if (from_source.header == to_source.header) return;
  const iaea_header_type& from = *from_source.header;
  iaea_header_type& to = *to_source.header;
  const auto copy_text = [](char* target, const char* text) {
    std::memcpy(target, text, BLOCK_TEXT_SIZE);
  };

  to.checksum = from.checksum;
  to.byte_order = from.byte_order;
  copy_text(to.coordinate_system_description, from.coordinate_system_description);
  if (from.file_type == EVENT_GENERATOR) {
    copy_text(to.input_file_for_event_generator, from.input_file_for_event_generator);
  } else {
    to.orig_histories = from.orig_histories;
    copy_text(to.machine_type, from.machine_type);
    copy_text(to.monte_carlo_code_version, from.monte_carlo_code_version);
    to.global_photon_energy_cutoff = from.global_photon_energy_cutoff;
    to.global_particle_energy_cutoff = from.global_particle_energy_cutoff;
    copy_text(to.transport_parameters, from.transport_parameters);
    copy_text(to.beam_name, from.beam_name);
    copy_text(to.field_size, from.field_size);
    copy_text(to.nominal_ssd, from.nominal_ssd);
    copy_text(to.variance_reduction_techniques, from.variance_reduction_techniques);
    copy_text(to.initial_source_description, from.initial_source_description);
    copy_text(to.mc_input_filename, from.mc_input_filename);
    copy_text(to.published_reference, from.published_reference);
    copy_text(to.authors, from.authors);
    copy_text(to.institution, from.institution);
    copy_text(to.link_validation, from.link_validation);
    copy_text(to.additional_notes, from.additional_notes);
  }
  // The record length follows the copy-to source's own layout, never the copied one, so that
  // its RECORD_LENGTH and CHECKSUM agree with its RECORD_CONTENTS.
  to.get_record_contents(to_source.record);
}

void iaea_print_header(const int32_t* source_id, int32_t* result) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  source.header->print_header();
  *result = 1;
}

}  // extern "C"
