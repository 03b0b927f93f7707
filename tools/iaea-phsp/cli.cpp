// iaea-phsp's command line: the subcommands, their arguments and options, and the dispatch.
#include <CLI/CLI.hpp>

#include "filters.h"
#include "stop_signals.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// An option of transform and where CLI11 put its values: numbers, or for --flip the axes.
struct transform_step_values {
  const CLI::Option* option;
  const char* name;
  const std::vector<double>* numbers;
  const std::vector<std::string>* axes;
};

// transform's steps in the order of the command line. CLI11 notes an option in its parse order
// once for each value it takes, so the values of one --translate come three running, and the
// option's values are taken in that order.
template <std::size_t N>
std::vector<transform_step_option> steps_in_order(const CLI::App& command,
                                                  const transform_step_values (&options)[N]) {
  std::vector<transform_step_option> steps;
  std::size_t taken[N] = {};
  for (const CLI::Option* met : command.parse_order()) {
    std::size_t k = 0;
    while (k < N && options[k].option != met) ++k;
    if (k == N) continue;
    const transform_step_values& o = options[k];
    const std::size_t i = taken[k]++;
    if (o.axes != nullptr) {
      if (i < o.axes->size()) steps.push_back({o.name, {}, (*o.axes)[i]});
      continue;
    }
    if (i >= o.numbers->size()) continue;
    const std::size_t per_step = static_cast<std::size_t>(o.option->get_expected_min());
    if (i % per_step == 0) steps.push_back({o.name, {}, ""});
    steps.back().values.push_back((*o.numbers)[i]);
  }
  return steps;
}

// IN, -o OUT, -f and -q of a subcommand that writes a phase space made from another one.
template <typename Options>
void add_in_out(CLI::App* command, Options& options, const char* force_help) {
  command->add_option("IN", options.in, "base name of the phase space to read")->required();
  command->add_option("-o,--output", options.out, "base name of the phase space to create")
      ->option_text("OUT")
      ->required();
  command->add_flag("-f,--force", options.force, force_help);
  command->add_flag("-q,--quiet", options.quiet, "no progress and no summary on standard error");
}

}  // namespace

