// iaea-phsp transform, project, recycle, roulette and reweight: particles, headers and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "tool_fixtures.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180;

using iaea_tool::transform_step_option;

// Every variable stored, the three last positions, the incremental history number.
test_layout turned_layout() { return {{}, {IAEA_XLAST, IAEA_YLAST, IAEA_ZLAST}, {1}}; }

// Particles of every type, going forward and back, at z from 80 to 81.75, with histories of
// several particles and histories that left none.
std::vector<entry> turned_entries() {
  const int32_t types[] = {1, 2, 3, 1, 4, 1, 5, 2};
  const int32_t histories[] = {1, 0, 2, 0, 1, 3, 0, 1};
  std::vector<entry> entries;
  for (int i = 0; i < 8; ++i) {
    const float f = static_cast<float>(i);
    particle p = make_particle(types[i], 0.5f + f, -2.0f + 0.75f * f, 1.5f - 0.5f * f,
                               0.1f * f - 0.3f, 0.05f * f, i % 3 == 2);
    p.z = 80.0f + 0.25f * f;
    p.extra_floats[0] = p.x - 1.0f;
    p.extra_floats[1] = p.y + 0.5f;
    p.extra_floats[2] = p.z - 10.0f;
    p.extra_longs[0] = histories[i];
    entries.push_back({histories[i], p});
  }
  return entries;
}

float rounded(double value) { return static_cast<float>(value); }

iaea_tool::transform_options transforming(std::vector<transform_step_option> steps) {
  iaea_tool::transform_options o;
  o.in = "in";
  o.out = "out";
  o.steps = std::move(steps);
  o.quiet = true;
  return o;
}

// Writes phase space `expected` of `entries` through the library's writer and compares both
// files of `name` with its files, byte for byte: the particles, and the header's counts and
// statistics that the writes grow.
void expect_written_as(const std::string& name, const test_layout& layout,
                       const std::vector<entry>& entries, int64_t histories) {
  write_phase_space("expected", layout, entries, histories);
  EXPECT_EQ(read_file(name + ".IAEAphsp"), read_file("expected.IAEAphsp")) << name;
  EXPECT_EQ(read_file(name + ".IAEAheader"), read_file("expected.IAEAheader")) << name;
  iaea_tool::remove_phase_space("expected");
}

// The input's files alone: what a run that failed leaves.
const std::vector<std::string> only_input = {"in.IAEAheader", "in.IAEAphsp"};

using TransformRules = source_table_test;

// Steps whose results are exact in float: each particle's value computed here in double from
// the one read and rounded once, as the steps are.
struct exact_case {
  const char* name;
  std::vector<transform_step_option> steps;
  std::function<void(particle&)> apply;
};

void PrintTo(const exact_case& c, std::ostream* out) { *out << c.name; }

class TransformExact : public source_table_test,
                       public ::testing::WithParamInterface<exact_case> {};

