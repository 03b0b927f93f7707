// iaea-phsp transform, project, recycle, roulette, reweight: the library's steps on each particle.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <iaea_phsp/transforms.h>

#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// The particles an output block holds at most, recycle's copies included: a large --times reads
// fewer particles at a time instead of making the block larger. Only the copies of one particle
// need more room than this, and then the block holds just them.
constexpr int64_t output_block_particles = int64_t{1} << 16;

// What the summary tells of a step beside the particles written.
enum class note { none, dropped_at_plane, dropped_by_roulette };

// A step for the library with the words of the command line that asked for it, for messages.
struct named_step {
  iaea_transform_step step{};
  std::string words;  // as the options give it, "--rotate-z 30"
  note told = note::none;
  bool seeded = false;  // the summary tells the seed, so that the run can be repeated
};

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

named_step step_of(int32_t kind, std::string words) {
  named_step s;
  s.step.kind = kind;
  s.words = std::move(words);
  return s;
}

bool refuse(const char* command, const std::string& why) {
  std::fprintf(stderr, "iaea-phsp %s: %s\n", command, why.c_str());
  return false;
}

// A seed of 64 bits in decimal, or one drawn when none is given.
bool seed_of(const char* command, const std::optional<std::string>& text, uint64_t& seed) {
  if (!text) {
    // Without a system random source random_device throws; a seed can still be given.
    try {
      std::random_device device;
      const uint64_t high = device(), low = device();
      seed = (high << 32) | low;
      return true;
    } catch (const std::exception&) {
      return refuse(command, "cannot draw a seed from the system's random source; give --seed");
    }
  }
  const char* begin = text->data();
  const char* end = begin + text->size();
  const auto [stop, error] = std::from_chars(begin, end, seed);
  if (begin != end && error == std::errc() && stop == end) return true;
  return refuse(command,
                "--seed takes a whole number 0 to 18446744073709551615, not \"" + *text + "\"");
}

// Step j (from 0) as a message names it: by its options, and by its place among several.
std::string step_words(const std::vector<named_step>& named, std::size_t j) {
  if (named.size() == 1) return named[j].words;
  return "step " + std::to_string(j + 1) + ", " + named[j].words;
}

// What a result of the transform calls means, for the message that names the step.
std::string transform_refusal(int32_t result, const std::string& in_name) {
  switch (result) {
    case IAEA_TRANSFORM_BAD_STEP:
      return "the library refused its values";
    case IAEA_TRANSFORM_LAST_PART:
      return "it would mix a last position that " + in_name +
             " holds with one that it does not hold";
    case IAEA_TRANSFORM_NO_ROOM:
      return "the output block had no room for its particles";
    default:
      return "the library refused it with code " + std::to_string(result);
  }
}

// The first step of `steps` at which the transform of `in` refuses with `result`: the library is
// asked again with ever longer beginnings of the list, so that the step is the one it found.
std::size_t refused_step(const std::vector<iaea_transform_step>& steps, const iaea_extras& extras,
                         const iaea_columns& in, int64_t n, const iaea_columns& out,
                         int64_t capacity, const iaea_transform_state& state, int32_t result) {
  for (std::size_t j = 1; j < steps.size(); ++j) {
    const int32_t n_steps = static_cast<int32_t>(j);
    iaea_transform_state scratch = state;
    int64_t n_out = 0;
    int32_t got = 0;
    iaea_transform_columns(steps.data(), &n_steps, &extras, &in, &n, &out, &capacity, &scratch,
                           &n_out, &got);
    if (got == result) return j - 1;
  }
  return steps.size() - 1;
}

// The product of the copies of the recycle steps, at least 1; false when it passes `limit`.
bool copies_of(const std::vector<iaea_transform_step>& steps, int64_t limit, int64_t& copies) {
  copies = 1;
  for (const iaea_transform_step& s : steps)
    if (s.kind == IAEA_STEP_RECYCLE) {
      const double k = s.value[0];
      if (!(k >= 1 && static_cast<double>(copies) * k <= static_cast<double>(limit))) return false;
      copies *= static_cast<int64_t>(k);
    }
  return true;
}

