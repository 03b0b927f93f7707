// Tests of iaea_read_columns and iaea_write_columns against one call per particle.
#include "iaea_phsp_columns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_bulk.h"
#include "phsp_calls.h"
#include "statistics_bits.h"
#include "test_util.h"

namespace {

// A record layout: extras, constants (by variable index) and an incremental history number.
struct random_layout {
  int32_t n_floats = 0, n_longs = 0;
  std::vector<std::pair<int32_t, float>> constants;
  int32_t history_long = -1;  // the extra long labelled IAEA_INCREMENTAL_HISTORY_NUMBER, or -1
  bool constant(int32_t index) const {
    return std::any_of(constants.begin(), constants.end(),
                       [index](const auto& c) { return c.first == index; });
  }
};

// Columns of n particles with their own storage.
struct owned_columns {
  owned_columns(std::size_t n, int n_floats, int n_longs)
      : type(n),
        history(n),
        energy(n),
        weight(n),
        x(n),
        y(n),
        z(n),
        u(n),
        v(n),
        w(n),
        floats(n * static_cast<std::size_t>(n_floats)),
        longs(n * static_cast<std::size_t>(n_longs)) {}
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z, u, v, w, floats;
  std::vector<int32_t> longs;

  iaea_columns all() {
    return {
        type.data(), energy.data(), weight.data(),  x.data(),      y.data(),     z.data(), u.data(),
        v.data(),    w.data(),      history.data(), floats.data(), longs.data(), 0};
  }
  // The columns from particle i on.
  iaea_columns from(std::size_t i, int n_floats, int n_longs) {
    iaea_columns c = all();
    for (int32_t** p : {&c.type, &c.history}) *p += i;
    for (float** p : {&c.energy, &c.weight, &c.x, &c.y, &c.z, &c.u, &c.v, &c.w}) *p += i;
    c.extra_floats += i * static_cast<std::size_t>(n_floats);
    c.extra_longs += i * static_cast<std::size_t>(n_longs);
    return c;
  }
};

// Particle i of the columns as one history status and the values the per-particle calls take.
particle particle_at(const owned_columns& c, std::size_t i, int n_floats, int n_longs) {
  particle p;
  p.type = c.type[i];
  p.energy = c.energy[i], p.weight = c.weight[i], p.x = c.x[i], p.y = c.y[i], p.z = c.z[i];
  p.u = c.u[i], p.v = c.v[i], p.w = c.w[i];
  for (int k = 0; k < n_floats; ++k) p.extra_floats[k] = c.floats[i * n_floats + k];
  for (int k = 0; k < n_longs; ++k) p.extra_longs[k] = c.longs[i * n_longs + k];
  return p;
}

std::vector<uint32_t> bit_pattern(const particle& p) {
  std::vector<uint32_t> out{static_cast<uint32_t>(p.type)};
  for (float f : {p.energy, p.weight, p.x, p.y, p.z, p.u, p.v, p.w}) out.push_back(bits_of(f));
  for (float f : p.extra_floats) out.push_back(bits_of(f));
  for (int32_t l : p.extra_longs) out.push_back(static_cast<uint32_t>(l));
  return out;
}

random_layout make_layout(std::mt19937& rng) {
  random_layout l;
  l.n_floats = std::uniform_int_distribution<int32_t>(0, IAEA_NUM_EXTRA_FLOAT)(rng);
  l.n_longs = std::uniform_int_distribution<int32_t>(0, IAEA_NUM_EXTRA_LONG)(rng);
  for (int32_t index = IAEA_X; index <= IAEA_WEIGHT; ++index)
    if (std::bernoulli_distribution(0.3)(rng))
      l.constants.push_back({index, std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng)});
  if (l.n_longs > 0 && std::bernoulli_distribution(0.5)(rng))
    l.history_long = std::uniform_int_distribution<int32_t>(0, l.n_longs - 1)(rng);
  return l;
}

