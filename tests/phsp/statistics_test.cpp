// Tests of iaea_statistics_new, _add, _report and _free on particles whose figures are known.
#include "iaea_phsp_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "test_util.h"

namespace {

// One particle as the statistics take it.
struct particle {
  int32_t type;
  float energy, weight, x, y, z, w;
  int32_t history;
};

// Particles in columns, with their keep bytes (all 1 unless given).
struct particle_columns {
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z, w;
  std::vector<uint8_t> keep;

  explicit particle_columns(const std::vector<particle>& ps, std::vector<uint8_t> kept = {}) {
    for (const particle& p : ps) {
      type.push_back(p.type);
      history.push_back(p.history);
      energy.push_back(p.energy);
      weight.push_back(p.weight);
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
      w.push_back(p.w);
    }
    keep = kept.empty() ? std::vector<uint8_t>(ps.size(), 1) : std::move(kept);
  }
  // The columns of particles `from` to `from + n`.
  iaea_columns at(std::size_t from) {
    iaea_columns c{};
    c.type = type.data() + from;
    c.history = history.data() + from;
    c.energy = energy.data() + from;
    c.weight = weight.data() + from;
    c.x = x.data() + from;
    c.y = y.data() + from;
    c.z = z.data() + from;
    c.w = w.data() + from;
    return c;
  }
};

struct statistics_deleter {
  void operator()(iaea_statistics* s) const { iaea_statistics_free(s); }
};
using statistics_ptr = std::unique_ptr<iaea_statistics, statistics_deleter>;

statistics_ptr make_statistics(int64_t bins) {
  iaea_statistics* s = nullptr;
  int32_t result = -7;
  iaea_statistics_new(&bins, &s, &result);
  EXPECT_EQ(result, IAEA_STATISTICS_DONE);
  return statistics_ptr(s);
}

int32_t add(iaea_statistics* s, int32_t pass, particle_columns& c, std::size_t from, int64_t n,
            bool with_keep = true) {
  const iaea_columns columns = c.at(from);
  int32_t result = -7;
  iaea_statistics_add(s, &pass, &columns, &n, with_keep ? c.keep.data() + from : nullptr, &result);
  return result;
}

// Both passes over all the particles, in one block each.
void add_both(iaea_statistics* s, particle_columns& c) {
  const int64_t n = static_cast<int64_t>(c.type.size());
  ASSERT_EQ(add(s, IAEA_STATISTICS_FIRST_PASS, c, 0, n), IAEA_STATISTICS_DONE);
  ASSERT_EQ(add(s, IAEA_STATISTICS_SECOND_PASS, c, 0, n), IAEA_STATISTICS_DONE);
}

std::string report(const iaea_statistics* s, int32_t form, int64_t orig_histories) {
  std::vector<char> text(1 << 16);
  const int64_t capacity = static_cast<int64_t>(text.size());
  int64_t length = -7;
  int32_t result = -7;
  iaea_statistics_report(s, &form, &orig_histories, text.data(), &capacity, &length, &result);
  EXPECT_EQ(result, IAEA_STATISTICS_DONE);
  return std::string(text.data(), static_cast<std::size_t>(std::max<int64_t>(length, 0)));
}

// Three particles kept and one left out, in four histories: photons at energies 1 and 3 of
// weights 1 and 3 and an electron at energy 2 of weight 2, then a positron left out that begins
// two histories. Every figure below was worked out by hand from these.
const std::vector<particle> HAND_PARTICLES = {
    {IAEA_PHOTON, 1, 1, 0, 0, 0, 1, 1},
    {IAEA_PHOTON, 3, 3, 4, -2, 10, 0.5f, 0},
    {IAEA_ELECTRON, 2, 2, 1, 1, 1, -1, 1},
    {IAEA_POSITRON, 5, 7, 8, 8, 8, 0, 2},
};
const std::vector<uint8_t> HAND_KEEP = {1, 1, 1, 0};

// With 4 bins: photon energies 1 (weight 1) and 3 (weight 3) fill bins 0 and 3 of width 0.5, so
// that the 5 % point lies 0.2 of the way into bin 0 (1.1), the 50 % point 1/3 into bin 3
// (2.66667), the 95 % point 2.8/3 into it (2.96667); the rms about the mean 2.5 is sqrt(3/4).
// Per history (4): photons 2, 0, 0, 0 give a mean 0.5 and a standard error
// sqrt((4/4 - 0.25)/3) = 0.5, and so on.
const char HAND_TEXT[] =
    "particles 4, kept 3, histories begun 4, original histories 4, 4 bins\n"
    "photon: 2 particles, weight 4\n"
    "                      mean          rms          q05          q50          q95   resolution\n"
    "  energy MeV           2.5     0.866025          1.1      2.66667      2.96667          0.5\n"
    "  x cm                   3      1.73205          0.2      3.33333      3.93333            1\n"
    "  y cm                -1.5     0.866025     -1.96667     -1.66667         -0.1          0.5\n"
    "  z cm                 7.5      4.33013          0.5      8.33333      9.83333          2.5\n"
    "  angle deg             45      25.9808            3           50           59           15\n"
    "  per history         mean        error\n"
    "  particles            0.5          0.5\n"
    "  weight                 1            1\n"
    "  energy MeV           2.5          2.5\n"
    "electron: 1 particle, weight 2\n"
    "                      mean          rms          q05          q50          q95   resolution\n"
    "  energy MeV             2            0            2            2            2            0\n"
    "  x cm                   1            0            1            1            1            0\n"
    "  y cm                   1            0            1            1            1            0\n"
    "  z cm                   1            0            1            1            1            0\n"
    "  angle deg            180            0          180          180          180            0\n"
    "  per history         mean        error\n"
    "  particles           0.25         0.25\n"
    "  weight               0.5          0.5\n"
    "  energy MeV             1            1\n"
    "all: 3 particles, weight 6\n"
    "                      mean          rms          q05          q50          q95   resolution\n"
    "  energy MeV       2.33333     0.745356         1.15          2.5         2.95          0.5\n"
    "  x cm             2.33333      1.69967          0.3            2          3.9            1\n"
    "  y cm           -0.666667      1.37437       -1.925        -1.25       0.8875         0.75\n"
    "  z cm             5.33333      4.67856         0.25          2.5         9.75          2.5\n"
    "  angle deg             90       67.082         13.5           75       173.25           45\n"
    "  per history         mean        error\n"
    "  particles           0.75     0.478714\n"
    "  weight               1.5     0.957427\n"
    "  energy MeV           3.5      2.36291\n";

TEST(Statistics, GiveTheFiguresWorkedOutByHand) {
  particle_columns c(HAND_PARTICLES, HAND_KEEP);
  const statistics_ptr s = make_statistics(4);
  add_both(s.get(), c);
  EXPECT_EQ(report(s.get(), IAEA_REPORT_TEXT, 4), HAND_TEXT);
}

// The shortest text that reads back as the double, as the JSON report prints numbers.
std::string shortest(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The JSON object of one quantity's figures.
std::string quantity_json(double mean, double rms, double q05, double q50, double q95,
                          double resolution) {
  return "{\"mean\": " + shortest(mean) + ", \"rms\": " + shortest(rms) +
         ", \"q05\": " + shortest(q05) + ", \"q50\": " + shortest(q50) +
         ", \"q95\": " + shortest(q95) + ", \"resolution\": " + shortest(resolution) + "}";
}

const double NONE = NAN;

// One photon of energy 2 and weight 0.5 at (1, 2, 3) along +z: every quantile is the value, the
// rms 0 and the resolution 0. Before the second pass the rms and quantiles are null.
TEST(Statistics, JsonOfOneParticleBeforeAndAfterTheSecondPass) {
  particle_columns c({{IAEA_PHOTON, 2, 0.5f, 1, 2, 3, 1, 1}});
  const statistics_ptr s = make_statistics(2);
  ASSERT_EQ(add(s.get(), IAEA_STATISTICS_FIRST_PASS, c, 0, 1), IAEA_STATISTICS_DONE);
  const auto group = [](bool ended) {
    std::string out = "{\"count\": 1, \"weight\": 0.5";
    const double values[] = {2, 1, 2, 3, 0};
    const char* names[] = {"energy", "x", "y", "z", "angle"};
    for (int q = 0; q < 5; ++q) {
      const double v = values[q], at = ended ? v : NONE;
      out += ", \"" + std::string(names[q]) +
             "\": " + quantity_json(v, ended ? 0 : NONE, at, at, at, 0);
    }
    return out + "}";
  };
  const auto whole = [&](bool ended) {
    return "{\"particles\": 1, \"histories_begun\": 1, \"orig_histories\": null, \"bins\": 2, "
           "\"complete\": " +
           std::string(ended ? "true" : "false") + ", \"types\": {\"photon\": " + group(ended) +
           ", \"all\": " + group(ended) + "}, \"per_history\": null}";
  };
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, -1), whole(false));
  ASSERT_EQ(add(s.get(), IAEA_STATISTICS_SECOND_PASS, c, 0, 1), IAEA_STATISTICS_DONE);
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, -1), whole(true));
}

