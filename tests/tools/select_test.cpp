// iaea-phsp select: filters, history bookkeeping, and the copy without filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tool_fixtures.h"

namespace {

using SelectRules = source_table_test;

// Also with particles no filter would keep: a type byte of 7, energy and position not numbers.
TEST_F(SelectRules, WithoutFiltersIsACopy) {
  std::vector<entry> faulty = counted_entries();
  faulty[1].p.type = 7;
  faulty[4].p.energy = std::nanf("");
  faulty[5].p.x = std::nanf("");
  const struct {
    const char* name;
    test_layout layout;
    std::vector<entry> entries;
  } cases[] = {{"counted", counted_layout(), counted_entries()},
               {"plain", plain_layout(), plain_entries()},
               {"faulty", counted_layout(), faulty}};
  for (const auto& c : cases) {
    write_phase_space("in", c.layout, c.entries, 40);
    iaea_tool::select_options o = selecting("in", "out");
    o.force = true;  // the case before left an output
    const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file("out.IAEAphsp"), read_file("in.IAEAphsp")) << c.name;
    EXPECT_EQ(read_file("out.IAEAheader"), read_file("in.IAEAheader")) << c.name;
  }
}

// One type, then every other type: merged, the two hold each particle of the input once.
TEST_F(SelectRules, OneTypeAndTheOthersHoldEveryParticleOnce) {
  const std::vector<entry> entries = counted_entries();
  write_phase_space("in", counted_layout(), entries, 40);
  for (int t = 0; t < 5; ++t) {
    // The outputs of the type before are replaced.
    iaea_tool::select_options one = selecting("in", "one");
    iaea_tool::select_options others = selecting("in", "others");
    one.force = others.force = true;
    one.types = {iaea_tool::type_names[t]};
    for (int o = 0; o < 5; ++o)
      if (o != t) others.types.push_back(iaea_tool::type_names[o]);
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_select(one); }).status, 0);
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_select(others); }).status, 0);
    iaea_tool::merge_options merge{"both", {"one", "others"}, true, true};
    ASSERT_EQ(run_tool([&] { return iaea_tool::run_merge(merge); }).status, 0);

    std::vector<entry> got = read_phase_space("both");
    ASSERT_EQ(got.size(), entries.size());
    // Compare as multisets: order by the LATCH value, which numbers the input's particles.
    std::sort(got.begin(), got.end(), [](const entry& a, const entry& b) {
      return a.p.extra_longs[0] < b.p.extra_longs[0];
    });
    for (std::size_t k = 0; k < got.size(); ++k) {
      particle expected = entries[k].p;
      expected.extra_longs[1] = got[k].p.extra_longs[1];  // history numbers are redistributed
      EXPECT_EQ(got[k].p, expected) << "type " << t << " particle " << k;
    }
    EXPECT_EQ(orig_histories("one"), 40);
    EXPECT_EQ(orig_histories("others"), 40);
  }
}

struct filter_case {
  const char* name;
  std::function<void(iaea_tool::select_options&)> set;
  std::vector<int> kept;          // input particle indices (from 0) kept
  std::vector<int32_t> statuses;  // their history statuses in the output
};

void PrintTo(const filter_case& c, std::ostream* out) { *out << c.name; }

class SelectFilters : public source_table_test,
                      public ::testing::WithParamInterface<filter_case> {};

