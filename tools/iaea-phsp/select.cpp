// iaea-phsp select: the particles of a phase space that pass filters, histories kept whole.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "iaea_phsp_bulk.h"
#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

constexpr double largest_angle = 180;
constexpr double pi = 3.14159265358979323846;

// The float32 nearest to v, as the records store their values, so that a bound typed as the
// value info shows keeps the particles stored at it. Values past the largest float round to it
// or to infinity as a conversion in float arithmetic would, without the conversion's undefined
// behaviour out of range.
float nearest_float(double v) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from there on the rounding gives infinity.
  constexpr double halfway = largest + 0x1p103;
  if (std::fabs(v) >= halfway) return static_cast<float>(std::copysign(INFINITY, v));
  if (std::fabs(v) > largest) return static_cast<float>(std::copysign(largest, v));
  return static_cast<float>(v);
}

// The cosine of an angle of 0 to 180 degrees, exact at 60, 90, 120 and 180 degrees, so that
// --max-angle 90 keeps every w >= 0.
double cos_degrees(double degrees) {
  if (degrees > largest_angle / 2) return -cos_degrees(largest_angle - degrees);  // exact
  if (degrees == largest_angle / 2) return 0;
  if (degrees == largest_angle / 3) return 0.5;
  return std::cos(degrees * (pi / largest_angle));
}

struct filter {
  uint32_t types_kept = 0;  // bit t for type code t, when types are given
  float emin = -INFINITY, emax = INFINITY;
  float xmin = -INFINITY, xmax = INFINITY, ymin = -INFINITY, ymax = INFINITY;
  float zmin = -INFINITY, zmax = INFINITY;
  float wmin = -INFINITY, wmax = INFINITY;
  double radius2 = INFINITY;
  double cos_max_angle = -INFINITY, cos_min_angle = INFINITY;  // w from one to the other
  uint32_t latch_any = 0, latch_none = 0;
  int32_t latch_index = 0;  // of the LATCH among the extra longs
  int64_t first = 1, last = INT64_MAX;
  bool by_type = false, by_energy = false, by_box = false, by_z = false, by_weight = false,
       by_radius = false, by_angle = false, by_latch_any = false, by_latch_none = false;

  // Sets keep[i] to whether record i of the block passes every filter given. A value that is
  // not a number passes no bound, and only filters given look at the values. Filter by filter
  // over the block, without branches, so that the compiler can take each a few records at a time.
  void keep(const iaea_bulk::record_block& b, uint8_t* keep) const {
    const int64_t n = b.n;
    const iaea_bulk::index_range numbered =
        iaea_bulk::numbered_between(b.first_number, n, first, last);
    std::fill(keep, keep + numbered.from, 0);
    std::fill(keep + numbered.from, keep + numbered.to, 1);
    std::fill(keep + numbered.to, keep + n, 0);
    if (by_type) {
      for (int64_t i = 0; i < n; ++i) {
        // Bit 0 stands for every code that is no type.
        const uint32_t t = static_cast<uint32_t>(b.type[i]);
        keep[i] &= (types_kept >> (t <= n_types ? t : 0)) & 1u;
      }
    }
    if (by_energy) {
      for (int64_t i = 0; i < n; ++i) keep[i] &= (b.energy[i] >= emin) & (b.energy[i] <= emax);
    }
    if (by_box) {
      for (int64_t i = 0; i < n; ++i) {
        const float x = b.x[i], y = b.y[i];
        keep[i] &= (x >= xmin) & (x <= xmax) & (y >= ymin) & (y <= ymax);
      }
    }
    if (by_z) {
      for (int64_t i = 0; i < n; ++i) keep[i] &= (b.z[i] >= zmin) & (b.z[i] <= zmax);
    }
    if (by_weight) {
      for (int64_t i = 0; i < n; ++i) keep[i] &= (b.weight[i] >= wmin) & (b.weight[i] <= wmax);
    }
    if (by_radius) {
      for (int64_t i = 0; i < n; ++i) {
        const double x = b.x[i], y = b.y[i];
        keep[i] &= x * x + y * y <= radius2;
      }
    }
    if (by_angle) {
      for (int64_t i = 0; i < n; ++i) {
        const double cosine = b.w[i];
        keep[i] &= (cosine >= cos_max_angle) & (cosine <= cos_min_angle);
      }
    }
    if (by_latch_any || by_latch_none) {
      const int32_t* latch = b.extra_longs + latch_index;
      const std::size_t step = static_cast<std::size_t>(b.n_extra_longs);
      for (int64_t i = 0; i < n; ++i) {
        const uint32_t bits = static_cast<uint32_t>(latch[static_cast<std::size_t>(i) * step]);
        keep[i] &= (!by_latch_any | ((bits & latch_any) != 0)) & ((bits & latch_none) == 0);
      }
    }
  }
};

