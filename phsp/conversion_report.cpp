// The loss report of a conversion in plain words, one line a fact, and as one JSON object.
#include "conversion_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace conversion_report {

namespace {

constexpr std::size_t FLOAT_TEXT_BYTES = 32;  // room for any float printed as %.9g

// A float as the shortest text that reads back to it; JSON has no NaN or infinity: null.
std::string float_text(float value, bool json) {
  if (json && !std::isfinite(value)) return "null";
  char text[FLOAT_TEXT_BYTES];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string particles(int64_t n) { return counted(n, "particle", "particles"); }

const char* yes_no(bool value) { return value ? "true" : "false"; }

// {"code": count, ...} of a map of codes.
std::string codes_object(const std::map<int32_t, int64_t>& counts) {
  std::string out = "{";
  for (const auto& [code, n] : counts)
    out += (out.size() > 1 ? ", \"" : "\"") + std::to_string(code) + "\": " + number(n);
  return out + "}";
}

}  // namespace

std::string number(int64_t value) { return std::to_string(value); }

std::string counted(int64_t n, const char* one, const char* many) {
  return number(n) + " " + (n == 1 ? one : many);
}

int64_t facts::particles_skipped() const {
  int64_t n = skipped_neutrons + skipped_protons + skipped_both_charge_bits;
  for (const auto& entry : skipped_pdgcodes) n += entry.second;
  for (const auto& entry : skipped_type_codes) n += entry.second;
  return n;
}

bool facts::anything_lost() const {
  return particles_skipped() != 0 || extra_float_values_dropped != 0 ||
         extra_long_values_dropped != 0 || times_dropped != 0 || polarisations_dropped != 0 ||
         userflags_dropped != 0 || columns_dropped != 0 || directions_rescaled != 0 || z_dropped ||
         negative_weights != 0 || doubles_rounded != 0 || kinetic_energies_rounded != 0 ||
         energies_below_rest_mass != 0 || directions_beyond_unit != 0 ||
         histories_fraction_rounded || orig_histories_rounded || photon_count_disagrees ||
         histories_lost != 0 || histories_passed_on != 0 || histories_merged != 0 ||
         history_starts_lost != 0 || each_particle_starts_history || history_structure_lost;
}

std::string text(const facts& r) {
  if (!r.anything_lost()) return "nothing lost\n";
  std::vector<std::string> lines;
  auto add = [&lines](int64_t n, const std::string& line) {
    if (n != 0) lines.push_back(line);
  };
  for (const auto& [pdgcode, n] : r.skipped_pdgcodes)
    add(n, particles(n) + " skipped: pdg code " + std::to_string(pdgcode));
  for (const auto& [type, n] : r.skipped_type_codes)
    add(n, particles(n) + " skipped: type " + std::to_string(type));
  add(r.skipped_neutrons, particles(r.skipped_neutrons) + " skipped: neutron");
  add(r.skipped_protons, particles(r.skipped_protons) + " skipped: proton");
  add(r.skipped_both_charge_bits,
      particles(r.skipped_both_charge_bits) + " skipped: LATCH with both charge bits");
  add(r.extra_float_values_dropped,
      counted(r.extra_float_values_dropped, "extra float value", "extra float values") +
          " dropped");
  add(r.extra_long_values_dropped,
      counted(r.extra_long_values_dropped, "extra long value", "extra long values") + " dropped");
  add(r.times_dropped, "time dropped from " + particles(r.times_dropped));
  add(r.polarisations_dropped, "polarisation dropped from " + particles(r.polarisations_dropped));
  add(r.userflags_dropped, "user flags dropped from " + particles(r.userflags_dropped));
  add(r.columns_dropped, counted(r.columns_dropped, "column", "columns") + " of the input dropped");
  add(r.z_dropped, "z dropped: every particle lies at z = " + float_text(r.dropped_z, false));
  add(r.negative_weights,
      "negative weight written as its magnitude for " + particles(r.negative_weights));
  add(r.doubles_rounded,
      counted(r.doubles_rounded, "double value", "double values") + " rounded to float");
  add(r.kinetic_energies_rounded, "kinetic energy rounded through the total energy for " +
                                      particles(r.kinetic_energies_rounded));
  add(r.energies_below_rest_mass,
      "kinetic energy below the rest mass set to 0 for " + particles(r.energies_below_rest_mass));
  add(r.directions_beyond_unit,
      "u^2 + v^2 above 1, w set to 0 for " + particles(r.directions_beyond_unit));
  add(r.directions_rescaled, "u^2 + v^2 above 1, u and v scaled onto 1 and w set to 0 for " +
                                 particles(r.directions_rescaled));
  add(r.histories_fraction_rounded, "NINCPHSP not a whole number: rounded to the nearest");
  add(r.orig_histories_rounded,
      "ORIG_HISTORIES " + number(r.orig_histories) + " rounded past float32's exact range");
  add(r.photon_count_disagrees, "NPHOTPHSP is not the number of photons read");
  add(r.histories_lost, counted(r.histories_lost, "history", "histories") +
                            " lost with the particles skipped at the end");
  add(r.histories_passed_on, "history start passed on to " + particles(r.histories_passed_on) +
                                 " after particles skipped");
  add(r.histories_merged,
      counted(r.histories_merged, "history merged into another", "histories merged into others"));
  add(r.history_starts_lost,
      counted(r.history_starts_lost, "history start", "history starts") + " not written");
  add(r.each_particle_starts_history,
      "history structure unknown: each particle taken as "
      "starting a history");
  add(r.history_structure_lost,
      "history structure lost: the user flags do not mark history "
      "starts");
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string json(const facts& r) {
  std::string out = "{";
  bool first = true;
  auto key = [&out, &first](const char* name) {
    out += first ? "\"" : ", \"";
    out += name;
    out += "\": ";
    first = false;
  };
  auto count = [&](const char* name, int64_t value) {
    key(name);
    out += number(value);
  };
  auto flag = [&](const char* name, bool value) {
    key(name);
    out += yes_no(value);
  };
  flag("nothing_lost", !r.anything_lost());
  count("particles_read", r.particles_read);
  count("particles_written", r.particles_written);
  count("particles_skipped", r.particles_skipped());
  key("skipped_pdgcodes");
  out += codes_object(r.skipped_pdgcodes);
  count("skipped_neutrons", r.skipped_neutrons);
  count("skipped_protons", r.skipped_protons);
  count("skipped_both_charge_bits", r.skipped_both_charge_bits);
  key("skipped_type_codes");
  out += codes_object(r.skipped_type_codes);
  count("extra_floats_dropped", r.extra_float_values_dropped);
  count("extra_longs_dropped", r.extra_long_values_dropped);
  count("times_dropped", r.times_dropped);
  count("polarisations_dropped", r.polarisations_dropped);
  count("userflags_dropped", r.userflags_dropped);
  count("columns_dropped", r.columns_dropped);
  flag("z_dropped", r.z_dropped);
  key("dropped_z");
  out += r.z_dropped ? float_text(r.dropped_z, true) : "null";
  count("negative_weights", r.negative_weights);
  count("doubles_rounded", r.doubles_rounded);
  count("kinetic_energies_rounded", r.kinetic_energies_rounded);
  count("energies_below_rest_mass", r.energies_below_rest_mass);
  // TOPAS's directions scaled onto the unit circle are directions beyond it too.
  count("directions_beyond_unit", r.directions_beyond_unit + r.directions_rescaled);
  count("directions_rescaled", r.directions_rescaled);
  flag("histories_fraction_rounded", r.histories_fraction_rounded);
  flag("orig_histories_rounded", r.orig_histories_rounded);
  flag("photon_count_disagrees", r.photon_count_disagrees);
  count("histories_lost", r.histories_lost);
  count("histories_passed_on", r.histories_passed_on);
  count("histories_merged", r.histories_merged);
  count("history_starts_lost", r.history_starts_lost);
  flag("each_particle_starts_history", r.each_particle_starts_history);
  flag("history_structure_lost", r.history_structure_lost);
  count("orig_histories", r.orig_histories);
  out += "}";
  return out;
}

bool copy_out(const std::string& text, char* into, int64_t capacity, int64_t* length) {
  *length = static_cast<int64_t>(text.size());
  const std::size_t room = static_cast<std::size_t>(capacity - 1);
  const std::size_t n = std::min(room, text.size());
  std::memcpy(into, text.data(), n);
  into[n] = '\0';
  return n < text.size();
}

}  // namespace conversion_report
