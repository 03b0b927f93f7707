// iaea-phsp convert run as a user runs it: round trips, refusals, the report, its JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include <iaea_phsp/convert.h>

#include "tool_fixtures.h"

namespace {

const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";

using files = std::map<std::string, std::string>;

files folder_files(const std::string& folder) {
  files found;
  for (const std::string& name : folder_names(folder)) found[name] = read_file(folder + "/" + name);
  return found;
}

run_result convert(const std::vector<std::string>& arguments, const std::string& folder) {
  std::vector<std::string> argv = {IAEA_PHSP_TOOL, "convert"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, "", folder);
}

// A run refused before anything is written: its arguments, in a folder that holds the sample as
// "in", the fixture of every type as "mixed", and the files `made` (name, bytes; a bytes "=NAME"
// is a hard link to NAME, converted_in "in" converted into that name), and its status and whole
// standard error.
const std::string converted_in = "@in";
struct refusal_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> made;
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class ConvertRefusals : public ::testing::TestWithParam<refusal_case> {
 protected:
  void SetUp() override {
    write_file(dir_.file("in.IAEAheader"), read_file(sample + ".IAEAheader"));
    write_file(dir_.file("in.IAEAphsp"), read_file(sample + ".IAEAphsp"));
    {
      // Neutrons and protons, which EGS has no place for.
      const scratch_cwd here;
      write_phase_space("mixed", counted_layout(), counted_entries(), 40);
      for (const char* extension : {".IAEAheader", ".IAEAphsp"})
        write_file(dir_.file(std::string("mixed") + extension),
                   read_file(std::string("mixed") + extension));
    }
    for (const auto& [name, bytes] : GetParam().made) {
      if (bytes == converted_in)
        ASSERT_EQ(convert({"in", "-o", name, "-q"}, dir_.path).status, 0) << name;
      else if (bytes.size() > 1 && bytes[0] == '=')
        ASSERT_EQ(link(dir_.file(bytes.substr(1)).c_str(), dir_.file(name).c_str()), 0) << name;
      else
        write_file(dir_.file(name), bytes);
    }
  }
  scratch_dir dir_;
};

// The folder stays as it was, byte for byte, and standard output empty.
TEST_P(ConvertRefusals, RefuseBeforeWritingAndSayWhy) {
  const files before = folder_files(dir_.path);
  const run_result r = convert(GetParam().arguments, dir_.path);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(folder_files(dir_.path), before);
}

const std::string help_hint = "Run with --help for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRefusals,
    ::testing::Values(
        refusal_case{"egs_without_z",
                     {{"in.egsphsp1", "never read"}},
                     {"in.egsphsp1", "-o", "out"},
                     1,
                     "iaea-phsp convert: in.egsphsp1 is an EGS phase space, whose particles hold "
                     "no z: give theirs with --z Z\n"},
        refusal_case{"egs_by_from_without_z",
                     {{"in.data", "never read"}},
                     {"in.data", "--from", "egs", "-o", "out"},
                     1,
                     "iaea-phsp convert: in.data is an EGS phase space, whose particles hold no "
                     "z: give theirs with --z Z\n"},
        refusal_case{
            "both_orig_options",
            {},
            {"in", "-o", "out.mcpl", "--orig-histories", "5", "--orig-histories-from", "histories"},
            1,
            "--orig-histories excludes --orig-histories-from\n" + help_hint},
        refusal_case{"negative_orig_histories",
                     {},
                     {"in", "-o", "out.mcpl", "--orig-histories", "-1"},
                     1,
                     "iaea-phsp convert: --orig-histories must be 0 or more\n"},
        refusal_case{"unknown_output_format",
                     {},
                     {"in", "-o", "out", "--to", "root"},
                     1,
                     "iaea-phsp convert: --to takes iaea, mcpl, egs, topas or topas-ascii, not "
                     "root\n"},
        refusal_case{"output_format_read_only",
                     {},
                     {"in", "-o", "out", "--to", "topas-limited"},
                     1,
                     "iaea-phsp convert: --to takes iaea, mcpl, egs, topas or topas-ascii, not "
                     "topas-limited\n"},
        refusal_case{"unknown_input_format",
                     {},
                     {"in", "-o", "out.mcpl", "--from", "IAEA"},
                     1,
                     "iaea-phsp convert: --from takes iaea, mcpl, egs, topas, topas-ascii or "
                     "topas-limited, not IAEA\n"},
        refusal_case{"userflags_unknown",
                     {},
                     {"in", "-o", "out.mcpl", "--userflags", "extralong:10"},
                     1,
                     "iaea-phsp convert: --userflags takes history, latch31 or extralong:I (I 0 "
                     "to 9), not extralong:10\n"},
        refusal_case{"userflags_not_to_mcpl",
                     {},
                     {"in", "-o", "out.egsphsp1", "--userflags", "history"},
                     1,
                     "iaea-phsp convert: --userflags is for an MCPL output\n"},
        refusal_case{"missing_input_without_format",
                     {},
                     {"missing", "-o", "out.mcpl"},
                     2,
                     "iaea-phsp convert: cannot open missing: no file of that name\n"},
        // The library's refusals and failures, in its words.
        refusal_case{
            "strict_refuses_a_neutron",
            {},
            {"mixed", "-o", "out.egsphsp1", "--strict"},
            1,
            "iaea-phsp convert: cannot convert mixed: a neutron has no place in an EGS file "
            "(after 4 particles written)\n"},
        refusal_case{"truncated_input",
                     {{"cut.IAEAheader", read_file(sample + ".IAEAheader")},
                      {"cut.IAEAphsp", read_file(sample + ".IAEAphsp").substr(0, 10000)}},
                     {"cut", "-o", "out.mcpl"},
                     1,
                     "iaea-phsp convert: cannot convert cut: IAEA phase space cut ends after 303 "
                     "of the 3000 particles its header counts: ERROR: read_particle: Failed to "
                     "read FLOATs\n"},
        refusal_case{"missing_input",
                     {},
                     {"missing.mcpl", "-o", "out"},
                     2,
                     "iaea-phsp convert: cannot convert missing.mcpl: cannot open missing.mcpl: No "
                     "such file or directory\n"},
        refusal_case{"output_folder_missing",
                     {},
                     {"in", "-o", "nowhere/out.mcpl"},
                     2,
                     "iaea-phsp convert: cannot create nowhere/out.mcpl: No such file or "
                     "directory\n"},
        refusal_case{
            "orig_histories_key_missing",
            {{"in.mcpl", converted_in}},
            {"in.mcpl", "-o", "back", "--orig-histories-from", "histories"},
            1,
            "iaea-phsp convert: cannot convert in.mcpl: the input gives no ORIG_HISTORIES: "
            "give the number of original histories, or the stat:sum key that holds it\n"},
        refusal_case{"empty_output_name",
                     {},
                     {"in", "-o", ""},
                     1,
                     "iaea-phsp convert: the output's name is empty\n"},
        refusal_case{"empty_input_name",
                     {},
                     {"", "-o", "out.mcpl"},
                     1,
                     "iaea-phsp convert: the input's name is empty\n"},
        refusal_case{"existing_output",
                     {{"out.mcpl", "old"}},
                     {"in", "-o", "out.mcpl"},
                     1,
                     "iaea-phsp convert: out.mcpl exists; --force replaces it\n"},
        refusal_case{"existing_topas_header",
                     {{"out.header", "old"}},
                     {"in", "-o", "out", "--to", "topas"},
                     1,
                     "iaea-phsp convert: out exists; --force replaces it\n"},
        refusal_case{"output_is_input_spelled_otherwise",
                     {{"in.mcpl", "never read"}},
                     {"in.mcpl", "-o", "./in.mcpl", "--force"},
                     1,
                     "iaea-phsp convert: output ./in.mcpl is the input in.mcpl; nothing "
                     "written\n"},
        refusal_case{"output_is_input_by_a_hard_link",
                     {{"in.mcpl", "never read"}, {"linked.mcpl", "=in.mcpl"}},
                     {"in.mcpl", "-o", "linked.mcpl", "--force"},
                     1,
                     "iaea-phsp convert: output linked.mcpl is the input in.mcpl; nothing "
                     "written\n"},
        refusal_case{"topas_output_is_the_iaea_input_by_a_hard_link",
                     {{"t.phsp", "=in.IAEAphsp"}},
                     {"in.IAEAheader", "-o", "t", "--to", "topas", "--force"},
                     1,
                     "iaea-phsp convert: output t is the input in.IAEAheader; nothing written\n"},
        refusal_case{"iaea_output_is_the_egs_input",
                     {{"in.egsphsp1", "never read"}, {"e.IAEAheader", "=in.egsphsp1"}},
                     {"in.egsphsp1", "--z", "0", "-o", "e", "--force"},
                     1,
                     "iaea-phsp convert: output e is the input in.egsphsp1; nothing written\n"}),
    case_name<refusal_case>);

}  // namespace

