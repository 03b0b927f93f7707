// iaea-phsp dump run as a user runs it: kardel's dump file, byte for byte, and the tool's refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "dump_file.h"
#include "tool_fixtures.h"

namespace {

using files = std::map<std::string, std::string>;

files folder_files(const std::string& folder) {
  files found;
  for (const std::string& name : folder_names(folder)) found[name] = read_file(folder + "/" + name);
  return found;
}

constexpr int64_t MIXED_PARTICLES = 9000;  // more than two of the copy's blocks of 4096
constexpr int64_t ANY_LAST = std::numeric_limits<int64_t>::max();

// Photons, electrons and positrons in an order no pattern predicts, with the values that are
// hardest to carry over (negative zero, a subnormal, infinities, NaN, the largest float32) among
// ordinary ones; a history begun every few particles.
std::vector<entry> mixed_entries() {
  std::vector<entry> entries;
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const float specials[] = {-0.0f,   1e-40f, INFINITY, -INFINITY, std::nanf(""),
                            FLT_MAX, 1e30f,  -1e-30f,  0.1f,      123456.78f};
  for (int64_t i = 0; i < MIXED_PARTICLES; ++i) {
    const int32_t type = static_cast<int32_t>(1 + next() % 3);
    const float energy = 0.01f + static_cast<float>(next() % 20000) / 1000.0f;
    const float x = static_cast<float>(next() % 40000) / 1000.0f - 20.0f;
    const float y = static_cast<float>(next() % 40000) / 1000.0f - 20.0f;
    const float u = static_cast<float>(next() % 1000) / 2000.0f - 0.25f;
    const float v = static_cast<float>(next() % 1000) / 2000.0f - 0.25f;
    particle p = make_particle(type, energy, x, y, u, v, next() % 2 == 0);
    if (i % 97 == 5) p.x = specials[(i / 97) % std::size(specials)];
    if (i % 89 == 7) p.weight = specials[(i / 89) % std::size(specials)];
    p.z = 80.0f;
    entries.push_back({next() % 4 == 0 ? 1 : 0, p});
  }
  entries[0].history = 1;
  return entries;
}

// Every variable stored, no extra numbers.
test_layout stored_layout() { return {}; }

// z the constant 80 and an EGS LATCH, as kardel's own output header has them.
test_layout latch_layout() { return {{{2, 80.0f}}, {}, {2}}; }

// The mixed particles with a particle of `type` at particle number `at` (from 1).
std::vector<entry> with_type_at(int32_t type, std::size_t at) {
  std::vector<entry> entries = mixed_entries();
  entries.resize(10);
  entries[at - 1].p.type = type;
  return entries;
}

std::string kardel_control(const std::string& dump_name, int64_t first, int64_t last, int code) {
  return "iaea-phsp dump test\nthe same range as the tool's\n" + dump_name + "\n" +
         std::to_string(first) + "\n" + std::to_string(last) + "\n" + std::to_string(code) + "\n";
}

// Runs kardel on "in" of `folder`, as a user answers it, for a dump file `dump_name`; returns its
// dump file's bytes.
std::string kardel_dump(const std::string& folder, int64_t first, int64_t last, int code) {
  write_file(folder + "/tmp.inp", kardel_control("kardel.out", first, last, code));
  const run_result r = run_program({KARDEL_BINARY}, "in\nnew\n", folder);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string bytes = read_file(folder + "/kardel.out");
  for (const char* name : {"tmp.inp", "kardel.out", "new.IAEAheader", "new.IAEAphsp"})
    unlink((folder + "/" + name).c_str());
  return bytes;
}

struct format_case {
  const char* format;
  int kardel_code;  // the encoding's number in tmp.inp
  dump_encoding encoding;
};

const format_case formats[] = {{"text", -1, dump_encoding::text},
                               {"record", 1, dump_encoding::record},
                               {"stream", 0, dump_encoding::stream}};

struct range_case {
  const char* name;
  std::optional<int64_t> first, last;
  int64_t dumped;  // particles in the dump
};

const range_case ranges[] = {
    {"whole", {}, {}, MIXED_PARTICLES},
    {"two_to_four", 2, 4, 3},
    {"one", 1, 1, 1},
    {"across_a_block", 4000, 4200, 201},
    {"from_the_last", MIXED_PARTICLES, {}, 1},
    {"past_the_end", MIXED_PARTICLES + 1, MIXED_PARTICLES + 10, 0},
    {"to_far_beyond", 8000, ANY_LAST, MIXED_PARTICLES - 7999},
};

struct layout_case {
  const char* name;
  test_layout (*layout)();
};

const layout_case layouts[] = {{"stored", stored_layout}, {"latch", latch_layout}};

class DumpAsKardel
    : public ::testing::TestWithParam<std::tuple<format_case, range_case, layout_case>> {
 protected:
  void SetUp() override {
    write_phase_space(dir_.file("in"), std::get<2>(GetParam()).layout(), mixed_entries(), 7000);
  }
  std::vector<std::string> tool_argv(const std::string& out) const {
    const auto& [format, range, layout] = GetParam();
    std::vector<std::string> argv = {IAEA_PHSP_TOOL, "dump",       "in", "-o", out,
                                     "--format",     format.format};
    if (range.first) argv.insert(argv.end(), {"--first", std::to_string(*range.first)});
    if (range.last) argv.insert(argv.end(), {"--last", std::to_string(*range.last)});
    return argv;
  }
  scratch_dir dir_;
};

// The tool's dump file, and what it writes to standard output with -o -, are kardel's dump file
// of the same input, range and encoding; it prints nothing and leaves only its output.
TEST_P(DumpAsKardel, WritesKardelsBytes) {
  const auto& [format, range, layout] = GetParam();
  const std::string expected = kardel_dump(dir_.path, range.first.value_or(1),
                                           range.last.value_or(ANY_LAST), format.kardel_code);
  ASSERT_EQ(expected.size(),
            static_cast<std::size_t>(range.dumped) * dump_entry_bytes(format.encoding));
  const run_result to_file = run_program(tool_argv("tool.out"), "", dir_.path);
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.out + to_file.err, "");
  EXPECT_EQ(read_file(dir_.file("tool.out")), expected);
  EXPECT_EQ(folder_names(dir_.path),
            (std::vector<std::string>{"in.IAEAheader", "in.IAEAphsp", "tool.out"}));
  const run_result to_output = run_program(tool_argv("-"), "", dir_.path);
  EXPECT_EQ(to_output.status, 0);
  EXPECT_EQ(to_output.err, "");
  EXPECT_EQ(to_output.out, expected);
}

