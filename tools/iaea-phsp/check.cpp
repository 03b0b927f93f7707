// iaea-phsp check: every record of a phase space read and compared with its header.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "iaea_header.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// The kinds of fault a single record can have, in the order the report lists them.
enum record_fault { bad_type, bad_energy, bad_weight, bad_position, bad_direction, n_faults };
constexpr const char* fault_texts[n_faults] = {
    "type byte outside 1 to 5", "energy not finite", "weight negative or not finite",
    "position not finite", "direction cosines with u^2 + v^2 > 1 or not finite"};

// u^2 + v^2 of float32 cosines of a unit vector may exceed 1 by a few units of rounding.
constexpr double direction_tolerance = 1e-6;

struct fault_count {
  int64_t count = 0;
  int64_t first = 0;
};

// Whether particle i of a block has fault F. Each is a comparison that a loop over a block can
// make for several particles at once: a NaN fails every comparison, and |x| <= FLT_MAX is the
// test for a finite x.
template <int F>
bool has_fault(const particle_block& b, int64_t i) {
  constexpr float largest = std::numeric_limits<float>::max();
  if constexpr (F == bad_type) {
    return b.type[i] < 1 || b.type[i] > n_types;
  } else if constexpr (F == bad_energy) {
    return !(std::fabs(b.energy[i]) <= largest);
  } else if constexpr (F == bad_weight) {
    return !(b.weight[i] >= 0 && b.weight[i] <= largest);
  } else if constexpr (F == bad_position) {
    const bool x_finite = std::fabs(b.x[i]) <= largest, y_finite = std::fabs(b.y[i]) <= largest,
               z_finite = std::fabs(b.z[i]) <= largest;
    return !(x_finite && y_finite && z_finite);
  } else {
    const double u = b.u[i], v = b.v[i];
    return !(u * u + v * v <= 1 + direction_tolerance);
  }
}

// Counts fault F among the first n particles of block b, which begins at record `first`.
template <int F>
void count_fault(fault_count& fault, const particle_block& b, int64_t n, int64_t first) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += has_fault<F>(b, i);
  if (count == 0) return;
  if (fault.count == 0) {
    int64_t i = 0;
    while (!has_fault<F>(b, i)) ++i;
    fault.first = first + i;
  }
  fault.count += count;
}

// The range of a coordinate over a block is kept in lanes, each over every LANES-th particle, so
// that a loop over the lanes can run them side by side; the lanes are joined at the end of the
// block.
constexpr int LANES = 8;

struct lane_extremes {
  float low[LANES], high[LANES];

  lane_extremes() {
    std::fill(std::begin(low), std::end(low), INFINITY);
    std::fill(std::begin(high), std::end(high), -INFINITY);
  }
  // Takes `value` into lane j; a NaN moves nothing, as in the header's statistics.
  void take(int j, float value) {
    low[j] = value < low[j] ? value : low[j];
    high[j] = value > high[j] ? value : high[j];
  }
  void join_into(double& bottom, double& top) const {
    for (int j = 0; j < LANES; ++j) {
      header_counters::lower_to(bottom, low[j]);
      header_counters::raise_to(top, high[j]);
    }
  }
};

// What the particles themselves say, for comparison with the header.
struct tally {
  int64_t count[n_types] = {};
  double sum_weight[n_types] = {}, sum_energy[n_types] = {};
  double min_weight[n_types], max_weight[n_types], min_energy[n_types], max_energy[n_types];
  double min_position[3], max_position[3];
  int64_t histories = 0;

  tally() {
    std::fill(std::begin(min_weight), std::end(min_weight), INFINITY);
    std::fill(std::begin(min_energy), std::end(min_energy), INFINITY);
    std::fill(std::begin(max_weight), std::end(max_weight), -INFINITY);
    std::fill(std::begin(max_energy), std::end(max_energy), -INFINITY);
    std::fill(std::begin(min_position), std::end(min_position), INFINITY);
    std::fill(std::begin(max_position), std::end(max_position), -INFINITY);
  }

  // Adds the first n particles of block b.
  void add(const particle_block& b, int64_t n) {
    const int64_t whole = n - n % LANES;
    // A block's histories fit 64 bits; the file's stop at the top of the range.
    int64_t begun = 0;
    for (int64_t i = 0; i < n; ++i) begun += b.history[i] > 0 ? b.history[i] : 0;
    header_counters::add_saturating(histories, begun);

    const float* position[3] = {b.x.data(), b.y.data(), b.z.data()};
    for (int c = 0; c < 3; ++c) {
      lane_extremes range;
      for (int64_t i = 0; i < whole; i += LANES)
        for (int j = 0; j < LANES; ++j) range.take(j, position[c][i + j]);
      for (int64_t i = whole; i < n; ++i) range.take(0, position[c][i]);
      range.join_into(min_position[c], max_position[c]);
    }

    add_types(b, n);
  }

