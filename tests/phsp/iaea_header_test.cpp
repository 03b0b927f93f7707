// Tests of the phase-space header: record layout, statistics, and the .IAEAheader text both ways.
#include "iaea_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "statistics_bits.h"
#include "test_util.h"

namespace {

// The ends of the int64 range. The tests use them as starting values close to overflow and as the
// results expected once a counter or a converted number would pass the range: counts must stay at
// the limit rather than wrap round.
constexpr int64_t INT64_TOP = std::numeric_limits<int64_t>::max();
constexpr int64_t INT64_BOTTOM = std::numeric_limits<int64_t>::min();

// make_unique value-initializes the header before initialize_counters sets the statistics. That
// call leaves fields such as orig_histories and checksum alone, so tests rely on the zeroes from
// here: FreshHeaderWithoutParticles expects the zero-histories warning without ever setting
// orig_histories, and OperationsWithoutAFileRefuse relies on header_file being null.
std::unique_ptr<iaea_header_type> fresh_header() {
  auto header = std::make_unique<iaea_header_type>();
  header->initialize_counters();
  return header;
}

// Both read_header and write_header print exactly this text when orig_histories is 0. It is a
// warning: the tests that expect it also expect a result of 0. Console output is compared
// character by character, so the leading newline and space count.
const std::string zero_warning =
    "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n";

// What one call left behind. write_text fills all three members, while read_text leaves bytes
// empty because reading produces no file.
struct outcome {
  int result = 0;
  std::string console;  // standard output during the call
  std::string bytes;    // the header file afterwards
};

// Reads `text` as a header file into `header`.
outcome read_text(const std::string& text, iaea_header_type& header) {
  // The file exists just for this call, so header_file has to be opened, used and closed before
  // the function returns. The header itself belongs to the caller and keeps the values it read.
  scratch_dir dir;
  const std::string path = dir.file("in.IAEAheader");
  write_file(path, text);
  header.header_file = std::fopen(path.c_str(), "rb");
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns an outcome.
  EXPECT_NE(header.header_file, nullptr);
  outcome out;
  out.console = capture_stdout([&] { out.result = header.read_header(); });
  std::fclose(header.header_file);
  // The header outlives the stream, so the pointer is cleared once the stream is closed. A later
  // call that forgot to open a file then meets the null pointer that the operations refuse,
  // instead of a closed FILE.
  header.header_file = nullptr;
  return out;
}

// Writes `header` into a new file and returns that file's bytes.
outcome write_text(iaea_header_type& header) {
  scratch_dir dir;
  const std::string path = dir.file("out.IAEAheader");
  header.header_file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(header.header_file, nullptr);
  outcome out;
  out.console = capture_stdout([&] { out.result = header.write_header(); });
  // The stream is closed before read_file runs, because closing hands any bytes still buffered by
  // stdio to the file. Reading the file first could return a shorter text.
  std::fclose(header.header_file);
  header.header_file = nullptr;
  out.bytes = read_file(path);
  return out;
}

// Opening a source turns the mean energies read from a header back into weighted sums.
void weight_mean_energies(iaea_header_type& header) {
  // write_header divides sum_energy by sum_weight, while read_header stores the mean as it stands
  // in the file. With the example's photons, 1.667 times 1.5 gives 2.5005, which divides back to
  // 1.667; without this step the second file would show 1.667 / 1.5 = 1.111. A type with weight 0
  // ends up with sum 0.
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) header.sum_energy[t] *= header.sum_weight[t];
}

// One read-and-write cycle as a source opened for appending and closed again goes through it.
outcome cycle(const std::string& text) {
  // The returned result is that of the write; a failed read shows up only through the EXPECT
  // below. Every cycle starts from a fresh header, so nothing but the text itself can carry values
  // from one cycle to the next.
  auto header = fresh_header();
  const outcome read = read_text(text, *header);
  EXPECT_EQ(read.result, 0) << read.console;
  weight_mean_energies(*header);
  outcome written = write_text(*header);
  // Messages are joined in the order they were printed, reading first, so a caller can check the
  // warnings of both halves in one string.
  written.console = read.console + written.console;
  return written;
}

// `text` with the lines of block `keyword` (after its name line, up to the next "$") replaced.
std::string with_block(const std::string& text, const std::string& keyword,
                       const std::string& lines) {
  // The name line must be bare, with a plain newline right after the colon. A text with CR LF line
  // ends or with words after the colon does not match, so such changes are made after with_block
  // or through replaced. The keyword has to be present.
  const std::string name = "$" + keyword + ":\n";
  const std::size_t start = text.find(name);
  EXPECT_NE(start, std::string::npos) << keyword;
  const std::size_t body = start + name.size();
  // The search starts at the newline that ends the name line itself. An empty block, whose next
  // line already begins with a dollar sign, is thus found as empty; starting at body would run on
  // and swallow the following block as well.
  std::size_t end = text.find("\n$", body - 1);
  // Adding 1 keeps the dollar sign in the tail but gives the newline before it to the replaced
  // part, so lines must end with its own newline. Comment lines standing between this block and
  // the next name line are replaced along with it.
  end = end == std::string::npos ? text.size() : end + 1;
  return text.substr(0, body) + lines + text.substr(end);
}

// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so to may contain from: turning each newline into
  // CR LF would otherwise find the same newline again for ever. from must not be empty, as an
  // empty string is found at every position. If from does not occur, the text comes back unchanged
  // and nothing is reported.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A record with all seven variables stored and everything else zero, including both extra counts.
// Its layout is 29 bytes long: 5 fixed bytes plus 4 for each of x, y, z, u, v and weight. w is
// flagged as stored but takes no bytes.
iaea_record_type stored_record() {
  iaea_record_type record{};
  record.x_stored = record.y_stored = record.z_stored = 1;
  record.u_stored = record.v_stored = record.w_stored = record.weight_stored = 1;
  return record;
}

// The header of the written example: index 1000, z constant at 80, one LATCH extra long, 100
// histories, and its three particles counted.
std::unique_ptr<iaea_header_type> example_header() {
  // The numbers many tests build on follow from here. Photons have weight 1.0 + 0.5 = 1.5 and
  // weighted energy 1.5 + 2.0 * 0.5 = 2.5, so the written mean is 1.667; the single electron has
  // weight 1 and energy 0.25. x runs from -1 to 0.5 and y from -0.25 to 0.75. Three records of 29
  // bytes make the checksum 87.
  auto header = fresh_header();
  header->iaea_index = 1000;
  std::strcpy(header->title, "PHASESPACE in IAEA format");
  iaea_record_type record = stored_record();
  record.z_stored = 0;
  record.z = 80.0f;
  record.n_extra_long = 1;
  header->set_record_contents(&record);
  // set_record_contents copies the number of extras but not their type codes, so the code of the
  // extra long is set by hand afterwards.
  header->extralong_type[0] = 2;
  // The records carry new_history 0, so counting them adds no histories. The number written as
  // ORIG_HISTORIES comes from this assignment alone.
  header->orig_histories = 100;
  const struct {
    int16_t type;
    float energy, weight, x, y;
  } particles[] = {
      {1, 1.5f, 1.0f, 0.5f, -0.25f}, {1, 2.0f, 0.5f, -1.0f, 0.75f}, {2, 0.25f, 1.0f, 0.0f, 0.0f}};
  for (const auto& p : particles) {
    record.particle = p.type;
    record.energy = p.energy;
    record.weight = p.weight;
    record.x = p.x;
    record.y = p.y;
    header->update_counters(&record);
  }
  return header;
}

// ---- Record layout -----------------------------------------------------------------------------

TEST(RecordLayout, LengthFollowsTheStoredVariablesAndExtras) {
  const struct {
    int32_t contents[9];
    int32_t length;
    int result;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 0, 0}, 29, 0},
      {{1, 1, 1, 1, 1, 1, 1, 0, 1}, 33, 0},
      {{1, 1, 0, 1, 1, 1, 1, 0, 1}, 29, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0},
      {{1, 1, 1, 1, 1, 0, 1, 0, 0}, 29, 0},    // w adds nothing, stored or not
      {{2, 1, 1, 1, 1, 1, 1, 0, 0}, 33, 0},    // an entry of 2 counts 8 bytes
      {{1, 1, 1, 1, 1, 1, 1, -1, 0}, 25, -1},  // a negative count describes no record
      {{1, 1, 1, 1, 1, 1, 1, 0, -1}, 25, -1},
      {{1, 1, 1, 1, 1, 1, 1, 10, 10}, 109, 0},
      {{0, 0, 0, 0, 0, 0, 0, -1, 0}, 1, -1},
      {{0, 0, 0, 0, 0, 0, 0, -1, -1}, -3, -1},
      {{-2, 0, 0, 0, 0, 0, 0, 0, 0}, -3, -1},
      {{1, 1, 1, 1, 1, 1, 1, 11, 0}, 73, -1},  // more extras than a record holds
      {{1, 1, 1, 1, 1, 1, 1, 0, 11}, 73, -1},
      {{INT32_MAX, INT32_MAX, 0, 0, 0, 0, 0, 0, 0}, INT32_MAX, -1},
      {{INT32_MIN, INT32_MIN, 0, 0, 0, 0, 0, 0, 0}, INT32_MIN, -1},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    std::memcpy(header->record_contents, c.contents, sizeof c.contents);
    iaea_record_type record = stored_record();
    int result = 0;
    const std::string console =
        capture_stdout([&] { result = header->get_record_contents(&record); });
    EXPECT_EQ(header->record_length, c.length) << c.contents[0] << " " << c.contents[7];
    EXPECT_EQ(result, c.result) << c.contents[0] << " " << c.contents[7];
    EXPECT_EQ(console, c.result == 0 ? "" : "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n");
  }
}

TEST(RecordLayout, GetRecordContentsGivesTheRecordTheHeaderLayout) {
  auto header = fresh_header();
  const int32_t contents[9] = {1, 0, 2, 1, -1, 0, 1, 3, 2};
  std::memcpy(header->record_contents, contents, sizeof contents);
  const float constants[7] = {11, 12, 13, 14, 15, 16, 17};
  std::memcpy(header->record_constant, constants, sizeof constants);
  iaea_record_type record = stored_record();
  record.x = 1.25f;
  record.u = 0.5f;
  record.weight = 3.0f;
  ASSERT_EQ(header->get_record_contents(&record), 0);
  const int32_t flags[7] = {record.x_stored, record.y_stored, record.z_stored,     record.u_stored,
                            record.v_stored, record.w_stored, record.weight_stored};
  const float values[7] = {record.x, record.y, record.z,     record.u,
                           record.v, record.w, record.weight};
  const int32_t expected_flags[7] = {1, 0, 0, 1, 0, 0, 1};
  const float expected_values[7] = {1.25f, 12, 13, 0.5f, 15, 16, 3.0f};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(flags[k], expected_flags[k]) << k;
    EXPECT_EQ(values[k], expected_values[k]) << k;
  }
  EXPECT_EQ(record.n_extra_float, 3);
  EXPECT_EQ(record.n_extra_long, 2);
  EXPECT_EQ(header->record_length, 5 + 4 * (1 + 0 + 2 + 1 - 1 + 1) + 4 * 3 + 4 * 2);
}

