// iaea-phsp convert run as a user runs it: round trips, refusals, the report, its JSON.
#include <gtest/gtest.h>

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
// "in" and the files `made` (name, bytes; a bytes "=NAME" is a hard link to NAME), and its
// status and whole standard error.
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
    for (const auto& [name, bytes] : GetParam().made) {
      if (bytes.size() > 1 && bytes[0] == '=')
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
