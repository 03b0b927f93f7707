// Tests of the conversion calls: round trips between the formats, the loss report, refusals and
// failed file calls.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "conversion_report.h"
#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_header.h"
#include "iaea_phsp_messages.h"
#include "particle_columns.h"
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
constexpr std::size_t MCPL_UNIVERSAL_PDGCODE_OFFSET = 36;
constexpr int32_t PDG_GAMMA = 22, PDG_ELECTRON = 11;

// ---- Fixtures ----

// Appends the bytes of a value as this machine holds it.
template <typename T>
void append(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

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
  const iaea_columns c = p.view();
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
  int error_number = 0;  // errno after the call that gave IAEA_CONVERT_OUTPUT_FAILED
  int64_t taken = 0;
  std::string text, json, message;
};

// The text that one of the library's copying calls, call(text, capacity, length, result), gives
// into a buffer of `room` bytes; the call is expected to give IAEA_CONVERT_DONE.
template <typename Call>
std::string copied_text(Call call, int64_t room = REPORT_ROOM) {
  std::vector<char> text(static_cast<std::size_t>(room));
  int64_t length = 0;
  int32_t result = -7;
  call(text.data(), &room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  return text.data();
}

std::string report_of(const iaea_conversion* c, int32_t form) {
  return copied_text([&](char* t, const int64_t* room, int64_t* length, int32_t* result) {
    iaea_convert_report(c, &form, t, room, length, result);
  });
}

std::string message_of(const iaea_conversion* c) {
  return copied_text([&](char* t, const int64_t* room, int64_t* length, int32_t* result) {
    iaea_convert_last_message(c, t, room, length, result);
  });
}

// Converts `in` into `out` whole, in steps of `step` particles.
conversion_outcome convert(const std::string& in, const std::string& out,
                           const iaea_convert_options& options, int64_t step = ALL_PARTICLES) {
  conversion_outcome r;
  iaea_conversion* c = nullptr;
  errno = 0;
  iaea_convert_open(in.c_str(), out.c_str(), &options, &c, &r.opened);
  if (r.opened == IAEA_CONVERT_OUTPUT_FAILED) r.error_number = errno;
  if (r.opened != IAEA_CONVERT_DONE) {
    EXPECT_EQ(c, nullptr);
    r.message = message_of(nullptr);
    return r;
  }
  do {
    int64_t done = 0;
    errno = 0;
    iaea_convert_step(c, &step, &done, &r.stepped);
    if (r.stepped == IAEA_CONVERT_OUTPUT_FAILED) r.error_number = errno;
    r.taken += done;
  } while (r.stepped == IAEA_CONVERT_DONE);
  if (r.stepped == IAEA_CONVERT_END) {
    errno = 0;
    iaea_convert_finish(c, &r.finished);
    if (r.finished == IAEA_CONVERT_OUTPUT_FAILED) r.error_number = errno;
  }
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
  if (c.layout.types == IAEA_ELECTRON) std::fill(p.type.begin(), p.type.end(), IAEA_ELECTRON);
  write_iaea("a", c.layout, p);
  const conversion_outcome there = convert("a", c.mcpl_name, default_options(), 1000);
  expect_converted(there);
  EXPECT_EQ(there.taken, 3000);
  EXPECT_EQ(there.text, "nothing lost\n");
  if (c.layout.types == IAEA_PHOTON) {
    // One type: the universal pdgcode, and no pdgcode in the records.
    const std::string mcpl = read_file(c.mcpl_name);
    int32_t universal = 0;
    std::memcpy(&universal, &mcpl[MCPL_UNIVERSAL_PDGCODE_OFFSET], sizeof universal);
    EXPECT_EQ(universal, PDG_GAMMA);
  }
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
        mcpl_round_trip_case{"photons_only", {"photons", 0, {}, {}, IAEA_PHOTON}, "m.mcpl"},
        mcpl_round_trip_case{
            "electrons_only_gzipped", {"electrons", 0, {}, {}, IAEA_ELECTRON}, "m.mcpl.gz"},
        mcpl_round_trip_case{"latch", {"latch", 0, {IAEA_LATCH}}, "m.mcpl"},
        mcpl_round_trip_case{
            "history_number", {"history", 0, {IAEA_INCREMENTAL_HISTORY_NUMBER}}, "m.mcpl.gz"},
        mcpl_round_trip_case{
            "constants", {"constants", 0, {}, {{IAEA_Z, 12.5f}, {IAEA_WEIGHT, 0.25f}}}, "m.mcpl"}),
    case_name<mcpl_round_trip_case>);

// ---- IAEA -> TOPAS -> IAEA ----

struct topas_round_trip_case {
  std::string name;
  int32_t to_format;
  std::string topas_name;
};

class IaeaTopasRoundTrip : public source_table_test,
                           public ::testing::WithParamInterface<topas_round_trip_case> {};

TEST_P(IaeaTopasRoundTrip, GivesTheSameParticleFileByteForByte) {
  const topas_round_trip_case& c = GetParam();
  const layout_case l{"stored"};
  particle_columns p = random_particles(l, 2000, 23);
  write_iaea("a", l, p);
  iaea_convert_options o = default_options();
  o.to_format = c.to_format;
  const conversion_outcome there = convert("a", c.topas_name, o, 300);
  expect_converted(there);
  EXPECT_EQ(there.text, "nothing lost\n");
  const conversion_outcome back = convert(c.topas_name, "b", default_options());
  expect_converted(back);
  EXPECT_EQ(back.text, "nothing lost\n");
  EXPECT_EQ(read_file("b.IAEAphsp"), read_file("a.IAEAphsp"));
  EXPECT_EQ(header_info("b").orig_histories, ORIG_HISTORIES);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IaeaTopasRoundTrip,
    ::testing::Values(topas_round_trip_case{"binary_by_name", IAEA_FORMAT_FROM_NAME, "t.phsp"},
                      topas_round_trip_case{"binary", IAEA_FORMAT_TOPAS, "t"},
                      topas_round_trip_case{"ascii", IAEA_FORMAT_TOPAS_ASCII, "t.header"}),
    case_name<topas_round_trip_case>);

// A TOPAS Binary record of weight -n: n histories that left no particle.
std::string topas_empty_histories(float n) {
  std::string record;
  const float values[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -n};
  for (const float value : values) append(record, value);
  append(record, int32_t{0});      // PDG code
  record += std::string(2, '\0');  // the two flags
  return record;
}

TEST_F(IaeaTopasRoundTrip, EmptyHistoriesBecomeAnIncrementalHistoryNumber) {
  const layout_case l{"stored"};
  particle_columns p = random_particles(l, 20, 37);
  p.history[10] = 0;  // the particle after the empty histories continues a history
  write_iaea("a", l, p);
  expect_converted(convert("a", "t.phsp", default_options()));
  const std::string records = read_file("t.phsp");
  const std::size_t record = records.size() / 20;
  write_file("t.phsp", records.substr(0, 10 * record) + topas_empty_histories(3.0f) +
                           records.substr(10 * record));
  const conversion_outcome r = convert("t.phsp", "b", default_options());
  expect_converted(r);
  EXPECT_EQ(r.text, "nothing lost\n");
  const iaea_header_info b = header_info("b");
  ASSERT_EQ(b.n_extra_long, 1);
  EXPECT_EQ(b.extralong_type[0], IAEA_INCREMENTAL_HISTORY_NUMBER);
  EXPECT_EQ(b.n_particles, 20);
  const opening o = open_source("b", READ);
  particle got;
  for (int i = 0; i < 20; ++i) {
    const int32_t history = get(o.id, got);
    EXPECT_EQ(history, i == 10 ? 3 : p.history[static_cast<std::size_t>(i)]) << "particle " << i;
  }
  destroy(o.id);
  // The incremental history number goes through MCPL and back.
  expect_converted(convert("b", "m.mcpl", default_options()));
  expect_converted(convert("m.mcpl", "c", default_options()));
  EXPECT_TRUE(read_file("c.IAEAphsp") == read_file("b.IAEAphsp"));
}

