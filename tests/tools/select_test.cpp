// iaea-phsp select: filters, history bookkeeping, and the copy without filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tool_fixtures.h"

namespace {

using SelectRules = source_table_test;

iaea_tool::select_options selecting(const std::string& in, const std::string& out) {
  iaea_tool::select_options o;
  o.in = in;
  o.out = out;
  o.quiet = true;
  return o;
}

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
    particle expected = entries[c.kept[i]].p;
    expected.extra_longs[1] = c.statuses[i];
    EXPECT_EQ(got[i].p, expected) << i;
    EXPECT_EQ(got[i].history, c.statuses[i]) << i;
  }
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
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_FALSE(file_exists("out.IAEAheader"));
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
                       "iaea-phsp select: --first counts from 1\n"}),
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
