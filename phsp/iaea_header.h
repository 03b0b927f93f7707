// The header of one phase-space source: record layout, counts, descriptive texts and statistics.
#ifndef KARDEL_PHSP_IAEA_HEADER_H
#define KARDEL_PHSP_IAEA_HEADER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

#include "float_lanes.h"
#include "iaea_record.h"
#include "utilities.h"  // LINE_BUFFER_SIZE

constexpr int BLOCK_LINES = 30;
constexpr int BLOCK_TEXT_SIZE = BLOCK_LINES * LINE_BUFFER_SIZE + 1;  // 15360 characters and the NUL

// Variable index shared by every layout array: 0 x, 1 y, 2 z, 3 u, 4 v, 5 w, 6 weight;
// record_contents[7] counts the extra floats and record_contents[8] the extra longs.
constexpr int NUM_VARIABLES = 7;
constexpr int NUM_PARTICLE_TYPES = 5;  // 1 photon, 2 electron, 3 positron, 4 neutron, 5 proton
constexpr float NO_CONSTANT = 32000.0f;

// The value that a header written and read again holds for the constant `value` of variable
// `variable` (0 x .. 6 weight): the header file gives constants to a few decimals.
float constant_as_written(int variable, float value);

// The text that text keyword `keyword` of a phase space's header written with `text` and read
// again holds (the block as the header file lays it out, empty for a block only an event
// generator's header holds); `text` itself for a name that is no text keyword.
std::string text_as_written(const char* keyword, const std::string& text);

struct iaea_header_type {
  std::FILE* header_file;  // the open .IAEAheader stream, or null
  int32_t file_type;       // 0 phase space, 1 event generator
  int32_t byte_order;      // 1234 or 4321 as declared by BYTE_ORDER
  int32_t record_contents[9];
  float record_constant[NUM_VARIABLES];  // NO_CONSTANT when none was given
  int32_t extrafloat_type[NUM_EXTRA_FLOAT];
  int32_t extralong_type[NUM_EXTRA_LONG];
  int32_t record_length;
  int64_t checksum;
  char coordinate_system_description[BLOCK_TEXT_SIZE];
  int64_t orig_histories;
  int64_t n_particles;
  int64_t particle_count[NUM_PARTICLE_TYPES];
  char input_file_for_event_generator[BLOCK_TEXT_SIZE];
  int32_t iaea_index;
  char title[BLOCK_TEXT_SIZE];
  char machine_type[BLOCK_TEXT_SIZE];
  char monte_carlo_code_version[BLOCK_TEXT_SIZE];
  float global_photon_energy_cutoff;
  float global_particle_energy_cutoff;
  char transport_parameters[BLOCK_TEXT_SIZE];
  char beam_name[BLOCK_TEXT_SIZE];
  char field_size[BLOCK_TEXT_SIZE];
  char nominal_ssd[BLOCK_TEXT_SIZE];
  char variance_reduction_techniques[BLOCK_TEXT_SIZE];
  char initial_source_description[BLOCK_TEXT_SIZE];
  char mc_input_filename[BLOCK_TEXT_SIZE];
  char published_reference[BLOCK_TEXT_SIZE];
  char authors[BLOCK_TEXT_SIZE];
  char institution[BLOCK_TEXT_SIZE];
  char link_validation[BLOCK_TEXT_SIZE];
  char additional_notes[BLOCK_TEXT_SIZE];
  double
      sum_energy[NUM_PARTICLE_TYPES];  // weighted |E| sums; mean energies right after read_header
  double sum_weight[NUM_PARTICLE_TYPES];
  double max_energy[NUM_PARTICLE_TYPES];
  double min_energy[NUM_PARTICLE_TYPES];
  double x_min, x_max, y_min, y_max, z_min, z_max;
  double min_weight[NUM_PARTICLE_TYPES];
  double max_weight[NUM_PARTICLE_TYPES];
  int64_t read_indep_histories;

