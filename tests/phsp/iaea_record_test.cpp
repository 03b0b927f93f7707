// Tests of the particle record: its default layout and its exact bytes in both directions.
#include "iaea_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The expected bytes of a record, least significant byte first as on this machine.
struct record_bytes {
  std::string bytes;
  // Only the low 8 bits are kept, so type(-1) and type(0xFF) append the same byte. Returning the
  // object lets a whole record be spelled as one chain of calls.
  record_bytes& type(int value) {
    bytes.push_back(static_cast<char>(static_cast<uint8_t>(value)));
    return *this;
  }
  // Shifting the lowest byte out first fixes the order whatever the value means: 0x80000000 is
  // appended as 00 00 00 80.
  record_bytes& word(uint32_t bits) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return *this;
  }
  // Goes through the bit pattern, so -2.0f (0xC0000000) is appended as 00 00 00 C0 with no
  // rounding or text conversion.
  record_bytes& f(float value) { return word(bits_of(value)); }
  record_bytes& l(int32_t value) { return word(static_cast<uint32_t>(value)); }
};

// Which variables a record stores: x y z u v w weight, then the extra counts.
struct layout {
  // Each of these flags adds 4 bytes to the record when set, except w: its sign travels in the
  // type byte and its size is rebuilt from u and v. Seven set flags thus give 1 + 4 + 6 * 4 = 29
  // bytes, and so does W_CONSTANT.
  int x, y, z, u, v, w, weight;
  // Each extra adds 4 bytes, floats before longs. The record's arrays take up to 10 of each; the
  // capacity test at the end asks for 11.
  int n_float, n_long;
};

