// The iaea-phsp program's subcommands, each a function from its parsed options to an exit status.
#ifndef KARDEL_TOOLS_IAEA_PHSP_TOOL_H
#define KARDEL_TOOLS_IAEA_PHSP_TOOL_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <iaea_phsp.h>

namespace iaea_tool {

// Exit statuses of every subcommand.
enum status : int {
  status_done = 0,     // done; for check: no problem found
  status_refused = 1,  // check found problems, or the input or the options were refused
  status_failed = 2    // could not do it: a file could not be opened, read or written
};

// info and check take several phase spaces and report each in turn.
struct info_options {
  std::vector<std::string> names;
  bool json = false;
};

struct check_options {
  std::vector<std::string> names;
  bool quiet = false;
};

// The writing subcommands refuse an output that exists unless `force` is set.
struct merge_options {
  std::string out;
  std::vector<std::string> inputs;
  bool quiet = false;
  bool force = false;
};

struct split_options {
  std::string in;
  int64_t parts = 0;
  std::string prefix;
  bool quiet = false;
  bool force = false;
};

// The filters of select and stats (filters.h): a particle passes when it passes every one given.
struct filter_options {
  std::vector<std::string> types;  // type names; empty keeps every type
  // Bounds in MeV and cm, each rounded to the nearest float32, as the records store the values.
  std::optional<double> emin, emax;
  std::optional<double> xmin, xmax, ymin, ymax, zmin, zmax;
  std::optional<double> radius;
  std::optional<double> wmin, wmax;
  std::optional<double> max_angle, min_angle;  // degrees from the z axis
  // Masks of bits of the EGS LATCH, in decimal or hexadecimal with 0x.
  std::optional<std::string> latch_any, latch_none;
  std::optional<int64_t> first, last, count;
};

struct select_options : filter_options {
  std::string in;
  std::string out;
  bool quiet = false;
  bool force = false;
};

// stats: the weighted statistics of the particles that pass the filters.
struct stats_options : filter_options {
  std::string in;
  bool json = false;
  bool quiet = false;
};

// convert: formats by name ("iaea", "mcpl", ...), empty for the format the file's name tells.
struct convert_options {
  std::string in;
  std::string out;
  std::string from, to;
  std::optional<float> z;  // cm: the plane of an EGS input's particles
  std::optional<int64_t> orig_histories;
  std::optional<std::string> orig_histories_from;  // a stat:sum key of an MCPL input
  std::optional<std::string> userflags;            // history, latch31 or extralong:I
  bool strict = false;
  bool json = false;
  bool quiet = false;
  bool force = false;
};

// dump writes kardel's dump file of IN: `format` is "text", "record" or "stream"; `out` "-"
// for standard output.
struct dump_options {
  std::string in;
  std::string out;
  std::string format;
  std::optional<int64_t> first, last;
  bool quiet = false;
  bool force = false;
};

// transform, project, recycle, roulette and reweight apply steps to every particle of IN and write
// the particles they give as OUT; each checks its own values and says what it refuses.
struct transform_step_option {
  std::string name;            // "translate", "rotate-x", "rotate-y", "rotate-z" or "flip"
  std::vector<double> values;  // translate: dx, dy, dz (cm); a rotation: degrees
  std::string axis;            // flip: "x", "y" or "z"
};

struct transform_options {
  std::string in;
  std::string out;
  std::vector<transform_step_option> steps;  // in the order of the command line
  bool quiet = false;
  bool force = false;
};

struct project_options {
  std::string in;
  std::string out;
  double z = 0;  // cm: the plane
  bool quiet = false;
  bool force = false;
};

// Seeds are taken as text, so that a negative or too large one is refused rather than wrapped
// round; without one a seed is drawn and the summary tells it.
struct recycle_options {
  std::string in;
  std::string out;
  int64_t times = 0;
  std::string rotate_z;  // "", "random" or "uniform"
  std::optional<std::string> seed;
  bool quiet = false;
  bool force = false;
};

struct roulette_options {
  std::string in;
  std::string out;
  double below = 0;
  double survival = 0;
  std::optional<std::string> seed;
  bool quiet = false;
  bool force = false;
};

struct reweight_options {
  std::string in;
  std::string out;
  std::optional<double> factor;                              // every type
  std::vector<std::pair<std::string, double>> type_factors;  // type name and factor, in order
  bool quiet = false;
  bool force = false;
};

int run_info(const info_options& options);
int run_check(const check_options& options);
int run_merge(const merge_options& options);
int run_split(const split_options& options);
int run_select(const select_options& options);
int run_convert(const convert_options& options);
int run_dump(const dump_options& options);
int run_stats(const stats_options& options);
int run_transform(const transform_options& options);
int run_project(const project_options& options);
int run_recycle(const recycle_options& options);
int run_roulette(const roulette_options& options);
int run_reweight(const reweight_options& options);

// The whole program: parses argv and runs the subcommand it names.
int run_main(int argc, char** argv);

}  // namespace iaea_tool

#endif