// The loop of every subcommand here: IN read a block at a time (constants filled in), the steps
// applied by the library, the particles they give written to OUT, whose layout the library
// derives from IN's. OUT keeps IN's header texts, extras and ORIG_HISTORIES; the writes grow its
// counts and statistics. The steps' values have been checked by the subcommand.
int run_steps(const char* command, const std::string& in_arg, const std::string& out_arg,
              const std::vector<named_step>& named, bool quiet, bool force) {
  const std::string in_name = base_name(in_arg);
  outputs made(command, {base_name(out_arg)});
  const std::string& out_name = made.name(0);
  int status = status_done;
  if (!made.may_write({in_name}, force, status)) return status;
  source in;
  if (!open_input(in, in_name, command, status)) return status;

  std::vector<iaea_transform_step> steps;
  for (const named_step& s : named) steps.push_back(s.step);
  const int32_t n_steps = static_cast<int32_t>(steps.size());
  const layout in_layout = in.read_layout();
  int32_t stored_in[n_variables], stored_out[n_variables];
  float constant_out[n_variables];
  for (int k = 0; k < n_variables; ++k) stored_in[k] = in_layout.stored[k] ? 1 : 0;
  int32_t result = 0;
  iaea_transform_layout(steps.data(), &n_steps, stored_in, in_layout.constant, stored_out,
                        constant_out, &result);
  if (result != IAEA_TRANSFORM_DONE) {
    // The first step whose list up to it the library refuses is the one it found.
    int32_t j = 1;
    for (int32_t got = IAEA_TRANSFORM_DONE; j < n_steps; ++j) {
      iaea_transform_layout(steps.data(), &j, stored_in, in_layout.constant, stored_out,
                            constant_out, &got);
      if (got == result) break;
    }
    refuse(command, step_words(named, static_cast<std::size_t>(j - 1)) + ": " +
                        transform_refusal(result, in_name) + "; nothing written");
    return status_refused;
  }
  layout out_layout = in_layout;
  for (int k = 0; k < n_variables; ++k) {
    out_layout.stored[k] = stored_out[k] != 0;
    out_layout.constant[k] = out_layout.stored[k] ? 0.0f : constant_out[k];
  }
  iaea_extras extras{};
  extras.n_extra_float = in_layout.n_extra_float;
  extras.n_extra_long = in_layout.n_extra_long;
  std::copy(in_layout.extrafloat_type, in_layout.extrafloat_type + IAEA_NUM_EXTRA_FLOAT,
            extras.extrafloat_type);
  std::copy(in_layout.extralong_type, in_layout.extralong_type + IAEA_NUM_EXTRA_LONG,
            extras.extralong_type);

  // A block of copies that could not be held is refused before anything is made.
  int64_t copies = 1;
  if (!copies_of(steps, IAEA_MAX_RECYCLE, copies)) {
    std::fprintf(stderr, "iaea-phsp %s: the steps make more than %d copies of a particle\n",
                 command, IAEA_MAX_RECYCLE);
    return status_refused;
  }
  const int64_t per_read = std::clamp<int64_t>(output_block_particles / copies, 1, block_particles);
  const int64_t capacity = per_read * copies;

  const int64_t n = particle_total(in);
  int64_t orig = 0;
  const int32_t in_id = in.id();
  iaea_get_total_original_particles(&in_id, &orig);
  source out;
  if (!made.create(0, out, status)) return made.fail(status);
  copy_description(in, out, orig, out_layout);
  const int32_t out_id = out.id();

  // Every column given, the extras where the layout has them, as the transform wants them: the
  // read fills a constant variable's column with its value, as iaea_get_particle hands it out.
  particle_columns read(per_read, in_layout.n_extra_float, in_layout.n_extra_long);
  particle_columns written(capacity, in_layout.n_extra_float, in_layout.n_extra_long);
  const iaea_columns read_columns = read.view();
  const iaea_columns written_columns = written.view();
  iaea_columns reading = read_columns;
  reading.flags = IAEA_COLUMNS_NO_STATISTICS;
  iaea_transform_state state{};
  progress shown(n, quiet);
  int64_t done = 0;
  while (done < n) {
    if (noted_stop_signal() != 0) return made.fail(status_failed);
    const int64_t asked = std::min(per_read, n - done);
    int64_t got = 0;
    int32_t stop = IAEA_COLUMNS_DONE;
    iaea_read_columns(&in_id, &asked, &reading, &got, &stop);
    if (stop != IAEA_COLUMNS_DONE || got != asked) {
      print_library_messages(in_id);
      shown.finish();
      return made.fail(status_failed, "cannot read " + in_name);
    }
    int64_t n_out = 0;
    result = IAEA_TRANSFORM_DONE;
    iaea_transform_columns(steps.data(), &n_steps, &extras, &read_columns, &got, &written_columns,
                           &capacity, &state, &n_out, &result);
    if (result != IAEA_TRANSFORM_DONE) {
      const std::size_t j =
          refused_step(steps, extras, read_columns, got, written_columns, capacity, state, result);
      shown.finish();
      const bool refusal = result == IAEA_TRANSFORM_BAD_STEP || result == IAEA_TRANSFORM_LAST_PART;
      return made.fail(
          refusal ? status_refused : status_failed,
          step_words(named, j) + ": " + transform_refusal(result, in_name) + "; nothing written");
    }
    int64_t put = 0;
    int32_t wrote = IAEA_COLUMNS_DONE;
    iaea_write_columns(&out_id, &n_out, &written_columns, &put, &wrote);
    if (wrote != IAEA_COLUMNS_DONE || put != n_out) {
      print_library_messages(out_id);
      shown.finish();
      return made.fail(status_failed, "cannot write " + out_name);
    }
    done += got;
    shown.update(done);
  }
  shown.finish();
  const int64_t n_written = particle_total(out);
  int64_t histories = 0;
  iaea_get_used_original_particles(&out_id, &histories);
  if (!made.close(0, out, status) || !made.finish(out_name, status)) return made.fail(status);
  if (quiet) return status_done;
  std::string summary = "wrote " + std::to_string(n_written) + " particles from " +
                        std::to_string(n) + ", " + std::to_string(histories) + " histories";
  for (std::size_t j = 0; j < named.size(); ++j) {
    const int64_t dropped = state.dropped[j];
    if (named[j].told == note::dropped_at_plane)
      summary += "; " + std::to_string(dropped) +
                 " dropped as moving away from z = " + number_text(named[j].step.value[0]) +
                 " or parallel to it";
    if (named[j].told == note::dropped_by_roulette)
      summary += "; " + std::to_string(dropped) + " dropped by the roulette";
    if (named[j].seeded) summary += "; seed " + std::to_string(named[j].step.seed);
  }
  std::fprintf(stderr, "%s\n", summary.c_str());
  return status_done;
}