owned_columns make_particles(std::mt19937& rng, std::size_t n, const random_layout& l) {
  owned_columns c(n, l.n_floats, l.n_longs);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), energy(0.0f, 20.0f);
  std::uniform_int_distribution<int32_t> type(IAEA_PHOTON, IAEA_PROTON), status(0, 3);
  for (std::size_t i = 0; i < n; ++i) {
    c.type[i] = type(rng);
    c.history[i] = status(rng);
    c.energy[i] = i % 11 == 0 ? 0.0f : energy(rng);
    c.weight[i] = 0.5f + unit(rng) * 0.25f;
    c.x[i] = 100.0f * unit(rng), c.y[i] = 100.0f * unit(rng), c.z[i] = 100.0f * unit(rng);
    c.u[i] = 0.6f * unit(rng), c.v[i] = 0.6f * unit(rng);
    c.w[i] = unit(rng) < 0 ? -0.5f : 0.5f;
  }
  for (float& f : c.floats) f = 1000.0f * unit(rng);
  for (int32_t& k : c.longs)
    k = static_cast<int32_t>(std::uniform_int_distribution<int>(-5, 99)(rng));
  if (l.history_long >= 0)
    for (std::size_t i = 0; i < n; ++i) c.longs[i * l.n_longs + l.history_long] = status(rng);
  return c;
}

int32_t open_written(const std::string& name, const random_layout& l) {
  const opening o = open_source(name, WRITE);
  EXPECT_EQ(o.result, IAEA_NEW_WRITE_INDEX);
  set_extra_numbers(o.id, l.n_floats, l.n_longs);
  for (auto [index, value] : l.constants) iaea_set_constant_variable(&o.id, &index, &value);
  if (l.history_long >= 0) {
    int32_t code = IAEA_INCREMENTAL_HISTORY_NUMBER;
    iaea_set_type_extralong_variable(&o.id, &l.history_long, &code);
  }
  return o.id;
}

int32_t read_columns(int32_t id, int64_t n, const iaea_columns& c, int64_t& n_read) {
  int32_t result = -7;
  n_read = -7;
  iaea_read_columns(&id, &n, &c, &n_read, &result);
  return result;
}

int32_t write_columns(int32_t id, int64_t n, const iaea_columns& c, int64_t& n_written) {
  int32_t result = -7;
  n_written = -7;
  iaea_write_columns(&id, &n, &c, &n_written, &result);
  return result;
}

// Everything the header of an open source tells about what went through it.
struct source_counts {
  std::vector<uint64_t> statistics;
  std::vector<int64_t> counts;
  bool operator==(const source_counts& o) const {
    return statistics == o.statistics && counts == o.counts;
  }
};
source_counts counts_of(int32_t id) {
  source_counts s{statistics_bits(*iaea_bulk::source_header(id)), {}};
  for (int32_t type = -1; type <= IAEA_PROTON + 1; ++type)
    s.counts.push_back(max_particles(id, type));
  int64_t n = -7;
  iaea_get_used_original_particles(&id, &n);
  s.counts.push_back(n);
  iaea_get_total_original_particles(&id, &n);
  s.counts.push_back(n);
  return s;
}

// Random piece sizes that add up to n, 0 among them.
std::vector<int64_t> pieces_of(std::mt19937& rng, int64_t n) {
  std::vector<int64_t> pieces;
  std::uniform_int_distribution<int64_t> size(0, 1500);
  for (int64_t left = n; left > 0;) {
    const int64_t piece = std::min(left, size(rng));
    pieces.push_back(piece);
    left -= piece;
  }
  return pieces;
}

class ColumnsRoundTrip : public source_table_test, public ::testing::WithParamInterface<int> {};