// counted_entries: types      1 2 1 3 4 1 5 2 1 1 3 2 1 4
//                  histories  1 0 3 0 0 1 2 0 0 5 1 0 1 0
//                  energies   0.25 k+1;  x = -3 + k;  y = 2 - 0.5 k
TEST_P(SelectFilters, KeepWhatPassesWithHistoriesCarried) {
  const filter_case& c = GetParam();
  const std::vector<entry> entries = counted_entries();
  write_phase_space("in", counted_layout(), entries, 40);
  iaea_tool::select_options o = selecting("in", "out");
  c.set(o);
  const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<entry> got = read_phase_space("out");
  ASSERT_EQ(got.size(), c.kept.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The record must be the input's except for extra long 1, which stores the history number and
    // so changes with the status.
    particle expected = entries[c.kept[i]].p;
    expected.extra_longs[1] = c.statuses[i];
    EXPECT_EQ(got[i].p, expected) << i;
    // The status the library returns on reading must agree with the number stored in the record.
    EXPECT_EQ(got[i].history, c.statuses[i]) << i;
  }
  // Holds for the empty selections too: dropping particles does not lower the number of original
  // histories.
  EXPECT_EQ(orig_histories("out"), 40);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, SelectFilters,
    ::testing::Values(filter_case{"photons",
                                  [](auto& o) { o.types = {"photon"}; },
                                  {0, 2, 5, 8, 9, 12},
                                  {1, 3, 1, 2, 5, 2}},
                      filter_case{"electrons_and_protons",
                                  [](auto& o) {
                                    o.types = {"electron", "proton"};
                                  },
                                  {1, 6, 7, 11},
                                  {1, 6, 0, 6}},
                      filter_case{"energy",
                                  [](auto& o) {
                                    o.emin = 1.0;
                                    o.emax = 2.0;
                                  },
                                  {3, 4, 5, 6, 7},
                                  {4, 0, 1, 2, 0}},
                      filter_case{"box",
                                  [](auto& o) {
                                    o.xmin = 0;
                                    o.xmax = 6;
                                    o.ymin = -3;
                                  },
                                  {3, 4, 5, 6, 7, 8, 9},
                                  {4, 0, 1, 2, 0, 0, 5}},
                      filter_case{"radius", [](auto& o) { o.radius = 2.0; }, {2, 3, 4}, {4, 0, 0}},
                      filter_case{"first_and_last",
                                  [](auto& o) {
                                    o.first = 4;
                                    o.last = 6;
                                  },
                                  {3, 4, 5},
                                  {4, 0, 1}},
                      filter_case{"first_and_count",
                                  [](auto& o) {
                                    o.first = 9;
                                    o.count = 3;
                                  },
                                  {8, 9, 10},
                                  {7, 5, 1}},
                      filter_case{"last_before_first",
                                  [](auto& o) {
                                    o.first = 6;
                                    o.last = 4;
                                  },
                                  {},
                                  {}},
                      filter_case{"nothing", [](auto& o) { o.emin = 100.0; }, {}, {}}),
    [](const ::testing::TestParamInfo<filter_case>& info) { return info.param.name; });

// Without history numbers a kept particle after dropped history starts begins one history.
TEST_F(SelectRules, WithoutHistoryNumbersAKeptParticleBeginsOneHistory) {
  // The layout can say only whether a particle begins a history, not how many. Index 2 follows a
  // dropped start and is one itself, a sum of 2, yet its status is 1. Index 5 follows a dropped
  // particle that began nothing and stays at 0.
  const std::vector<entry> entries = plain_entries();
  // types 1 1 2 3 1 2 2 1 5 1 1, histories 1 0 1 1 0 0 1 1 1 0 1
  write_phase_space("in", plain_layout(), entries, 20);
  iaea_tool::select_options o = selecting("in", "out");
  o.types = {"electron", "positron"};
  ASSERT_EQ(run_tool([&] { return iaea_tool::run_select(o); }).status, 0);
  const std::vector<entry> got = read_phase_space("out");
  const int kept[] = {2, 3, 5, 6};
  const int32_t statuses[] = {1, 1, 0, 1};
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // No field is adjusted here, as this layout stores no history number in the record.
    EXPECT_EQ(got[i].p, entries[kept[i]].p);
    EXPECT_EQ(got[i].history, statuses[i]) << i;
  }
}