// A negative count becomes 0, and a count above 10 on either side drops both kinds: 11 floats with
// 1 long leave the record with 0 and 0. This guards the fixed extra arrays of a record even when
// the caller ignores the error result.
TEST(RecordLayout, NegativeOrOversizedExtraCountsGiveTheRecordNoExtras) {
  const struct {
    int32_t n_float, n_long;
    int16_t record_float, record_long;
  } cases[] = {{-1, -5, 0, 0}, {10, 10, 10, 10}, {11, 1, 0, 0}, {1, 11, 0, 0}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    auto header = fresh_header();
    for (int k = 0; k < 7; ++k) header->record_contents[k] = 1;
    header->record_contents[7] = c.n_float;
    header->record_contents[8] = c.n_long;
    iaea_record_type record = stored_record();
    // The record starts with 4 extras of each kind, so an expected 0 proves that the counts were
    // written and not merely left as they were.
    record.n_extra_float = 4;
    record.n_extra_long = 4;
    capture_stdout([&] { header->get_record_contents(&record); });
    EXPECT_EQ(record.n_extra_float, c.record_float) << c.n_float;
    EXPECT_EQ(record.n_extra_long, c.record_long) << c.n_long;
  }
}

// Here any flag above 0 counts as stored and is normalized: 5 becomes 1 and -1 becomes 0, unlike
// get_record_contents, which accepts only 1. Stored variables get the filler constant 32000, the
// others the record's own value. Negative extra counts become 0, so the last case is 5 + 4 * 5 =
// 25 bytes long.
TEST(RecordLayout, SetRecordContentsTakesTheRecordLayout) {
  const struct {
    int32_t flags[7];
    int16_t n_float, n_long;
    int32_t contents[9];
    float constants[7];
    int32_t length;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1},
       0,
       1,
       {1, 1, 1, 1, 1, 1, 1, 0, 1},
       {32000, 32000, 32000, 32000, 32000, 32000, 32000},
       33},
      {{1, 1, 0, 1, 1, 1, 1},
       0,
       1,
       {1, 1, 0, 1, 1, 1, 1, 0, 1},
       {32000, 32000, 80, 32000, 32000, 32000, 32000},
       29},
      {{0, 0, 0, 0, 0, 0, 0}, 2, 0, {0, 0, 0, 0, 0, 0, 0, 2, 0}, {1, 2, 80, 4, 5, 6, 7}, 13},
      {{5, -1, 1, 1, 1, 1, 1},
       -3,
       -2,
       {1, 0, 1, 1, 1, 1, 1, 0, 0},
       {32000, 2, 32000, 32000, 32000, 32000, 32000},
       25},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    // Codes set beforehand show that set_record_contents leaves the extra types alone; the checks
    // at the end of the loop expect 3 and 7 again.
    header->extrafloat_type[0] = 3;
    header->extralong_type[0] = 7;
    iaea_record_type record{};
    int32_t* flags[7] = {&record.x_stored, &record.y_stored, &record.z_stored,     &record.u_stored,
                         &record.v_stored, &record.w_stored, &record.weight_stored};
    float* values[7] = {&record.x, &record.y, &record.z,     &record.u,
                        &record.v, &record.w, &record.weight};
    const float record_values[7] = {1, 2, 80, 4, 5, 6, 7};
    for (int k = 0; k < 7; ++k) {
      *flags[k] = c.flags[k];
      *values[k] = record_values[k];
    }
    record.n_extra_float = c.n_float;
    record.n_extra_long = c.n_long;
    EXPECT_EQ(header->set_record_contents(&record), 0);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(header->record_contents[k], c.contents[k]) << k;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(header->record_constant[k], c.constants[k]) << k;
    EXPECT_EQ(header->record_length, c.length);
    EXPECT_EQ(header->extrafloat_type[0], 3);
    EXPECT_EQ(header->extralong_type[0], 7);
  }
}

// 1234 is the code for least significant byte first, the same value the example fixture holds
// under BYTE_ORDER. The suite therefore expects to run on a little-endian machine.
TEST(RecordLayout, MachineByteOrderIsLeastSignificantFirst) {
  auto header = fresh_header();
  int order = 0;
  EXPECT_EQ(capture_stdout([&] { order = header->check_byte_order(); }), "");
  EXPECT_EQ(order, 1234);
}

// ---- Statistics
// ----------------------------------------------------------------------------------

TEST(Statistics, InitializeCountersSetsTheStartingValuesOnly) {
  // This header is built without fresh_header so that the fields hold other values when
  // initialize_counters runs. That separates the fields it resets from orig_histories and
  // checksum, which it has to leave as they were.
  iaea_header_type header{};
  header.orig_histories = 77;
  header.checksum = 5;
  header.n_particles = 9;
  header.read_indep_histories = 4;
  for (int t = 0; t < 5; ++t) header.particle_count[t] = 3;
  header.initialize_counters();
  EXPECT_EQ(header.orig_histories, 77);
  EXPECT_EQ(header.checksum, 5);
  EXPECT_EQ(header.n_particles, 0);
  EXPECT_EQ(header.read_indep_histories, 0);
  for (int t = 0; t < 5; ++t) {
    EXPECT_EQ(header.particle_count[t], 0);
    EXPECT_EQ(header.sum_weight[t], 0.0);
    EXPECT_EQ(header.sum_energy[t], 0.0);
    EXPECT_EQ(header.max_energy[t], 0.0);
    EXPECT_EQ(header.min_energy[t], 32000.0);
    EXPECT_EQ(header.min_weight[t], 32000.0);
    EXPECT_EQ(header.max_weight[t], 0.0);
  }
  // Coordinates can be negative, so their maxima start at -32000, whereas the maxima of energy and
  // weight start at 0. A reader of an unused header sees a minimum above the maximum.
  const double minima[3] = {header.x_min, header.y_min, header.z_min};
  const double maxima[3] = {header.x_max, header.y_max, header.z_max};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(minima[c], 32000.0);
    EXPECT_EQ(maxima[c], -32000.0);
  }
}

// The input of one update_counters call. The type runs from 1 to 5 for photons, electrons,
// positrons, neutrons and protons, and the statistics arrays use type - 1 as their index.
struct particle {
  int16_t type;
  float energy, weight, x, y, z;
  int32_t new_history;
};

// The member order differs from a statistics row in the header text, which runs weight, least
// weight, largest weight, mean energy, least energy, largest energy. Expected values for a row
// have to be rearranged: 11 12 13 14 15 16 is written here as count, 11, 14, 12, 13, 15, 16.
struct type_statistics {
  int64_t count;
  double sum_weight, sum_energy, min_weight, max_weight, min_energy, max_energy;
};

// The state initialize_counters gives to a type. Tests compare with it to show that a type
// received neither particles nor a row.
const type_statistics untouched = {0, 0.0, 0.0, 32000.0, 0.0, 32000.0, 0.0};

TEST(Statistics, UpdateCountersAddsEachParticle) {
  const struct {
    const char* name;
    std::vector<particle> particles;
    int64_t n_particles, histories;
    double x_min, x_max, y_min, y_max, z_min, z_max;
    type_statistics types[5];
  } cases[] = {
      {"first particle sets both extremes",
       {{1, 2.0f, 0.5f, 1.5f, -2.5f, 7.0f, 1}},
       1,
       1,
       1.5,
       1.5,
       -2.5,
       -2.5,
       7.0,
       7.0,
       {{1, 0.5, 1.0, 0.5, 0.5, 2.0, 2.0}, untouched, untouched, untouched, untouched}},
      {"negative energy counts as its size",
       {{2, -2.5f, 2.0f, 0, 0, 0, 0}},
       1,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       {untouched, {1, 2.0, 5.0, 2.0, 2.0, 2.5, 2.5}, untouched, untouched, untouched}},
      {"unknown types count only as particles",
       {{0, 1.0f, 1.0f, -3.0f, 0, 0, 1}, {6, 1.0f, 1.0f, 4.0f, 0, 0, 1}},
       2,
       2,
       -3.0,
       4.0,
       0,
       0,
       0,
       0,
       {untouched, untouched, untouched, untouched, untouched}},
      {"new_history adds its value, never less than nothing",
       {{5, 1.0f, 1.0f, 0, 0, 0, 3}, {5, 3.0f, 2.0f, 0, 0, 0, 0}, {5, 2.0f, 0.25f, 0, 0, 0, -4}},
       3,
       3,
       0,
       0,
       0,
       0,
       0,
       0,
       {untouched, untouched, untouched, untouched, {3, 3.25, 7.5, 0.25, 2.0, 1.0, 3.0}}},
      {"equal values leave the extremes",
       {{3, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1}, {3, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1}},
       2,
       2,
       1,
       1,
       1,
       1,
       1,
       1,
       {untouched, untouched, {2, 2.0, 2.0, 1.0, 1.0, 1.0, 1.0}, untouched, untouched}},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    iaea_record_type record = stored_record();
    for (const particle& p : c.particles) {
      record.particle = p.type;
      record.energy = p.energy;
      record.weight = p.weight;
      record.x = p.x;
      record.y = p.y;
      record.z = p.z;
      record.new_history = p.new_history;
      header->update_counters(&record);
    }
    SCOPED_TRACE(c.name);
    // The doubles are compared exactly. That works because the inputs and their sums and products
    // are exact binary fractions; a new case with a value like 0.1 would need its expected numbers
    // computed from floats.
    EXPECT_EQ(header->n_particles, c.n_particles);
    EXPECT_EQ(header->read_indep_histories, c.histories);
    EXPECT_EQ(header->x_min, c.x_min);
    EXPECT_EQ(header->x_max, c.x_max);
    EXPECT_EQ(header->y_min, c.y_min);
    EXPECT_EQ(header->y_max, c.y_max);
    EXPECT_EQ(header->z_min, c.z_min);
    EXPECT_EQ(header->z_max, c.z_max);
    for (int t = 0; t < 5; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(header->particle_count[t], c.types[t].count);
      EXPECT_EQ(header->sum_weight[t], c.types[t].sum_weight);
      EXPECT_EQ(header->sum_energy[t], c.types[t].sum_energy);
      EXPECT_EQ(header->min_weight[t], c.types[t].min_weight);
      EXPECT_EQ(header->max_weight[t], c.types[t].max_weight);
      EXPECT_EQ(header->min_energy[t], c.types[t].min_energy);
      EXPECT_EQ(header->max_energy[t], c.types[t].max_energy);
    }
  }
}