// One phase space written by one call per particle and one written by the column call in random
// pieces, some columns left out where the layout holds them as constants: the same files. Then
// both read back both ways, in random pieces and past the end: the same particles, statuses and
// statistics.
TEST_P(ColumnsRoundTrip, AgreesWithOneCallPerParticle) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const random_layout l = make_layout(rng);
  const int64_t n = std::uniform_int_distribution<int64_t>(0, 5000)(rng);
  owned_columns in = make_particles(rng, static_cast<std::size_t>(n), l);
  const int64_t original = n + 17;

  int32_t one = open_written("one", l);
  for (int64_t i = 0; i < n; ++i) {
    const particle p = particle_at(in, static_cast<std::size_t>(i), l.n_floats, l.n_longs);
    ASSERT_EQ(put(one, in.history[i], p), in.history[i]);
  }
  int32_t all = open_written("all", l);
  const bool leave_out = GetParam() % 2 == 1;
  int64_t at = 0;
  for (int64_t piece : pieces_of(rng, n)) {
    iaea_columns c = in.from(static_cast<std::size_t>(at), l.n_floats, l.n_longs);
    if (leave_out) {
      float** columns[] = {&c.x, &c.y, &c.z, &c.u, &c.v, &c.w, &c.weight};
      for (auto [index, value] : l.constants) *columns[index] = nullptr;
      if (l.n_floats == 0) c.extra_floats = nullptr;
      if (l.n_longs == 0) c.extra_longs = nullptr;
    }
    int64_t written = -7;
    ASSERT_EQ(write_columns(all, piece, c, written), IAEA_COLUMNS_DONE);
    ASSERT_EQ(written, piece);
    at += piece;
  }
  EXPECT_EQ(counts_of(all), counts_of(one));
  for (int32_t id : {one, all}) {
    int64_t histories = original;
    iaea_set_total_original_particles(&id, &histories);
    ASSERT_EQ(destroy(id), IAEA_CLOSED);
  }
  EXPECT_EQ(read_file("all.IAEAheader"), read_file("one.IAEAheader"));
  EXPECT_EQ(read_file("all.IAEAphsp"), read_file("one.IAEAphsp"));

  // Reading: one call per particle, until the call that reads none.
  const int32_t per_particle = open_source("one", IAEA_READ).id;
  std::vector<particle> expected;
  std::vector<int32_t> statuses;
  for (int64_t i = 0; i < n; ++i) {
    particle p;
    statuses.push_back(get(per_particle, p));
    expected.push_back(p);
  }
  particle none;
  ASSERT_EQ(get(per_particle, none), IAEA_PARTICLE_NOT_READ);
  // The columns, in random pieces; the last asks for more than are left.
  const int32_t by_columns = open_source("all", IAEA_READ).id;
  owned_columns out(static_cast<std::size_t>(n) + 3, l.n_floats, l.n_longs);
  at = 0;
  for (int64_t piece : pieces_of(rng, n)) {
    int64_t got = -7;
    ASSERT_EQ(read_columns(by_columns, piece, out.from(at, l.n_floats, l.n_longs), got),
              IAEA_COLUMNS_DONE);
    ASSERT_EQ(got, piece);
    at += piece;
  }
  int64_t got = -7;
  EXPECT_EQ(read_columns(by_columns, 3, out.from(at, l.n_floats, l.n_longs), got),
            IAEA_COLUMNS_END);
  EXPECT_EQ(got, 0);
  for (int64_t i = 0; i < n; ++i) {
    const particle p = particle_at(out, static_cast<std::size_t>(i), l.n_floats, l.n_longs);
    ASSERT_EQ(bit_pattern(p), bit_pattern(expected[i])) << "particle " << i;
    ASSERT_EQ(out.history[i], statuses[i]) << "particle " << i;
  }
  EXPECT_EQ(counts_of(by_columns), counts_of(per_particle));
  // Past the end the columns read nothing and never start again from the first record.
  EXPECT_EQ(read_columns(by_columns, 5, out.all(), got), IAEA_COLUMNS_END);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(counts_of(by_columns), counts_of(per_particle));
  // Where the one call per particle then starts again, so do the columns after a move.
  particle p;
  EXPECT_EQ(get(per_particle, p), IAEA_PARTICLE_END_OF_FILE);
  if (n > 0) {
    ASSERT_EQ(set_record(by_columns, 1), IAEA_MOVED);
    ASSERT_EQ(read_columns(by_columns, 1, out.all(), got), IAEA_COLUMNS_DONE);
    EXPECT_EQ(got, 1);
    ASSERT_EQ(set_record(per_particle, 1), IAEA_MOVED);
    EXPECT_EQ(out.history[0], get(per_particle, p));
    EXPECT_EQ(bit_pattern(particle_at(out, 0, l.n_floats, l.n_longs)), bit_pattern(p));
  }
  EXPECT_EQ(destroy(per_particle), IAEA_CLOSED);
  EXPECT_EQ(destroy(by_columns), IAEA_CLOSED);
}

