// Readable listing of a header on standard output, with its particle and geometry statistics.
#include <cstring>

#include "g_format.h"
#include "header_keywords.h"
#include "iaea_header.h"

namespace {

// A text counts as given only when, among its first 15 characters, the first one that is not a
// blank exists and lies above the blank (so tabs, line breaks and control characters do not).
bool is_given(const char* text) { return std::strncmp(text, "               ", 15) > 0; }

// Gives printf the exact type that %llu expects. A negative count is not rejected but wraps modulo
// 2^64, so -1 would show as 18446744073709551615; most callers below therefore test for a positive
// value first.
unsigned long long as_unsigned(int64_t value) { return static_cast<unsigned long long>(value); }

// Indexed by the particle type number, in the same order as particle_count. Each entry is itself
// passed to printf as the format, so it must keep exactly one %llu.
constexpr const char* count_lines[NUM_PARTICLE_TYPES] = {"PHOTONS: %llu \n", "ELECTRONS: %llu \n",
                                                         "POSITRONS: %llu \n", "NEUTRONS: %llu \n",
                                                         "PROTONS: %llu \n"};

// These have no line break, because print_statistics continues the same line with the mean energy
// and the energy range.
constexpr const char* statistics_lines[NUM_PARTICLE_TYPES] = {
    " PHOTONS: %llu,", " ELECTRONS: %llu,", " POSITRONS: %llu,", " NEUTRONS: %llu,",
    " PROTONS: %llu,"};

}  // namespace

// Prints straight from the fields and changes none of them. Numbers and texts that were not given
// mostly leave out their whole line, so a missing line means "not set". The result is 0 on both
// ways out.
int iaea_header_type::print_header() {
  if (checksum == 0) std::printf("\n NEW PHASE SPACE FILE WILL BE CREATED\n");
  std::printf("\n\nIAEA_INDEX: %i\n", iaea_index);
  std::printf("TITLE: %s \n", title);
  // The type is tested against each known value, so any other file_type prints no type line at
  // all.
  if (file_type == 0) std::printf("FILE TYPE: PHASESPACE \n");
  if (file_type == 1) std::printf("FILE TYPE: GENERATOR \n");
  if (checksum > 0) std::printf("CHECKSUM: %llu\n", as_unsigned(checksum));
  std::printf("RECORD LENGTH: %i\n", record_length);
  if (byte_order > 0) std::printf("BYTE ORDER: %i\n", byte_order);

  std::printf("\nRECORD_CONTENTS:\n");
  // Variables are numbered from 1 in the listing but from 0 in the array: record_contents[2] == 0
  // is reported as variable 3. The constant values further down use the same numbering.
  for (int i = 0; i < NUM_VARIABLES; ++i) {
    if (record_contents[i] == 0) std::printf(" // Variable %1i is constant\n", i + 1);
  }
  if (record_contents[7] > 0) {
    std::printf(" // %1i extra FLOAT variable(s) defined\n", record_contents[7]);
  }
  // The declared count is printed as it stands, but the loop also stops at the array size. Without
  // that second bound, a header filled in with too large a count would be read past the end of
  // extrafloat_type.
  for (int i = 0; i < record_contents[7] && i < NUM_EXTRA_FLOAT; ++i) {
    // A code for which meaning_of returns null gets no line, so fewer lines than the declared
    // count may follow.
    if (const char* meaning = meaning_of(extrafloat_meanings, extrafloat_type[i]))
      std::printf(" // %s stored in the extrafloat array [%2i] \n", meaning, i);
  }
  if (record_contents[8] > 0) {
    std::printf(" // %1i extra LONG variable(s) defined\n", record_contents[8]);
  }
  for (int i = 0; i < record_contents[8] && i < NUM_EXTRA_LONG; ++i) {
    if (const char* meaning = meaning_of(extralong_meanings, extralong_type[i]))
      std::printf(" // %s stored in the extralong array [%2i] \n", meaning, i);
  }

  std::printf("\nRECORD_CONSTANT:\n");
  for (int i = 0; i < NUM_VARIABLES; ++i) {
    if (record_contents[i] <= 0) {
      std::printf(" %8.4f // Constant variable # %1i\n", static_cast<double>(record_constant[i]),
                  i + 1);
    }
  }
  std::printf("\n");

  if (is_given(coordinate_system_description)) {
    std::printf("\nCOORDINATE_SYSTEM_DESCRIPTION: \n%s\n", coordinate_system_description);
  }
  // Leaves before the machine, cutoff and descriptive texts as well as the counts, so nothing
  // below this point is shown for a generator.
  if (file_type == 1) {
    // An event generator has no particle counts and no statistics to show.
    std::printf("INPUT FILE for event generator: %s \n", input_file_for_event_generator);
    return 0;
  }

  std::printf("\n");
  std::printf("NUMBER OF PRIMARY PARTICLES: %llu \n", as_unsigned(orig_histories));
  std::printf("PARTICLES: %llu \n", as_unsigned(n_particles));
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
    if (particle_count[t] > 0) std::printf(count_lines[t], as_unsigned(particle_count[t]));
  }
  std::printf("\n");

  if (is_given(machine_type)) std::printf("MACHINE_TYPE: %s\n", machine_type);
  if (is_given(monte_carlo_code_version)) {
    std::printf("MONTE_CARLO_CODE_VERSION: %s \n", monte_carlo_code_version);
  }
  std::printf("GLOBAL_PHOTON_ENERGY_CUTOFF: %8.5f \n",
              static_cast<double>(global_photon_energy_cutoff));
  std::printf("GLOBAL_PARTICLE_ENERGY_CUTOFF: %8.5f \n",
              static_cast<double>(global_particle_energy_cutoff));
  std::printf("\n");

  // The order of the rows is the order of printing. Each format takes exactly one %s, and the text
  // pointers refer to the header's own fields, so the table must not outlive this call.
  const struct {
    const char* format;
    const char* text;
  } optional_texts[] = {
      {"\nTRANSPORT_PARAMETERS:\n%s\n", transport_parameters},
      {"BEAM_NAME: %s\n", beam_name},
      {"FIELD_SIZE: %s\n", field_size},
      {"NOMINAL_SSD: %s\n", nominal_ssd},
      {"VARIANCE_REDUCTION_TECHNIQUES:\n%s\n", variance_reduction_techniques},
      {"INITIAL_SOURCE_DESCRIPTION: \n%s\n", initial_source_description},
      {"MC_INPUT_FILENAME: %s\n", mc_input_filename},
      {"PUBLISHED_REFERENCE: \n%s\n", published_reference},
      {"AUTHORS: \n%s\n", authors},
      {"INSTITUTION: \n%s\n", institution},
      {"LINK_VALIDATION: \n%s\n", link_validation},
      {"ADDITIONAL_NOTES: \n%s\n", additional_notes},
  };
  for (const auto& block : optional_texts) {
    if (is_given(block.text)) std::printf(block.format, block.text);
  }

  print_statistics();
  return 0;
}