namespace {

// What the library's calls make of `in` when driven directly, into `out`: the files' bytes are
// read back by the caller; `report` the text report, `json` its JSON form.
struct direct_conversion {
  int32_t result = IAEA_CONVERT_DONE;
  std::string report, json;
};

std::string report_text(const iaea_conversion* conversion, int32_t form) {
  std::string text(1 << 16, '\0');
  const int64_t capacity = static_cast<int64_t>(text.size());
  int64_t length = 0;
  int32_t result = 0;
  iaea_convert_report(conversion, &form, text.data(), &capacity, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  text.resize(static_cast<std::size_t>(std::min(length, capacity - 1)));
  return text;
}

direct_conversion convert_directly(const std::string& in, const std::string& out,
                                   iaea_convert_options options) {
  direct_conversion d;
  iaea_conversion* conversion = nullptr;
  iaea_convert_open(in.c_str(), out.c_str(), &options, &conversion, &d.result);
  if (d.result != IAEA_CONVERT_DONE) return d;
  const int64_t block = 1000;
  int64_t taken = 0;
  do iaea_convert_step(conversion, &block, &taken, &d.result);
  while (d.result == IAEA_CONVERT_DONE);
  if (d.result == IAEA_CONVERT_END) iaea_convert_finish(conversion, &d.result);
  d.report = report_text(conversion, IAEA_REPORT_TEXT);
  d.json = report_text(conversion, IAEA_REPORT_JSON);
  iaea_convert_free(conversion);
  return d;
}

iaea_convert_options default_options() {
  iaea_convert_options o{};
  o.orig_histories = -1;
  return o;
}

}  // namespace

namespace {

// The phase spaces a round trip starts from, as "in" in the folder.
enum class start { sample, plain, counted };

void write_start(start s, const scratch_dir& dir) {
  if (s == start::sample) {
    for (const char* extension : {".IAEAheader", ".IAEAphsp"})
      write_file(dir.file(std::string("in") + extension), read_file(sample + extension));
    return;
  }
  const scratch_cwd here;
  if (s == start::plain)
    write_phase_space("in", plain_layout(), plain_entries(), 20);
  else
    write_phase_space("in", counted_layout(), counted_entries(), 40);
  for (const char* extension : {".IAEAheader", ".IAEAphsp"})
    write_file(dir.file(std::string("in") + extension), read_file(std::string("in") + extension));
}

// One conversion of a round trip: IN into OUT with `arguments` after them, and what the library
// takes for them; `err` its whole standard error, the library's text report.
struct conversion_step {
  std::string in, out;
  std::vector<std::string> arguments;
  std::function<void(iaea_convert_options&)> options;
  std::string err;
};

// Files of the folder that a round trip leaves equal byte for byte, from byte `from` on.
struct same_files {
  std::string a, b;
  std::size_t from = 0;
};

struct round_trip_case {
  const char* name;
  start from;
  std::vector<conversion_step> steps;
  std::vector<same_files> same;
};

void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.name; }

class ConvertRoundTrips : public ::testing::TestWithParam<round_trip_case> {
 protected:
  scratch_dir dir_, direct_;
};

// Each step's output is what the library's calls write for the same input and options, byte for
// byte (so the temporary's name leaves no trace), and its standard error the library's report.
TEST_P(ConvertRoundTrips, GiveTheLibrarysFilesAndReport) {
  write_start(GetParam().from, dir_);
  for (const conversion_step& step : GetParam().steps) {
    SCOPED_TRACE(step.in + " -> " + step.out);
    std::vector<std::string> arguments = {step.in, "-o", step.out};
    arguments.insert(arguments.end(), step.arguments.begin(), step.arguments.end());
    const run_result r = convert(arguments, dir_.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, step.err);
    for (const std::string& name : folder_names(direct_.path))
      ASSERT_EQ(unlink(direct_.file(name).c_str()), 0);
    iaea_convert_options options = default_options();
    if (step.options) step.options(options);
    const direct_conversion d =
        convert_directly(dir_.file(step.in), direct_.file(step.out), options);
    ASSERT_EQ(d.result, IAEA_CONVERT_DONE);
    EXPECT_EQ(d.report, step.err);
    const std::vector<std::string> made = folder_names(direct_.path);
    ASSERT_FALSE(made.empty());
    for (const std::string& name : made)
      EXPECT_EQ(read_file(dir_.file(name)), read_file(direct_.file(name))) << name;
  }
  for (const same_files& s : GetParam().same)
    EXPECT_EQ(read_file(dir_.file(s.a)).substr(s.from), read_file(dir_.file(s.b)).substr(s.from))
        << s.a << " " << s.b;
  // No temporary is left beside the outputs.
  for (const std::string& name : folder_names(dir_.path)) EXPECT_NE(name[0], '.') << name;
}

const std::string nothing_lost = "nothing lost\n";
constexpr std::size_t egs_mode0_record = 28;  // bytes: the header record, then each particle's
const auto z_of_sample = [](iaea_convert_options& o) {
  o.z_given = 1;
  o.z = 100.0f;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRoundTrips,
    ::testing::Values(
        // The library's mapping gives an IAEA phase space back from MCPL byte for byte when its
        // layout has no extra float and at most the extra long the user flags carry.
        round_trip_case{
            "sample_through_mcpl",
            start::sample,
            {{"in", "in.mcpl", {}, {}, nothing_lost}, {"in.mcpl", "back", {}, {}, nothing_lost}},
            {{"back.IAEAphsp", "in.IAEAphsp"}, {"back.IAEAheader", "in.IAEAheader"}}},
        round_trip_case{"plain_through_gzipped_mcpl",
                        start::plain,
                        {{"in.IAEAheader", "in.mcpl.gz", {}, {}, nothing_lost},
                         {"in.mcpl.gz", "back.IAEAphsp", {}, {}, nothing_lost}},
                        {{"back.IAEAphsp", "in.IAEAphsp"}, {"back.IAEAheader", "in.IAEAheader"}}},
        // A name that tells no format, with the formats given.
        round_trip_case{"sample_through_mcpl_by_options",
                        start::sample,
                        {{"in",
                          "in.data",
                          {"--to", "mcpl"},
                          [](iaea_convert_options& o) { o.to_format = IAEA_FORMAT_MCPL; },
                          nothing_lost},
                         {"in.data",
                          "back",
                          {"--from", "mcpl", "--to", "iaea"},
                          [](iaea_convert_options& o) {
                            o.from_format = IAEA_FORMAT_MCPL;
                            o.to_format = IAEA_FORMAT_IAEA;
                          },
                          nothing_lost}},
                        {{"back.IAEAphsp", "in.IAEAphsp"}}},
        // The extra float and the extra long the user flags leave out are dropped.
        round_trip_case{"counted_through_mcpl",
                        start::counted,
                        {{"in",
                          "in.mcpl",
                          {},
                          {},
                          "14 extra float values dropped\n14 extra long values dropped\n"},
                         {"in.mcpl", "back", {}, {}, nothing_lost}},
                        {}},
        round_trip_case{"history_starts_in_an_extra_long",
                        start::sample,
                        {{"in",
                          "in.mcpl",
                          {"--userflags", "extralong:0"},
                          [](iaea_convert_options& o) {
                            o.userflags = IAEA_USERFLAGS_EXTRALONG;
                            o.userflags_extralong = 0;
                          },
                          "1473 history starts not written\n"},
                         {"in.mcpl",
                          "back",
                          {},
                          {},
                          "history structure lost: the user flags do not mark history starts\n"}},
                        {}},
        // EGS holds no z: back in IAEA the sample's z is the constant given; from there the EGS
        // records come again byte for byte.
        round_trip_case{
            "sample_through_egs",
            start::sample,
            {{"in",
              "in.egsphsp1",
              {},
              {},
              "z dropped: every particle lies at z = 100\nkinetic energy rounded "
              "through the total energy for 73 particles\n"},
             {"in.egsphsp1", "flat", {"--z", "100"}, z_of_sample, nothing_lost},
             {"flat", "again.egsphsp1", {}, {}, "z dropped: every particle lies at z = 100\n"}},
            // The records; the header's smallest kinetic energy of electrons and positrons comes
            // back one float32 step apart.
            {{"again.egsphsp1", "in.egsphsp1", egs_mode0_record}}},
        round_trip_case{
            "orig_histories_given",
            start::sample,
            {{"in",
              "in.mcpl",
              {"--orig-histories", "7"},
              [](iaea_convert_options& o) { o.orig_histories = 7; },
              nothing_lost},
             {"in.mcpl",
              "back",
              {"--orig-histories-from", "iaea_orig_histories"},
              [](iaea_convert_options& o) { o.orig_histories_key = "iaea_orig_histories"; },
              nothing_lost}},
            {}}),
    case_name<round_trip_case>);

}  // namespace

