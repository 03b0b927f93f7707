// The figures of iaea_statistics read from its sums and histograms, as text and as one JSON object.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "conversion_report.h"
#include "statistics_tally.h"

namespace statistics_tally {

namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t NUMBER_TEXT_BYTES = 32;  // room for any double, shortest or %.6g
constexpr const char* quantity_units[n_quantities] = {"MeV", "cm", "cm", "cm", "deg"};

// The 5, 50 and 95 % points of the weighted distribution that `histogram` holds over [min, max]:
// where its cumulative weight crosses each fraction of `total`, interpolated linearly within the
// bin it crosses in. A fraction the cumulative weight never reaches (rounding, weights of both
// signs) has no point.
void quantiles_of(const std::vector<double>& histogram, double min, double max, double total,
                  double* points) {
  const double width = (max - min) / static_cast<double>(histogram.size());
  double cumulative = 0;
  int found = 0;
  for (std::size_t k = 0; k < histogram.size() && found < n_quantiles; ++k) {
    const double before = cumulative;
    cumulative += histogram[k];
    // The crossing is upwards, so the bin's weight is above 0.
    while (found < n_quantiles && cumulative >= quantile_fractions[found] * total) {
      const double into_bin = (quantile_fractions[found] * total - before) / histogram[k];
      points[found++] = min + (static_cast<double>(k) + std::clamp(into_bin, 0.0, 1.0)) * width;
    }
  }
  for (; found < n_quantiles; ++found) points[found] = none;
}

// The mean and standard error of a figure per history over n histories.
struct per_history {
  double mean, error;
};
per_history per_history_of(const history_sums& s, int64_t n) {
  if (n <= 0) return {none, none};
  const double histories = static_cast<double>(n);
  const double sum = s.sum + s.open, squares = s.squares + s.open * s.open;
  const double mean = sum / histories;
  if (n == 1) return {mean, none};
  // Rounding can take the spread of figures that are all alike a little below 0; a spread that
  // is not a number stays one.
  double spread = squares / histories - mean * mean;
  if (spread < 0) spread = 0;
  return {mean, std::sqrt(spread / (histories - 1))};
}

// The groups a report shows: the types that occur, and all types together.
bool shown(const tally& t, int group) { return group == all_types || t.groups[group].count > 0; }

// A double as the shortest text that reads back to it; null for one that is not finite.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[NUMBER_TEXT_BYTES];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "null";
}

// A figure of the text's table in a column of 13; "-" for none.
std::string text_number(double value) {
  char text[NUMBER_TEXT_BYTES];
  if (std::isfinite(value))
    std::snprintf(text, sizeof text, "%13.6g", value);
  else
    std::snprintf(text, sizeof text, "%13s", "-");
  return text;
}

// A figure in a line of words, "-" for none.
std::string plain_number(double value) {
  char text[NUMBER_TEXT_BYTES];
  std::snprintf(text, sizeof text, "%.6g", value);
  return std::isfinite(value) ? text : "-";
}

// A text cell of 13 columns, right-aligned.
std::string heading(const char* name) {
  char text[NUMBER_TEXT_BYTES];
  std::snprintf(text, sizeof text, "%13s", name);
  return text;
}

// A row label of 13 columns, left-aligned.
std::string label(const std::string& name) {
  char text[NUMBER_TEXT_BYTES];
  std::snprintf(text, sizeof text, "  %-11s", name.c_str());
  return text;
}

}  // namespace

figures tally::figures_of(int group, int q) const {
  const group_tally& g = groups[group];
  const quantity_tally& s = g.quantities[q];
  figures f{none, none, {none, none, none}, none};
  // Sums, ranges and bins of values that are not all finite numbers say nothing.
  if (g.count == 0 || s.not_finite) return f;
  if (g.weight != 0) f.mean = s.weighted_sum / g.weight;
  f.resolution = (s.max - s.min) / static_cast<double>(bins);
  if (!second_pass_ended()) return f;
  // Weights of both signs: where their sum is not above 0 there is no distribution to take a
  // spread or a quantile of, and a variance below 0 has no root.
  if (!(g.weight > 0)) return f;
  const double variance = s.weighted_squares / g.weight;
  if (variance >= 0) f.rms = std::sqrt(variance);
  if (s.max == s.min) {
    for (double& point : f.quantiles) point = s.min;
  } else {
    quantiles_of(s.histogram, s.min, s.max, g.weight, f.quantiles);
  }
  return f;
}

