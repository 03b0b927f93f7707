// TOPAS phase spaces: the reader and the writer against an encoder and a decoder of the tests' own.
#include "topas_codec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "particle_columns.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

using topas_codec::form;

// ---- The tests' own picture of the format ------------------------------------------------------

// One record of a TOPAS phase space as the file holds it.
struct topas_record {
  float x, y, z, u, v, energy, weight;
  int32_t pdg;
  bool negative_w, first;
};

constexpr int32_t PDG_DEUTERON = 1000010020;
constexpr int32_t PDG_PI_PLUS = 211;
constexpr int64_t ORIGINAL_HISTORIES = 123456789012;

const char* const DEFAULT_NAMES[] = {
    "Position X [cm]",
    "Position Y [cm]",
    "Position Z [cm]",
    "Direction Cosine X",
    "Direction Cosine Y",
    "Energy [MeV]",
    "Weight",
    "Particle Type (in PDG Format)",
    "Flag to tell if Third Direction Cosine is Negative (1 means true)",
    "Flag to tell if this is the First Scored Particle from this History (1 means true)"};
const char* const DEFAULT_TYPES[] = {"f4", "f4", "f4", "f4", "f4", "f4", "f4", "i4", "b1", "b1"};
constexpr int DEFAULT_COUNT = 10;

// A column of a Binary file: a default one (its index) or a further one of the type given.
struct binary_column {
  int default_index;  // 0 to 9, or -1
  std::string type;   // further columns: f4, f8, i4, i8, b1
  std::string name;
};

std::vector<binary_column> default_columns() {
  std::vector<binary_column> columns;
  for (int d = 0; d < DEFAULT_COUNT; ++d)
    columns.push_back({d, DEFAULT_TYPES[d], DEFAULT_NAMES[d]});
  return columns;
}

std::size_t type_size(const std::string& type) { return static_cast<std::size_t>(type[1] - '0'); }

template <typename T>
void append_value(std::string& bytes, T value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  bytes.append(raw, sizeof value);
}

// The bytes of the records in the columns' order; further columns hold bytes that change from
// record to record, so that a reader that takes them for a default column gets values wrong.
std::string encode_binary_records(const std::vector<topas_record>& records,
                                  const std::vector<binary_column>& columns) {
  std::string bytes;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const topas_record& p = records[r];
    const float floats[] = {p.x, p.y, p.z, p.u, p.v, p.energy, p.weight};
    for (const binary_column& column : columns) {
      if (column.default_index >= 0 && column.default_index < 7)
        append_value(bytes, floats[column.default_index]);
      else if (column.default_index == 7)
        append_value(bytes, p.pdg);
      else if (column.default_index == 8)
        bytes += static_cast<char>(p.negative_w ? 1 : 0);
      else if (column.default_index == 9)
        bytes += static_cast<char>(p.first ? 1 : 0);
      else
        for (std::size_t b = 0; b < type_size(column.type); ++b)
          bytes += static_cast<char>(0xA5 ^ (r * 7 + b));
    }
  }
  return bytes;
}

std::string binary_header(int64_t orig, int64_t scored, const std::vector<binary_column>& columns,
                          int64_t bytes_per_particle = -1) {
  std::size_t bytes = 0;
  for (const binary_column& column : columns) bytes += type_size(column.type);
  std::ostringstream text;
  text << "TOPAS Binary Phase Space\n\n"
       << "Number of Original Histories: " << orig << "\n"
       << "Number of Original Histories that Reached Phase Space: " << scored << "\n"
       << "Number of Scored Particles: " << scored << "\n"
       << "Number of Bytes per Particle: "
       << (bytes_per_particle >= 0 ? bytes_per_particle : static_cast<int64_t>(bytes)) << "\n\n"
       << "Byte order of each record is as follows:\n";
  for (const binary_column& column : columns) text << column.type << ": " << column.name << "\n";
  text << "\nNumber of e-: 7\nMinimum Kinetic Energy of e-: 0.010434 MeV\n";
  return text.str();
}

// ASCII: the default columns, with further columns `extras` (named, each a number) after them.
std::string ascii_header(int64_t orig, int64_t scored, const std::vector<std::string>& extras) {
  std::ostringstream text;
  text << "TOPAS ASCII Phase Space\n\n"
       << "Number of Original Histories: " << orig << "\n"
       << "Number of Original Histories that Reached Phase Space: " << scored << "\n"
       << "Number of Scored Particles: " << scored << "\n\n"
       << "Columns of data are as follows:\n";
  int number = 1;
  for (const char* name : DEFAULT_NAMES) {
    char line[200];
    std::snprintf(line, sizeof line, "%2d: %s\n", number++, name);
    text << line;
  }
  for (const std::string& name : extras) {
    char line[200];
    std::snprintf(line, sizeof line, "%2d: %s\n", number++, name.c_str());
    text << line;
  }
  text << "\nNumber of gamma: 2\n";
  return text.str();
}

std::string ascii_line(const topas_record& p, int n_extras) {
  char line[400];
  std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d", p.x, p.y, p.z,
                p.u, p.v, p.energy, p.weight, p.pdg, p.negative_w ? 1 : 0, p.first ? 1 : 0);
  std::string text = line;
  for (int e = 0; e < n_extras; ++e) text += " " + std::to_string(e + 17);
  return text + "\n";
}

// A Limited record: the type byte (negative for a negative w), the energy (negative for a new
// history), x, y, z, u, v, weight.
struct limited_record {
  int8_t type_byte;
  float signed_energy, x, y, z, u, v, weight;
};

std::string encode_limited(const std::vector<limited_record>& records) {
  std::string bytes;
  for (const limited_record& r : records) {
    bytes += static_cast<char>(r.type_byte);
    for (float f : {r.signed_energy, r.x, r.y, r.z, r.u, r.v, r.weight}) append_value(bytes, f);
  }
  return bytes;
}