// The history counter starts 2 below the top and receives 5, so it must stop at the top after
// using up part of the step. The two particle counters are already full and must not move when 1
// is added.
TEST(Statistics, CountersSaturateAtTheTopOfTheInt64Range) {
  auto header = fresh_header();
  header->n_particles = INT64_TOP;
  header->read_indep_histories = INT64_TOP - 2;
  header->particle_count[0] = INT64_TOP;
  iaea_record_type record = stored_record();
  record.particle = 1;
  record.new_history = 5;
  header->update_counters(&record);
  EXPECT_EQ(header->n_particles, INT64_TOP);
  EXPECT_EQ(header->read_indep_histories, INT64_TOP);
  EXPECT_EQ(header->particle_count[0], INT64_TOP);
}

// A block of particles counted at once gives the statistics of one count_particle per particle,
// bit for bit: in random columns of awkward values (NaN, infinities, -0 beside +0, types outside
// 1 to 5, negative and huge history counts), with shared values for some variables, and with
// counters that start near the top of the int64 range. Every fourth trial has particles of one
// type only, half of them no NaN; others draw their values from few, so that a zero is often the
// least or the largest of a block and which zero comes first matters, or take -0 and +0 alone.
TEST(Statistics, ABlockCountsAsOneParticleAtATime) {
  // A fixed seed makes each run draw the same data, so the trial number in a failure message is
  // enough to repeat it. Values are taken with a plain remainder because mt19937's sequence is
  // fixed by the C++ standard while the results of the library's distributions are not. Adding or
  // removing a draw changes all later trials.
  std::mt19937 random(2012);
  // 3e38 lies close to the largest float, and 1e-40 is below the smallest normal one. Together
  // with the infinities, NaN and both zeroes they reach the cases where sums and comparisons in a
  // block could differ from single steps.
  constexpr float VALUES[] = {0.0f,     -0.0f,     1.5f, -2.25f, 3e38f,  -3e38f,
                              INFINITY, -INFINITY, NAN,  7.0f,   1e-40f, -1e-40f};
  constexpr float FEW[] = {0.0f, -0.0f, 1.5f, NAN};
  int few = 0;  // how many of FEW a trial draws from: all of VALUES when 0
  bool without_nan = false;
  // With few at 2 only the two zeroes are drawn, with 4 also 1.5 and NaN. Otherwise about a third
  // of the draws come from VALUES and the rest are multiples of 1/8 from -125 to 125. The
  // remainder is cast to int before 1000 is subtracted, since the generator's unsigned result
  // would wrap below zero.
  const auto drawn_value = [&] {
    if (few > 0) return FEW[random() % static_cast<uint32_t>(few)];
    return random() % 3 == 0 ? VALUES[random() % std::size(VALUES)]
                             : static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 8;
  };
  // Draws again until the value is a number when the trial excludes NaN. The loop ends because
  // every pool holds values other than NaN.
  const auto any_value = [&] {
    float value = drawn_value();
    while (without_nan && std::isnan(value)) value = drawn_value();
    return value;
  };
  constexpr int N = 700;
  for (int trial = 0; trial < 60; ++trial) {
    // The settings follow from remainders of the trial number, so they combine in different ways.
    // Trial 7 draws zeroes alone (7 % 5 = 2), excludes NaN (odd, and 7 % 8 = 7), uses type 3 and
    // mixes in other types (7 % 4 = 3). Trial 5 draws from all values, excludes NaN and holds type
    // 1 alone.
    few = trial % 5 == 2 ? 2 : trial % 5 >= 3 ? 4 : 0;
    // A trial of one type, or of one type with one particle in about sixteen of any other type
    // (0 to 7), or of any types. Half the trials of one type, or mostly one, have no NaN, whose
    // sums are kept apart from the header's.
    without_nan = trial % 2 == 1 && trial % 8 >= 4;
    const int32_t one_type = trial % 2 == 1 ? trial % 5 + 1 : 0;
    const bool others_too = trial % 4 == 3;
    std::vector<int32_t> type(N), history(N);
    std::vector<float> energy(N), weight(N), x(N), y(N), z(N);
    for (int i = 0; i < N; ++i) {
      // The first particle keeps the trial's type, so a mixed block always opens with it. The
      // replacement type runs from -1 to 7 and may happen to equal the trial's own.
      const bool other = one_type == 0 || (others_too && i > 0 && random() % 16 == 0);
      type[i] = other ? static_cast<int32_t>(random() % 9) - 1 : one_type;
      static constexpr int32_t HISTORIES[] = {0, 0, 1, 3, -2, INT32_MAX};
      history[i] = HISTORIES[random() % std::size(HISTORIES)];
      // The comma operator evaluates from left to right, so energy is drawn before weight and x
      // before y before z. That order belongs to the repeatable sequence.
      energy[i] = any_value(), weight[i] = any_value();
      x[i] = any_value(), y[i] = any_value(), z[i] = any_value();
    }
    // The four entries stand for weight, x, y and z, in the same order as shared. A variable that
    // is not stored is passed to count_particles as a null column, which makes the block take the
    // shared value; count_particle gets that same value for each particle.
    const bool stored[4] = {random() % 4 != 0, random() % 4 != 0, random() % 4 != 0,
                            random() % 4 != 0};
    const float shared[4] = {any_value(), any_value(), any_value(), any_value()};
    auto one_by_one = fresh_header(), at_once = fresh_header();
    for (iaea_header_type* h : {one_by_one.get(), at_once.get()}) {
      // In every third trial the limits are reached inside the run, not at its start or end:
      // n_particles has room for 300 of the 700 particles. In trial 3 the histories begin
      // 3000000000 below the top, which two steps of INT32_MAX exceed. Both headers must begin
      // alike, or the comparison would mean nothing.
      if (trial % 3 == 0) {
        h->n_particles = INT64_TOP - 300;
        h->read_indep_histories = INT64_TOP - static_cast<int64_t>(trial) * 1000000000;
        h->particle_count[1] = INT64_TOP - 50;
      }
    }
    for (int i = 0; i < N; ++i) {
      one_by_one->count_particle(type[i], energy[i], stored[0] ? weight[i] : shared[0],
                                 stored[1] ? x[i] : shared[1], stored[2] ? y[i] : shared[2],
                                 stored[3] ? z[i] : shared[3], history[i]);
    }
    // In pieces of uneven length, as blocks of a file come, or all at once.
    const bool at_one_go = trial % 2 == 0;
    // Odd trials use pieces of 1, 4, 13, 40, 121, 107, 65, 196, 75 and then the 78 that remain, so
    // boundaries fall at varied offsets and state has to carry over from one call to the next.
    // first must advance before piece changes, because it moves by the length just used. Even
    // trials pass all 700 at once.
    for (int first = 0, piece = at_one_go ? N : 1; first < N;
         first += piece, piece = piece * 3 % 257 + 1) {
      const int n = std::min(piece, N - first);
      at_once->count_particles(n, &type[first], &energy[first],
                               stored[0] ? &weight[first] : nullptr,
                               stored[1] ? &x[first] : nullptr, stored[2] ? &y[first] : nullptr,
                               stored[3] ? &z[first] : nullptr, shared, &history[first]);
    }
    // Bits are compared because, as doubles, NaN would differ from itself and -0 would equal +0.
    // The assertion stops at the first differing trial, as the later ones would only repeat the
    // report.
    ASSERT_EQ(statistics_bits(*at_once), statistics_bits(*one_by_one)) << "trial " << trial;
  }
}

// ---- Writing -----------------------------------------------------------------------------------

TEST(WriteHeader, ExampleHeaderByteForByte) {
  auto header = example_header();
  const outcome out = write_text(*header);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.console, "");
  EXPECT_EQ(out.bytes, header_fixture("example.IAEAheader"));
  // write_header computes the checksum as record length times particle count, 29 * 3, and stores
  // it in the header as well as in the file.
  EXPECT_EQ(header->checksum, 87);
}

TEST(WriteHeader, FreshHeaderWithoutParticles) {
  auto header = fresh_header();
  iaea_record_type record = stored_record();
  record.n_extra_long = 1;
  header->set_record_contents(&record);
  header->iaea_index = 1000;
  std::strcpy(header->title, "PHASESPACE in IAEA format");
  // A wrong value set beforehand shows that the checksum is recomputed: 33 bytes times 0 particles
  // gives 0, whatever the field held.
  header->checksum = 99;
  const outcome out = write_text(*header);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.console, zero_warning);
  EXPECT_EQ(out.bytes, header_fixture("fresh.IAEAheader"));
  EXPECT_EQ(header->checksum, 0);
}

// No variable is stored here, so each of the seven constants needs its own line. The arrays are
// filled directly, which is why record_length is also set by hand: 5 + 4 * 5 floats + 4 * 10 longs
// = 65.
TEST(WriteHeader, LayoutLinesForEveryExtraCodeAndConstant) {
  auto header = fresh_header();
  const int32_t contents[9] = {0, 0, 0, 0, 0, 0, 0, 5, 10};
  std::memcpy(header->record_contents, contents, sizeof contents);
  const float constants[7] = {-1.5f, 2.25f, 100.0f, 0.123456f, -0.5f, 1.0f, 0.75f};
  std::memcpy(header->record_constant, constants, sizeof constants);
  const int32_t float_codes[10] = {0, 1, 2, 3, 4, 0, 0, 0, 0, 0};  // 4 has no line
  const int32_t long_codes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, -1};  // 9 and -1 have none
  std::memcpy(header->extrafloat_type, float_codes, sizeof float_codes);
  std::memcpy(header->extralong_type, long_codes, sizeof long_codes);
  header->record_length = 65;
  header->iaea_index = -7;
  header->orig_histories = 5;
  std::strcpy(header->title, "Layout");
  const outcome out = write_text(*header);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.bytes, header_fixture("layout.IAEAheader"));
}