TEST_P(TransformExact, GivesTheParticlesComputedHere) {
  const std::vector<entry> entries = turned_entries();
  write_phase_space("in", turned_layout(), entries, 30);
  const tool_run r =
      run_tool([&] { return iaea_tool::run_transform(transforming(GetParam().steps)); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::vector<entry> expected = entries;
  for (entry& e : expected) GetParam().apply(e.p);
  expect_written_as("out", turned_layout(), expected, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransformExact,
    ::testing::Values(exact_case{"translate",
                                 {{"translate", {1.0, -2.0, 0.5}, ""}},
                                 [](particle& p) {
                                   p.x = rounded(p.x + 1.0);
                                   p.y = rounded(p.y - 2.0);
                                   p.z = rounded(p.z + 0.5);
                                   p.extra_floats[0] = rounded(p.extra_floats[0] + 1.0);
                                   p.extra_floats[1] = rounded(p.extra_floats[1] - 2.0);
                                   p.extra_floats[2] = rounded(p.extra_floats[2] + 0.5);
                                 }},
                      exact_case{"flip_x",
                                 {{"flip", {}, "x"}},
                                 [](particle& p) {
                                   p.x = -p.x;
                                   p.u = -p.u;
                                   p.extra_floats[0] = -p.extra_floats[0];
                                 }},
                      exact_case{"flip_y",
                                 {{"flip", {}, "y"}},
                                 [](particle& p) {
                                   p.y = -p.y;
                                   p.v = -p.v;
                                   p.extra_floats[1] = -p.extra_floats[1];
                                 }},
                      exact_case{"flip_z",
                                 {{"flip", {}, "z"}},
                                 [](particle& p) {
                                   p.z = -p.z;
                                   p.w = -p.w;
                                   p.extra_floats[2] = -p.extra_floats[2];
                                 }},
                      // Steps apply in order: a translation of z then a flip of z is not the flip
                      // then the translation.
                      exact_case{"translate_then_flip",
                                 {{"translate", {0.0, 0.0, 3.0}, ""}, {"flip", {}, "z"}},
                                 [](particle& p) {
                                   p.z = -rounded(p.z + 3.0);
                                   p.w = -p.w;
                                   p.extra_floats[2] = -rounded(p.extra_floats[2] + 3.0);
                                 }},
                      exact_case{"flip_then_translate",
                                 {{"flip", {}, "z"}, {"translate", {0.0, 0.0, 3.0}, ""}},
                                 [](particle& p) {
                                   p.z = rounded(-p.z + 3.0);
                                   p.w = -p.w;
                                   p.extra_floats[2] = rounded(-p.extra_floats[2] + 3.0);
                                 }}),
    case_name<exact_case>);

// A turn's sines and cosines are the library's to round, and each turn rounds what it mixes:
// positions, directions and last positions agree with the turn computed here to within a few
// units of the last place of the largest value of their three.
void expect_near(const particle& got, const particle& want, const std::string& what) {
  const float got_values[] = {got.x,
                              got.y,
                              got.z,
                              got.u,
                              got.v,
                              got.w,
                              got.extra_floats[0],
                              got.extra_floats[1],
                              got.extra_floats[2]};
  const float want_values[] = {want.x,
                               want.y,
                               want.z,
                               want.u,
                               want.v,
                               want.w,
                               want.extra_floats[0],
                               want.extra_floats[1],
                               want.extra_floats[2]};
  for (int group = 0; group < 3; ++group) {
    const float* w = want_values + 3 * group;
    const double scale = std::max({1.0f, std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2])});
    for (int k = 3 * group; k < 3 * group + 3; ++k)
      EXPECT_NEAR(got_values[k], want_values[k], 4e-7 * scale) << what << " value " << k;
  }
  EXPECT_EQ(got.type, want.type) << what;
  EXPECT_EQ(got.energy, want.energy) << what;
  EXPECT_EQ(got.weight, want.weight) << what;
  EXPECT_EQ(got.extra_longs, want.extra_longs) << what;
}

// Turns (a, b) by `degrees`, a toward b.
void turn(float& a, float& b, double degrees) {
  const double c = std::cos(degrees * degree), s = std::sin(degrees * degree);
  const double a0 = a, b0 = b;
  a = rounded(c * a0 - s * b0);
  b = rounded(s * a0 + c * b0);
}

struct turn_case {
  const char* name;
  std::vector<transform_step_option> steps;
  std::function<void(particle&)> apply;
};

void PrintTo(const turn_case& c, std::ostream* out) { *out << c.name; }

class TransformTurns : public source_table_test, public ::testing::WithParamInterface<turn_case> {};

TEST_P(TransformTurns, TurnAsComputedHere) {
  const std::vector<entry> entries = turned_entries();
  write_phase_space("in", turned_layout(), entries, 30);
  const tool_run r =
      run_tool([&] { return iaea_tool::run_transform(transforming(GetParam().steps)); });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<entry> got = read_phase_space("out");
  ASSERT_EQ(got.size(), entries.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    particle want = entries[i].p;
    GetParam().apply(want);
    expect_near(got[i].p, want, "particle " + std::to_string(i));
    EXPECT_EQ(got[i].history, entries[i].history);
  }
  EXPECT_EQ(orig_histories("out"), 30);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransformTurns,
    ::testing::Values(turn_case{"rotate_z",
                                {{"rotate-z", {30.0}, ""}},
                                [](particle& p) {
                                  turn(p.x, p.y, 30);
                                  turn(p.u, p.v, 30);
                                  turn(p.extra_floats[0], p.extra_floats[1], 30);
                                }},
                      turn_case{"rotate_x",
                                {{"rotate-x", {-50.0}, ""}},
                                [](particle& p) {
                                  turn(p.y, p.z, -50);
                                  turn(p.v, p.w, -50);
                                  turn(p.extra_floats[1], p.extra_floats[2], -50);
                                }},
                      turn_case{"rotate_y",
                                {{"rotate-y", {90.0}, ""}},
                                [](particle& p) {
                                  turn(p.z, p.x, 90);
                                  turn(p.w, p.u, 90);
                                  turn(p.extra_floats[2], p.extra_floats[0], 90);
                                }},
                      // Turned about the axis through the origin, then moved: the order counts.
                      turn_case{"rotate_then_translate",
                                {{"rotate-z", {90.0}, ""}, {"translate", {5.0, 0.0, 0.0}, ""}},
                                [](particle& p) {
                                  turn(p.x, p.y, 90);
                                  turn(p.u, p.v, 90);
                                  turn(p.extra_floats[0], p.extra_floats[1], 90);
                                  p.x = rounded(p.x + 5.0);
                                  p.extra_floats[0] = rounded(p.extra_floats[0] + 5.0);
                                }},
                      turn_case{"translate_then_rotate",
                                {{"translate", {5.0, 0.0, 0.0}, ""}, {"rotate-z", {90.0}, ""}},
                                [](particle& p) {
                                  p.x = rounded(p.x + 5.0);
                                  p.extra_floats[0] = rounded(p.extra_floats[0] + 5.0);
                                  turn(p.x, p.y, 90);
                                  turn(p.u, p.v, 90);
                                  turn(p.extra_floats[0], p.extra_floats[1], 90);
                                }}),
    case_name<turn_case>);

// A turn by a, then one by -a, gives the particles back within rounding.
TEST_F(TransformRules, RotatingBackGivesTheParticlesWithinRounding) {
  const std::vector<entry> entries = turned_entries();
  write_phase_space("in", turned_layout(), entries, 30);
  for (const char* axis : {"rotate-x", "rotate-y", "rotate-z"}) {
    iaea_tool::transform_options there = transforming({{axis, {37.5}, ""}});
    there.out = "there";
    there.force = true;
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(there); }).status, 0) << axis;
    iaea_tool::transform_options back = transforming({{axis, {-37.5}, ""}});
    back.in = "there";
    back.out = "back";
    back.force = true;
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(back); }).status, 0) << axis;
    const std::vector<entry> got = read_phase_space("back");
    ASSERT_EQ(got.size(), entries.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      expect_near(got[i].p, entries[i].p, std::string(axis) + " particle " + std::to_string(i));
      EXPECT_EQ(got[i].history, entries[i].history);
    }
  }
}

// Mirrored twice along each axis, the particles come back bit for bit, header and all.
TEST_F(TransformRules, FlippingTwiceGivesTheFilesBack) {
  write_phase_space("in", turned_layout(), turned_entries(), 30);
  for (const char* axis : {"x", "y", "z"}) {
    iaea_tool::transform_options once = transforming({{"flip", {}, axis}});
    once.out = "once";
    once.force = true;
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(once); }).status, 0) << axis;
    EXPECT_NE(read_file("once.IAEAphsp"), read_file("in.IAEAphsp")) << axis;
    iaea_tool::transform_options twice = transforming({{"flip", {}, axis}});
    twice.in = "once";
    twice.out = "twice";
    twice.force = true;
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(twice); }).status, 0) << axis;
    EXPECT_EQ(read_file("twice.IAEAphsp"), read_file("in.IAEAphsp")) << axis;
    EXPECT_EQ(read_file("twice.IAEAheader"), read_file("in.IAEAheader")) << axis;
  }
}

// Steps that come back to where they began, run `runs` times one output after the other: the
// input's files come back bit for bit, as quarter turns only exchange and negate coordinates.
// Between runs that holds for turns about z alone: one about x or y makes w from v or u, and a
// record keeps w only as its sign, to be made again from u and v as it is read.
struct identity_case {
  const char* name;
  std::vector<transform_step_option> steps;
  int runs;
};

void PrintTo(const identity_case& c, std::ostream* out) { *out << c.name; }

class TransformIdentities : public source_table_test,
                            public ::testing::WithParamInterface<identity_case> {};