// A TOPAS Limited header for `particles` 29-byte records from `orig` histories.
std::string limited_header(const std::string& title, int64_t orig, int64_t particles) {
  std::string text = "$TITLE:\n" + title + "\n$RECORD_CONTENTS:\n";
  for (int k = 0; k < 7; ++k) text += "    1     // stored ?\n";
  text += "    0     // Extra floats stored ?\n    0     // Extra longs stored ?\n";
  text += "$RECORD_LENGTH:\n29\n$ORIG_HISTORIES:\n" + std::to_string(orig) + "\n";
  text += "$PARTICLES:\n" + std::to_string(particles) + "\n$EXTRA_FLOATS:\n0\n$EXTRA_INTS:\n0\n";
  return text;
}

TEST_F(IaeaTopasRoundTrip, LimitedRecordsBecomeTheSameIaeaRecords) {
  const layout_case l{"stored"};
  particle_columns p = random_particles(l, 700, 29);
  write_iaea("a", l, p);
  write_file("t.header", limited_header("A Limited beam", 5555, 700));
  write_file("t.phsp", read_file("a.IAEAphsp"));
  int32_t format = -7;
  const int32_t reading = 1;
  iaea_format_of_name("t", &reading, &format);
  EXPECT_EQ(format, IAEA_FORMAT_TOPAS_LIMITED);
  const conversion_outcome r = convert("t", "b", default_options());
  expect_converted(r);
  EXPECT_EQ(r.text, "nothing lost\n");
  EXPECT_EQ(read_file("b.IAEAphsp"), read_file("a.IAEAphsp"));
  EXPECT_EQ(header_info("b").orig_histories, 5555);
  // The header file holds the title as its writer lays a title out.
  EXPECT_EQ(header_text("b", "TITLE").rfind("A Limited beam", 0), 0u);
}

// ---- Formats told by names ----

struct name_case {
  std::string name;
  std::string file;  // the name as given
  bool reading;
  int32_t format;
};

class FormatOfName : public source_table_test, public ::testing::WithParamInterface<name_case> {};

TEST_P(FormatOfName, IsTheFormatTheNameTells) {
  const name_case& c = GetParam();
  write_file("binary.header", "TOPAS Binary Phase Space\n");
  write_file("text.header", "TOPAS ASCII Phase Space\n");
  write_file("limited.header", "$TITLE:\nx\n");
  write_file("iaea.IAEAheader", "$TITLE:\nx\n");
  // A FIFO is not opened to be looked at: no writer would ever come.
  ASSERT_EQ(mkfifo("fifo.header", 0600), 0);
  const int32_t reading = c.reading ? 1 : 0;
  int32_t format = -7;
  iaea_format_of_name(c.file.c_str(), &reading, &format);
  EXPECT_EQ(format, c.format);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FormatOfName,
    ::testing::Values(name_case{"mcpl", "a.mcpl", true, IAEA_FORMAT_MCPL},
                      name_case{"mcpl_gz", "dir/a.mcpl.gz", false, IAEA_FORMAT_MCPL},
                      name_case{"egs", "a.egsphsp1", true, IAEA_FORMAT_EGS},
                      name_case{"egs_suffix", "a.egsphsp_part3", false, IAEA_FORMAT_EGS},
                      name_case{"egs_in_folder_only", "x.egsphsp/a", false, IAEA_FORMAT_IAEA},
                      name_case{"iaea_header", "a.IAEAheader", true, IAEA_FORMAT_IAEA},
                      name_case{"iaea_particles", "a.IAEAphsp", false, IAEA_FORMAT_IAEA},
                      name_case{"iaea_by_its_file", "iaea", true, IAEA_FORMAT_IAEA},
                      name_case{"topas_binary", "binary", true, IAEA_FORMAT_TOPAS},
                      name_case{"topas_binary_header", "binary.header", true, IAEA_FORMAT_TOPAS},
                      name_case{"topas_ascii_particles", "text.phsp", true,
                                IAEA_FORMAT_TOPAS_ASCII},
                      name_case{"topas_limited", "limited", true, IAEA_FORMAT_TOPAS_LIMITED},
                      name_case{"nothing_to_read", "missing", true, IAEA_FORMAT_FROM_NAME},
                      name_case{"fifo_header", "fifo", true, IAEA_FORMAT_FROM_NAME},
                      name_case{"written_without_extension", "missing", false, IAEA_FORMAT_IAEA},
                      name_case{"written_topas", "out.phsp", false, IAEA_FORMAT_TOPAS}),
    case_name<name_case>);

TEST(FormatOfNameArguments, NullNameOrReadingTellsNone) {
  int32_t format = -7;
  const int32_t reading = 1;
  iaea_format_of_name(nullptr, &reading, &format);
  EXPECT_EQ(format, IAEA_FORMAT_FROM_NAME);
  format = -7;
  iaea_format_of_name("a.mcpl", nullptr, &format);
  EXPECT_EQ(format, IAEA_FORMAT_FROM_NAME);
  iaea_format_of_name("a.mcpl", &reading, nullptr);  // nothing to set, no crash
}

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
struct mcpl_particle {
  int32_t pdgcode;
  double x, y, z, ux, uy, ekin, time, weight;  // uz positive and the largest component
  uint32_t flags;
};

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
  EXPECT_EQ(r.message,
            "the input gives no ORIG_HISTORIES: give the number of original histories, or the "
            "stat:sum key that holds it");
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
            "1 history merged into another\n"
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