// The message comes from the reading half of the cycle, which prints LINK_VALIDATION when that
// optional block gives no text. It does not fail the cycle; the other texts have to come through.
TEST(WriteHeader, DescriptiveTextsAreKept) {
  const outcome out = cycle(header_fixture("described.IAEAheader"));
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.console, "LINK_VALIDATION\n");
  EXPECT_EQ(out.bytes, header_fixture("described.written.IAEAheader"));
}

// Trailing white space, CR included, is cut before writing, while leading blanks and inner line
// breaks stay. Each block then ends differently: an empty text writes a single newline,
// ADDITIONAL_NOTES falls back to its standard sentence, and TITLE adds a blank and two newlines
// even to an empty text. The cut keeps blank lines from piling up with each cycle.
TEST(WriteHeader, TextsLoseTrailingWhiteSpaceOnly) {
  const struct {
    const char* stored;
    std::string block;  // as written for MACHINE_TYPE
    std::string notes;  // as written for ADDITIONAL_NOTES holding the same text
    std::string title;  // as written for TITLE holding the same text
  } cases[] = {
      {"", "\n",
       "This is IAEA header as defined in the technical \nreport IAEA(NDS)-0484, Vienna, 2006\n\n",
       " \n\n"},
      {" \t\r\n \n", "\n",
       "This is IAEA header as defined in the technical \nreport IAEA(NDS)-0484, Vienna, 2006\n\n",
       " \n\n"},
      {"Varian", "Varian\n\n", "Varian\n\n", "Varian \n\n"},
      {"  two\n lines  \n\n\n", "  two\n lines\n\n", "  two\n lines\n\n", "  two\n lines \n\n"},
      {"\nafter a blank line\r\n", "\nafter a blank line\n\n", "\nafter a blank line\n\n",
       "\nafter a blank line \n\n"},
  };
  for (const auto& c : cases) {
    auto header = example_header();
    std::strcpy(header->machine_type, c.stored);
    std::strcpy(header->additional_notes, c.stored);
    std::strcpy(header->title, c.stored);
    const outcome out = write_text(*header);
    std::string expected = header_fixture("example.IAEAheader");
    expected = with_block(expected, "MACHINE_TYPE", c.block);
    expected = with_block(expected, "ADDITIONAL_NOTES", c.notes);
    expected = with_block(expected, "TITLE", c.title);
    EXPECT_EQ(out.bytes, expected) << c.stored;
  }
}

// The number is written whatever it is, even -3. Only type 1 adds the
// INPUT_FILE_FOR_EVENT_GENERATOR block, placed just before the optional part. expected_change is
// used merely as a flag: any text in it makes the loop insert that block.
TEST(WriteHeader, FileTypeIsWrittenAsHeld) {
  const struct {
    int32_t file_type;
    std::string expected_change;
  } cases[] = {{0, ""}, {1, "INPUT"}, {2, ""}, {-3, ""}};
  for (const auto& c : cases) {
    auto header = example_header();
    header->file_type = c.file_type;
    std::strcpy(header->input_file_for_event_generator, "gen.inp\n  second line\n\n");
    const outcome out = write_text(*header);
    std::string expected = with_block(header_fixture("example.IAEAheader"), "FILE_TYPE",
                                      std::to_string(c.file_type) + "\n\n");
    if (!c.expected_change.empty()) {
      expected = replaced(expected, "//  OPTIONAL INFORMATION",
                          "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngen.inp\n  second line\n\n"
                          "//  OPTIONAL INFORMATION");
    }
    EXPECT_EQ(out.bytes, expected) << c.file_type;
  }
}

// The checksum is 33 * (2^63 - 1) modulo 2^64. As 33 is odd, this leaves 2^63 - 33 =
// 9223372036854775775, which still fits the signed field. ORIG_HISTORIES -1 appears as 2^64 - 1
// because the counts are printed unsigned. A negative type count drops both that type's count
// block and its statistics row.
TEST(WriteHeader, CountsAreUnsignedAndTheChecksumWraps) {
  auto header = example_header();
  header->record_length = 33;
  header->n_particles = INT64_TOP;
  header->orig_histories = -1;
  header->particle_count[0] = INT64_BOTTOM;  // counts as absent
  // Neutrons get a count but no counted particle, so their row shows the starting values: 32000 as
  // both minima, written in exponent form, and 0 for the rest. Their weight of 0 gives a mean of
  // 0.
  header->particle_count[3] = 4;
  const outcome out = write_text(*header);
  std::string expected = header_fixture("example.IAEAheader");
  expected = with_block(expected, "CHECKSUM", "9223372036854775775 \n\n");
  expected = with_block(expected, "RECORD_LENGTH", "33\n\n");
  expected = with_block(expected, "ORIG_HISTORIES", "18446744073709551615\n\n");
  expected = with_block(expected, "PARTICLES", "9223372036854775807\n\n");
  expected = replaced(expected, "$PHOTONS:\n2\n\n", "");
  expected = replaced(expected, "$ELECTRONS:\n1\n\n", "$ELECTRONS:\n1\n\n$NEUTRONS:\n4\n\n");
  expected = replaced(
      expected,
      "              1.5        0.5          1      1.667           1.5           2   PHOTONS\n",
      "");
  expected = replaced(expected, "   ELECTRONS\n",
                      "   ELECTRONS\n                0   3.2E+004          0          0      "
                      "3.2E+004           0   NEUTRONS\n");
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(header->checksum, INT64_TOP - 32);
}

// The file format uses at least three exponent digits, where printf on this platform gives two:
// 1e6 must appear as 1E+006. Numbers carry four significant digits, so 12345.6 becomes 1.235E+004.
// The mean stays in plain form, since 2.5e6 / 1e6 is 2.5. Particle rows and geometry rows follow
// the same rule.
TEST(WriteHeader, StatisticsInExponentFormCarryThreeDigits) {
  auto header = example_header();
  header->sum_weight[0] = 1e6;
  header->sum_energy[0] = 2.5e6;
  header->min_weight[0] = 0.00001;
  header->max_weight[0] = 12345.6;
  header->min_energy[0] = 1.5e-5;
  header->max_energy[0] = 1e-300;
  header->x_min = -1.5e7;
  header->y_max = 1e-20;
  const outcome out = write_text(*header);
  std::string expected = header_fixture("example.IAEAheader");
  expected = replaced(
      expected,
      "              1.5        0.5          1      1.667           1.5           2   PHOTONS\n",
      "           1E+006     1E-005 1.235E+004        2.5      1.5E-005      1E-300   PHOTONS\n");
  expected = replaced(expected, " -1  0.5\n -0.25  0.75\n", " -1.5E+007  0.5\n -0.25  1E-020\n");
  EXPECT_EQ(out.bytes, expected);
}

// A total weight of 0 with an energy sum of 7 would divide to infinity, so the mean is written as
// 0 instead. The remaining columns of the row keep their values.
TEST(WriteHeader, ZeroTotalWeightWritesAZeroMean) {
  auto header = example_header();
  header->sum_weight[1] = 0;
  header->sum_energy[1] = 7;
  const outcome out = write_text(*header);
  EXPECT_EQ(out.bytes, replaced(header_fixture("example.IAEAheader"),
                                "                1          1          1       0.25          0.25  "
                                "      0.25   ELECTRONS",
                                "                0          1          1          0          0.25  "
                                "      0.25   ELECTRONS"));
}

// The stream is opened for update, which does not empty the file, so the 20000 old bytes are still
// there when write_header starts. It must write from the beginning and cut the file after its own
// text. The second call on the same stream must replace the first text, not append to it.
TEST(WriteHeader, ALongerEarlierTextIsCutAway) {
  scratch_dir dir;
  const std::string path = dir.file("h.IAEAheader");
  write_file(path, std::string(20000, '#'));
  auto header = example_header();
  header->header_file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(header->header_file, nullptr);
  int first = 0, second = 0;
  capture_stdout([&] {
    first = header->write_header();
    second = header->write_header();
  });
  std::fclose(header->header_file);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(read_file(path), header_fixture("example.IAEAheader"));
}

// A stream that cannot be written is no error: the result is 0 and the file keeps its bytes. The
// warning and the new checksum still appear, so they do not depend on the writing. The result
// starts at -5 so that a 0 must have come from the call.
TEST(WriteHeader, AHeaderOpenForReadingOnlyIsLeftAlone) {
  scratch_dir dir;
  const std::string path = dir.file("h.IAEAheader");
  const std::string before = "$TITLE:\nsomething else\n";
  write_file(path, before);
  auto header = example_header();
  header->orig_histories = 0;
  header->header_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(header->header_file, nullptr);
  int result = -5;
  const std::string console = capture_stdout([&] { result = header->write_header(); });
  std::fclose(header->header_file);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(console, zero_warning);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(header->checksum, 87);
}

// On Linux, each write to this device fails as if the disk were full. Since stdio buffers the
// text, the failure may surface only when the buffer is flushed, so write_header has to flush and
// check the stream before it can return -1. Leaving that to fclose would lose the error.
TEST(WriteHeader, AFullDeviceIsReported) {
  auto header = example_header();
  header->header_file = std::fopen("/dev/full", "wb");
  ASSERT_NE(header->header_file, nullptr);
  int result = 0;
  const std::string console = capture_stdout([&] { result = header->write_header(); });
  std::fclose(header->header_file);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(console, "\n ERROR: The header file could not be written in full \n");
}

// A pipe can be neither repositioned nor truncated, and write_header must still succeed on it.
// Nobody reads while it writes, so the text has to fit in the pipe's buffer or the call would
// block.
TEST(WriteHeader, APipeTakesTheTextWithoutTruncation) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With a non-blocking read end the loop below ends even if the write end were still open: read
  // then returns -1 instead of waiting for more.
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  auto header = example_header();
  // The stream takes over the write end, so fclose closes it and the reader sees the end of the
  // data. Only the read end is closed by hand.
  header->header_file = fdopen(ends[1], "wb");
  ASSERT_NE(header->header_file, nullptr);
  int result = -5;
  capture_stdout([&] { result = header->write_header(); });
  std::fclose(header->header_file);
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = read(ends[0], chunk, sizeof chunk)) > 0)
    got.append(chunk, static_cast<std::size_t>(n));
  close(ends[0]);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(got, header_fixture("example.IAEAheader"));
}

