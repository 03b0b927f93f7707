// iaea-phsp split and merge: cutting at history starts, and putting the parts back together.
#include <gtest/gtest.h>

#include <unistd.h>

#include <numeric>

#include "file_io.h"
#include "tool_fixtures.h"

namespace {

// The name of part i of n: the number with as many digits as n.
std::string part_name(const std::string& prefix, int64_t i, int64_t n) {
  const std::string number = std::to_string(i);
  return prefix + "_" + std::string(std::to_string(n).size() - number.size(), '0') + number;
}

// The same names occur with several part counts, so PrintTo adds the count. The cases are numbered
// by GoogleTest, as the suite gives no name function.
struct split_case {
  const char* name;
  bool counted;  // the fixture carries an incremental history number
  int64_t parts;
};

void PrintTo(const split_case& c, std::ostream* out) { *out << c.name << " " << c.parts; }

class SplitMerge : public source_table_test, public ::testing::WithParamInterface<split_case> {
 protected:
  // The counted fixture has 14 particles and the plain one 11. Both are written with 40 original
  // histories, more than their particles begin, so there are histories without particles to be
  // shared out as well.
  void SetUp() override {
    const split_case& c = GetParam();
    entries_ = c.counted ? counted_entries() : plain_entries();
    write_phase_space("in", c.counted ? counted_layout() : plain_layout(), entries_, 40);
  }
  std::vector<entry> entries_;
};

// Split then merge gives back the particle file byte for byte, the header's counts and
// ORIG_HISTORIES; every part begins with a history and the parts' histories add up.
TEST_P(SplitMerge, SplitThenMergeGivesBackThePhaseSpace) {
  const split_case& c = GetParam();
  iaea_tool::split_options split;
  split.in = "in";
  split.parts = c.parts;
  split.prefix = "part";
  const tool_run s = run_tool([&] { return iaea_tool::run_split(split); });
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  // The library's warnings for a part without histories are the tool's to keep off both streams.
  EXPECT_EQ(s.out, "");

  iaea_tool::merge_options merge;
  merge.out = "whole";
  int64_t histories = 0;
  std::size_t particles = 0;
  for (int64_t i = 1; i <= c.parts; ++i) {
    const std::string part = part_name("part", i, c.parts);
    merge.inputs.push_back(part);
    const std::vector<entry> got = read_phase_space(part);
    if (!got.empty()) {
      EXPECT_GT(got.front().history, 0) << part << " begins inside a history";
      // The part holds the next particles of the input, with their history statuses.
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].p, entries_[particles + k].p) << part << " particle " << k;
        EXPECT_EQ(got[k].history, entries_[particles + k].history) << part << " particle " << k;
      }
    }
    if (c.counted && i < c.parts) {
      int64_t counted = 0;
      for (const entry& e : got) counted += std::max(e.history, 0);
      EXPECT_EQ(orig_histories(part), counted) << part;
    }
    particles += got.size();
    histories += orig_histories(part);
  }
  EXPECT_EQ(particles, entries_.size());
  EXPECT_EQ(histories, 40);

  const tool_run m = run_tool([&] { return iaea_tool::run_merge(merge); });
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(read_file("whole.IAEAphsp"), read_file("in.IAEAphsp"));
  EXPECT_EQ(read_file("whole.IAEAheader"), read_file("in.IAEAheader"));
}

// The counts run from a single part, through as many parts as particles (14 and 11), to more parts
// than particles (20 and 15).
INSTANTIATE_TEST_SUITE_P(
    Parts, SplitMerge,
    ::testing::Values(split_case{"counted", true, 1}, split_case{"counted", true, 2},
                      split_case{"counted", true, 3}, split_case{"counted", true, 5},
                      split_case{"counted", true, 14}, split_case{"counted", true, 20},
                      split_case{"plain", false, 1}, split_case{"plain", false, 2},
                      split_case{"plain", false, 4}, split_case{"plain", false, 11},
                      split_case{"plain", false, 15}));

