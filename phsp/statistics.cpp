// The calls of iaea_phsp/statistics.h: two passes of particles into sums, ranges and histograms.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "conversion_report.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_statistics.h"
#include "statistics_tally.h"

using statistics_tally::all_types;
using statistics_tally::n_groups;
using statistics_tally::n_quantities;

struct iaea_statistics {
  statistics_tally::tally tally;
};

namespace {

constexpr double degrees_per_radian = 180 / 3.14159265358979323846;

// The quantities of particle i, in the order of statistics_tally::quantity.
struct particle_values {
  double weight;
  double values[n_quantities];
};

particle_values values_of(const iaea_columns& c, int64_t i) {
  // acos is defined on [-1, 1] only; a w a little outside it from rounding is along the axis.
  const double w = std::clamp(static_cast<double>(c.w[i]), -1.0, 1.0);
  return {c.weight[i], {c.energy[i], c.x[i], c.y[i], c.z[i], std::acos(w) * degrees_per_radian}};
}

bool kept(const uint8_t* keep, int64_t i) { return keep == nullptr || keep[i] != 0; }

// The group of a particle of type `type` (1 to 5); it counts in all types' as well.
int group_of(int32_t type) { return type - 1; }

void close_history(statistics_tally::group_tally& g) {
  for (statistics_tally::history_sums* s : {&g.particles, &g.weights, &g.energies}) {
    s->sum += s->open;
    s->squares += s->open * s->open;
    s->open = 0;
  }
}

// History statuses above 0 begin that many histories; the count stops at INT64_MAX rather than
// wrap.
int64_t histories_added(int64_t so_far, int32_t status) {
  int64_t sum = 0;
  if (status <= 0) return so_far;
  return __builtin_add_overflow(so_far, int64_t{status}, &sum) ? INT64_MAX : sum;
}

void first_pass(statistics_tally::tally& t, const iaea_columns& c, int64_t n, const uint8_t* keep) {
  for (int64_t i = 0; i < n; ++i) {
    // A history begins at its first particle: the sums of the one before are complete. The
    // particles before the first start form a history of their own, continued from before.
    if (c.history[i] > 0) {
      t.histories_begun = histories_added(t.histories_begun, c.history[i]);
      for (statistics_tally::group_tally& g : t.groups) close_history(g);
    }
    if (!kept(keep, i)) continue;
    const particle_values p = values_of(c, i);
    for (const int k : {group_of(c.type[i]), all_types}) {
      statistics_tally::group_tally& g = t.groups[k];
      ++g.count;
      g.weight += p.weight;
      for (int q = 0; q < n_quantities; ++q) {
        statistics_tally::quantity_tally& s = g.quantities[q];
        s.weighted_sum += p.weight * p.values[q];
        s.min = std::min(s.min, p.values[q]);
        s.max = std::max(s.max, p.values[q]);
        s.not_finite |= !std::isfinite(p.values[q]);
      }
      g.particles.open += 1;
      g.weights.open += p.weight;
      g.energies.open += p.weight * p.values[statistics_tally::energy];
    }
  }
}

// Fixes the means and bins the second pass takes its figures about.
void begin_second_pass(statistics_tally::tally& t) {
  t.second_begun = true;
  for (int k = 0; k < n_groups; ++k) {
    const statistics_tally::group_tally& g = t.groups[k];
    for (int q = 0; q < n_quantities; ++q) {
      const statistics_tally::quantity_tally& s = g.quantities[q];
      t.means[k][q] = g.weight != 0 ? s.weighted_sum / g.weight : 0;
      const double width = s.max - s.min;
      // A range of zero width (or not finite) puts every value in the first bin.
      t.bins_per_unit[k][q] =
          width > 0 && std::isfinite(width) ? static_cast<double>(t.bins) / width : 0;
    }
  }
}

// The bin of value v among `bins` from `min` on, `per_unit` a unit wide; -1 for a value that is
// not a number. Values beyond the range, which a second pass of the same particles does not
// bring, go to the bin at its end.
int64_t bin_of(double v, double min, double per_unit, int64_t bins) {
  if (std::isnan(v)) return -1;
  const double at = (v - min) * per_unit;
  if (!(at > 0)) return 0;
  return at >= static_cast<double>(bins) ? bins - 1 : static_cast<int64_t>(at);
}

void second_pass(statistics_tally::tally& t, const iaea_columns& c, int64_t n,
                 const uint8_t* keep) {
  for (int64_t i = 0; i < n; ++i) {
    if (!kept(keep, i)) continue;
    const particle_values p = values_of(c, i);
    for (const int k : {group_of(c.type[i]), all_types}) {
      statistics_tally::group_tally& g = t.groups[k];
      for (int q = 0; q < n_quantities; ++q) {
        statistics_tally::quantity_tally& s = g.quantities[q];
        const double deviation = p.values[q] - t.means[k][q];
        s.weighted_squares += p.weight * deviation * deviation;
        const int64_t bin = bin_of(p.values[q], s.min, t.bins_per_unit[k][q], t.bins);
        if (bin >= 0) s.histogram[static_cast<std::size_t>(bin)] += p.weight;
      }
    }
  }
}

}  // namespace