bool finite(double value) { return std::isfinite(value); }

}  // namespace

int run_transform(const transform_options& options) {
  keep_library_messages();
  const char* command = "transform";
  if (options.steps.empty()) {
    refuse(command, "no step given: --translate, --rotate-x, --rotate-y, --rotate-z or --flip");
    return status_refused;
  }
  if (options.steps.size() > IAEA_MAX_STEPS) {
    refuse(command, "at most " + std::to_string(IAEA_MAX_STEPS) + " steps, not " +
                        std::to_string(options.steps.size()));
    return status_refused;
  }
  const struct {
    const char* name;
    int32_t kind;
    std::size_t values;
  } kinds[] = {{"translate", IAEA_STEP_TRANSLATE, 3},
               {"rotate-x", IAEA_STEP_ROTATE_X, 1},
               {"rotate-y", IAEA_STEP_ROTATE_Y, 1},
               {"rotate-z", IAEA_STEP_ROTATE_Z, 1}};
  std::vector<named_step> steps;
  for (const transform_step_option& o : options.steps) {
    if (o.name == "flip") {
      const int32_t flips[] = {IAEA_STEP_FLIP_X, IAEA_STEP_FLIP_Y, IAEA_STEP_FLIP_Z};
      const std::size_t axis = std::string("xyz").find(o.axis);
      if (o.axis.size() != 1 || axis == std::string::npos) {
        refuse(command, "--flip takes x, y or z, not \"" + o.axis + "\"");
        return status_refused;
      }
      steps.push_back(step_of(flips[axis], "--flip " + o.axis));
      continue;
    }
    const auto* kind = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const auto& k) { return o.name == k.name; });
    if (kind == std::end(kinds)) {
      refuse(command, "unknown step " + o.name);
      return status_refused;
    }
    const std::string option = "--" + o.name;
    if (o.values.size() != kind->values) {
      refuse(command, option + (kind->values == 3 ? " takes three values, DX DY DZ"
                                                  : " takes one value, degrees"));
      return status_refused;
    }
    named_step s = step_of(kind->kind, option);
    for (std::size_t i = 0; i < o.values.size(); ++i) {
      if (!finite(o.values[i])) {
        refuse(command, option + " takes finite numbers, not " + number_text(o.values[i]));
        return status_refused;
      }
      s.step.value[i] = o.values[i];
      s.words += " " + number_text(o.values[i]);
    }
    steps.push_back(s);
  }
  return run_steps(command, options.in, options.out, steps, options.quiet, options.force);
}