void keep_selected(const iaea_bulk::record_block* b, uint8_t* keep, const void* context) {
  static_cast<const filter*>(context)->keep(*b, keep);
}

bool refuse(const std::string& why) {
  std::fprintf(stderr, "iaea-phsp select: %s\n", why.c_str());
  return false;
}

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A LATCH mask: decimal, or hexadecimal after 0x, of 32 bits.
bool parse_mask(const std::string& text, const char* option, uint32_t& mask) {
  const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hexadecimal ? 2 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, mask, hexadecimal ? 16 : 10);
  if (begin != end && error == std::errc() && stop == end) return true;
  return refuse(std::string(option) + " takes a mask of 32 bits in decimal or with 0x, not \"" +
                text + "\"");
}

// The filter of the options; prints the refusal and returns false for options that contradict
// or that no particle could pass.
bool make_filter(const select_options& o, filter& f) {
  f.by_type = !o.types.empty();
  for (const std::string& name : o.types) {
    const int32_t code = type_code(name);
    if (code == 0)
      return refuse("unknown particle type " + name +
                    " (photon, electron, positron, neutron or proton)");
    f.types_kept |= 1u << code;
  }
  const std::pair<const std::optional<double>*, const char*> bounds[] = {
      {&o.emin, "--emin"},          {&o.emax, "--emax"}, {&o.xmin, "--xmin"},
      {&o.xmax, "--xmax"},          {&o.ymin, "--ymin"}, {&o.ymax, "--ymax"},
      {&o.zmin, "--zmin"},          {&o.zmax, "--zmax"}, {&o.radius, "--radius"},
      {&o.wmin, "--wmin"},          {&o.wmax, "--wmax"}, {&o.max_angle, "--max-angle"},
      {&o.min_angle, "--min-angle"}};
  for (const auto& [value, name] : bounds)
    if (value->has_value() && std::isnan(**value))
      return refuse(std::string(name) + " is not a number");
  // Each pair of bounds, rounded as the filter takes them, must leave room for a value.
  const struct {
    const std::optional<double>& low;
    const std::optional<double>& high;
    float& low_bound;
    float& high_bound;
    bool& by;
    const char* low_name;
    const char* high_name;
  } ranges[] = {{o.emin, o.emax, f.emin, f.emax, f.by_energy, "--emin", "--emax"},
                {o.xmin, o.xmax, f.xmin, f.xmax, f.by_box, "--xmin", "--xmax"},
                {o.ymin, o.ymax, f.ymin, f.ymax, f.by_box, "--ymin", "--ymax"},
                {o.zmin, o.zmax, f.zmin, f.zmax, f.by_z, "--zmin", "--zmax"},
                {o.wmin, o.wmax, f.wmin, f.wmax, f.by_weight, "--wmin", "--wmax"}};
  for (const auto& r : ranges) {
    if (r.low) r.low_bound = nearest_float(*r.low);
    if (r.high) r.high_bound = nearest_float(*r.high);
    r.by = r.by || r.low || r.high;
    if (r.low_bound > r.high_bound)
      return refuse(std::string(r.low_name) + " " + shown(*r.low) + " is above " + r.high_name +
                    " " + shown(*r.high) + ": no particle can pass");
  }
  if (o.radius) {
    if (*o.radius < 0) return refuse("--radius must not be negative");
    const double radius = nearest_float(*o.radius);
    f.radius2 = radius * radius;
    f.by_radius = true;
  }
  for (const auto& [angle, name] :
       {std::pair{&o.max_angle, "--max-angle"}, std::pair{&o.min_angle, "--min-angle"}})
    if (*angle && !(**angle >= 0 && **angle <= largest_angle))
      return refuse(std::string(name) + " must be 0 to 180 degrees");
  if (o.max_angle && o.min_angle && *o.min_angle > *o.max_angle)
    return refuse("--min-angle " + shown(*o.min_angle) + " is above --max-angle " +
                  shown(*o.max_angle) + ": no particle can pass");
  // The angle to the z axis is acos(w): it is at most A where w >= cos(A).
  if (o.max_angle) f.cos_max_angle = cos_degrees(*o.max_angle);
  if (o.min_angle) f.cos_min_angle = cos_degrees(*o.min_angle);
  f.by_angle = o.max_angle || o.min_angle;
  if (o.latch_any && !parse_mask(*o.latch_any, "--latch-any", f.latch_any)) return false;
  if (o.latch_none && !parse_mask(*o.latch_none, "--latch-none", f.latch_none)) return false;
  f.by_latch_any = o.latch_any.has_value();
  f.by_latch_none = o.latch_none.has_value();
  if (f.by_latch_any && (f.latch_any & ~f.latch_none) == 0)
    return refuse(f.by_latch_none
                      ? "--latch-any " + *o.latch_any + " has no bit that --latch-none " +
                            *o.latch_none + " does not exclude: no particle can pass"
                      : "--latch-any 0 has no bit: no particle can pass");
  if (o.first && *o.first < 1) return refuse("--first counts from 1");
  f.first = o.first.value_or(1);
  if (o.count) {
    if (*o.count < 0) return refuse("--count must not be negative");
    f.last = *o.count > INT64_MAX - f.first ? INT64_MAX : f.first + *o.count - 1;
  }
  if (o.last) f.last = *o.last;
  return true;
}

