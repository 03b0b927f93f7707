// The iaea-phsp program run as a user runs it: statuses, standard output and standard error.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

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

INSTANTIATE_TEST_SUITE_P(
    Cases, Program,
    ::testing::Values(
        program_case{"check_sample",
                     {"check", sample},
                     0,
                     sample + ": 3000 records of 33 bytes read\nno problems found\n",
                     ""},
        program_case{"check_missing",
                     {"check", "missing"},
                     2,
                     "",
                     "iaea-phsp check: cannot open phase space missing: ERROR OPENING FILE "
                     "missing.IAEAheader (mode rb)\n"},
        program_case{"no_subcommand",
                     {},
                     1,
                     "",
                     "A subcommand is required\nRun with --help for more information.\n"},
        program_case{"last_and_count",
                     {"select", sample, "-o", "out", "--last", "3", "--count", "2"},
                     1,
                     "",
                     "--last excludes --count\nRun with --help for more information.\n"},
        program_case{"parts_not_a_number",
                     {"split", sample, "x", "-o", "part"},
                     1,
                     "",
                     "Could not convert: N = x\nRun with --help for more information.\n"},
        // The library's version alone, from the three macros of its header.
        program_case{"version",
                     {"--version"},
                     0,
                     std::to_string(IAEA_PHSP_VERSION_MAJOR) + "." +
                         std::to_string(IAEA_PHSP_VERSION_MINOR) + "." +
                         std::to_string(IAEA_PHSP_VERSION_PATCH) + "\n",
                     ""},
        // The output is never taken from where a name stands: without -o nothing is written.
        program_case{"merge_without_output",
                     {"merge", "linac6MV", "small"},
                     1,
                     "",
                     "--output is required\nRun with --help for more information.\n"},
        program_case{"split_without_output",
                     {"split", sample, "2", "part"},
                     1,
                     "",
                     "--output is required\nRun with --help for more information.\n"},
        program_case{"select_without_output",
                     {"select", sample},
                     1,
                     "",
                     "--output is required\nRun with --help for more information.\n"},
        program_case{"check_help",
                     {"check", "--help"},
                     0,
                     "Reads every record of each phase space and reports each kind of problem "
                     "(status 1 when any)\n"
                     "Usage: iaea-phsp check [OPTIONS] NAME...\n"
                     "\n"
                     "Positionals:\n"
                     "  NAME TEXT ... REQUIRED      base names of the phase spaces\n"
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
  const run_result s = run_program(
      {IAEA_PHSP_TOOL, "select", sample, "-o", "photons", "--type", "photon", "--quiet"}, "",
      dir.path);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out + s.err, "");
  const run_result p =
      run_program({IAEA_PHSP_TOOL, "split", "photons", "3", "-o", "part"}, "", dir.path);
  ASSERT_EQ(p.status, 0) << p.err;
  const run_result m = run_program(
      {IAEA_PHSP_TOOL, "merge", "part_1", "part_2", "part_3", "-o", "whole"}, "", dir.path);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(read_file(dir.file("whole.IAEAphsp")), read_file(dir.file("photons.IAEAphsp")));
  EXPECT_EQ(read_file(dir.file("whole.IAEAheader")), read_file(dir.file("photons.IAEAheader")));
  const run_result c = run_program({IAEA_PHSP_TOOL, "check", "whole"}, "", dir.path);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "whole: 2070 records of 33 bytes read\nno problems found\n");
}

}  // namespace

