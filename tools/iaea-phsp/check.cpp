// iaea-phsp check: every record of a phase space read and compared with its header.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "check_lanes.h"
#include "float_lanes.h"
#include "phase_space.h"
#include "tool.h"
#include "vector_kernels.h"

namespace iaea_tool {

namespace {

// The kinds of fault a single record can have, in the order the report lists them.
enum record_fault { bad_type, bad_energy, bad_weight, bad_position, bad_direction, n_faults };
constexpr const char* fault_texts[n_faults] = {
    "type byte outside 1 to 5", "energy not finite", "weight negative or not finite",
    "position not finite", "direction cosines with u^2 + v^2 > 1 or not finite"};

// u^2 + v^2 of float32 cosines of a unit vector may exceed 1 by a few units of rounding.
constexpr double direction_tolerance = 1e-6;

// Four particles of a block side by side.
using check_lanes::lane_extremes;
using check_lanes::type_lanes;
using float_lanes::doubles;
using float_lanes::first_half;
using float_lanes::floats;
using float_lanes::higher;
using float_lanes::ints;
using float_lanes::LANES;
using float_lanes::longs;
using float_lanes::lower;
using float_lanes::second_half;
static_assert(particle_block::capacity % LANES == 0, "a block's columns hold whole groups");
constexpr ints all_lanes = {-1, -1, -1, -1};

// The lanes of f, with NaN (all ones) in those outside `mask`.
floats only(ints mask, floats f) { return (floats)((ints)f | ~mask); }
// The sum of the four lanes, in 64 bits.
int64_t sum_of(ints lanes) { return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3]; }

// Adds an amount of 0 or more, stopping at the top of the int64 range, as the header's counts do.
void add_saturating(int64_t& counter, int64_t amount) {
  if (__builtin_add_overflow(counter, amount, &counter))
    counter = std::numeric_limits<int64_t>::max();
}

template <typename V, typename T>
V load(const std::vector<T>& column, int64_t i) {
  return float_lanes::load<V>(column.data() + i);
}

// Particles i to i + 3 of a block; `valid` marks those among the particles read.
struct group {
  ints valid, type, history;
  floats energy, weight, x, y, z, u, v;

  group(const particle_block& b, int64_t i, ints valid_lanes)
      : valid(valid_lanes),
        type(load<ints>(b.type, i)),
        history(load<ints>(b.history, i)),
        energy(load<floats>(b.energy, i)),
        weight(load<floats>(b.weight, i)),
        x(load<floats>(b.x, i)),
        y(load<floats>(b.y, i)),
        z(load<floats>(b.z, i)),
        u(load<floats>(b.u, i)),
        v(load<floats>(b.v, i)) {}
};

// Calls visit(g, i) for the group g at each particle i = from, from + 4, ... of the first n of
// block b, `from` a multiple of 4. Every lane is valid but past the n-th particle, in the last
// group.
template <typename Visit>
void for_each_group(const particle_block& b, int64_t n, Visit&& visit, int64_t from = 0) {
  const int64_t whole = n - n % LANES;
  for (int64_t i = from; i < whole; i += LANES) visit(group(b, i, all_lanes), i);
  if (whole < n) visit(group(b, whole, ints{0, 1, 2, 3} < static_cast<int32_t>(n - whole)), whole);
}

// The valid lanes of group g with fault F. A NaN fails every comparison, and |x| <= FLT_MAX is
// the test for a finite x.
template <int F>
ints fault_in(const group& g) {
  constexpr float largest = std::numeric_limits<float>::max();
  const auto magnitude = [](floats f) { return (floats)((ints)f & INT32_MAX); };
  if constexpr (F == bad_type) {
    return g.valid & ((g.type < 1) | (g.type > n_types));
  } else if constexpr (F == bad_energy) {
    return g.valid & ~(magnitude(g.energy) <= largest);
  } else if constexpr (F == bad_weight) {
    return g.valid & ~((g.weight >= 0) & (g.weight <= largest));
  } else if constexpr (F == bad_position) {
    return g.valid & ~((magnitude(g.x) <= largest) & (magnitude(g.y) <= largest) &
                       (magnitude(g.z) <= largest));
  } else {
    // Each comparison of two doubles gives two 64-bit lanes, whose low halves make the four.
    const auto within = [](doubles u, doubles v) {
      return (ints)(u * u + v * v <= 1 + direction_tolerance);
    };
    const ints first = within(first_half(g.u), first_half(g.v));
    const ints second = within(second_half(g.u), second_half(g.v));
    return g.valid & ~__builtin_shufflevector(first, second, 0, 2, 4, 6);
  }
}

// The lanes of group g with each fault.
struct group_faults {
  ints lanes[n_faults];

