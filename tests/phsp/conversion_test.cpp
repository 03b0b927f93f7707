// Tests of the conversion calls: round trips between the formats, the loss report, refusals and
// failed file calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_header.h"
#include "iaea_phsp_messages.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

constexpr int64_t ALL_PARTICLES = INT64_MAX;
constexpr int64_t REPORT_ROOM = 1 << 16;
constexpr int64_t ORIG_HISTORIES = 123456;
constexpr double REST_MASS = 0.5109989461;  // MeV
constexpr uint32_t EGS_POSITRON_BIT = 1u << 29;
constexpr uint32_t EGS_ELECTRON_BIT = 1u << 30;
constexpr uint32_t EGS_MULTIPLE_CROSSING_BIT = 1u << 31;
constexpr std::size_t EGS_HEADER_FIELDS = 25;
constexpr std::size_t EGS_MODE0_RECORD = 28;
constexpr float EGS_PLANE_Z = 78.5f;

// ---- Fixtures ----

// A layout of an IAEA phase space as a test writes it.
struct layout_case {
  using constant_list = std::vector<std::pair<int32_t, float>>;
  layout_case(std::string name_, int32_t n_extra_float_ = 0,
              std::vector<int32_t> extralong_types_ = {}, constant_list constants_ = {},
              int32_t types_ = IAEA_PROTON)
      : name(std::move(name_)),
        n_extra_float(n_extra_float_),
        extralong_types(std::move(extralong_types_)),
        constants(std::move(constants_)),
        types(types_) {}
  std::string name;
  int32_t n_extra_float;
  std::vector<int32_t> extralong_types;  // meaning codes of the extra longs
  constant_list constants;
  int32_t types;  // particles of types 1 to this
};

// Particles of the columns a test writes and reads.
struct particle_columns {
  std::vector<int32_t> type, history, extra_longs;
  std::vector<float> energy, weight, x, y, z, u, v, w, extra_floats;

  iaea_columns columns() {
    return {type.data(),
            energy.data(),
            weight.data(),
            x.data(),
            y.data(),
            z.data(),
            u.data(),
            v.data(),
            w.data(),
            history.data(),
            extra_floats.empty() ? nullptr : extra_floats.data(),
            extra_longs.empty() ? nullptr : extra_longs.data(),
            0};
  }
};

// n particles of the layout: no direction with u^2 + v^2 above 1, every history start of a
// kinetic energy above 0, LATCH bits below 29.
particle_columns random_particles(const layout_case& l, int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), positive(0.01f, 20.0f);
  particle_columns p;
  const std::size_t longs = l.extralong_types.size();
  for (int i = 0; i < n; ++i) {
    p.type.push_back(1 + static_cast<int32_t>(random() % static_cast<unsigned>(l.types)));
    p.energy.push_back(positive(random));
    p.weight.push_back(positive(random) / 10.0f);
    p.x.push_back(unit(random) * 10.0f);
    p.y.push_back(unit(random) * 10.0f);
    p.z.push_back(unit(random) * 10.0f);
    float u, v;
    do {
      u = unit(random);
      v = unit(random);
    } while (static_cast<double>(u) * u + static_cast<double>(v) * v > 1.0);
    p.u.push_back(u);
    p.v.push_back(v);
    p.w.push_back(random() % 2 == 0 ? 0.5f : -0.5f);  // only its sign counts
    int32_t history = i == 0 || random() % 3 == 0 ? 1 : 0;
    for (int32_t f = 0; f < l.n_extra_float; ++f) p.extra_floats.push_back(unit(random));
    for (std::size_t k = 0; k < longs; ++k) {
      int32_t value = static_cast<int32_t>(random() % (1u << 28));
      if (l.extralong_types[k] == IAEA_INCREMENTAL_HISTORY_NUMBER) {
        value = i == 0 ? 1 : static_cast<int32_t>(random() % 3);
        history = value;
      }
      p.extra_longs.push_back(value);
    }
    p.history.push_back(history);
  }
  return p;
}