void iaea_statistics_new(const int64_t* bins, iaea_statistics** statistics, int32_t* result) {
  if (result == nullptr) return;
  if (statistics == nullptr) {
    *result = IAEA_STATISTICS_BAD_ARGUMENT;
    return;
  }
  *statistics = nullptr;
  if (bins == nullptr || *bins < 0 || *bins > IAEA_STATISTICS_MAX_BINS) {
    *result = IAEA_STATISTICS_BAD_ARGUMENT;
    return;
  }
  const int64_t n_bins = *bins == 0 ? int64_t{IAEA_STATISTICS_DEFAULT_BINS} : *bins;
  try {
    auto made = std::make_unique<iaea_statistics>();
    made->tally.bins = n_bins;
    for (statistics_tally::group_tally& g : made->tally.groups)
      for (statistics_tally::quantity_tally& s : g.quantities)
        s.histogram.assign(static_cast<std::size_t>(n_bins), 0.0);
    *statistics = made.release();
  } catch (const std::bad_alloc&) {
    *result = IAEA_STATISTICS_NO_MEMORY;
    return;
  }
  *result = IAEA_STATISTICS_DONE;
}

void iaea_statistics_add(iaea_statistics* statistics, const int32_t* pass,
                         const iaea_columns* columns, const int64_t* n, const uint8_t* keep,
                         int32_t* result) {
  if (result == nullptr) return;
  if (statistics == nullptr || pass == nullptr || columns == nullptr || n == nullptr || *n < 0 ||
      (*pass != IAEA_STATISTICS_FIRST_PASS && *pass != IAEA_STATISTICS_SECOND_PASS)) {
    *result = IAEA_STATISTICS_BAD_ARGUMENT;
    return;
  }
  const iaea_columns& c = *columns;
  for (const void* member : {static_cast<const void*>(c.type), static_cast<const void*>(c.energy),
                             static_cast<const void*>(c.weight), static_cast<const void*>(c.x),
                             static_cast<const void*>(c.y), static_cast<const void*>(c.z),
                             static_cast<const void*>(c.w), static_cast<const void*>(c.history)}) {
    if (member == nullptr) {
      *result = IAEA_STATISTICS_BAD_ARGUMENT;
      return;
    }
  }
  statistics_tally::tally& t = statistics->tally;
  const bool first = *pass == IAEA_STATISTICS_FIRST_PASS;
  if (first ? t.second_begun : *n > t.first_pass - t.second_pass) {
    *result = IAEA_STATISTICS_OUT_OF_ORDER;
    return;
  }
  // A particle left out may be of any type: only those kept must be of one of the five.
  for (int64_t i = 0; i < *n; ++i) {
    if (kept(keep, i) && (c.type[i] < IAEA_PHOTON || c.type[i] > IAEA_PROTON)) {
      *result = IAEA_STATISTICS_BAD_ARGUMENT;
      return;
    }
  }
  if (first) {
    // No more than INT64_MAX particles can come in blocks of at most INT64_MAX each.
    if (*n > INT64_MAX - t.first_pass) {
      *result = IAEA_STATISTICS_BAD_ARGUMENT;
      return;
    }
    first_pass(t, c, *n, keep);
    t.first_pass += *n;
  } else {
    if (!t.second_begun) begin_second_pass(t);
    second_pass(t, c, *n, keep);
    t.second_pass += *n;
  }
  *result = IAEA_STATISTICS_DONE;
}

void iaea_statistics_report(const iaea_statistics* statistics, const int32_t* form,
                            const int64_t* orig_histories, char* text, const int64_t* capacity,
                            int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  if (statistics == nullptr || form == nullptr || orig_histories == nullptr || text == nullptr ||
      capacity == nullptr || length == nullptr || *capacity < 1 || *orig_histories < -1 ||
      (*form != IAEA_REPORT_TEXT && *form != IAEA_REPORT_JSON)) {
    *result = IAEA_STATISTICS_BAD_ARGUMENT;
    return;
  }
  try {
    const std::string report = *form == IAEA_REPORT_JSON
                                   ? statistics_tally::json(statistics->tally, *orig_histories)
                                   : statistics_tally::text(statistics->tally, *orig_histories);
    *result = conversion_report::copy_out(report, text, *capacity, length) ? IAEA_STATISTICS_CUT
                                                                           : IAEA_STATISTICS_DONE;
  } catch (const std::bad_alloc&) {
    *result = IAEA_STATISTICS_NO_MEMORY;
  }
}

void iaea_statistics_free(iaea_statistics* statistics) { delete statistics; }