int run_main(int argc, char** argv) {
  install_stop_signals();
  CLI::App app{
      "Inspects, checks, merges, splits, selects, dumps, converts, transforms and takes "
      "statistics of IAEA phase spaces.\n"
      "A phase space is named by its base name; a name ending in .IAEAheader or .IAEAphsp stands "
      "for its base name."};
  app.name("iaea-phsp");
  app.require_subcommand(1);
  // The library's version alone, as the Python module's __version__ gives it, for scripts.
  app.set_version_flag("--version",
                       std::to_string(IAEA_PHSP_VERSION_MAJOR) + "." +
                           std::to_string(IAEA_PHSP_VERSION_MINOR) + "." +
                           std::to_string(IAEA_PHSP_VERSION_PATCH),
                       "print the library's version, MAJOR.MINOR.PATCH, and exit");

  info_options info;
  CLI::App* info_command =
      app.add_subcommand("info", "Shows the header of each phase space in plain words");
  info_command->add_option("NAME", info.names, "base names of the phase spaces")->required();
  info_command->add_flag("--json", info.json,
                         "JSON instead of the text: one object, or an array of them for several "
                         "names");

  check_options check;
  CLI::App* check_command =
      app.add_subcommand("check",
                         "Reads every record of each phase space and reports each kind of problem "
                         "(status 1 when any)");
  check_command->add_option("NAME", check.names, "base names of the phase spaces")->required();
  check_command->add_flag("-q,--quiet", check.quiet, "no progress on standard error");

  // The writing subcommands take their inputs in place and their output by -o, which is
  // required: a phase space is never taken for an output because of where it stands.
  const char* force_help = "replace an output that exists";
  merge_options merge;
  CLI::App* merge_command = app.add_subcommand(
      "merge", "Appends phase spaces of one layout into OUT, their ORIG_HISTORIES summed");
  merge_command->add_option("IN", merge.inputs, "base names of the phase spaces to append")
      ->required();
  merge_command->add_option("-o,--output", merge.out, "base name of the phase space to create")
      ->option_text("OUT")
      ->required();
  merge_command->add_flag("-f,--force", merge.force, force_help);
  merge_command->add_flag("-q,--quiet", merge.quiet, "no progress on standard error");

  split_options split;
  CLI::App* split_command = app.add_subcommand(
      "split", "Cuts IN into N parts PREFIX_1 to PREFIX_N at starts of histories");
  split_command->add_option("IN", split.in, "base name of the phase space to cut")->required();
  split_command->add_option("N", split.parts, "number of parts")->required();
  split_command
      ->add_option("-o,--output", split.prefix,
                   "base name of the parts before _1 to _N (numbered with as many digits as N "
                   "has)")
      ->option_text("PREFIX")
      ->required();
  split_command->add_flag("-f,--force", split.force, force_help);
  split_command->add_flag("-q,--quiet", split.quiet, "no progress on standard error");

  select_options select;
  CLI::App* select_command = app.add_subcommand(
      "select", "Copies the particles of IN that pass every filter into OUT, histories kept");
  select_command->add_option("IN", select.in, "base name of the phase space to read")->required();
  select_command->add_option("-o,--output", select.out, "base name of the phase space to create")
      ->option_text("OUT")
      ->required();
  select_command->add_flag("-f,--force", select.force, force_help);
  add_filter_options(*select_command, select);
  select_command->add_flag("-q,--quiet", select.quiet,
                           "no progress and no summary on standard error");

  stats_options stats;
  CLI::App* stats_command = app.add_subcommand(
      "stats",
      "Weighted means, rms and 5, 50, 95 % quantiles of the particles of IN that pass every "
      "filter, per type");
  stats_command->add_option("IN", stats.in, "base name of the phase space to read")->required();
  stats_command->add_flag("--json", stats.json, "one JSON object instead of the text");
  add_filter_options(*stats_command, stats);
  stats_command->add_flag("-q,--quiet", stats.quiet, "no progress on standard error");

  convert_options convert;
  CLI::App* convert_command = app.add_subcommand(
      "convert", "Writes IN in another format as OUT, and reports what did not carry over");
  convert_command->add_option("IN", convert.in, "the phase space to read")->required();
  convert_command->add_option("-o,--output", convert.out, "the phase space to create")
      ->option_text("OUT")
      ->required();
  convert_command
      ->add_option("--to", convert.to,
                   "OUT's format: iaea, mcpl, egs, topas or topas-ascii (otherwise the one "
                   "its name tells)")
      ->option_text("FORMAT");
  convert_command
      ->add_option("--from", convert.from,
                   "IN's format: iaea, mcpl, egs, topas, topas-ascii or topas-limited "
                   "(otherwise the one its name or its files tell)")
      ->option_text("FORMAT");
  convert_command->add_option("--z", convert.z,
                              "z of an EGS input's particles, cm (required from EGS)");
  CLI::Option* orig_histories = convert_command->add_option(
      "--orig-histories", convert.orig_histories, "OUT's original histories, instead of IN's");
  convert_command
      ->add_option("--orig-histories-from", convert.orig_histories_from,
                   "the stat:sum key of an MCPL input that counts the original histories")
      ->option_text("KEY")
      ->excludes(orig_histories);
  convert_command
      ->add_option("--userflags", convert.userflags,
                   "what an MCPL output's user flags carry: history, latch31 or extralong:I")
      ->option_text("WHAT");
  convert_command->add_flag("--strict", convert.strict,
                            "refuse a particle OUT cannot hold, instead of skipping it");
  convert_command->add_flag("--json", convert.json,
                            "the report as JSON on standard output, instead of the text on "
                            "standard error");
  convert_command->add_flag("-f,--force", convert.force, force_help);
  convert_command->add_flag("-q,--quiet", convert.quiet,
                            "no progress and no text report on standard error");

  dump_options dump;
  CLI::App* dump_command = app.add_subcommand(
      "dump", "Writes kardel's dump file of IN into OUT, without its console and its tmp.inp");
  dump_command->add_option("IN", dump.in, "base name of the phase space to read")->required();
  dump_command
      ->add_option("-o,--output", dump.out,
                   "name of the dump file to create; - for standard output")
      ->option_text("OUT")
      ->required();
  dump_command->add_flag("-f,--force", dump.force, force_help);
  dump_command
      ->add_option("--format", dump.format,
                   "the dump file's encoding: text lines, framed records or a raw stream")
      ->check(CLI::IsMember({"text", "record", "stream"}))
      ->option_text("text|record|stream")
      ->required();
  dump_command->add_option("--first", dump.first, "first particle number dumped (from 1)");
  dump_command->add_option("--last", dump.last, "last particle number dumped");
  dump_command->add_flag("-q,--quiet", dump.quiet, "no progress on standard error");

  transform_options transform;
  CLI::App* transform_command = app.add_subcommand(
      "transform",
      "Moves, turns and mirrors every particle of IN into OUT, steps in the given order");
  add_in_out(transform_command, transform, force_help);
  // Each step may repeat; the values of all the options are put in order again from the order
  // in which the command line gave them (steps_in_order).
  std::vector<double> translations, turns_x, turns_y, turns_z;
  std::vector<std::string> flips;
  const auto repeatable = [&](const char* name, auto& values, const char* help, const char* text,
                              int per_step) {
    return transform_command->add_option(name, values, help)
        ->expected(per_step)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->option_text(text);
  };
  const transform_step_values step_values[] = {
      {repeatable("--translate", translations,
                  "add DX DY DZ (cm) to the positions and the last positions", "DX DY DZ", 3),
       "translate", &translations, nullptr},
      {repeatable("--rotate-x", turns_x, "turn about the x axis by DEG degrees, y toward z", "DEG",
                  1),
       "rotate-x", &turns_x, nullptr},
      {repeatable("--rotate-y", turns_y, "turn about the y axis by DEG degrees, z toward x", "DEG",
                  1),
       "rotate-y", &turns_y, nullptr},
      {repeatable("--rotate-z", turns_z, "turn about the z axis by DEG degrees, x toward y", "DEG",
                  1),
       "rotate-z", &turns_z, nullptr},
      {repeatable("--flip", flips, "mirror: x, y or z changes sign, with its direction cosine",
                  "x|y|z", 1),
       "flip", nullptr, &flips}};

  project_options project;
  CLI::App* project_command = app.add_subcommand(
      "project", "Moves every particle of IN along its direction to the plane z = Z, into OUT");
  add_in_out(project_command, project, force_help);
  project_command
      ->add_option("--z", project.z,
                   "the plane, cm; particles moving away from it or parallel to it are dropped")
      ->required();

  recycle_options recycle;
  CLI::App* recycle_command = app.add_subcommand(
      "recycle", "Writes each particle of IN K times into OUT, each copy of 1/K its weight");
  add_in_out(recycle_command, recycle, force_help);
  recycle_command->add_option("--times", recycle.times, "copies of each particle, 1 to 1000000")
      ->option_text("K")
      ->required();
  recycle_command
      ->add_option("--rotate-z", recycle.rotate_z,
                   "turn the copies of each history about the z axis: by random angles, or "
                   "by angles 360/K apart from a random one")
      ->option_text("random|uniform");
  recycle_command
      ->add_option("--seed", recycle.seed,
                   "seed of the angles, 0 to 2^64 - 1 (otherwise drawn and told in the summary)")
      ->option_text("S");

  roulette_options roulette;
  CLI::App* roulette_command = app.add_subcommand(
      "roulette", "Plays Russian roulette with the particles of IN of low weight, into OUT");
  add_in_out(roulette_command, roulette, force_help);
  roulette_command->add_option("--below", roulette.below, "the weight below which a particle plays")
      ->option_text("W")
      ->required();
  roulette_command
      ->add_option("--survival", roulette.survival,
                   "the chance that a particle that plays survives, its weight then divided by it")
      ->option_text("P")
      ->required();
  roulette_command
      ->add_option("--seed", roulette.seed,
                   "seed of the draws, 0 to 2^64 - 1 (otherwise drawn and told in the summary)")
      ->option_text("S");

  reweight_options reweight;
  CLI::App* reweight_command = app.add_subcommand(
      "reweight", "Multiplies the weights of the particles of IN by factors, into OUT");
  add_in_out(reweight_command, reweight, force_help);
  reweight_command->add_option("--factor", reweight.factor, "the factor of every type")
      ->option_text("F");
  reweight_command
      ->add_option("--type-factor", reweight.type_factors,
                   "the factor of one type: photon, electron, positron, neutron or proton "
                   "(repeatable; instead of --factor for that type)")
      ->option_text("TYPE F")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? status_done : status_refused;
  }
  if (*info_command) return run_info(info);
  if (*check_command) return run_check(check);
  if (*merge_command) return run_merge(merge);
  if (*split_command) return run_split(split);
  if (*convert_command) return run_convert(convert);
  if (*select_command) return run_select(select);
  if (*stats_command) return run_stats(stats);
  if (*transform_command) {
    transform.steps = steps_in_order(*transform_command, step_values);
    return run_transform(transform);
  }
  if (*project_command) return run_project(project);
  if (*recycle_command) return run_recycle(recycle);
  if (*roulette_command) return run_roulette(roulette);
  if (*reweight_command) return run_reweight(reweight);
  return run_dump(dump);
}

}  // namespace iaea_tool