// Thousands of particles, so that the range of numbers and the filters cross the blocks in
// which the records are read and kept: the particles kept and their history statuses are those
// of the rule applied one particle after the other, with and without history numbers.
TEST_F(SelectRules, FiltersHoldAcrossBlocksOfRecords) {
  constexpr int N = 3000;
  const struct {
    const char* name;
    test_layout layout;
    bool numbered;
  } cases[] = {{"numbered", counted_layout(), true}, {"plain", plain_layout(), false}};
  for (const auto& c : cases) {
    std::vector<entry> entries;
    for (int i = 0; i < N; ++i) {
      const int32_t type = 1 + (i * 7 + i / 13) % 5;
      const int32_t history = c.numbered ? (i % 4 == 0 ? 1 + i % 3 : 0) : (i % 3 == 0);
      particle p = make_particle(type, 0.01f * static_cast<float>((i * 37) % 500), 0.1f * (i % 50),
                                 -0.2f * (i % 30), 0.3f, -0.2f, i % 2 == 1);
      if (c.numbered) {
        p.extra_floats[0] = static_cast<float>(i);
        p.extra_longs[0] = i;
        p.extra_longs[1] = history;
      }
      entries.push_back({history, p});
    }
    write_phase_space("in", c.layout, entries, 5000);
    iaea_tool::select_options o = selecting("in", "out");
    o.first = 1300;
    o.last = 2600;
    o.types = {"photon", "electron", "neutron"};
    o.emin = 0.5;
    o.emax = 4.0;
    o.force = true;  // the case before left an output
    const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<entry> expected;
    int64_t carried = 0;
    for (int i = 0; i < N; ++i) {
      carried += entries[i].history;
      const particle& p = entries[i].p;
      const bool kept = i + 1 >= 1300 && i + 1 <= 2600 && p.type != 3 && p.type != 5 &&
                        p.energy >= 0.5f && p.energy <= 4.0f;
      if (!kept) continue;
      entry e = entries[i];
      e.history = c.numbered ? static_cast<int32_t>(carried) : carried > 0;
      if (c.numbered) e.p.extra_longs[1] = e.history;
      expected.push_back(e);
      carried = 0;
    }
    const std::vector<entry> got = read_phase_space("out");
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    ASSERT_GT(got.size(), 300u) << c.name;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].p, expected[k].p) << c.name << " " << k;
      EXPECT_EQ(got[k].history, expected[k].history) << c.name << " " << k;
    }
    EXPECT_EQ(orig_histories("out"), 5000) << c.name;
  }
}

struct refused_filter {
  const char* name;
  std::function<void(iaea_tool::select_options&)> set;
  const char* message;
};

void PrintTo(const refused_filter& c, std::ostream* out) { *out << c.name; }

class SelectRefusals : public source_table_test,
                       public ::testing::WithParamInterface<refused_filter> {};