// Weights of both signs whose sum is not above 0: the mean is still the weighted sum over the
// weight sum, but there is no distribution to take an rms or quantiles of.
TEST(Statistics, NoSpreadWhereTheWeightSumIsNotAboveZero) {
  particle_columns c({{IAEA_NEUTRON, 1, 1, 0, 0, 0, 1, 1}, {IAEA_NEUTRON, 3, -3, 0, 0, 0, 1, 0}});
  const statistics_ptr s = make_statistics(2);
  add_both(s.get(), c);
  // Mean energy (1 * 1 - 3 * 3) / (1 - 3) = 4; the positions and angle are all 0, their mean
  // 0 / -2, which is -0.
  const std::string zero = quantity_json(-0.0, NONE, NONE, NONE, NONE, 0);
  const std::string group =
      "{\"count\": 2, \"weight\": -2, \"energy\": " + quantity_json(4, NONE, NONE, NONE, NONE, 1) +
      ", \"x\": " + zero + ", \"y\": " + zero + ", \"z\": " + zero + ", \"angle\": " + zero + "}";
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, -1),
            "{\"particles\": 2, \"histories_begun\": 1, \"orig_histories\": null, \"bins\": 2, "
            "\"complete\": true, \"types\": {\"neutron\": " +
                group + ", \"all\": " + group + "}, \"per_history\": null}");
}

