// iaea-phsp stats: weighted means, spreads and quantiles of the particles that pass filters.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <iaea_phsp/columns.h>
#include <iaea_phsp/convert.h>
#include <iaea_phsp/copies.h>
#include <iaea_phsp/statistics.h>

#include "filters.h"
#include "library_texts.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

struct statistics_deleter {
  void operator()(iaea_statistics* s) const { iaea_statistics_free(s); }
};
using statistics_ptr = std::unique_ptr<iaea_statistics, statistics_deleter>;

// A block of particles with the extra longs the LATCH filters look at; the other extras are
// left out.
struct filtered_block {
  particle_block particles;
  std::vector<int32_t> extra_longs;
  std::vector<uint8_t> keep;
  int32_t n_extra_long = 0;

  explicit filtered_block(int32_t n_longs)
      : extra_longs(static_cast<std::size_t>(particle_block::capacity * n_longs)),
        keep(static_cast<std::size_t>(particle_block::capacity)),
        n_extra_long(n_longs) {}

  iaea_columns columns() {
    iaea_columns c = particles.columns();
    if (n_extra_long > 0) c.extra_longs = extra_longs.data();
    return c;
  }

  // The records of the block as the filter sees them; the first is number `first_number`.
  iaea_record_block records(int64_t first_number, int64_t n) const {
    return {first_number,
            n,
            particles.type.data(),
            particles.history.data(),
            particles.energy.data(),
            particles.weight.data(),
            particles.x.data(),
            particles.y.data(),
            particles.z.data(),
            particles.w.data(),
            extra_longs.data(),
            n_extra_long};
  }
};

// A pass that could not read its particles, after the library's message.
int unreadable(const std::string& name) {
  std::fprintf(stderr, "iaea-phsp stats: cannot read %s\n", name.c_str());
  return status_failed;
}

}  // namespace

// Two passes over the particles: the first gives the ranges and means, the second the spreads
// and the histograms of the quantiles. Particles left out by the filters still begin their
// histories. The per-history figures divide by the header's ORIG_HISTORIES where it has one.
int run_stats(const stats_options& options) {
  keep_library_messages();
  filter f;
  if (!make_filter(options, "stats", f)) return status_refused;
  const std::string name = base_name(options.in);
  source in;
  int status = status_done;
  if (!open_input(in, name, "stats", status)) return status;
  const layout l = in.read_layout();
  if (!find_latch(l, name, "stats", f)) return status_refused;
  const int32_t id = in.id();
  const int64_t n = particle_total(in);
  int64_t orig = 0;
  iaea_get_total_original_particles(&id, &orig);
  const int64_t per_history = orig > 0 ? orig : -1;

  iaea_statistics* made = nullptr;
  const int64_t bins = 0;
  int32_t result = IAEA_STATISTICS_DONE;
  iaea_statistics_new(&bins, &made, &result);
  const statistics_ptr statistics(made);
  if (result != IAEA_STATISTICS_DONE) {
    std::fprintf(stderr, "iaea-phsp stats: no memory for the histograms\n");
    return status_failed;
  }

  // The LATCH filters need the extra longs; no other filter looks at them.
  filtered_block block(f.by_latch_any || f.by_latch_none ? l.n_extra_long : 0);
  const iaea_columns columns = block.columns();
  progress shown(2 * n, options.quiet);
  for (const int32_t pass : {IAEA_STATISTICS_FIRST_PASS, IAEA_STATISTICS_SECOND_PASS}) {
    const int64_t first_record = 1;
    iaea_set_record(&id, &first_record, &result);
    if (result != IAEA_MOVED) {
      print_library_messages(id);
      return unreadable(name);
    }
    int64_t read = 0;
    while (read < n) {
      const int64_t asked = std::min(n - read, particle_block::capacity);
      int64_t got = 0;
      int32_t stop = IAEA_COLUMNS_DONE;
      iaea_read_columns(&id, &asked, &columns, &got, &stop);
      if (stop != IAEA_COLUMNS_DONE) {
        print_library_messages(id);
        return unreadable(name);
      }
      const iaea_record_block records = block.records(read + 1, got);
      f.keep(records, block.keep.data());
      iaea_statistics_add(statistics.get(), &pass, &columns, &got, block.keep.data(), &result);
      if (result != IAEA_STATISTICS_DONE) {
        shown.finish();
        std::fprintf(stderr,
                     "iaea-phsp stats: %s holds a particle of no known type among records %" PRId64
                     " to %" PRId64 "; iaea-phsp check tells more\n",
                     name.c_str(), read + 1, read + got);
        return status_refused;
      }
      read += got;
      shown.update((pass - 1) * n + read);
    }
  }
  shown.finish();

  const int32_t form = options.json ? IAEA_REPORT_JSON : IAEA_REPORT_TEXT;
  std::string report;
  if (!library_texts::fetch_text(
          [&](char* buffer, const int64_t* capacity, int64_t* length, int32_t* fetched) {
            iaea_statistics_report(statistics.get(), &form, &per_history, buffer, capacity, length,
                                   fetched);
          },
          IAEA_STATISTICS_DONE, IAEA_STATISTICS_CUT, report)) {
    std::fprintf(stderr, "iaea-phsp stats: no memory for the report\n");
    return status_failed;
  }
  std::printf("%s%s", report.c_str(), options.json ? "\n" : "");
  std::fflush(stdout);
  return status_done;
}

}  // namespace iaea_tool