// Expects sum_energy to hold the weighted sum, not the mean that read_particle_statistics leaves
// there. With a weight of 200 and a mean of 1.5 the sum is 300 and <E> prints as 1.5; called
// before the mean is weighted again, it would print 0.0075.
void iaea_header_type::print_statistics() {
  std::printf("\n *************************************** \n");
  std::printf("           IAEA PHSP STATISTICS          \n");
  std::printf(" *************************************** \n");
  std::printf("\n Number of primary particles: %llu\n", as_unsigned(orig_histories));
  std::printf(" Number of statistically independent histories read so far %llu\n",
              as_unsigned(read_indep_histories));
  std::printf(" Total number of particles: %llu\n\n", as_unsigned(n_particles));

  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
    if (particle_count[t] <= 0) continue;
    std::printf(statistics_lines[t], as_unsigned(particle_count[t]));
    // Avoids a division by zero: a type with particles but no positive total weight is listed
    // without <E>, while the rest of its lines still appear.
    if (sum_weight[t] > 0) {
      std::printf(" <E> = %s,", g_format(sum_energy[t] / sum_weight[t], 10, 4).c_str());
    }
    std::printf("  Min.KE = %s, Max.KE = %s\n", g_format(min_energy[t], 10, 4).c_str(),
                g_format(max_energy[t], 10, 4).c_str());
    std::printf("  Total Weight = %s \n", g_format(sum_weight[t], 15, 6).c_str());
    std::printf("  Min.Weight = %s, Max.Weight = %s\n\n", g_format(min_weight[t], 12, 6).c_str(),
                g_format(max_weight[t], 12, 6).c_str());
  }

  std::printf(" GEOMETRY STATISTICS\n");
  // Each row ties a coordinate's stored flag to both ways of showing it. Keep the flag, limits and
  // constant of one axis together when editing.
  const struct {
    int32_t flag;
    const char* range_format;
    double minimum, maximum;
    const char* constant_format;
    float constant;
  } coordinates[3] = {
      {record_contents[0], "  %7.3f < X coordinate < %7.3f\n", x_min, x_max,
       "  X (constant) = %7.3f", record_constant[0]},
      {record_contents[1], "  %7.3f < Y coordinate < %7.3f\n", y_min, y_max,
       "  Y (constant) = %7.3f", record_constant[1]},
      {record_contents[2], "  %7.3f < Z coordinate < %7.3f\n", z_min, z_max,
       "  Z (constant) = %7.3f", record_constant[2]},
  };
  for (const auto& c : coordinates) {
    // Only a flag of exactly 1 selects the range, the same test that read_geometry_statistics uses
    // before it reads a row; for any other value the limits are ignored and the constant is shown.
    if (c.flag == 1) {
      std::printf(c.range_format, c.minimum, c.maximum);
    } else {
      std::printf(c.constant_format, static_cast<double>(c.constant));
    }
  }
  // The leading line break also ends the line of a constant coordinate, whose format has none.
  std::printf("\n *************************************** \n\n");
}