// A value that is not a finite number leaves its quantity without figures, for its type and
// for all types; the other quantities keep theirs.
TEST(Statistics, NoFiguresOfAQuantityWithValuesNotFinite) {
  particle_columns c(
      {{IAEA_PHOTON, NAN, 1, INFINITY, 1, 2, 1, 1}, {IAEA_PHOTON, 1, 1, 0, 3, 2, 1, 0}});
  const statistics_ptr s = make_statistics(2);
  add_both(s.get(), c);
  // y: 1 and 3 of weight 1 in 2 bins of width 1: the 5 % point 0.1 into the first bin, the 50 %
  // point at its end, the 95 % point 0.9 into the second.
  const std::string none = quantity_json(NONE, NONE, NONE, NONE, NONE, NONE);
  const std::string group = "{\"count\": 2, \"weight\": 2, \"energy\": " + none +
                            ", \"x\": " + none + ", \"y\": " + quantity_json(2, 1, 1.1, 2, 2.9, 1) +
                            ", \"z\": " + quantity_json(2, 0, 2, 2, 2, 0) +
                            ", \"angle\": " + quantity_json(0, 0, 0, 0, 0, 0) + "}";
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, -1),
            "{\"particles\": 2, \"histories_begun\": 1, \"orig_histories\": null, \"bins\": 2, "
            "\"complete\": true, \"types\": {\"photon\": " +
                group + ", \"all\": " + group + "}, \"per_history\": null}");
  // Over 2 histories, the first holding both: 2 and 0 particles and weight, mean 1 and standard
  // error sqrt((4 / 2 - 1) / 1) = 1; the weighted energy is not a number, nor its error.
  const std::string one = "{\"mean\": 1, \"se\": 1}";
  const std::string per_group = "{\"particles\": " + one + ", \"weight\": " + one +
                                ", \"energy\": {\"mean\": null, \"se\": null}}";
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, 2),
            "{\"particles\": 2, \"histories_begun\": 1, \"orig_histories\": 2, \"bins\": 2, "
            "\"complete\": true, \"types\": {\"photon\": " +
                group + ", \"all\": " + group + "}, \"per_history\": {\"photon\": " + per_group +
                ", \"all\": " + per_group + "}}");
}