TEST_P(SelectRefusals, RefuseBeforeWriting) {
  write_phase_space("in", plain_layout(), plain_entries(), 20);
  iaea_tool::select_options o = selecting("in", "out");
  GetParam().set(o);
  const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_EQ(folder_names("."), (std::vector<std::string>{"in.IAEAheader", "in.IAEAphsp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SelectRefusals,
    ::testing::Values(
        refused_filter{"type", [](auto& o) { o.types = {"gamma"}; },
                       "iaea-phsp select: unknown particle type gamma (photon, electron, "
                       "positron, neutron or proton)\n"},
        refused_filter{"radius", [](auto& o) { o.radius = -1.0; },
                       "iaea-phsp select: --radius must not be negative\n"},
        refused_filter{"nan", [](auto& o) { o.emax = std::nan(""); },
                       "iaea-phsp select: --emax is not a number\n"},
        refused_filter{"first", [](auto& o) { o.first = 0; },
                       "iaea-phsp select: --first counts from 1\n"},
        // Filters that no particle could pass.
        refused_filter{"energies",
                       [](auto& o) {
                         o.emin = 5;
                         o.emax = 1;
                       },
                       "iaea-phsp select: --emin 5 is above --emax 1: no particle can pass\n"},
        refused_filter{"x",
                       [](auto& o) {
                         o.xmin = 0.5;
                         o.xmax = -0.5;
                       },
                       "iaea-phsp select: --xmin 0.5 is above --xmax -0.5: no particle can "
                       "pass\n"},
        refused_filter{"y",
                       [](auto& o) {
                         o.ymin = 2;
                         o.ymax = 1.5;
                       },
                       "iaea-phsp select: --ymin 2 is above --ymax 1.5: no particle can pass\n"},
        refused_filter{"z",
                       [](auto& o) {
                         o.zmin = 100;
                         o.zmax = 99;
                       },
                       "iaea-phsp select: --zmin 100 is above --zmax 99: no particle can pass\n"},
        refused_filter{"weights",
                       [](auto& o) {
                         o.wmin = 1;
                         o.wmax = 0.25;
                       },
                       "iaea-phsp select: --wmin 1 is above --wmax 0.25: no particle can "
                       "pass\n"},
        refused_filter{"angles",
                       [](auto& o) {
                         o.min_angle = 30;
                         o.max_angle = 10;
                       },
                       "iaea-phsp select: --min-angle 30 is above --max-angle 10: no particle "
                       "can pass\n"},
        refused_filter{"angle_past_180", [](auto& o) { o.max_angle = 181; },
                       "iaea-phsp select: --max-angle must be 0 to 180 degrees\n"},
        refused_filter{"negative_angle", [](auto& o) { o.min_angle = -1; },
                       "iaea-phsp select: --min-angle must be 0 to 180 degrees\n"},
        refused_filter{"nan_angle", [](auto& o) { o.min_angle = std::nan(""); },
                       "iaea-phsp select: --min-angle is not a number\n"},
        refused_filter{"nan_z", [](auto& o) { o.zmax = std::nan(""); },
                       "iaea-phsp select: --zmax is not a number\n"},
        refused_filter{"latch_any_zero", [](auto& o) { o.latch_any = "0"; },
                       "iaea-phsp select: --latch-any 0 has no bit: no particle can pass\n"},
        refused_filter{"latch_any_within_none",
                       [](auto& o) {
                         o.latch_any = "0x6";
                         o.latch_none = "14";
                       },
                       "iaea-phsp select: --latch-any 0x6 has no bit that --latch-none 14 does "
                       "not exclude: no particle can pass\n"},
        refused_filter{"latch_mask_text", [](auto& o) { o.latch_any = "0xg"; },
                       "iaea-phsp select: --latch-any takes a mask of 32 bits in decimal or with "
                       "0x, not \"0xg\"\n"},
        refused_filter{"latch_mask_too_large", [](auto& o) { o.latch_none = "4294967296"; },
                       "iaea-phsp select: --latch-none takes a mask of 32 bits in decimal or "
                       "with 0x, not \"4294967296\"\n"},
        refused_filter{"latch_mask_negative", [](auto& o) { o.latch_none = "-1"; },
                       "iaea-phsp select: --latch-none takes a mask of 32 bits in decimal or "
                       "with 0x, not \"-1\"\n"},
        // The plain fixture has no extra long, so no LATCH.
        refused_filter{"no_latch", [](auto& o) { o.latch_none = "0x1"; },
                       "iaea-phsp select: in has no LATCH (an extra long of meaning 2) for "
                       "--latch-none\n"}),
    [](const ::testing::TestParamInfo<refused_filter>& info) { return info.param.name; });

}  // namespace

namespace {

using SelectOutput = source_table_test;

TEST_F(SelectOutput, ThatCannotBeCreatedFailsWithStatus2) {
  write_phase_space("in", plain_layout(), plain_entries(), 20);
  const tool_run r =
      run_tool([&] { return iaea_tool::run_select(selecting("in", "nowhere/out")); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "iaea-phsp select: cannot create nowhere/out: No such file or directory\n");
  EXPECT_EQ(folder_names("."), (std::vector<std::string>{"in.IAEAheader", "in.IAEAphsp"}));
}

}  // namespace

namespace {

using SelectBounds = source_table_test;

// A bound typed as the value info shows is the float32 the record stores: the particle stored
// at float32(0.01) passes --emin 0.01 and --emax 0.01, though 0.01 as a double is below it, and
// so for x, z, the weight and the radius.
TEST_F(SelectBounds, ABoundKeepsTheParticleStoredAtItsFloat) {
  std::vector<entry> entries = counted_entries();
  // counted_entries stores every variable; particle 4 is given values at the bounds.
  entries[4].p.energy = 0.01f;
  entries[4].p.x = 0.1f;
  entries[4].p.y = 0.0f;
  entries[4].p.z = 0.3f;
  entries[4].p.weight = 0.7f;
  // None of the bounds is a float32: compared as doubles, each would drop the particle.
  for (const double bound : {0.01, 0.1, 0.3, 0.7})
    ASSERT_NE(bound, static_cast<double>(static_cast<float>(bound)));
  write_phase_space("in", counted_layout(), entries, 40);
  const std::vector<std::function<void(iaea_tool::select_options&)>> bounds = {
      [](auto& o) { o.emin = o.emax = 0.01; }, [](auto& o) { o.xmin = o.xmax = 0.1; },
      [](auto& o) { o.zmin = o.zmax = 0.3; }, [](auto& o) { o.wmin = o.wmax = 0.7; },
      [](auto& o) { o.radius = 0.1; }};
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    iaea_tool::select_options o = selecting("in", "out");
    o.force = true;
    bounds[k](o);
    const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<entry> got = read_phase_space("out");
    ASSERT_FALSE(got.empty()) << "bound " << k;
    bool found = false;
    for (const entry& e : got) found = found || e.p.extra_longs[0] == entries[4].p.extra_longs[0];
    EXPECT_TRUE(found) << "bound " << k;
  }
}

// A phase space of many particles whose weights, z, directions and LATCH bits vary, the LATCH
// the third extra long (after a generic integer and the history number).
test_layout varied_layout() { return {{}, {}, {0, 1, 2}}; }

std::vector<entry> varied_entries(int n) {
  std::vector<entry> entries;
  for (int i = 0; i < n; ++i) {
    const int32_t history = i % 4 == 0 ? 1 + i % 3 : 0;
    const float u = 0.9f * std::sin(0.37f * static_cast<float>(i));
    const float v = 0.4f * std::cos(0.11f * static_cast<float>(i));
    particle p = make_particle(1 + (i * 7) % 5, 0.01f * static_cast<float>(1 + (i * 37) % 500),
                               0.1f * static_cast<float>(i % 50 - 25),
                               -0.2f * static_cast<float>(i % 30 - 15), u, v, i % 3 == 1);
    p.z = 70.0f + 0.5f * static_cast<float>(i % 41);
    p.weight = 0.05f * static_cast<float>(1 + (i * 13) % 40);
    p.extra_longs[0] = i;
    p.extra_longs[1] = history;
    p.extra_longs[2] = static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) >> 7);
    entries.push_back({history, p});
  }
  return entries;
}

struct decoded_case {
  const char* name;
  std::function<void(iaea_tool::select_options&)> set;
  std::function<bool(const particle&)> keeps;  // the rule, on the values read back
};

void PrintTo(const decoded_case& c, std::ostream* out) { *out << c.name; }

class SelectNewFilters : public source_table_test,
                         public ::testing::WithParamInterface<decoded_case> {};

constexpr double degree = 3.14159265358979323846 / 180;

// Each filter keeps what its rule, applied to the particles read back one by one, keeps, with
// the histories of the particles left out carried to the next kept one; over many blocks.
TEST_P(SelectNewFilters, KeepWhatTheRuleKeeps) {
  constexpr int N = 3000;
  write_phase_space("in", varied_layout(), varied_entries(N), 5000);
  iaea_tool::select_options o = selecting("in", "out");
  GetParam().set(o);
  const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::vector<entry> expected;
  int64_t carried = 0;
  for (entry e : read_phase_space("in")) {
    carried += e.history;
    if (!GetParam().keeps(e.p)) continue;
    e.history = static_cast<int32_t>(carried);
    e.p.extra_longs[1] = e.history;
    expected.push_back(e);
    carried = 0;
  }
  const std::vector<entry> got = read_phase_space("out");
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_GT(got.size(), 100u);
  EXPECT_LT(got.size(), static_cast<std::size_t>(N) - 100);
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].p, expected[k].p) << k;
    ASSERT_EQ(got[k].history, expected[k].history) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, SelectNewFilters,
    ::testing::Values(
        decoded_case{"weight",
                     [](auto& o) {
                       o.wmin = 0.5;
                       o.wmax = 1.25;
                     },
                     [](const particle& p) { return p.weight >= 0.5f && p.weight <= 1.25f; }},
        decoded_case{"z",
                     [](auto& o) {
                       o.zmin = 75;
                       o.zmax = 82.5;
                     },
                     [](const particle& p) { return p.z >= 75.0f && p.z <= 82.5f; }},
        decoded_case{"max_angle", [](auto& o) { o.max_angle = 37; },
                     [](const particle& p) { return p.w >= std::cos(37 * degree); }},
        decoded_case{"min_angle", [](auto& o) { o.min_angle = 150; },
                     [](const particle& p) { return p.w <= std::cos(150 * degree); }},
        decoded_case{"forward", [](auto& o) { o.max_angle = 90; },
                     [](const particle& p) { return p.w >= 0; }},
        decoded_case{"angles_between",
                     [](auto& o) {
                       o.min_angle = 20;
                       o.max_angle = 120;
                     },
                     [](const particle& p) { return p.w <= std::cos(20 * degree) && p.w >= -0.5; }},
        decoded_case{"latch_any", [](auto& o) { o.latch_any = "0x30"; },
                     [](const particle& p) {
                       return (static_cast<uint32_t>(p.extra_longs[2]) & 0x30u) != 0;
                     }},
        decoded_case{
            "latch_none", [](auto& o) { o.latch_none = "5"; },
            [](const particle& p) { return (static_cast<uint32_t>(p.extra_longs[2]) & 5u) == 0; }},
        decoded_case{"latch_both_and_type",
                     [](auto& o) {
                       o.latch_any = "0X0F";
                       o.latch_none = "0x100";
                       o.types = {"photon", "positron"};
                     },
                     [](const particle& p) {
                       const uint32_t bits = static_cast<uint32_t>(p.extra_longs[2]);
                       return (bits & 0xFu) != 0 && (bits & 0x100u) == 0 &&
                              (p.type == 1 || p.type == 3);
                     }},
        decoded_case{"angle_latch_and_range",
                     [](auto& o) {
                       o.max_angle = 60;
                       o.latch_none = "0x2";
                       o.first = 700;
                       o.last = 2400;
                     },
                     [](const particle& p) {
                       const int i = p.extra_longs[0];
                       return p.w >= 0.5 && (static_cast<uint32_t>(p.extra_longs[2]) & 2u) == 0 &&
                              i + 1 >= 700 && i + 1 <= 2400;
                     }}),
    case_name<decoded_case>);