using SplitRules = source_table_test;

struct numbering_case {
  const char* name;
  int64_t parts;
  std::vector<std::string> names;  // of the parts, in order
};

void PrintTo(const numbering_case& c, std::ostream* out) { *out << c.name; }

class SplitNumbering : public source_table_test,
                       public ::testing::WithParamInterface<numbering_case> {};

// The parts are numbered with as many digits as N has, so that their names sort in their order:
// the folder holds the input and those parts alone, and each holds the next particles.
TEST_P(SplitNumbering, PartsAreNumberedWithTheDigitsOfN) {
  const numbering_case& c = GetParam();
  const std::vector<entry> entries = counted_entries();
  write_phase_space("in", counted_layout(), entries, 40);
  iaea_tool::split_options split{"in", c.parts, "job", true};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
  std::vector<std::string> expected = {"in.IAEAheader", "in.IAEAphsp"};
  for (const std::string& name : c.names) {
    expected.push_back(name + ".IAEAheader");
    expected.push_back(name + ".IAEAphsp");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names("."), expected);
  std::size_t particles = 0;
  for (const std::string& name : c.names) {
    const std::vector<entry> got = read_phase_space(name);
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(got[k].p, entries[particles + k].p) << name << " particle " << k;
    particles += got.size();
  }
  EXPECT_EQ(particles, entries.size());
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SplitNumbering,
    ::testing::Values(numbering_case{"one", 1, {"job_1"}},
                      numbering_case{"three", 3, {"job_1", "job_2", "job_3"}},
                      numbering_case{"nine",
                                     9,
                                     {"job_1", "job_2", "job_3", "job_4", "job_5", "job_6", "job_7",
                                      "job_8", "job_9"}},
                      numbering_case{"ten",
                                     10,
                                     {"job_01", "job_02", "job_03", "job_04", "job_05", "job_06",
                                      "job_07", "job_08", "job_09", "job_10"}},
                      numbering_case{"twelve",
                                     12,
                                     {"job_01", "job_02", "job_03", "job_04", "job_05", "job_06",
                                      "job_07", "job_08", "job_09", "job_10", "job_11", "job_12"}}),
    case_name<numbering_case>);

TEST_F(SplitRules, AHundredPartsHaveThreeDigits) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  iaea_tool::split_options split{"in", 100, "p", true};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
  const std::vector<std::string> names = folder_names(".");
  ASSERT_EQ(names.size(), 202u);
  EXPECT_EQ(names[0], "in.IAEAheader");
  EXPECT_EQ(names[2], "p_001.IAEAheader");
  EXPECT_EQ(names[21], "p_010.IAEAphsp");
  EXPECT_EQ(names[201], "p_100.IAEAphsp");
}

// The smallest and the largest records: every variable a constant (5 bytes), and ten extra
// floats and ten extra longs (109 bytes), the history number the last of them.
TEST_F(SplitRules, SmallestAndLargestRecordsIntoPartsAndBack) {
  test_layout constants;
  for (int32_t k = 0; k < 7; ++k) constants.constants.push_back({k, k == 5 ? -0.6f : 0.1f * k});
  test_layout extras{{}, std::vector<int32_t>(10, 2), {2, 0, 3, 4, 5, 6, 7, 0, 0, 1}};
  const struct {
    const char* name;
    test_layout layout;
  } layouts[] = {{"constants", constants}, {"extras", extras}};
  for (const auto& l : layouts) {
    std::vector<entry> entries = counted_entries();
    for (entry& e : entries) {
      for (int i = 0; i < 10; ++i) {
        e.p.extra_floats[i] = 0.5f * static_cast<float>(i) - e.p.energy;
        e.p.extra_longs[i] = i == 9 ? e.history : 1000 * i + e.p.type;
      }
    }
    write_phase_space("in", l.layout, entries, 50);
    // The second layout's parts and whole replace the first's.
    iaea_tool::split_options split{"in", 4, "part", true, true};
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0) << l.name;
    iaea_tool::merge_options merge{"whole", {"part_1", "part_2", "part_3", "part_4"}, true, true};
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_merge(merge); }).status, 0) << l.name;
    EXPECT_EQ(read_file("whole.IAEAphsp").size(), entries.size() * (l.name[0] == 'c' ? 5 : 109));
    EXPECT_EQ(read_file("whole.IAEAphsp"), read_file("in.IAEAphsp")) << l.name;
    EXPECT_EQ(read_file("whole.IAEAheader"), read_file("in.IAEAheader")) << l.name;
    iaea_tool::check_options check{{"whole"}, true};
    const tool_run c = run_tool([&] { return iaea_tool::run_check(check); });
    EXPECT_EQ(c.out, "whole: 14 records of " + std::to_string(l.name[0] == 'c' ? 5 : 109) +
                         " bytes read\nno problems found\n")
        << l.name;
  }
}