  // Layout and statistics.
  int set_record_contents(iaea_record_type* record);
  int get_record_contents(iaea_record_type* record);
  void initialize_counters();
  void update_counters(const iaea_record_type* record);
  // Counts one particle of type `type` (1 to 5; others count in the totals only) that starts
  // `new_history` histories (none when 0 or less), as update_counters counts a record.
  void count_particle(int32_t type, float energy, float weight, float x, float y, float z,
                      int32_t new_history);
  // Adds a particle of weight `weight` and energy `energy` (its size) to the sums and extremes of
  // type t + 1; t runs from 0 to 4.
  void add_to_type(int t, double weight, double energy);
  // Counts particles 0 to n - 1 of the columns as n calls of count_particle in that order would,
  // bit for bit. A null column of weight, x, y or z stands for a value that every particle
  // shares, which `shared` holds (weight, x, y, z).
  void count_particles(int64_t n, const int32_t* type, const float* energy, const float* weight,
                       const float* x, const float* y, const float* z, const float shared[4],
                       const int32_t* new_history);
  // count_particles' sums, extremes and counts of types for a block (n > 0) whose particles are
  // nearly all of the first particle's type, from 1 to 5, in the block's order: returns false,
  // changing no count or sum, for a block of other types or whose sums of that type meet a NaN.
  bool count_mostly_one_type(int64_t n, const int32_t* type, const float* energy,
                             const float* weight, float shared_weight);
  int check_byte_order();

  // The .IAEAheader text format.
  int read_header();
  // Writes the header text over the header file and cuts the file to it. Returns 0, or -1 after
  // the message. `text_in_place`, when given, tells whether the whole new text reached the file
  // (only the cut after it may then have failed); when not, the file may hold its old text.
  int write_header(bool* text_in_place = nullptr);
  // Writes the header text into a new file beside `path`, the header file's name, and renames
  // it over that name; the new file, locked, becomes the header file. Returns as write_header:
  // a failure leaves the old file with its old text (`text_in_place` false). A header reached
  // through a symbolic link or under more than one name, or in a folder that takes no new file,
  // is written over in place by write_header instead: a rename would part it from its other
  // names.
  int replace_header(const char* path, bool* text_in_place);
  int write_blockname(const char* keyword);
  int get_blockname(char* line, const char* keyword);
  int get_block(char* destination);  // destination of BLOCK_TEXT_SIZE bytes
  int read_block(char* destination, const char* keyword);
  // As above for a destination of `capacity` bytes: a longer block is cut at capacity - 1.
  int get_block(char* destination, int capacity);
  int read_block(char* destination, int capacity, const char* keyword);

  // The readable listing.
  int print_header();
  void print_statistics();
};

namespace header_counters {

// The extremes are raised and lowered with branches, not max/min selects: once the first few
// particles have passed they seldom move, so the branches are predicted well and skip the store,
// where a select would store every time and chain each particle to the one before.
// The comparisons are strict: an equal value or a NaN leaves the extreme as it is.
inline void raise_to(double& top, double value) {
  if (value > top) top = value;
}
inline void lower_to(double& bottom, double value) {
  if (value < bottom) bottom = value;
}

// Adds an amount of 0 or more, stopping at the top of the int64 range.
inline void add_saturating(int64_t& counter, int64_t amount) {
  if (__builtin_add_overflow(counter, amount, &counter))
    counter = std::numeric_limits<int64_t>::max();
}

// Lowers `bottom` and raises `top` to the n values at `values`, as lower_to and raise_to called
// for each value in turn would, bit for bit. The values are compared four at a time: equal
// values have equal bits but for the two zeros, whose order the lanes lose, so where the least
// or the largest value is a zero the values are compared again one by one.
inline void fold_range(const float* values, int64_t n, double& bottom, double& top) {
  using float_lanes::floats;
  floats low = {INFINITY, INFINITY, INFINITY, INFINITY};
  floats high = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
  int64_t i = 0;
  for (; i + float_lanes::LANES <= n; i += float_lanes::LANES) {
    const floats v = float_lanes::load<floats>(values + i);
    low = float_lanes::lower(v, low);
    high = float_lanes::higher(v, high);
  }
  double least = INFINITY, largest = -INFINITY;
  for (int j = 0; j < float_lanes::LANES; ++j) {
    lower_to(least, low[j]);
    raise_to(largest, high[j]);
  }
  for (; i < n; ++i) {
    lower_to(least, values[i]);
    raise_to(largest, values[i]);
  }
  if (least == 0 || largest == 0) {
    for (i = 0; i < n; ++i) {
      lower_to(bottom, values[i]);
      raise_to(top, values[i]);
    }
    return;
  }
  lower_to(bottom, least);
  raise_to(top, largest);
}

}  // namespace header_counters

