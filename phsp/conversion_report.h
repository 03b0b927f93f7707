// What a conversion did not carry over, gathered from its reader and writer, as text or JSON.
#ifndef KARDEL_PHSP_CONVERSION_REPORT_H
#define KARDEL_PHSP_CONVERSION_REPORT_H

#include <cstdint>
#include <map>
#include <string>

namespace conversion_report {

// The facts of one conversion. Counts are of particles unless a name says values.
struct facts {
  // Particles.
  int64_t particles_read = 0;     // the input's particles taken (skipped ones included)
  int64_t particles_written = 0;  // the output's particles
  std::map<int32_t, int64_t> skipped_pdgcodes;  // pdgcodes outside the five types, per code
  int64_t skipped_neutrons = 0;                 // no place in the output
  int64_t skipped_protons = 0;
  int64_t skipped_both_charge_bits = 0;           // an EGS LATCH with bits 29 and 30: no type
  std::map<int32_t, int64_t> skipped_type_codes;  // TOPAS Limited: type numbers outside 1 to 5
  // Fields dropped.
  int64_t extra_float_values_dropped = 0;
  int64_t extra_long_values_dropped = 0;
  int64_t times_dropped = 0;          // particles with a time other than 0
  int64_t polarisations_dropped = 0;  // particles with a polarisation other than 0
  int64_t userflags_dropped = 0;      // particles whose user flags no convention names
  int64_t columns_dropped = 0;        // TOPAS: columns of the file that map to nothing
  bool z_dropped = false;             // the one z of every particle, not written
  float dropped_z = 0.0f;
  int64_t negative_weights = 0;  // written as their magnitude
  // Values rounded.
  int64_t doubles_rounded = 0;              // float64 values changed by float32 rounding
  int64_t kinetic_energies_rounded = 0;     // the total energy's float gives another one
  int64_t energies_below_rest_mass = 0;     // e-/e+ of a total energy below the rest mass: 0
  int64_t directions_beyond_unit = 0;       // u^2 + v^2 above 1: w set to 0
  int64_t directions_rescaled = 0;          // u^2 + v^2 above 1: u, v scaled onto 1, w 0
  bool histories_fraction_rounded = false;  // NINCPHSP not whole, rounded to the nearest
  bool orig_histories_rounded = false;      // the count written as float32 is not exact
  bool photon_count_disagrees = false;      // NPHOTPHSP is not the photons read
  // History structure.
  int64_t histories_lost = 0;                 // begun by skipped particles with none kept after
  int64_t histories_passed_on = 0;            // kept particles that start a history only for that
  int64_t histories_merged = 0;               // new histories folded into another one
  int64_t history_starts_lost = 0;            // starts the output's user flags do not hold
  bool each_particle_starts_history = false;  // the input does not tell where histories begin
  bool history_structure_lost = false;        // the input's user flags do not tell it either
  // The original histories of the output, -1 when not known.
  int64_t orig_histories = -1;

  int64_t particles_skipped() const;
  // Whether any fact above says something was lost (the counts read and written aside).
  bool anything_lost() const;
};

// One line per fact that is not zero, or the one line "nothing lost"; each line ends in '\n'.
std::string text(const facts& report);
// One JSON object, the keys of iaea_phsp(3), on one line without a newline. TOPAS's directions
// scaled onto the unit circle count in directions_beyond_unit too, as its first callers read it.
std::string json(const facts& report);

// A count in decimal; "1 thing" or "n things".
std::string number(int64_t value);
std::string counted(int64_t n, const char* one, const char* many);

// Copies `text` into a caller's buffer of `capacity` bytes (1 or more), the NUL included, and
// sets *length to the whole text's length without it. Returns whether the text was cut.
bool copy_out(const std::string& text, char* into, int64_t capacity, int64_t* length);

}  // namespace conversion_report

#endif