namespace {

// The writing subcommands as the faults' tests run them, in a folder holding the input "in" (a
// copy of the sample); `outputs` are the files a run makes. --force, as the tests replace outputs
// too; select -q, so that a run that succeeds prints nothing.
struct writing_case {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> outputs;
  // The seam's calls that write the outputs: the library's, for a phase space.
  std::vector<std::string> writes = {"fwrite", "fflush", "fclose", "fallocate", "ftruncate"};
};

void PrintTo(const writing_case& c, std::ostream* out) { *out << c.name; }

const writing_case writing_cases[] = {
    {"merge",
     {"merge", "in", "in", "-o", "merged", "--force"},
     {"merged.IAEAheader", "merged.IAEAphsp"}},
    {"split",
     {"split", "in", "2", "-o", "part", "--force"},
     {"part_1.IAEAheader", "part_1.IAEAphsp", "part_2.IAEAheader", "part_2.IAEAphsp"}},
    {"select",
     {"select", "in", "-o", "copy", "--force", "-q"},
     {"copy.IAEAheader", "copy.IAEAphsp"}},
    {"select_photons",
     {"select", "in", "-o", "photons", "--type", "photon", "--force", "-q"},
     {"photons.IAEAheader", "photons.IAEAphsp"}},
    // The library's MCPL and EGS writers write and close through the seam.
    {"convert_to_mcpl",
     {"convert", "in", "-o", "out.mcpl", "--force", "-q"},
     {"out.mcpl"},
     {"fwrite", "fclose"}},
    {"convert_to_egs",
     {"convert", "in", "-o", "out.egsphsp1", "--force", "-q"},
     {"out.egsphsp1"},
     {"fwrite", "fclose"}},
    // The dump file writes through its descriptor, its space taken ahead and given back.
    {"dump_text",
     {"dump", "in", "-o", "dumped", "--format", "text", "--force"},
     {"dumped"},
     {"write", "fallocate", "ftruncate"}},
    {"dump_stream_range",
     {"dump", "in", "-o", "dumped", "--format", "stream", "--first", "100", "--last", "2999", "-f"},
     {"dumped"},
     {"write", "fallocate", "ftruncate"}},
    // The transforms write their particles in columns; each keeps enough of the sample's that
    // the file size limit and the small file system are met.
    {"transform",
     {"transform", "in", "-o", "moved", "--translate", "1", "2", "3", "--rotate-z", "30", "--force",
      "-q"},
     {"moved.IAEAheader", "moved.IAEAphsp"}},
    {"project",
     {"project", "in", "-o", "projected", "--z", "110", "--force", "-q"},
     {"projected.IAEAheader", "projected.IAEAphsp"}},
    {"recycle",
     {"recycle", "in", "-o", "copies", "--times", "2", "--rotate-z", "uniform", "--seed", "5",
      "--force", "-q"},
     {"copies.IAEAheader", "copies.IAEAphsp"}},
    {"roulette",
     {"roulette", "in", "-o", "played", "--below", "1", "--survival", "0.5", "--seed", "5",
      "--force", "-q"},
     {"played.IAEAheader", "played.IAEAphsp"}},
    {"reweight",
     {"reweight", "in", "-o", "heavier", "--factor", "2", "--force", "-q"},
     {"heavier.IAEAheader", "heavier.IAEAphsp"}},
};

using files = std::map<std::string, std::string>;

files folder_files(const std::string& folder) {
  files found;
  for (const std::string& name : folder_names(folder)) found[name] = read_file(folder + "/" + name);
  return found;
}

// The last line of a text, without its line end.
std::string last_line(const std::string& text) {
  if (text.empty()) return text;
  const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos || start >= end ? 0 : start + 1,
                     end - (start == std::string::npos || start >= end ? 0 : start + 1));
}

