// iaea-phsp info: the header of a phase space in plain words, or as one JSON object.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// The lines of a header text, each without its trailing blanks; blank lines left out. The text
// ends at its first NUL, if it holds one.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char* c = text.c_str();; ++c) {
    if (*c == '\n' || *c == '\0') {
      const std::size_t end = line.find_last_not_of(" \t\r");
      if (end != std::string::npos) lines.push_back(line.substr(0, end + 1));
      line.clear();
      if (*c == '\0') break;
    } else {
      line += *c;
    }
  }
  return lines;
}

// Puts a newline before each line but the first, so no lines give an empty string. The test for
// the first line looks at whether the output is still empty, which holds because text_lines
// returns no empty line.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// The header keeps its statistics to float precision: JSON shows the shortest decimal that reads
// back as the same float, 19.9947 and not 19.994699478149414.
double shortest(double value) {
  const float single = static_cast<float>(value);
  // A value that is no exact float, such as the double 0.1, is returned untouched, since going
  // through float would change it. Infinities and NaN are returned as they are too.
  if (!std::isfinite(single) || static_cast<double>(single) != value) return value;
  char text[32];
  // to_chars without a precision writes the shortest digits that read back as the same float, and
  // no terminator; the last byte of the buffer is held back for the NUL that strtod needs.
  const auto [end, error] = std::to_chars(text, text + sizeof text - 1, single);
  if (error != std::errc()) return value;
  *end = '\0';
  // The result is the double nearest to the short decimal, in general not equal to value but
  // rounding to the same float. The JSON writer then prints that double with the same few digits.
  return std::strtod(text, nullptr);
}

// Up to six significant digits for the plain text: 1234567 becomes 1.23457e+06. The JSON output
// uses shortest instead, which loses no float precision.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The descriptive texts of a header by keyword, and the names info shows them under, in one order.
constexpr const char* text_keywords[] = {"MACHINE_TYPE",
                                         "MONTE_CARLO_CODE_VERSION",
                                         "TRANSPORT_PARAMETERS",
                                         "COORDINATE_SYSTEM_DESCRIPTION",
                                         "BEAM_NAME",
                                         "FIELD_SIZE",
                                         "NOMINAL_SSD",
                                         "MC_INPUT_FILENAME",
                                         "VARIANCE_REDUCTION_TECHNIQUES",
                                         "INITIAL_SOURCE_DESCRIPTION",
                                         "PUBLISHED_REFERENCE",
                                         "AUTHORS",
                                         "INSTITUTION",
                                         "LINK_VALIDATION",
                                         "ADDITIONAL_NOTES",
                                         "INPUT_FILE_FOR_EVENT_GENERATOR"};
constexpr const char* text_names[] = {
    "machine type",       "Monte Carlo code", "transport parameters", "coordinate system",
    "beam name",          "field size",       "nominal SSD",          "MC input file",
    "variance reduction", "initial source",   "published reference",  "authors",
    "institution",        "link validation",  "additional notes",     "event generator input"};
constexpr int n_texts = sizeof text_names / sizeof text_names[0];
static_assert(sizeof text_keywords / sizeof text_keywords[0] == n_texts, "a name for each text");

constexpr int n_coordinates = 3;  // x, y and z, in cm, lead the variables

// What info shows of a phase space: the header's numbers, its title and texts, its layout.
struct shown_header {
  iaea_header_info numbers;
  std::string title;
  std::string texts[n_texts];
  layout records;

  explicit shown_header(const source& in)
      : numbers(in.info()), title(in.text("TITLE")), records(layout::of(numbers)) {
    for (int i = 0; i < n_texts; ++i) texts[i] = in.text(text_keywords[i]);
  }
};

// The header's statistics of type t are shown only for a type with particles and a weight sum.
bool has_statistics(const iaea_header_info& h, int t) {
  return h.particle_count[t] > 0 && h.sum_weight[t] != 0;
}

bool has_range(const iaea_header_info& h, int c) {
  const double low[3] = {h.x_min, h.y_min, h.z_min}, high[3] = {h.x_max, h.y_max, h.z_max};
  return h.stored[c] == 1 && low[c] <= high[c];
}

void range_of(const iaea_header_info& h, int c, double& low, double& high) {
  const double lows[3] = {h.x_min, h.y_min, h.z_min}, highs[3] = {h.x_max, h.y_max, h.z_max};
  low = lows[c];
  high = highs[c];
}

