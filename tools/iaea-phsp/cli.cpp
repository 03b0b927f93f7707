// iaea-phsp's command line: the subcommands, their arguments and options, and the dispatch.
#include <CLI/CLI.hpp>

#include "filters.h"
#include "stop_signals.h"
#include "tool.h"

namespace iaea_tool {

int run_main(int argc, char** argv) {
  install_stop_signals();
  CLI::App app{
      "Inspects, checks, merges, splits, selects, dumps, converts and takes statistics of IAEA "
      "phase spaces.\n"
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
  return run_dump(dump);
}

}  // namespace iaea_tool