  explicit group_faults(const group& g)
      : lanes{fault_in<bad_type>(g), fault_in<bad_energy>(g), fault_in<bad_weight>(g),
              fault_in<bad_position>(g), fault_in<bad_direction>(g)} {}
};

// How many records have each fault, and the first of them (counted from 1).
struct fault_counts {
  int64_t count[n_faults] = {};
  int64_t first[n_faults] = {};

  // Adds the first n particles of block b, which begins at record `first_record`.
  void add(const particle_block& b, int64_t n, int64_t first_record) {
    ints in_lanes[n_faults] = {};
    for_each_group(b, n, [&](const group& g, int64_t) {
      const group_faults faults(g);
      for (int f = 0; f < n_faults; ++f) in_lanes[f] -= faults.lanes[f];
    });
    for (int f = 0; f < n_faults; ++f) {
      const int64_t in_block = sum_of(in_lanes[f]);
      if (in_block > 0 && count[f] == 0) first[f] = first_record + first_in(f, b, n);
      count[f] += in_block;
    }
  }

 private:
  // The index of the first of the first n particles of block b with fault f, which one has.
  static int64_t first_in(int f, const particle_block& b, int64_t n) {
    int64_t first = n;
    for_each_group(b, n, [&](const group& g, int64_t i) {
      const ints lanes = group_faults(g).lanes[f];
      for (int j = LANES - 1; j >= 0; --j)
        if (lanes[j] != 0 && i + j < first) first = i + j;
    });
    return first;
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

  // Adds the first n particles of block b: one pass for the histories, the ranges of positions
  // and the counts of each type, then one for the sums and extremes of each type the block
  // holds. Sums are kept in lanes, so they come in another order than the file's, and the
  // header's statistics are compared with a tolerance far above the difference.
  void add(const particle_block& b, int64_t n) {
    ints of_type[n_types] = {};
    lane_extremes range[3];
    // A block's histories fit 64 bits (at most 4096 of 2^31 each); the file's stop at the top of
    // the range. The history statuses above 0 are summed in two 64-bit lanes.
    longs begun = {};
    for_each_group(b, n, [&](const group& g, int64_t) {
      const ints starts = g.valid & (g.history > 0) & g.history;
      begun += (longs)__builtin_shufflevector(starts, ints{}, 0, 4, 1, 5) +
               (longs)__builtin_shufflevector(starts, ints{}, 2, 6, 3, 7);
      range[0].take(only(g.valid, g.x));
      range[1].take(only(g.valid, g.y));
      range[2].take(only(g.valid, g.z));
      for (int t = 0; t < n_types; ++t) of_type[t] -= g.valid & (g.type == t + 1);
    });
    add_saturating(histories, begun[0] + begun[1]);
    for (int c = 0; c < 3; ++c) range[c].join_into(min_position[c], max_position[c]);
    for (int t = 0; t < n_types; ++t) {
      const int64_t in_block = sum_of(of_type[t]);
      if (in_block == 0) continue;
      count[t] += in_block;
      add_type(b, n, t);
    }
  }

 private:
  // Adds the sums and extremes of the particles of type index t among the first n of block b.
  void add_type(const particle_block& b, int64_t n, int t) {
    type_lanes lanes;
    const int64_t done = vector_kernels::avx2_used() ? lanes.take_eight_at_a_time(b, n, t + 1) : 0;
    for_each_group(
        b, n,
        [&](const group& g, int64_t) {
          const ints of_type = g.valid & (g.type == t + 1);
          const floats weight = (floats)((ints)g.weight & of_type);
          const floats energy = (floats)((ints)g.energy & of_type);
          const doubles weight_first = first_half(weight), weight_second = second_half(weight);
          lanes.weights += weight_first + weight_second;
          lanes.energies += weight_first * first_half(energy) + weight_second * second_half(energy);
          lanes.weight_range.take(only(of_type, g.weight));
          lanes.energy_range.take(only(of_type, g.energy));
        },
        done);
    sum_weight[t] += lanes.weights[0] + lanes.weights[1];
    sum_energy[t] += lanes.energies[0] + lanes.energies[1];
    lanes.weight_range.join_into(min_weight[t], max_weight[t]);
    lanes.energy_range.join_into(min_energy[t], max_energy[t]);
  }
};

// What the records of a stretch of the particle file say.
struct stretch {
  fault_counts faults;
  tally seen;
  int64_t read = 0;  // records
  bool all_read = true;