// Per-history figures of all particles (each of weight 1 and energy 1, so that the three
// figures agree) for history statuses and keep bytes; the means and standard errors come from
// the per-history counts written out in each case.
struct history_case {
  const char* name;
  std::vector<int32_t> statuses;
  std::vector<uint8_t> keep;
  int64_t orig_histories;
  double mean, error;
};

class PerHistory : public ::testing::TestWithParam<history_case> {};

TEST_P(PerHistory, GivesTheMeanAndStandardError) {
  const history_case& h = GetParam();
  std::vector<particle> ps;
  for (int32_t status : h.statuses) ps.push_back({IAEA_PROTON, 1, 1, 0, 0, 0, 1, status});
  particle_columns c(ps, h.keep);
  const statistics_ptr s = make_statistics(1);
  add_both(s.get(), c);
  const int64_t kept = std::count(c.keep.begin(), c.keep.end(), 1);
  const std::string figure =
      "{\"mean\": " + shortest(h.mean) + ", \"se\": " + shortest(h.error) + "}";
  const std::string per_group =
      "{\"particles\": " + figure + ", \"weight\": " + figure + ", \"energy\": " + figure + "}";
  const std::string one = quantity_json(kept ? 1 : NONE, kept ? 0 : NONE, kept ? 1 : NONE,
                                        kept ? 1 : NONE, kept ? 1 : NONE, kept ? 0 : NONE);
  const std::string zero = quantity_json(kept ? 0 : NONE, kept ? 0 : NONE, kept ? 0 : NONE,
                                         kept ? 0 : NONE, kept ? 0 : NONE, kept ? 0 : NONE);
  const std::string group = "{\"count\": " + std::to_string(kept) +
                            ", \"weight\": " + std::to_string(kept) + ", \"energy\": " + one +
                            ", \"x\": " + zero + ", \"y\": " + zero + ", \"z\": " + zero +
                            ", \"angle\": " + zero + "}";
  int64_t begun = 0;
  for (int32_t status : h.statuses) begun += status > 0 ? status : 0;
  const std::string types =
      kept ? "{\"proton\": " + group + ", \"all\": " + group + "}" : "{\"all\": " + group + "}";
  const std::string per_history =
      kept ? "{\"proton\": " + per_group + ", \"all\": " + per_group + "}"
           : "{\"all\": " + per_group + "}";
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, h.orig_histories),
            "{\"particles\": " + std::to_string(h.statuses.size()) +
                ", \"histories_begun\": " + std::to_string(begun) +
                ", \"orig_histories\": " + std::to_string(h.orig_histories) +
                ", \"bins\": 1, \"complete\": true, \"types\": " + types +
                ", \"per_history\": " + per_history + "}");
}

