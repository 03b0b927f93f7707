// The filters that select and stats share: the options on the command line, their checks, and
// the test of each record.
#include "filters.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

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

// The records of a block of n (0 or more) numbered first_number (1 or more) on, no number past
// INT64_MAX, whose numbers lie from first to last, both included: those at the indices from
// `from` to `to` - 1, none when from == to.
struct index_range {
  int64_t from, to;
};
constexpr index_range numbered_between(int64_t first_number, int64_t n, int64_t first,
                                       int64_t last) {
  // Neither difference can overflow: each is taken only when its result is 0 or more.
  const int64_t from = first <= first_number ? 0 : std::min(n, first - first_number);
  const int64_t to = last < first_number ? 0 : std::min(n, last - first_number + 1);
  return {from, std::max(from, to)};
}

// Prints why subcommand `command` refuses its options; false.
bool refuse(const char* command, const std::string& why) {
  std::fprintf(stderr, "iaea-phsp %s: %s\n", command, why.c_str());
  return false;
}

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A LATCH mask: decimal, or hexadecimal after 0x, of 32 bits.
bool parse_mask(const std::string& text, const char* option, const char* command, uint32_t& mask) {
  const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hexadecimal ? 2 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, mask, hexadecimal ? 16 : 10);
  if (begin != end && error == std::errc() && stop == end) return true;
  return refuse(
      command,
      std::string(option) + " takes a mask of 32 bits in decimal or with 0x, not \"" + text + "\"");
}

// The index among the extra longs of the layout's LATCH, or -1 when it has none.
int32_t latch_of(const layout& l) {
  for (int32_t i = 0; i < l.n_extra_long; ++i)
    if (l.extralong_type[i] == IAEA_LATCH) return i;
  return -1;
}

}  // namespace

bool make_filter(const filter_options& o, const char* command, filter& f) {
  f.by_type = !o.types.empty();
  for (const std::string& name : o.types) {
    const int32_t code = type_code(name);
    if (code == 0)
      return refuse(command, "unknown particle type " + name +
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
      return refuse(command, std::string(name) + " is not a number");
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
      return refuse(command, std::string(r.low_name) + " " + shown(*r.low) + " is above " +
                                 r.high_name + " " + shown(*r.high) + ": no particle can pass");
  }
  if (o.radius) {
    if (*o.radius < 0) return refuse(command, "--radius must not be negative");
    const double radius = nearest_float(*o.radius);
    f.radius2 = radius * radius;
    f.by_radius = true;
  }
  for (const auto& [angle, name] :
       {std::pair{&o.max_angle, "--max-angle"}, std::pair{&o.min_angle, "--min-angle"}})
    if (*angle && !(**angle >= 0 && **angle <= largest_angle))
      return refuse(command, std::string(name) + " must be 0 to 180 degrees");
  if (o.max_angle && o.min_angle && *o.min_angle > *o.max_angle)
    return refuse(command, "--min-angle " + shown(*o.min_angle) + " is above --max-angle " +
                               shown(*o.max_angle) + ": no particle can pass");
  // The angle to the z axis is acos(w): it is at most A where w >= cos(A).
  if (o.max_angle) f.cos_max_angle = cos_degrees(*o.max_angle);
  if (o.min_angle) f.cos_min_angle = cos_degrees(*o.min_angle);
  f.by_angle = o.max_angle || o.min_angle;
  if (o.latch_any && !parse_mask(*o.latch_any, "--latch-any", command, f.latch_any)) return false;
  if (o.latch_none && !parse_mask(*o.latch_none, "--latch-none", command, f.latch_none))
    return false;
  f.by_latch_any = o.latch_any.has_value();
  f.by_latch_none = o.latch_none.has_value();
  if (f.by_latch_any && (f.latch_any & ~f.latch_none) == 0)
    return refuse(command, f.by_latch_none
                               ? "--latch-any " + *o.latch_any + " has no bit that --latch-none " +
                                     *o.latch_none + " does not exclude: no particle can pass"
                               : "--latch-any 0 has no bit: no particle can pass");
  if (o.first && *o.first < 1) return refuse(command, "--first counts from 1");
  f.first = o.first.value_or(1);
  if (o.count) {
    if (*o.count < 0) return refuse(command, "--count must not be negative");
    f.last = *o.count > INT64_MAX - f.first ? INT64_MAX : f.first + *o.count - 1;
  }
  if (o.last) f.last = *o.last;
  return true;
}

void add_filter_options(CLI::App& command, filter_options& options) {
  command
      .add_option("--type", options.types,
                  "keep this type: photon, electron, positron, neutron or proton "
                  "(repeatable; every type when not given)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_option("--emin", options.emin, "smallest energy kept, MeV");
  command.add_option("--emax", options.emax, "largest energy kept, MeV");
  command.add_option("--xmin", options.xmin, "smallest x kept, cm");
  command.add_option("--xmax", options.xmax, "largest x kept, cm");
  command.add_option("--ymin", options.ymin, "smallest y kept, cm");
  command.add_option("--ymax", options.ymax, "largest y kept, cm");
  command.add_option("--zmin", options.zmin, "smallest z kept, cm");
  command.add_option("--zmax", options.zmax, "largest z kept, cm");
  command.add_option("--radius", options.radius, "largest distance from the z axis kept, cm");
  command.add_option("--wmin", options.wmin, "smallest weight kept");
  command.add_option("--wmax", options.wmax, "largest weight kept");
  command.add_option("--max-angle", options.max_angle,
                     "largest angle to the z axis kept, degrees (0 to 180)");
  command.add_option("--min-angle", options.min_angle,
                     "smallest angle to the z axis kept, degrees (0 to 180)");
  command
      .add_option("--latch-any", options.latch_any,
                  "keep particles whose EGS LATCH has any bit of MASK (decimal or 0x)")
      ->option_text("MASK");
  command
      .add_option("--latch-none", options.latch_none,
                  "keep particles whose EGS LATCH has no bit of MASK (decimal or 0x)")
      ->option_text("MASK");
  command.add_option("--first", options.first, "first particle number kept (from 1)");
  CLI::Option* last = command.add_option("--last", options.last, "last particle number kept");
  command.add_option("--count", options.count, "number of particles from --first on")
      ->excludes(last);
}

bool find_latch(const layout& l, const std::string& name, const char* command, filter& f) {
  if (!f.by_latch_any && !f.by_latch_none) return true;
  f.latch_index = latch_of(l);
  if (f.latch_index >= 0) return true;
  std::fprintf(stderr, "iaea-phsp %s: %s has no LATCH (an extra long of meaning 2) for %s\n",
               command, name.c_str(), f.by_latch_any ? "--latch-any" : "--latch-none");
  return false;
}

void filter::keep(const iaea_record_block& b, uint8_t* keep) const {
  const int64_t n = b.n;
  const index_range numbered = numbered_between(b.first_number, n, first, last);
  std::fill(keep, keep + numbered.from, uint8_t{0});
  std::fill(keep + numbered.from, keep + numbered.to, uint8_t{1});
  std::fill(keep + numbered.to, keep + n, uint8_t{0});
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

}  // namespace iaea_tool