namespace {

// A conversion whose report tells losses: the text's lines, and the keys of the JSON that say the
// same (all the others telling no loss).
struct report_case {
  const char* name;
  start from;
  std::vector<std::string> arguments;
  std::string text;
  nlohmann::json facts;
};

void PrintTo(const report_case& c, std::ostream* out) { *out << c.name; }

// Keys of the JSON report that count or describe the conversion rather than a loss.
const std::vector<std::string> report_counts = {"particles_read", "particles_written",
                                                "orig_histories", "dropped_z", "skipped_pdgcodes"};

class ConvertReports : public ::testing::TestWithParam<report_case> {
 protected:
  void SetUp() override { write_start(GetParam().from, dir_); }
  run_result run(std::vector<std::string> more) const {
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return convert(arguments, dir_.path);
  }
  scratch_dir dir_;
};

// The text on standard error; with --json one object on standard output instead, also with -q,
// whose keys say what the text's lines say, and the other losses none.
TEST_P(ConvertReports, JsonHoldsWhatTheTextSays) {
  const run_result text = run({});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, GetParam().text);
  const run_result quiet = run({"-f", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  for (const bool q : {false, true}) {
    SCOPED_TRACE(q ? "-q" : "");
    const run_result json = run(q ? std::vector<std::string>{"-f", "--json", "-q"}
                                  : std::vector<std::string>{"-f", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    ASSERT_FALSE(json.out.empty());
    EXPECT_EQ(json.out.back(), '\n');
    const nlohmann::json report = nlohmann::json::parse(json.out);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["nothing_lost"], GetParam().facts.empty());
    for (const auto& [key, value] : GetParam().facts.items()) EXPECT_EQ(report[key], value) << key;
    for (const auto& [key, value] : report.items()) {
      if (key == "nothing_lost" || GetParam().facts.contains(key) ||
          std::find(report_counts.begin(), report_counts.end(), key) != report_counts.end())
        continue;
      if (value.is_boolean())
        EXPECT_FALSE(value.get<bool>()) << key;
      else if (value.is_object())
        EXPECT_TRUE(value.empty()) << key;
      else
        EXPECT_EQ(value, 0) << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertReports,
    ::testing::Values(
        report_case{"nothing_lost",
                    start::sample,
                    {"in", "-o", "out.mcpl"},
                    "nothing lost\n",
                    nlohmann::json::object()},
        report_case{"z_and_energies_into_egs",
                    start::sample,
                    {"in", "-o", "out.egsphsp1"},
                    "z dropped: every particle lies at z = 100\nkinetic energy rounded through "
                    "the total energy for 73 particles\n",
                    {{"z_dropped", true}, {"dropped_z", 100}, {"kinetic_energies_rounded", 73}}},
        report_case{"extras_into_mcpl",
                    start::counted,
                    {"in", "-o", "out.mcpl"},
                    "14 extra float values dropped\n14 extra long values dropped\n",
                    {{"extra_floats_dropped", 14}, {"extra_longs_dropped", 14}}},
        report_case{"history_starts_into_user_flags",
                    start::sample,
                    {"in", "-o", "out.mcpl", "--userflags", "extralong:0"},
                    "1473 history starts not written\n",
                    {{"history_starts_lost", 1473}}},
        report_case{"neutrons_and_protons_into_egs",
                    start::counted,
                    {"in", "-o", "out.egsphsp1"},
                    "2 particles skipped: neutron\n1 particle skipped: proton\n11 extra float "
                    "values dropped\n11 extra long values dropped\nz dropped: every particle lies "
                    "at z = 80\nhistory start passed on to 1 particle after particles skipped\n7 "
                    "histories merged into others\n",
                    {{"particles_skipped", 3},
                     {"skipped_neutrons", 2},
                     {"skipped_protons", 1},
                     {"extra_floats_dropped", 11},
                     {"extra_longs_dropped", 11},
                     {"z_dropped", true},
                     {"dropped_z", 80},
                     {"histories_passed_on", 1},
                     {"histories_merged", 7}}}),
    case_name<report_case>);

}  // namespace

namespace {

// A folder named as the base name of an IAEA input is none of its files: the input is read.
TEST(ConvertInputs, AFolderOfTheBaseNameIsNoFileOfTheInput) {
  scratch_dir dir;
  write_start(start::sample, dir);
  ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
  const run_result r = convert({"in", "-o", "out.mcpl"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nothing lost\n");
  EXPECT_EQ(folder_names(dir.path),
            (std::vector<std::string>{"in", "in.IAEAheader", "in.IAEAphsp", "out.mcpl"}));
}

}  // namespace