const history_case HISTORY_CASES[] = {
    // Histories of 2, 1 and 0 particles: mean 1, se sqrt((5/3 - 1)/2).
    {"starts_and_an_empty_history", {1, 0, 1, 1}, {1, 1, 1, 0}, 3, 1, std::sqrt((5.0 / 3 - 1) / 2)},
    // The particle before the first start is a history of its own: 1 and 2, mean 1.5, se 0.5.
    {"continued_history_first", {0, 1, 0}, {}, 2, 1.5, 0.5},
    // A status of 3 begins two empty histories beside the one it holds: 1, 0, 0, 1 of 4.
    {"status_of_several_histories", {1, 3}, {}, 4, 0.5, std::sqrt((2.0 / 4 - 0.25) / 3)},
    // More original histories than begun: the others count 0. Counts 2, 0, 0, 0, 0.
    {"histories_without_particles", {1, 0}, {}, 5, 0.4, std::sqrt((4.0 / 5 - 0.4 * 0.4) / 4)},
    // One history has no spread to take a standard error of.
    {"one_history", {1, 0}, {}, 1, 2, NONE},
    // No histories: no mean either.
    {"no_histories", {1}, {}, 0, NONE, NONE},
    // Nothing kept: every sum is 0.
    {"nothing_kept", {1, 1}, {0, 0}, 2, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, PerHistory, ::testing::ValuesIn(HISTORY_CASES),
                         case_name<history_case>);

// Random particles of every type taken in blocks of other sizes, the two passes split apart:
// the same reports, byte for byte, as in one block each.
TEST(Statistics, BlocksSplitOtherwiseGiveTheSameReport) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<particle> ps;
  std::vector<uint8_t> keep;
  for (int i = 0; i < 5000; ++i) {
    const int32_t type = 1 + static_cast<int32_t>(rng() % 5);
    ps.push_back({type, 10 * (uniform(rng) + 1), uniform(rng) + 1.5f, 30 * uniform(rng),
                  30 * uniform(rng), 100 * uniform(rng), uniform(rng),
                  static_cast<int32_t>(rng() % 3 == 0)});
    keep.push_back(static_cast<uint8_t>(rng() % 4 != 0));
  }
  particle_columns c(ps, keep);
  const statistics_ptr whole = make_statistics(0);
  add_both(whole.get(), c);
  const std::string json = report(whole.get(), IAEA_REPORT_JSON, 3000);
  const std::string text = report(whole.get(), IAEA_REPORT_TEXT, 3000);
  for (const std::size_t first_block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    for (const std::size_t second_block : {std::size_t{3}, std::size_t{1000}}) {
      const statistics_ptr s = make_statistics(0);
      for (const auto& [pass, block] : {std::pair{IAEA_STATISTICS_FIRST_PASS, first_block},
                                        std::pair{IAEA_STATISTICS_SECOND_PASS, second_block}}) {
        for (std::size_t from = 0; from < ps.size(); from += block) {
          const int64_t n = static_cast<int64_t>(std::min(block, ps.size() - from));
          ASSERT_EQ(add(s.get(), pass, c, from, n), IAEA_STATISTICS_DONE);
        }
      }
      EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, 3000), json)
          << first_block << " " << second_block;
      EXPECT_EQ(report(s.get(), IAEA_REPORT_TEXT, 3000), text)
          << first_block << " " << second_block;
    }
  }
}

// A particle left out may be of no type at all: its history start still counts.
TEST(Statistics, TakeParticlesLeftOutOfAnyType) {
  particle_columns c({{IAEA_PHOTON, 1, 1, 0, 0, 0, 1, 1}, {0, 1, 1, 0, 0, 0, 1, 1}}, {1, 0});
  const statistics_ptr s = make_statistics(1);
  add_both(s.get(), c);
  particle_columns alone({{IAEA_PHOTON, 1, 1, 0, 0, 0, 1, 1}, {IAEA_PHOTON, 1, 1, 0, 0, 0, 1, 1}},
                         {1, 0});
  const statistics_ptr other = make_statistics(1);
  add_both(other.get(), alone);
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, 2), report(other.get(), IAEA_REPORT_JSON, 2));
}

// The refusals of iaea_statistics_add: each gives its code and adds nothing, so that the report
// afterwards is that of the particles added before.
struct add_refusal {
  const char* name;
  int32_t pass;
  int64_t n;
  int member_left_out;  // 0 none, 1 type .. 8 history
  int32_t bad_type;     // of the first particle, 0 for none
  bool null_statistics, null_pass, null_columns, null_n;
  bool after_second_pass;  // a second-pass block went before
  int32_t result;
};