// The return value is the number of characters written: the name plus the dollar sign, the colon
// and the newline. TITLE gives 5 + 3 = 8, and the longer name 32 + 3 = 35.
TEST(WriteHeader, WriteBlocknameWritesTheNameLine) {
  scratch_dir dir;
  auto header = fresh_header();
  header->header_file = std::fopen(dir.file("b").c_str(), "wb");
  ASSERT_NE(header->header_file, nullptr);
  EXPECT_EQ(header->write_blockname("TITLE"), 8);
  EXPECT_EQ(header->write_blockname("STATISTICAL_INFORMATION_GEOMETRY"), 35);
  std::fclose(header->header_file);
  EXPECT_EQ(read_file(dir.file("b")), "$TITLE:\n$STATISTICAL_INFORMATION_GEOMETRY:\n");
}

// Each operation checks header_file first, prints its own message and returns -1 without touching
// a stream. The two block functions share one message.
TEST(HeaderFile, OperationsWithoutAFileRefuse) {
  auto header = fresh_header();
  char line[LINE_BUFFER_SIZE];
  const struct {
    // std::function lets lambdas of different types stand in one table; they capture header and
    // line by reference, so both must outlive the loop.
    std::function<int()> call;
    const char* console;
  } cases[] = {
      {[&] { return header->read_header(); }, "\n ERROR: Unable to open header file \n"},
      {[&] { return header->write_header(); }, "\n ERROR: Opening header file to write \n"},
      {[&] { return header->get_blockname(line, "TITLE"); },
       "\n ERROR: Opening header file to Get Block \n"},
      {[&] { return header->read_block(header->title, "TITLE"); },
       "\n ERROR: Opening header file to Get Block \n"},
  };
  for (const auto& c : cases) {
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = c.call(); }), c.console);
    EXPECT_EQ(result, -1);
  }
}

// ---- Reading -----------------------------------------------------------------------------------

TEST(ReadHeader, ExampleReadsBackItsLayoutCountsAndStatistics) {
  auto header = fresh_header();
  const outcome out = read_text(header_fixture("example.IAEAheader"), *header);
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.console, "");
  const int32_t contents[9] = {1, 1, 0, 1, 1, 1, 1, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(header->record_contents[k], contents[k]) << k;
  for (int k = 0; k < 7; ++k) EXPECT_EQ(header->record_constant[k], k == 2 ? 80.0f : 32000.0f) << k;
  EXPECT_EQ(header->extralong_type[0], 2);
  EXPECT_EQ(header->iaea_index, 1000);
  EXPECT_EQ(header->file_type, 0);
  EXPECT_EQ(header->checksum, 87);
  EXPECT_EQ(header->record_length, 29);
  EXPECT_EQ(header->byte_order, 1234);
  EXPECT_EQ(header->orig_histories, 100);
  EXPECT_EQ(header->n_particles, 3);
  const int64_t counts[5] = {2, 1, 0, 0, 0};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(header->particle_count[t], counts[t]) << t;
  // The file holds the mean energy rounded to four digits, so sum_energy is 1.667 here and not the
  // 2.5 the header had before writing. The f suffix matters: the number passes through a float,
  // and the double 1.667 would not compare equal.
  const type_statistics expected[2] = {{2, 1.5, 1.667f, 0.5, 1, 1.5, 2},
                                       {1, 1, 0.25, 1, 1, 0.25, 0.25}};
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(header->sum_weight[t], expected[t].sum_weight) << t;
    EXPECT_EQ(header->sum_energy[t], expected[t].sum_energy) << t;
    EXPECT_EQ(header->min_weight[t], expected[t].min_weight) << t;
    EXPECT_EQ(header->max_weight[t], expected[t].max_weight) << t;
    EXPECT_EQ(header->min_energy[t], expected[t].min_energy) << t;
    EXPECT_EQ(header->max_energy[t], expected[t].max_energy) << t;
  }
  EXPECT_EQ(header->min_energy[2], 32000.0);
  EXPECT_EQ(header->x_min, -1.0);
  EXPECT_EQ(header->x_max, 0.5);
  EXPECT_EQ(header->y_min, -0.25);
  EXPECT_EQ(header->y_max, 0.75);
  // z is constant in this layout and has no geometry row. Reading the geometry block leaves such a
  // coordinate at 32000 and 0, so z_max differs from the -32000 set by initialize_counters.
  EXPECT_EQ(header->z_min, 32000.0);
  EXPECT_EQ(header->z_max, 0.0);
  // Texts are kept with the blank line that ends their block; the trailing white space is cut when
  // the header is written. A block made of one blank line is read as a newline, which counts as
  // present and gives no warning.
  EXPECT_EQ(std::string(header->title), "PHASESPACE in IAEA format \n\n");
  EXPECT_EQ(std::string(header->coordinate_system_description), "\n\n");
  EXPECT_EQ(std::string(header->machine_type), "\n");
  EXPECT_EQ(std::string(header->link_validation), "\n");
  EXPECT_EQ(
      std::string(header->additional_notes),
      "This is IAEA header as defined in the technical \nreport IAEA(NDS)-0484, Vienna, 2006\n\n");
}

// The same header in other clothes reads into the same values, which write back as the example.
TEST(ReadHeader, OtherLayoutsOfTheExampleReadTheSame) {
  const std::string example = header_fixture("example.IAEAheader");
  // The reader finds each keyword by searching the file, so order does not matter, the first
  // occurrence wins, and a name inside a comment is ignored. A value must stand on a line after
  // the name: the 77 following the colon is dropped and the index stays 1000. CR at the end of a
  // text is trimmed on writing, while one inside the notes survives.
  const struct {
    const char* name;
    std::string text;
    std::string written;
  } cases[] = {
      {"as written", example, example},
      // Line breaks inside a text are kept as read.
      {"CRLF lines", replaced(example, "\n", "\r\n"),
       replaced(example, "technical \nreport", "technical \r\nreport")},
      {"blocks in another order with comments", header_fixture("example.shuffled.IAEAheader"),
       example},
      {"repeated keywords: the first wins",
       example + "\n$TITLE:\nAnother title\n$PARTICLES:\n55\n$RECORD_CONTENTS:\n0\n0\n0\n",
       example},
      {"text after the colon of a name line is lost",
       replaced(example, "$IAEA_INDEX:\n", "$IAEA_INDEX: 77\n"), example},
      {"name line inside a block comment", "/*\n$IAEA_INDEX:\n5\n*/\n" + example, example},
      {"numbers after blank lines", with_block(example, "CHECKSUM", "\n\n   87\n\n"), example},
  };
  for (const auto& c : cases) {
    const outcome out = cycle(c.text);
    EXPECT_EQ(out.console, "") << c.name;
    EXPECT_EQ(out.bytes, c.written) << c.name;
  }
}

// Three conversions are covered. CHECKSUM and PARTICLES are 64-bit and accept real notation, cut
// toward zero: 2.5e3 is 2500 and -7.9 is -7. RECORD_LENGTH and IAEA_INDEX are 32-bit and stop at
// the first character that is no digit, so 2.5e3 is 2. Both kinds stop at the limits of their
// range. The energy cutoff becomes a float, or infinity when too large.
TEST(ReadHeader, NumericConversions) {
  const std::string example = header_fixture("example.IAEAheader");
  const auto checksum = [](const iaea_header_type& h) { return std::to_string(h.checksum); };
  const auto particles = [](const iaea_header_type& h) { return std::to_string(h.n_particles); };
  const auto index = [](const iaea_header_type& h) { return std::to_string(h.iaea_index); };
  const auto length = [](const iaea_header_type& h) { return std::to_string(h.record_length); };
  const auto cutoff = [](const iaea_header_type& h) {
    char text[64];
    // Nine significant digits tell any two floats apart, so the expected string shows exactly
    // which float was stored: 0.7 appears as 0.699999988.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(h.global_photon_energy_cutoff));
    return std::string(text);
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole numbers must not take the
  // route through one. 3.40282356e38 lies slightly above the largest float but rounds to it, while
  // 1e39 is out of reach. Text without a number reads as 0 and is not an error.
  const struct {
    const char* keyword;
    std::string block;
    std::function<std::string(const iaea_header_type&)> field;
    std::string value;
  } cases[] = {
      {"CHECKSUM", "\n1200\n", checksum, "1200"},
      {"CHECKSUM", "2.5e3\n", checksum, "2500"},
      {"CHECKSUM", "18446744073709551615\n", checksum, "9223372036854775807"},
      {"CHECKSUM", "1" + std::string(599, '0') + "\n", checksum, "9223372036854775807"},
      {"CHECKSUM", "0x1p4\n", checksum, "16"},
      {"PARTICLES", "7.9\n", particles, "7"},
      {"PARTICLES", "-7.9\n", particles, "-7"},
      {"PARTICLES", "1e30\n", particles, "9223372036854775807"},
      {"PARTICLES", "-1e30\n", particles, "-9223372036854775808"},
      {"PARTICLES", "inf\n", particles, "9223372036854775807"},
      {"PARTICLES", "nan\n", particles, "0"},
      {"PARTICLES", "9007199254740993\n", particles, "9007199254740993"},
      {"PARTICLES", "+9223372036854775807 more\n", particles, "9223372036854775807"},
      {"PARTICLES", "99999999999999999999\n", particles, "9223372036854775807"},
      {"PARTICLES", "-99999999999999999999\n", particles, "-9223372036854775808"},
      {"PARTICLES", "abc\n", particles, "0"},
      {"RECORD_LENGTH", "12abc\n", length, "12"},
      {"RECORD_LENGTH", "abc\n", length, "0"},
      {"RECORD_LENGTH", "2.5e3\n", length, "2"},
      {"IAEA_INDEX", "  -42 // a comment\n", index, "-42"},
      {"IAEA_INDEX", "99999999999\n", index, "2147483647"},
      {"IAEA_INDEX", "-99999999999\n", index, "-2147483648"},
      {"IAEA_INDEX", "999999999999999999999999\n", index, "2147483647"},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", "0.7\n", cutoff, "0.699999988"},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", "1e39\n", cutoff, "inf"},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", "-1e39\n", cutoff, "-inf"},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", "3.40282356e38\n", cutoff, "3.40282347e+38"},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", "1e-50\n", cutoff, "0"},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", "nonsense\n", cutoff, "0"},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(with_block(example, c.keyword, c.block), *header);
    // Reading succeeds although the changed number no longer agrees with the others: a
    // RECORD_LENGTH of 12 or a PARTICLES of 7 is not checked against the layout or the checksum.
    EXPECT_EQ(out.result, 0) << c.keyword << " " << c.block;
    EXPECT_EQ(out.console, "") << c.keyword << " " << c.block;
    EXPECT_EQ(c.field(*header), c.value) << c.keyword << " " << c.block;
  }
}

TEST(ReadHeader, ZeroHistoriesWarnAndRead) {
  auto header = fresh_header();
  const outcome out = read_text(
      with_block(header_fixture("example.IAEAheader"), "ORIG_HISTORIES", "0\n\n"), *header);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.console, zero_warning);
}