// Defined here so that they are inlined into the per-particle paths that call them.
inline void iaea_header_type::update_counters(const iaea_record_type* record) {
  if (record == nullptr) return;
  count_particle(record->particle, record->energy, record->weight, record->x, record->y, record->z,
                 record->new_history);
}

inline void iaea_header_type::count_particle(int32_t type, float energy, float weight, float x,
                                             float y, float z, int32_t new_history) {
  using header_counters::add_saturating;
  using header_counters::lower_to;
  using header_counters::raise_to;
  raise_to(x_max, x);
  lower_to(x_min, x);
  raise_to(y_max, y);
  lower_to(y_min, y);
  raise_to(z_max, z);
  lower_to(z_min, z);

  // Counts read from a header may already stand near the top of the int64 range. Whether a
  // record starts a history is a coin toss in most files, so the amount is selected, not branched.
  add_saturating(n_particles, 1);
  add_saturating(read_indep_histories, new_history > 0 ? new_history : 0);

  if (type < 1 || type > NUM_PARTICLE_TYPES) return;
  const int t = type - 1;
  add_saturating(particle_count[t], 1);
  add_to_type(t, weight, std::fabs(static_cast<double>(energy)));
}

inline void iaea_header_type::add_to_type(int t, double weight, double energy) {
  using header_counters::lower_to;
  using header_counters::raise_to;
  sum_weight[t] += weight;
  sum_energy[t] += weight * energy;
  raise_to(max_weight[t], weight);
  lower_to(min_weight[t], weight);
  raise_to(max_energy[t], energy);
  lower_to(min_energy[t], energy);
}