struct summary_case {
  const char* name;
  bool counted;  // the layout has an incremental history number
};

void PrintTo(const summary_case& c, std::ostream* out) { *out << c.name; }

class SelectSummary : public source_table_test,
                      public ::testing::WithParamInterface<summary_case> {};

// Without -q select ends with one line on standard error: the particles kept of the input's,
// and the histories the kept particles begin (with an incremental history number the sum of
// what they begin, otherwise the count of those that begin one), read back from the output.
TEST_P(SelectSummary, OneLineTellsWhatWasKept) {
  const bool counted = GetParam().counted;
  const std::vector<entry> entries = counted ? counted_entries() : plain_entries();
  write_phase_space("in", counted ? counted_layout() : plain_layout(), entries, 40);
  iaea_tool::select_options o = selecting("in", "out");
  o.quiet = false;
  o.types = {"photon", "proton"};
  const tool_run r = run_tool([&] { return iaea_tool::run_select(o); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::vector<entry> got = read_phase_space("out");
  int64_t histories = 0;
  for (const entry& e : got) histories += counted ? std::max(e.history, 0) : e.history > 0;
  ASSERT_GT(histories, static_cast<int64_t>(counted ? got.size() : 1));
  EXPECT_EQ(r.err, "kept " + std::to_string(got.size()) + " of " + std::to_string(entries.size()) +
                       " particles, " + std::to_string(histories) + " histories\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, SelectSummary,
                         ::testing::Values(summary_case{"counted", true},
                                           summary_case{"plain", false}),
                         case_name<summary_case>);

}  // namespace