std::string limited_header(int64_t orig, int64_t particles, int record_length = 29,
                           int extra_floats = 0, int extra_ints = 0) {
  std::ostringstream text;
  text << "$TITLE:\nA beam of\n  many kinds\n$RECORD_CONTENTS:\n";
  for (int k = 0; k < 7; ++k) text << "    1     // stored ?\n";
  text << "    " << extra_floats << "     // Extra floats stored ?\n";
  text << "    " << extra_ints << "     // Extra longs stored ?\n";
  text << "$RECORD_LENGTH:\n" << record_length << "\n$ORIG_HISTORIES:\n" << orig << "\n";
  text << "$PARTICLES:\n" << particles << "\n$EXTRA_FLOATS:\n" << extra_floats << "\n";
  text << "$EXTRA_INTS:\n" << extra_ints << "\n";
  return text.str();
}

// w as an IAEA reader rebuilds it from the float u and v: the root of 1 - u^2 - v^2 taken in
// double from the sum rounded to float, the root rounded to float.
float rebuilt_w(float u, float v, bool negative) {
  const double s = static_cast<double>(u) * u + static_cast<double>(v) * v;
  const float root =
      static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(1.0 - s))));
  return negative ? -root : root;
}

// A decoded TOPAS header: its lines "key: value" as a map, and its column lines.
struct decoded_header {
  std::string first_line;
  std::map<std::string, std::string> values;
  std::vector<std::string> columns;  // "f4: Position X [cm]" or " 1: Position X [cm]"
};

decoded_header decode_header(const std::string& text) {
  decoded_header header;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, header.first_line);
  bool in_columns = false;
  while (std::getline(lines, line)) {
    if (line == "Byte order of each record is as follows:" ||
        line == "Columns of data are as follows:") {
      in_columns = true;
      continue;
    }
    if (line.empty()) {
      in_columns = false;
      continue;
    }
    if (in_columns) {
      header.columns.push_back(line);
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) header.values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return header;
}

// The records of a Binary particle file of the default columns.
std::vector<topas_record> decode_binary_records(const std::string& bytes) {
  constexpr std::size_t RECORD = 34;
  std::vector<topas_record> records;
  for (std::size_t at = 0; at + RECORD <= bytes.size(); at += RECORD) {
    topas_record r{};
    float floats[7];
    std::memcpy(floats, bytes.data() + at, sizeof floats);
    r.x = floats[0], r.y = floats[1], r.z = floats[2], r.u = floats[3], r.v = floats[4];
    r.energy = floats[5], r.weight = floats[6];
    std::memcpy(&r.pdg, bytes.data() + at + 28, 4);
    EXPECT_TRUE(bytes[at + 32] == 0 || bytes[at + 32] == 1);
    EXPECT_TRUE(bytes[at + 33] == 0 || bytes[at + 33] == 1);
    r.negative_w = bytes[at + 32] == 1;
    r.first = bytes[at + 33] == 1;
    records.push_back(r);
  }
  EXPECT_EQ(bytes.size() % RECORD, 0u);
  return records;
}

std::vector<topas_record> decode_ascii_records(const std::string& text) {
  std::vector<topas_record> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    topas_record r{};
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string field;
    while (fields >> field) f.push_back(field);
    EXPECT_EQ(f.size(), 10u) << line;
    if (f.size() != 10) break;
    float* floats[] = {&r.x, &r.y, &r.z, &r.u, &r.v, &r.energy, &r.weight};
    for (int k = 0; k < 7; ++k) *floats[k] = std::strtof(f[k].c_str(), nullptr);
    r.pdg = std::atoi(f[7].c_str());
    EXPECT_TRUE(f[8] == "0" || f[8] == "1");
    EXPECT_TRUE(f[9] == "0" || f[9] == "1");
    r.negative_w = f[8] == "1";
    r.first = f[9] == "1";
    records.push_back(r);
  }
  return records;
}

// ---- IAEA columns ------------------------------------------------------------------------------

// One particle as the columns give it.
struct iaea_particle {
  int32_t type;
  float energy, weight, x, y, z, u, v, w;
  int32_t history;
};

void expect_particle(const particle_columns& t, std::size_t i, const iaea_particle& p) {
  SCOPED_TRACE("particle " + std::to_string(i));
  EXPECT_EQ(t.type[i], p.type);
  EXPECT_EQ(t.history[i], p.history);
  EXPECT_EQ(bits_of(t.energy[i]), bits_of(p.energy));
  EXPECT_EQ(bits_of(t.weight[i]), bits_of(p.weight));
  EXPECT_EQ(bits_of(t.x[i]), bits_of(p.x));
  EXPECT_EQ(bits_of(t.y[i]), bits_of(p.y));
  EXPECT_EQ(bits_of(t.z[i]), bits_of(p.z));
  EXPECT_EQ(bits_of(t.u[i]), bits_of(p.u));
  EXPECT_EQ(bits_of(t.v[i]), bits_of(p.v));
  EXPECT_EQ(bits_of(t.w[i]), bits_of(p.w));
}

// The IAEA particle of a TOPAS record of a kept type, with history status `history`.
iaea_particle mapped(const topas_record& r, int32_t type, int32_t history) {
  return {type,   r.energy, r.weight, r.x, r.y, r.z, r.u, r.v, rebuilt_w(r.u, r.v, r.negative_w),
          history};
}

// A record of each kept kind and the cosine's signs, and one history start in three.
std::vector<topas_record> sample_records(int n) {
  const int32_t pdgs[] = {22, 11, -11, 2112, 2212};
  std::vector<topas_record> records;
  for (int i = 0; i < n; ++i) {
    const float u = 0.6f * std::sin(0.37f * i), v = -0.7f * std::cos(0.91f * i);
    records.push_back({1.5f * i - 20.0f, 0.25f - 0.125f * i, 100.0f + i / 7.0f, u, v,
                       0.01f + 1.7f * (i % 13), 1.0f / (1 + i % 4), pdgs[i % 5], i % 2 == 1,
                       i % 3 == 0});
  }
  return records;
}