inline bool iaea_header_type::count_mostly_one_type(int64_t n, const int32_t* type,
                                                    const float* energy, const float* weight,
                                                    float shared_weight) {
  using header_counters::lower_to;
  using header_counters::raise_to;
  const int32_t main_type = type[0];
  if (main_type < 1 || main_type > NUM_PARTICLE_TYPES) return false;
  // With more than one particle in eight of other types, the branch between the two below would
  // miss too often. A block of many types shows that in its first stretch.
  constexpr int64_t STRETCH = 64;
  int64_t others = 0;
  for (int64_t first = 0; first < n; first += STRETCH) {
    int32_t in_stretch = 0;
    for (int64_t i = first; i < std::min(n, first + STRETCH); ++i)
      in_stretch += type[i] != main_type;
    others += in_stretch;
    if (others > n / 8) return false;
  }
  const int64_t of_main = n - others;
  // The main type's sums and extremes move in locals: in the header, each particle's sums would
  // wait for the store of the particle's before, and in a beam most particles follow one of
  // their own type. The other types move in the header, as add_to_type moves them.
  const int t = main_type - 1;
  double weights = sum_weight[t], energies = sum_energy[t];
  double lightest = min_weight[t], heaviest = max_weight[t];
  double least = min_energy[t], largest = max_energy[t];
  // The sums as they stood before the first particle of another type, for a count again.
  double weights_before[NUM_PARTICLE_TYPES], energies_before[NUM_PARTICLE_TYPES];
  bool others_counted = false;
  int64_t of_type[NUM_PARTICLE_TYPES] = {};
  // A block of the one type alone asks no particle its type.
  const auto count_all = [&](auto one_type_alone) {
    for (int64_t i = 0; i < n; ++i) {
      const double w = weight != nullptr ? weight[i] : shared_weight;
      const double e = std::fabs(static_cast<double>(energy[i]));
      if (one_type_alone || type[i] == main_type) {
        weights += w;
        energies += w * e;
        raise_to(heaviest, w);
        lower_to(lightest, w);
        raise_to(largest, e);
        lower_to(least, e);
      } else if (type[i] >= 1 && type[i] <= NUM_PARTICLE_TYPES) {
        if (!others_counted) {
          std::copy(sum_weight, sum_weight + NUM_PARTICLE_TYPES, weights_before);
          std::copy(sum_energy, sum_energy + NUM_PARTICLE_TYPES, energies_before);
          others_counted = true;
        }
        ++of_type[type[i] - 1];
        add_to_type(type[i] - 1, w, e);
      }
    }
  };
  if (others == 0) {
    count_all(std::true_type{});
  } else {
    count_all(std::false_type{});
  }
  // Sums that never met a NaN are the same whichever operand the compiler put first; which of two
  // NaNs a sum keeps depends on it, so such a block is counted one particle after the other. The
  // other types' sums go back for that; their extremes come out the same when counted again.
  if (std::isnan(weights) || std::isnan(energies)) {
    if (others_counted) {
      std::copy(weights_before, weights_before + NUM_PARTICLE_TYPES, sum_weight);
      std::copy(energies_before, energies_before + NUM_PARTICLE_TYPES, sum_energy);
    }
    return false;
  }
  sum_weight[t] = weights, sum_energy[t] = energies;
  min_weight[t] = lightest, max_weight[t] = heaviest;
  min_energy[t] = least, max_energy[t] = largest;
  of_type[t] = of_main;
  for (int k = 0; k < NUM_PARTICLE_TYPES; ++k)
    header_counters::add_saturating(particle_count[k], of_type[k]);
  return true;
}

inline void iaea_header_type::count_particles(int64_t n, const int32_t* type, const float* energy,
                                              const float* weight, const float* x, const float* y,
                                              const float* z, const float shared[4],
                                              const int32_t* new_history) {
  using header_counters::add_saturating;
  using header_counters::lower_to;
  using header_counters::raise_to;
  if (n <= 0) return;
  // The ranges of the positions and the counts come out the same in any order, so they are
  // taken column by column. The sums and extremes of a type move in the order of the particles,
  // in the header as add_to_type moves them for one particle: which NaN a sum of two NaNs gives
  // follows the order of the addition's operands, which another loop may compile otherwise.
  const float* position[3] = {x, y, z};
  double* bottom[3] = {&x_min, &y_min, &z_min};
  double* top[3] = {&x_max, &y_max, &z_max};
  for (int c = 0; c < 3; ++c) {
    if (position[c] != nullptr) {
      header_counters::fold_range(position[c], n, *bottom[c], *top[c]);
    } else {
      lower_to(*bottom[c], shared[c + 1]);
      raise_to(*top[c], shared[c + 1]);
    }
  }
  // Histories are summed in pieces whose sums cannot overflow, and stop at the top of the
  // int64 range.
  constexpr int64_t PIECE = int64_t{1} << 31;
  for (int64_t first = 0; first < n; first += PIECE) {
    int64_t begun = 0;
    for (int64_t i = first; i < std::min(n, first + PIECE); ++i)
      begun += new_history[i] > 0 ? new_history[i] : 0;
    add_saturating(read_indep_histories, begun);
  }
  add_saturating(n_particles, n);

  if (count_mostly_one_type(n, type, energy, weight, shared[0])) return;
  int64_t of_type[NUM_PARTICLE_TYPES] = {};
  for (int64_t i = 0; i < n; ++i) {
    if (type[i] < 1 || type[i] > NUM_PARTICLE_TYPES) continue;
    const int t = type[i] - 1;
    ++of_type[t];
    add_to_type(t, weight != nullptr ? weight[i] : shared[0],
                std::fabs(static_cast<double>(energy[i])));
  }
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) add_saturating(particle_count[t], of_type[t]);
}

#endif