// The shipped sample, into parts and back; the second time over the first's outputs.
TEST_F(SplitRules, SampleIntoPartsAndBack) {
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  for (const int64_t parts : {2, 7}) {
    iaea_tool::split_options split{sample, parts, "part", true, true};
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
    iaea_tool::merge_options merge{"whole", {}, true, true};
    for (int64_t i = 1; i <= parts; ++i) merge.inputs.push_back("part_" + std::to_string(i));
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_merge(merge); }).status, 0);
    EXPECT_EQ(read_file("whole.IAEAphsp"), read_file(sample + ".IAEAphsp")) << parts;
    EXPECT_EQ(read_file("whole.IAEAheader"), read_file(sample + ".IAEAheader")) << parts;
  }
}

// Without history numbers each part gets the histories its particles begin, and the histories
// that left no particle in proportion to its particles, the last part the remainder; parts whose
// range holds no history start stay empty.
TEST_F(SplitRules, HistoriesInProportionAndEmptyParts) {
  std::vector<entry> entries = plain_entries();  // 11 particles; histories start at 0 2 3 6 7 8 10
  // Meant starts 0, 2, 5, 8 move to the history starts 0, 2, 6, 8: the parts begin 1, 2, 2 and 2
  // histories. Of 100, 93 left no particle: floor(93 k / 11) steps 16, 34, 17, the remainder 26.
  // Of 7, none.
  const std::size_t sizes[] = {2, 4, 2, 3};
  const struct {
    int64_t histories;
    int64_t shares[4];
  } cases[] = {{100, {17, 36, 19, 28}}, {7, {1, 2, 2, 2}}};
  for (const auto& c : cases) {
    write_phase_space("in", plain_layout(), entries, c.histories);
    iaea_tool::split_options split{"in", 4, "part", true, true};
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
    for (int i = 0; i < 4; ++i) {
      const std::string part = "part_" + std::to_string(i + 1);
      EXPECT_EQ(read_phase_space(part).size(), sizes[i]) << part;
      EXPECT_EQ(orig_histories(part), c.shares[i]) << part << " of " << c.histories;
    }
  }

  // One history over all particles: every part but the first is empty, the last gets the rest.
  for (std::size_t k = 1; k < entries.size(); ++k) entries[k].history = 0;
  write_phase_space("one", plain_layout(), entries, 7);
  iaea_tool::split_options one{"one", 3, "piece", true};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(one); }).status, 0);
  EXPECT_EQ(read_phase_space("piece_1").size(), 11u);
  EXPECT_EQ(read_phase_space("piece_2").size(), 0u);
  EXPECT_EQ(read_phase_space("piece_3").size(), 0u);
  EXPECT_EQ(orig_histories("piece_1"), 7);
  EXPECT_EQ(orig_histories("piece_2"), 0);
  EXPECT_EQ(orig_histories("piece_3"), 0);
}

