// The particle filters of select and stats: their options, their checks, and which records pass.
#ifndef KARDEL_TOOLS_IAEA_PHSP_FILTERS_H
#define KARDEL_TOOLS_IAEA_PHSP_FILTERS_H

#include <cmath>
#include <cstdint>

#include <iaea_phsp/copies.h>

#include "phase_space.h"
#include "tool.h"

namespace CLI {
class App;
}

namespace iaea_tool {

// The filters of filter_options, as the records are tested against them.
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

  // Sets keep[i] to 1 when record i of the block passes every filter given, else to 0. A value
  // that is not a number passes no bound, and only filters given look at the values. Filter by
  // filter over the block, without branches, so that the compiler can take each a few records
  // at a time.
  void keep(const iaea_record_block& b, uint8_t* keep) const;
};

// Adds the filters' options to subcommand `command`.
void add_filter_options(CLI::App& command, filter_options& options);

// The filter of the options; prints the refusal as subcommand `command` and returns false for
// options that contradict or that no particle could pass.
bool make_filter(const filter_options& options, const char* command, filter& f);

// Finds the LATCH of the layout for the LATCH filters, where they are given; prints the refusal
// as subcommand `command` and returns false when the layout of `name` has none.
bool find_latch(const layout& l, const std::string& name, const char* command, filter& f);

}  // namespace iaea_tool

#endif