TEST_P(TransformIdentities, GiveTheFilesBack) {
  write_phase_space("in", turned_layout(), turned_entries(), 30);
  std::string from = "in";
  for (int k = 0; k < GetParam().runs; ++k) {
    iaea_tool::transform_options o = transforming(GetParam().steps);
    o.in = from;
    o.out = "run" + std::to_string(k);
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(o); }).status, 0) << k;
    if (k + 1 < GetParam().runs) {
      EXPECT_NE(read_file(o.out + ".IAEAphsp"), read_file("in.IAEAphsp")) << k;
    }
    from = o.out;
  }
  EXPECT_EQ(read_file(from + ".IAEAphsp"), read_file("in.IAEAphsp"));
  EXPECT_EQ(read_file(from + ".IAEAheader"), read_file("in.IAEAheader"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransformIdentities,
    ::testing::Values(
        identity_case{"quarter_turns_z", {{"rotate-z", {90.0}, ""}}, 4},
        identity_case{"half_turns_z", {{"rotate-z", {180.0}, ""}}, 2},
        // Mirrored in x and in y is a half turn about z.
        identity_case{"two_mirrors_and_a_half_turn",
                      {{"flip", {}, "x"}, {"flip", {}, "y"}, {"rotate-z", {180.0}, ""}},
                      1},
        identity_case{"quarter_turns_x_in_one_run",
                      std::vector<transform_step_option>(4, {"rotate-x", {90.0}, ""}), 1},
        identity_case{"there_and_back_in_one_run",
                      {{"translate", {0.5, -1.0, 2.0}, ""},
                       {"rotate-y", {270.0}, ""},
                       {"rotate-y", {90.0}, ""},
                       {"translate", {-0.5, 1.0, -2.0}, ""}},
                      1}),
    case_name<identity_case>);

// The constant z of the plain phase space stays a constant where the header's four decimals
// hold the moved value, and the way back gives the input's files; a move the decimals cannot
// show makes z stored.
TEST_F(TransformRules, TranslatingAConstantKeepsItWhereItReadsBack) {
  // Adding 0 makes a -0 +0, as every sum in floating point does: the input holds no -0.
  std::vector<entry> entries = plain_entries();  // z a constant 80
  for (entry& e : entries) {
    if (e.p.x == 0) e.p.x = 0.0f;
    if (e.p.y == 0) e.p.y = 0.0f;
  }
  write_phase_space("in", plain_layout(), entries, 20);
  iaea_tool::transform_options there = transforming({{"translate", {0.25, 0.0, 2.5}, ""}});
  there.out = "there";
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(there); }).status, 0);
  std::vector<entry> moved = entries;
  for (entry& e : moved) {
    e.p.x = rounded(e.p.x + 0.25);
    e.p.z = 82.5f;
  }
  expect_written_as("there", {{{2, 82.5f}}, {}, {}}, moved, 20);

  iaea_tool::transform_options back = transforming({{"translate", {-0.25, 0.0, -2.5}, ""}});
  back.in = "there";
  back.out = "back";
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(back); }).status, 0);
  EXPECT_EQ(read_file("back.IAEAphsp"), read_file("in.IAEAphsp"));
  EXPECT_EQ(read_file("back.IAEAheader"), read_file("in.IAEAheader"));

  // 80 + 1e-5 in float is 80.0000076, which "80.0000" does not give back.
  iaea_tool::transform_options fine = transforming({{"translate", {0.0, 0.0, 1e-5}, ""}});
  fine.out = "fine";
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(fine); }).status, 0);
  std::vector<entry> stored = entries;
  for (entry& e : stored) e.p.z = rounded(80.0 + 1e-5);
  ASSERT_NE(stored[0].p.z, 80.0f);
  expect_written_as("fine", {}, stored, 20);
}

// The steps of the command line go to the library in the order given, whatever the options.
TEST_F(TransformRules, TheProgramKeepsTheOrderOfTheCommandLine) {
  write_phase_space("in", turned_layout(), turned_entries(), 30);
  const std::vector<std::string> runs[] = {{"--translate", "5", "0", "-1", "--rotate-z", "90",
                                            "--flip", "x", "--translate", "0", "2", "0"},
                                           {"--flip", "x", "--rotate-z", "90", "--translate", "0",
                                            "2", "0", "--translate", "5", "0", "-1"}};
  const std::vector<transform_step_option> steps[] = {{{"translate", {5.0, 0.0, -1.0}, ""},
                                                       {"rotate-z", {90.0}, ""},
                                                       {"flip", {}, "x"},
                                                       {"translate", {0.0, 2.0, 0.0}, ""}},
                                                      {{"flip", {}, "x"},
                                                       {"rotate-z", {90.0}, ""},
                                                       {"translate", {0.0, 2.0, 0.0}, ""},
                                                       {"translate", {5.0, 0.0, -1.0}, ""}}};
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> argv = {IAEA_PHSP_TOOL, "transform", "in", "-o", "program", "-f"};
    argv.insert(argv.end(), runs[k].begin(), runs[k].end());
    const run_result p = run_program(argv, "", dir_.path);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "wrote 8 particles from 8, 8 histories\n");
    iaea_tool::transform_options o = transforming(steps[k]);
    o.force = true;
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_transform(o); }).status, 0);
    EXPECT_EQ(read_file("program.IAEAphsp"), read_file("out.IAEAphsp")) << k;
    EXPECT_EQ(read_file("program.IAEAheader"), read_file("out.IAEAheader")) << k;
  }
  EXPECT_NE(read_file("program.IAEAphsp"), read_file("in.IAEAphsp"));
}

}  // namespace