 private:
  // Adds the counts, sums and extremes of each type among the first n particles of block b, in
  // one pass. Particle i adds to set i % SETS of the sums, so that particles of one type that
  // follow each other do not wait on each other's additions; the sums therefore come in another
  // order than the file's, and the header's statistics are compared with a tolerance far above
  // the difference. Entry 0 of each table takes the particles of no type, and is dropped.
  void add_types(const particle_block& b, int64_t n) {
    constexpr int SETS = 4;
    double weights[SETS][n_types + 1] = {}, energies[SETS][n_types + 1] = {};
    int64_t counts[n_types + 1] = {};
    double low_weight[n_types + 1], high_weight[n_types + 1];
    double low_energy[n_types + 1], high_energy[n_types + 1];
    std::copy(std::begin(min_weight), std::end(min_weight), low_weight + 1);
    std::copy(std::begin(max_weight), std::end(max_weight), high_weight + 1);
    std::copy(std::begin(min_energy), std::end(min_energy), low_energy + 1);
    std::copy(std::begin(max_energy), std::end(max_energy), high_energy + 1);
    for (int64_t i = 0; i < n; ++i) {
      const int32_t type = b.type[i];
      const int t = type >= 1 && type <= n_types ? type : 0;
      const int set = static_cast<int>(i % SETS);
      const double weight = b.weight[i], energy = b.energy[i];
      ++counts[t];
      weights[set][t] += weight;
      energies[set][t] += weight * energy;
      // Extremes move by the header's own rule: a branch that seldom stores.
      header_counters::lower_to(low_weight[t], weight);
      header_counters::raise_to(high_weight[t], weight);
      header_counters::lower_to(low_energy[t], energy);
      header_counters::raise_to(high_energy[t], energy);
    }
    for (int t = 0; t < n_types; ++t) {
      count[t] += counts[t + 1];
      for (int set = 0; set < SETS; ++set) {
        sum_weight[t] += weights[set][t + 1];
        sum_energy[t] += energies[set][t + 1];
      }
      min_weight[t] = low_weight[t + 1], max_weight[t] = high_weight[t + 1];
      min_energy[t] = low_energy[t + 1], max_energy[t] = high_energy[t + 1];
    }
  }
};