// Reads every particle of an opened reader in calls of `block` particles.
particle_columns read_all(topas_codec::reader& reader, int64_t block) {
  const int n_long = reader.layout().n_extra_long;
  particle_columns all(0);
  std::vector<int32_t> longs;
  for (;;) {
    particle_columns part(block, 0, n_long);
    iaea_columns columns = part.view();
    int64_t n_read = -1;
    const int32_t result = reader.read(block, columns, &n_read);
    EXPECT_NE(result, topas_codec::FAILED) << reader.message();
    for (int64_t i = 0; i < n_read; ++i) {
      const auto k = static_cast<std::size_t>(i);
      all.type.push_back(part.type[k]), all.history.push_back(part.history[k]);
      all.energy.push_back(part.energy[k]), all.weight.push_back(part.weight[k]);
      all.x.push_back(part.x[k]), all.y.push_back(part.y[k]), all.z.push_back(part.z[k]);
      all.u.push_back(part.u[k]), all.v.push_back(part.v[k]), all.w.push_back(part.w[k]);
      for (int e = 0; e < n_long; ++e) all.extra_longs.push_back(part.extra_longs[k * n_long + e]);
    }
    if (result != topas_codec::DONE) break;
  }
  return all;
}

struct opened {
  scratch_dir dir;
  topas_codec::reader reader;
  int32_t result = topas_codec::FAILED;
  opened(const std::string& header, const std::string& particles) {
    write_file(dir.file("p.header"), header);
    write_file(dir.file("p.phsp"), particles);
    result = reader.open(dir.file("p.header"), dir.file("p.phsp"));
  }
};

void expect_plain_layout(const iaea_header_info& layout, int n_extra_long) {
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    EXPECT_EQ(layout.stored[k], 1);
    EXPECT_EQ(layout.constant[k], IAEA_NO_CONSTANT);
  }
  EXPECT_EQ(layout.n_extra_float, 0);
  EXPECT_EQ(layout.n_extra_long, n_extra_long);
  if (n_extra_long == 1) {
    EXPECT_EQ(layout.extralong_type[0], IAEA_INCREMENTAL_HISTORY_NUMBER);
  }
  EXPECT_EQ(layout.record_length, 29 + 4 * n_extra_long);
}

// ---- Binary: the default columns found among further ones -------------------------------------

struct column_case {
  std::string name;
  std::vector<binary_column> columns;
};

class binary_columns : public ::testing::TestWithParam<column_case> {};

TEST_P(binary_columns, every_default_column_is_found_and_the_others_skipped) {
  const std::vector<topas_record> records = sample_records(23);
  const std::vector<binary_column>& columns = GetParam().columns;
  opened file(binary_header(ORIGINAL_HISTORIES, 23, columns),
              encode_binary_records(records, columns));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  EXPECT_EQ(file.reader.file_form(), form::binary);
  const iaea_header_info& layout = file.reader.layout();
  expect_plain_layout(layout, 0);
  EXPECT_EQ(layout.orig_histories, ORIGINAL_HISTORIES);
  EXPECT_EQ(layout.n_particles, 23);
  const int64_t per_type[] = {5, 5, 5, 4, 4};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(layout.particle_count[t], per_type[t]);
  const particle_columns table = read_all(file.reader, 5);
  ASSERT_EQ(table.type.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    expect_particle(table, i,
                    mapped(records[i], static_cast<int32_t>(i % 5) + 1, records[i].first ? 1 : 0));
  EXPECT_EQ(file.reader.losses().columns_unused,
            static_cast<int64_t>(columns.size()) - DEFAULT_COUNT);
  EXPECT_EQ(file.reader.losses().particles_skipped, 0);
  EXPECT_EQ(file.reader.losses().histories_merged, 0);
}

std::vector<binary_column> with_further(const std::vector<std::pair<int, binary_column>>& at) {
  std::vector<binary_column> columns = default_columns();
  for (auto place = at.rbegin(); place != at.rend(); ++place)
    columns.insert(columns.begin() + place->first, place->second);
  return columns;
}

INSTANTIATE_TEST_SUITE_P(
    topas_codec, binary_columns,
    ::testing::Values(column_case{"defaults only", default_columns()},
                      column_case{"before", with_further({{0, {-1, "f8", "Time of Flight [ns]"}},
                                                          {0, {-1, "i8", "Event ID"}}})},
                      column_case{
                          "between",
                          with_further({{3, {-1, "b1", "Flag to tell if Particle was Secondary"}},
                                        {7, {-1, "f8", "Charge"}},
                                        {9, {-1, "i4", "Track ID"}}})},
                      column_case{"after", with_further({{10, {-1, "i8", "Seed Part 1"}},
                                                         {10, {-1, "b1", "Some Flag"}},
                                                         {10, {-1, "f8", "Vertex Energy [MeV]"}}})},
                      column_case{"shuffled",
                                  [] {
                                    std::vector<binary_column> c = default_columns();
                                    std::swap(c[0], c[9]);
                                    std::swap(c[3], c[7]);
                                    c.insert(c.begin() + 5, {-1, "f4", "Time [ns]"});
                                    return c;
                                  }()}),
    case_name<column_case>);

// ---- Empty histories and skipped codes ---------------------------------------------------------

// A record of weight -N for N empty histories.
topas_record empty_histories(int n) { return {0, 0, 0, 0, 0, 0, -static_cast<float>(n), 0, 0, 0}; }
topas_record with_pdg(topas_record r, int32_t pdg, bool first) {
  r.pdg = pdg;
  r.first = first;
  return r;
}

TEST(topas_codec, empty_histories_pass_to_the_next_particle_as_incremental_history_numbers) {
  const std::vector<topas_record> base = sample_records(8);
  const std::vector<topas_record> records = {
      with_pdg(base[0], 22, true),            // kept: 1
      with_pdg(base[1], 11, false),           // kept: 0
      empty_histories(3),                     // 3 waiting
      with_pdg(base[2], PDG_DEUTERON, true),  // skipped: 4 waiting
      with_pdg(base[3], -11, true),           // kept: 5
      with_pdg(base[4], PDG_PI_PLUS, false),  // skipped
      with_pdg(base[5], 2212, false),         // kept: 0
      empty_histories(2),                     // 2 waiting
      with_pdg(base[6], 2112, true),          // kept: 3
      with_pdg(base[7], PDG_DEUTERON, true),  // skipped: 1 waiting
      empty_histories(1),                     // 2 waiting, no particle after
  };
  const std::vector<binary_column> columns = default_columns();
  // The header counts the records that are particles.
  opened file(binary_header(40, 8, columns), encode_binary_records(records, columns));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  const iaea_header_info& layout = file.reader.layout();
  expect_plain_layout(layout, 1);
  EXPECT_EQ(layout.orig_histories, 40);
  EXPECT_EQ(layout.n_particles, 5);
  const particle_columns table = read_all(file.reader, 2);
  ASSERT_EQ(table.type.size(), 5u);
  const int32_t histories[] = {1, 0, 5, 0, 3};
  const std::size_t source[] = {0, 1, 4, 6, 8};
  const int32_t types[] = {1, 2, 3, 5, 4};
  for (std::size_t i = 0; i < 5; ++i) {
    expect_particle(table, i, mapped(records[source[i]], types[i], histories[i]));
    EXPECT_EQ(table.extra_longs[i], histories[i]);
  }
  const topas_codec::loss_report& losses = file.reader.losses();
  EXPECT_EQ(losses.particles_skipped, 3);
  EXPECT_EQ(losses.skipped_pdg_codes,
            (std::map<int32_t, int64_t>{{PDG_PI_PLUS, 1}, {PDG_DEUTERON, 2}}));
  EXPECT_TRUE(losses.skipped_type_codes.empty());
  EXPECT_EQ(losses.empty_history_records, 3);
  EXPECT_EQ(losses.empty_histories, 6);
  EXPECT_EQ(losses.histories_after_last_particle, 2);
  EXPECT_EQ(losses.histories_merged, 0);
}

TEST(topas_codec, the_scored_count_may_include_the_empty_history_records) {
  std::vector<topas_record> records = sample_records(3);
  records.insert(records.begin() + 1, empty_histories(4));
  const std::vector<binary_column> columns = default_columns();
  opened file(binary_header(9, 4, columns), encode_binary_records(records, columns));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  EXPECT_EQ(file.reader.layout().n_particles, 3);
  EXPECT_EQ(file.reader.layout().n_extra_long, 1);
}

TEST(topas_codec, without_empty_histories_skipped_history_starts_pass_on_and_are_merged) {
  const std::vector<topas_record> base = sample_records(5);
  const std::vector<topas_record> records = {
      with_pdg(base[0], PDG_DEUTERON, true),  // 1 waiting
      with_pdg(base[1], 22, false),           // kept: begins the waiting history
      with_pdg(base[2], PDG_PI_PLUS, true),   // 1 waiting
      with_pdg(base[3], PDG_PI_PLUS, true),   // 2 waiting
      with_pdg(base[4], 11, true),            // kept: 3 would begin, 1 does
  };
  const std::vector<binary_column> columns = default_columns();
  opened file(binary_header(5, 5, columns), encode_binary_records(records, columns));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  expect_plain_layout(file.reader.layout(), 0);
  EXPECT_EQ(file.reader.layout().n_particles, 2);
  const particle_columns table = read_all(file.reader, 100);
  ASSERT_EQ(table.type.size(), 2u);
  expect_particle(table, 0, mapped(records[1], 1, 1));
  expect_particle(table, 1, mapped(records[4], 2, 1));
  EXPECT_EQ(file.reader.losses().histories_merged, 2);
  EXPECT_EQ(file.reader.losses().particles_skipped, 3);
  EXPECT_EQ(file.reader.losses().histories_after_last_particle, 0);
}

TEST(topas_codec, a_direction_off_the_unit_circle_is_rescaled_as_an_iaea_read_does) {
  std::vector<topas_record> records = sample_records(2);
  records[1].u = 0.8f, records[1].v = 0.7f;
  const std::vector<binary_column> columns = default_columns();
  opened file(binary_header(2, 2, columns), encode_binary_records(records, columns));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  const particle_columns table = read_all(file.reader, 10);
  ASSERT_EQ(table.type.size(), 2u);
  // Scaled back onto the unit circle by the float length of the direction, as an IAEA read does.
  const double s = static_cast<double>(0.8f) * 0.8f + static_cast<double>(0.7f) * 0.7f;
  const float r = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(s))));
  EXPECT_EQ(bits_of(table.u[1]), bits_of(0.8f / r));
  EXPECT_EQ(bits_of(table.v[1]), bits_of(0.7f / r));
  EXPECT_EQ(table.w[1], 0.0f);
  EXPECT_EQ(file.reader.losses().directions_rescaled, 1);
}