TEST(ReadHeader, EachMandatoryKeywordMissing) {
  const std::string example = header_fixture("example.IAEAheader");
  const std::string generator = with_block(example, "FILE_TYPE", "1\n\n");
  // Renaming keeps the line a name line, so the block before it still ends there, but the keyword
  // is no longer found. The dollar sign and colon around the name prevent a match inside a longer
  // keyword.
  const auto renamed = [](const std::string& text, const std::string& keyword) {
    return replaced(text, "$" + keyword + ":", "$GONE_" + keyword + ":");
  };
  // Besides absent names, an empty block counts as missing, and so does a name with a blank after
  // the dollar sign or in lower case. Reading stops at the first missing keyword, so exactly one
  // message is expected. The generator text fails because FILE_TYPE 1 demands an input file block
  // that the example lacks.
  const struct {
    const char* keyword;
    std::string text;
  } cases[] = {
      {"FILE_TYPE", renamed(example, "FILE_TYPE")},
      {"CHECKSUM", renamed(example, "CHECKSUM")},
      {"CHECKSUM", with_block(example, "CHECKSUM", "")},
      {"RECORD_LENGTH", renamed(example, "RECORD_LENGTH")},
      {"BYTE_ORDER", renamed(example, "BYTE_ORDER")},
      {"RECORD_CONTENTS", renamed(example, "RECORD_CONTENTS")},
      {"RECORD_CONSTANT", renamed(example, "RECORD_CONSTANT")},
      {"COORDINATE_SYSTEM_DESCRIPTION", renamed(example, "COORDINATE_SYSTEM_DESCRIPTION")},
      {"INPUT_FILE_FOR_EVENT_GENERATOR", generator},
      {"ORIG_HISTORIES", renamed(example, "ORIG_HISTORIES")},
      {"PARTICLES", renamed(example, "PARTICLES")},
      {"IAEA_INDEX", renamed(example, "IAEA_INDEX")},
      {"TITLE", renamed(example, "TITLE")},
      {"TITLE", replaced(example, "$TITLE:", "$ TITLE:")},
      {"TITLE", replaced(example, "$TITLE:", "$title:")},
      {"TITLE", with_block(example, "TITLE", "")},
      {"MACHINE_TYPE", renamed(example, "MACHINE_TYPE")},
      {"MONTE_CARLO_CODE_VERSION", renamed(example, "MONTE_CARLO_CODE_VERSION")},
      {"GLOBAL_PHOTON_ENERGY_CUTOFF", renamed(example, "GLOBAL_PHOTON_ENERGY_CUTOFF")},
      {"GLOBAL_PARTICLE_ENERGY_CUTOFF", renamed(example, "GLOBAL_PARTICLE_ENERGY_CUTOFF")},
      {"TRANSPORT_PARAMETERS", renamed(example, "TRANSPORT_PARAMETERS")},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(c.text, *header);
    EXPECT_EQ(out.result, -1) << c.keyword;
    EXPECT_EQ(out.console,
              std::string("\nMandatory keyword ") + c.keyword + " is not defined in input\n");
  }
}

// Type 0 needs ORIG_HISTORIES and PARTICLES, type 1 needs the generator's input file, and type 2
// needs neither. The photon count shows a further effect: the text still says 2 photons in every
// case, but the counts per type are read for type 0 alone, so the others keep 0.
TEST(ReadHeader, FileTypeDecidesWhichKeywordsAreNeeded) {
  const std::string example = header_fixture("example.IAEAheader");
  const auto without = [](std::string text, const std::string& keyword) {
    return replaced(text, "$" + keyword + ":", "$GONE_" + keyword + ":");
  };
  const std::string no_counts = without(without(example, "ORIG_HISTORIES"), "PARTICLES");
  const struct {
    const char* name;
    std::string text;
    int result;
    int64_t photons;
  } cases[] = {
      {"phase space without the generator's input", example, 0, 2},
      {"generator without counts",
       with_block(no_counts, "FILE_TYPE", "1\n") + "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngen.inp\n", 0,
       0},
      {"other file type needs neither", with_block(no_counts, "FILE_TYPE", "2\n"), 0, 0},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(c.text, *header);
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.console, "") << c.name;
    EXPECT_EQ(header->particle_count[0], c.photons) << c.name;
  }
  // The generator block is the last one in the file here. Running into the end of the file
  // finishes the text normally, with its inner line breaks and leading blanks kept.
  auto header = fresh_header();
  read_text(with_block(no_counts, "FILE_TYPE", "1\n") +
                "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngen.inp\n  more\n",
            *header);
  EXPECT_EQ(std::string(header->input_file_for_event_generator), "gen.inp\n  more\n");
}

TEST(ReadHeader, OptionalKeywordsMissingWarnAndStayEmpty) {
  const std::string example = header_fixture("example.IAEAheader");
  // The table follows the order in which read_header looks the keywords up, because the messages
  // joined below must match the console when all are missing. The wording is not uniform: three
  // begin with ERROR reading and one ends in a colon. A new optional keyword has to be entered at
  // its place in the reading order.
  const struct {
    const char* keyword;
    const char* message;
  } optional[] = {
      {"BEAM_NAME", "ERROR reading BEAM_NAME\n"},
      {"FIELD_SIZE", "ERROR reading FIELD_SIZE\n"},
      {"NOMINAL_SSD", "ERROR reading NOMINAL_SSD\n"},
      {"VARIANCE_REDUCTION_TECHNIQUES", "VARIANCE_REDUCTION_TECHNIQUES\n"},
      {"INITIAL_SOURCE_DESCRIPTION", "INITIAL_SOURCE_DESCRIPTION:\n"},
      {"MC_INPUT_FILENAME", "MC_INPUT_FILENAME\n"},
      {"PUBLISHED_REFERENCE", "PUBLISHED_REFERENCE\n"},
      {"AUTHORS", "AUTHORS\n"},
      {"INSTITUTION", "INSTITUTION\n"},
      {"LINK_VALIDATION", "LINK_VALIDATION\n"},
      {"ADDITIONAL_NOTES", "ADDITIONAL_NOTES\n"},
  };
  // Each pass tests one keyword missing alone and also removes it from this shared text, so after
  // the loop the text lacks them all.
  std::string all_missing = example;
  std::string all_messages;
  for (const auto& o : optional) {
    auto header = fresh_header();
    const std::string text = replaced(example, std::string("$") + o.keyword + ":",
                                      "$NOT_" + std::string(o.keyword) + ":");
    const outcome out = read_text(text, *header);
    EXPECT_EQ(out.result, 0) << o.keyword;
    EXPECT_EQ(out.console, o.message) << o.keyword;
    all_missing = replaced(all_missing, std::string("$") + o.keyword + ":",
                           "$NOT_" + std::string(o.keyword) + ":");
    all_messages += o.message;
  }
  auto header = fresh_header();
  const outcome out = read_text(all_missing, *header);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.console, all_messages);
  EXPECT_EQ(std::string(header->beam_name), "");
  EXPECT_EQ(std::string(header->additional_notes), "");
  EXPECT_EQ(header->x_min, -1.0);  // reading went on to the statistics

  // A name line followed directly by the next one holds no block.
  auto direct = fresh_header();
  const outcome empty = read_text(with_block(example, "BEAM_NAME", ""), *direct);
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(empty.console, "ERROR reading BEAM_NAME\n");
  EXPECT_EQ(std::string(direct->beam_name), "");
  EXPECT_EQ(std::string(direct->field_size), "\n");
}

// A comment that spans lines is taken out and its two ends are joined into one line; a line
// comment is cut, leaving the blank before it. Blank lines inside the block are kept, including
// the example's own last one. Any line that begins with a dollar sign ends the block, even if it
// names nothing, which leaves the third title empty and so refused.
TEST(ReadHeader, TextBlocksGatherTheirLines) {
  const std::string example = header_fixture("example.IAEAheader");
  const struct {
    std::string text;
    std::string title;
  } cases[] = {
      {replaced(example, "$TITLE:\nPHASESPACE in IAEA format \n",
                "$TITLE: lost text\nFirst line\nSecond line\n"),
       "First line\nSecond line\n\n"},
      {replaced(example, "$TITLE:\nPHASESPACE in IAEA format \n",
                "$TITLE:\nFirst /* a\n comment */line // note\n\r\n"),
       "First line \n\r\n\n"},
      {replaced(example, "$TITLE:\nPHASESPACE in IAEA format \n", "$TITLE:\n$NOT A NAME LINE\n"),
       ""},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(c.text, *header);
    // An empty expected title marks the case in which the header must be refused; there is no
    // title to compare then.
    if (c.title.empty()) {
      EXPECT_EQ(out.result, -1);
      continue;
    }
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(std::string(header->title), c.title);
  }
}

TEST(ReadHeader, BlocksLongerThanTheirDestinationAreCut) {
  // Forty lines of 500 characters make 20000, more than the title can hold. The text must be cut
  // to BLOCK_TEXT_SIZE - 1 characters so that the terminating null still fits. The letter changes
  // from line to line, so a piece lost or repeated in the middle would show, and the blocks after
  // the title must still be found.
  std::string long_title;
  for (int i = 0; i < 40; ++i)
    long_title += std::string(499, static_cast<char>('a' + i % 26)) + "\n";
  const std::string text = with_block(header_fixture("example.IAEAheader"), "TITLE", long_title);
  auto header = fresh_header();
  std::memset(header->machine_type, 'M', sizeof header->machine_type);  // the next field in memory
  const outcome out = read_text(text, *header);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(std::string(header->title), long_title.substr(0, BLOCK_TEXT_SIZE - 1));
  EXPECT_EQ(std::string(header->machine_type), "\n");
  EXPECT_EQ(header->iaea_index, 1000);
}