// Columns left out of a read, and a read without statistics: the other columns as before, and
// the header's counts those of a source that read nothing.
TEST_P(ColumnsRoundTrip, LeavesOutWhatItIsAskedTo) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 1000);
  const random_layout l = make_layout(rng);
  const int64_t n = std::uniform_int_distribution<int64_t>(1, 3000)(rng);
  owned_columns in = make_particles(rng, static_cast<std::size_t>(n), l);
  int32_t id = open_written("p", l);
  int64_t written = -7;
  ASSERT_EQ(write_columns(id, n, in.all(), written), IAEA_COLUMNS_DONE);
  ASSERT_EQ(destroy(id), IAEA_CLOSED);

  const int32_t whole = open_source("p", IAEA_READ).id;
  owned_columns expected(static_cast<std::size_t>(n), l.n_floats, l.n_longs);
  int64_t got = -7;
  ASSERT_EQ(read_columns(whole, n, expected.all(), got), IAEA_COLUMNS_DONE);

  const int32_t part = open_source("p", IAEA_READ).id;
  const source_counts untouched = counts_of(part);
  owned_columns out(static_cast<std::size_t>(n), l.n_floats, l.n_longs);
  iaea_columns c = out.all();
  std::vector<bool> wanted(12);
  int32_t** ints[] = {&c.type, &c.history, &c.extra_longs};
  float** floats[] = {&c.energy, &c.weight, &c.x, &c.y, &c.z, &c.u, &c.v, &c.w, &c.extra_floats};
  for (int k = 0; k < 3; ++k)
    if (!(wanted[k] = std::bernoulli_distribution(0.5)(rng))) *ints[k] = nullptr;
  for (int k = 0; k < 9; ++k)
    if (!(wanted[3 + k] = std::bernoulli_distribution(0.5)(rng))) *floats[k] = nullptr;
  c.flags = IAEA_COLUMNS_NO_STATISTICS;
  ASSERT_EQ(read_columns(part, n, c, got), IAEA_COLUMNS_DONE);
  EXPECT_EQ(got, n);
  EXPECT_EQ(counts_of(part), untouched);
  const std::vector<int32_t> owned_columns::*int_members[] = {
      &owned_columns::type, &owned_columns::history, &owned_columns::longs};
  const std::vector<float> owned_columns::*float_members[] = {
      &owned_columns::energy, &owned_columns::weight, &owned_columns::x,
      &owned_columns::y,      &owned_columns::z,      &owned_columns::u,
      &owned_columns::v,      &owned_columns::w,      &owned_columns::floats};
  for (int k = 0; k < 3; ++k) {
    const std::vector<int32_t> left((out.*int_members[k]).size());
    EXPECT_EQ(out.*int_members[k], wanted[k] ? expected.*int_members[k] : left) << "column " << k;
  }
  for (int k = 0; k < 9; ++k) {
    const std::vector<float> left((out.*float_members[k]).size());
    EXPECT_EQ(bits_of(out.*float_members[k]),
              bits_of(wanted[3 + k] ? expected.*float_members[k] : left))
        << "column " << k;
  }
  EXPECT_EQ(destroy(whole), IAEA_CLOSED);
  EXPECT_EQ(destroy(part), IAEA_CLOSED);
}

// A write without histories or extras: status 0 and extras 0 for every particle, as the one
// call per particle writes them, over more than one piece of scratch room.
TEST_P(ColumnsRoundTrip, WritesZerosForColumnsLeftOut) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 2000);
  const random_layout l = make_layout(rng);
  const int64_t n = std::uniform_int_distribution<int64_t>(1, 3000)(rng);
  owned_columns in = make_particles(rng, static_cast<std::size_t>(n), l);
  const int32_t one = open_written("one", l);
  for (int64_t i = 0; i < n; ++i) {
    particle p = particle_at(in, static_cast<std::size_t>(i), 0, 0);
    ASSERT_EQ(put(one, 0, p), 0);
  }
  const int32_t all = open_written("all", l);
  iaea_columns c = in.all();
  c.history = nullptr, c.extra_floats = nullptr, c.extra_longs = nullptr;
  int64_t written = -7;
  ASSERT_EQ(write_columns(all, n, c, written), IAEA_COLUMNS_DONE);
  EXPECT_EQ(written, n);
  EXPECT_EQ(counts_of(all), counts_of(one));
  ASSERT_EQ(destroy(one), IAEA_CLOSED);
  ASSERT_EQ(destroy(all), IAEA_CLOSED);
  EXPECT_EQ(read_file("all.IAEAheader"), read_file("one.IAEAheader"));
  EXPECT_EQ(read_file("all.IAEAphsp"), read_file("one.IAEAphsp"));
}

