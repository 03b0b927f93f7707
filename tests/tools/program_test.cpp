// The iaea-phsp program run as a user runs it: statuses, standard output and standard error.
#include <gtest/gtest.h>

#include "tool_fixtures.h"

namespace {

// Base name without an extension; the .IAEAheader and .IAEAphsp files are found from it. It starts
// at the source directory because the program runs in a scratch directory. The same string opens
// the expected output of check_sample, since the program repeats the name as it was given.
const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";

// The arguments leave out the program itself. Both streams are compared whole, so rewording a
// message in the program means changing its row here.
struct program_case {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string out, err;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const program_case& c, std::ostream* out) { *out << c.name; }

class Program : public ::testing::TestWithParam<program_case> {
 protected:
  scratch_dir dir_;
};

// Standard error is not a terminal here, so no progress appears on it.
TEST_P(Program, runs) {
  const program_case& c = GetParam();
  std::vector<std::string> argv = {IAEA_PHSP_TOOL};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const run_result r = run_program(argv, "", dir_.path);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// Status 0 goes with a finished run or a help text, 1 with a refused command line, 2 with a phase
// space that cannot be opened. The names become part of the test names, so they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Program,
    ::testing::Values(
        program_case{"check_sample", {"check", sample}, 0,
                     sample + ": 3000 records of 33 bytes read\nno problems found\n", ""},
        program_case{"check_missing", {"check", "missing"}, 2, "",
                     "iaea-phsp check: cannot open phase space missing: ERROR OPENING FILE "
                     "missing.IAEAheader (mode rb)\n"},
        program_case{"no_subcommand", {}, 1, "",
                     "A subcommand is required\nRun with --help for more information.\n"},
        program_case{"last_and_count", {"select", sample, "out", "--last", "3", "--count", "2"}, 1,
                     "", "--last excludes --count\nRun with --help for more information.\n"},
        program_case{"parts_not_a_number", {"split", sample, "x", "part"}, 1, "",
                     "Could not convert: N = x\nRun with --help for more information.\n"},
        program_case{"check_help", {"check", "--help"}, 0,
                     "Reads every record and reports each kind of problem (status 1 when any)\n"
                     "Usage: iaea-phsp check [OPTIONS] NAME\n"
                     "\n"
                     "Positionals:\n"
                     "  NAME TEXT REQUIRED          base name of the phase space\n"
                     "\n"
                     "Options:\n"
                     "  -h,--help                   Print this help message and exit\n"
                     "  -q,--quiet                  no progress on standard error\n"
                     "\n",
                     ""}),
    [](const ::testing::TestParamInfo<program_case>& info) { return info.param.name; });

// A select and a split through the program leave what the in-process runs leave.
TEST(ProgramFiles, SelectThenSplitThenMergeGivesThePhotonsBack) {
  scratch_dir dir;
  const run_result s = run_program({IAEA_PHSP_TOOL, "select", sample, "photons", "--type",
                                    "photon", "--quiet"},
                                   "", dir.path);
  // Each step reads the files of the step before, so a failed status ends the test here instead of
  // causing misleading differences later.
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out + s.err, "");
  const run_result p = run_program({IAEA_PHSP_TOOL, "split", "photons", "3", "part"}, "", dir.path);
  ASSERT_EQ(p.status, 0) << p.err;
  // Merge appends its inputs in the order given, so the parts must be listed in their numbered
  // order for the bytes to match.
  const run_result m =
      run_program({IAEA_PHSP_TOOL, "merge", "whole", "part_1", "part_2", "part_3"}, "", dir.path);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(read_file(dir.file("whole.IAEAphsp")), read_file(dir.file("photons.IAEAphsp")));
  EXPECT_EQ(read_file(dir.file("whole.IAEAheader")), read_file(dir.file("photons.IAEAheader")));
  // Of the sample's 3000 records 2070 are photons. Select is the step that lowers the count; split
  // and merge must keep it.
  const run_result c = run_program({IAEA_PHSP_TOOL, "check", "whole"}, "", dir.path);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "whole: 2070 records of 33 bytes read\nno problems found\n");
}

}  // namespace