namespace {

using ProjectRules = source_table_test;

// turned_entries at z = 80 + 0.25 i onto z = 81: particles 0 to 3 below the plane, 4 on it, 5
// to 7 above it; 2 and 5 go backwards, and 7 is made to. Particle 2 moves away and is dropped,
// 5 and 7 come toward the plane and are kept; particle 6 is made parallel to it. The histories of
// the dropped particles go to the next particle kept.
TEST_F(ProjectRules, MovesToThePlaneAndDropsWhatNeverMeetsIt) {
  std::vector<entry> entries = turned_entries();
  entries[6].p.u = 0.6f;
  entries[6].p.v = 0.8f;
  entries[6].p.w = 0.0f;
  entries[7].p.w = -entries[7].p.w;
  write_phase_space("in", turned_layout(), entries, 30);
  iaea_tool::project_options o{"in", "out", 81.0, false, false};
  const tool_run r = run_tool([&] { return iaea_tool::run_project(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<entry> expected;
  int32_t carried = 0;
  for (const entry& e : entries) {
    carried += e.history;
    const double dz = 81.0 - e.p.z;
    if (dz != 0 && !(dz * e.p.w > 0)) continue;
    entry kept = e;
    if (dz != 0) {
      kept.p.x = rounded(e.p.x + e.p.u * dz / e.p.w);
      kept.p.y = rounded(e.p.y + e.p.v * dz / e.p.w);
      kept.p.z = 81.0f;
    }
    kept.history = kept.p.extra_longs[0] = carried;
    carried = 0;
    expected.push_back(kept);
  }
  ASSERT_EQ(expected.size(), 6u);
  const std::vector<entry> got = read_phase_space("out");
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    expect_near(got[i].p, expected[i].p, "particle " + std::to_string(i));
    EXPECT_EQ(got[i].history, expected[i].history) << i;
  }
  EXPECT_EQ(orig_histories("out"), 30);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "wrote 6 particles from 8, 8 histories; 2 dropped as moving away from z = 81 or "
            "parallel to it\n");
}

// With z a constant, the output's z is the plane's constant; without history numbers a kept
// particle after dropped history starts begins one history.
TEST_F(ProjectRules, AConstantZBecomesThePlane) {
  const std::vector<entry> entries = plain_entries();  // odd particles go backwards
  write_phase_space("in", plain_layout(), entries, 20);
  iaea_tool::project_options o{"in", "out", 100.0, true, false};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_project(o); }).status, 0);
  std::vector<entry> expected;
  bool begins = false;
  for (const entry& e : entries) {
    begins = begins || e.history > 0;
    if (e.p.w <= 0) continue;
    entry kept = e;
    kept.p.x = rounded(e.p.x + e.p.u * 20.0 / e.p.w);
    kept.p.y = rounded(e.p.y + e.p.v * 20.0 / e.p.w);
    kept.p.z = 100.0f;
    kept.history = begins ? 1 : 0;
    begins = false;
    expected.push_back(kept);
  }
  const std::vector<entry> got = read_phase_space("out");
  ASSERT_EQ(got.size(), 6u);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    expect_near(got[i].p, expected[i].p, "particle " + std::to_string(i));
    EXPECT_EQ(got[i].history, expected[i].history) << i;
  }
  const opening out = open_source("out", READ);
  const int32_t z_index = IAEA_Z;
  float z = 0;
  int32_t result = -7;
  iaea_get_constant_variable(&out.id, &z_index, &z, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(z, 100.0f);
  quietly([&] { destroy(out.id); });
  EXPECT_EQ(orig_histories("out"), 20);
}

}  // namespace

namespace {

using RecycleRules = source_table_test;

// Copies in place: each particle four times running, a quarter of its weight each, the first
// with its history status; the histories begun, ORIG_HISTORIES and the total weight stay, over
// more particles than one block holds.
TEST_F(RecycleRules, CopiesInPlaceKeepHistoriesAndTotalWeight) {
  constexpr int N = 5000;
  std::vector<entry> entries;
  for (int i = 0; i < N; ++i) {
    particle p = make_particle(1 + i % 5, 0.001f * static_cast<float>(1 + i), 0.01f * (i % 70),
                               -0.02f * (i % 40), 0.2f, -0.1f, i % 7 == 3);
    entries.push_back({i % 3 == 0 ? 1 : 0, p});
  }
  write_phase_space("in", plain_layout(), entries, 9000);
  iaea_tool::recycle_options o;
  o.in = "in";
  o.out = "out";
  o.times = 4;
  const tool_run r = run_tool([&] { return iaea_tool::run_recycle(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<entry> expected;
  double weight_in = 0, weight_expected = 0;
  int64_t histories = 0;
  for (const entry& e : entries) {
    weight_in += e.p.weight;
    histories += e.history;
    for (int j = 0; j < 4; ++j) {
      entry copy = e;
      copy.p.weight = e.p.weight / 4;  // exact: a power of two
      copy.history = j == 0 ? e.history : 0;
      weight_expected += copy.p.weight;
      expected.push_back(copy);
    }
  }
  EXPECT_EQ(weight_expected, weight_in);
  expect_written_as("out", plain_layout(), expected, 9000);
  EXPECT_EQ(r.err,
            "wrote 20000 particles from 5000, " + std::to_string(histories) + " histories\n");
}

struct turned_copies_case {
  const char* name;
  std::string mode;
};

void PrintTo(const turned_copies_case& c, std::ostream* out) { *out << c.name; }

class RecycleTurned : public source_table_test,
                      public ::testing::WithParamInterface<turned_copies_case> {};

// Turned copies keep what a turn about z keeps: z, w, energy, the distance from the axis and the
// transverse direction's length; the copies of one history share their angles (uniform: a
// quarter turn apart); the same seed gives the same bytes, another seed others.
TEST_P(RecycleTurned, TurnTheCopiesAboutZ) {
  const std::vector<entry> entries = turned_entries();
  write_phase_space("in", turned_layout(), entries, 30);
  const auto recycle = [&](const char* out, const char* seed) {
    iaea_tool::recycle_options o;
    o.in = "in";
    o.out = out;
    o.times = 4;
    o.rotate_z = GetParam().mode;
    o.seed = seed;
    return run_tool([&] { return iaea_tool::run_recycle(o); });
  };
  const tool_run first = recycle("first", "12345");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "wrote 32 particles from 8, 8 histories; seed 12345\n");
  ASSERT_EQ(recycle("again", "12345").status, 0);
  ASSERT_EQ(recycle("other", "54321").status, 0);
  EXPECT_EQ(read_file("again.IAEAphsp"), read_file("first.IAEAphsp"));
  EXPECT_NE(read_file("other.IAEAphsp"), read_file("first.IAEAphsp"));

  const std::vector<entry> got = read_phase_space("first");
  ASSERT_EQ(got.size(), 4 * entries.size());
  // The angle of each copy, from its position, for each particle.
  std::vector<std::vector<double>> angles(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const particle& p = entries[i].p;
    for (int j = 0; j < 4; ++j) {
      const entry& c = got[4 * i + j];
      EXPECT_EQ(c.history, j == 0 ? entries[i].history : 0);
      EXPECT_EQ(c.p.extra_longs[0], c.history);
      EXPECT_EQ(c.p.type, p.type);
      EXPECT_EQ(c.p.energy, p.energy);
      EXPECT_EQ(c.p.weight, p.weight / 4);
      EXPECT_EQ(c.p.z, p.z);
      // w is read back from u and v, which the turn rounds.
      EXPECT_NEAR(c.p.w, p.w, 1e-6);
      EXPECT_EQ(c.p.extra_floats[2], p.extra_floats[2]);
      EXPECT_NEAR(std::hypot(c.p.x, c.p.y), std::hypot(p.x, p.y), 1e-5);
      EXPECT_NEAR(std::hypot(c.p.u, c.p.v), std::hypot(p.u, p.v), 1e-6);
      // Position, direction and last position turn by one angle.
      const double turned = std::atan2(c.p.y, c.p.x) - std::atan2(p.y, p.x);
      angles[i].push_back(turned);
      const double direction = std::atan2(c.p.v, c.p.u) - std::atan2(p.v, p.u);
      EXPECT_NEAR(std::remainder(direction - turned, 2 * pi), 0, 1e-5) << i << " " << j;
    }
  }
  // Particles 0 and 1 are one history (1 continues it): their copies turn alike.
  for (int j = 0; j < 4; ++j)
    EXPECT_NEAR(std::remainder(angles[0][j] - angles[1][j], 2 * pi), 0, 1e-5) << j;
  if (GetParam().mode == "uniform") {
    for (std::size_t i = 0; i < entries.size(); ++i)
      for (int j = 1; j < 4; ++j)
        EXPECT_NEAR(std::remainder(angles[i][j] - angles[i][0] - j * pi / 2, 2 * pi), 0, 1e-5)
            << i << " " << j;
  }
  EXPECT_EQ(orig_histories("first"), 30);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecycleTurned,
                         ::testing::Values(turned_copies_case{"random", "random"},
                                           turned_copies_case{"uniform", "uniform"}),
                         case_name<turned_copies_case>);

// Many copies of each particle: the input is read a particle at a time, and the copies of one
// particle go out in one block.
TEST_F(RecycleRules, ManyCopiesOfFewParticles) {
  std::vector<entry> entries = plain_entries();
  entries.resize(3);
  write_phase_space("in", plain_layout(), entries, 5);
  iaea_tool::recycle_options o;
  o.in = "in";
  o.out = "out";
  o.times = 100000;
  o.quiet = true;
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_recycle(o); }).status, 0);
  const std::vector<entry> got = read_phase_space("out");
  ASSERT_EQ(got.size(), 300000u);
  for (std::size_t k = 0; k < got.size(); ++k) {
    entry want = entries[k / 100000];
    want.p.weight = rounded(want.p.weight / 100000.0);
    want.history = k % 100000 == 0 ? want.history : 0;
    ASSERT_EQ(got[k].p, want.p) << k;
    ASSERT_EQ(got[k].history, want.history) << k;
  }
  EXPECT_EQ(orig_histories("out"), 5);
}

}  // namespace