INSTANTIATE_TEST_SUITE_P(RandomLayouts, ColumnsRoundTrip, ::testing::Range(0, 16));

// A call with its arguments, and the result and count it must give.
struct refusal {
  const char* name;
  bool write;      // iaea_write_columns, else iaea_read_columns
  int32_t access;  // of the source opened for the call; 0 for none
  int64_t n;
  bool columns;  // a columns struct given
  bool count;    // the count argument given
  bool n_given;
  int32_t flags;
  bool drop_stored_x;  // the x column left out (x is stored)
  int32_t result;
};

void PrintTo(const refusal& r, std::ostream* out) { *out << r.name; }

// A flag bit that no named flag of the column calls takes.
constexpr int32_t UNNAMED_FLAG = 1 << 30;

const refusal REFUSALS[] = {
    {"read_negative_n", false, IAEA_READ, -1, true, true, true, 0, false,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"read_no_columns", false, IAEA_READ, 1, false, true, true, 0, false,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"read_no_count", false, IAEA_READ, 1, true, false, true, 0, false, IAEA_COLUMNS_BAD_ARGUMENT},
    {"read_no_n", false, IAEA_READ, 1, true, true, false, 0, false, IAEA_COLUMNS_BAD_ARGUMENT},
    {"read_unknown_flag", false, IAEA_READ, 1, true, true, true, UNNAMED_FLAG, false,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"read_no_source", false, 0, 1, true, true, true, 0, false, IAEA_COLUMNS_NO_SOURCE},
    {"read_write_source", false, IAEA_WRITE, 1, true, true, true, 0, false,
     IAEA_COLUMNS_NOT_READ_SOURCE},
    {"read_append_source", false, IAEA_APPEND, 1, true, true, true, 0, false,
     IAEA_COLUMNS_NOT_READ_SOURCE},
    {"read_nothing", false, IAEA_READ, 0, true, true, true, 0, false, IAEA_COLUMNS_DONE},
    {"write_negative_n", true, IAEA_WRITE, -1, true, true, true, 0, false,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"write_no_columns", true, IAEA_WRITE, 1, false, true, true, 0, false,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"write_no_count", true, IAEA_WRITE, 1, true, false, true, 0, false, IAEA_COLUMNS_BAD_ARGUMENT},
    {"write_no_n", true, IAEA_WRITE, 1, true, true, false, 0, false, IAEA_COLUMNS_BAD_ARGUMENT},
    {"write_a_flag", true, IAEA_WRITE, 1, true, true, true, IAEA_COLUMNS_NO_STATISTICS, false,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"write_stored_column_left_out", true, IAEA_WRITE, 1, true, true, true, 0, true,
     IAEA_COLUMNS_BAD_ARGUMENT},
    {"write_no_source", true, 0, 1, true, true, true, 0, false, IAEA_COLUMNS_NO_SOURCE},
    {"write_read_source", true, IAEA_READ, 1, true, true, true, 0, false,
     IAEA_COLUMNS_NOT_WRITE_SOURCE},
    {"write_nothing", true, IAEA_WRITE, 0, true, true, true, 0, false, IAEA_COLUMNS_DONE},
};

class ColumnsRefusal : public source_table_test, public ::testing::WithParamInterface<refusal> {};