TEST(topas_codec, directions_come_out_as_an_iaea_read_of_the_same_cosines_gives_them) {
  // Directions on, inside and beyond the unit circle, either sign of w.
  std::vector<topas_record> records = sample_records(64);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const float angle = 0.1f * static_cast<float>(i);
    const float length = 0.9f + 0.004f * static_cast<float>(i);
    records[i].u = length * std::cos(angle);
    records[i].v = length * std::sin(angle);
  }
  const std::vector<binary_column> columns = default_columns();
  opened file(binary_header(64, 64, columns), encode_binary_records(records, columns));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  const particle_columns topas = read_all(file.reader, 64);
  ASSERT_EQ(topas.type.size(), records.size());

  // The same cosines through an IAEA phase space of the library.
  const int64_t n = static_cast<int64_t>(records.size());
  particle_columns in(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    in.type[i] = topas.type[i], in.energy[i] = records[i].energy, in.weight[i] = 1;
    in.u[i] = records[i].u, in.v[i] = records[i].v, in.w[i] = records[i].negative_w ? -1 : 1;
  }
  const std::string base = file.dir.file("same");
  const opening written = open_source(base, WRITE);
  ASSERT_EQ(written.result, IAEA_NEW_WRITE_INDEX);
  const int32_t no_extras = 0;
  iaea_set_extra_numbers(&written.id, &no_extras, &no_extras);
  int64_t histories = n;
  iaea_set_total_original_particles(&written.id, &histories);
  int64_t count = 0;
  int32_t result = -7;
  iaea_columns write_columns = in.view();
  write_columns.history = nullptr;
  iaea_write_columns(&written.id, &n, &write_columns, &count, &result);
  ASSERT_EQ(result, IAEA_COLUMNS_DONE);
  ASSERT_EQ(destroy(written.id), IAEA_CLOSED);
  const opening reading = open_source(base, READ);
  ASSERT_GE(reading.result, 0);
  particle_columns out(records.size());
  iaea_columns read_columns = out.view();
  iaea_read_columns(&reading.id, &n, &read_columns, &count, &result);
  ASSERT_EQ(result, IAEA_COLUMNS_DONE);
  ASSERT_EQ(destroy(reading.id), IAEA_CLOSED);
  EXPECT_EQ(bits_of(topas.u), bits_of(out.u));
  EXPECT_EQ(bits_of(topas.v), bits_of(out.v));
  EXPECT_EQ(bits_of(topas.w), bits_of(out.w));
  EXPECT_GT(file.reader.losses().directions_rescaled, 0);
}