// The name is padded to 24 columns, the width that print_text and the statistics table also use. A
// longer name is not cut but pushes its value to the right.
void print_field(const char* name, const std::string& value) {
  std::printf("%-24s%s\n", name, value.c_str());
}

// A text of several lines: the first beside the name, the others below it, aligned.
void print_text(const char* name, const std::vector<std::string>& lines) {
  // No lines print nothing at all, so an empty title or text leaves no row with a bare name.
  for (std::size_t i = 0; i < lines.size(); ++i)
    std::printf("%-24s%s\n", i == 0 ? name : "", lines[i].c_str());
}

void print_plain(const std::string& name, const shown_header& shown, int64_t header_bytes,
                 int64_t particle_bytes) {
  const iaea_header_info& h = shown.numbers;
  const layout& l = shown.records;
  print_field("phase space", name);
  print_text("title", text_lines(shown.title));
  print_field("IAEA index", std::to_string(h.iaea_index));
  print_field("file type", h.file_type == IAEA_EVENT_GENERATOR ? "event generator" : "phase space");
  print_field("byte order", std::to_string(h.byte_order) + " (this machine " +
                                std::to_string(h.machine_byte_order) + ")");
  print_field("record length", std::to_string(h.record_length) + " bytes");
  std::string stored, constants;
  for (int k = 0; k < n_variables; ++k) {
    if (l.stored[k])
      stored += (stored.empty() ? "" : " ") + std::string(variable_names[k]);
    else
      constants += (constants.empty() ? "" : ", ") + std::string(variable_names[k]) + " = " +
                   number(l.constant[k]) + (k < n_coordinates ? " cm" : "");
  }
  print_field("stored variables", stored.empty() ? "none" : stored);
  print_field("constants", constants.empty() ? "none" : constants);
  print_field("extra floats", std::to_string(l.n_extra_float));
  for (int i = 0; i < l.n_extra_float; ++i)
    print_field(("  extra float " + std::to_string(i)).c_str(),
                extrafloat_meaning(l.extrafloat_type[i]));
  print_field("extra longs", std::to_string(l.n_extra_long));
  for (int i = 0; i < l.n_extra_long; ++i)
    print_field(("  extra long " + std::to_string(i)).c_str(),
                extralong_meaning(l.extralong_type[i]));
  print_field("particles", std::to_string(h.n_particles));
  for (int t = 0; t < n_types; ++t)
    print_field(("  " + std::string(type_names[t]) + "s").c_str(),
                std::to_string(h.particle_count[t]));
  print_field("original histories", std::to_string(h.orig_histories));
  print_field("photon energy cutoff", number(h.photon_energy_cutoff) + " MeV");
  print_field("particle energy cutoff", number(h.particle_energy_cutoff) + " MeV");
  bool any = false;
  for (int t = 0; t < n_types; ++t) any = any || has_statistics(h, t);
  if (any) {
    // The weights have no unit; the mean energy is the header's weighted one.
    std::printf("statistics              %12s %12s %12s %12s %12s %12s\n", "weight sum",
                "min weight", "max weight", "mean energy", "min energy", "max energy");
    std::printf("  %-22s%12s %12s %12s %12s\n", "energies in MeV", "", "", "", "(weighted)");
    for (int t = 0; t < n_types; ++t) {
      if (!has_statistics(h, t)) continue;
      std::printf("  %-22s%12g %12g %12g %12g %12g %12g\n",
                  (std::string(type_names[t]) + "s").c_str(), h.sum_weight[t], h.min_weight[t],
                  h.max_weight[t], h.sum_energy[t] / h.sum_weight[t], h.min_energy[t],
                  h.max_energy[t]);
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (!has_range(h, c)) continue;
    double low, high;
    range_of(h, c, low, high);
    print_field(("range of " + std::string(variable_names[c])).c_str(),
                number(low) + " to " + number(high) + " cm");
  }
  for (int i = 0; i < n_texts; ++i) print_text(text_names[i], text_lines(shown.texts[i]));
  print_field("header file", std::to_string(header_bytes) + " bytes");
  print_field("particle file",
              std::to_string(particle_bytes) + " bytes, CHECKSUM " + std::to_string(h.checksum));
}

nlohmann::json json_of(const std::string& name, const shown_header& shown, int64_t header_bytes,
                       int64_t particle_bytes) {
  using nlohmann::json;
  const iaea_header_info& h = shown.numbers;
  const layout& l = shown.records;
  json j;
  j["name"] = name;
  j["title"] = joined(text_lines(shown.title));
  j["iaea_index"] = h.iaea_index;
  j["file_type"] = h.file_type == IAEA_EVENT_GENERATOR ? "event generator" : "phase space";
  j["byte_order"] = h.byte_order;
  j["machine_byte_order"] = h.machine_byte_order;
  j["record_length"] = h.record_length;
  json variables = json::object();
  for (int k = 0; k < n_variables; ++k) {
    if (l.stored[k])
      variables[variable_names[k]] = "stored";
    else
      variables[variable_names[k]] = shortest(l.constant[k]);
  }
  j["variables"] = variables;
  json floats = json::array(), longs = json::array();
  for (int i = 0; i < l.n_extra_float; ++i)
    floats.push_back(
        {{"code", l.extrafloat_type[i]}, {"meaning", extrafloat_meaning(l.extrafloat_type[i])}});
  for (int i = 0; i < l.n_extra_long; ++i)
    longs.push_back(
        {{"code", l.extralong_type[i]}, {"meaning", extralong_meaning(l.extralong_type[i])}});
  j["extra_floats"] = floats;
  j["extra_longs"] = longs;
  j["particles"] = h.n_particles;
  json counts = json::object(), statistics = json::object(), ranges = json::object();
  for (int t = 0; t < n_types; ++t) {
    counts[type_names[t]] = h.particle_count[t];
    if (!has_statistics(h, t)) continue;
    statistics[type_names[t]] = {{"weight", shortest(h.sum_weight[t])},
                                 {"min_weight", shortest(h.min_weight[t])},
                                 {"max_weight", shortest(h.max_weight[t])},
                                 {"mean_energy", shortest(h.sum_energy[t] / h.sum_weight[t])},
                                 {"min_energy", shortest(h.min_energy[t])},
                                 {"max_energy", shortest(h.max_energy[t])}};
  }
  for (int c = 0; c < 3; ++c) {
    if (!has_range(h, c)) continue;
    double low, high;
    range_of(h, c, low, high);
    ranges[variable_names[c]] = {shortest(low), shortest(high)};
  }
  j["counts"] = counts;
  j["orig_histories"] = h.orig_histories;
  j["photon_energy_cutoff"] = shortest(h.photon_energy_cutoff);
  j["particle_energy_cutoff"] = shortest(h.particle_energy_cutoff);
  j["statistics"] = statistics;
  j["ranges"] = ranges;
  json texts = json::object();
  for (int i = 0; i < n_texts; ++i) {
    const std::vector<std::string> lines = text_lines(shown.texts[i]);
    if (!lines.empty()) texts[text_names[i]] = joined(lines);
  }
  j["texts"] = texts;
  j["header_file_bytes"] = header_bytes;
  j["particle_file_bytes"] = particle_bytes;
  j["checksum"] = h.checksum;
  return j;
}

}  // namespace

