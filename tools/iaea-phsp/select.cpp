// iaea-phsp select: the particles of a phase space that pass filters, histories kept whole.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "iaea_phsp_bulk.h"
#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

struct filter {
  uint32_t types_kept = 0;  // bit t for type code t, when types are given
  double emin = -INFINITY, emax = INFINITY;
  double xmin = -INFINITY, xmax = INFINITY, ymin = -INFINITY, ymax = INFINITY;
  double radius2 = INFINITY;
  int64_t first = 1, last = INT64_MAX;
  bool by_type = false, by_energy = false, by_box = false, by_radius = false;

  // Sets keep[i] to whether record i of the block passes every filter given. A value that is
  // not a number passes no bound, and only filters given look at the values. Filter by filter
  // over the block, without branches, so that the compiler can take each a few records at a time.
  void keep(const iaea_bulk::record_block& b, bool* keep) const {
    const int64_t n = b.n;
    const iaea_bulk::index_range numbered =
        iaea_bulk::numbered_between(b.first_number, n, first, last);
    std::fill(keep, keep + numbered.from, false);
    std::fill(keep + numbered.from, keep + numbered.to, true);
    std::fill(keep + numbered.to, keep + n, false);
    if (by_type) {
      for (int64_t i = 0; i < n; ++i) {
        // Bit 0 stands for every code that is no type.
        const uint32_t t = static_cast<uint32_t>(b.type[i]);
        keep[i] &= (types_kept >> (t <= n_types ? t : 0)) & 1u;
      }
    }
    if (by_energy) {
      for (int64_t i = 0; i < n; ++i) {
        const double e = b.energy[i];
        keep[i] &= (e >= emin) & (e <= emax);
      }
    }
    if (by_box) {
      for (int64_t i = 0; i < n; ++i) {
        const double x = b.x[i], y = b.y[i];
        keep[i] &= (x >= xmin) & (x <= xmax) & (y >= ymin) & (y <= ymax);
      }
    }
    if (by_radius) {
      for (int64_t i = 0; i < n; ++i) {
        const double x = b.x[i], y = b.y[i];
        keep[i] &= x * x + y * y <= radius2;
      }
    }
  }
};

// The filter of the options; prints the refusal and returns false for options that contradict.
bool make_filter(const select_options& o, filter& f) {
  f.by_type = !o.types.empty();
  for (const std::string& name : o.types) {
    const int32_t code = type_code(name);
    if (code == 0) {
      std::fprintf(stderr,
                   "iaea-phsp select: unknown particle type %s (photon, electron, positron, "
                   "neutron or proton)\n",
                   name.c_str());
      return false;
    }
    f.types_kept |= 1u << code;
  }
  const std::pair<const std::optional<double>*, const char*> bounds[] = {
      {&o.emin, "--emin"}, {&o.emax, "--emax"}, {&o.xmin, "--xmin"},    {&o.xmax, "--xmax"},
      {&o.ymin, "--ymin"}, {&o.ymax, "--ymax"}, {&o.radius, "--radius"}};
  for (const auto& [value, name] : bounds) {
    if (value->has_value() && std::isnan(**value)) {
      std::fprintf(stderr, "iaea-phsp select: %s is not a number\n", name);
      return false;
    }
  }
  f.by_energy = o.emin || o.emax;
  f.by_box = o.xmin || o.xmax || o.ymin || o.ymax;
  f.by_radius = o.radius.has_value();
  f.emin = o.emin.value_or(f.emin);
  f.emax = o.emax.value_or(f.emax);
  f.xmin = o.xmin.value_or(f.xmin);
  f.xmax = o.xmax.value_or(f.xmax);
  f.ymin = o.ymin.value_or(f.ymin);
  f.ymax = o.ymax.value_or(f.ymax);
  if (o.radius) {
    if (*o.radius < 0) {
      std::fprintf(stderr, "iaea-phsp select: --radius must not be negative\n");
      return false;
    }
    f.radius2 = *o.radius * *o.radius;
  }
  if (o.first && *o.first < 1) {
    std::fprintf(stderr, "iaea-phsp select: --first counts from 1\n");
    return false;
  }
  f.first = o.first.value_or(1);
  if (o.count) {
    if (*o.count < 0) {
      std::fprintf(stderr, "iaea-phsp select: --count must not be negative\n");
      return false;
    }
    f.last = *o.count > INT64_MAX - f.first ? INT64_MAX : f.first + *o.count - 1;
  }
  if (o.last) f.last = *o.last;
  return true;
}

}  // namespace

// History bookkeeping: the histories begun by dropped particles are carried to the next kept
// particle, which then begins a history (with an incremental history number, as many histories
// as were carried). A kept particle that continues a history whose kept particles came before it
// stays a continuation.
int run_select(const select_options& options) {
  filter f;
  if (!make_filter(options, f)) return status_refused;
  const std::string in_name = base_name(options.in);
  outputs made("select", {base_name(options.out)});
  const std::string& out_name = made.name(0);
  int status = status_done;
  if (!made.may_write({in_name}, options.force, status)) return status;

  source in;
  if (!open_input(in, in_name, "select", status)) return status;
  const int64_t n = particle_total(in);
  const int64_t record_length = in.header()->record_length;
  int64_t orig = 0;
  const int32_t in_id = in.id();
  iaea_get_total_original_particles(&in_id, &orig);

  source out;
  if (!made.create(0, out, status)) return made.fail(status);
  copy_description(in, out, orig);

  progress shown(n, options.quiet);
  // The records kept go across as they stand, but for the histories they begin.
  const auto keeps = [](const iaea_bulk::record_block& b, bool* keep, const void* context) {
    static_cast<const filter*>(context)->keep(b, keep);
  };
  const int64_t end = std::min(n, f.last);
  int64_t carried = 0;  // histories begun since the last particle kept
  int64_t next = 1;     // the number of the next particle
  int32_t stop = 0;
  move_in_blocks(end, 0, shown, stop, [&](int64_t asked, int32_t& status) {
    return iaea_bulk::copy_selected(in.id(), out.id(), asked, keeps, &f, carried, next, status);
  });
  shown.finish();
  if (stop == -3) return made.fail(status_failed, "cannot write " + out_name);
  if (stop != 0) return made.fail(status_failed, "cannot read " + in_name);
  // The records kept are at most the input's, whose bytes fit 64 bits.
  const int64_t kept = particle_total(out);
  if (!made.close(0, out, kept * record_length, status) || !made.finish(out_name, status))
    return made.fail(status);
  return status_done;
}

}  // namespace iaea_tool
