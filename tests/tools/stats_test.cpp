// iaea-phsp stats: the whole text of a small phase space, the filters, and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_fixtures.h"

namespace {

using StatsRun = source_table_test;

// Two photons (energies 1 and 3, weights 1 and 3, the second moving backwards), an electron
// (energy 2, weight 2, backwards) and a positron (energy 5, weight 7) that begins a history; z is
// the layout's constant 80. ORIG_HISTORIES 4: one history left no particle.
void write_fixture() {
  const auto at = [](int32_t type, float energy, float weight, float x, float y, bool backwards) {
    particle p = make_particle(type, energy, x, y, 0, 0, backwards);
    p.weight = weight;
    return p;
  };
  write_phase_space("in", plain_layout(),
                    {{1, at(IAEA_PHOTON, 1, 1, 0, 0, false)},
                     {0, at(IAEA_PHOTON, 3, 3, 4, -2, true)},
                     {1, at(IAEA_ELECTRON, 2, 2, 1, 1, true)},
                     {1, at(IAEA_POSITRON, 5, 7, 8, 8, false)}},
                    4);
}

iaea_tool::stats_options stats_of(const std::string& in, bool json) {
  iaea_tool::stats_options o;
  o.in = in;
  o.json = json;
  o.quiet = true;
  return o;
}

// With the positron left out, in 10000 bins: photon energies 1 and 3 fall in the first and the
// last bin of width 0.0002, so that the 5 % point is 0.2 into the first (1.00004), the 50 % point
// 1/3 into the last (1 + 9999.333 * 0.0002), the 95 % point 2.8/3 into it; the per-history
// figures are those of histories of 2, 1, 0 and 0 photons and electrons. Worked out by hand.
const char EXPECTED_TEXT[] =
    "particles 4, kept 3, histories begun 3, original histories 4, 10000 bins\n"
    "photon: 2 particles, weight 4\n"
    "                      mean          rms          q05          q50          q95   resolution\n"
    "  energy MeV           2.5     0.866025      1.00004      2.99987      2.99999       0.0002\n"
    "  x cm                   3      1.73205        8e-05      3.99973      3.99997       0.0004\n"
    "  y cm                -1.5     0.866025     -1.99999     -1.99987       -4e-05       0.0002\n"
    "  z cm                  80            0           80           80           80            0\n"
    "  angle deg            135      77.9423       0.0036      179.988      179.999        0.018\n"
    "  per history         mean        error\n"
    "  particles            0.5          0.5\n"
    "  weight                 1            1\n"
    "  energy MeV           2.5          2.5\n"
    "electron: 1 particle, weight 2\n"
    "                      mean          rms          q05          q50          q95   resolution\n"
    "  energy MeV             2            0            2            2            2            0\n"
    "  x cm                   1            0            1            1            1            0\n"
    "  y cm                   1            0            1            1            1            0\n"
    "  z cm                  80            0           80           80           80            0\n"
    "  angle deg            180            0          180          180          180            0\n"
    "  per history         mean        error\n"
    "  particles           0.25         0.25\n"
    "  weight               0.5          0.5\n"
    "  energy MeV             1            1\n"
    "all: 3 particles, weight 6\n"
    "                      mean          rms          q05          q50          q95   resolution\n"
    "  energy MeV       2.33333     0.745356      1.00006       2.0002      2.99998       0.0002\n"
    "  x cm             2.33333      1.69967      0.00012       1.0004      3.99996       0.0004\n"
    "  y cm           -0.666667      1.37437     -1.99997      -1.9997     0.999955       0.0003\n"
    "  z cm                  80            0           80           80           80            0\n"
    "  angle deg            150       67.082       0.0054      179.989      179.999        0.018\n"
    "  per history         mean        error\n"
    "  particles           0.75     0.478714\n"
    "  weight               1.5     0.957427\n"
    "  energy MeV           3.5      2.36291\n";

TEST_F(StatsRun, PrintsTheFiguresWorkedOutByHand) {
  write_fixture();
  iaea_tool::stats_options o = stats_of("in.IAEAheader", false);
  o.types = {"photon", "electron"};
  const tool_run r = run_tool([&] { return iaea_tool::run_stats(o); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, EXPECTED_TEXT);
}

// Each filter leaves the particles it passes in the figures, and every history start in the
// histories begun.
struct filter_case {
  const char* name;
  std::function<void(iaea_tool::stats_options&)> set;
  std::map<std::string, int64_t> counts;  // per type shown, and all
};

void PrintTo(const filter_case& c, std::ostream* out) { *out << c.name; }

class StatsFilters : public source_table_test, public ::testing::WithParamInterface<filter_case> {};

TEST_P(StatsFilters, CountWhatPasses) {
  const filter_case& c = GetParam();
  write_fixture();
  iaea_tool::stats_options o = stats_of("in", true);
  c.set(o);
  const tool_run r = run_tool([&] { return iaea_tool::run_stats(o); });
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  std::map<std::string, int64_t> counts;
  for (const auto& [type, figures] : j["types"].items()) counts[type] = figures["count"];
  EXPECT_EQ(counts, c.counts);
  EXPECT_EQ(j["particles"], 4);
  EXPECT_EQ(j["histories_begun"], 3);
  EXPECT_EQ(j["orig_histories"], 4);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, StatsFilters,
    ::testing::Values(
        filter_case{
            "none", [](auto&) {}, {{"photon", 2}, {"electron", 1}, {"positron", 1}, {"all", 4}}},
        filter_case{
            "positrons", [](auto& o) { o.types = {"positron"}; }, {{"positron", 1}, {"all", 1}}},
        filter_case{"energy",
                    [](auto& o) {
                      o.emin = 2;
                      o.emax = 3;
                    },
                    {{"photon", 1}, {"electron", 1}, {"all", 2}}},
        filter_case{
            "weight", [](auto& o) { o.wmin = 2.5; }, {{"photon", 1}, {"positron", 1}, {"all", 2}}},
        filter_case{"forwards",
                    [](auto& o) { o.max_angle = 90; },
                    {{"photon", 1}, {"positron", 1}, {"all", 2}}},
        filter_case{
            "radius", [](auto& o) { o.radius = 2; }, {{"photon", 1}, {"electron", 1}, {"all", 2}}},
        filter_case{"numbers",
                    [](auto& o) {
                      o.first = 2;
                      o.count = 2;
                    },
                    {{"photon", 1}, {"electron", 1}, {"all", 2}}},
        filter_case{"nothing", [](auto& o) { o.zmax = 0; }, {{"all", 0}}}),
    [](const ::testing::TestParamInfo<filter_case>& info) { return info.param.name; });

// Refused options and inputs: the status, and the one line that says why.
TEST_F(StatsRun, RefusesWithItsReason) {
  write_fixture();
  const struct {
    const char* name;
    std::function<void(iaea_tool::stats_options&)> set;
    int status;
    std::string err;
  } cases[] = {
      {"type", [](auto& o) { o.types = {"muon"}; }, 1,
       "iaea-phsp stats: unknown particle type muon (photon, electron, positron, neutron or "
       "proton)\n"},
      {"bounds",
       [](auto& o) {
         o.emin = 3;
         o.emax = 2;
       },
       1, "iaea-phsp stats: --emin 3 is above --emax 2: no particle can pass\n"},
      {"latch", [](auto& o) { o.latch_any = "1"; }, 1,
       "iaea-phsp stats: in has no LATCH (an extra long of meaning 2) for --latch-any\n"},
      {"missing", [](auto& o) { o.in = "absent"; }, 2, ""},
  };
  for (const auto& c : cases) {
    iaea_tool::stats_options o = stats_of("in", false);
    c.set(o);
    const tool_run r = run_tool([&] { return iaea_tool::run_stats(o); });
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    } else {
      EXPECT_EQ(r.err.rfind("iaea-phsp stats: cannot open phase space absent", 0), 0u) << r.err;
    }
  }
}

// A record of no known type is refused where a filter keeps it, and passes where none does.
TEST_F(StatsRun, RefusesARecordOfNoTypeOnlyWhereItIsKept) {
  particle odd = make_particle(IAEA_PHOTON, 1, 0, 0, 0, 0);
  odd.type = 7;
  write_phase_space("odd", plain_layout(),
                    {{1, make_particle(IAEA_PHOTON, 1, 0, 0, 0, 0)}, {0, odd}}, 1);
  iaea_tool::stats_options o = stats_of("odd", true);
  const tool_run all = run_tool([&] { return iaea_tool::run_stats(o); });
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err,
            "iaea-phsp stats: odd holds a particle of no known type among records 1 to 2; "
            "iaea-phsp check tells more\n");
  o.types = {"photon"};
  const tool_run photons = run_tool([&] { return iaea_tool::run_stats(o); });
  EXPECT_EQ(photons.status, 0) << photons.err;
  EXPECT_EQ(nlohmann::json::parse(photons.out)["types"]["all"]["count"], 1);
}

// The program's command line takes the subcommand and select's filter options.
TEST_F(StatsRun, RunsFromTheCommandLine) {
  write_fixture();
  const run_result r = run_program(
      {IAEA_PHSP_TOOL, "stats", "in", "--type", "photon", "--type", "electron"}, "", ".");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, EXPECTED_TEXT);
}

}  // namespace