// The sample (no history numbers, its histories begun unevenly along the file) into parts: each
// part counts at least the histories its particles begin, so check finds each clean.
TEST_F(SplitRules, EveryPartOfTheSampleChecksClean) {
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  for (const int64_t parts : {7, 12, 40}) {
    iaea_tool::split_options split{sample, parts, "job", true, true};
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
    int64_t histories = 0;
    for (int64_t i = 1; i <= parts; ++i) {
      const std::string part = part_name("job", i, parts);
      const tool_run c = run_tool([&] { return iaea_tool::run_check({{part}, true}); });
      EXPECT_EQ(c.status, 0) << c.out;
      histories += orig_histories(part);
    }
    EXPECT_EQ(histories, 1473) << parts;
  }
}

TEST_F(SplitRules, RefusesAPartCountBelowOne) {
  write_phase_space("in", plain_layout(), plain_entries(), 10);
  // Zero is just below the permitted range. The refusal comes before any output, as the missing
  // part_1 shows.
  iaea_tool::split_options split{"in", 0, "part", true};
  const tool_run r = run_tool([&] { return iaea_tool::run_split(split); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "iaea-phsp split: the number of parts must be 1 to 1000000\n");
  EXPECT_FALSE(file_exists("part_1.IAEAheader"));
}

using MergeRules = source_table_test;

// A shell pattern such as part_* names both files of each phase space in a row: each phase space
// is merged once, as the base names would merge them.
TEST_F(MergeRules, BothFilesOfAPhaseSpaceInARowAreOneInput) {
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  iaea_tool::split_options split{sample, 3, "part", true, true};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
  iaea_tool::merge_options merge{"whole",
                                 {"part_1.IAEAheader", "part_1.IAEAphsp", "part_2.IAEAheader",
                                  "part_2.IAEAphsp", "part_3.IAEAphsp"},
                                 true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("whole.IAEAphsp"), read_file(sample + ".IAEAphsp"));
  EXPECT_EQ(read_file("whole.IAEAheader"), read_file(sample + ".IAEAheader"));
}

// Merged: particles one after the other, ORIG_HISTORIES summed, counts those of the particles.
TEST_F(MergeRules, AppendsAndSumsHistories) {
  const std::vector<entry> a = counted_entries();
  // Indices 2 to 8 of a, seven particles. Index 2 begins a history, so b is a valid phase space
  // that does not start inside one.
  std::vector<entry> b(a.begin() + 2, a.begin() + 9);
  write_phase_space("a", counted_layout(), a, 30);
  write_phase_space("b", counted_layout(), b, 12);
  // The same input may be named twice; its particles and its histories then count twice.
  iaea_tool::merge_options merge{"ab", {"a", "b", "a"}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("ab.IAEAphsp"),
            read_file("a.IAEAphsp") + read_file("b.IAEAphsp") + read_file("a.IAEAphsp"));
  // 30 + 12 + 30, the inputs' own numbers, not the sum of the particles' statuses.
  EXPECT_EQ(orig_histories("ab"), 72);
  const opening o = open_source("ab", READ);
  // Type -1 asks for particles of all types: 2 * 14 + 7 = 35.
  EXPECT_EQ(max_particles(o.id, -1), static_cast<int64_t>(2 * a.size() + b.size()));
  for (int32_t t = 1; t <= 5; ++t) {
    // The expected count is taken from the entries written, not from a header. For photons a has 6
    // and b has 3, so the merged file must count 6 + 3 + 6 = 15.
    int64_t expected = 0;
    const std::vector<entry>* inputs[] = {&a, &b, &a};
    for (const std::vector<entry>* set : inputs)
      for (const entry& e : *set) expected += e.p.type == t;
    EXPECT_EQ(max_particles(o.id, t), expected) << "type " << t;
  }
  // The source opened above stays with the library until it is destroyed. The checks in between
  // are EXPECT, not ASSERT, so a failed one does not skip this.
  quietly([&] { destroy(o.id); });
}

// A layout for the second input and the text expected after "differ in layout, ".
struct layout_case {
  const char* name;
  test_layout other;
  const char* message;
};

void PrintTo(const layout_case& c, std::ostream* out) { *out << c.name; }

class MergeLayouts : public source_table_test, public ::testing::WithParamInterface<layout_case> {};

TEST_P(MergeLayouts, RefusesInputsOfAnotherLayoutNamingTheDifference) {
  const layout_case& c = GetParam();
  write_phase_space("a", counted_layout(), counted_entries(), 30);
  // The second input has no particles, so the layout is compared even where there is nothing to
  // append.
  write_phase_space("b", c.other, {}, 1);
  iaea_tool::merge_options merge{"ab", {"a", "b"}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  EXPECT_EQ(r.status, 1);
  // The later input comes first in the message, with its value before that of the first input: "2
  // against 1" means that b has two extra floats and a has one.
  EXPECT_EQ(r.err, std::string("iaea-phsp merge: b and a differ in layout, ") + c.message + "\n");
  EXPECT_FALSE(file_exists("ab.IAEAheader"));
  EXPECT_FALSE(file_exists("ab.IAEAphsp"));
}

// Each row departs from the counted layout in one respect, so the message has a single difference
// to name. The last two keep the number of extras and change a meaning, which leaves the record
// size the same.
INSTANTIATE_TEST_SUITE_P(
    Differences, MergeLayouts,
    ::testing::Values(
        layout_case{"constant_x", {{{0, 1.5f}}, {1}, {2, 1}}, "x: constant 1.5 against stored"},
        layout_case{"extra_floats", {{}, {1, 0}, {2, 1}}, "extra floats: 2 against 1"},
        layout_case{"extra_longs", {{}, {1}, {2}}, "extra longs: 1 against 2"},
        layout_case{"float_meaning", {{}, {3}, {2, 1}}, "extra float 0: ZLAST against XLAST"},
        layout_case{"long_meaning",
                    {{}, {1}, {2, 0}},
                    "extra long 1: generic integer against incremental history number"}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return info.param.name; });

TEST_F(MergeRules, AnotherConstantValueIsAnotherLayout) {
  write_phase_space("a", plain_layout(), plain_entries(), 30);
  // Both files keep z constant and have records of equal size. A constant stands in the header and
  // not in the records, so merging under the value 80 would silently move the particles of b from
  // 90.
  write_phase_space("b", {{{2, 90.0f}}, {}, {}}, plain_entries(), 30);
  iaea_tool::merge_options merge{"ab", {"a", "b"}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp merge: b and a differ in layout, z: constant 90 against constant 80\n");
}

TEST_F(MergeRules, AnInputThatCannotBeOpenedStopsBeforeAnyOutput) {
  write_phase_space("a", plain_layout(), plain_entries(), 30);
  // The first input is valid, so a merge that created its output before opening the second would
  // leave files behind.
  iaea_tool::merge_options merge{"ab", {"a", "missing"}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "iaea-phsp merge: cannot open phase space missing: ERROR OPENING FILE "
            "missing.IAEAheader (mode rb)\n");
  EXPECT_FALSE(file_exists("ab.IAEAheader"));
}

TEST_F(MergeRules, RefusesAnInputWhoseParticleFileIsNotWhatItsHeaderCounts) {
  write_phase_space("a", plain_layout(), plain_entries(), 30);
  const std::string bytes = read_file("a.IAEAphsp");
  // 11 particles of 25 bytes are 275 bytes. Cutting 3 leaves 272 and a broken last record, while
  // the header still counts 11. The files do open, so this is a refusal with status 1, not a
  // failure with 2.
  write_file("a.IAEAphsp", bytes.substr(0, bytes.size() - 3));
  iaea_tool::merge_options merge{"ab", {"a"}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp merge: a.IAEAphsp holds 272 bytes, its header counts 11 particles of 25 "
            "bytes; iaea-phsp check tells more\n");
  EXPECT_FALSE(file_exists("ab.IAEAheader"));
}

// A PARTICLES so large that its records' bytes pass 64 bits is refused as any other count the
// particle file does not hold.
TEST_F(MergeRules, RefusesACountWhoseBytesPassSixtyFourBits) {
  write_phase_space("a", plain_layout(), plain_entries(), 30);
  write_file("a.IAEAheader",
             replace_block(read_file("a.IAEAheader"), "PARTICLES", "9223372036854775807\n\n"));
  iaea_tool::merge_options merge{"ab", {"a"}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp merge: a.IAEAphsp holds 275 bytes, its header counts 9223372036854775807 "
            "particles of 25 bytes; iaea-phsp check tells more\n");
  EXPECT_EQ(folder_names("."), (std::vector<std::string>{"a.IAEAheader", "a.IAEAphsp"}));
}

// Phase spaces of many particles go through the tool a block of particles at a time: split,
// merge, select without filters and check see every particle once, across the blocks' seams.
class ManyParticles : public source_table_test {
 protected:
  void SetUp() override {
    const std::vector<particle> particles = numbered_particles(N);
    // Every third particle begins a history, 16674 of them in all, so history starts fall at many
    // different places within the blocks.
    for (int i = 0; i < N; ++i) entries_.push_back({i % 3 == 0 ? 1 : 0, particles[i]});
    write_phase_space("big", plain_layout(), entries_, N);
  }
  // Leaves a remainder of 2 when divided by 3, so the three parts cannot be equal and the last
  // history is shorter than the others.
  static constexpr int N = 50021;
  std::vector<entry> entries_;
};

TEST_F(ManyParticles, SplitMergeSelectAndCheckSeeEveryParticleOnce) {
  iaea_tool::split_options split{"big", 3, "part", true};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_split(split); }).status, 0);
  iaea_tool::merge_options merge{"whole", {"part_1", "part_2", "part_3"}, true};
  const tool_run m = run_tool([&] { return iaea_tool::run_merge(merge); });
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_TRUE(read_file("whole.IAEAphsp") == read_file("big.IAEAphsp"));
  iaea_tool::select_options select;
  select.in = "big";
  select.out = "copy";
  select.quiet = true;
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_select(select); }).status, 0);
  EXPECT_TRUE(read_file("copy.IAEAphsp") == read_file("big.IAEAphsp"));
  EXPECT_EQ(read_file("copy.IAEAheader"), read_file("whole.IAEAheader"));
  iaea_tool::check_options check{{"whole"}, true};
  const tool_run c = run_tool([&] { return iaea_tool::run_check(check); });
  EXPECT_EQ(c.status, 0) << c.out;
}