// The index among the extra longs of the layout's LATCH, or -1 when it has none.
int32_t latch_of(const layout& l) {
  for (int32_t i = 0; i < l.n_extra_long; ++i)
    if (l.extralong_type[i] == IAEA_LATCH) return i;
  return -1;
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
  if (f.by_latch_any || f.by_latch_none) {
    f.latch_index = latch_of(in.read_layout());
    if (f.latch_index < 0) {
      std::fprintf(stderr,
                   "iaea-phsp select: %s has no LATCH (an extra long of meaning 2) for %s\n",
                   in_name.c_str(), f.by_latch_any ? "--latch-any" : "--latch-none");
      return status_refused;
    }
  }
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
  const int64_t end = std::min(n, f.last);
  int64_t carried = 0;  // histories begun since the last particle kept
  int64_t next = 1;     // the number of the next particle
  int32_t stop = 0;
  move_in_blocks(end, 0, shown, stop, [&](int64_t asked, int32_t& status) {
    return iaea_bulk::copy_selected(in.id(), out.id(), asked, keep_selected, &f, carried, next,
                                    status);
  });
  shown.finish();
  if (stop == iaea_bulk::COPY_WRITE_FAILED)
    return made.fail(status_failed, "cannot write " + out_name);
  if (stop != 0) return made.fail(status_failed, "cannot read " + in_name);
  // The records kept are at most the input's, whose bytes fit 64 bits.
  const int64_t kept = particle_total(out);
  int64_t histories = 0;
  const int32_t out_id = out.id();
  iaea_get_used_original_particles(&out_id, &histories);
  if (!made.close(0, out, kept * record_length, status) || !made.finish(out_name, status))
    return made.fail(status);
  if (!options.quiet)
    std::fprintf(stderr, "kept %" PRId64 " of %" PRId64 " particles, %" PRId64 " histories\n", kept,
                 n, histories);
  return status_done;
}

}  // namespace iaea_tool