// Each phase space in turn: a name that cannot be opened gets its message on standard error and
// the others are still shown. With several names each block of text is headed by its name, and
// the JSON is an array of the objects of those that could be opened.
int run_info(const info_options& options) {
  using nlohmann::json;
  keep_library_messages();
  const bool several = options.names.size() > 1;
  int status = status_done;
  json all = json::array();
  bool first_block = true;
  for (const std::string& given : options.names) {
    const std::string name = base_name(given);
    source in;
    if (!in.open(name, IAEA_READ)) {
      std::fflush(stdout);  // the message after the blocks before it, where both streams meet
      std::fprintf(stderr, "iaea-phsp info: cannot open phase space %s%s\n", name.c_str(),
                   in.because().c_str());
      status = status_failed;
      continue;
    }
    const shown_header shown(in);
    const int64_t header_bytes = file_size(file_of(name, ".IAEAheader"));
    const int64_t particle_bytes = file_size(file_of(name, ".IAEAphsp"));
    if (options.json) {
      all.push_back(json_of(name, shown, header_bytes, particle_bytes));
      continue;
    }
    if (several) std::printf("%s==> %s <==\n", first_block ? "" : "\n", name.c_str());
    first_block = false;
    print_plain(name, shown, header_bytes, particle_bytes);
    std::fflush(stdout);
  }
  if (options.json && (several || !all.empty())) {
    // A header's texts are bytes of no known encoding; JSON holds UTF-8, so a byte that is not
    // UTF-8 becomes U+FFFD.
    const json& shown = several ? all : all.front();
    std::printf("%s\n", shown.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace iaea_tool