// A selection over many blocks keeps the particles that pass, each beginning the histories
// that the particles left out before it began.
TEST_F(ManyParticles, SelectCarriesHistoriesAcrossBlocks) {
  iaea_tool::select_options select;
  select.in = "big";
  select.out = "electrons";
  select.types = {"electron"};
  select.quiet = true;
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_select(select); }).status, 0);
  std::vector<entry> expected;
  // Histories begun since the last kept particle. The count goes up before the type is tested, so
  // particles of other types pass their histories on.
  int32_t carried = 0;
  for (const entry& e : read_phase_space("big")) {
    carried += e.history;
    if (e.p.type != 2) continue;
    // The plain layout records only whether a history begins, so any positive sum becomes 1.
    expected.push_back({carried > 0 ? 1 : 0, e.p});
    carried = 0;
  }
  const std::vector<entry> got = read_phase_space("electrons");
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    // ASSERT stops at the first mismatch; one slip would otherwise repeat through thousands of
    // particles.
    ASSERT_EQ(got[k].history, expected[k].history) << k;
    ASSERT_EQ(got[k].p, expected[k].p) << k;
  }
  // The counts and statistics are those that writing the kept particles one by one gives.
  write_phase_space("by_call", plain_layout(), expected, N);
  // Cuts two stretches out of a header: from $PARTICLES: up to $TRANSPORT_PARAMETERS:, and from
  // the statistics to the end. If one of the two starting keywords were absent, find would return
  // npos and substr would throw, so two empty texts cannot pass as equal.
  auto statistics = [](const std::string& name) {
    const std::string text = read_file(name + ".IAEAheader");
    const std::size_t counts = text.find("$PARTICLES:");
    const std::size_t counts_end = text.find("$TRANSPORT_PARAMETERS:");
    const std::size_t statistics = text.find("$STATISTICAL_INFORMATION_PARTICLES:");
    return text.substr(counts, counts_end - counts) + text.substr(statistics);
  };
  EXPECT_EQ(statistics("electrons"), statistics("by_call"));
}