const add_refusal ADD_REFUSALS[] = {
    {"null_statistics", 1, 2, 0, 0, true, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"null_pass", 1, 2, 0, 0, false, true, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"null_columns", 1, 2, 0, 0, false, false, true, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"null_n", 1, 2, 0, 0, false, false, false, true, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"negative_n", 1, -1, 0, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"pass_0", 0, 2, 0, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"pass_3", 3, 2, 0, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_type", 1, 2, 1, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_energy", 1, 2, 2, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_weight", 1, 2, 3, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_x", 1, 2, 4, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_y", 1, 2, 5, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_z", 1, 2, 6, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_w", 1, 2, 7, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"no_history", 1, 2, 8, 0, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"type_0_kept", 1, 2, 0, 0x100, false, false, false, false, false,
     IAEA_STATISTICS_BAD_ARGUMENT},
    {"type_6_kept", 1, 2, 0, 6, false, false, false, false, false, IAEA_STATISTICS_BAD_ARGUMENT},
    {"type_6_second_pass", 2, 2, 0, 6, false, false, false, false, false,
     IAEA_STATISTICS_BAD_ARGUMENT},
    {"first_pass_after_second", 1, 1, 0, 0, false, false, false, false, true,
     IAEA_STATISTICS_OUT_OF_ORDER},
    {"second_pass_longer", 2, 3, 0, 0, false, false, false, false, false,
     IAEA_STATISTICS_OUT_OF_ORDER},
    {"second_pass_longer_after_a_block", 2, 2, 0, 0, false, false, false, false, true,
     IAEA_STATISTICS_OUT_OF_ORDER},
};

class StatisticsAddRefusal : public ::testing::TestWithParam<add_refusal> {};

TEST_P(StatisticsAddRefusal, GivesItsCodeAndAddsNothing) {
  const add_refusal& r = GetParam();
  particle_columns before(
      {{IAEA_PHOTON, 1, 1, 0, 0, 0, 1, 1}, {IAEA_ELECTRON, 2, 1, 1, 1, 1, 0, 1}});
  const statistics_ptr s = make_statistics(4);
  ASSERT_EQ(add(s.get(), IAEA_STATISTICS_FIRST_PASS, before, 0, 2), IAEA_STATISTICS_DONE);
  if (r.after_second_pass) {
    ASSERT_EQ(add(s.get(), IAEA_STATISTICS_SECOND_PASS, before, 0, 1), IAEA_STATISTICS_DONE);
  }
  const std::string json = report(s.get(), IAEA_REPORT_JSON, 2);
  particle_columns c({{IAEA_PROTON, 5, 1, 0, 0, 0, 1, 1},
                      {IAEA_PROTON, 5, 1, 0, 0, 0, 1, 1},
                      {IAEA_PROTON, 5, 1, 0, 0, 0, 1, 1}});
  if (r.bad_type != 0) c.type[0] = r.bad_type == 0x100 ? 0 : r.bad_type;
  iaea_columns columns = c.at(0);
  void** members[] = {nullptr,
                      reinterpret_cast<void**>(&columns.type),
                      reinterpret_cast<void**>(&columns.energy),
                      reinterpret_cast<void**>(&columns.weight),
                      reinterpret_cast<void**>(&columns.x),
                      reinterpret_cast<void**>(&columns.y),
                      reinterpret_cast<void**>(&columns.z),
                      reinterpret_cast<void**>(&columns.w),
                      reinterpret_cast<void**>(&columns.history)};
  if (r.member_left_out != 0) *members[r.member_left_out] = nullptr;
  int32_t result = -7;
  iaea_statistics_add(r.null_statistics ? nullptr : s.get(), r.null_pass ? nullptr : &r.pass,
                      r.null_columns ? nullptr : &columns, r.null_n ? nullptr : &r.n, nullptr,
                      &result);
  EXPECT_EQ(result, r.result);
  EXPECT_EQ(report(s.get(), IAEA_REPORT_JSON, 2), json);
}

INSTANTIATE_TEST_SUITE_P(Codes, StatisticsAddRefusal, ::testing::ValuesIn(ADD_REFUSALS),
                         case_name<add_refusal>);

// The refusals of iaea_statistics_new and iaea_statistics_report.
struct new_refusal {
  const char* name;
  int64_t bins;
  bool null_bins, null_statistics;
};