// Writes base.IAEAheader and base.IAEAphsp of the layout with the library.
void write_iaea(const std::string& base, const layout_case& l, particle_columns& p,
                int64_t orig_histories = ORIG_HISTORIES) {
  const opening o = open_source(base, WRITE);
  ASSERT_EQ(o.result, IAEA_NEW_WRITE_INDEX);
  int32_t id = o.id;
  const int32_t n_longs = static_cast<int32_t>(l.extralong_types.size());
  iaea_set_extra_numbers(&id, &l.n_extra_float, &n_longs);
  for (int32_t k = 0; k < n_longs; ++k) {
    int32_t code = l.extralong_types[static_cast<std::size_t>(k)];
    iaea_set_type_extralong_variable(&id, &k, &code);
  }
  for (const auto& [variable, value] : l.constants) {
    float constant = value;
    iaea_set_constant_variable(&id, &variable, &constant);
  }
  const std::string title = "Test phase space " + l.name;
  int32_t set = -7;
  iaea_set_header_text(&id, "TITLE", title.c_str(), &set);
  iaea_set_header_text(&id, "MACHINE_TYPE", "Linac of the tests\nsecond line", &set);
  int64_t histories = orig_histories;
  iaea_set_total_original_particles(&id, &histories);
  const int64_t n = static_cast<int64_t>(p.type.size());
  const iaea_columns c = p.columns();
  int64_t written = 0;
  int32_t result = -7;
  iaea_write_columns(&id, &n, &c, &written, &result);
  ASSERT_EQ(result, IAEA_COLUMNS_DONE);
  quietly([&] { ASSERT_EQ(destroy(id), IAEA_CLOSED); });
}

iaea_convert_options default_options() {
  iaea_convert_options o{};
  o.orig_histories = -1;
  return o;
}

struct conversion_outcome {
  int32_t opened = -7, stepped = -7, finished = -7;
  int64_t taken = 0;
  std::string text, json, message;
};