namespace {

using RouletteRules = source_table_test;

// Photons (weight 0.75) and electrons (1.0) play below 1.1; a survivor's weight is doubled; the
// others keep theirs. Each particle is known by its LATCH, which numbers them, so the rule is
// checked against what survived: the histories of the dropped go to the next particle kept.
TEST_F(RouletteRules, DropsOrDoublesTheLightParticlesWithTheirHistoriesCarried) {
  constexpr int N = 3000;
  std::vector<entry> entries;
  for (int i = 0; i < N; ++i) {
    const int32_t history = i % 4 == 0 ? 1 + i % 3 : 0;
    particle p = make_particle(1 + (i * 7 + i / 11) % 5, 0.5f, 0.1f * (i % 9), 0.2f, 0.1f, 0.1f);
    p.extra_floats[0] = static_cast<float>(i);
    p.extra_longs[0] = i;
    p.extra_longs[1] = history;
    entries.push_back({history, p});
  }
  write_phase_space("in", counted_layout(), entries, 7000);
  const auto roulette = [&](const char* out) {
    iaea_tool::roulette_options o;
    o.in = "in";
    o.out = out;
    o.below = 1.1;
    o.survival = 0.5;
    o.seed = "2027";
    return run_tool([&] { return iaea_tool::run_roulette(o); });
  };
  const tool_run r = roulette("out");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(roulette("again").status, 0);
  EXPECT_EQ(read_file("again.IAEAphsp"), read_file("out.IAEAphsp"));
  EXPECT_EQ(read_file("again.IAEAheader"), read_file("out.IAEAheader"));

  const std::vector<entry> got = read_phase_space("out");
  std::vector<entry> expected;
  int32_t carried = 0;
  std::size_t next = 0;  // in got
  int64_t played = 0, histories = 0;
  for (const entry& e : entries) {
    carried += e.history;
    const bool plays = e.p.weight < 1.1f;
    played += plays;
    const bool kept = next < got.size() && got[next].p.extra_longs[0] == e.p.extra_longs[0];
    ASSERT_TRUE(kept || plays) << "particle " << e.p.extra_longs[0] << " not kept";
    if (!kept) continue;
    ++next;
    entry k = e;
    if (plays) k.p.weight = e.p.weight * 2;
    k.history = k.p.extra_longs[1] = carried;
    histories += carried;
    carried = 0;
    expected.push_back(k);
  }
  ASSERT_EQ(next, got.size());
  const int64_t dropped = N - static_cast<int64_t>(got.size());
  // Half of about 1200 that play: far more than a few, far fewer than all.
  EXPECT_GT(dropped, played / 4);
  EXPECT_LT(dropped, 3 * played / 4);
  expect_written_as("out", counted_layout(), expected, 7000);
  EXPECT_EQ(r.err, "wrote " + std::to_string(got.size()) + " particles from 3000, " +
                       std::to_string(histories) + " histories; " + std::to_string(dropped) +
                       " dropped by the roulette; seed 2027\n");
}

// A seed not given is drawn and told; given again, it repeats the run.
TEST_F(RouletteRules, ADrawnSeedIsToldAndRepeatsTheRun) {
  write_phase_space("in", plain_layout(), plain_entries(), 20);
  iaea_tool::roulette_options o;
  o.in = "in";
  o.out = "drawn";
  o.below = 1.1;
  o.survival = 0.25;
  const tool_run r = run_tool([&] { return iaea_tool::run_roulette(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.err.rfind("; seed ");
  ASSERT_NE(at, std::string::npos) << r.err;
  ASSERT_EQ(r.err.back(), '\n');
  o.seed = r.err.substr(at + 7, r.err.size() - at - 8);
  o.out = "repeated";
  const tool_run again = run_tool([&] { return iaea_tool::run_roulette(o); });
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, r.err);
  EXPECT_EQ(read_file("repeated.IAEAphsp"), read_file("drawn.IAEAphsp"));
  EXPECT_EQ(orig_histories("repeated"), 20);
}

// With a survival of 1 nothing is dropped and no weight changes.
TEST_F(RouletteRules, CertainSurvivalChangesNothing) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  iaea_tool::roulette_options o;
  o.in = "in";
  o.out = "out";
  o.below = 100;
  o.survival = 1;
  o.seed = "1";
  o.quiet = true;
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_roulette(o); }).status, 0);
  EXPECT_EQ(read_file("out.IAEAphsp"), read_file("in.IAEAphsp"));
  EXPECT_EQ(read_file("out.IAEAheader"), read_file("in.IAEAheader"));
}

}  // namespace