TEST_F(McplInput, SkippedParticleAddsItsHistoriesToTheNextIncrementalNumber) {
  std::vector<mcpl_particle> particles = inexact_particles();
  const uint32_t increments[] = {1, 0, 1, 2, 1, 0};  // the alpha (fourth) begins two histories
  for (std::size_t i = 0; i < particles.size(); ++i) particles[i].flags = increments[i];
  const std::string layout =
      "iaea-phsp layout: stored=1,1,1,1,1,1,1 constant=32000,32000,32000,32000,32000,32000,32000 "
      "extrafloats=none extralongs=1";
  write_file("m.mcpl",
             mcpl_file(false, true,
                       {"iaea-phsp userflags: history", layout, stat_sum("iaea_orig_histories", 9)},
                       particles));
  const conversion_outcome r = convert("m.mcpl", "b", default_options());
  expect_converted(r);
  EXPECT_NE(r.json.find("\"histories_passed_on\": 1,"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("\"histories_merged\": 0,"), std::string::npos) << r.json;
  const opening o = open_source("b", READ);
  std::vector<int32_t> histories, numbers;
  particle p;
  for (int i = 0; i < 5; ++i) {
    histories.push_back(get(o.id, p));
    numbers.push_back(p.extra_longs[0]);
  }
  destroy(o.id);
  EXPECT_EQ(histories, (std::vector<int32_t>{1, 0, 1, 3, 0}));
  EXPECT_EQ(numbers, histories);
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

// ---- Other pairs, through the columns in one go ----

struct chain_case {
  std::string name;
  layout_case layout;
  std::vector<std::string> through;   // the outputs converted into one after the other
  std::string direct;                 // the last output made from the IAEA phase space at once
  std::vector<std::string> compared;  // files of the last output and of the direct one
};

constexpr float CHAIN_PLANE_Z = 4.0f;

class ConversionChain : public source_table_test,
                        public ::testing::WithParamInterface<chain_case> {};

// A chain of conversions gives the files that one conversion from the first phase space gives.
TEST_P(ConversionChain, GivesWhatTheDirectConversionGives) {
  const chain_case& c = GetParam();
  particle_columns p = random_particles(c.layout, 1500, 31);
  write_iaea("a", c.layout, p);
  std::string from = "a";
  for (const std::string& to : c.through) {
    SCOPED_TRACE(from + " -> " + to);
    iaea_convert_options o = default_options();
    o.z_given = 1;  // the plane of an EGS input; other inputs do not look at it
    o.z = CHAIN_PLANE_Z;
    expect_converted(convert(from, to, o, 400));
    from = to;
  }
  expect_converted(convert("a", c.direct, default_options()));
  for (std::size_t k = 0; k < c.compared.size(); k += 2) {
    const std::string chained = read_file(c.compared[k]), direct = read_file(c.compared[k + 1]);
    EXPECT_FALSE(chained.empty()) << c.compared[k];
    EXPECT_TRUE(chained == direct) << c.compared[k] << " differs from " << c.compared[k + 1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ConversionChain,
    ::testing::Values(
        chain_case{"mcpl_to_egs",
                   {"latch", 0, {IAEA_LATCH}, {{IAEA_Z, CHAIN_PLANE_Z}}, IAEA_POSITRON},
                   {"m.mcpl", "e.egsphsp1"},
                   "direct.egsphsp1",
                   {"e.egsphsp1", "direct.egsphsp1"}},
        chain_case{"topas_to_mcpl_to_iaea",
                   {"stored"},
                   {"t.phsp", "m.mcpl.gz", "b"},
                   "direct",
                   {"b.IAEAphsp", "a.IAEAphsp"}},
        // Photons only: the kinetic energies of others change through EGS's total energy.
        chain_case{"egs_to_topas",
                   {"photons", 0, {}, {{IAEA_Z, CHAIN_PLANE_Z}}, IAEA_PHOTON},
                   {"e.egsphsp1", "t.phsp"},
                   "direct.phsp",
                   {"t.phsp", "direct.phsp", "t.header", "direct.header"}},
        chain_case{"topas_to_egs",
                   {"plane", 0, {}, {{IAEA_Z, CHAIN_PLANE_Z}}, IAEA_POSITRON},
                   {"t.phsp", "e.egsphsp1"},
                   "direct.egsphsp1",
                   {"e.egsphsp1", "direct.egsphsp1"}}),
    case_name<chain_case>);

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
            "\"skipped_protons\": 0, \"skipped_both_charge_bits\": 0, \"skipped_type_codes\": {}, "
            "\"extra_floats_dropped\": 0, \"extra_longs_dropped\": 0, \"times_dropped\": 0, "
            "\"polarisations_dropped\": 0, \"userflags_dropped\": 0, \"columns_dropped\": 0, "
            "\"z_dropped\": false, "
            "\"dropped_z\": null, \"negative_weights\": 0, \"doubles_rounded\": 0, "
            "\"kinetic_energies_rounded\": 0, \"energies_below_rest_mass\": 0, "
            "\"directions_beyond_unit\": 0, \"directions_rescaled\": 0, "
            "\"histories_fraction_rounded\": false, "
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

// Each fact of the report on its own: its line of text and its JSON value.
struct fact_case {
  std::string name;
  void (*set)(conversion_report::facts&);
  std::string line;
  std::string json;  // "key": value as the object holds it
};

class ReportFacts : public ::testing::TestWithParam<fact_case> {};

TEST_P(ReportFacts, EachFactHasItsLineAndKey) {
  conversion_report::facts facts;
  GetParam().set(facts);
  EXPECT_EQ(conversion_report::text(facts), GetParam().line + "\n");
  const std::string json = conversion_report::json(facts);
  EXPECT_NE(json.find(GetParam().json), std::string::npos) << json;
  EXPECT_NE(json.find("\"nothing_lost\": false"), std::string::npos) << json;
}

using conversion_report::facts;
INSTANTIATE_TEST_SUITE_P(
    Facts, ReportFacts,
    ::testing::Values(
        fact_case{"pdgcode", [](facts& f) { f.skipped_pdgcodes[1000020040] = 12; },
                  "12 particles skipped: pdg code 1000020040",
                  "\"skipped_pdgcodes\": {\"1000020040\": 12}"},
        fact_case{"type_code", [](facts& f) { f.skipped_type_codes[7] = 1; },
                  "1 particle skipped: type 7", "\"particles_skipped\": 1,"},
        fact_case{"type_code_named", [](facts& f) { f.skipped_type_codes[7] = 1; },
                  "1 particle skipped: type 7", "\"skipped_type_codes\": {\"7\": 1},"},
        fact_case{"neutrons", [](facts& f) { f.skipped_neutrons = 3; },
                  "3 particles skipped: neutron", "\"skipped_neutrons\": 3,"},
        fact_case{"protons", [](facts& f) { f.skipped_protons = 2; }, "2 particles skipped: proton",
                  "\"particles_skipped\": 2,"},
        fact_case{"both_charge_bits", [](facts& f) { f.skipped_both_charge_bits = 4; },
                  "4 particles skipped: LATCH with both charge bits",
                  "\"skipped_both_charge_bits\": 4,"},
        fact_case{"extra_floats", [](facts& f) { f.extra_float_values_dropped = 1; },
                  "1 extra float value dropped", "\"extra_floats_dropped\": 1,"},
        fact_case{"extra_longs", [](facts& f) { f.extra_long_values_dropped = 6; },
                  "6 extra long values dropped", "\"extra_longs_dropped\": 6,"},
        fact_case{"time", [](facts& f) { f.times_dropped = 5000; },
                  "time dropped from 5000 particles", "\"times_dropped\": 5000,"},
        fact_case{"polarisation", [](facts& f) { f.polarisations_dropped = 1; },
                  "polarisation dropped from 1 particle", "\"polarisations_dropped\": 1,"},
        fact_case{"userflags", [](facts& f) { f.userflags_dropped = 9; },
                  "user flags dropped from 9 particles", "\"userflags_dropped\": 9,"},
        fact_case{"columns", [](facts& f) { f.columns_dropped = 2; },
                  "2 columns of the input dropped", "\"nothing_lost\": false"},
        fact_case{"columns_named", [](facts& f) { f.columns_dropped = 2; },
                  "2 columns of the input dropped", "\"columns_dropped\": 2,"},
        fact_case{"z",
                  [](facts& f) {
                    f.z_dropped = true;
                    f.dropped_z = 78.5f;
                  },
                  "z dropped: every particle lies at z = 78.5", "\"dropped_z\": 78.5,"},
        fact_case{"negative_weights", [](facts& f) { f.negative_weights = 2; },
                  "negative weight written as its magnitude for 2 particles",
                  "\"negative_weights\": 2,"},
        fact_case{"doubles", [](facts& f) { f.doubles_rounded = 35; },
                  "35 double values rounded to float", "\"doubles_rounded\": 35,"},
        fact_case{"kinetic", [](facts& f) { f.kinetic_energies_rounded = 8; },
                  "kinetic energy rounded through the total energy for 8 particles",
                  "\"kinetic_energies_rounded\": 8,"},
        fact_case{"below_rest_mass", [](facts& f) { f.energies_below_rest_mass = 1; },
                  "kinetic energy below the rest mass set to 0 for 1 particle",
                  "\"energies_below_rest_mass\": 1,"},
        fact_case{"beyond_unit", [](facts& f) { f.directions_beyond_unit = 3; },
                  "u^2 + v^2 above 1, w set to 0 for 3 particles",
                  "\"directions_beyond_unit\": 3,"},
        fact_case{"rescaled", [](facts& f) { f.directions_rescaled = 3; },
                  "u^2 + v^2 above 1, u and v scaled onto 1 and w set to 0 for 3 particles",
                  "\"directions_beyond_unit\": 3,"},
        fact_case{"rescaled_named", [](facts& f) { f.directions_rescaled = 3; },
                  "u^2 + v^2 above 1, u and v scaled onto 1 and w set to 0 for 3 particles",
                  "\"directions_rescaled\": 3,"},
        fact_case{"fraction", [](facts& f) { f.histories_fraction_rounded = true; },
                  "NINCPHSP not a whole number: rounded to the nearest",
                  "\"histories_fraction_rounded\": true,"},
        fact_case{"orig_histories",
                  [](facts& f) {
                    f.orig_histories_rounded = true;
                    f.orig_histories = 16777217;
                  },
                  "ORIG_HISTORIES 16777217 rounded past float32's exact range",
                  "\"orig_histories\": 16777217}"},
        fact_case{"photon_count", [](facts& f) { f.photon_count_disagrees = true; },
                  "NPHOTPHSP is not the number of photons read",
                  "\"photon_count_disagrees\": true,"},
        fact_case{"lost", [](facts& f) { f.histories_lost = 1; },
                  "1 history lost with the particles skipped at the end", "\"histories_lost\": 1,"},
        fact_case{"passed_on", [](facts& f) { f.histories_passed_on = 4; },
                  "history start passed on to 4 particles after particles skipped",
                  "\"histories_passed_on\": 4,"},
        fact_case{"merged", [](facts& f) { f.histories_merged = 2; },
                  "2 histories merged into others", "\"histories_merged\": 2,"},
        fact_case{"starts", [](facts& f) { f.history_starts_lost = 7; },
                  "7 history starts not written", "\"history_starts_lost\": 7,"},
        fact_case{"each_starts", [](facts& f) { f.each_particle_starts_history = true; },
                  "history structure unknown: each particle taken as starting a history",
                  "\"each_particle_starts_history\": true,"},
        fact_case{"structure", [](facts& f) { f.history_structure_lost = true; },
                  "history structure lost: the user flags do not mark history starts",
                  "\"history_structure_lost\": true,"}),
    case_name<fact_case>);

TEST(ReportFactsAlone, NothingLostIsOneLineWhateverTheCounts) {
  conversion_report::facts facts;
  facts.particles_read = 10;
  facts.particles_written = 10;
  facts.orig_histories = 5;
  EXPECT_EQ(conversion_report::text(facts), "nothing lost\n");
  facts.dropped_z = NAN;  // JSON holds no NaN: the z is null
  facts.z_dropped = true;
  EXPECT_NE(conversion_report::json(facts).find("\"dropped_z\": null"), std::string::npos);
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

TEST_F(ConversionRefusal, AZThatVariesIntoEgs) {
  const layout_case l{"depth", 0, {}, {}, IAEA_POSITRON};
  particle_columns p = random_particles(l, 50, 2);
  write_iaea("a", l, p);
  const conversion_outcome r = convert("a", "e.egsphsp1", default_options());
  EXPECT_EQ(r.opened, IAEA_CONVERT_DONE);
  EXPECT_EQ(r.stepped, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(r.message.find("z varies"), std::string::npos) << r.message;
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

// ---- Arguments and the calls' bookkeeping ----

struct argument_case {
  std::string name;
  void (*change)(iaea_convert_options&);
};

class ConversionArguments : public source_table_test,
                            public ::testing::WithParamInterface<argument_case> {};

TEST_P(ConversionArguments, OptionsThatCannotBeTakenAreRefused) {
  const layout_case l{"plain"};
  particle_columns p = random_particles(l, 10, 1);
  write_iaea("a", l, p);
  iaea_convert_options o = default_options();
  GetParam().change(o);
  const conversion_outcome r = convert("a", "m.mcpl", o);
  EXPECT_EQ(r.opened, IAEA_CONVERT_BAD_ARGUMENT);
  EXPECT_FALSE(r.message.empty());
  EXPECT_FALSE(file_exists("m.mcpl"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ConversionArguments,
    ::testing::Values(
        argument_case{"unknown_input_format", [](iaea_convert_options& o) { o.from_format = 7; }},
        argument_case{"limited_written",
                      [](iaea_convert_options& o) { o.to_format = IAEA_FORMAT_TOPAS_LIMITED; }},
        argument_case{"negative_format", [](iaea_convert_options& o) { o.to_format = -1; }},
        argument_case{"z_given_two", [](iaea_convert_options& o) { o.z_given = 2; }},
        argument_case{"z_not_finite",
                      [](iaea_convert_options& o) {
                        o.z_given = 1;
                        o.z = NAN;
                      }},
        argument_case{"orig_histories_below_minus_one",
                      [](iaea_convert_options& o) { o.orig_histories = -2; }},
        argument_case{"unknown_userflags", [](iaea_convert_options& o) { o.userflags = 4; }},
        argument_case{"extralong_out_of_range",
                      [](iaea_convert_options& o) {
                        o.userflags = IAEA_USERFLAGS_EXTRALONG;
                        o.userflags_extralong = 10;
                      }},
        argument_case{"extralong_not_in_layout",
                      [](iaea_convert_options& o) {
                        o.userflags = IAEA_USERFLAGS_EXTRALONG;
                        o.userflags_extralong = 3;
                      }},
        argument_case{"latch31_without_latch",
                      [](iaea_convert_options& o) { o.userflags = IAEA_USERFLAGS_LATCH31; }},
        argument_case{"strict_two", [](iaea_convert_options& o) { o.strict = 2; }},
        argument_case{"key_of_a_digit_first",
                      [](iaea_convert_options& o) { o.orig_histories_key = "1key"; }},
        argument_case{"key_with_a_colon",
                      [](iaea_convert_options& o) { o.orig_histories_key = "a:b"; }}),
    case_name<argument_case>);

class ConversionCalls : public source_table_test {};

TEST_F(ConversionCalls, NullArgumentsAndEmptyNamesAreRefused) {
  const iaea_convert_options o = default_options();
  iaea_conversion* c = reinterpret_cast<iaea_conversion*>(&c);
  int32_t result = -7;
  iaea_convert_open(nullptr, "m.mcpl", &o, &c, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  EXPECT_EQ(c, nullptr);
  iaea_convert_open("a", "m.mcpl", nullptr, &c, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_convert_open("a", "m.mcpl", &o, nullptr, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_convert_open("", "m.mcpl", &o, &c, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_convert_open("a", "m.mcpl", &o, &c, nullptr);  // nothing done
  const int64_t n = 1;
  int64_t done = -7;
  iaea_convert_step(nullptr, &n, &done, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  EXPECT_EQ(done, 0);
  iaea_convert_finish(nullptr, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_convert_free(nullptr);
  int64_t length = -7;
  const int64_t no_room = 0;
  char text[4];
  iaea_convert_last_message(nullptr, text, &no_room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
}

TEST_F(ConversionCalls, AnOutputThatIsAFileOfTheInputIsRefused) {
  const layout_case l{"plain"};
  particle_columns p = random_particles(l, 10, 1);
  write_iaea("a", l, p);
  const std::string before = read_file("a.IAEAphsp");
  iaea_convert_options o = default_options();
  o.to_format = IAEA_FORMAT_MCPL;
  const conversion_outcome r = convert("a", "a.IAEAphsp", o);
  EXPECT_EQ(r.opened, IAEA_CONVERT_BAD_ARGUMENT);
  EXPECT_NE(r.message.find("is a file of the input"), std::string::npos) << r.message;
  EXPECT_EQ(read_file("a.IAEAphsp"), before);
}

TEST_F(ConversionCalls, ProgressStepsReportCutAndTheModeKept) {
  const layout_case l{"floats", 1};
  particle_columns p = random_particles(l, 250, 1);
  write_iaea("a", l, p);
  const iaea_convert_options o = default_options();
  iaea_conversion* c = nullptr;
  int32_t result = -7;
  iaea_convert_open("a", "m.mcpl", &o, &c, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  int64_t done = -7, total = -7;
  iaea_convert_progress(c, &done, &total);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(total, 250);
  const int64_t n = 100;
  int64_t taken = -7;
  iaea_convert_step(c, &n, &taken, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  EXPECT_EQ(taken, 100);
  iaea_convert_step(c, &n, &taken, &result);
  EXPECT_EQ(taken, 100);
  iaea_convert_step(c, &n, &taken, &result);
  EXPECT_EQ(result, IAEA_CONVERT_END);
  EXPECT_EQ(taken, 50);
  iaea_convert_step(c, &n, &taken, &result);
  EXPECT_EQ(result, IAEA_CONVERT_END);
  EXPECT_EQ(taken, 0);
  iaea_convert_progress(c, &done, &total);
  EXPECT_EQ(done, 250);
  const int64_t negative = -1;
  iaea_convert_step(c, &negative, &taken, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_convert_finish(c, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  iaea_convert_finish(c, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  const std::string whole = "250 extra float values dropped\n";
  const int32_t form = IAEA_REPORT_TEXT;
  char text[8];
  const int64_t room = sizeof text;
  int64_t length = -7;
  iaea_convert_report(c, &form, text, &room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_CUT);
  EXPECT_EQ(length, static_cast<int64_t>(whole.size()));
  EXPECT_EQ(std::string(text), whole.substr(0, sizeof text - 1));
  const int32_t unknown_form = 2;
  iaea_convert_report(c, &unknown_form, text, &room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_convert_free(c);
  int32_t mode_result = -7;
  int32_t kept = IAEA_MESSAGES_KEPT;
  iaea_set_message_mode(&kept, &mode_result);
  EXPECT_EQ(convert("a", "n.mcpl", o).finished, IAEA_CONVERT_DONE);
  // The conversion leaves the mode as it found it: a missing source's words are still kept.
  const std::string printed = capture_stdout([] { destroy(open_source("missing", READ).id); });
  EXPECT_EQ(printed, "");
  int32_t printed_mode = IAEA_MESSAGES_PRINTED;
  iaea_set_message_mode(&printed_mode, &mode_result);
  EXPECT_EQ(convert("a", "o.mcpl", o).finished, IAEA_CONVERT_DONE);
  const std::string printed_again =
      capture_stdout([] { destroy(open_source("missing", READ).id); });
  EXPECT_NE(printed_again, "");
}

TEST_F(ConversionCalls, AfterAFailureStepsRepeatItAndFinishFails) {
  const layout_case l{"latch", 0, {IAEA_LATCH}};
  particle_columns p = random_particles(l, 50, 1);
  p.extra_longs[30] |= static_cast<int32_t>(EGS_MULTIPLE_CROSSING_BIT);
  write_iaea("a", l, p);
  const iaea_convert_options o = default_options();
  iaea_conversion* c = nullptr;
  int32_t result = -7;
  iaea_convert_open("a", "m.mcpl", &o, &c, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  int64_t taken = 0;
  iaea_convert_step(c, &ALL_PARTICLES, &taken, &result);
  EXPECT_EQ(result, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_NE(message_of(c).find("pick userflags history"), std::string::npos) << message_of(c);
  iaea_convert_step(c, &ALL_PARTICLES, &taken, &result);
  EXPECT_EQ(result, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_EQ(taken, 0);
  iaea_convert_finish(c, &result);
  EXPECT_EQ(result, IAEA_CONVERT_OUTPUT_FAILED);
  iaea_convert_free(c);
  iaea_convert_options history = default_options();
  history.userflags = IAEA_USERFLAGS_HISTORY;
  const conversion_outcome r = convert("a", "m.mcpl", history);
  expect_converted(r);
  EXPECT_EQ(r.text, "50 extra long values dropped\n");
}

TEST_F(ConversionCalls, OrigHistoriesPastFloatIntoEgs) {
  const layout_case l{"plane", 0, {}, {{IAEA_Z, 1.0f}}, IAEA_POSITRON};
  particle_columns p = random_particles(l, 10, 1);
  write_iaea("a", l, p, (int64_t{1} << 24) + 1);
  const conversion_outcome r = convert("a", "e.egsphsp1", default_options());
  expect_converted(r);
  EXPECT_NE(r.text.find("ORIG_HISTORIES 16777217 rounded past float32's exact range\n"),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.json.find("\"orig_histories_rounded\": true"), std::string::npos);
}

// The two kinds of record an MCPL round trip does not give back byte for byte: a stored
// u^2 + v^2 above 1 (u or v may move by one unit in the last place) and a history start of kinetic
// energy 0 (-0 starts no history when read, and comes back as +0).
TEST_F(ConversionCalls, McplRoundTripOfTheRecordsItCannotKeep) {
  const layout_case l{"edges"};
  particle_columns p = random_particles(l, 3, 1);
  p.u[1] = 0.8f;
  p.v[1] = std::nextafter(0.6f, 1.0f);
  p.energy[2] = 0.0f;
  p.history[2] = 1;
  write_iaea("a", l, p);
  expect_converted(convert("a", "m.mcpl", default_options()));
  expect_converted(convert("m.mcpl", "b", default_options()));
  const opening a = open_source("a", READ), b = open_source("b", READ);
  particle pa, pb;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("particle " + std::to_string(i));
    const int32_t ha = get(a.id, pa), hb = get(b.id, pb);
    EXPECT_EQ(ha, hb);
    EXPECT_EQ(pa.energy, pb.energy);
    EXPECT_LE(std::fabs(pb.u - pa.u), std::nextafter(pa.u, 2.0f) - pa.u);
    EXPECT_EQ(pa.v, pb.v);
  }
  destroy(a.id);
  destroy(b.id);
  const std::string before = read_file("a.IAEAphsp"), after = read_file("b.IAEAphsp");
  ASSERT_EQ(before.size(), after.size());
  const std::size_t record = before.size() / 3;
  EXPECT_EQ(after.substr(0, record), before.substr(0, record));
  EXPECT_NE(after.substr(2 * record), before.substr(2 * record));  // -0 became +0
}

// ---- Failed file calls ----

struct fault_case {
  std::string name;
  std::string in, out;
  std::vector<std::string> out_files;
  bool egs_in;
  std::string made_from_iaea = "";  // an input converted from the IAEA phase space first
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
  if (!c.made_from_iaea.empty())
    expect_converted(convert("a", c.made_from_iaea, default_options()));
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
      EXPECT_NE(r.error_number, 0) << r.message;
      continue;
    }
    expect_converted(r);
    EXPECT_EQ(contents(c.out_files), whole);
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ConversionFaults,
    ::testing::Values(
        fault_case{"iaea_to_mcpl", "a", "m.mcpl", {"m.mcpl"}, false},
        fault_case{"iaea_to_mcpl_gz", "a", "m.mcpl.gz", {"m.mcpl.gz"}, false},
        fault_case{"iaea_to_egs", "a", "e.egsphsp1", {"e.egsphsp1"}, false},
        fault_case{"egs_to_iaea", "a.egsphsp1", "b", {"b.IAEAheader", "b.IAEAphsp"}, true},
        fault_case{"egs_to_mcpl_gz", "a.egsphsp1", "m.mcpl.gz", {"m.mcpl.gz"}, true},
        fault_case{"iaea_to_topas", "a", "t.phsp", {"t.header", "t.phsp"}, false},
        fault_case{"mcpl_to_iaea", "m.mcpl", "b", {"b.IAEAheader", "b.IAEAphsp"}, false, "m.mcpl"},
        fault_case{"topas_to_mcpl", "t.phsp", "m.mcpl", {"m.mcpl"}, false, "t.phsp"},
        fault_case{"egs_to_topas_ascii", "a.egsphsp1", "t.header", {"t.header", "t.phsp"}, true}),
    case_name<fault_case>);

// ---- Foreign inputs read into columns ----

constexpr int64_t FOREIGN_STEP = 777;  // particles a foreign read asks for at a time
constexpr int FOREIGN_PARTICLES = 2000;
constexpr float EGS_FIXTURE_Z = 12.3456789f;  // more decimals than a header gives a constant

// How a foreign fixture is made, in the test's directory: `name` is the foreign input.
struct foreign_case {
  std::string name;
  std::string input;
  int32_t format;
  layout_case layout;  // of the IAEA phase space converted into the input ("" for none)
  bool z_given;
  bool native_egs;  // the input is an EGS file of random records
  bool limited;     // the input is TOPAS Limited of the records of the IAEA phase space
};

void make_foreign_fixture(const foreign_case& c) {
  if (c.native_egs) {
    write_file(c.input, egs_file(random_egs_records(FOREIGN_PARTICLES, 11), 1500.0f));
    return;
  }
  particle_columns p = random_particles(c.layout, FOREIGN_PARTICLES, 23);
  write_iaea("a", c.layout, p);
  if (c.limited) {
    write_file("t.header", limited_header("Limited title", 4321, FOREIGN_PARTICLES));
    write_file("t.phsp", read_file("a.IAEAphsp"));
    return;
  }
  iaea_convert_options o = default_options();
  o.to_format = c.format;
  expect_converted(convert("a", c.input, o));
}

iaea_convert_options foreign_options(const foreign_case& c) {
  iaea_convert_options o = default_options();
  o.from_format = c.format;
  o.z_given = c.z_given ? 1 : 0;
  o.z = EGS_FIXTURE_Z;
  return o;
}

// Every particle of an open foreign input, read FOREIGN_STEP at a time.
particle_columns read_foreign_whole(iaea_foreign_input* f, const iaea_header_info& layout,
                                    int64_t n) {
  particle_columns p;
  const std::size_t size = static_cast<std::size_t>(n);
  for (auto* column : {&p.type, &p.history}) column->assign(size, -7);
  for (auto* column : {&p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v, &p.w})
    column->assign(size, -7.0f);
  p.extra_floats.assign(size * static_cast<std::size_t>(layout.n_extra_float), -7.0f);
  p.extra_longs.assign(size * static_cast<std::size_t>(layout.n_extra_long), -7);
  int64_t done = 0;
  int32_t result = IAEA_CONVERT_DONE;
  while (result == IAEA_CONVERT_DONE) {
    iaea_columns c = p.view_from(done, layout.n_extra_float, layout.n_extra_long);
    const int64_t want = std::min(FOREIGN_STEP, n - done);
    int64_t got = 0;
    iaea_foreign_read(f, &want, &c, &got, &result);
    done += got;
    if (done == n && result == IAEA_CONVERT_DONE) {
      // One more read meets the end.
      const int64_t one = 1;
      iaea_foreign_read(f, &one, &c, &got, &result);
      EXPECT_EQ(got, 0);
    }
  }
  EXPECT_EQ(result, IAEA_CONVERT_END);
  EXPECT_EQ(done, n);
  return p;
}

// Every particle of IAEA phase space `base`, as iaea_read_columns gives them.
particle_columns read_iaea_whole(const std::string& base, const iaea_header_info& info) {
  particle_columns p;
  const std::size_t size = static_cast<std::size_t>(info.n_particles);
  for (auto* column : {&p.type, &p.history}) column->assign(size, 0);
  for (auto* column : {&p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v, &p.w})
    column->assign(size, 0.0f);
  p.extra_floats.assign(size * static_cast<std::size_t>(info.n_extra_float), 0.0f);
  p.extra_longs.assign(size * static_cast<std::size_t>(info.n_extra_long), 0);
  const opening o = open_source(base, READ);
  const iaea_columns c = p.view();
  const int64_t n = info.n_particles;
  int64_t got = 0;
  int32_t result = -7;
  iaea_read_columns(&o.id, &n, &c, &got, &result);
  EXPECT_EQ(result, IAEA_COLUMNS_DONE);
  destroy(o.id);
  return p;
}

template <typename T>
void expect_same_bits(const std::vector<T>& a, const std::vector<T>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  EXPECT_TRUE(a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0) << what;
}

std::string foreign_text_of(const iaea_foreign_input* f, const char* keyword) {
  return copied_text(
      [&](char* t, const int64_t* room, int64_t* length, int32_t* result) {
        iaea_foreign_text(f, keyword, t, room, length, result);
      },
      IAEA_MAX_TEXT_LENGTH + 1);
}

class ForeignInput : public source_table_test,
                     public ::testing::WithParamInterface<foreign_case> {};

TEST_P(ForeignInput, ReadsWhatTheConversionIntoIaeaReadsBack) {
  const foreign_case& c = GetParam();
  make_foreign_fixture(c);
  const iaea_convert_options o = foreign_options(c);
  expect_converted(convert(c.input, "conv", o));
  const iaea_header_info converted = header_info("conv");

  iaea_foreign_input* f = nullptr;
  int32_t result = -7;
  iaea_foreign_open(c.input.c_str(), &o, &f, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  ASSERT_NE(f, nullptr);
  iaea_header_info layout{};
  iaea_foreign_layout(f, &layout, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  EXPECT_EQ(layout.access, IAEA_READ);
  EXPECT_EQ(layout.file_type, converted.file_type);
  EXPECT_EQ(layout.byte_order, converted.byte_order);
  EXPECT_EQ(layout.record_length, converted.record_length);
  EXPECT_EQ(layout.orig_histories, converted.orig_histories);
  EXPECT_EQ(layout.iaea_index, converted.iaea_index);
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    EXPECT_EQ(layout.stored[k], converted.stored[k]) << k;
    EXPECT_EQ(std::memcmp(&layout.constant[k], &converted.constant[k], sizeof(float)), 0)
        << k << ": " << layout.constant[k] << " " << converted.constant[k];
  }
  EXPECT_EQ(layout.n_extra_float, converted.n_extra_float);
  EXPECT_EQ(layout.n_extra_long, converted.n_extra_long);
  for (int i = 0; i < IAEA_NUM_EXTRA_FLOAT; ++i)
    EXPECT_EQ(layout.extrafloat_type[i], converted.extrafloat_type[i]);
  for (int i = 0; i < IAEA_NUM_EXTRA_LONG; ++i)
    EXPECT_EQ(layout.extralong_type[i], converted.extralong_type[i]);
  if (layout.n_particles != 0) {
    EXPECT_EQ(layout.n_particles, converted.n_particles);
  }
  EXPECT_EQ(layout.photon_energy_cutoff, converted.photon_energy_cutoff);
  EXPECT_EQ(layout.particle_energy_cutoff, converted.particle_energy_cutoff);
  for (const char* keyword :
       {"COORDINATE_SYSTEM_DESCRIPTION", "INPUT_FILE_FOR_EVENT_GENERATOR", "TITLE", "MACHINE_TYPE",
        "MONTE_CARLO_CODE_VERSION", "TRANSPORT_PARAMETERS", "BEAM_NAME", "FIELD_SIZE",
        "NOMINAL_SSD", "MC_INPUT_FILENAME", "VARIANCE_REDUCTION_TECHNIQUES",
        "INITIAL_SOURCE_DESCRIPTION", "PUBLISHED_REFERENCE", "AUTHORS", "INSTITUTION",
        "LINK_VALIDATION", "ADDITIONAL_NOTES"})
    EXPECT_EQ(foreign_text_of(f, keyword), header_text("conv", keyword)) << keyword;

  const particle_columns foreign = read_foreign_whole(f, layout, converted.n_particles);
  const particle_columns back = read_iaea_whole("conv", converted);
  expect_same_bits(foreign.type, back.type, "type");
  expect_same_bits(foreign.history, back.history, "history");
  expect_same_bits(foreign.energy, back.energy, "energy");
  expect_same_bits(foreign.weight, back.weight, "weight");
  expect_same_bits(foreign.x, back.x, "x");
  expect_same_bits(foreign.y, back.y, "y");
  expect_same_bits(foreign.z, back.z, "z");
  expect_same_bits(foreign.u, back.u, "u");
  expect_same_bits(foreign.v, back.v, "v");
  expect_same_bits(foreign.w, back.w, "w");
  expect_same_bits(foreign.extra_floats, back.extra_floats, "extra floats");
  expect_same_bits(foreign.extra_longs, back.extra_longs, "extra longs");

  const int32_t form = IAEA_REPORT_TEXT;
  const std::string report =
      copied_text([&](char* t, const int64_t* room, int64_t* length, int32_t* called) {
        iaea_foreign_report(f, &form, t, room, length, called);
      });
  EXPECT_EQ(report, convert(c.input, "again", o).text);
  iaea_foreign_free(f);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ForeignInput,
    ::testing::Values(
        foreign_case{"mcpl", "m.mcpl", IAEA_FORMAT_MCPL, {"stored"}, false, false, false},
        foreign_case{"mcpl_gz_history_number",
                     "m.mcpl.gz",
                     IAEA_FORMAT_MCPL,
                     {"history", 1, {IAEA_INCREMENTAL_HISTORY_NUMBER}},
                     false,
                     false,
                     false},
        foreign_case{"mcpl_latch_constants",
                     "m.mcpl",
                     IAEA_FORMAT_MCPL,
                     {"constants", 0, {IAEA_LATCH}, {{IAEA_Z, 12.3456789f}, {IAEA_WEIGHT, 0.3f}}},
                     false,
                     false,
                     false},
        foreign_case{"egs_records", "e.egsphsp1", IAEA_FORMAT_EGS, {""}, true, true, false},
        foreign_case{"egs_from_iaea",
                     "e.egsphsp1",
                     IAEA_FORMAT_EGS,
                     {"egs", 0, {IAEA_LATCH}, {{IAEA_Z, 2.5f}}, IAEA_POSITRON},
                     true,
                     false,
                     false},
        foreign_case{"topas_binary", "t.phsp", IAEA_FORMAT_TOPAS, {"stored"}, false, false, false},
        foreign_case{"topas_ascii",
                     "t.header",
                     IAEA_FORMAT_TOPAS_ASCII,
                     {"constants", 0, {}, {{IAEA_X, 1.0f / 3.0f}}},
                     false,
                     false,
                     false},
        foreign_case{
            "topas_limited", "t", IAEA_FORMAT_TOPAS_LIMITED, {"stored"}, false, false, true}),
    case_name<foreign_case>);

class ForeignRefusal : public source_table_test {};

TEST_F(ForeignRefusal, EgsWithoutZIsRefusedNamingZ) {
  write_file("a.egsphsp1", egs_file(random_egs_records(10, 1), 10.0f));
  iaea_foreign_input* f = reinterpret_cast<iaea_foreign_input*>(&f);
  int32_t result = -7;
  const iaea_convert_options o = default_options();
  iaea_foreign_open("a.egsphsp1", &o, &f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_EQ(f, nullptr);
  const std::string message =
      copied_text([](char* t, const int64_t* room, int64_t* length, int32_t* called) {
        iaea_foreign_last_message(nullptr, t, room, length, called);
      });
  EXPECT_NE(message.find("holds no z"), std::string::npos) << message;
}

TEST_F(ForeignRefusal, IaeaNamelessMissingAndNullAreRefused) {
  const layout_case l{"stored"};
  particle_columns p = random_particles(l, 10, 3);
  write_iaea("a", l, p);
  write_file("x.txt", "nothing");
  const iaea_convert_options o = default_options();
  struct refusal {
    const char* name;
    int32_t result;
  };
  for (const refusal& r :
       {refusal{"a", IAEA_CONVERT_BAD_ARGUMENT}, refusal{"a.IAEAheader", IAEA_CONVERT_BAD_ARGUMENT},
        refusal{"x.txt", IAEA_CONVERT_NO_FORMAT}, refusal{"", IAEA_CONVERT_BAD_ARGUMENT},
        refusal{"missing.mcpl", IAEA_CONVERT_INPUT_UNREADABLE}}) {
    iaea_foreign_input* f = nullptr;
    int32_t result = -7;
    iaea_foreign_open(r.name, &o, &f, &result);
    EXPECT_EQ(result, r.result) << r.name;
    EXPECT_EQ(f, nullptr) << r.name;
  }
  iaea_foreign_input* f = nullptr;
  int32_t result = -7;
  iaea_foreign_open(nullptr, &o, &f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_foreign_open("a.mcpl", nullptr, &f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_foreign_open("a.mcpl", &o, nullptr, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_foreign_open("a.mcpl", &o, &f, nullptr);  // nothing done, no crash
  iaea_convert_options bad = default_options();
  bad.strict = 2;
  iaea_foreign_open("a.mcpl", &bad, &f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_foreign_free(nullptr);
}

TEST_F(ForeignRefusal, CallsOnAnOpenInputRefuseWhatTheyCannotTake) {
  const layout_case l{"latch", 0, {IAEA_LATCH}};
  particle_columns p = random_particles(l, 10, 3);
  write_iaea("a", l, p);
  expect_converted(convert("a", "m.mcpl", default_options()));
  iaea_foreign_input* f = nullptr;
  int32_t result = -7;
  const iaea_convert_options o = default_options();
  iaea_foreign_open("m.mcpl", &o, &f, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  iaea_header_info info{};
  iaea_foreign_layout(f, nullptr, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  iaea_foreign_layout(nullptr, &info, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);

  char text[4];
  const int64_t room = sizeof text;
  int64_t length = 0;
  iaea_foreign_text(f, "NOT_A_KEYWORD", text, &room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_UNKNOWN_KEYWORD);
  iaea_foreign_text(f, "IAEA_INDEX", text, &room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_UNKNOWN_KEYWORD);
  iaea_foreign_text(f, "TITLE", text, &room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_CUT);
  expect_converted(convert("m.mcpl", "b", default_options()));
  EXPECT_EQ(length, static_cast<int64_t>(header_text("b", "TITLE").size()));
  EXPECT_STREQ(text, "Tes");
  const int64_t no_room = 0;
  iaea_foreign_text(f, "TITLE", text, &no_room, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);

  particle_columns q = random_particles(l, 4, 5);
  iaea_columns c = q.view();
  const int64_t four = 4, negative = -1;
  int64_t got = -7;
  iaea_foreign_read(f, &negative, &c, &got, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  EXPECT_EQ(got, 0);
  c.flags = IAEA_COLUMNS_NO_STATISTICS;
  iaea_foreign_read(f, &four, &c, &got, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  c = q.view();
  c.extra_longs = nullptr;  // the layout has a LATCH
  iaea_foreign_read(f, &four, &c, &got, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  c = q.view();
  c.w = nullptr;
  iaea_foreign_read(f, &four, &c, &got, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  c = q.view();
  iaea_foreign_read(f, &four, &c, &got, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  EXPECT_EQ(got, 4);
  const int32_t unknown_form = 7;
  std::vector<char> report(REPORT_ROOM);
  iaea_foreign_report(f, &unknown_form, report.data(), &REPORT_ROOM, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  const int32_t json = IAEA_REPORT_JSON;
  iaea_foreign_report(f, &json, report.data(), &REPORT_ROOM, &length, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);
  EXPECT_NE(std::string(report.data()).find("\"particles_read\": 4"), std::string::npos)
      << report.data();
  iaea_foreign_free(f);
}

// ---- A foreign output written from columns ----

constexpr int64_t OUTPUT_STEP = 700;

std::string output_report_of(const iaea_foreign_output* f, int32_t form) {
  return copied_text([&](char* t, const int64_t* room, int64_t* length, int32_t* result) {
    iaea_foreign_output_report(f, &form, t, room, length, result);
  });
}

std::string output_message_of(const iaea_foreign_output* f) {
  return copied_text([&](char* t, const int64_t* room, int64_t* length, int32_t* result) {
    iaea_foreign_output_message(f, t, room, length, result);
  });
}

struct foreign_output_case {
  std::string name;
  std::string file;  // the output, its format told by the name
  bool same_bytes;   // as the conversion's (an MCPL file also carries the header's texts)
};

class ForeignOutput : public source_table_test,
                      public ::testing::WithParamInterface<foreign_output_case> {};

// Particles read from an IAEA phase space and written through a foreign output give what the
// conversion of that phase space gives: the same file, or the same particles read back, and the
// same report (the neutrons and protons that EGS has no place for among it).
TEST_P(ForeignOutput, WritesWhatTheConversionFromIaeaWrites) {
  const foreign_output_case& c = GetParam();
  const layout_case l("z constant, LATCH", 1, {IAEA_LATCH}, {{IAEA_Z, EGS_PLANE_Z}});
  particle_columns p = random_particles(l, 2000, 41);
  write_iaea("a", l, p);
  const std::string converted = "conv-" + c.file;
  const conversion_outcome there = convert("a", converted, default_options());
  expect_converted(there);

  const iaea_header_info layout = header_info("a");
  particle_columns q = read_iaea_whole("a", layout);
  const iaea_convert_options o = default_options();
  iaea_foreign_output* f = nullptr;
  int32_t result = -7;
  iaea_foreign_create(c.file.c_str(), &layout, &o, &f, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE) << output_message_of(nullptr);
  int64_t held = 0;
  for (int64_t i = 0; i < layout.n_particles; i += OUTPUT_STEP) {
    const int64_t n = std::min(OUTPUT_STEP, layout.n_particles - i);
    const iaea_columns block = q.view_from(i, layout.n_extra_float, layout.n_extra_long);
    int64_t written = -7;
    iaea_foreign_write(f, &n, &block, &written, &result);
    ASSERT_EQ(result, IAEA_CONVERT_DONE) << output_message_of(f);
    held += written;
  }
  iaea_foreign_close(f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE) << output_message_of(f);
  iaea_foreign_close(f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_DONE);  // the first close's result again
  EXPECT_EQ(output_report_of(f, IAEA_REPORT_JSON), there.json);
  EXPECT_EQ(output_report_of(f, IAEA_REPORT_TEXT), there.text);
  iaea_foreign_output_free(f);

  if (c.same_bytes) {
    EXPECT_EQ(read_file(c.file), read_file(converted));
    return;
  }
  // The particles read back are those of the conversion's file.
  iaea_convert_options back = default_options();
  back.z_given = 1;
  back.z = EGS_PLANE_Z;
  iaea_foreign_input* a = nullptr;
  iaea_foreign_input* b = nullptr;
  iaea_foreign_open(converted.c_str(), &back, &a, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  iaea_foreign_open(c.file.c_str(), &back, &b, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);
  iaea_header_info layout_a{}, layout_b{};
  iaea_foreign_layout(a, &layout_a, &result);
  iaea_foreign_layout(b, &layout_b, &result);
  const particle_columns from_a = read_foreign_whole(a, layout_a, held);
  const particle_columns from_b = read_foreign_whole(b, layout_b, held);
  iaea_foreign_free(a);
  iaea_foreign_free(b);
  expect_same_bits(from_b.type, from_a.type, "type");
  expect_same_bits(from_b.history, from_a.history, "history");
  for (const auto& [column, name] :
       {std::pair{&particle_columns::energy, "energy"},
        std::pair{&particle_columns::weight, "weight"}, std::pair{&particle_columns::x, "x"},
        std::pair{&particle_columns::y, "y"}, std::pair{&particle_columns::z, "z"},
        std::pair{&particle_columns::u, "u"}, std::pair{&particle_columns::v, "v"},
        std::pair{&particle_columns::w, "w"},
        std::pair{&particle_columns::extra_floats, "extra floats"}})
    expect_same_bits(from_b.*column, from_a.*column, name);
  expect_same_bits(from_b.extra_longs, from_a.extra_longs, "extra longs");
}

INSTANTIATE_TEST_SUITE_P(Formats, ForeignOutput,
                         ::testing::Values(foreign_output_case{"mcpl", "b.mcpl", false},
                                           foreign_output_case{"mcpl_gz", "b.mcpl.gz", false},
                                           foreign_output_case{"egs", "b.egsphsp1", true},
                                           foreign_output_case{"topas_binary", "b.phsp", true}),
                         [](const ::testing::TestParamInfo<foreign_output_case>& info) {
                           return info.param.name;
                         });

struct output_refusal {
  std::string name;
  std::string file;
  int32_t to_format;
  int64_t orig_histories;  // of the layout
  int32_t result;
  std::string message;
};

class ForeignOutputRefusal : public source_table_test,
                             public ::testing::WithParamInterface<output_refusal> {};

TEST_P(ForeignOutputRefusal, CreatesNothing) {
  const output_refusal& r = GetParam();
  iaea_header_info layout{};
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    layout.stored[k] = 1;
    layout.constant[k] = IAEA_NO_CONSTANT;
  }
  layout.orig_histories = r.orig_histories;
  iaea_convert_options o = default_options();
  o.to_format = r.to_format;
  iaea_foreign_output* f = nullptr;
  int32_t result = -7;
  iaea_foreign_create(r.file.c_str(), &layout, &o, &f, &result);
  EXPECT_EQ(result, r.result);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(output_message_of(nullptr), r.message);
  EXPECT_FALSE(file_exists(r.file));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ForeignOutputRefusal,
    ::testing::Values(
        output_refusal{"iaea", "b.IAEAheader", IAEA_FORMAT_FROM_NAME, 10, IAEA_CONVERT_BAD_ARGUMENT,
                       "an IAEA phase space is written through a library source, not a foreign "
                       "output"},
        output_refusal{"topas_limited", "b.phsp", IAEA_FORMAT_TOPAS_LIMITED, 10,
                       IAEA_CONVERT_BAD_ARGUMENT,
                       "unknown output format 6 (TOPAS Limited is read only)"},
        output_refusal{"egs_without_histories", "b.egsphsp1", IAEA_FORMAT_FROM_NAME, -1,
                       IAEA_CONVERT_BAD_ARGUMENT,
                       "no ORIG_HISTORIES: give the number of original histories"},
        output_refusal{"empty_name", "", IAEA_FORMAT_MCPL, 10, IAEA_CONVERT_BAD_ARGUMENT,
                       "an empty name of the output"}),
    [](const ::testing::TestParamInfo<output_refusal>& info) { return info.param.name; });

TEST_F(ConversionRefusal, AForeignOutputRefusesWhatItCannotWriteAndWritesNoMoreAfterAFailure) {
  const layout_case l("every variable stored");
  particle_columns p = random_particles(l, 10, 3);
  write_iaea("a", l, p);
  const iaea_header_info layout = header_info("a");
  particle_columns q = read_iaea_whole("a", layout);
  q.z[4] = q.z[0] + 1.0f;  // an EGS file holds particles of one plane
  q.type[0] = IAEA_PHOTON;
  const iaea_convert_options o = default_options();
  iaea_foreign_output* f = nullptr;
  int32_t result = -7;
  iaea_foreign_create("b.egsphsp1", &layout, &o, &f, &result);
  ASSERT_EQ(result, IAEA_CONVERT_DONE);

  const int64_t n = 10;
  int64_t written = -7;
  iaea_columns missing = q.view();
  missing.u = nullptr;
  iaea_foreign_write(f, &n, &missing, &written, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
  EXPECT_EQ(written, 0);
  iaea_foreign_write(f, nullptr, &missing, &written, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);

  const iaea_columns all = q.view();
  iaea_foreign_write(f, &n, &all, &written, &result);
  EXPECT_EQ(result, IAEA_CONVERT_INPUT_REFUSED);
  EXPECT_EQ(output_message_of(f).rfind("the particles' z varies", 0), 0u) << output_message_of(f);
  iaea_foreign_write(f, &n, &all, &written, &result);  // the same failure again
  EXPECT_EQ(result, IAEA_CONVERT_INPUT_REFUSED);
  iaea_foreign_close(f, &result);
  EXPECT_EQ(result, IAEA_CONVERT_OUTPUT_FAILED);
  iaea_foreign_output_free(f);
  iaea_foreign_output_free(nullptr);  // nothing
  iaea_foreign_close(nullptr, &result);
  EXPECT_EQ(result, IAEA_CONVERT_BAD_ARGUMENT);
}

}  // namespace