TEST(ReadHeader, RecordContentsLines) {
  const std::string example = header_fixture("example.IAEAheader");
  std::string ten_of_each = "1\n1\n1\n1\n1\n1\n1\n10\n10\n";
  // The type codes follow the nine layout values, one per line, floats before longs. With i % 8
  // the ten floats get 0, 1, 2 and so on, and the longs begin at i = 10 with 2, 3, 4.
  for (int i = 0; i < 20; ++i) ten_of_each += std::to_string(i % 8) + "\n";
  // A block that ends early at the next name line is accepted and the values not given are 0. A
  // negative count reads no type lines, so the 4 after it is ignored. More than 10 extras of a
  // kind are refused before any type line is read, since the codes go into arrays of ten; the
  // declared count remains visible in record_contents.
  const struct {
    const char* name;
    std::string block;
    int result;
    std::string console;
    int32_t contents[9];
    int32_t float_types[3];
    int32_t long_types[3];
  } cases[] = {
      {"extras of both kinds",
       "1\n1\n1\n1\n1\n1\n1\n2\n3\n3\n0\n7\n1\n5\n\n",
       0,
       "",
       {1, 1, 1, 1, 1, 1, 1, 2, 3},
       {3, 0, 0},
       {7, 1, 5}},
      {"ended after seven values",
       "1\n0\n1\n1\n1\n1\n1\n",
       0,
       "",
       {1, 0, 1, 1, 1, 1, 1, 0, 0},
       {0, 0, 0},
       {0, 0, 0}},
      {"type lines cut short",
       "1\n1\n1\n1\n1\n1\n1\n2\n0\n1\n",
       0,
       "",
       {1, 1, 1, 1, 1, 1, 1, 2, 0},
       {1, 0, 0},
       {0, 0, 0}},
      {"negative counts read no type lines",
       "1\n1\n1\n1\n1\n1\n1\n-2\n-1\n4\n",
       0,
       "",
       {1, 1, 1, 1, 1, 1, 1, -2, -1},
       {0, 0, 0},
       {0, 0, 0}},
      {"ten of each fit", ten_of_each, 0, "", {1, 1, 1, 1, 1, 1, 1, 10, 10}, {0, 1, 2}, {2, 3, 4}},
      {"eleven extra floats",
       "1\n1\n1\n1\n1\n1\n1\n11\n0\n",
       -1,
       "\nRECORD_CONTENTS: 11 extra floats declared, a record holds at most 10\n",
       {1, 1, 1, 1, 1, 1, 1, 11, 0},
       {0, 0, 0},
       {0, 0, 0}},
      {"too many extra longs",
       "1\n1\n1\n1\n1\n1\n1\n0\n2147483647\n",
       -1,
       "\nRECORD_CONTENTS: 2147483647 extra longs declared, a record holds at most 10\n",
       {1, 1, 1, 1, 1, 1, 1, 0, 2147483647},
       {0, 0, 0},
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(with_block(example, "RECORD_CONTENTS", c.block), *header);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.console, c.console);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(header->record_contents[k], c.contents[k]) << k;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(header->extrafloat_type[i], c.float_types[i]) << i;
      EXPECT_EQ(header->extralong_type[i], c.long_types[i]) << i;
    }
  }
}

// Running into the end of the file while a line is still expected refuses the header, unlike a
// block cut short by the next name line. The second case has all nine values but declares one
// extra long whose type line is missing. A comment left open and a line too long for the buffer
// fail too, each with its own message.
TEST(ReadHeader, RecordContentsAtTheEndOfTheFile) {
  const std::string example = header_fixture("example.IAEAheader");
  const std::string name = "$RECORD_CONTENTS:\n";
  const std::size_t at = example.find(name);
  const std::size_t end = example.find("\n$", at + 1) + 1;
  // The block is moved to the end of the text so that nothing follows it. The other keywords are
  // still found, because their order is free.
  const std::string without = example.substr(0, at) + example.substr(end);
  const struct {
    std::string tail;
    std::string console;
  } cases[] = {
      {name + "1\n1\n1\n1\n1\n1\n1\n0\n", ""},
      {name + "1\n1\n1\n1\n1\n1\n1\n0\n1\n", ""},
      {name + "1\n1\n1\n1\n1\n1\n1\n0\n1\n/* 2\n",
       "\nERROR: Reading File, looking for end of comment */"},
      {name + "1\n" + std::string(300, '1') + "/*\n*/" + std::string(300, '1') + "\n",
       "\nERROR: Input line too long"},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(without + c.tail, *header);
    EXPECT_EQ(out.result, -1) << c.tail;
    EXPECT_EQ(out.console, c.console) << c.tail;
  }
}

// A variable with an entry above 0 takes 32000 and uses up no line; 0 or a negative entry takes
// the next line. In the last case the block ends when z is due: z becomes 32000, reading stops
// there without an error, and u to weight are not reached.
TEST(ReadHeader, RecordConstantLines) {
  const std::string example = header_fixture("example.IAEAheader");
  const struct {
    const char* name;
    std::string contents;
    std::string constants;
    int result;
    float expected[7];
  } cases[] = {
      {"everything stored consumes no line",
       "1\n1\n1\n1\n1\n1\n1\n0\n0\n",
       "5\n6\n",
       0,
       {32000, 32000, 32000, 32000, 32000, 32000, 32000}},
      {"one line per constant",
       "0\n1\n0\n1\n1\n1\n1\n0\n0\n",
       "1.5\n-2 // z\n",
       0,
       {1.5f, 32000, -2, 32000, 32000, 32000, 32000}},
      {"a negative entry is a constant too",
       "-1\n1\n1\n1\n1\n1\n0\n0\n0\n",
       "0.25\n3\n",
       0,
       {0.25f, 32000, 32000, 32000, 32000, 32000, 3}},
      {"the block ends early",
       "0\n1\n0\n1\n1\n0\n1\n0\n0\n",
       "1.5\n",
       0,
       {1.5f, 32000, 32000, -7, -7, -7, -7}},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    // The value -7 marks constants that the reader never wrote, which tells them apart from those
    // it set to 32000.
    for (float& constant : header->record_constant) constant = -7;
    std::string text = with_block(example, "RECORD_CONTENTS", c.contents);
    text = with_block(text, "RECORD_CONSTANT", c.constants);
    const outcome out = read_text(text, *header);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.result, c.result);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(header->record_constant[k], c.expected[k]) << k;
  }
  // The end of the file while a constant is expected refuses the header.
  auto header = fresh_header();
  const std::string name = "$RECORD_CONSTANT:\n";
  const std::size_t at = example.find(name);
  const std::size_t end = example.find("\n$", at + 1) + 1;
  EXPECT_EQ(read_text(example.substr(0, at) + example.substr(end) + name, *header).result, -1);
}

// The header text of the example with the given count blocks and particle statistics rows.
std::string statistics_header(const std::string& counts, const std::string& rows) {
  // The example's two count blocks are replaced as one piece, so this exact text has to stay in
  // the fixture; otherwise the counts would silently remain as they were. The particle total is
  // not adjusted to the new counts.
  std::string text = header_fixture("example.IAEAheader");
  text = replaced(text, "$PHOTONS:\n2\n\n$ELECTRONS:\n1\n\n", counts);
  return with_block(text, "STATISTICAL_INFORMATION_PARTICLES", rows);
}

// A row with a type name goes to that type, a row without one to the first present type that has
// no row yet. Types with a count of 0 or less are absent and their rows are dropped, as is a
// second row for the same type. At most five rows are read, so the sixth, for neutrons, is ignored
// and the unnamed first row stands.
TEST(ReadHeader, StatisticsRowsPairWithThePresentTypes) {
  // The leading blanks are part of the format. A number in the first column is skipped: in the row
  // that begins with 10, reading starts at 11. Rows built without blanks would have their values
  // shifted by one.
  const std::string row_a = "  11 12 13 14 15 16   ";
  const std::string row_b = "  21 22 23 24 25 26   ";
  const type_statistics a = {0, 11, 14, 12, 13, 15, 16};
  const type_statistics b = {0, 21, 24, 22, 23, 25, 26};
  const std::string photons_electrons = "$PHOTONS:\n2\n$ELECTRONS:\n1\n";
  const struct {
    const char* name;
    std::string counts;
    std::string rows;
    type_statistics expected[5];
  } cases[] = {
      {"in type order",
       photons_electrons,
       row_a + "PHOTONS\n" + row_b + "ELECTRONS\n\n",
       {a, b, untouched, untouched, untouched}},
      {"in another order",
       photons_electrons,
       row_b + "ELECTRONS\n" + row_a + "PHOTONS\n",
       {a, b, untouched, untouched, untouched}},
      {"without names",
       photons_electrons,
       row_a + "\n" + row_b + "\n",
       {a, b, untouched, untouched, untouched}},
      {"an unnamed row takes the first type still free",
       photons_electrons,
       row_b + "ELECTRONS\n" + row_a + "\n",
       {a, b, untouched, untouched, untouched}},
      {"electrons only",
       "$ELECTRONS:\n1\n",
       row_b + "ELECTRONS\n",
       {untouched, b, untouched, untouched, untouched}},
      {"electrons only, unnamed",
       "$ELECTRONS:\n1\n",
       row_b + "\n",
       {untouched, b, untouched, untouched, untouched}},
      {"rows of absent types are dropped",
       "$ELECTRONS:\n1\n$PROTONS:\n4\n",
       row_a + "PHOTONS\n" + row_b + "PROTONS\n" + row_a + "ELECTRONS\n",
       {untouched, a, untouched, untouched, b}},
      {"a second row for a type is dropped",
       photons_electrons,
       row_a + "PHOTONS\n" + row_b + "PHOTONS\n",
       {a, untouched, untouched, untouched, untouched}},
      {"blank lines are passed over",
       photons_electrons,
       "\n   \n" + row_a + "PHOTONS\n\n\r\n" + row_b + "ELECTRONS\n",
       {a, b, untouched, untouched, untouched}},
      {"negative counts are absent",
       "$PHOTONS:\n-2\n$POSITRONS:\n3\n",
       row_a + "PHOTONS\n" + row_b + "\n",
       {untouched, untouched, b, untouched, untouched}},
      {"a row beginning with a field loses it",
       "$PHOTONS:\n2\n",
       "10 11 12 13 14 15 16 PHOTONS\n",
       {a, untouched, untouched, untouched, untouched}},
      {"missing numbers read as zero",
       "$PHOTONS:\n2\n",
       "  11 12 PHOTONS\n",
       {{0, 11, 0, 12, 0, 0, 0}, untouched, untouched, untouched, untouched}},
      {"at most five rows",
       "$NEUTRONS:\n1\n",
       row_a + "\n" + row_a + "PHOTONS\n" + row_a + "PHOTONS\n" + row_a + "PHOTONS\n" + row_a +
           "PHOTONS\n" + row_b + "NEUTRONS\n",
       {untouched, untouched, untouched, a, untouched}},
      {"names with CR LF",
       photons_electrons,
       row_b + "ELECTRONS\r\n" + row_a + "PHOTONS\r\n",
       {a, b, untouched, untouched, untouched}},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(statistics_header(c.counts, c.rows), *header);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.console, "");
    // The count member of the expected values is not compared here, which is why a and b can leave
    // it at 0.
    for (int t = 0; t < 5; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(header->sum_weight[t], c.expected[t].sum_weight);
      EXPECT_EQ(header->min_weight[t], c.expected[t].min_weight);
      EXPECT_EQ(header->max_weight[t], c.expected[t].max_weight);
      EXPECT_EQ(header->sum_energy[t], c.expected[t].sum_energy);
      EXPECT_EQ(header->min_energy[t], c.expected[t].min_energy);
      EXPECT_EQ(header->max_energy[t], c.expected[t].max_energy);
    }
  }
}