// ---- ASCII -------------------------------------------------------------------------------------

TEST(topas_codec, ascii_particles_read_as_the_binary_ones) {
  std::vector<topas_record> records = sample_records(12);
  records[4].pdg = PDG_DEUTERON;  // skipped: its history passes to particle 5
  records[4].first = true;
  records[5].first = false;
  std::string lines;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i == 6) lines += "  " + ascii_line(empty_histories(2), 2);  // particle 6 begins 2 + 1
    lines += ascii_line(records[i], 2);
  }
  lines += "\n";  // a blank line at the end is passed over
  opened file(ascii_header(77, 12, {"Time [ns]", "Event ID"}), lines);
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  EXPECT_EQ(file.reader.file_form(), form::ascii);
  expect_plain_layout(file.reader.layout(), 1);
  EXPECT_EQ(file.reader.layout().orig_histories, 77);
  EXPECT_EQ(file.reader.layout().n_particles, 11);
  const particle_columns table = read_all(file.reader, 4);
  ASSERT_EQ(table.type.size(), 11u);
  for (std::size_t i = 0, k = 0; i < records.size(); ++i) {
    if (i == 4) continue;
    const int32_t history = i == 6 ? 3 : records[i].first || i == 5 ? 1 : 0;
    EXPECT_EQ(table.extra_longs[k], history);
    expect_particle(table, k++, mapped(records[i], static_cast<int32_t>(i % 5) + 1, history));
  }
  EXPECT_EQ(file.reader.losses().columns_unused, 2);
  EXPECT_EQ(file.reader.losses().empty_histories, 2);
  EXPECT_EQ(file.reader.losses().skipped_pdg_codes,
            (std::map<int32_t, int64_t>{{PDG_DEUTERON, 1}}));
}

// ---- Limited -----------------------------------------------------------------------------------

TEST(topas_codec, limited_records_read_as_an_iaea_reader_reads_them) {
  const std::vector<limited_record> records = {
      {1, -1.25f, 1, 2, 3, 0.6f, 0.0f, 1.0f},     // photon, new history
      {-2, 0.5f, -1, -2, -3, 0.0f, -0.8f, 0.5f},  // electron, negative w
      {7, -3.0f, 0, 0, 0, 0.1f, 0.1f, 1.0f},      // type 7: skipped, its history passes on
      {-5, 100.0f, 4, 5, 6, -0.3f, 0.4f, 2.0f},   // proton, negative w, begins the history
      {3, -0.0f, 9, 9, 9, 0.0f, 0.0f, 0.25f},     // positron, -0 starts nothing
  };
  opened file(limited_header(1000, 5), encode_limited(records));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  EXPECT_EQ(file.reader.file_form(), form::limited);
  EXPECT_EQ(file.reader.title(), "A beam of\nmany kinds");
  expect_plain_layout(file.reader.layout(), 0);
  EXPECT_EQ(file.reader.layout().orig_histories, 1000);
  EXPECT_EQ(file.reader.layout().n_particles, 4);
  const particle_columns table = read_all(file.reader, 3);
  ASSERT_EQ(table.type.size(), 4u);
  const std::size_t source[] = {0, 1, 3, 4};
  const int32_t histories[] = {1, 0, 1, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const limited_record& r = records[source[i]];
    const int type = r.type_byte < 0 ? -r.type_byte : r.type_byte;
    expect_particle(table, i,
                    {type, std::fabs(r.signed_energy), r.weight, r.x, r.y, r.z, r.u, r.v,
                     rebuilt_w(r.u, r.v, r.type_byte < 0), histories[i]});
  }
  EXPECT_EQ(file.reader.losses().skipped_type_codes, (std::map<int32_t, int64_t>{{7, 1}}));
  EXPECT_TRUE(file.reader.losses().skipped_pdg_codes.empty());
}

TEST(topas_codec, a_limited_header_without_a_particle_count_takes_the_files) {
  std::string header = limited_header(10, 2);
  header.replace(header.find("$PARTICLES:\n2\n"), 14, "");
  opened file(header, encode_limited({{1, -1, 0, 0, 0, 0, 0, 1}, {2, 1, 0, 0, 0, 0, 0, 1}}));
  ASSERT_EQ(file.result, topas_codec::DONE) << file.reader.message();
  EXPECT_EQ(file.reader.layout().n_particles, 2);
  EXPECT_EQ(file.reader.layout().particle_count[0], 1);
  EXPECT_EQ(file.reader.layout().particle_count[1], 1);
}

// ---- Refusals ----------------------------------------------------------------------------------

struct refusal_case {
  std::string name;
  std::string header;
  std::string particles;
  std::string message;  // a part of the refusal's message
};

class refusals : public ::testing::TestWithParam<refusal_case> {};

TEST_P(refusals, are_clear) {
  opened file(GetParam().header, GetParam().particles);
  EXPECT_EQ(file.result, topas_codec::FAILED);
  EXPECT_NE(file.reader.message().find(GetParam().message), std::string::npos)
      << file.reader.message();
  int64_t n_read = -1;
  particle_columns table(4);
  EXPECT_EQ(file.reader.read(4, table.view(), &n_read), topas_codec::FAILED);
  EXPECT_EQ(n_read, 0);
}