class WritingFaults : public ::testing::TestWithParam<writing_case> {
 protected:
  void SetUp() override {
    const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
    write_file(dir_.file("in.IAEAheader"), read_file(sample + ".IAEAheader"));
    write_file(dir_.file("in.IAEAphsp"), read_file(sample + ".IAEAphsp"));
  }
  std::vector<std::string> argv(const char* program) const {
    std::vector<std::string> all = {program};
    all.insert(all.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    return all;
  }
  scratch_dir dir_;
};

// The program with its n-th counted file operation failing, for every n until none is left to
// fail: each run ends with status 2 (or 1), a message, and the folder as it was, byte for byte
// (inputs, outputs that were there, no temporary), or with status 0 and the outputs of the run
// without faults. Again with outputs of those names there before.
TEST_P(WritingFaults, EachFailedCallLeavesTheFolderAsItWasOrSucceedsInFull) {
  const run_result clean = run_program(argv(IAEA_PHSP_TOOL), "", dir_.path);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const files done = folder_files(dir_.path);
  std::set<std::string> reached;
  const std::string trace = dir_.file("trace");
  for (const bool replacing : {false, true}) {
    for (const std::string& name : GetParam().outputs) {
      if (replacing)
        write_file(dir_.file(name), "old " + name);
      else
        ASSERT_EQ(unlink(dir_.file(name).c_str()), 0);
    }
    const files before = folder_files(dir_.path);
    for (int n = 1;; ++n) {
      SCOPED_TRACE((replacing ? "replacing, call " : "new outputs, call ") + std::to_string(n));
      ASSERT_LT(n, 100000);
      const run_result r = run_program(argv(IAEA_PHSP_FAILING_TOOL), "", dir_.path, [&] {
        setenv("KARDEL_FAIL_AT", std::to_string(n).c_str(), 1);
        setenv("KARDEL_FAIL_TRACE", trace.c_str(), 1);
      });
      const std::string calls = read_file(trace);
      unlink(trace.c_str());
      for (std::size_t at = 0; at < calls.size();) {
        const std::size_t end = calls.find_first_of(" \n", at);
        reached.insert(calls.substr(at, end - at));
        at = calls.find('\n', at) + 1;
      }
      const bool failed = calls.find(" failed\n") != std::string::npos;
      if (r.status == 0) {
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(folder_files(dir_.path), done);
      } else {
        EXPECT_TRUE(r.status == 2 || r.status == 1) << r.status;
        EXPECT_NE(r.err, "");
        EXPECT_EQ(folder_files(dir_.path), before);
      }
      for (const std::string& name : GetParam().outputs) {
        if (replacing)
          write_file(dir_.file(name), "old " + name);
        else
          unlink(dir_.file(name).c_str());
      }
      if (!failed) {
        EXPECT_EQ(r.status, 0);
        break;
      }
    }
  }
  // The tool's own calls: the outputs' names given, temporaries removed.
  EXPECT_TRUE(reached.count("rename") + reached.count("exchange") > 0);
  EXPECT_EQ(reached.count("unlink"), 1u);
  const std::vector<std::string>& writes = GetParam().writes;
  bool any_write = false;
  for (const std::string& call : writes) any_write = any_write || reached.count(call) > 0;
  if (!any_write)
    GTEST_SKIP() << "the library's writes of the particle file and header do not go through "
                    "util/file_io.h yet: only the tool's renames and removals were failed";
  for (const std::string& call : writes) EXPECT_EQ(reached.count(call), 1u) << call;
}

// Under a file size limit the program ignores SIGXFSZ: the write that goes past it fails, the
// run ends with status 2 and its message, and leaves nothing.
TEST_P(WritingFaults, AFileSizeLimitFailsTheRunAndLeavesNothing) {
  const files before = folder_files(dir_.path);
  constexpr rlim_t LIMIT = 51200;  // bytes: short of the sample's 99,000 bytes of particles
  std::vector<std::string> arguments = argv(IAEA_PHSP_TOOL);
  if (GetParam().arguments[0] == "split") arguments[3] = "1";  // one part: the whole file
  const run_result r = run_program(arguments, "", dir_.path, [] {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{LIMIT, LIMIT};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  });
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // The library's own messages may come first.
  const std::string output = GetParam().outputs[0].substr(0, GetParam().outputs[0].find('.'));
  const std::string expected = "iaea-phsp " + GetParam().arguments[0] + ": cannot write " + output;
  EXPECT_EQ(last_line(r.err).substr(0, expected.size()), expected) << r.err;
  EXPECT_EQ(folder_files(dir_.path), before);
}

// On a small file system that fills: status 2, and nothing left on it.
TEST_P(WritingFaults, AFullFileSystemFailsTheRunAndLeavesNothing) {
  const std::string small = dir_.file("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::vector<std::string> arguments = argv(IAEA_PHSP_TOOL);
  // The outputs go to the small file system.
  const std::size_t out_at =
      std::find(arguments.begin(), arguments.end(), "-o") - arguments.begin() + 1;
  if (GetParam().arguments[0] == "split") arguments[3] = "1";
  arguments[out_at] = "small/" + arguments[out_at];
  const run_result r = run_program(arguments, "", dir_.path);
  const std::vector<std::string> left = folder_names(small);
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string expected = "iaea-phsp " + GetParam().arguments[0] + ": cannot write small/";
  EXPECT_EQ(last_line(r.err).substr(0, expected.size()), expected) << r.err;
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Subcommands, WritingFaults, ::testing::ValuesIn(writing_cases),
                         case_name<writing_case>);

// An existing output whose permissions keep the user from writing it is refused, before
// anything is written, even with --force; root may replace it.
TEST(ProgramOutputs, AnOutputTheUserMayNotWriteIsRefused) {
  scratch_dir dir;
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  write_file(dir.file("out.IAEAheader"), "kept");
  write_file(dir.file("out.IAEAphsp"), "kept too");
  ASSERT_EQ(chmod(dir.file("out.IAEAphsp").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  const run_result r =
      run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   IAEA_PHSP_TOOL, "merge", sample, "-o", "out", "--force"},
                  "", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp merge: cannot replace out.IAEAphsp: its permissions do not let you write "
            "it; nothing written\n");
  EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"out.IAEAheader", "out.IAEAphsp"}));
  EXPECT_EQ(read_file(dir.file("out.IAEAphsp")), "kept too");
}

}  // namespace

