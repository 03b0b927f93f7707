// The sums, ranges and histograms that iaea_statistics gathers, shared by its calls and reports.
#ifndef KARDEL_PHSP_STATISTICS_TALLY_H
#define KARDEL_PHSP_STATISTICS_TALLY_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace statistics_tally {

// The quantities of every particle, in the order of the reports.
enum quantity : int { energy, x, y, z, angle, n_quantities };
constexpr const char* quantity_names[n_quantities] = {"energy", "x", "y", "z", "angle"};

// Groups of particles: the five types (index type - 1), then all types together.
constexpr int n_types = 5;
constexpr int all_types = n_types;
constexpr int n_groups = n_types + 1;
constexpr const char* group_names[n_groups] = {"photon",  "electron", "positron",
                                               "neutron", "proton",   "all"};

// The weighted quantiles the reports give, as fractions and as the JSON keys.
constexpr int n_quantiles = 3;
constexpr double quantile_fractions[n_quantiles] = {0.05, 0.50, 0.95};
constexpr const char* quantile_keys[n_quantiles] = {"q05", "q50", "q95"};

// One quantity of one group.
struct quantity_tally {
  // First pass.
  double weighted_sum = 0;  // sum of w x
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  bool not_finite = false;  // a value that is not a finite number came: no figures
  // Second pass, about the first pass's mean, in `bins` equal bins over [min, max].
  double weighted_squares = 0;  // sum of w (x - mean)^2
  std::vector<double> histogram;
};

// Sums over histories of one figure per history: its sum in the history open now, and over the
// histories closed, the sum and the sum of squares.
struct history_sums {
  double open = 0;
  double sum = 0;
  double squares = 0;
};

// One group of particles.
struct group_tally {
  int64_t count = 0;  // particles kept
  double weight = 0;
  quantity_tally quantities[n_quantities];
  // Per history: particles, weight and weighted energy.
  history_sums particles, weights, energies;
};

// The figures of one quantity as the reports give them; a figure the report cannot give is not
// a number (null in JSON, "-" in text).
struct figures {
  double mean, rms;
  double quantiles[n_quantiles];
  double resolution;  // the width of a bin
};

// The whole state.
struct tally {
  int64_t bins = 0;
  int64_t first_pass = 0;   // particles brought by the first pass, kept or not
  int64_t second_pass = 0;  // by the second
  bool second_begun = false;
  int64_t histories_begun = 0;
  group_tally groups[n_groups];
  // Of the second pass, fixed as it begins: each quantity's mean and bins per unit.
  double means[n_groups][n_quantities] = {};
  double bins_per_unit[n_groups][n_quantities] = {};

  bool second_pass_ended() const { return second_begun && second_pass == first_pass; }
  figures figures_of(int group, int q) const;
};

// The reports of iaea_statistics_report: `orig_histories` is -1 for none.
std::string text(const tally& t, int64_t orig_histories);
std::string json(const tally& t, int64_t orig_histories);

}  // namespace statistics_tally

#endif