std::string records_of(int n) {
  return encode_binary_records(sample_records(n), default_columns());
}
std::string lines_of(int n) {
  std::string text;
  for (const topas_record& r : sample_records(n)) text += ascii_line(r, 0);
  return text;
}
std::string header_with(const std::string& from, const std::string& to) {
  std::string text = binary_header(10, 3, default_columns());
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::vector<refusal_case> refusal_cases() {
  std::vector<binary_column> unknown = default_columns();
  unknown.insert(unknown.begin() + 2, {-1, "x4", "Mystery"});
  std::vector<binary_column> missing = default_columns();
  missing.erase(missing.begin() + 6);
  std::vector<binary_column> retyped = default_columns();
  retyped[5].type = "f8";
  std::vector<topas_record> negative_energy = sample_records(3);
  negative_energy[2].energy = -1.0f;
  std::vector<topas_record> fractional = sample_records(3);
  fractional[1].weight = -2.5f;
  const std::string ascii = ascii_header(10, 3, {});
  std::string cut = lines_of(3);
  cut.resize(cut.size() - 6);
  return {
      {"wrong first line", "TOPAS Binary Phase Space \n" + binary_header(10, 3, default_columns()),
       records_of(3), "begins with"},
      {"empty header", "", records_of(3), "begins with"},
      {"unknown column type", binary_header(10, 3, unknown), records_of(3), "unknown type 'x4'"},
      {"missing column", binary_header(10, 3, missing), records_of(3), "no column 'Weight'"},
      {"default column of another type", binary_header(10, 3, retyped), records_of(3),
       "'Energy [MeV]' as f8, not f4"},
      {"bytes per particle that disagree", binary_header(10, 3, default_columns(), 36),
       records_of(3), "36 bytes per particle, but its columns take 34"},
      {"no original histories", header_with("Number of Original Histories: 10\n", ""),
       records_of(3), "no line 'Number of Original Histories: N'"},
      {"a count that is no number", header_with("Scored Particles: 3", "Scored Particles: 3x"),
       records_of(3), "does not end in a count"},
      {"no column list", header_with("Byte order of each record is as follows:", "Bytes:"),
       records_of(3), "no line 'Byte order"},
      {"particle file cut inside a record", binary_header(10, 3, default_columns()),
       records_of(3).substr(0, 100), "not a whole number of 34-byte records"},
      {"fewer records than scored", binary_header(10, 3, default_columns()), records_of(2),
       "holds 2 records, but the header counts 3"},
      {"more records than scored", binary_header(10, 3, default_columns()), records_of(4),
       "holds 4 records, but the header counts 3"},
      {"negative energy", binary_header(10, 3, default_columns()),
       encode_binary_records(negative_energy, default_columns()),
       "record 3 of the particle file: the energy -1 is negative"},
      {"fractional negative weight", binary_header(10, 3, default_columns()),
       encode_binary_records(fractional, default_columns()),
       "record 2 of the particle file: the weight -2.5 is neither"},
      {"more empty histories than an incremental history number holds",
       binary_header(10, 3, default_columns()),
       encode_binary_records(
           {empty_histories(1 << 30), empty_histories(1 << 30), sample_records(1)[0]},
           default_columns()),
       "begins 2147483649 histories, more than an incremental history number holds"},
      {"ascii wrong first line", "TOPAS ascii Phase Space\n" + ascii.substr(ascii.find('\n') + 1),
       lines_of(3), "begins with"},
      {"ascii line cut short", ascii, cut,
       "line 3 of the particle file: 8 fields where the header lists 10"},
      {"ascii too many fields", ascii, lines_of(2) + "1 2 3 4 5 6 7 22 0 1 8\n",
       "line 3 of the particle file: more than the 10 fields"},
      {"ascii not a number", ascii, lines_of(1) + "1 2 3 0.1 0.2 abc 1 22 0 1\n" + lines_of(1),
       "line 2 of the particle file: field 6 (Energy [MeV]) 'abc' is not a number"},
      {"ascii pdg code with a point", ascii, lines_of(2) + "1 2 3 0.1 0.2 1 1 22.0 0 1\n",
       "line 3 of the particle file: field 8 (Particle Type (in PDG Format)) '22.0' is not an "
       "integer"},
      {"ascii fewer lines than scored", ascii, lines_of(2), "holds 2 lines of particles"},
      {"ascii column numbers out of order",
       [ascii] {
         std::string text = ascii;
         text.replace(text.find(" 2: "), 4, " 3: ");
         return text;
       }(),
       lines_of(3), "numbers a column 3 where column 2 is due"},
      {"limited record length", limited_header(10, 3, 33), std::string(99, '\0'),
       "records of 33 bytes"},
      {"limited extras", limited_header(10, 3, 29, 1, 0), std::string(87, '\0'),
       "1 extra floats and 0 extra longs"},
      {"limited particles that disagree", limited_header(10, 4),
       encode_limited({{1, 1, 0, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 0, 0, 1}}),
       "holds 2 records, but the header counts 4"},
      {"limited file cut inside a record", limited_header(10, 2), std::string(40, '\0'),
       "not a whole number of 29-byte records"},
      {"limited without original histories",
       [] {
         std::string text = limited_header(10, 1);
         text.replace(text.find("$ORIG_HISTORIES:\n10\n"), 20, "");
         return text;
       }(),
       encode_limited({{1, 1, 0, 0, 0, 0, 0, 1}}), "no $ORIG_HISTORIES"},
  };
}

INSTANTIATE_TEST_SUITE_P(topas_codec, refusals, ::testing::ValuesIn(refusal_cases()),
                         case_name<refusal_case>);

TEST(topas_codec, missing_files_are_refused_with_their_names) {
  scratch_dir dir;
  topas_codec::reader reader;
  EXPECT_EQ(reader.open(dir.file("none.header"), dir.file("none.phsp")), topas_codec::FAILED);
  EXPECT_NE(reader.message().find("none.header"), std::string::npos) << reader.message();
  write_file(dir.file("p.header"), binary_header(1, 0, default_columns()));
  topas_codec::reader other;
  EXPECT_EQ(other.open(dir.file("p.header"), dir.file("none.phsp")), topas_codec::FAILED);
  EXPECT_NE(other.message().find("none.phsp"), std::string::npos) << other.message();
}

// ---- Writing and round trips -------------------------------------------------------------------

iaea_header_info all_stored() {
  iaea_header_info layout{};
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    layout.stored[k] = 1;
    layout.constant[k] = IAEA_NO_CONSTANT;
  }
  return layout;
}