std::string text(const tally& t, int64_t orig_histories) {
  std::string out = "particles " + conversion_report::number(t.first_pass) + ", kept " +
                    conversion_report::number(t.groups[all_types].count) + ", histories begun " +
                    conversion_report::number(t.histories_begun);
  if (orig_histories >= 0)
    out += ", original histories " + conversion_report::number(orig_histories);
  out += ", " + conversion_report::number(t.bins) + " bins\n";
  if (!t.second_pass_ended()) out += "second pass not ended: no rms and no quantiles\n";
  for (int k = 0; k < n_groups; ++k) {
    if (!shown(t, k)) continue;
    const group_tally& g = t.groups[k];
    out += std::string(group_names[k]) + ": " +
           conversion_report::counted(g.count, "particle", "particles") + ", weight " +
           plain_number(g.weight) + "\n";
    out += label("");
    for (const char* name : {"mean", "rms", "q05", "q50", "q95", "resolution"})
      out += heading(name);
    out += "\n";
    for (int q = 0; q < n_quantities; ++q) {
      const figures f = t.figures_of(k, q);
      out += label(std::string(quantity_names[q]) + " " + quantity_units[q]);
      for (double value :
           {f.mean, f.rms, f.quantiles[0], f.quantiles[1], f.quantiles[2], f.resolution})
        out += text_number(value);
      out += "\n";
    }
    if (orig_histories < 0) continue;
    out += label("per history") + heading("mean") + heading("error") + "\n";
    const std::pair<const char*, const history_sums*> rows[] = {
        {"particles", &g.particles}, {"weight", &g.weights}, {"energy MeV", &g.energies}};
    for (const auto& [name, sums] : rows) {
      const per_history h = per_history_of(*sums, orig_histories);
      out += label(name) + text_number(h.mean) + text_number(h.error) + "\n";
    }
  }
  return out;
}

std::string json(const tally& t, int64_t orig_histories) {
  std::string out = "{\"particles\": " + conversion_report::number(t.first_pass);
  out += ", \"histories_begun\": " + conversion_report::number(t.histories_begun);
  out += ", \"orig_histories\": " +
         (orig_histories >= 0 ? conversion_report::number(orig_histories) : "null");
  out += ", \"bins\": " + conversion_report::number(t.bins);
  out += ", \"complete\": ";
  out += t.second_pass_ended() ? "true" : "false";
  out += ", \"types\": {";
  bool first_group = true;
  for (int k = 0; k < n_groups; ++k) {
    if (!shown(t, k)) continue;
    const group_tally& g = t.groups[k];
    out += first_group ? "\"" : ", \"";
    first_group = false;
    out += std::string(group_names[k]) + "\": {\"count\": " + conversion_report::number(g.count) +
           ", \"weight\": " + json_number(g.weight);
    for (int q = 0; q < n_quantities; ++q) {
      const figures f = t.figures_of(k, q);
      out += ", \"" + std::string(quantity_names[q]) + "\": {\"mean\": " + json_number(f.mean) +
             ", \"rms\": " + json_number(f.rms);
      for (int p = 0; p < n_quantiles; ++p)
        out += ", \"" + std::string(quantile_keys[p]) + "\": " + json_number(f.quantiles[p]);
      out += ", \"resolution\": " + json_number(f.resolution) + "}";
    }
    out += "}";
  }
  out += "}, \"per_history\": ";
  if (orig_histories < 0) return out + "null}";
  out += "{";
  first_group = true;
  for (int k = 0; k < n_groups; ++k) {
    if (!shown(t, k)) continue;
    const group_tally& g = t.groups[k];
    out += first_group ? "\"" : ", \"";
    first_group = false;
    out += std::string(group_names[k]) + "\": {";
    const std::pair<const char*, const history_sums*> rows[] = {
        {"particles", &g.particles}, {"weight", &g.weights}, {"energy", &g.energies}};
    bool first_row = true;
    for (const auto& [name, sums] : rows) {
      const per_history h = per_history_of(*sums, orig_histories);
      out += first_row ? "\"" : ", \"";
      first_row = false;
      out += std::string(name) + "\": {\"mean\": " + json_number(h.mean) +
             ", \"se\": " + json_number(h.error) + "}";
    }
    out += "}";
  }
  return out + "}}";
}

}  // namespace statistics_tally