std::string report_of(const iaea_conversion* c, int32_t form) {
  std::vector<char> text(REPORT_ROOM);
  int64_t length = 0;
  int32_t result = -7;
  iaea_convert_report(c, &form, text.data(), &REPORT_ROOM, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  return text.data();
}

std::string message_of(const iaea_conversion* c) {
  std::vector<char> text(REPORT_ROOM);
  int64_t length = 0;
  int32_t result = -7;
  iaea_convert_last_message(c, text.data(), &REPORT_ROOM, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  return text.data();
}

// Converts `in` into `out` whole, in steps of `step` particles.
conversion_outcome convert(const std::string& in, const std::string& out,
                           const iaea_convert_options& options, int64_t step = ALL_PARTICLES) {
  conversion_outcome r;
  iaea_conversion* c = nullptr;
  iaea_convert_open(in.c_str(), out.c_str(), &options, &c, &r.opened);
  if (r.opened != IAEA_CONVERT_DONE) {
    EXPECT_EQ(c, nullptr);
    r.message = message_of(nullptr);
    return r;
  }
  do {
    int64_t done = 0;
    iaea_convert_step(c, &step, &done, &r.stepped);
    r.taken += done;
  } while (r.stepped == IAEA_CONVERT_DONE);
  if (r.stepped == IAEA_CONVERT_END) iaea_convert_finish(c, &r.finished);
  r.text = report_of(c, IAEA_REPORT_TEXT);
  r.json = report_of(c, IAEA_REPORT_JSON);
  r.message = message_of(c);
  iaea_convert_free(c);
  return r;
}

void expect_converted(const conversion_outcome& r) {
  EXPECT_EQ(r.opened, IAEA_CONVERT_DONE) << r.message;
  EXPECT_EQ(r.stepped, IAEA_CONVERT_END) << r.message;
  EXPECT_EQ(r.finished, IAEA_CONVERT_DONE) << r.message;
}

std::string header_text(const std::string& base, const char* keyword) {
  const opening o = open_source(base, READ);
  std::vector<char> text(IAEA_MAX_TEXT_LENGTH + 1);
  const int64_t capacity = static_cast<int64_t>(text.size());
  int64_t length = 0;
  int32_t result = -7;
  iaea_get_header_text(&o.id, keyword, text.data(), &capacity, &length, &result);
  destroy(o.id);
  return text.data();
}

iaea_header_info header_info(const std::string& base) {
  const opening o = open_source(base, READ);
  iaea_header_info info{};
  int32_t result = -7;
  iaea_get_header_info(&o.id, &info, &result);
  destroy(o.id);
  return info;
}

// ---- IAEA -> MCPL -> IAEA ----

struct mcpl_round_trip_case {
  std::string name;
  layout_case layout;
  std::string mcpl_name;
};

class IaeaMcplRoundTrip : public source_table_test,
                          public ::testing::WithParamInterface<mcpl_round_trip_case> {};

TEST_P(IaeaMcplRoundTrip, GivesTheSameParticleFileByteForByte) {
  const mcpl_round_trip_case& c = GetParam();
  particle_columns p = random_particles(c.layout, 3000, 17);
  write_iaea("a", c.layout, p);
  const conversion_outcome there = convert("a", c.mcpl_name, default_options(), 1000);
  expect_converted(there);
  EXPECT_EQ(there.taken, 3000);
  EXPECT_EQ(there.text, "nothing lost\n");
  const conversion_outcome back = convert(c.mcpl_name, "b.IAEAheader", default_options());
  expect_converted(back);
  EXPECT_EQ(back.text, "nothing lost\n");
  EXPECT_EQ(read_file("b.IAEAphsp"), read_file("a.IAEAphsp"));
  const iaea_header_info a = header_info("a"), b = header_info("b");
  EXPECT_EQ(b.orig_histories, ORIG_HISTORIES);
  EXPECT_EQ(b.n_particles, 3000);
  EXPECT_EQ(b.record_length, a.record_length);
  for (int k = 0; k < IAEA_NUM_TYPES; ++k) EXPECT_EQ(b.particle_count[k], a.particle_count[k]);
  for (const char* keyword : {"TITLE", "MACHINE_TYPE"})
    EXPECT_EQ(header_text("b", keyword), header_text("a", keyword)) << keyword;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IaeaMcplRoundTrip,
    ::testing::Values(
        mcpl_round_trip_case{"everything_stored", {"stored"}, "m.mcpl"},
        mcpl_round_trip_case{"everything_stored_gzipped", {"stored"}, "m.mcpl.gz"},
        mcpl_round_trip_case{"latch", {"latch", 0, {IAEA_LATCH}}, "m.mcpl"},
        mcpl_round_trip_case{
            "history_number", {"history", 0, {IAEA_INCREMENTAL_HISTORY_NUMBER}}, "m.mcpl.gz"},
        mcpl_round_trip_case{
            "constants", {"constants", 0, {}, {{IAEA_Z, 12.5f}, {IAEA_WEIGHT, 0.25f}}}, "m.mcpl"}),
    case_name<mcpl_round_trip_case>);

// ---- EGS -> IAEA -> EGS ----

struct egs_record {
  uint32_t latch;
  float e, x, y, u, v, wt;
};

void put32(std::string& bytes, std::size_t at, const void* value) {
  std::memcpy(&bytes[at], value, 4);
}

// An EGS MODE0 file of the records, its header counted as a writer counts it.
std::string egs_file(const std::vector<egs_record>& records, float histories) {
  std::string bytes((records.size() + 1) * EGS_MODE0_RECORD, '\0');
  std::memcpy(&bytes[0], "MODE0", 5);
  int32_t photons = 0;
  float ek_max = 0, ek_min = 0;
  bool any_charged = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const egs_record& r = records[i];
    const bool charged = (r.latch & (EGS_ELECTRON_BIT | EGS_POSITRON_BIT)) != 0;
    const float kinetic = charged ? static_cast<float>(std::fabs(r.e) - REST_MASS) : std::fabs(r.e);
    photons += charged ? 0 : 1;
    if (i == 0 || kinetic > ek_max) ek_max = kinetic;
    if (charged && (!any_charged || kinetic < ek_min)) ek_min = kinetic;
    any_charged |= charged;
    const std::size_t at = (i + 1) * EGS_MODE0_RECORD;
    put32(bytes, at, &r.latch);
    put32(bytes, at + 4, &r.e);
    put32(bytes, at + 8, &r.x);
    put32(bytes, at + 12, &r.y);
    put32(bytes, at + 16, &r.u);
    put32(bytes, at + 20, &r.v);
    put32(bytes, at + 24, &r.wt);
  }
  const int32_t n = static_cast<int32_t>(records.size());
  put32(bytes, 5, &n);
  put32(bytes, 9, &photons);
  put32(bytes, 13, &ek_max);
  put32(bytes, 17, &ek_min);
  put32(bytes, 21, &histories);
  return bytes;
}

std::vector<egs_record> random_egs_records(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), positive(0.01f, 20.0f);
  std::vector<egs_record> records;
  for (int i = 0; i < n; ++i) {
    egs_record r{};
    const unsigned kind = random() % 3;
    r.latch = static_cast<uint32_t>(random() % (1u << 29));
    if (random() % 5 == 0) r.latch |= EGS_MULTIPLE_CROSSING_BIT;
    const float kinetic = positive(random);
    if (kind == 0) {
      r.e = kinetic;
    } else {
      r.latch |= kind == 1 ? EGS_ELECTRON_BIT : EGS_POSITRON_BIT;
      r.e = static_cast<float>(static_cast<double>(kinetic) + REST_MASS);
    }
    if (i == 0 || random() % 3 == 0) r.e = -r.e;
    r.x = unit(random) * 10.0f;
    r.y = unit(random) * 10.0f;
    do {
      r.u = unit(random);
      r.v = unit(random);
    } while (static_cast<double>(r.u) * r.u + static_cast<double>(r.v) * r.v > 1.0);
    r.wt = positive(random) * (random() % 2 == 0 ? 1.0f : -1.0f);
    records.push_back(r);
  }
  return records;
}