// Particles as an IAEA read gives them: w rebuilt from u and v, histories 0 or 1, values that
// test the text form (tiny, huge, negative zero, subnormal).
particle_columns iaea_sample(std::size_t n) {
  particle_columns t(n);
  const float awkward[] = {1e-45f, -0.0f, 3.4028235e38f, 0.1f, 1.0f / 3, -123456.79f, 7e-39f};
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<float>(i);
    t.type[i] = static_cast<int32_t>(i % 5) + 1;
    t.history[i] = i % 4 == 0 ? 1 : 0;
    t.energy[i] = i % 9 == 0 ? 0.0f : 0.001f * k + 1.0f / (k + 3);
    t.weight[i] = i % 11 == 0 ? 0.0f : 1.0f + 0.5f * static_cast<float>(i % 3);
    t.x[i] = awkward[i % 7];
    t.y[i] = -0.3f * k;
    t.z[i] = std::ldexp(1.0f + k / 1024, static_cast<int>(i % 40) - 20);
    t.u[i] = 0.577f * std::sin(k);
    t.v[i] = 0.577f * std::cos(1.3f * k);
    t.w[i] = rebuilt_w(t.u[i], t.v[i], i % 3 == 1);
  }
  return t;
}

class round_trips : public ::testing::TestWithParam<form> {};

TEST_P(round_trips, columns_come_back_bit_for_bit_and_the_files_say_what_was_written) {
  const form written = GetParam();
  constexpr std::size_t N = 1000;
  particle_columns in = iaea_sample(N);
  scratch_dir dir;
  topas_codec::writer writer;
  ASSERT_EQ(writer.create(dir.file("r.header"), dir.file("r.phsp"), written, all_stored(),
                          ORIGINAL_HISTORIES),
            topas_codec::DONE)
      << writer.message();
  iaea_columns columns = in.view();
  ASSERT_EQ(writer.write(300, columns), topas_codec::DONE) << writer.message();
  for (auto* c : {&columns.energy, &columns.weight, &columns.x, &columns.y, &columns.z, &columns.u,
                  &columns.v, &columns.w})
    *c += 300;
  columns.type += 300, columns.history += 300;
  ASSERT_EQ(writer.write(N - 300, columns), topas_codec::DONE) << writer.message();
  ASSERT_EQ(writer.close(), topas_codec::DONE) << writer.message();

  // The files, as the tests' decoder sees them.
  decoded_header header = decode_header(read_file(dir.file("r.header")));
  const std::string particles = read_file(dir.file("r.phsp"));
  const std::vector<topas_record> records =
      written == form::binary ? decode_binary_records(particles) : decode_ascii_records(particles);
  ASSERT_EQ(records.size(), N);
  int64_t histories = 0, count[5] = {};
  float low[5], high[5];
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const topas_record& r = records[i];
    EXPECT_EQ(r.pdg, topas_codec::pdg_of_iaea_type(in.type[i]));
    EXPECT_EQ(bits_of(r.energy), bits_of(in.energy[i]));
    EXPECT_EQ(bits_of(r.weight), bits_of(in.weight[i]));
    EXPECT_EQ(bits_of(r.x), bits_of(in.x[i]));
    EXPECT_EQ(bits_of(r.y), bits_of(in.y[i]));
    EXPECT_EQ(bits_of(r.z), bits_of(in.z[i]));
    EXPECT_EQ(bits_of(r.u), bits_of(in.u[i]));
    EXPECT_EQ(bits_of(r.v), bits_of(in.v[i]));
    EXPECT_EQ(r.negative_w, in.w[i] < 0);
    EXPECT_EQ(r.first, in.history[i] == 1);
    histories += in.history[i];
    const int t = in.type[i] - 1;
    if (count[t] == 0 || in.energy[i] < low[t]) low[t] = in.energy[i];
    if (count[t] == 0 || in.energy[i] > high[t]) high[t] = in.energy[i];
    ++count[t];
  }
  EXPECT_EQ(header.first_line,
            written == form::binary ? "TOPAS Binary Phase Space" : "TOPAS ASCII Phase Space");
  std::map<std::string, std::string> expected = {
      {"Number of Original Histories", std::to_string(ORIGINAL_HISTORIES)},
      {"Number of Original Histories that Reached Phase Space", std::to_string(histories)},
      {"Number of Scored Particles", std::to_string(N)}};
  if (written == form::binary) expected["Number of Bytes per Particle"] = "34";
  const char* kinds[] = {"gamma", "e-", "e+", "neutron", "proton"};
  for (int t = 0; t < 5; ++t) {
    expected[std::string("Number of ") + kinds[t]] = std::to_string(count[t]);
    const std::string min_line =
        header.values[std::string("Minimum Kinetic Energy of ") + kinds[t]];
    const std::string max_line =
        header.values[std::string("Maximum Kinetic Energy of ") + kinds[t]];
    EXPECT_EQ(std::strtof(min_line.c_str(), nullptr), low[t]) << min_line;
    EXPECT_EQ(std::strtof(max_line.c_str(), nullptr), high[t]) << max_line;
    EXPECT_EQ(min_line.substr(min_line.size() - 4), " MeV");
  }
  for (const auto& [key, value] : expected) EXPECT_EQ(header.values.at(key), value) << key;
  std::vector<std::string> expected_columns;
  for (int d = 0; d < DEFAULT_COUNT; ++d) {
    char line[200];
    if (written == form::binary)
      std::snprintf(line, sizeof line, "%s: %s", DEFAULT_TYPES[d], DEFAULT_NAMES[d]);
    else
      std::snprintf(line, sizeof line, "%2d: %s", d + 1, DEFAULT_NAMES[d]);
    expected_columns.push_back(line);
  }
  EXPECT_EQ(header.columns, expected_columns);

  // And read back through the codec.
  topas_codec::reader reader;
  ASSERT_EQ(reader.open(dir.file("r.header"), dir.file("r.phsp")), topas_codec::DONE)
      << reader.message();
  expect_plain_layout(reader.layout(), 0);
  EXPECT_EQ(reader.layout().orig_histories, ORIGINAL_HISTORIES);
  EXPECT_EQ(reader.layout().n_particles, static_cast<int64_t>(N));
  const particle_columns out = read_all(reader, 333);
  ASSERT_EQ(out.type.size(), N);
  for (std::size_t i = 0; i < N; ++i)
    expect_particle(out, i,
                    {in.type[i], in.energy[i], in.weight[i], in.x[i], in.y[i], in.z[i], in.u[i],
                     in.v[i], in.w[i], in.history[i]});
  EXPECT_EQ(writer.losses().extra_floats_dropped, 0);
  EXPECT_EQ(writer.losses().histories_merged, 0);
}