constexpr layout ALL_STORED = {1, 1, 1, 1, 1, 1, 1, 0, 0};
// The layout that initialize() sets up: 29 bytes plus one extra long, 33 in all.
constexpr layout DEFAULT_LAYOUT = {1, 1, 1, 1, 1, 1, 1, 0, 1};
constexpr layout Z_CONSTANT = {1, 1, 0, 1, 1, 1, 1, 0, 1};
constexpr layout ALL_CONSTANT = {0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr layout W_CONSTANT = {1, 1, 1, 1, 1, 0, 1, 0, 0};
// The longest record the arrays allow: 29 + 10 * 4 + 10 * 4 = 109 bytes.
constexpr layout FULL_EXTRAS = {1, 1, 1, 1, 1, 1, 1, 10, 10};

// Sets the layout by hand instead of through initialize(), which would replace the flags and
// counts with the default. The stream pointer stays null, so a caller must open phsp_file before
// reading or writing.
iaea_record_type make_record(const layout& l) {
  iaea_record_type record{};
  record.x_stored = l.x;
  record.y_stored = l.y;
  record.z_stored = l.z;
  record.u_stored = l.u;
  record.v_stored = l.v;
  record.w_stored = l.w;
  record.weight_stored = l.weight;
  record.n_extra_float = static_cast<int16_t>(l.n_float);
  record.n_extra_long = static_cast<int16_t>(l.n_long);
  return record;
}

// The values in memory, before the file's encoding: type and energy carry no sign here, and
// new_history and the sign of w are given on their own.
struct particle {
  int16_t type;
  float energy;
  int32_t new_history;
  float x, y, z, u, v, w, weight;
};

// Leaves the layout, the extra arrays and the stream alone, so a writer can be refilled between
// records. Refilling matters because write_particle leaves a negated energy in the record when a
// new history starts.
void fill(iaea_record_type& record, const particle& p) {
  record.particle = p.type;
  record.energy = p.energy;
  record.new_history = p.new_history;
  record.x = p.x;
  record.y = p.y;
  record.z = p.z;
  record.u = p.u;
  record.v = p.v;
  record.w = p.w;
  record.weight = p.weight;
}

// Writes the record into a fresh file and returns the file's bytes and the result.
std::string write_one(iaea_record_type& record, int16_t& result) {
  // Declared first so that the folder outlives the read of the file in the return statement.
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  record.phsp_file = std::fopen(path.c_str(), "wb");
  // An ASSERT cannot be used here: it returns without a value, and this function returns a string.
  EXPECT_NE(record.phsp_file, nullptr);
  result = record.write_particle();
  // Closing flushes what stdio still buffers; reading the file before this could find it short or
  // empty.
  std::fclose(record.phsp_file);
  record.phsp_file = nullptr;
  return read_file(path);
}

// ---- initialize -----------------------------------------------------------------------------

TEST(RecordInitialize, StoresEverythingWithOneExtraLong) {
  iaea_record_type record{};
  // Any open stream satisfies initialize(), so stdin spares the test a file.
  record.phsp_file = stdin;
  // A variable's value and a count that differ from the defaults: the 7 has to survive, while the
  // 4 has to become 0.
  record.x = 7.0f;
  record.n_extra_float = 4;
  EXPECT_EQ(record.initialize(), 0);
  iaea_record_type expected{};
  expected.phsp_file = stdin;
  expected.x = 7.0f;
  expected.x_stored = expected.y_stored = expected.z_stored = 1;
  expected.u_stored = expected.v_stored = expected.w_stored = expected.weight_stored = 1;
  expected.n_extra_float = 0;
  expected.n_extra_long = 1;
  // Comparing the whole object also catches a change to a field that the test does not name.
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST(RecordInitialize, RefusesARecordWithoutParticleFile) {
  iaea_record_type record{};
  // Differs from the 1 that a successful initialize() stores, so a default written before the
  // stream check would show.
  record.n_extra_long = 3;
  int result = 0;
  const std::string err = capture_stderr([&] { result = record.initialize(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: Failed to open Phase Space file \n");
  EXPECT_EQ(record.n_extra_long, 3);
  EXPECT_EQ(record.x_stored, 0);
}

// ---- write_particle: the bytes ----------------------------------------------------------------

struct WriteCase {
  const char* name;
  layout stored;
  particle p;
  std::vector<float> extra_floats;
  std::vector<int32_t> extra_longs;
  // The complete file content, so a surplus byte fails the test as surely as a wrong one.
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of a dump of the
// object's bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

std::vector<WriteCase> write_cases() {
  std::vector<WriteCase> cases;
  cases.push_back(
      {"photon, w negative, new history: type -1 and energy -2",
       ALL_STORED,
       {1, 2.0f, 1, 1.0f, 2.0f, 3.0f, 0.8f, 0.0f, -0.6f, 0.5f},
       {},
       {},
       record_bytes{}.type(0xFF).f(-2.0f).f(1.0f).f(2.0f).f(3.0f).f(0.8f).f(0.0f).f(0.5f).bytes});
  cases.push_back(
      {"new history with energy 0 writes negative zero",
       ALL_STORED,
       {2, 0.0f, 1, 0, 0, 0, 0, 0, 1.0f, 1.0f},
       {},
       {},
       record_bytes{}.type(2).word(0x80000000u).f(0).f(0).f(0).f(0).f(0).f(1.0f).bytes});
  cases.push_back({"continued history keeps the energy's sign",
                   ALL_STORED,
                   {3, 1.25f, 0, -1, -2, -3, 0, 0.6f, 0.8f, 2.0f},
                   {},
                   {},
                   record_bytes{}.type(3).f(1.25f).f(-1).f(-2).f(-3).f(0).f(0.6f).f(2.0f).bytes});
  cases.push_back({"default layout: 33 bytes, the extra long last",
                   DEFAULT_LAYOUT,
                   {4, 10.0f, 7, 1, 2, 3, 0.5f, 0.5f, -0.7f, 0.25f},
                   {},
                   {-123456},
                   record_bytes{}
                       .type(0xFC)
                       .f(-10.0f)
                       .f(1)
                       .f(2)
                       .f(3)
                       .f(0.5f)
                       .f(0.5f)  //
                       .f(0.25f)
                       .l(-123456)
                       .bytes});
  cases.push_back({"z constant: 29 bytes, z left out",
                   Z_CONSTANT,
                   {5, 3.0f, 0, 1, 2, 80.0f, 0, 1, 0, 1},
                   {},
                   {42},
                   record_bytes{}.type(5).f(3.0f).f(1).f(2).f(0).f(1).f(1).l(42).bytes});
  cases.push_back({"all constant: type and energy only",
                   ALL_CONSTANT,
                   {1, 0.5f, 0, 9, 9, 9, 9, 9, -1.0f, 9},
                   {},
                   {},
                   record_bytes{}.type(0xFF).f(0.5f).bytes});
  cases.push_back({"w constant and negative still sets the type's sign",
                   W_CONSTANT,
                   {2, 1.0f, 0, 0, 0, 0, 0.1f, 0.2f, -0.5f, 1},
                   {},
                   {},
                   record_bytes{}.type(0xFE).f(1.0f).f(0).f(0).f(0).f(0.1f).f(0.2f).f(1).bytes});
  cases.push_back({"w negative zero does not count as negative",
                   ALL_STORED,
                   {1, 1.0f, 0, 0, 0, 0, 1, 0, -0.0f, 1},
                   {},
                   {},
                   record_bytes{}.type(1).f(1.0f).f(0).f(0).f(0).f(1).f(0).f(1).bytes});
  cases.push_back({"only the low 8 bits of the type travel",
                   ALL_CONSTANT,
                   {0x1FF, 1.0f, 0, 0, 0, 0, 0, 0, -1.0f, 0},
                   {},
                   {},
                   record_bytes{}.type(0x01).f(1.0f).bytes});
  {
    WriteCase full{"ten extra floats and ten extra longs: 109 bytes",
                   FULL_EXTRAS,
                   {1, 1.0f, 0, 1, 2, 3, 0, 0, 1, 4},
                   {},
                   {},
                   {}};
    record_bytes expected;
    expected.type(1).f(1.0f).f(1).f(2).f(3).f(0).f(0).f(4);
    for (int i = 0; i < 10; ++i) {
      full.extra_floats.push_back(0.5f * static_cast<float>(i) - 1.0f);
      expected.f(0.5f * static_cast<float>(i) - 1.0f);
    }
    for (int i = 0; i < 10; ++i) {
      full.extra_longs.push_back(1000 * i - 3);
      expected.l(1000 * i - 3);
    }
    full.expected = expected.bytes;
    cases.push_back(full);
  }
  return cases;
}

class RecordWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RecordWrite, WritesTheRecordBytes) {
  const WriteCase& c = GetParam();
  iaea_record_type record = make_record(c.stored);
  fill(record, c.p);
  for (std::size_t i = 0; i < c.extra_floats.size(); ++i) record.extra_float[i] = c.extra_floats[i];
  for (std::size_t i = 0; i < c.extra_longs.size(); ++i) record.extra_long[i] = c.extra_longs[i];
  // Starts at a value that is neither success (0) nor failure (-1).
  int16_t result = 1;
  const std::string bytes = write_one(record, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(bytes, c.expected) << c.name;
  // The record keeps the energy as written.
  uint32_t energy_bits;
  // The energy sits at offset 1, right after the type byte. The check pins a side effect: with a
  // new history the record holds the negative energy after the write.
  std::memcpy(&energy_bits, c.expected.data() + 1, 4);
  EXPECT_EQ(bits_of(record.energy), energy_bits) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordWrite, ::testing::ValuesIn(write_cases()),
                         case_name<WriteCase>);

// ---- read_particle: the fields -----------------------------------------------------------------

struct ReadCase {
  const char* name;
  layout stored;
  std::string bytes;
  // What read_particle must return: the length of the record in bytes.
  int16_t consumed;
  int16_t type;
  // Kept as a bit pattern because NaN is unequal to itself and -0.0f equals 0.0f, so comparing
  // floats could not test these cases.
  uint32_t energy;
  int32_t new_history;
  // Expected bit patterns of x y z u v w weight after the read.
  uint32_t x, y, z, u, v, w, weight;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// The bit pattern of 1.0f.
constexpr uint32_t ONE = 0x3F800000u;
constexpr uint32_t ZERO = 0x00000000u;
constexpr uint32_t MINUS_ZERO = 0x80000000u;
// Values a record holds before the read: variables without bytes must keep them.
constexpr float BEFORE = 7.5f;
// The bit pattern of BEFORE; the two must be changed together.
constexpr uint32_t BEFORE_BITS = 0x40F00000u;

std::vector<ReadCase> read_cases() {
  const uint32_t u08 = bits_of(0.8f);
  return {
      {"negative type and energy: photon, new history, w negative", ALL_STORED,
       record_bytes{}.type(0xFF).f(-2.0f).f(1).f(2).f(3).f(0.8f).f(0).f(0.5f).bytes, 29, 1,
       bits_of(2.0f), 1, ONE, bits_of(2.0f), bits_of(3.0f), u08, ZERO, 0xBF199999u, bits_of(0.5f)},
      {"1 - s is rounded to float32 before the root", ALL_STORED,
       record_bytes{}.type(2).f(1.0f).f(0).f(0).f(0).word(0x3F070D78u).word(0xBEFACF2Fu).f(1).bytes,
       29, 2, ONE, 0, ZERO, ZERO, ZERO, 0x3F070D78u, 0xBEFACF2Fu, 0x3F31AE49u, ONE},
      {"u*u + v*v is formed in double precision", ALL_STORED,
       record_bytes{}
           .type(0xFD)
           .f(1.0f)
           .f(0)
           .f(0)
           .f(0)
           .word(0xBF72F8C3u)
           .word(0x3DA9A020u)  //
           .f(1)
           .bytes,
       29, 3, ONE, 0, ZERO, ZERO, ZERO, 0xBF72F8C3u, 0x3DA9A020u, 0xBE9B9417u, ONE},
      {"u and v beyond the unit circle are scaled back, w 0 whatever the sign", ALL_STORED,
       record_bytes{}.type(0xFF).f(1.0f).f(0).f(0).f(0).f(0.8f).f(0.7f).f(1).bytes, 29, 1, ONE, 0,
       ZERO, ZERO, ZERO, 0x3F40A8DDu, 0x3F2893C1u, ZERO, ONE},
      {"scaling divides by the float32 root of the float32 sum", ALL_STORED,
       record_bytes{}.type(1).f(1.0f).f(0).f(0).f(0).word(0x3FA8A21Fu).word(0xBEB67865u).f(1).bytes,
       29, 1, ONE, 0, ZERO, ZERO, ZERO, 0x3F771E2Eu, 0xBE85B28Au, ZERO, ONE},
      {"u*u + v*v exactly 1 gives w 0", ALL_STORED,
       record_bytes{}.type(1).f(1.0f).f(0).f(0).f(0).f(1).f(0).f(1).bytes, 29, 1, ONE, 0, ZERO,
       ZERO, ZERO, ONE, ZERO, ZERO, ONE},
      {"u*u + v*v exactly 1 with a negative type gives w -0", ALL_STORED,
       record_bytes{}.type(0xFF).f(1.0f).f(0).f(0).f(0).f(0).f(-1).f(1).bytes, 29, 1, ONE, 0, ZERO,
       ZERO, ZERO, ZERO, bits_of(-1.0f), MINUS_ZERO, ONE},
      {"u = v = 0 gives w 1", ALL_STORED,
       record_bytes{}.type(1).f(1.0f).f(0).f(0).f(0).f(0).f(0).f(1).bytes, 29, 1, ONE, 0, ZERO,
       ZERO, ZERO, ZERO, ZERO, ONE, ONE},
      {"negative zero energy is no new history", ALL_STORED,
       record_bytes{}.type(1).word(MINUS_ZERO).f(0).f(0).f(0).f(0).f(0).f(1).bytes, 29, 1, ZERO, 0,
       ZERO, ZERO, ZERO, ZERO, ZERO, ONE, ONE},
      {"NaN energy is no new history", ALL_STORED,
       record_bytes{}.type(1).word(0xFFC00000u).f(0).f(0).f(0).f(0).f(0).f(1).bytes, 29, 1,
       0x7FC00000u, 0, ZERO, ZERO, ZERO, ZERO, ZERO, ONE, ONE},
      {"w constant: the type's sign is dropped and w keeps its value", W_CONSTANT,
       record_bytes{}.type(0xFE).f(3.0f).f(1).f(2).f(3).f(0.8f).f(0).f(2).bytes, 29, 2,
       bits_of(3.0f), 0, ONE, bits_of(2.0f), bits_of(3.0f), u08, ZERO, BEFORE_BITS, bits_of(2.0f)},
      {"z constant: 29 bytes with the extra long, z keeps its value", Z_CONSTANT,
       record_bytes{}.type(5).f(-4.0f).f(1).f(2).f(0).f(0).f(1).l(9).bytes, 29, 5, bits_of(4.0f), 1,
       ONE, bits_of(2.0f), BEFORE_BITS, ZERO, ZERO, ONE, ONE},
      {"all constant: 5 bytes, nothing else changes", ALL_CONSTANT,
       record_bytes{}.type(0x80).f(-1.0f).bytes, 5, 128, ONE, 1, BEFORE_BITS, BEFORE_BITS,
       BEFORE_BITS, BEFORE_BITS, BEFORE_BITS, BEFORE_BITS, BEFORE_BITS},
  };
}

class RecordRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordRead, ReadsTheRecordFields) {
  const ReadCase& c = GetParam();
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  // A second record follows, so that the file position after the first can be checked.
  write_file(path, c.bytes + "Z");
  iaea_record_type record = make_record(c.stored);
  // A value that the stored bytes of these cases do not contain, so a variable left alone can be
  // told from one that was read.
  record.x = record.y = record.z = record.u = record.v = record.w = record.weight = BEFORE;
  record.phsp_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(record.phsp_file, nullptr);
  EXPECT_EQ(record.read_particle(), c.consumed) << c.name;
  // Reading the marker next proves that the stream stands exactly behind the record, neither short
  // of it nor beyond.
  EXPECT_EQ(std::fgetc(record.phsp_file), 'Z') << c.name;
  std::fclose(record.phsp_file);
  EXPECT_EQ(record.particle, c.type) << c.name;
  EXPECT_EQ(bits_of(record.energy), c.energy) << c.name;
  EXPECT_EQ(record.new_history, c.new_history) << c.name;
  // Bits rather than floats, so that w 0 and w -0 count as different.
  const uint32_t got[] = {bits_of(record.x),     bits_of(record.y), bits_of(record.z),
                          bits_of(record.u),     bits_of(record.v), bits_of(record.w),
                          bits_of(record.weight)};
  // Must keep the order of got, since the failure message names a variable by its index alone.
  const uint32_t want[] = {c.x, c.y, c.z, c.u, c.v, c.w, c.weight};
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(got[k], want[k]) << c.name << ", variable " << k << " is " << float_from_bits(got[k])
                               << ", expected " << float_from_bits(want[k]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordRead, ::testing::ValuesIn(read_cases()),
                         case_name<ReadCase>);

TEST(RecordRead, ReadsTenExtraFloatsAndTenExtraLongs) {
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  record_bytes bytes;
  bytes.type(1).f(1.0f).f(1).f(2).f(3).f(0).f(0).f(4);
  // Quarters are exact in float32, so the values can be compared with plain equality after the
  // read.
  for (int i = 0; i < 10; ++i) bytes.f(static_cast<float>(i) + 0.25f);
  for (int i = 0; i < 10; ++i) bytes.l(-7 * i);
  write_file(path, bytes.bytes);
  iaea_record_type record = make_record(FULL_EXTRAS);
  record.phsp_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(record.phsp_file, nullptr);
  EXPECT_EQ(record.read_particle(), 109);
  std::fclose(record.phsp_file);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(record.extra_float[i], static_cast<float>(i) + 0.25f);
    EXPECT_EQ(record.extra_long[i], -7 * i);
  }
}

// ---- round trip ------------------------------------------------------------------------------

TEST(RecordRoundTrip, EveryTypeBothSignsOfWBothHistoryFlags) {
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  // Two extra floats and three extra longs make records of 29 + 8 + 12 = 49 bytes. The reader
  // below needs the same layout, because the file itself does not describe it.
  iaea_record_type writer = make_record({1, 1, 1, 1, 1, 1, 1, 2, 3});
  writer.phsp_file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(writer.phsp_file, nullptr);
  struct sample {
    particle p;
    // The array lengths match the layout's counts of 2 and 3; the copies below go by these sizes.
    float extra_float[2];
    int32_t extra_long[3];
  };
  std::vector<sample> samples;
  // Five types, two signs and two histories give 20 samples, 980 bytes in the file. History stays
  // at 0 or 1 because reading gives back no other value, and the energies 0.5 to 2.5 avoid 0,
  // which would lose the flag.
  for (int16_t type = 1; type <= 5; ++type)
    for (float w_sign : {1.0f, -1.0f})
      for (int32_t history : {0, 1}) {
        const float t = static_cast<float>(type);
        samples.push_back({{type, 0.5f * t, history, t, -t, 2 * t, 0.0f, 0.6f, w_sign * 0.8f, t},
                           {t, -t},
                           {type, -type, history}});
      }
  for (const sample& s : samples) {
    // Restores the positive energy that the previous write may have negated in the record.
    fill(writer, s.p);
    std::memcpy(writer.extra_float, s.extra_float, sizeof s.extra_float);
    std::memcpy(writer.extra_long, s.extra_long, sizeof s.extra_long);
    ASSERT_EQ(writer.write_particle(), 0);
  }
  // Flushes the records to disk before the size is checked and the file is opened for reading.
  std::fclose(writer.phsp_file);
  EXPECT_EQ(read_file(path).size(), samples.size() * 49u);

  iaea_record_type reader = make_record({1, 1, 1, 1, 1, 1, 1, 2, 3});
  reader.phsp_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(reader.phsp_file, nullptr);
  // With u 0 and v 0.6f, 1 - s rounds to 0x3F23D70A, whose root rounds to 0.8f again.
  const float rebuilt_w = float_from_bits(0x3F4CCCCDu);
  for (const sample& s : samples) {
    ASSERT_EQ(reader.read_particle(), 49);
    EXPECT_EQ(reader.particle, s.p.type);
    EXPECT_EQ(reader.energy, s.p.energy);
    EXPECT_EQ(reader.new_history, s.p.new_history);
    EXPECT_EQ(reader.x, s.p.x);
    EXPECT_EQ(reader.y, s.p.y);
    EXPECT_EQ(reader.z, s.p.z);
    EXPECT_EQ(reader.u, s.p.u);
    EXPECT_EQ(reader.v, s.p.v);
    // Compared with the rebuilt size, not with the sample's w, since the file holds nothing of w
    // but its sign.
    EXPECT_EQ(reader.w, s.p.w < 0 ? -rebuilt_w : rebuilt_w);
    EXPECT_EQ(reader.weight, s.p.weight);
    EXPECT_EQ(std::memcmp(reader.extra_float, s.extra_float, sizeof s.extra_float), 0);
    EXPECT_EQ(std::memcmp(reader.extra_long, s.extra_long, sizeof s.extra_long), 0);
  }
  // All samples are consumed by now, so this read fails at the type byte. It starts at 0 so that
  // the -1 must come from the call.
  int16_t result = 0;
  const std::string err = capture_stderr([&] { result = reader.read_particle(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: read_particle: Failed to read particle type\n");
  // The end-of-file flag lets a caller tell a finished file from another read error; the returned
  // -1 is the same for both.
  EXPECT_NE(std::feof(reader.phsp_file), 0);
  std::fclose(reader.phsp_file);
}

// ---- failures ----------------------------------------------------------------------------------

struct ShortReadCase {
  const char* name;
  std::size_t kept;  // bytes of the 33-byte default record left in the file
  const char* message;
  // The type is stored as soon as its byte is read: an empty file leaves the earlier 4, while any
  // longer cut gives 2 from 0xFE.
  int16_t type_after;
};
void PrintTo(const ShortReadCase& c, std::ostream* out) { *out << c.name; }

class RecordShortRead : public ::testing::TestWithParam<ShortReadCase> {};

TEST_P(RecordShortRead, ReportsWhatWasMissing) {
  const ShortReadCase& c = GetParam();
  // Byte 0 is the type, bytes 1 to 28 are the energy and six variables, and bytes 29 to 32 are the
  // extra long.
  const std::string full =
      record_bytes{}.type(0xFE).f(-3.0f).f(1).f(2).f(3).f(0).f(0).f(1).l(77).bytes;
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  write_file(path, full.substr(0, c.kept));
  iaea_record_type record = make_record(DEFAULT_LAYOUT);
  record.particle = 4;
  record.extra_long[0] = -5;
  record.phsp_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(record.phsp_file, nullptr);
  int16_t result = 0;
  const std::string err = capture_stderr([&] { result = record.read_particle(); });
  // Asked before fclose, after which the stream may no longer be used.
  EXPECT_NE(std::feof(record.phsp_file), 0);
  std::fclose(record.phsp_file);
  EXPECT_EQ(result, -1) << c.name;
  EXPECT_EQ(err, c.message) << c.name;
  EXPECT_EQ(record.particle, c.type_after) << c.name;
  // Below 29 bytes the read fails before it reaches the extra long, which must stay at -5. For a
  // cut inside the long nothing is checked, as fread leaves a partly read element indeterminate.
  if (c.kept < 29) {
    EXPECT_EQ(record.extra_long[0], -5) << c.name;
  }
}

// 20 bytes hold the type, four whole floats and 3 bytes of a fifth; 31 bytes hold everything up to
// the extra long and half of that.
INSTANTIATE_TEST_SUITE_P(
    CutFiles, RecordShortRead,
    ::testing::Values(ShortReadCase{"empty file", 0,
                                    "\n ERROR: read_particle: Failed to read particle type\n", 4},
                      ShortReadCase{"type byte only", 1,
                                    "\n ERROR: read_particle: Failed to read FLOATs \n", 2},
                      ShortReadCase{"cut inside the floats", 20,
                                    "\n ERROR: read_particle: Failed to read FLOATs \n", 2},
                      ShortReadCase{"cut inside the extra long", 31,
                                    "\n ERROR: read_particle: Failed to read LONGS\n", 2}),
    case_name<ShortReadCase>);

// ---- reading through a read-ahead buffer ------------------------------------------------------

// The record without its stream, for comparing two readers of one file byte for byte.
std::string record_state(const iaea_record_type& record) {
  iaea_record_type copy = record;
  // Two readers have different streams, and their pointers would make equal records compare as
  // different.
  copy.phsp_file = nullptr;
  return std::string(reinterpret_cast<const char*>(&copy), sizeof copy);
}

// Buffers of every size, down to none and to one that holds only the longest record, hand out
// the records that a direct read of each record does, refill after refill, and the same failure
// for the record cut by the end of the file, which they mark as the end.
TEST(RecordReadBuffer, AgreesWithDirectReadsAtEveryCapacity) {
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  for (const layout& l : {DEFAULT_LAYOUT, FULL_EXTRAS}) {
    iaea_record_type writer = make_record(l);
    writer.phsp_file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(writer.phsp_file, nullptr);
    // Enough for many refills: 300 records take 9900 or 32700 bytes, so 4096 is refilled several
    // times, while the largest capacity holds the whole file.
    constexpr int N = 300;
    for (int i = 0; i < N; ++i) {
      const float f = static_cast<float>(i);
      fill(writer, {static_cast<int16_t>(1 + i % 5), f, i % 3, f, -f, 0.5f * f, 0.6f, 0.0f,
                    (i % 2) ? 0.8f : -0.8f, 1.0f + f});
      // Fills the arrays completely even where the layout stores fewer extras.
      for (int k = 0; k < NUM_EXTRA_FLOAT; ++k) writer.extra_float[k] = f + static_cast<float>(k);
      for (int k = 0; k < NUM_EXTRA_LONG; ++k) writer.extra_long[k] = 16 * i + k;
      ASSERT_EQ(writer.write_particle(), 0);
    }
    std::fputc(3, writer.phsp_file);  // a record cut after its type byte
    std::fclose(writer.phsp_file);

    // 108, 109 and 110 lie just below, at and just above the longest record; 0 tests a buffer
    // without room.
    for (const std::size_t capacity : {0, 108, 109, 110, 250, 4096, 1 << 20}) {
      iaea_record_type direct = make_record(l);
      iaea_record_type buffered = make_record(l);
      // Each reader has its own stream, since reading ahead moves the file position past the
      // current record.
      direct.phsp_file = std::fopen(path.c_str(), "rb");
      buffered.phsp_file = std::fopen(path.c_str(), "rb");
      ASSERT_NE(direct.phsp_file, nullptr);
      ASSERT_NE(buffered.phsp_file, nullptr);
      particle_file_buffers buffer;
      buffer.allocate(capacity);
      // Runs one step past the 300 whole records, so the last comparison covers the cut one:
      // result, message and the state left behind.
      for (int i = 0; i <= N; ++i) {
        int16_t want = 0, got = 0;
        const std::string want_err = capture_stderr([&] { want = direct.read_particle(); });
        const std::string got_err = capture_stderr([&] { got = buffered.read_particle(buffer); });
        ASSERT_EQ(got, want) << "record " << i + 1 << ", capacity " << capacity;
        ASSERT_EQ(got_err, want_err) << "record " << i + 1 << ", capacity " << capacity;
        ASSERT_EQ(record_state(buffered), record_state(direct))
            << "record " << i + 1 << ", capacity " << capacity;
        ASSERT_EQ(buffer.met_end, i == N) << "record " << i + 1 << ", capacity " << capacity;
      }
      // The lone type byte at the end has to be used up, not left waiting in the buffer.
      EXPECT_EQ(buffer.pending(), 0u);
      std::fclose(direct.phsp_file);
      std::fclose(buffered.phsp_file);
    }
  }
}

struct ShortWriteCase {
  const char* name;
  std::size_t room;  // bytes the stream accepts
  const char* message;
};
void PrintTo(const ShortWriteCase& c, std::ostream* out) { *out << c.name; }

class RecordShortWrite : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(RecordShortWrite, ReportsWhatCouldNotBeWritten) {
  const ShortWriteCase& c = GetParam();
  // Larger than the 33-byte record, so it is `room`, not the memory, that limits the stream.
  std::vector<char> memory(64, 0);
  iaea_record_type record = make_record(DEFAULT_LAYOUT);
  fill(record, {1, 2.0f, 1, 1, 2, 3, 0, 0, 1, 1});
  // An unbuffered stream over `room` bytes fails at the transfer that does not fit.
  record.phsp_file = fmemopen(memory.data(), c.room, "wb");
  ASSERT_NE(record.phsp_file, nullptr);
  // Has to come before the first transfer. With buffering, the writes could appear to succeed and
  // fail at fclose, after write_particle has returned.
  std::setvbuf(record.phsp_file, nullptr, _IONBF, 0);
  int16_t result = 0;
  const std::string err = capture_stderr([&] { result = record.write_particle(); });
  std::fclose(record.phsp_file);
  EXPECT_EQ(result, -1) << c.name;
  EXPECT_EQ(err, c.message) << c.name;
}

TEST(RecordWriteFailure, ReadOnlyStreamRefusesTheTypeByte) {
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  // Opening with "rb" needs an existing file, even an empty one.
  write_file(path, "");
  iaea_record_type record = make_record(DEFAULT_LAYOUT);
  fill(record, {1, 2.0f, 1, 1, 2, 3, 0, 0, 1, 1});
  record.phsp_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(record.phsp_file, nullptr);
  int16_t result = 0;
  const std::string err = capture_stderr([&] { result = record.write_particle(); });
  std::fclose(record.phsp_file);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: write_particle: Failed to write particle type\n");
  // With new_history 1 the energy would otherwise have become -2.
  EXPECT_EQ(record.energy, 2.0f);  // nothing after the type byte ran
}

// 29 bytes take the type and all seven floats, leaving no room for the extra long.
INSTANTIATE_TEST_SUITE_P(
    FullStreams, RecordShortWrite,
    ::testing::Values(ShortWriteCase{"room for the type byte only", 1,
                                     "\n ERROR: write_particle: Failed to write FLOAT phsp data\n"},
                      ShortWriteCase{"room for all but the extra long", 29,
                                     "\n ERROR: write_particle: Failed to write LONG phsp data\n"}),
    case_name<ShortWriteCase>);

TEST(RecordCapacity, LayoutsBeyondTheArraysAreRefusedWithoutTransfer) {
  scratch_dir dir;
  const std::string path = dir.file("p.IAEAphsp");
  // 200 bytes are more than the 73 that 11 extra floats would need, so a refusal cannot come from
  // a short file.
  write_file(path, std::string(200, '\1'));
  iaea_record_type record = make_record({1, 1, 1, 1, 1, 1, 1, 11, 0});
  record.phsp_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(record.phsp_file, nullptr);
  int16_t result = 0;
  std::string err = capture_stderr([&] { result = record.read_particle(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: read_particle: Failed to read FLOATs \n");
  // Brings the floats back within range, so the next refusal is due to the longs alone.
  record.n_extra_float = 0;
  record.n_extra_long = 11;
  err = capture_stderr([&] { result = record.read_particle(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: read_particle: Failed to read LONGS\n");
  std::fclose(record.phsp_file);

  // Empties the file, so any byte found at the end was put there by a refused write.
  record.phsp_file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(record.phsp_file, nullptr);
  // Negative w and a new history would change both type and energy if encoding began before the
  // counts are checked.
  record.w = -1.0f;
  record.new_history = 1;
  record.energy = 2.0f;
  err = capture_stderr([&] { result = record.write_particle(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: write_particle: Failed to write LONG phsp data\n");
  record.n_extra_long = 0;
  record.n_extra_float = 11;
  err = capture_stderr([&] { result = record.write_particle(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "\n ERROR: write_particle: Failed to write FLOAT phsp data\n");
  std::fclose(record.phsp_file);
  EXPECT_EQ(read_file(path), "");
  // Still positive after two refused writes, so the encoding did not touch the record.
  EXPECT_EQ(record.energy, 2.0f);
}

}  // namespace