// The header keeps its statistics to 4 to 6 significant digits.
bool differs(double header, double file) {
  return std::fabs(header - file) > 1e-3 * std::max(std::fabs(header), std::fabs(file)) + 1e-6;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int run_check(const check_options& options) {
  source in;
  if (!in.open(options.name, IAEA_READ)) {
    std::fprintf(stderr, "iaea-phsp check: cannot open phase space %s\n", options.name.c_str());
    return status_failed;
  }
  // The header's own values, before reading adds the particles to them.
  const auto kept = std::make_unique<iaea_header_type>(*in.header());
  iaea_header_type& header = *kept;
  const int64_t length = header.record_length;
  const int64_t size = file_size(options.name + ".IAEAphsp");
  const int64_t whole = size / length;
  const int64_t cut = size % length;

  // With w taken as a constant, u and v come as stored, not scaled back to a unit vector.
  const int32_t id = in.id();
  int32_t w_index = 5, w_result = 0;
  float w_value = 0;
  iaea_get_constant_variable(&id, &w_index, &w_value, &w_result);
  if (w_result != 0) iaea_set_constant_variable(&id, &w_index, &w_value);

  std::vector<std::string> problems;
  auto problem = [&](std::string text) { problems.push_back(std::move(text)); };
  char line[512];

  if (header.checksum != header.n_particles * length) {
    std::snprintf(line, sizeof line,
                  "CHECKSUM is %" PRId64 ", PARTICLES x RECORD_LENGTH is %" PRId64, header.checksum,
                  header.n_particles * length);
    problem(line);
  }
  if (whole + (cut > 0 ? 1 : 0) != header.n_particles) {
    std::snprintf(line, sizeof line,
                  "the particle file holds %" PRId64 " bytes, %" PRId64 " records of %" PRId64
                  " bytes%s; PARTICLES is %" PRId64,
                  size, whole, length, cut > 0 ? " and a cut one" : "", header.n_particles);
    problem(line);
  }
  if (cut > 0) {
    std::snprintf(line, sizeof line, "record %" PRId64 " is cut: %" PRId64 " of %" PRId64 " bytes",
                  whole + 1, cut, length);
    problem(line);
  }
  const int machine = header.check_byte_order();
  if (header.byte_order != machine) {
    std::snprintf(line, sizeof line, "BYTE_ORDER is %" PRId32 ", this machine's is %d",
                  header.byte_order, machine);
    problem(line);
  }

  fault_count faults[n_faults];
  tally seen;
  progress shown(whole, options.quiet);
  particle_block block;
  int64_t k = 0;  // records read
  bool all_read = true;
  while (k < whole) {
    int32_t stop = 0;
    const int64_t got = block.read(in, whole - k, stop);
    seen.add(block, got);
    count_fault<bad_type>(faults[bad_type], block, got, k + 1);
    count_fault<bad_energy>(faults[bad_energy], block, got, k + 1);
    count_fault<bad_weight>(faults[bad_weight], block, got, k + 1);
    count_fault<bad_position>(faults[bad_position], block, got, k + 1);
    count_fault<bad_direction>(faults[bad_direction], block, got, k + 1);
    k += got;
    shown.update(k);
    if (stop != 0) {
      std::snprintf(line, sizeof line, "record %" PRId64 " cannot be read", k + 1);
      problem(line);
      all_read = false;
      break;
    }
  }
  shown.finish();
  for (int f = 0; f < n_faults; ++f) {
    if (faults[f].count == 0) continue;
    std::snprintf(line, sizeof line, "%s: %" PRId64 " record%s, the first is record %" PRId64,
                  fault_texts[f], faults[f].count, faults[f].count == 1 ? "" : "s",
                  faults[f].first);
    problem(line);
  }

  // Counts and statistics are compared only when the file holds the particles the header counts.
  if (all_read && cut == 0 && whole == header.n_particles) {
    for (int t = 0; t < n_types; ++t) {
      const std::string keyword = upper(type_names[t]) + "S";
      if (header.particle_count[t] != seen.count[t]) {
        std::snprintf(line, sizeof line, "%s is %" PRId64 ", the file holds %" PRId64,
                      keyword.c_str(), header.particle_count[t], seen.count[t]);
        problem(line);
        continue;
      }
      // A header without statistics for the type leaves its weight sum at 0.
      if (seen.count[t] == 0 || header.sum_weight[t] == 0) continue;
      const double mean_header = header.sum_energy[t] / header.sum_weight[t];
      const double mean_file =
          seen.sum_weight[t] != 0 ? seen.sum_energy[t] / seen.sum_weight[t] : 0;
      const struct {
        const char* name;
        double in_header, in_file;
      } statistics[] = {{"weight", header.sum_weight[t], seen.sum_weight[t]},
                        {"smallest weight", header.min_weight[t], seen.min_weight[t]},
                        {"largest weight", header.max_weight[t], seen.max_weight[t]},
                        {"mean energy", mean_header, mean_file},
                        {"smallest energy", header.min_energy[t], seen.min_energy[t]},
                        {"largest energy", header.max_energy[t], seen.max_energy[t]}};
      for (const auto& s : statistics) {
        if (!differs(s.in_header, s.in_file)) continue;
        std::snprintf(line, sizeof line, "%s statistics: %s is %g in the header, %g in the file",
                      type_names[t], s.name, s.in_header, s.in_file);
        problem(line);
      }
    }
    const double header_min[3] = {header.x_min, header.y_min, header.z_min};
    const double header_max[3] = {header.x_max, header.y_max, header.z_max};
    for (int c = 0; c < 3; ++c) {
      // Only stored coordinates have a range in the header, and only when it gives one.
      if (header.record_contents[c] != 1 || whole == 0 || header_min[c] > header_max[c]) continue;
      if (differs(header_min[c], seen.min_position[c]) ||
          differs(header_max[c], seen.max_position[c])) {
        std::snprintf(line, sizeof line,
                      "range of %s: %g to %g in the header, %g to %g in the file",
                      variable_names[c], header_min[c], header_max[c], seen.min_position[c],
                      seen.max_position[c]);
        problem(line);
      }
    }
  }
  if (seen.histories > header.orig_histories) {
    std::snprintf(line, sizeof line,
                  "the particles begin %" PRId64 " histories, ORIG_HISTORIES is %" PRId64,
                  seen.histories, header.orig_histories);
    problem(line);
  }

  std::printf("%s: %" PRId64 " records of %" PRId64 " bytes read\n", options.name.c_str(),
              all_read ? whole : k - 1, length);
  for (const std::string& text : problems) std::printf("problem: %s\n", text.c_str());
  if (problems.empty())
    std::printf("no problems found\n");
  else
    std::printf("%zu problem%s found\n", problems.size(), problems.size() == 1 ? "" : "s");
  std::fflush(stdout);
  return problems.empty() ? status_done : status_refused;
}

}  // namespace iaea_tool