// Each refusal gives its code and a count of 0, and leaves the source's files and counts alone.
TEST_P(ColumnsRefusal, GivesItsCodeAndChangesNothing) {
  const refusal& r = GetParam();
  write_phase_space("p", numbered_particles(3), 3);
  int32_t id = IAEA_MAX_SOURCES + 1;
  if (r.access != 0) {
    const opening o = open_source("p", r.access);
    ASSERT_GE(o.result, 0);
    id = o.id;
  }
  const std::string before = read_file("p.IAEAphsp");
  owned_columns c(4, 0, 1);
  for (std::size_t i = 0; i < 4; ++i) c.type[i] = IAEA_PHOTON;
  iaea_columns columns = c.all();
  columns.flags = r.flags;
  if (r.drop_stored_x) columns.x = nullptr;
  const source_counts counts = r.access != 0 ? counts_of(id) : source_counts{};
  int64_t count = -7;
  int32_t result = -7;
  const auto call = r.write ? iaea_write_columns : iaea_read_columns;
  call(&id, r.n_given ? &r.n : nullptr, r.columns ? &columns : nullptr, r.count ? &count : nullptr,
       &result);
  EXPECT_EQ(result, r.result);
  if (r.count) {
    EXPECT_EQ(count, 0);
  }
  if (r.access != 0) {
    EXPECT_EQ(counts_of(id), counts);
    quietly([&] { EXPECT_EQ(destroy(id), IAEA_CLOSED); });
  }
  if (r.access == IAEA_READ || r.access == IAEA_APPEND) {
    EXPECT_EQ(read_file("p.IAEAphsp"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, ColumnsRefusal, ::testing::ValuesIn(REFUSALS), case_name<refusal>);

TEST(ColumnsCalls, DoNothingWithoutAResult) {
  const int32_t id = 0;
  const int64_t n = 1;
  int64_t count = -7;
  iaea_read_columns(&id, &n, nullptr, &count, nullptr);
  iaea_write_columns(&id, &n, nullptr, &count, nullptr);
  EXPECT_EQ(count, -7);
  int32_t result = -7;
  iaea_read_columns(nullptr, &n, nullptr, &count, &result);
  EXPECT_EQ(result, IAEA_COLUMNS_BAD_ARGUMENT);
  owned_columns c(1, 0, 0);
  const iaea_columns columns = c.all();
  iaea_read_columns(nullptr, &n, &columns, &count, &result);
  EXPECT_EQ(result, IAEA_COLUMNS_NO_SOURCE);
  iaea_write_columns(nullptr, &n, &columns, &count, &result);
  EXPECT_EQ(result, IAEA_COLUMNS_NO_SOURCE);
}

class OneRead : public source_table_test, public ::testing::WithParamInterface<bool> {};

// A read that reads the file once hands out the records that read brought, IAEA_COLUMNS_MORE
// telling that more follow, and the particles in turn are those of a plain read. The phase space
// is larger than the source's buffer, so that one read cannot bring it all. With every column or
// with energies alone (the call then goes a piece at a time).
TEST_P(OneRead, HandsOutWhatOneReadBrought) {
  const bool all_columns = GetParam();
  constexpr int N = 40000;
  write_phase_space("p", numbered_particles(N), N);
  const int32_t id = open_source("p", IAEA_READ).id;
  owned_columns plain(N, 0, 1), once(N, 0, 1);
  int64_t got = -7;
  ASSERT_EQ(read_columns(id, N, plain.all(), got), IAEA_COLUMNS_DONE);
  ASSERT_EQ(set_record(id, 1), IAEA_MOVED);
  int64_t done = 0;
  int calls = 0;
  int32_t result = IAEA_COLUMNS_MORE;
  while (result == IAEA_COLUMNS_MORE && calls < N) {
    iaea_columns c = once.from(static_cast<std::size_t>(done), 0, 1);
    if (!all_columns)
      c = {nullptr, c.energy, nullptr, nullptr, nullptr, nullptr, nullptr,
           nullptr, nullptr,  nullptr, nullptr, nullptr, 0};
    c.flags = IAEA_COLUMNS_ONE_READ;
    result = read_columns(id, N - done, c, got);
    done += got;
    ++calls;
  }
  EXPECT_EQ(result, IAEA_COLUMNS_DONE);
  EXPECT_EQ(done, N);
  EXPECT_GT(calls, 1) << "one read brought the whole file";
  EXPECT_EQ(bits_of(once.energy), bits_of(plain.energy));
  if (all_columns) {
    EXPECT_EQ(once.history, plain.history);
  }
  EXPECT_EQ(read_columns(id, 1, once.all(), got), IAEA_COLUMNS_END);
  quietly([&] { EXPECT_EQ(destroy(id), IAEA_CLOSED); });
}

INSTANTIATE_TEST_SUITE_P(Columns, OneRead, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "all" : "energies"; });

// A particle file cut inside a record: the whole records are read, then the end is reported.
using Columns = source_table_test;

TEST_F(Columns, ARecordCutShortEndsTheParticles) {
  write_phase_space("p", numbered_particles(5), 5);
  std::string bytes = read_file("p.IAEAphsp");
  write_file("p.IAEAphsp", bytes.substr(0, bytes.size() - 3));
  const int32_t id = open_source("p", IAEA_READ).id;
  owned_columns out(5, 0, 1);
  int64_t got = -7;
  capture_stderr([&] { EXPECT_EQ(read_columns(id, 5, out.all(), got), IAEA_COLUMNS_END); });
  EXPECT_EQ(got, 4);
  EXPECT_EQ(out.x[3], numbered(3).x);
  EXPECT_EQ(read_columns(id, 5, out.all(), got), IAEA_COLUMNS_END);
  EXPECT_EQ(got, 0);
  quietly([&] { EXPECT_EQ(destroy(id), IAEA_CLOSED); });
}

// A particle file that cannot be read (its descriptor made a folder's, which refuses reads): the
// read fails, it does not end, and the next read is tried again.
TEST_F(Columns, AFileThatCannotBeReadFailsTheRead) {
  write_phase_space("p", numbered_particles(5), 5);
  ASSERT_EQ(mkdir("folder", 0700), 0);
  const int32_t id = open_source("p", IAEA_READ).id;
  const int folder = open("folder", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_GE(dup2(folder, fileno(iaea_sources::find_open_source(&id).record->phsp_file)), 0);
  close(folder);
  owned_columns out(5, 0, 1);
  int64_t got = -7;
  for (int attempt = 0; attempt < 2; ++attempt) {
    capture_stderr(
        [&] { EXPECT_EQ(read_columns(id, 5, out.all(), got), IAEA_COLUMNS_READ_FAILED); });
    EXPECT_EQ(got, 0);
  }
  quietly([&] { EXPECT_EQ(destroy(id), IAEA_CLOSED); });
}

// A write that fails: the count of what the file holds, the same as the source's count, and
// every write after it refused.
TEST_F(Columns, AFailedWriteTellsWhatTheFileHolds) {
  for (long long fail_at : {1, 2, 5}) {
    SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
    const random_layout l;
    std::mt19937 rng(static_cast<uint32_t>(fail_at));
    const int64_t n = 20000;
    owned_columns in = make_particles(rng, static_cast<std::size_t>(n), l);
    const int32_t id = open_written("f", l);
    file_io::restart_faults(fail_at, "fwrite");
    int64_t written = -7;
    capture_stderr(
        [&] { EXPECT_EQ(write_columns(id, n, in.all(), written), IAEA_COLUMNS_WRITE_FAILED); });
    file_io::restart_faults(0);
    EXPECT_LT(written, n);
    EXPECT_EQ(max_particles(id, -1), written);
    int64_t again = -7;
    capture_stderr(
        [&] { EXPECT_EQ(write_columns(id, 1, in.all(), again), IAEA_COLUMNS_WRITE_FAILED); });
    EXPECT_EQ(again, 0);
    quietly([&] { capture_stderr([&] { destroy(id); }); });
    const int32_t back = open_source("f", IAEA_READ).id;
    EXPECT_EQ(max_particles(back, -1), written);
    owned_columns out(static_cast<std::size_t>(written) + 1, 0, 0);
    int64_t got = -7;
    EXPECT_EQ(read_columns(back, written + 1, out.all(), got), IAEA_COLUMNS_END);
    EXPECT_EQ(got, written);
    EXPECT_TRUE(std::equal(out.x.begin(), out.x.begin() + written, in.x.begin()));
    EXPECT_EQ(destroy(back), IAEA_CLOSED);
  }
}

}  // namespace