class EgsRoundTrip : public source_table_test {};

TEST_F(EgsRoundTrip, EgsToIaeaToEgsGivesTheSameRecordsAndCounts) {
  const std::string original = egs_file(random_egs_records(2500, 5), 1000.0f);
  write_file("a.egsphsp1", original);
  iaea_convert_options o = default_options();
  o.z_given = 1;
  o.z = EGS_PLANE_Z;
  const conversion_outcome there = convert("a.egsphsp1", "b", o, 700);
  expect_converted(there);
  EXPECT_EQ(there.text, "nothing lost\n");
  const iaea_header_info b = header_info("b");
  EXPECT_EQ(b.n_particles, 2500);
  EXPECT_EQ(b.orig_histories, 1000);
  EXPECT_EQ(b.stored[IAEA_Z], 0);
  EXPECT_EQ(b.constant[IAEA_Z], EGS_PLANE_Z);
  const conversion_outcome back = convert("b", "c.egsphsp1", default_options());
  expect_converted(back);
  EXPECT_EQ(back.text, "z dropped: every particle lies at z = 78.5\n");
  const std::string again = read_file("c.egsphsp1");
  ASSERT_EQ(again.size(), original.size());
  EXPECT_EQ(again.substr(EGS_MODE0_RECORD), original.substr(EGS_MODE0_RECORD));
  EXPECT_EQ(again.substr(0, EGS_HEADER_FIELDS), original.substr(0, EGS_HEADER_FIELDS));
}

// ---- MCPL files of the test's own ----

constexpr int32_t PDG_ALPHA = 1000020040;
constexpr int32_t PDG_GAMMA = 22, PDG_ELECTRON = 11;

struct mcpl_particle {
  int32_t pdgcode;
  double x, y, z, ux, uy, ekin, time, weight;  // uz positive and the largest component
  uint32_t flags;
};