// Particles written a block at a time still fail where a file operation fails (the first the
// seam counts): the run ends with status 2, a message, and neither output nor temporary left.
TEST_F(ManyParticles, AFailedFileOperationFailsTheMergeAndLeavesNoOutput) {
  const std::vector<std::string> before = folder_names(".");
  iaea_tool::merge_options merge{"merged", {"big"}, true};
  file_io::restart_faults(1);
  const tool_run r = run_tool([&] { return iaea_tool::run_merge(merge); });
  file_io::restart_faults(0);
  EXPECT_EQ(r.status, iaea_tool::status_failed);
  EXPECT_EQ(r.out, "");
  ASSERT_GE(r.err.size(), 2u);
  // The library's messages may come first; the tool's is the last line.
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_EQ(last.substr(0, 24), "iaea-phsp merge: cannot ") << r.err;
  EXPECT_EQ(folder_names("."), before);
}

}  // namespace

namespace {

// The writing subcommands on ManyParticles' "big", each as a failed write's case runs it.
int merge_big() { return iaea_tool::run_merge({"merged", {"big"}, true}); }
int split_big() { return iaea_tool::run_split({"big", 2, "part", true}); }
int select_big() { return iaea_tool::run_select(selecting("big", "kept")); }
int select_electrons_of_big() {
  iaea_tool::select_options o = selecting("big", "kept");
  o.types = {"electron"};
  return iaea_tool::run_select(o);
}

struct failed_write_case {
  const char* name;
  int (*run)();
  std::string err;
};

void PrintTo(const failed_write_case& c, std::ostream* out) { *out << c.name; }

class FailedWrites : public ManyParticles,
                     public ::testing::WithParamInterface<failed_write_case> {};

// A write that fails while the records go across (the first the seam counts): the library's
// words of it come on standard error just before the tool's own line, and nothing else does.
TEST_P(FailedWrites, TheLibrarysWordsComeBeforeTheToolsLine) {
  file_io::restart_faults(1);
  const tool_run r = run_tool(GetParam().run);
  file_io::restart_faults(0);
  EXPECT_EQ(r.status, iaea_tool::status_failed);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// The words name how far into its record the write that failed got.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, FailedWrites,
    ::testing::Values(
        failed_write_case{"merge", merge_big,
                          "\n ERROR: write_particle: Failed to write FLOAT phsp data\n"
                          "iaea-phsp merge: cannot write merged\n"},
        failed_write_case{"split", split_big,
                          "\n ERROR: write_particle: Failed to write particle type\n"
                          "iaea-phsp split: cannot write part_1\n"},
        failed_write_case{"select", select_big,
                          "\n ERROR: write_particle: Failed to write particle type\n"
                          "iaea-phsp select: cannot write kept\n"},
        failed_write_case{"select_electrons", select_electrons_of_big,
                          "\n ERROR: write_particle: Failed to write particle type\n"
                          "iaea-phsp select: cannot write kept\n"}),
    case_name<failed_write_case>);

}  // namespace