namespace {

struct reweight_case {
  const char* name;
  std::optional<double> factor;
  std::vector<std::pair<std::string, double>> type_factors;
  double by_type[5];  // the factor each type gets
};

void PrintTo(const reweight_case& c, std::ostream* out) { *out << c.name; }

class Reweight : public source_table_test, public ::testing::WithParamInterface<reweight_case> {};

TEST_P(Reweight, MultipliesEachTypesWeight) {
  const reweight_case& c = GetParam();
  const std::vector<entry> entries = counted_entries();
  write_phase_space("in", counted_layout(), entries, 40);
  iaea_tool::reweight_options o;
  o.in = "in";
  o.out = "out";
  o.factor = c.factor;
  o.type_factors = c.type_factors;
  o.quiet = true;
  const tool_run r = run_tool([&] { return iaea_tool::run_reweight(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::vector<entry> expected = entries;
  for (entry& e : expected) e.p.weight = rounded(e.p.weight * c.by_type[e.p.type - 1]);
  expect_written_as("out", counted_layout(), expected, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, Reweight,
    ::testing::Values(reweight_case{"every_type", 3.0, {}, {3, 3, 3, 3, 3}},
                      reweight_case{
                          "one_type", std::nullopt, {{"neutron", 0.1}}, {1, 1, 1, 0.1, 1}},
                      // A type's factor overrides --factor, and a later one an earlier one.
                      reweight_case{"types_over_every",
                                    2.0,
                                    {{"photon", 0.5}, {"electron", 3.0}, {"photon", 4.0}},
                                    {4, 3, 2, 2, 2}},
                      // A factor of -0 is one of 0, which the library takes.
                      reweight_case{"minus_zero", -0.0, {{"photon", -0.0}}, {0, 0, 0, 0, 0}},
                      reweight_case{"zero_keeps_the_particles",
                                    std::nullopt,
                                    {{"positron", 0.0}, {"proton", 1.5}},
                                    {1, 1, 0, 1, 1.5}}),
    case_name<reweight_case>);

}  // namespace

namespace {

// A run that is refused: its status and its whole standard error, and no output left.
struct refusal_case {
  const char* name;
  std::function<int()> run;
  int status;
  std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class TransformRefusals : public source_table_test,
                          public ::testing::WithParamInterface<refusal_case> {};

TEST_P(TransformRefusals, LeaveNoOutput) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  const tool_run r = run_tool(GetParam().run);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(folder_names("."), only_input);
}

iaea_tool::recycle_options recycling(int64_t times, std::string mode = "",
                                     std::optional<std::string> seed = std::nullopt) {
  iaea_tool::recycle_options o;
  o.in = "in";
  o.out = "out";
  o.times = times;
  o.rotate_z = std::move(mode);
  o.seed = std::move(seed);
  return o;
}

iaea_tool::roulette_options playing(double below, double survival,
                                    std::optional<std::string> seed = std::nullopt) {
  iaea_tool::roulette_options o;
  o.in = "in";
  o.out = "out";
  o.below = below;
  o.survival = survival;
  o.seed = std::move(seed);
  return o;
}

iaea_tool::reweight_options weighting(std::optional<double> factor,
                                      std::vector<std::pair<std::string, double>> types) {
  iaea_tool::reweight_options o;
  o.in = "in";
  o.out = "out";
  o.factor = factor;
  o.type_factors = std::move(types);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Options, TransformRefusals,
    ::testing::Values(
        refusal_case{"no_step", [] { return iaea_tool::run_transform(transforming({})); }, 1,
                     "iaea-phsp transform: no step given: --translate, --rotate-x, --rotate-y, "
                     "--rotate-z or --flip\n"},
        refusal_case{"too_many_steps",
                     [] {
                       return iaea_tool::run_transform(
                           transforming(std::vector<transform_step_option>(65, {"flip", {}, "x"})));
                     },
                     1, "iaea-phsp transform: at most 64 steps, not 65\n"},
        refusal_case{
            "translate_two_values",
            [] {
              return iaea_tool::run_transform(transforming({{"translate", {1.0, 2.0}, ""}}));
            },
            1, "iaea-phsp transform: --translate takes three values, DX DY DZ\n"},
        refusal_case{"rotate_not_a_number",
                     [] {
                       return iaea_tool::run_transform(
                           transforming({{"flip", {}, "y"}, {"rotate-y", {std::nan("")}, ""}}));
                     },
                     1, "iaea-phsp transform: --rotate-y takes finite numbers, not nan\n"},
        refusal_case{"translate_infinite",
                     [] {
                       return iaea_tool::run_transform(
                           transforming({{"translate", {0.0, INFINITY, 0.0}, ""}}));
                     },
                     1, "iaea-phsp transform: --translate takes finite numbers, not inf\n"},
        refusal_case{"flip_w",
                     [] {
                       return iaea_tool::run_transform(transforming({{"flip", {}, "w"}}));
                     },
                     1, "iaea-phsp transform: --flip takes x, y or z, not \"w\"\n"},
        // counted_layout has XLAST but no YLAST and no ZLAST.
        refusal_case{"turn_of_one_last_position",
                     [] {
                       return iaea_tool::run_transform(transforming({{"rotate-z", {30.0}, ""}}));
                     },
                     1,
                     "iaea-phsp transform: --rotate-z 30: it would mix a last position that in "
                     "holds with one that it does not hold; nothing written\n"},
        refusal_case{"second_step_turns_one_last_position",
                     [] {
                       return iaea_tool::run_transform(transforming(
                           {{"translate", {1.0, 0.0, 0.0}, ""}, {"rotate-y", {-12.5}, ""}}));
                     },
                     1,
                     "iaea-phsp transform: step 2, --rotate-y -12.5: it would mix a last "
                     "position that in holds with one that it does not hold; nothing written\n"},
        refusal_case{"recycle_turn_of_one_last_position",
                     [] { return iaea_tool::run_recycle(recycling(2, "uniform", "7")); }, 1,
                     "iaea-phsp recycle: --times 2 --rotate-z uniform: it would mix a last "
                     "position that in holds with one that it does not hold; nothing written\n"},
        refusal_case{"project_infinite",
                     [] {
                       return iaea_tool::run_project({"in", "out", -INFINITY, false, false});
                     },
                     1, "iaea-phsp project: --z takes a finite number, not -inf\n"},
        refusal_case{"recycle_none", [] { return iaea_tool::run_recycle(recycling(0)); }, 1,
                     "iaea-phsp recycle: --times must be 1 to 1000000\n"},
        refusal_case{"recycle_too_many", [] { return iaea_tool::run_recycle(recycling(1000001)); },
                     1, "iaea-phsp recycle: --times must be 1 to 1000000\n"},
        refusal_case{"recycle_mode", [] { return iaea_tool::run_recycle(recycling(2, "spiral")); },
                     1, "iaea-phsp recycle: --rotate-z takes random or uniform, not \"spiral\"\n"},
        refusal_case{"recycle_negative_seed",
                     [] { return iaea_tool::run_recycle(recycling(2, "random", "-1")); }, 1,
                     "iaea-phsp recycle: --seed takes a whole number 0 to 18446744073709551615, "
                     "not \"-1\"\n"},
        refusal_case{"recycle_seed_in_place",
                     [] { return iaea_tool::run_recycle(recycling(2, "", "5")); }, 1,
                     "iaea-phsp recycle: --seed is for --rotate-z: copies in place draw "
                     "nothing\n"},
        refusal_case{"roulette_below_zero", [] { return iaea_tool::run_roulette(playing(0, 0.5)); },
                     1, "iaea-phsp roulette: --below must be a finite number above 0, not 0\n"},
        refusal_case{"roulette_no_survival", [] { return iaea_tool::run_roulette(playing(1, 0)); },
                     1, "iaea-phsp roulette: --survival must be above 0 and at most 1, not 0\n"},
        refusal_case{"roulette_survival_above_1",
                     [] { return iaea_tool::run_roulette(playing(1, 1.5)); }, 1,
                     "iaea-phsp roulette: --survival must be above 0 and at most 1, not 1.5\n"},
        refusal_case{
            "roulette_seed_too_large",
            [] { return iaea_tool::run_roulette(playing(1, 0.5, "18446744073709551616")); }, 1,
            "iaea-phsp roulette: --seed takes a whole number 0 to "
            "18446744073709551615, not \"18446744073709551616\"\n"},
        refusal_case{"roulette_seed_text",
                     [] { return iaea_tool::run_roulette(playing(1, 0.5, "12ab")); }, 1,
                     "iaea-phsp roulette: --seed takes a whole number 0 to "
                     "18446744073709551615, not \"12ab\"\n"},
        refusal_case{"reweight_nothing",
                     [] { return iaea_tool::run_reweight(weighting(std::nullopt, {})); }, 1,
                     "iaea-phsp reweight: no factor given: --factor or --type-factor\n"},
        refusal_case{"reweight_negative",
                     [] { return iaea_tool::run_reweight(weighting(-1.0, {})); }, 1,
                     "iaea-phsp reweight: --factor must be a finite number, 0 or more, not -1\n"},
        refusal_case{"reweight_type_nan",
                     [] {
                       return iaea_tool::run_reweight(weighting(2.0, {{"proton", std::nan("")}}));
                     },
                     1,
                     "iaea-phsp reweight: --type-factor proton must be a finite number, 0 or "
                     "more, not nan\n"},
        refusal_case{"reweight_unknown_type",
                     [] {
                       return iaea_tool::run_reweight(weighting(2.0, {{"gamma", 1.0}}));
                     },
                     1,
                     "iaea-phsp reweight: unknown particle type gamma (photon, electron, "
                     "positron, neutron or proton)\n"},
        // The outputs' rules, as every writing subcommand has them.
        refusal_case{"output_is_input",
                     [] {
                       iaea_tool::project_options o{"in", "in.IAEAheader", 90.0, true, true};
                       return iaea_tool::run_project(o);
                     },
                     1, "iaea-phsp project: output in is the input in; nothing written\n"},
        refusal_case{"missing_input",
                     [] {
                       iaea_tool::reweight_options o = weighting(2.0, {});
                       o.in = "missing";
                       return iaea_tool::run_reweight(o);
                     },
                     2,
                     "iaea-phsp reweight: cannot open phase space missing: ERROR OPENING FILE "
                     "missing.IAEAheader (mode rb)\n"},
        refusal_case{"output_folder_missing",
                     [] {
                       iaea_tool::roulette_options o = playing(1, 0.5, "3");
                       o.out = "nowhere/out";
                       return iaea_tool::run_roulette(o);
                     },
                     2,
                     "iaea-phsp roulette: cannot create nowhere/out: No such file or "
                     "directory\n"}),
    case_name<refusal_case>);

using TransformOutput = source_table_test;

// An output that exists is refused, and left as it was, unless --force is given.
TEST_F(TransformOutput, ThatExistsIsReplacedOnlyWithForce) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  write_phase_space("out", plain_layout(), plain_entries(), 20);
  const std::string header = read_file("out.IAEAheader"), particles = read_file("out.IAEAphsp");
  const std::vector<std::pair<const char*, std::function<int(bool)>>> runs = {
      {"transform",
       [](bool force) {
         iaea_tool::transform_options o = transforming({{"flip", {}, "z"}});
         o.force = force;
         return iaea_tool::run_transform(o);
       }},
      {"project",
       [](bool force) {
         return iaea_tool::run_project({"in", "out", 90.0, true, force});
       }},
      {"recycle",
       [](bool force) {
         iaea_tool::recycle_options o = recycling(2);
         o.quiet = true;
         o.force = force;
         return iaea_tool::run_recycle(o);
       }},
      {"roulette",
       [](bool force) {
         iaea_tool::roulette_options o = playing(1, 0.5, "9");
         o.quiet = true;
         o.force = force;
         return iaea_tool::run_roulette(o);
       }},
      {"reweight", [](bool force) {
         iaea_tool::reweight_options o = weighting(2.0, {});
         o.quiet = true;
         o.force = force;
         return iaea_tool::run_reweight(o);
       }}};
  // Named apart, as a lambda may not capture a structured binding in C++17.
  for (const auto& named_run : runs) {
    const char* command = named_run.first;
    const std::function<int(bool)>& run = named_run.second;
    const tool_run refused = run_tool([&] { return run(false); });
    EXPECT_EQ(refused.status, 1) << command;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              std::string("iaea-phsp ") + command + ": out exists; --force replaces it\n");
    EXPECT_EQ(read_file("out.IAEAheader"), header) << command;
    EXPECT_EQ(read_file("out.IAEAphsp"), particles) << command;
  }
  const char* command = runs.back().first;
  const std::function<int(bool)>& run = runs.back().second;
  const tool_run forced = run_tool([&] { return run(true); });
  EXPECT_EQ(forced.status, 0) << command << forced.err;
  EXPECT_NE(read_file("out.IAEAphsp"), particles);
  EXPECT_EQ(folder_names("."), (std::vector<std::string>{"in.IAEAheader", "in.IAEAphsp",
                                                         "out.IAEAheader", "out.IAEAphsp"}));
}

// An input without particles gives an output without particles, its header texts and
// ORIG_HISTORIES kept, through each of the five: the header is that of an empty phase space of
// the output's layout, in which project makes z the plane's constant.
TEST_F(TransformOutput, OfAnEmptyInputIsEmpty) {
  write_phase_space("in", counted_layout(), {}, 40);
  const test_layout at_90 = {{{IAEA_Z, 90.0f}}, {1}, {2, 1}};
  const struct {
    std::function<int()> run;
    test_layout layout;
    std::string err;
  } runs[] = {
      {[] {
         iaea_tool::transform_options o = transforming({{"translate", {1.0, 2.0, 3.0}, ""}});
         o.quiet = false;
         return iaea_tool::run_transform(o);
       },
       counted_layout(), "wrote 0 particles from 0, 0 histories\n"},
      {[] {
         return iaea_tool::run_project({"in", "out", 90.0, false, true});
       },
       at_90,
       "wrote 0 particles from 0, 0 histories; 0 dropped as moving away from z = 90 or "
       "parallel to it\n"},
      {[] {
         iaea_tool::recycle_options o = recycling(3);
         o.force = true;
         return iaea_tool::run_recycle(o);
       },
       counted_layout(), "wrote 0 particles from 0, 0 histories\n"},
      {[] {
         iaea_tool::roulette_options o = playing(1, 0.5, "11");
         o.force = true;
         return iaea_tool::run_roulette(o);
       },
       counted_layout(),
       "wrote 0 particles from 0, 0 histories; 0 dropped by the roulette; seed 11\n"},
      {[] {
         iaea_tool::reweight_options o = weighting(2.0, {});
         o.force = true;
         return iaea_tool::run_reweight(o);
       },
       counted_layout(), "wrote 0 particles from 0, 0 histories\n"}};
  for (const auto& run : runs) {
    const tool_run r = run_tool(run.run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, run.err);
    expect_written_as("out", run.layout, {}, 40);
  }
}

// What the command line refuses before a subcommand runs, and what the subcommands refuse of
// it, through the program.
struct program_refusal {
  const char* name;
  std::vector<std::string> arguments;
  std::string err;
};

void PrintTo(const program_refusal& c, std::ostream* out) { *out << c.name; }

class TransformProgram : public source_table_test,
                         public ::testing::WithParamInterface<program_refusal> {};

TEST_P(TransformProgram, RefusesWithStatus1) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  std::vector<std::string> argv = {IAEA_PHSP_TOOL};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const run_result r = run_program(argv, "", dir_.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(folder_names("."), only_input);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TransformProgram,
    ::testing::Values(
        program_refusal{"no_step",
                        {"transform", "in", "-o", "out"},
                        "iaea-phsp transform: no step given: --translate, --rotate-x, "
                        "--rotate-y, --rotate-z or --flip\n"},
        program_refusal{"translate_short",
                        {"transform", "in", "-o", "out", "--flip", "y", "--translate", "1", "2"},
                        "iaea-phsp transform: --translate takes three values, DX DY DZ\n"},
        program_refusal{"flip_w",
                        {"transform", "in", "-o", "out", "--flip", "w"},
                        "iaea-phsp transform: --flip takes x, y or z, not \"w\"\n"},
        program_refusal{"angle_not_a_number",
                        {"transform", "in", "-o", "out", "--rotate-z", "right"},
                        "Could not convert: --rotate-z = right\nRun with --help for more "
                        "information.\n"},
        program_refusal{"project_without_z",
                        {"project", "in", "-o", "out"},
                        "--z is required\nRun with --help for more information.\n"},
        program_refusal{
            "recycle_negative_seed",
            {"recycle", "in", "-o", "out", "--times", "3", "--rotate-z", "random", "--seed", "-1"},
            "iaea-phsp recycle: --seed takes a whole number 0 to "
            "18446744073709551615, not \"-1\"\n"},
        program_refusal{"roulette_without_survival",
                        {"roulette", "in", "-o", "out", "--below", "0.5"},
                        "--survival is required\nRun with --help for more information.\n"},
        program_refusal{"reweight_type_without_factor",
                        {"reweight", "in", "-o", "out", "--type-factor", "photon"},
                        "--type-factor: 2 required [TEXT,FLOAT] missing\nRun with --help for more "
                        "information.\n"}),
    case_name<program_refusal>);

// --type-factor through the program: a type and its factor.
TEST_F(TransformOutput, TypeFactorsThroughTheProgram) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  const run_result r =
      run_program({IAEA_PHSP_TOOL, "reweight", "in", "-o", "out", "--type-factor", "electron",
                   "0.5", "--factor", "2", "--type-factor", "neutron", "0"},
                  "", dir_.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "wrote 14 particles from 14, 14 histories\n");
  std::vector<entry> expected = counted_entries();
  const double factors[] = {2, 0.5, 2, 0, 2};
  for (entry& e : expected) e.p.weight = rounded(e.p.weight * factors[e.p.type - 1]);
  expect_written_as("out", counted_layout(), expected, 40);
}

}  // namespace