template <typename T>
void append(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void append_string(std::string& bytes, const std::string& text) {
  append(bytes, static_cast<uint32_t>(text.size()));
  bytes += text;
}

// An MCPL file of the particles (float64 or float32 values, with or without user flags).
std::string mcpl_file(bool doubles, bool with_flags, const std::vector<std::string>& comments,
                      const std::vector<mcpl_particle>& particles) {
  const uint32_t value_size = doubles ? 8 : 4;
  constexpr uint32_t VALUES = 8, PDGCODE_BYTES = 4, FLAG_BYTES = 4;
  std::string bytes = "MCPL003L";
  append(bytes, static_cast<uint64_t>(particles.size()));
  append(bytes, static_cast<uint32_t>(comments.size()));
  append(bytes, uint32_t{0});  // blobs
  append(bytes, uint32_t{with_flags ? 1u : 0u});
  append(bytes, uint32_t{0});  // polarisation
  append(bytes, uint32_t{doubles ? 0u : 1u});
  append(bytes, int32_t{0});  // universal pdgcode
  append(bytes, VALUES * value_size + PDGCODE_BYTES + (with_flags ? FLAG_BYTES : 0));
  append(bytes, uint32_t{0});  // universal weight
  append_string(bytes, "the tests");
  for (const std::string& comment : comments) append_string(bytes, comment);
  for (const mcpl_particle& p : particles) {
    const double values[VALUES] = {p.x, p.y, p.z, p.ux, p.uy, p.ekin, p.time, p.weight};
    for (const double value : values) {
      if (doubles)
        append(bytes, value);
      else
        append(bytes, static_cast<float>(value));
    }
    append(bytes, p.pdgcode);
    if (with_flags) append(bytes, p.flags);
  }
  return bytes;
}

std::string stat_sum(const std::string& key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%24.17g", value);
  return "stat:sum:" + key + ":" + text;
}

// Six particles of float64 values none of which a float holds exactly, the fourth an alpha, the
// fifth of a time.
std::vector<mcpl_particle> inexact_particles() {
  std::vector<mcpl_particle> particles;
  for (int i = 0; i < 6; ++i)
    particles.push_back({i % 2 == 0 ? PDG_GAMMA : PDG_ELECTRON, 0.1, 0.2, 0.3, 0.1, 0.2, 1.1,
                         i == 4 ? 1.5 : 0.0, 0.7, 0});
  particles[3].pdgcode = PDG_ALPHA;
  return particles;
}

class McplInput : public source_table_test {};

TEST_F(McplInput, WithoutOrigHistoriesIsRefusedNamingWhatToGive) {
  write_file("m.mcpl", mcpl_file(true, false, {}, inexact_particles()));
  const conversion_outcome r = convert("m.mcpl", "b", default_options());
  EXPECT_EQ(r.opened, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(r.message.find("orig_histories"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("orig_histories_key"), std::string::npos) << r.message;
  EXPECT_FALSE(file_exists("b.IAEAheader"));
}

TEST_F(McplInput, DoublesRoundedTimeDroppedAlphaSkipped) {
  write_file("m.mcpl", mcpl_file(true, false, {}, inexact_particles()));
  iaea_convert_options o = default_options();
  o.orig_histories = 1000;
  const conversion_outcome r = convert("m.mcpl", "b", o);
  expect_converted(r);
  EXPECT_EQ(r.taken, 6);
  // Seven values of each particle kept: x, y, z, u, v, the energy and the weight.
  EXPECT_EQ(r.text,
            "1 particle skipped: pdg code 1000020040\n"
            "time dropped from 1 particle\n"
            "35 double values rounded to float\n"
            "1 histories merged into others\n"
            "history structure unknown: each particle taken as starting a history\n");
  EXPECT_NE(r.json.find("\"skipped_pdgcodes\": {\"1000020040\": 1}"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("\"doubles_rounded\": 35,"), std::string::npos) << r.json;
  const iaea_header_info b = header_info("b");
  EXPECT_EQ(b.n_particles, 5);
  EXPECT_EQ(b.orig_histories, 1000);
  EXPECT_NE(header_text("b", "ADDITIONAL_NOTES").find("each particle is taken as starting"),
            std::string::npos);
}

TEST_F(McplInput, OrigHistoriesFromTheKeyGiven) {
  write_file("m.mcpl",
             mcpl_file(false, false, {stat_sum("my_histories", 4321)}, inexact_particles()));
  iaea_convert_options o = default_options();
  o.orig_histories_key = "my_histories";
  const conversion_outcome r = convert("m.mcpl", "b", o);
  expect_converted(r);
  EXPECT_EQ(header_info("b").orig_histories, 4321);
}

TEST_F(McplInput, StrictRefusesThePdgcode) {
  write_file("m.mcpl", mcpl_file(false, false, {}, inexact_particles()));
  iaea_convert_options o = default_options();
  o.orig_histories = 10;
  o.strict = 1;
  const conversion_outcome r = convert("m.mcpl", "b", o);
  EXPECT_EQ(r.opened, IAEA_CONVERT_DONE);
  EXPECT_EQ(r.stepped, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(r.message.find("pdgcode 1000020040"), std::string::npos) << r.message;
}

TEST_F(McplInput, SkippedParticlePassesItsHistoryOn) {
  std::vector<mcpl_particle> particles = inexact_particles();
  const uint32_t flags[] = {1, 0, 0, 1, 0, 0};  // the alpha (fourth) starts a history
  for (std::size_t i = 0; i < particles.size(); ++i) particles[i].flags = flags[i];
  write_file(
      "m.mcpl",
      mcpl_file(false, true, {"iaea-phsp userflags: history", stat_sum("iaea_orig_histories", 9)},
                particles));
  const conversion_outcome r = convert("m.mcpl", "b", default_options());
  expect_converted(r);
  EXPECT_EQ(r.text,
            "1 particle skipped: pdg code 1000020040\n"
            "time dropped from 1 particle\n"
            "history start passed on to 1 particle after particles skipped\n");
  const opening o = open_source("b", READ);
  std::vector<int32_t> histories;
  particle p;
  for (int i = 0; i < 5; ++i) histories.push_back(get(o.id, p));
  destroy(o.id);
  EXPECT_EQ(histories, (std::vector<int32_t>{1, 0, 0, 1, 0}));
}

TEST_F(McplInput, TruncatedGzipIsRefused) {
  const layout_case l{"plain"};
  particle_columns p = random_particles(l, 20000, 2);
  write_iaea("a", l, p);
  expect_converted(convert("a", "m.mcpl.gz", default_options()));
  const std::string packed = read_file("m.mcpl.gz");
  write_file("m.mcpl.gz", packed.substr(0, packed.size() / 2));
  const conversion_outcome r = convert("m.mcpl.gz", "b", default_options());
  EXPECT_EQ(r.opened, IAEA_CONVERT_DONE) << r.message;
  EXPECT_EQ(r.stepped, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_FALSE(r.message.empty());
}

// ---- The report ----

class ConversionReport : public source_table_test {};

TEST_F(ConversionReport, ExtraFloatsDroppedIntoMcpl) {
  const layout_case l{"floats", 2};
  particle_columns p = random_particles(l, 500, 3);
  write_iaea("a", l, p);
  const conversion_outcome r = convert("a", "m.mcpl", default_options());
  expect_converted(r);
  EXPECT_EQ(r.text, "1000 extra float values dropped\n");
  EXPECT_NE(r.json.find("\"nothing_lost\": false"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("\"extra_floats_dropped\": 1000,"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("\"particles_written\": 500,"), std::string::npos) << r.json;
}

TEST_F(ConversionReport, NothingLostInJson) {
  const layout_case l{"plain"};
  particle_columns p = random_particles(l, 10, 3);
  write_iaea("a", l, p);
  const conversion_outcome r = convert("a", "m.mcpl", default_options());
  expect_converted(r);
  EXPECT_EQ(r.json,
            "{\"nothing_lost\": true, \"particles_read\": 10, \"particles_written\": 10, "
            "\"particles_skipped\": 0, \"skipped_pdgcodes\": {}, \"skipped_neutrons\": 0, "
            "\"skipped_protons\": 0, \"skipped_both_charge_bits\": 0, "
            "\"extra_floats_dropped\": 0, \"extra_longs_dropped\": 0, \"times_dropped\": 0, "
            "\"polarisations_dropped\": 0, \"userflags_dropped\": 0, \"z_dropped\": false, "
            "\"dropped_z\": null, \"negative_weights\": 0, \"doubles_rounded\": 0, "
            "\"kinetic_energies_rounded\": 0, \"energies_below_rest_mass\": 0, "
            "\"directions_beyond_unit\": 0, \"histories_fraction_rounded\": false, "
            "\"orig_histories_rounded\": false, \"photon_count_disagrees\": false, "
            "\"histories_lost\": 0, \"histories_passed_on\": 0, \"histories_merged\": 0, "
            "\"history_starts_lost\": 0, \"each_particle_starts_history\": false, "
            "\"history_structure_lost\": false, \"orig_histories\": 123456}");
}

TEST_F(ConversionReport, NeutronsSkippedIntoEgs) {
  const layout_case l{"heavy", 0, {}, {{IAEA_Z, 3.0f}}};
  particle_columns p = random_particles(l, 400, 9);
  int64_t neutrons = 0, protons = 0;
  for (int32_t& type : p.type) {
    if (type == IAEA_PROTON) type = IAEA_PHOTON;
    neutrons += type == IAEA_NEUTRON;
  }
  write_iaea("a", l, p);
  const conversion_outcome r = convert("a", "e.egsphsp1", default_options());
  expect_converted(r);
  ASSERT_GT(neutrons, 0);
  EXPECT_EQ(protons, 0);
  EXPECT_EQ(r.text.substr(0, r.text.find('\n') + 1),
            std::to_string(neutrons) + " particles skipped: neutron\n")
      << r.text;
  EXPECT_NE(r.json.find("\"skipped_neutrons\": " + std::to_string(neutrons) + ","),
            std::string::npos);
}

// ---- Refusals ----

class ConversionRefusal : public source_table_test {};

TEST_F(ConversionRefusal, NameWithoutFormat) {
  write_file("x.txt", "nothing");
  const conversion_outcome r = convert("x.txt", "m.mcpl", default_options());
  EXPECT_EQ(r.opened, IAEA_CONVERT_NO_FORMAT);
  EXPECT_NE(r.message.find("tells no format"), std::string::npos) << r.message;
}

TEST_F(ConversionRefusal, EgsWithoutZ) {
  write_file("a.egsphsp1", egs_file(random_egs_records(10, 1), 10.0f));
  const conversion_outcome r = convert("a.egsphsp1", "b", default_options());
  EXPECT_EQ(r.opened, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(r.message.find("holds no z"), std::string::npos) << r.message;
  EXPECT_FALSE(file_exists("b.IAEAheader"));
}

TEST_F(ConversionRefusal, StrictNeutronIntoEgs) {
  const layout_case l{"heavy", 0, {}, {{IAEA_Z, 3.0f}}};
  particle_columns p = random_particles(l, 50, 2);
  p.type[20] = IAEA_NEUTRON;
  write_iaea("a", l, p);
  iaea_convert_options o = default_options();
  o.strict = 1;
  const conversion_outcome r = convert("a", "e.egsphsp1", o);
  EXPECT_EQ(r.opened, IAEA_CONVERT_DONE);
  EXPECT_EQ(r.stepped, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(r.message.find("neutron"), std::string::npos) << r.message;
}

TEST_F(ConversionRefusal, TruncatedIaeaInput) {
  const layout_case l{"plain"};
  particle_columns p = random_particles(l, 100, 2);
  write_iaea("a", l, p);
  const std::string records = read_file("a.IAEAphsp");
  write_file("a.IAEAphsp", records.substr(0, records.size() / 2 + 3));
  std::string printed;
  conversion_outcome r;
  printed = capture_stdout(
      [&] { printed += capture_stderr([&] { r = convert("a", "m.mcpl", default_options()); }); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(r.stepped, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(r.message.find("ends after 50 of the 100 particles"), std::string::npos) << r.message;
}

TEST_F(ConversionRefusal, MissingIaeaInputKeepsTheLibraryWords) {
  iaea_convert_options o = default_options();
  o.from_format = IAEA_FORMAT_IAEA;
  conversion_outcome r;
  std::string err;
  const std::string out =
      capture_stdout([&] { err = capture_stderr([&] { r = convert("none", "m.mcpl", o); }); });
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(r.opened, IAEA_CONVERT_INPUT_UNREADABLE);
  EXPECT_NE(r.message.find("ERROR"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
}

// ---- Failed file calls ----

struct fault_case {
  std::string name;
  std::string in, out;
  std::vector<std::string> out_files;
  bool egs_in;
};

std::vector<std::string> contents(const std::vector<std::string>& files) {
  std::vector<std::string> bytes;
  for (const std::string& file : files) bytes.push_back(read_file(file));
  return bytes;
}

class ConversionFaults : public source_table_test,
                         public ::testing::WithParamInterface<fault_case> {};

// Failing each file call of a conversion in turn: the conversion says the output failed, or
// gives the output of a conversion without failures (a call whose failure changes nothing).
TEST_P(ConversionFaults, EveryFailedFileCallFailsTheOutputOrChangesNothing) {
  const fault_case& c = GetParam();
  const layout_case l{"faults", 0, {IAEA_LATCH}, {{IAEA_Z, 2.0f}}, IAEA_POSITRON};
  particle_columns p = random_particles(l, 300, 4);
  write_iaea("a", l, p);
  iaea_convert_options o = default_options();
  if (c.egs_in) {
    write_file("a.egsphsp1", egs_file(random_egs_records(300, 8), 77.0f));
    o.z_given = 1;
    o.userflags = IAEA_USERFLAGS_HISTORY;  // the LATCH's bit 31 is set in some
  }
  expect_converted(convert(c.in, c.out, o, 100));
  const std::vector<std::string> whole = contents(c.out_files);
  int failures = 0;
  for (long long fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("file call " + std::to_string(fail_at) + " fails");
    file_io::restart_faults(fail_at);
    const conversion_outcome r = convert(c.in, c.out, o, 100);
    const long long calls = file_io::counted_calls();
    file_io::restart_faults(0);
    if (calls < fail_at) {
      expect_converted(r);
      break;
    }
    const bool failed = r.opened == IAEA_CONVERT_OUTPUT_FAILED ||
                        r.stepped == IAEA_CONVERT_OUTPUT_FAILED ||
                        r.finished == IAEA_CONVERT_OUTPUT_FAILED;
    if (failed) {
      ++failures;
      EXPECT_FALSE(r.message.empty());
      continue;
    }
    expect_converted(r);
    EXPECT_EQ(contents(c.out_files), whole);
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ConversionFaults,
    ::testing::Values(fault_case{"iaea_to_mcpl", "a", "m.mcpl", {"m.mcpl"}, false},
                      fault_case{"iaea_to_mcpl_gz", "a", "m.mcpl.gz", {"m.mcpl.gz"}, false},
                      fault_case{"iaea_to_egs", "a", "e.egsphsp1", {"e.egsphsp1"}, false},
                      fault_case{
                          "egs_to_iaea", "a.egsphsp1", "b", {"b.IAEAheader", "b.IAEAphsp"}, true},
                      fault_case{"egs_to_mcpl_gz", "a.egsphsp1", "m.mcpl.gz", {"m.mcpl.gz"}, true}),
    case_name<fault_case>);

}  // namespace