  // Reads the next n records of `in`, whose first is record `first_record` (from 1) of the file,
  // calling shown(records read) after each block; stops at a record that cannot be read.
  template <typename Shown>
  void check(const source& in, int64_t n, int64_t first_record, Shown shown) {
    particle_block block;
    while (read < n) {
      int32_t stop = 0;
      const int64_t got = read_block(in, block, n - read, stop);
      seen.add(block, got);
      faults.add(block, got, first_record + read);
      read += got;
      shown(read);
      if (stop != IAEA_COLUMNS_DONE) {
        all_read = false;
        return;
      }
    }
  }
};

// Makes w a constant of source `s` (its value as the library gives it) where the layout stores
// it: u and v then come as stored, not scaled back to a unit vector, which check looks at.
void take_w_as_constant(const source& s) {
  const int32_t id = s.id();
  int32_t w_index = IAEA_W, w_result = 0;
  float w_value = 0;
  iaea_get_constant_variable(&id, &w_index, &w_value, &w_result);
  if (w_result != 0) iaea_set_constant_variable(&id, &w_index, &w_value);
}

// The header keeps its statistics to 4 to 6 significant digits.
bool differs(double header, double file) {
  return std::fabs(header - file) > 1e-3 * std::max(std::fabs(header), std::fabs(file)) + 1e-6;
}

// The most of a header text that check reads to find its RECORD_LENGTH: headers are a few
// kilobytes.
constexpr std::size_t header_text_limit = 1 << 20;
// The most of a header's text a report line quotes.
constexpr std::size_t quoted_text_limit = 40;

// The text of header file `path`, at most header_text_limit bytes; false when it is no regular
// file or cannot be read. Opened without waiting, so that a FIFO does not hold check up.
bool read_header_text(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  text.clear();
  char chunk[4096];
  while (ok && text.size() < header_text_limit) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The text of the block of `keyword` in a header text, its lines joined by a blank, comments
// ("//" to the end of a line) and the blanks around it cut; false when the header has no such
// block.
bool block_text(const std::string& header, const std::string& keyword, std::string& text) {
  const std::string name = "$" + keyword + ":";
  std::size_t at = 0;
  while (true) {
    at = header.find(name, at);
    if (at == std::string::npos) return false;
    if (at == 0 || header[at - 1] == '\n') break;
    at += name.size();
  }
  std::size_t line = header.find('\n', at);
  text.clear();
  while (line != std::string::npos && line + 1 < header.size() && header[line + 1] != '$') {
    const std::size_t start = line + 1;
    line = header.find('\n', start);
    std::string part = header.substr(start, line == std::string::npos ? line : line - start);
    part = part.substr(0, part.find("//"));
    if (!text.empty()) text += ' ';
    text += part;
  }
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  text = first == std::string::npos ? std::string()
                                    : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  return true;
}

// The problem with the header's own RECORD_LENGTH, which the library replaces by the length of
// the layout's records: empty when the text gives that length.
std::string record_length_problem(const std::string& header_path, int64_t length) {
  std::string header, text;
  if (!read_header_text(header_path, header)) return {};  // the library read it; check cannot
  const std::string wanted = std::to_string(length);
  if (!block_text(header, "RECORD_LENGTH", text))
    return "RECORD_LENGTH is not given, the layout's records are " + wanted + " bytes";
  if (text == wanted) return {};
  if (text.size() > quoted_text_limit) text = text.substr(0, quoted_text_limit) + "...";
  return "RECORD_LENGTH is \"" + text + "\", the layout's records are " + wanted + " bytes";
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Checks one phase space: its report on standard output, a blank line before it when `reported`
// says a report came before; `reported` is then set.
int check_one(const std::string& given, bool quiet, bool& reported) {
  const std::string name = base_name(given);
  source in;
  if (!in.open(name, IAEA_READ)) {
    std::fflush(stdout);  // the message after the reports before it, where both streams meet
    std::fprintf(stderr, "iaea-phsp check: cannot open phase space %s%s\n", name.c_str(),
                 in.because().c_str());
    return status_failed;
  }
  // The header's own numbers, kept before reading could add the particles to them.
  const iaea_header_info header = in.info();
  const int64_t length = header.record_length;
  const int64_t size = file_size(file_of(name, ".IAEAphsp"));
  const int64_t whole = size / length;
  const int64_t cut = size % length;

  take_w_as_constant(in);

  std::vector<std::string> problems;
  auto problem = [&](std::string text) { problems.push_back(std::move(text)); };
  char line[512];

  if (const std::string text = record_length_problem(file_of(name, ".IAEAheader"), length);
      !text.empty())
    problem(text);
  int64_t product = 0;
  if (__builtin_mul_overflow(header.n_particles, length, &product)) {
    std::snprintf(line, sizeof line,
                  "CHECKSUM is %" PRId64 ", PARTICLES x RECORD_LENGTH is beyond 64 bits",
                  header.checksum);
    problem(line);
  } else if (header.checksum != product) {
    std::snprintf(line, sizeof line,
                  "CHECKSUM is %" PRId64 ", PARTICLES x RECORD_LENGTH is %" PRId64, header.checksum,
                  product);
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
  if (header.byte_order != header.machine_byte_order) {
    std::snprintf(line, sizeof line, "BYTE_ORDER is %" PRId32 ", this machine's is %" PRId32,
                  header.byte_order, header.machine_byte_order);
    problem(line);
  }

  progress shown(whole, quiet);
  stretch file;
  file.check(in, whole, 1, [&](int64_t read) { shown.update(read); });
  shown.finish();
  const fault_counts& faults = file.faults;
  const tally& seen = file.seen;
  const int64_t k = file.read;
  const bool all_read = file.all_read;
  if (!all_read) {
    std::snprintf(line, sizeof line, "record %" PRId64 " cannot be read", k + 1);
    problem(line);
  }
  for (int f = 0; f < n_faults; ++f) {
    if (faults.count[f] == 0) continue;
    std::snprintf(line, sizeof line, "%s: %" PRId64 " record%s, the first is record %" PRId64,
                  fault_texts[f], faults.count[f], faults.count[f] == 1 ? "" : "s",
                  faults.first[f]);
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
      if (header.stored[c] != 1 || whole == 0 || header_min[c] > header_max[c]) continue;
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
  // Statistics that are no numbers agree with nothing, and the comparisons above pass them
  // over: each is a problem, unless the particles give no number either (their faults are
  // reported above).
  for (int t = 0; t < n_types; ++t) {
    const double mean_file = seen.sum_weight[t] != 0 ? seen.sum_energy[t] / seen.sum_weight[t] : 0;
    const struct {
      const char* name;
      double in_header, in_file;
      bool shown;
    } statistics[] = {
        {"weight", header.sum_weight[t], seen.sum_weight[t], true},
        {"smallest weight", header.min_weight[t], seen.min_weight[t], true},
        {"largest weight", header.max_weight[t], seen.max_weight[t], true},
        // The library keeps the mean times the weight: the mean is lost with the weight.
        {"mean energy",
         header.sum_weight[t] != 0 ? header.sum_energy[t] / header.sum_weight[t]
                                   : header.sum_energy[t],
         mean_file, std::isfinite(header.sum_weight[t])},
        {"smallest energy", header.min_energy[t], seen.min_energy[t], true},
        {"largest energy", header.max_energy[t], seen.max_energy[t], true}};
    for (const auto& s : statistics) {
      if (!s.shown || std::isfinite(s.in_header) || !std::isfinite(s.in_file)) continue;
      std::snprintf(line, sizeof line, "%s statistics: %s is %g in the header", type_names[t],
                    s.name, s.in_header);
      problem(line);
    }
  }
  {
    const double header_min[3] = {header.x_min, header.y_min, header.z_min};
    const double header_max[3] = {header.x_max, header.y_max, header.z_max};
    for (int c = 0; c < 3; ++c) {
      const bool header_finite = std::isfinite(header_min[c]) && std::isfinite(header_max[c]);
      // A file without particles has no range: its bounds stay at the infinities.
      const bool file_finite = whole == 0 || (std::isfinite(seen.min_position[c]) &&
                                              std::isfinite(seen.max_position[c]));
      if (header_finite || !file_finite) continue;
      std::snprintf(line, sizeof line, "range of %s: %g to %g in the header", variable_names[c],
                    header_min[c], header_max[c]);
      problem(line);
    }
  }
  if (seen.histories > header.orig_histories) {
    std::snprintf(line, sizeof line,
                  "the particles begin %" PRId64 " histories, ORIG_HISTORIES is %" PRId64,
                  seen.histories, header.orig_histories);
    problem(line);
  }

  if (reported) std::printf("\n");
  reported = true;
  std::printf("%s: %" PRId64 " records of %" PRId64 " bytes read\n", name.c_str(),
              all_read ? whole : k, length);
  for (const std::string& text : problems) std::printf("problem: %s\n", text.c_str());
  if (problems.empty())
    std::printf("no problems found\n");
  else
    std::printf("%zu problem%s found\n", problems.size(), problems.size() == 1 ? "" : "s");
  std::fflush(stdout);
  return problems.empty() ? status_done : status_refused;
}

}  // namespace

// Each phase space in turn, their reports a blank line apart; the status is the worst of theirs.
int run_check(const check_options& options) {
  keep_library_messages();
  int status = status_done;
  bool reported = false;
  for (const std::string& name : options.names)
    status = std::max(status, check_one(name, options.quiet, reported));
  return status;
}

}  // namespace iaea_tool