std::string dump_case_name(
    const ::testing::TestParamInfo<std::tuple<format_case, range_case, layout_case>>& info) {
  return test_name(std::string(std::get<0>(info.param).format) + "_" +
                   std::get<1>(info.param).name + "_" + std::get<2>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Dumps, DumpAsKardel,
                         ::testing::Combine(::testing::ValuesIn(formats),
                                            ::testing::ValuesIn(ranges),
                                            ::testing::ValuesIn(layouts)),
                         dump_case_name);

// The bundled sample, with its own tmp.inp, gives the tool's text dump too.
TEST(DumpSample, IsKardelsTextDump) {
  scratch_dir dir;
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/";
  for (const char* name : {"sample.IAEAheader", "sample.IAEAphsp", "tmp.inp"})
    write_file(dir.file(name), read_file(sample + name));
  const run_result k = run_program({KARDEL_BINARY}, "sample\nnew_sample\n", dir.path);
  ASSERT_EQ(k.status, 0);
  const run_result t = run_program(
      {IAEA_PHSP_TOOL, "dump", "sample", "-o", "tool.dat", "--format", "text", "--last", "3000"},
      "", dir.path);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out + t.err, "");
  EXPECT_EQ(read_file(dir.file("tool.dat")), read_file(dir.file("sample.dat")));
}