namespace {

// An input whose header or particle file is a FIFO is refused at once, without waiting for a
// writer: status 2 and the reason.
TEST(ProgramInputs, AFifoIsRefusedWithoutWaiting) {
  scratch_dir dir;
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  ASSERT_EQ(mkfifo(dir.file("pipe.IAEAheader").c_str(), 0644), 0);
  write_file(dir.file("pipe.IAEAphsp"), read_file(sample + ".IAEAphsp"));
  write_file(dir.file("half.IAEAheader"), read_file(sample + ".IAEAheader"));
  ASSERT_EQ(mkfifo(dir.file("half.IAEAphsp").c_str(), 0644), 0);
  const std::vector<std::vector<std::string>> runs = {{"info", "NAME"},
                                                      {"check", "NAME"},
                                                      {"merge", "NAME", "-o", "out"},
                                                      {"split", "NAME", "2", "-o", "p"},
                                                      {"select", "NAME", "-o", "out"},
                                                      {"convert", "NAME", "-o", "out.mcpl"}};
  for (const char* name : {"pipe", "half"}) {
    const std::string fifo = std::string(name) + (name[0] == 'p' ? ".IAEAheader" : ".IAEAphsp");
    for (std::vector<std::string> run : runs) {
      for (std::string& argument : run)
        if (argument == "NAME") argument = name;
      std::vector<std::string> argv = {IAEA_PHSP_TOOL};
      argv.insert(argv.end(), run.begin(), run.end());
      const run_result r = run_program(argv, "", dir.path);
      EXPECT_EQ(r.status, 2) << run[0] << " " << name;
      EXPECT_EQ(r.out, "") << run[0] << " " << name;
      EXPECT_EQ(r.err, "iaea-phsp " + run[0] + ": cannot open phase space " + name + ": " + fifo +
                           " is not a regular file\n");
    }
  }
  EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"half.IAEAheader", "half.IAEAphsp",
                                                              "pipe.IAEAheader", "pipe.IAEAphsp"}));
}

}  // namespace