// The end of the file is an ordinary end for the statistics blocks, and both may be missing
// altogether. Without a geometry block the maxima keep the -32000 of initialize_counters; once the
// block is found, a coordinate without a row has maximum 0 instead.
TEST(ReadHeader, StatisticsBlocksAtTheEndOfTheFile) {
  const std::string example = header_fixture("example.IAEAheader");
  const std::string geometry = "$STATISTICAL_INFORMATION_GEOMETRY:\n -1  0.5\n -0.25  0.75\n";
  const std::string before_geometry = example.substr(0, example.find(geometry));
  const std::string open_comment = "\nERROR: Reading File, looking for end of comment */";
  // Three of the messages come from looking up the absent types. A fourth is printed when the open
  // comment is met while rows are still wanted, and only then is the header refused. Behind the
  // last wanted row the comment does no harm. Rows read before the error stay in the header.
  const std::string open_comment_3 = open_comment + open_comment + open_comment;
  const std::string open_comment_4 = open_comment_3 + open_comment;
  const struct {
    const char* name;
    std::string text;
    int result;
    std::string console;
    double photon_weight, x_max, y_max;
  } cases[] = {
      {"particles block last, no geometry", before_geometry, 0, "", 1.5, -32000, -32000},
      {"particles block last without its blank line",
       before_geometry.substr(0, before_geometry.size() - 1), 0, "", 1.5, -32000, -32000},
      {"geometry first, particles last", geometry + before_geometry, 0, "", 1.5, 0.5, 0.75},
      {"geometry ending after x", before_geometry + "$STATISTICAL_INFORMATION_GEOMETRY:\n 1 2\n", 0,
       "", 1.5, 2, 0},
      {"geometry ending at a name line",
       before_geometry + "$STATISTICAL_INFORMATION_GEOMETRY:\n 1 2\n$END:\n 3 4\n", 0, "", 1.5, 2,
       0},
      {"no statistics at all", before_geometry.substr(0, before_geometry.find("$STATISTICAL")), 0,
       "", 0, -32000, -32000},
      // Every lookup of the absent POSITRONS, NEUTRONS and PROTONS meets the comment as well.
      {"a comment never closed among the rows",
       replaced(example, "   ELECTRONS\n", "   ELECTRONS\n/* open\n"), -1, open_comment_4, 1.5,
       -32000, -32000},
      {"a comment never closed among the geometry rows",
       replaced(example, " -1  0.5\n", " -1  0.5\n/* open\n"), -1, open_comment_4, 1.5, 0.5, 0},
      {"a comment never closed after the last row read", example + "/* open\n", 0, open_comment_3,
       1.5, 0.5, 0.75},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    const outcome out = read_text(c.text, *header);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.console, c.console);
    EXPECT_EQ(header->sum_weight[0], c.photon_weight);
    EXPECT_EQ(header->x_max, c.x_max);
    EXPECT_EQ(header->y_max, c.y_max);
  }
}

// Geometry rows carry no names, so the layout alone decides where they go: one row for each stored
// coordinate, in the order x, y, z. With only y stored, the first row is y's. As in the particle
// rows, a number in the first column is skipped. A blank line, however, is a row of zeros here,
// while among the particle rows it is passed over.
TEST(ReadHeader, GeometryRowsFollowTheStoredCoordinates) {
  const std::string example = header_fixture("example.IAEAheader");
  const struct {
    const char* name;
    std::string contents;
    std::string rows;
    double values[6];  // x_min, x_max, y_min, y_max, z_min, z_max
  } cases[] = {
      {"z constant has no row",
       "1\n1\n0\n1\n1\n1\n1\n0\n1\n2\n",
       " -1  0.5\n -0.25  0.75\n 5 6\n",
       {-1, 0.5, -0.25, 0.75, 32000, 0}},
      {"all three stored",
       "1\n1\n1\n1\n1\n1\n1\n0\n0\n",
       " -1  0.5\n -0.25  0.75\n 5 6\n\n",
       {-1, 0.5, -0.25, 0.75, 5, 6}},
      {"only y stored", "0\n1\n0\n1\n1\n1\n1\n0\n0\n", " -1  0.5\n", {32000, 0, -1, 0.5, 32000, 0}},
      {"a row beginning with a field",
       "1\n0\n0\n1\n1\n1\n1\n0\n0\n",
       "7 -1 0.5\n",
       {-1, 0.5, 32000, 0, 32000, 0}},
      {"a blank line is a row of zeros",
       "1\n1\n0\n1\n1\n1\n1\n0\n0\n",
       "\n -1 2\n",
       {0, 0, -1, 2, 32000, 0}},
      {"exponents of any length",
       "1\n1\n0\n1\n1\n1\n1\n0\n0\n",
       " -1.5E+007 1e-20\n 1E+06 1e400\n",
       {-1.5e7, static_cast<float>(1e-20), 1e6, HUGE_VAL, 32000, 0}},
  };
  for (const auto& c : cases) {
    auto header = fresh_header();
    std::string text = with_block(example, "RECORD_CONTENTS", c.contents);
    // Three constants are enough for every layout in the table; the one with only y stored uses
    // two of them, for x and z. Lines left over are ignored.
    text = with_block(text, "RECORD_CONSTANT", "1\n2\n3\n");
    text = with_block(text, "STATISTICAL_INFORMATION_GEOMETRY", c.rows);
    const outcome out = read_text(text, *header);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.result, 0);
    const double got[6] = {header->x_min, header->x_max, header->y_min,
                           header->y_max, header->z_min, header->z_max};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.values[i]) << i;
  }
}

// read_block and get_blockname search from the start of the file, so B is found again after the
// search for E has run to the end. get_block instead reads on from the current position and
// consumes the name line that stops it.
TEST(ReadHeader, GetBlockAndReadBlockDirectly) {
  scratch_dir dir;
  write_file(dir.file("h"),
             "$A:\nline 1\nline 2 // c\n$B:\n$C:\n\n$D:\n" + std::string(30, 'x') + "\n");
  auto header = fresh_header();
  header->header_file = std::fopen(dir.file("h").c_str(), "rb");
  ASSERT_NE(header->header_file, nullptr);
  char line[LINE_BUFFER_SIZE];
  char text[16];
  EXPECT_EQ(header->read_block(text, sizeof text, "A"), 0);
  // The text has 15 characters, so with its terminating null it exactly fills the buffer of 16.
  EXPECT_EQ(std::string(text), "line 1\nline 2 \n");
  EXPECT_EQ(header->read_block(text, sizeof text, "B"), -1);
  EXPECT_EQ(std::string(text), "");
  EXPECT_EQ(header->read_block(text, sizeof text, "C"), 0);
  EXPECT_EQ(std::string(text), "\n");
  std::memset(text, 'Z', sizeof text);
  // A size of 10 allows 9 characters and the null. The Z bytes behind them must survive, which
  // shows that the given size is respected and not the length of the block.
  EXPECT_EQ(header->read_block(text, 10, "D"), 0);
  EXPECT_EQ(std::string(text), std::string(9, 'x'));
  EXPECT_EQ(std::string(text + 10, 6), std::string(6, 'Z'));
  EXPECT_EQ(header->read_block(text, sizeof text, "E"), -1);
  EXPECT_EQ(header->get_blockname(line, "B"), 0);
  EXPECT_EQ(std::string(line), "$B");
  EXPECT_EQ(header->get_block(text, sizeof text), -1);  // stopped by "$C:", which it consumed
  EXPECT_EQ(header->get_block(text, sizeof text), 0);
  // The previous call already consumed C's name line, so this one returns the text of C: one blank
  // line, ended by the name line of D.
  EXPECT_EQ(std::string(text), "\n");
  std::fclose(header->header_file);
}

// ---- Stability
// -----------------------------------------------------------------------------------

TEST(HeaderRoundTrip, ASecondCycleChangesNoByte) {
  const std::string example = header_fixture("example.IAEAheader");
  const struct {
    const char* name;
    std::string text;
    bool first_cycle_keeps_it;  // the text already is in the written layout
  } cases[] = {
      {"example", example, true},
      {"descriptive texts, comments, other order", header_fixture("described.IAEAheader"), false},
      {"descriptive texts with CR LF",
       replaced(header_fixture("described.IAEAheader"), "\n", "\r\n"), false},
      {"written descriptive texts", header_fixture("described.written.IAEAheader"), true},
      {"event generator", header_fixture("generator.IAEAheader"), false},
      {"electrons only",
       statistics_header("$ELECTRONS:\n1\n\n",
                         "//  comment\n                1          1          1       0.25          "
                         "0.25        0.25   ELECTRONS\n\n"),
       false},
      {"layout with a code that has no line", header_fixture("layout.IAEAheader"), false},
      {"fresh header", header_fixture("fresh.IAEAheader"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome first = cycle(c.text);
    const outcome second = cycle(first.bytes);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(second.bytes, first.bytes);
    // Texts already in the written layout must survive even the first cycle unchanged, which is
    // stricter than the comparison of the two cycles.
    if (c.first_cycle_keeps_it) {
      EXPECT_EQ(first.bytes, c.text);
    }
  }
}

// Setting the photon count to 0 removes the photons' count block and row, although their sums are
// still in the header. The electron row is then the first in the file and must still return to
// index 1, not to index 0. The energy read back is the mean, 0.25 / 1, which here equals the sum.
TEST(HeaderRoundTrip, ElectronsOnlyKeepTheirStatistics) {
  auto header = example_header();
  header->particle_count[0] = 0;
  const std::string text = write_text(*header).bytes;
  auto back = fresh_header();
  ASSERT_EQ(read_text(text, *back).result, 0);
  EXPECT_EQ(back->sum_weight[1], 1.0);
  EXPECT_EQ(back->sum_energy[1], 0.25);
  EXPECT_EQ(back->min_energy[1], 0.25);
  EXPECT_EQ(back->sum_weight[0], 0.0);
  EXPECT_EQ(back->min_energy[0], 32000.0);
}

}  // namespace