// What the tool refuses, with its status and message, leaving the folder as it was.
struct refusal_case {
  const char* name;
  std::vector<entry> (*entries)();
  std::vector<std::string> arguments;  // after "dump"
  int status;
  std::string err;
  bool existing_output = false;  // a file "out" is there before
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

const refusal_case refusals[] = {
    // kardel takes photons, electrons and positrons alone; it reads every record, also past the
    // range, so a foreign particle after it is refused as well.
    {"neutron",
     [] { return with_type_at(4, 3); },
     {"in", "-o", "out", "--format", "text"},
     1,
     "iaea-phsp dump: error: unexpected typ=4 at particle 3 of in; nothing written\n"},
    {"proton_past_the_range",
     [] { return with_type_at(5, 9); },
     {"in", "-o", "out", "--format", "stream", "--last", "2"},
     1,
     "iaea-phsp dump: error: unexpected typ=5 at particle 9 of in; nothing written\n"},
    {"first_below_one",
     mixed_entries,
     {"in", "-o", "out", "--format", "text", "--first", "0"},
     1,
     "iaea-phsp dump: --first counts from 1\n"},
    {"last_before_first",
     mixed_entries,
     {"in", "-o", "out", "--format", "record", "--first", "5", "--last", "4"},
     1,
     "iaea-phsp dump: --last 4 is before --first 5: the range holds no particle\n"},
    {"last_zero",
     mixed_entries,
     {"in", "-o", "out", "--format", "record", "--last", "0"},
     1,
     "iaea-phsp dump: --last 0 is before --first 1: the range holds no particle\n"},
    {"existing_output",
     mixed_entries,
     {"in", "-o", "out", "--format", "text"},
     1,
     "iaea-phsp dump: out exists; --force replaces it\n",
     true},
    {"output_is_the_particle_file",
     mixed_entries,
     {"in", "-o", "in.IAEAphsp", "--format", "text", "--force"},
     1,
     "iaea-phsp dump: output in.IAEAphsp is the input in; nothing written\n"},
    {"output_is_the_header",
     mixed_entries,
     {"in.IAEAheader", "-o", "./in.IAEAheader", "--format", "stream", "-f"},
     1,
     "iaea-phsp dump: output ./in.IAEAheader is the input in; nothing written\n"},
    {"unknown_format",
     mixed_entries,
     {"in", "-o", "out", "--format", "csv"},
     1,
     "--format: csv not in {text,record,stream}\nRun with --help for more information.\n"},
    {"no_format",
     mixed_entries,
     {"in", "-o", "out"},
     1,
     "--format is required\nRun with --help for more information.\n"},
    {"missing_input",
     mixed_entries,
     {"missing", "-o", "out", "--format", "text"},
     2,
     "iaea-phsp dump: cannot open phase space missing: ERROR OPENING FILE missing.IAEAheader "
     "(mode rb)\n"},
};

class DumpRefusals : public ::testing::TestWithParam<refusal_case> {
 protected:
  scratch_dir dir_;
};

TEST_P(DumpRefusals, LeaveTheFolderAsItWas) {
  const refusal_case& c = GetParam();
  write_phase_space(dir_.file("in"), stored_layout(), c.entries(), 10);
  if (c.existing_output) write_file(dir_.file("out"), "old dump");
  const files before = folder_files(dir_.path);
  std::vector<std::string> argv = {IAEA_PHSP_TOOL, "dump"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const run_result r = run_program(argv, "", dir_.path);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(folder_files(dir_.path), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpRefusals, ::testing::ValuesIn(refusals),
                         case_name<refusal_case>);

class DumpOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    write_phase_space(dir_.file("in"), latch_layout(), mixed_entries(), 7000);
    expected_ = kardel_dump(dir_.path, 1, ANY_LAST, 0);
  }
  scratch_dir dir_;
  std::string expected_;
};

// --force replaces an existing output, and a symbolic link at its name, with the whole dump.
TEST_F(DumpOutputs, ForceReplacesWhatIsThere) {
  write_file(dir_.file("target"), "kept");
  for (const bool link : {false, true}) {
    if (link)
      ASSERT_EQ(symlink("target", dir_.file("out").c_str()), 0);
    else
      write_file(dir_.file("out"), "old dump");
    const run_result r = run_program(
        {IAEA_PHSP_TOOL, "dump", "in", "-o", "out", "--format", "stream", "-f"}, "", dir_.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_.file("out")), expected_);
    EXPECT_EQ(read_file(dir_.file("target")), "kept");
    ASSERT_EQ(unlink(dir_.file("out").c_str()), 0);
  }
}

// Standard output that fails its writes: status 2 and why.
TEST_F(DumpOutputs, AFullStandardOutputFailsTheRun) {
  const run_result r = run_program({IAEA_PHSP_TOOL, "dump", "in", "-o", "-", "--format", "stream"},
                                   "", dir_.path, [] {
                                     const int full = ::open("/dev/full", O_WRONLY);
                                     if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) _exit(126);
                                   });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "iaea-phsp dump: cannot write standard output: No space left on device\n");
}

// Standard output appending to the input's own particle file is refused before it is written.
TEST_F(DumpOutputs, StandardOutputThatIsTheInputIsRefused) {
  const files before = folder_files(dir_.path);
  const std::string particles = dir_.file("in.IAEAphsp");
  const run_result r = run_program({IAEA_PHSP_TOOL, "dump", "in", "-o", "-", "--format", "text"},
                                   "", dir_.path, [&particles] {
                                     const int fd = ::open(particles.c_str(), O_WRONLY | O_APPEND);
                                     if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) _exit(126);
                                   });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "iaea-phsp dump: standard output is the input in; nothing written\n");
  EXPECT_EQ(folder_files(dir_.path), before);
}

// With each counted file operation failing in turn, a dump to standard output ends with status
// 2 and why, or with status 0 and the whole dump.
TEST_F(DumpOutputs, EachFailedWriteToStandardOutputFailsTheRun) {
  const std::string trace = dir_.file("trace");
  for (int n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    ASSERT_LT(n, 100000);
    const run_result r =
        run_program({IAEA_PHSP_FAILING_TOOL, "dump", "in", "-o", "-", "--format", "stream"}, "",
                    dir_.path, [&] {
                      setenv("KARDEL_FAIL_AT", std::to_string(n).c_str(), 1);
                      setenv("KARDEL_FAIL_TRACE", trace.c_str(), 1);
                    });
    const std::string calls = read_file(trace);
    unlink(trace.c_str());
    if (calls.find(" failed\n") == std::string::npos) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, expected_);
      break;
    }
    if (r.status == 0) {
      EXPECT_EQ(r.out, expected_);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "iaea-phsp dump: cannot write standard output: No space left on device\n");
    }
  }
}

}  // namespace