INSTANTIATE_TEST_SUITE_P(topas_codec, round_trips, ::testing::Values(form::binary, form::ascii),
                         [](const ::testing::TestParamInfo<form>& info) {
                           return info.param == form::binary ? "binary" : "ascii";
                         });

TEST(topas_codec, the_writer_fills_in_constants_and_counts_what_it_drops) {
  particle_columns in = iaea_sample(6);
  in.history = {3, 0, 1, 0, 2, 0};
  iaea_header_info layout = all_stored();
  layout.stored[IAEA_Z] = 0, layout.constant[IAEA_Z] = 78.5f;
  layout.stored[IAEA_WEIGHT] = 0, layout.constant[IAEA_WEIGHT] = 0.75f;
  layout.n_extra_float = 2, layout.n_extra_long = 1;
  iaea_columns columns = in.view();
  columns.z = columns.weight = nullptr;
  scratch_dir dir;
  topas_codec::writer writer;
  ASSERT_EQ(writer.create(dir.file("c.header"), dir.file("c.phsp"), form::binary, layout, 9),
            topas_codec::DONE);
  ASSERT_EQ(writer.write(6, columns), topas_codec::DONE) << writer.message();
  ASSERT_EQ(writer.close(), topas_codec::DONE) << writer.message();
  const std::vector<topas_record> records = decode_binary_records(read_file(dir.file("c.phsp")));
  ASSERT_EQ(records.size(), 6u);
  for (const topas_record& r : records) {
    EXPECT_EQ(r.z, 78.5f);
    EXPECT_EQ(r.weight, 0.75f);
  }
  EXPECT_EQ(decode_header(read_file(dir.file("c.header")))
                .values["Number of Original Histories that Reached Phase Space"],
            "3");
  EXPECT_EQ(writer.losses().extra_floats_dropped, 12);
  EXPECT_EQ(writer.losses().extra_longs_dropped, 6);
  EXPECT_EQ(writer.losses().histories_merged, 3);
}

TEST(topas_codec, the_writer_refuses_particles_it_cannot_write_and_writes_nothing_of_the_call) {
  scratch_dir dir;
  topas_codec::writer writer;
  ASSERT_EQ(writer.create(dir.file("b.header"), dir.file("b.phsp"), form::ascii, all_stored(), 1),
            topas_codec::DONE);
  struct bad {
    std::string name;
    std::function<void(particle_columns&)> spoil;
    std::string message;
  };
  const bad cases[] = {
      {"type", [](particle_columns& t) { t.type[2] = 6; }, "particle 2 of the call: the type 6"},
      {"energy", [](particle_columns& t) { t.energy[1] = -1; }, "the energy is negative"},
      {"weight", [](particle_columns& t) { t.weight[3] = -2; }, "the weight is negative"},
      {"column", [](particle_columns& t) { t.u.clear(), t.u.shrink_to_fit(); }, "no u column"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    particle_columns t = iaea_sample(4);
    b.spoil(t);
    iaea_columns columns = t.view();
    if (t.u.empty()) columns.u = nullptr;
    EXPECT_EQ(writer.write(4, columns), topas_codec::FAILED);
    EXPECT_NE(writer.message().find(b.message), std::string::npos) << writer.message();
  }
  particle_columns good = iaea_sample(2);
  ASSERT_EQ(writer.write(2, good.view()), topas_codec::DONE) << writer.message();
  ASSERT_EQ(writer.close(), topas_codec::DONE) << writer.message();
  EXPECT_EQ(decode_ascii_records(read_file(dir.file("b.phsp"))).size(), 2u);
}

TEST(topas_codec, a_writer_that_cannot_create_its_files_says_why) {
  scratch_dir dir;
  topas_codec::writer writer;
  EXPECT_EQ(writer.create(dir.file("none/w.header"), dir.file("none/w.phsp"), form::binary,
                          all_stored(), 1),
            topas_codec::FAILED);
  EXPECT_EQ(writer.errno_value(), ENOENT);
  EXPECT_NE(writer.message().find("none/w.phsp"), std::string::npos) << writer.message();
  particle_columns t = iaea_sample(1);
  EXPECT_EQ(writer.write(1, t.view()), topas_codec::FAILED);
  EXPECT_EQ(writer.close(), topas_codec::FAILED);
}

// ---- Write faults ------------------------------------------------------------------------------

class write_faults : public ::testing::TestWithParam<form> {};

// Every counted file call of a write, failed in turn: the writer reports it, with the errno of the
// failure, and never claims success.
TEST_P(write_faults, every_failed_call_is_reported) {
  // Enough particles that the buffer goes to the file while particles are written, not only at
  // the close.
  constexpr std::size_t N = 150000;
  particle_columns in = iaea_sample(N);
  long long total_calls = -1;
  for (long long fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("call " + std::to_string(fail_at));
    scratch_dir dir;
    file_io::restart_faults(fail_at);
    topas_codec::writer writer;
    bool failed = false;
    ASSERT_EQ(writer.create(dir.file("f.header"), dir.file("f.phsp"), GetParam(), all_stored(), N),
              topas_codec::DONE);
    iaea_columns columns = in.view();
    if (writer.write(N, columns) != topas_codec::DONE) failed = true;
    if (writer.close() != topas_codec::DONE) failed = true;
    const long long counted = file_io::counted_calls();
    file_io::restart_faults(0);
    if (fail_at > counted) {
      EXPECT_FALSE(failed) << writer.message();
      total_calls = counted;
      break;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(writer.message().empty());
    EXPECT_TRUE(writer.errno_value() == ENOSPC || writer.errno_value() == EIO)
        << writer.errno_value();
  }
  // The particle file went out in more than one write, the header in one, and both were closed.
  EXPECT_GE(total_calls, 4);
}

INSTANTIATE_TEST_SUITE_P(topas_codec, write_faults, ::testing::Values(form::binary, form::ascii),
                         [](const ::testing::TestParamInfo<form>& info) {
                           return info.param == form::binary ? "binary" : "ascii";
                         });

}  // namespace