const new_refusal NEW_REFUSALS[] = {
    {"negative_bins", -1, false, false},
    {"too_many_bins", int64_t{IAEA_STATISTICS_MAX_BINS} + 1, false, false},
    {"null_bins", 0, true, false},
    {"null_statistics", 0, false, true},
};

class StatisticsNewRefusal : public ::testing::TestWithParam<new_refusal> {};

TEST_P(StatisticsNewRefusal, GivesNoStatistics) {
  const new_refusal& r = GetParam();
  iaea_statistics* s = reinterpret_cast<iaea_statistics*>(&s);
  int32_t result = -7;
  iaea_statistics_new(r.null_bins ? nullptr : &r.bins, r.null_statistics ? nullptr : &s, &result);
  EXPECT_EQ(result, IAEA_STATISTICS_BAD_ARGUMENT);
  if (!r.null_statistics) {
    EXPECT_EQ(s, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, StatisticsNewRefusal, ::testing::ValuesIn(NEW_REFUSALS),
                         case_name<new_refusal>);

struct report_refusal {
  const char* name;
  int32_t form;
  int64_t orig_histories, capacity;
  bool null_statistics, null_text, null_length;
};

const report_refusal REPORT_REFUSALS[] = {
    {"unknown_form", 2, -1, 100, false, false, false},
    {"orig_histories_below_minus_1", IAEA_REPORT_JSON, -2, 100, false, false, false},
    {"capacity_0", IAEA_REPORT_TEXT, -1, 0, false, false, false},
    {"null_statistics", IAEA_REPORT_TEXT, -1, 100, true, false, false},
    {"null_text", IAEA_REPORT_TEXT, -1, 100, false, true, false},
    {"null_length", IAEA_REPORT_TEXT, -1, 100, false, false, true},
};

class StatisticsReportRefusal : public ::testing::TestWithParam<report_refusal> {};

TEST_P(StatisticsReportRefusal, WritesNothing) {
  const report_refusal& r = GetParam();
  const statistics_ptr s = make_statistics(1);
  char text[100] = "untouched";
  int64_t length = -7;
  int32_t result = -7;
  iaea_statistics_report(r.null_statistics ? nullptr : s.get(), &r.form, &r.orig_histories,
                         r.null_text ? nullptr : text, &r.capacity,
                         r.null_length ? nullptr : &length, &result);
  EXPECT_EQ(result, IAEA_STATISTICS_BAD_ARGUMENT);
  EXPECT_STREQ(text, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Codes, StatisticsReportRefusal, ::testing::ValuesIn(REPORT_REFUSALS),
                         case_name<report_refusal>);

// A buffer too small holds the report's first bytes and its NUL, and the whole length is told.
TEST(Statistics, ReportCutToTheBuffer) {
  particle_columns c(HAND_PARTICLES, HAND_KEEP);
  const statistics_ptr s = make_statistics(4);
  add_both(s.get(), c);
  const std::string whole = HAND_TEXT;
  for (const int64_t capacity : {int64_t{1}, int64_t{10}, static_cast<int64_t>(whole.size())}) {
    std::vector<char> text(static_cast<std::size_t>(capacity) + 1, 'x');
    const int32_t form = IAEA_REPORT_TEXT;
    const int64_t orig = 4;
    int64_t length = -7;
    int32_t result = -7;
    iaea_statistics_report(s.get(), &form, &orig, text.data(), &capacity, &length, &result);
    EXPECT_EQ(result, IAEA_STATISTICS_CUT);
    EXPECT_EQ(length, static_cast<int64_t>(whole.size()));
    EXPECT_EQ(std::string(text.data()), whole.substr(0, static_cast<std::size_t>(capacity) - 1));
    EXPECT_EQ(text[static_cast<std::size_t>(capacity)], 'x');  // nothing past the buffer
  }
}

TEST(Statistics, CallsWithoutAResultDoNothing) {
  const int64_t bins = 1;
  iaea_statistics* s = nullptr;
  iaea_statistics_new(&bins, &s, nullptr);
  EXPECT_EQ(s, nullptr);
  iaea_statistics_free(nullptr);
}

}  // namespace