int run_project(const project_options& options) {
  keep_library_messages();
  const char* command = "project";
  if (!finite(options.z)) {
    refuse(command, "--z takes a finite number, not " + number_text(options.z));
    return status_refused;
  }
  named_step s = step_of(IAEA_STEP_PROJECT, "--z " + number_text(options.z));
  s.step.value[0] = options.z;
  s.told = note::dropped_at_plane;
  return run_steps(command, options.in, options.out, {s}, options.quiet, options.force);
}

int run_recycle(const recycle_options& options) {
  keep_library_messages();
  const char* command = "recycle";
  if (options.times < 1 || options.times > IAEA_MAX_RECYCLE) {
    refuse(command, "--times must be 1 to " + std::to_string(IAEA_MAX_RECYCLE));
    return status_refused;
  }
  named_step s = step_of(IAEA_STEP_RECYCLE, "--times " + std::to_string(options.times));
  s.step.value[0] = static_cast<double>(options.times);
  s.step.mode = IAEA_RECYCLE_IN_PLACE;
  if (options.rotate_z == "random") {
    s.step.mode = IAEA_RECYCLE_ROTATE_RANDOM;
  } else if (options.rotate_z == "uniform") {
    s.step.mode = IAEA_RECYCLE_ROTATE_UNIFORM;
  } else if (!options.rotate_z.empty()) {
    refuse(command, "--rotate-z takes random or uniform, not \"" + options.rotate_z + "\"");
    return status_refused;
  }
  if (s.step.mode != IAEA_RECYCLE_IN_PLACE) {
    if (!seed_of(command, options.seed, s.step.seed)) return status_refused;
    s.words += " --rotate-z " + options.rotate_z;
    s.seeded = true;
  } else if (options.seed) {
    refuse(command, "--seed is for --rotate-z: copies in place draw nothing");
    return status_refused;
  }
  return run_steps(command, options.in, options.out, {s}, options.quiet, options.force);
}

int run_roulette(const roulette_options& options) {
  keep_library_messages();
  const char* command = "roulette";
  if (!(finite(options.below) && options.below > 0)) {
    refuse(command, "--below must be a finite number above 0, not " + number_text(options.below));
    return status_refused;
  }
  if (!(options.survival > 0 && options.survival <= 1)) {
    refuse(command,
           "--survival must be above 0 and at most 1, not " + number_text(options.survival));
    return status_refused;
  }
  named_step s = step_of(IAEA_STEP_ROULETTE, "--below " + number_text(options.below) +
                                                 " --survival " + number_text(options.survival));
  s.step.value[0] = options.below;
  s.step.value[1] = options.survival;
  if (!seed_of(command, options.seed, s.step.seed)) return status_refused;
  s.told = note::dropped_by_roulette;
  s.seeded = true;
  return run_steps(command, options.in, options.out, {s}, options.quiet, options.force);
}

int run_reweight(const reweight_options& options) {
  keep_library_messages();
  const char* command = "reweight";
  if (!options.factor && options.type_factors.empty()) {
    refuse(command, "no factor given: --factor or --type-factor");
    return status_refused;
  }
  const auto valid = [&](const std::string& option, double factor) {
    return (finite(factor) && factor >= 0) ||
           refuse(command,
                  option + " must be a finite number, 0 or more, not " + number_text(factor));
  };
  named_step s = step_of(IAEA_STEP_REWEIGHT, "");
  const double every = options.factor.value_or(1.0);
  if (options.factor) {
    if (!valid("--factor", every)) return status_refused;
    s.words = "--factor " + number_text(every);
  }
  std::fill(std::begin(s.step.factor), std::end(s.step.factor), every == 0 ? 0.0 : every);
  // A type's factor overrides --factor for it, and a later one an earlier one.
  for (const auto& [name, factor] : options.type_factors) {
    const int32_t code = type_code(name);
    if (code == 0) {
      refuse(command,
             "unknown particle type " + name + " (photon, electron, positron, neutron or proton)");
      return status_refused;
    }
    if (!valid("--type-factor " + name, factor)) return status_refused;
    s.step.factor[code - 1] = factor == 0 ? 0.0 : factor;  // -0 is 0, which the library takes
    s.words += std::string(s.words.empty() ? "" : " ") + "--type-factor " + name + " " +
               number_text(factor);
  }
  return run_steps(command, options.in, options.out, {s}, options.quiet, options.force);
}

}  // namespace iaea_tool
