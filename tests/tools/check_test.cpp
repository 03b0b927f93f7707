// iaea-phsp check: each kind of fault named alone, and clean reports on good phase spaces.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <functional>

#include "tool_fixtures.h"
#include "vector_kernels.h"

namespace {

// The counted fixture: 14 particles of 41 bytes, 14 histories begun, ORIG_HISTORIES 40.
void write_counted(const std::function<void(std::vector<entry>&)>& change = {},
                   int64_t histories = 40) {
  // The change is made before anything is written, so it reaches the records themselves; faults of
  // the header alone are made afterwards with edit_header.
  std::vector<entry> entries = counted_entries();
  if (change) change(entries);
  write_phase_space("in", counted_layout(), entries, histories);
}

// Works on the files write_counted has left, so it must come after it. The particle file stays as
// it was, which is what makes the two disagree.
void edit_header(const std::string& keyword, const std::string& text) {
  write_file("in.IAEAheader", replace_block(read_file("in.IAEAheader"), keyword, text));
}

// Runs check on `name` each way it can take the particles: each type's eight at a time with
// AVX2, where the processor has it, or four at a time. Each must report alike.
tool_run check_each_way(const std::string& name) {
  const iaea_tool::check_options o{{name}, true};
  vector_kernels::use_kernels(vector_kernels::kernel_set::scalar);
  const tool_run four = run_tool([&] { return iaea_tool::run_check(o); });
  const auto same_as_four = [&](const tool_run& other, const char* way) {
    EXPECT_EQ(other.status, four.status) << name << ", " << way;
    EXPECT_EQ(other.out, four.out) << name << ", " << way;
    EXPECT_EQ(other.err, four.err) << name << ", " << way;
  };
  if (vector_kernels::use_kernels(vector_kernels::kernel_set::avx2))
    same_as_four(run_tool([&] { return iaea_tool::run_check(o); }), "eight at a time");
  vector_kernels::use_kernels(vector_kernels::default_kernels());  // back to the run's own choice
  return four;
}

// make leaves a phase space called "in" in the working folder, and report is the whole text check
// must print for it, the closing count of problems included.
struct fault_case {
  const char* name;
  std::function<void()> make;
  std::string report;
};

// GoogleTest finds this by argument lookup and prints the case by its name; without it, a failure
// would show the raw bytes of the struct.
void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

// Only the parameter interface is added, because source_table_test already brings the GoogleTest
// base class and a second one would make it ambiguous.
class CheckFaults : public source_table_test, public ::testing::WithParamInterface<fault_case> {};

TEST_P(CheckFaults, NameTheFaultAndOnlyThatOne) {
  const fault_case& c = GetParam();
  c.make();
  // Both files are read before the check and compared after it, which shows that check leaves the
  // phase space untouched in each way of reading.
  const std::string header = read_file("in.IAEAheader"), particles = read_file("in.IAEAphsp");
  const tool_run r = check_each_way("in");
  EXPECT_EQ(r.out, c.report);
  EXPECT_EQ(r.err, "");
  // The expected status follows from the report: 1 when a line has "problem:", otherwise 0. The
  // colon matters, since the clean report contains the word "problems" as well.
  EXPECT_EQ(r.status, c.report.find("problem:") == std::string::npos ? 0 : 1);
  EXPECT_EQ(read_file("in.IAEAheader"), header);
  EXPECT_EQ(read_file("in.IAEAphsp"), particles);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFaults,
    ::testing::Values(
        fault_case{"clean", [] { write_counted(); },
                   "in: 14 records of 41 bytes read\n"
                   "no problems found\n"},
        fault_case{"cut_record",
                   [] {
                     write_counted();
                     write_file("in.IAEAphsp", read_file("in.IAEAphsp").substr(0, 564));
                   },
                   "in: 13 records of 41 bytes read\n"
                   "problem: record 14 is cut: 31 of 41 bytes\n"
                   "1 problem found\n"},
        fault_case{"record_too_many",
                   [] {
                     write_counted();
                     const std::string bytes = read_file("in.IAEAphsp");
                     write_file("in.IAEAphsp", bytes + bytes.substr(0, 41));
                   },
                   "in: 15 records of 41 bytes read\n"
                   "problem: the particle file holds 615 bytes, 15 records of 41 bytes; "
                   "PARTICLES is 14\n"
                   "1 problem found\n"},
        fault_case{"bad_type_byte", [] { write_counted([](auto& e) { e[4].p.type = 7; }); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: type byte outside 1 to 5: 1 record, the first is record 5\n"
                   "1 problem found\n"},
        fault_case{"nan_energy",
                   [] {
                     write_counted([](auto& e) {
                       e[6].p.energy = std::nanf("");
                       e[10].p.energy = INFINITY;
                     });
                   },
                   "in: 14 records of 41 bytes read\n"
                   "problem: energy not finite: 2 records, the first is record 7\n"
                   "1 problem found\n"},
        fault_case{"negative_weight", [] { write_counted([](auto& e) { e[3].p.weight = -1; }); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: weight negative or not finite: 1 record, the first is record 4\n"
                   "1 problem found\n"},
        fault_case{"nan_position", [] { write_counted([](auto& e) { e[8].p.y = std::nanf(""); }); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: position not finite: 1 record, the first is record 9\n"
                   "1 problem found\n"},
        fault_case{"long_direction",
                   [] {
                     write_counted([](auto& e) {
                       e[2].p.u = 0.8f;
                       e[2].p.v = 0.7f;
                       e[2].p.w = 0;
                     });
                   },
                   "in: 14 records of 41 bytes read\n"
                   "problem: direction cosines with u^2 + v^2 > 1 or not finite: 1 record, the "
                   "first is record 3\n"
                   "1 problem found\n"},
        fault_case{"header_counts_wrong",
                   [] {
                     write_counted();
                     edit_header("PHOTONS", "5\n");
                     edit_header("ELECTRONS", "4\n");
                   },
                   "in: 14 records of 41 bytes read\n"
                   "problem: PHOTONS is 5, the file holds 6\n"
                   "problem: ELECTRONS is 4, the file holds 3\n"
                   "2 problems found\n"},
        fault_case{"checksum", [] { write_counted(), edit_header("CHECKSUM", "999\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: CHECKSUM is 999, PARTICLES x RECORD_LENGTH is 574\n"
                   "1 problem found\n"},
        fault_case{"byte_order", [] { write_counted(), edit_header("BYTE_ORDER", "4321\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: BYTE_ORDER is 4321, this machine's is 1234\n"
                   "1 problem found\n"},
        fault_case{"geometry",
                   [] {
                     write_counted();
                     edit_header("STATISTICAL_INFORMATION_GEOMETRY",
                                 " -30  10\n -4.5  2\n 80  80\n\n");
                   },
                   "in: 14 records of 41 bytes read\n"
                   "problem: range of x: -30 to 10 in the header, -3 to 10 in the file\n"
                   "1 problem found\n"},
        // RECORD_LENGTH counts 8 bytes for the 2, while only a 1 makes z stored for reading:
        // the file's size disagrees with the header and the records are read out of step with
        // the file.
        fault_case{"record_contents_entry_2",
                   [] {
                     write_counted();
                     std::string header = read_file("in.IAEAheader");
                     const std::string z = "    1     // Z is stored ?";
                     header.replace(header.find(z), z.size(), "    2     // Z is stored ?");
                     write_file("in.IAEAheader", header);
                   },
                   "in: 12 records of 45 bytes read\n"
                   "problem: RECORD_LENGTH is \"41\", the layout's records are 45 bytes\n"
                   "problem: CHECKSUM is 574, PARTICLES x RECORD_LENGTH is 630\n"
                   "problem: the particle file holds 574 bytes, 12 records of 45 bytes and a cut "
                   "one; PARTICLES is 14\n"
                   "problem: record 13 is cut: 34 of 45 bytes\n"
                   "problem: type byte outside 1 to 5: 10 records, the first is record 3\n"
                   "problem: weight negative or not finite: 3 records, the first is record 6\n"
                   "problem: direction cosines with u^2 + v^2 > 1 or not finite: 7 records, the "
                   "first is record 1\n"
                   "problem: the particles begin 8384298289 histories, ORIG_HISTORIES is 40\n"
                   "8 problems found\n"},
        fault_case{"record_length_0",
                   [] { write_counted(), edit_header("RECORD_LENGTH", "0\n\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: RECORD_LENGTH is \"0\", the layout's records are 41 bytes\n"
                   "1 problem found\n"},
        fault_case{"record_length_negative",
                   [] { write_counted(), edit_header("RECORD_LENGTH", "-1\n\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: RECORD_LENGTH is \"-1\", the layout's records are 41 bytes\n"
                   "1 problem found\n"},
        fault_case{"record_length_fraction",
                   [] { write_counted(), edit_header("RECORD_LENGTH", "3.7\n\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: RECORD_LENGTH is \"3.7\", the layout's records are 41 bytes\n"
                   "1 problem found\n"},
        fault_case{"record_length_no_number",
                   [] { write_counted(), edit_header("RECORD_LENGTH", "abc\n\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: RECORD_LENGTH is \"abc\", the layout's records are 41 bytes\n"
                   "1 problem found\n"},
        fault_case{"record_length_with_comment",
                   [] { write_counted(), edit_header("RECORD_LENGTH", "  41   // bytes\n\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "no problems found\n"},
        fault_case{"statistics_not_numbers",
                   [] {
                     write_counted();
                     std::string header = read_file("in.IAEAheader");
                     const std::size_t photons = header.find("   PHOTONS\n");
                     const std::size_t line = header.rfind('\n', photons) + 1;
                     header.replace(line, photons - line, " nan nan nan nan nan nan");
                     write_file("in.IAEAheader",
                                replace_block(header, "STATISTICAL_INFORMATION_GEOMETRY",
                                              " nan nan\n -inf inf\n 80 80\n\n"));
                   },
                   "in: 14 records of 41 bytes read\n"
                   "problem: photon statistics: weight is nan in the header\n"
                   "problem: photon statistics: smallest weight is nan in the header\n"
                   "problem: photon statistics: largest weight is nan in the header\n"
                   "problem: photon statistics: smallest energy is nan in the header\n"
                   "problem: photon statistics: largest energy is nan in the header\n"
                   "problem: range of x: nan to nan in the header\n"
                   "problem: range of y: -inf to inf in the header\n"
                   "7 problems found\n"},
        fault_case{"particles_beyond_64_bits",
                   [] { write_counted(), edit_header("PARTICLES", "9223372036854775807\n\n"); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: CHECKSUM is 574, PARTICLES x RECORD_LENGTH is beyond 64 bits\n"
                   "problem: the particle file holds 574 bytes, 14 records of 41 bytes; "
                   "PARTICLES is 9223372036854775807\n"
                   "2 problems found\n"},
        fault_case{"too_many_histories", [] { write_counted({}, 10); },
                   "in: 14 records of 41 bytes read\n"
                   "problem: the particles begin 14 histories, ORIG_HISTORIES is 10\n"
                   "1 problem found\n"}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

using CheckFiles = source_table_test;

// A header's statistics line for photons with a wrong mean energy.
TEST_F(CheckFiles, StatisticsThatDisagreeWithTheParticles) {
  write_counted();
  const std::string header = read_file("in.IAEAheader");
  // The spaces before the word and the line break after it pick out the end of the statistics line
  // and not another mention of PHOTONS.
  const std::size_t photons = header.find("   PHOTONS\n");
  ASSERT_NE(photons, std::string::npos);
  // Steps back to the start of that line. Were it the first line of the header, rfind would give
  // npos and adding 1 would wrap to 0, still the right place.
  const std::size_t line = header.rfind('\n', photons) + 1;
  std::string stats = header.substr(line, photons - line);
  // Fields: weight, min weight, max weight, mean energy, min energy, max energy.
  std::vector<std::string> fields;
  // Splits at runs of spaces. Trailing spaces end the loop, and a last field with no space after
  // it is taken whole, since substr stops at the end of the string.
  for (std::size_t at = 0; at < stats.size();) {
    const std::size_t start = stats.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const std::size_t end = stats.find(' ', start);
    fields.push_back(stats.substr(start, end - start));
    at = end == std::string::npos ? stats.size() : end;
  }
  // Must hold before fields[3] is touched, and it also fails if the line gains or loses a column.
  ASSERT_EQ(fields.size(), 6u) << stats;
  // The other five fields go back with their own digits, so the mean energy, 1.75 in the file, is
  // the only value that can disagree.
  fields[3] = "9.5";
  std::string changed;
  for (const std::string& f : fields) changed += " " + f;
  write_file("in.IAEAheader", header.substr(0, line) + changed + header.substr(photons));
  const tool_run r = check_each_way("in");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "in: 14 records of 41 bytes read\n"
            "problem: photon statistics: mean energy is 9.5 in the header, 1.75 in the file\n"
            "1 problem found\n");
}

// Many particles are checked a block at a time and in lanes: faults far into the file, in the
// last, short block and in the records between whole lanes are each counted and their first
// record named, and the file's statistics still agree with what the library wrote. The last
// block holds 869 records, so its final group of four reaches three places past them, which
// still hold records 45926 to 45928 of the block before: the fault of record 45927 counts once.
TEST_F(CheckFiles, FaultsAcrossBlocksAreCountedFromTheirFirstRecord) {
  // 50021 is 12 blocks of 4096 and 869 more. In fours, 869 is 217 groups and one record; in
  // eights, 108 groups and five records. Either way the last group reaches three places past the
  // data.
  constexpr int N = 50021;
  std::vector<entry> entries;
  const std::vector<particle> particles = numbered_particles(N);
  // Every third entry carries a 1, 16674 in all. That is well below the N passed as the number of
  // histories, so the history count adds no problem to the report.
  for (int i = 0; i < N; ++i) entries.push_back({i % 3 == 0 ? 1 : 0, particles[i]});
  // Takes record numbers counted from 1, as the report prints them, so the numbers below can be
  // compared directly with the expected text.
  const auto at = [&](int record) -> particle& { return entries[record - 1].p; };
  // Record 4099 is the third of the second block, and 8193 below is the first of the third, so a
  // record number that leaves out the blocks before it would show.
  at(4099).type = 9;
  at(30001).type = 9;
  at(12345).energy = std::nanf("");
  // The very last record, and the only real one in the final group of four: it must be counted
  // although the three places beside it must not.
  at(50021).energy = INFINITY;
  at(8193).weight = -2;
  at(49999).weight = std::nanf("");
  at(20000).x = INFINITY;
  at(45927).y = std::nanf("");
  at(45000).u = 0.8f, at(45000).v = 0.7f, at(45000).w = 0;
  write_phase_space("many", plain_layout(), entries, N);
  const tool_run r = check_each_way("many");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "many: 50021 records of 25 bytes read\n"
            "problem: type byte outside 1 to 5: 2 records, the first is record 4099\n"
            "problem: energy not finite: 2 records, the first is record 12345\n"
            "problem: weight negative or not finite: 2 records, the first is record 8193\n"
            "problem: position not finite: 2 records, the first is record 20000\n"
            "problem: direction cosines with u^2 + v^2 > 1 or not finite: 1 record, the first "
            "is record 45000\n"
            "5 problems found\n");
}

TEST_F(CheckFiles, APhaseSpaceThatCannotBeOpened) {
  const tool_run r = check_each_way("missing");
  // Status 2 keeps a check that could not be made apart from one that found problems, which gives
  // 1. Standard output stays empty, so no reader takes the message for a report.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "iaea-phsp check: cannot open phase space missing: ERROR OPENING FILE "
            "missing.IAEAheader (mode rb)\n");
}

// Every phase space the project ships is clean: the sample and the test data.
TEST_F(CheckFiles, ShippedPhaseSpacesAreClean) {
  // The sample lies outside the test data folder and is therefore listed by hand; the walk below
  // adds the rest.
  std::vector<std::string> names = {std::string(KARDEL_SOURCE_DIR) + "/sample/sample"};
  std::vector<std::string> folders = {KARDEL_TEST_DATA};
  // Folders still to be visited wait in a list, so nested ones are reached without recursion. The
  // entries "." and ".." are skipped, as following them would never end.
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      // The ending is cut off because check takes the name shared by the header and the particle
      // file. A file called only ".IAEAphsp" has no such name and is passed over.
      const std::string suffix = ".IAEAphsp";
      if (e->d_type == DT_DIR)
        folders.push_back(path);
      else if (name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(path.substr(0, path.size() - suffix.size()));
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    const tool_run r = check_each_way(name);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    // The first line differs from file to file in name and count, so the comparison starts after
    // it. The full report is shown when the status is wrong.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "no problems found\n") << name;
  }
}

}  // namespace

namespace {

using CheckNames = source_table_test;

std::string report_of(const std::string& name) {
  return run_tool([&] { return iaea_tool::run_check({{name}, true}); }).out;
}

// A name given with either file's extension is the phase space of its base name.
TEST_F(CheckNames, ANameWithAnExtensionIsItsBaseName) {
  write_counted();
  for (const char* name : {"in.IAEAheader", "in.IAEAphsp"}) {
    const tool_run r = run_tool([&] { return iaea_tool::run_check({{name}, true}); });
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "in: 14 records of 41 bytes read\nno problems found\n") << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

struct names_case {
  const char* name;
  std::vector<std::string> names;
  int status;  // the worst of theirs
};

void PrintTo(const names_case& c, std::ostream* out) { *out << c.name; }

class CheckSeveral : public source_table_test, public ::testing::WithParamInterface<names_case> {
 protected:
  void SetUp() override {
    write_counted();
    write_phase_space("clean", plain_layout(), plain_entries(), 20);
    edit_header("ORIG_HISTORIES", "3\n\n");  // "in": more histories begun than ORIG_HISTORIES
  }
};

// Each phase space reported in turn, a blank line between two reports; one that cannot be
// opened is told on standard error; the status is the worst of them.
TEST_P(CheckSeveral, ReportEachInTurnWithTheWorstStatus) {
  const names_case& c = GetParam();
  std::string out, err;
  for (const std::string& name : c.names) {
    if (name == "missing") {
      err +=
          "iaea-phsp check: cannot open phase space missing: ERROR OPENING FILE "
          "missing.IAEAheader (mode rb)\n";
      continue;
    }
    out += (out.empty() ? "" : "\n") + report_of(name);
  }
  ASSERT_EQ(run_tool([] { return iaea_tool::run_check({{"in"}, true}); }).status, 1);
  const tool_run r = run_tool([&] { return iaea_tool::run_check({c.names, true}); });
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CheckSeveral,
    ::testing::Values(names_case{"clean_twice", {"clean", "clean"}, 0},
                      names_case{"clean_then_problem", {"clean", "in"}, 1},
                      names_case{"problem_then_clean", {"in", "clean"}, 1},
                      names_case{"missing_first", {"missing", "in"}, 2},
                      names_case{"missing_between", {"clean", "missing", "in", "clean"}, 2}),
    case_name<names_case>);

}  // namespace
