// Tests of the library's operations through their entry names, from sources to properties.
#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "iaea_phsp_table.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

// ---- calling the library ------------------------------------------------------------------------

float set_constant(int32_t id, int32_t index, float value) {
  // The entry gives its answer in `value` itself: the constant comes back unchanged when accepted,
  // and a negative code as a float when refused, such as -2.0 for index 7. Callers compare the
  // return with what they sent. For a constant that is itself negative, like the -1 for w, the
  // bytes written and the particles read back settle the matter.
  iaea_set_constant_variable(&id, &index, &value);
  return value;
}

int32_t check_file(int32_t id) {
  // No test expects -7, so an entry that returned without setting its result would fail the
  // comparison instead of passing by luck. Many outputs below are preset to it for the same
  // reason.
  int32_t result = -7;
  iaea_check_file_size_byte_order(&id, &result);
  return result;
}

// The text between "$KEYWORD:\n" and the next block name line (or the end).
std::string block(const std::string& header, const std::string& keyword) {
  // The leading "$" and the closing ":\n" are part of the search, so a keyword that is the tail of
  // another name, or that appears inside a value, does not match.
  const std::string name = "$" + keyword + ":\n";
  const std::size_t start = header.find(name);
  if (start == std::string::npos) return "<missing>";
  const std::size_t body = start + name.size();
  const std::size_t end = header.find("\n$", body);
  // The newline in front of the next "$" belongs to the returned text. For "5\n\n$NEXT" the search
  // finds the second newline, and the result is "5\n\n", which is why expected blocks below end in
  // an empty line.
  return header.substr(body, end == std::string::npos ? std::string::npos : end + 1 - body);
}

// Every test runs in a scratch folder of its own and must leave the source table free.
class Phsp : public source_table_test {
 protected:
  // Names of the regular files in the scratch folder, sorted, each with its size.
  std::string listing() const {
    // Directory iteration has no fixed order, so the entries are sorted before they are joined.
    // The brackets make blanks inside a name visible and also take part in the sort:
    // "[run.IAEAphsp.IAEAheader]" comes before "[run.IAEAphsp]" because "." sorts before "]".
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path))
      entries.push_back("[" + entry.path().filename().string() + "] " +
                        std::to_string(std::filesystem::file_size(entry.path())));
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    return text;
  }
};

// ---- headers written by write sources
// -------------------------------------------------------------

const std::string EXAMPLE_HEADER = header_fixture("example.IAEAheader");

// Creates the example phase space: z constant 80, one extra long labelled LATCH, 100 original
// histories and three particles. Returns the destroy result.
int32_t write_example(const std::string& name) {
  // The calls below and the stored example header describe the same phase space, so a change to a
  // particle, the constant or the history count needs the same change in the fixture. Several
  // later tests also rely on the energies 1.5, 2.0 and 0.25 in this order.
  const opening o = open_source(name, WRITE);
  EXPECT_EQ(o.result, 1000);
  // The code is passed by address and overwritten with the answer: it stays 2 when accepted and
  // turns negative when refused. Index 0 is the one extra long that a new write source has by
  // default.
  int32_t index = 0, code = 2;
  IAEA_SET_TYPE_EXTRALONG_VARIABLE(&o.id, &index, &code);
  EXPECT_EQ(code, 2);
  // Index 2 is z. The constants are numbered x, y, z, u, v, w, weight from 0 to 6. This has to
  // come before the first particle, because a constant takes its 4 bytes out of each record: 33
  // bytes by default, 29 from here on.
  EXPECT_EQ(set_constant(o.id, 2, 80.0f), 80.0f);
  int64_t histories = 100;
  iaea_set_total_original_particles_(&o.id, &histories);
  // The fields are type, energy, weight, x, y, z, u, v, w, then the extra floats and longs. The z
  // of 0 given here does not reach the file; a reader gets the constant 80 back.
  particle p{1, 1.5f, 1.0f, 0.5f, -0.25f, 0, 0, 0, 1.0f, {}, {}};
  EXPECT_EQ(put(o.id, 1, p), 1);
  p = particle{1, 2.0f, 0.5f, -1.0f, 0.75f, 0, 0, 0, 1.0f, {}, {}};
  EXPECT_EQ(put(o.id, 1, p), 1);
  p = particle{2, 0.25f, 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}};
  EXPECT_EQ(put(o.id, 1, p), 1);
  return destroy(o.id);
}

// 87 bytes are three records of 29: one byte of type, seven 4-byte values (energy, x, y, u, v,
// weight and one extra long), with z constant and w reduced to the sign of the type.
TEST_F(Phsp, WriteSourceWritesTheExampleHeaderByteForByte) {
  EXPECT_EQ(write_example("example"), 1);
  EXPECT_EQ(read_file("example.IAEAheader"), EXAMPLE_HEADER);
  EXPECT_EQ(read_file("example.IAEAphsp").size(), 87u);
}

// Destroying a source whose original histories were not set still succeeds, but prints a warning
// on standard output. Tests that leave the count at zero wrap their destroy in `quietly` for this
// reason.
TEST_F(Phsp, WriteSourceWithoutParticlesLeavesAnEmptyPhaseSpace) {
  const opening o = open_source("fresh", WRITE);
  EXPECT_EQ(o.result, 1000);
  EXPECT_EQ(o.id, 0);
  // Both files exist, empty, from the opening on.
  EXPECT_EQ(listing(), "[fresh.IAEAheader] 0\n[fresh.IAEAphsp] 0\n");
  int32_t result = 0;
  const std::string out = capture_stdout([&] { result = destroy(o.id); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n");
  EXPECT_EQ(read_file("fresh.IAEAphsp"), "");
  EXPECT_EQ(read_file("fresh.IAEAheader"), header_fixture("fresh.IAEAheader"));
}

// A header may be written more than once in the life of a source. The counts must follow the
// particles each time: the last checksum is 6 records of 33 bytes, 198, not the 165 of the first
// update.
TEST_F(Phsp, UpdateHeaderThenMoreParticlesLeavesOnlyTheLastHeader) {
  const opening o = open_source("twice", WRITE);
  int64_t histories = 10;
  iaea_set_total_original_particles(&o.id, &histories);
  particle p{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}};
  for (int i = 0; i < 5; ++i) put(o.id, 1, p);
  int32_t result = 0;
  iaea_update_header(&o.id, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(block(read_file("twice.IAEAheader"), "PARTICLES"), "5\n\n");
  put(o.id, 1, p);
  EXPECT_EQ(destroy(o.id), 1);
  const std::string header = read_file("twice.IAEAheader");
  EXPECT_EQ(block(header, "PARTICLES"), "6\n\n");
  EXPECT_EQ(block(header, "CHECKSUM"), "198 \n\n");
  // The search starts at offset 1 so that the block opening the file is passed over. A second hit
  // would mean that the later header was added behind the earlier one.
  EXPECT_EQ(header.find("$IAEA_INDEX:", 1), std::string::npos);  // one header, no leftovers
}

TEST_F(Phsp, AppendSourceRewritesItsHeaderWithNothingOfTheLongerOldText) {
  ASSERT_EQ(write_example("example"), 1);
  // A long comment at the end of the old header: the reader skips it, the writer must drop it.
  write_file("example.IAEAheader", EXAMPLE_HEADER + "// " + std::string(3000, 'c') + "\n");
  const opening o = open_source("example", APPEND);
  EXPECT_EQ(o.result, 1000);
  EXPECT_EQ(destroy(o.id), 1);
  EXPECT_EQ(read_file("example.IAEAheader"), EXAMPLE_HEADER);
  EXPECT_EQ(read_file("example.IAEAphsp").size(), 87u);
}

// For a read source, updating the header answers 1 and leaves the file alone, and so does
// destroying it. The added comment line is the witness: the writer does not reproduce it, so any
// rewrite would lose it.
TEST_F(Phsp, ReadSourceLeavesItsHeaderFileAsItWas) {
  ASSERT_EQ(write_example("example"), 1);
  const std::string edited = EXAMPLE_HEADER + "// a comment of the user's\n";
  write_file("example.IAEAheader", edited);
  const opening o = open_source("example", READ);
  EXPECT_EQ(o.result, 1000);
  particle p;
  EXPECT_EQ(get(o.id, p), 1);
  int32_t result = 0;
  iaea_update_header(&o.id, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(destroy(o.id), 1);
  EXPECT_EQ(read_file("example.IAEAheader"), edited);
}

// ---- round trips --------------------------------------------------------------------------------

// Directions whose w the reader rebuilds exactly from u and v (1 - 0.36f rounds back to 0.64).
struct direction {
  float u, v, w;
};
// Each triple has length 1 and a w that is not negative; round_trip_particles supplies the sign.
// This matters because w is not stored: the reader computes its size from u and v and takes its
// sign from the sign of the type byte.
constexpr direction DIRECTIONS[] = {{0.0f, 0.6f, 0.8f}, {0.6f, 0.0f, 0.8f}, {0.0f, 0.0f, 1.0f}};

// `history` is both the status passed to put and the one expected from get. The two agree here
// because no extra long in this layout has code 1, which would replace the status by a stored
// number.
struct sent {
  int32_t history;
  particle p;
};

// Every type, both signs of w, both history flags; y is the layout's constant 5.
std::vector<sent> round_trip_particles(int first) {
  // Five types, two signs and two history flags give 20 particles, numbered from `first`; calls
  // with 0 and 20 give 40 different ones. Ten of each 20 have history 1. Particle 4, for example,
  // has type 2, energy 1.0, weight 2.0, x 1.0, z -6.0 and direction (0.6, 0, 0.8).
  std::vector<sent> particles;
  int i = first;
  for (int32_t type = 1; type <= 5; ++type)
    for (float sign : {1.0f, -1.0f})
      for (int32_t history : {1, 0}) {
        const direction d = DIRECTIONS[i % 3];
        // The factors are multiples of 1/8 and the numbers small, so these values are exact in a
        // float and can be compared with plain equality after the trip through the file.
        const float f = static_cast<float>(i);
        particle p{type,
                   0.5f + 0.125f * f,
                   1.0f + 0.25f * f,
                   f - 3.0f,
                   5.0f,
                   -1.5f * f,
                   d.u,
                   d.v,
                   sign * d.w,
                   {},
                   {}};
        p.extra_floats[0] = 0.5f * f;
        p.extra_floats[1] = -f;
        p.extra_longs[0] = i;
        p.extra_longs[1] = -1000 * i;
        p.extra_longs[2] = 7;
        particles.push_back({history, p});
        ++i;
      }
  return particles;
}

// Run on a write source and again on the read and append sources, this shows that the layout
// survives the header file. The arrays are filled with -9 first: two floats and three longs are in
// use, and the entries past them must stay as the caller left them.
void expect_layout(int32_t id) {
  int32_t floats = -7, longs = -7;
  IAEA_GET_EXTRA_NUMBERS_(&id, &floats, &longs);
  EXPECT_EQ(floats, 2);
  EXPECT_EQ(longs, 3);
  int32_t result = -7;
  std::array<int32_t, 10> long_codes{}, float_codes{};
  long_codes.fill(-9);
  float_codes.fill(-9);
  iaea_get_type_extra_variables__(&id, &result, long_codes.data(), float_codes.data());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(long_codes, (std::array<int32_t, 10>{2, 7, 0, -9, -9, -9, -9, -9, -9, -9}));
  EXPECT_EQ(float_codes, (std::array<int32_t, 10>{1, 3, -9, -9, -9, -9, -9, -9, -9, -9}));
  float value = -7;
  int32_t index = 1;
  IAEA_GET_CONSTANT_VARIABLE(&id, &index, &value, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(value, 5.0f);
  // Index 0 is x, which is stored with each particle, so there is no constant to give and the
  // answer is -3.
  index = 0;
  IAEA_GET_CONSTANT_VARIABLE(&id, &index, &value, &result);
  EXPECT_EQ(result, -3);
}

// The reads start wherever the source stands, so the caller positions it first. Each successful
// read also raises the source's particle count, which the tests below have to add to their
// expected totals.
void expect_particles(int32_t id, const std::vector<sent>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    particle p;
    EXPECT_EQ(get(id, p), expected[i].history) << "particle " << i;
    EXPECT_EQ(p, expected[i].p) << "particle " << i;
  }
}

// The four scopes build on each other's files: the write source makes 20 records, a read source
// checks them, an append source adds 20 more, and a last read source sees all 40. Each source is
// destroyed before the next opens, since the header is brought up to date then and open files are
// refused to writers.
TEST_F(Phsp, WriteThenReadThenAppendRoundTrip) {
  const std::vector<sent> first = round_trip_particles(0);
  const std::vector<sent> more = round_trip_particles(20);
  {
    opening o{-7, -7};
    char name[80];
    // The name is 4 characters in an 80-character field padded with blanks and without a
    // terminator, the way a Fortran character variable arrives. The length 80 is passed by value
    // as the last argument.
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "trip", 4);
    const int32_t access = WRITE;
    IAEA_NEW_SOURCE_(&o.id, name, &access, &o.result, 80);
    ASSERT_EQ(o.result, 1000);
    set_extra_numbers(o.id, 2, 3);
    const int32_t long_codes[] = {2, 7, 0}, float_codes[] = {1, 3};
    for (int32_t i = 0; i < 3; ++i) {
      int32_t code = long_codes[i];
      iaea_set_type_extralong_variable__(&o.id, &i, &code);
    }
    for (int32_t i = 0; i < 2; ++i) {
      int32_t code = float_codes[i];
      IAEA_SET_TYPE_EXTRAFLOAT_VARIABLE__(&o.id, &i, &code);
    }
    EXPECT_EQ(set_constant(o.id, 1, 5.0f), 5.0f);
    expect_layout(o.id);
    for (const sent& s : first) EXPECT_EQ(put(o.id, s.history, s.p), s.history);
    EXPECT_EQ(max_particles(o.id, -1), 20);
    EXPECT_EQ(destroy(o.id), 1);
    // type, energy, x, z, u, v, weight, two floats, three longs
    EXPECT_EQ(read_file("trip.IAEAphsp").size(), 20u * 45u);
  }
  {
    const opening o = open_source("trip", READ);
    ASSERT_EQ(o.result, 1000);
    expect_layout(o.id);
    EXPECT_EQ(max_particles(o.id, -1), 20);
    // Each type was written with both signs and both history flags, so it has four particles. The
    // count per type comes from the header, since nothing has been read yet.
    for (int32_t type = 1; type <= 5; ++type) EXPECT_EQ(max_particles(o.id, type), 4);
    expect_particles(o.id, first);
    int64_t used = -7;
    iaea_get_used_original_particles(&o.id, &used);
    // In this layout each read with status 1 uses one original history and a status 0 uses none,
    // so the 20 particles use 10.
    EXPECT_EQ(used, 10);
    EXPECT_EQ(destroy(o.id), 1);
  }
  {
    // An append source reads from the start and writes at the end.
    const opening o = open_source("trip", APPEND);
    ASSERT_EQ(o.result, 1000);
    expect_layout(o.id);
    expect_particles(o.id, std::vector<sent>(first.begin(), first.begin() + 3));
    // The move back to record 1 just before the writes shows that they do not go where the reads
    // stand. Record 1 would be overwritten otherwise, and the last scope would find it changed.
    EXPECT_EQ(set_record(o.id, 1), 0);
    for (const sent& s : more) EXPECT_EQ(put(o.id, s.history, s.p), s.history);
    EXPECT_EQ(max_particles(o.id, -1), 40 + 3);  // the three read count as well
    EXPECT_EQ(set_record(o.id, 2), 0);
    expect_particles(o.id, std::vector<sent>(first.begin() + 1, first.begin() + 2));
    EXPECT_EQ(destroy(o.id), 1);
  }
  {
    const opening o = open_source("trip", READ);
    ASSERT_EQ(o.result, 1000);
    // The count is taken from the header as the append source left it: 20 old particles, 20
    // written and 4 read make 44. The file itself holds 40 records, so the read after them meets
    // the end.
    EXPECT_EQ(max_particles(o.id, -1), 44);  // and the one read after the move
    expect_particles(o.id, first);
    expect_particles(o.id, more);
    particle p;
    EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(get(o.id, p), -1); }),
              "\n ERROR: read_particle: Failed to read particle type\n");
    EXPECT_EQ(destroy(o.id), 1);
  }
}

TEST_F(Phsp, IncrementalHistoryNumberBecomesTheHistoryStatus) {
  struct history_case {
    int32_t code;
    std::vector<int32_t> written_status, numbers, read_status;
    int64_t used;
  };
  // With code 1 the first extra long is the history status: the written flags 1, 0, 1, 1 are
  // ignored, the numbers 3, 0, 5, 0 come back, and 3 + 5 = 8 histories are used. With the other
  // codes just the flag survives: statuses 4 and 2 both read back as 1, and each counts one
  // history.
  const history_case cases[] = {
      {1, {1, 0, 1, 1}, {3, 0, 5, 0}, {3, 0, 5, 0}, 8},
      {0, {1, 0, 1, 1}, {3, 0, 5, 0}, {1, 0, 1, 1}, 3},
      {2, {4, 0, 0, 2}, {1, 1, 1, 1}, {1, 0, 0, 1}, 2},
  };
  for (const history_case& c : cases) {
    // The same name is opened again for writing in each round, which empties the files of the
    // round before. The read source has to be destroyed at the end of the round, or this opening
    // would be refused.
    const opening o = open_source("hist", WRITE);
    int32_t index = 0, code = c.code;
    iaea_set_type_extralong_variable(&o.id, &index, &code);
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      particle p{2, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, {}, {}};
      p.extra_longs[0] = c.numbers[i];
      put(o.id, c.written_status[i], p);
    }
    ASSERT_EQ(destroy(o.id), 1);
    const opening r = open_source("hist", READ);
    std::vector<int32_t> statuses;
    particle p;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) statuses.push_back(get(r.id, p));
    EXPECT_EQ(statuses, c.read_status) << "code " << c.code;
    int64_t used = -7;
    iaea_get_used_original_particles(&r.id, &used);
    EXPECT_EQ(used, c.used) << "code " << c.code;
    EXPECT_EQ(destroy(r.id), 1);
  }
}

TEST_F(Phsp, ConstantsAreHandedOutForEveryParticle) {
  const opening o = open_source("const", WRITE);
  EXPECT_EQ(set_constant(o.id, 0, 5.0f), 5.0f);
  // Index 5 is w. With a constant w neither u and v nor the w of the particle decide the value:
  // the particles below are written with w 1.0 and read back with -1.0.
  EXPECT_EQ(set_constant(o.id, 5, -1.0f), -1.0f);  // w constant and negative
  EXPECT_EQ(set_constant(o.id, 6, 0.25f), 0.25f);
  set_extra_numbers(o.id, 0, 0);
  // The x and weight of 9 are decoys. They differ from the constants 5 and 0.25, so a reader that
  // returned what was passed to the write would be noticed.
  particle p{3, 2.0f, 9.0f, 9.0f, 1.0f, 2.0f, 0.6f, 0.0f, 1.0f, {}, {}};
  put(o.id, 1, p);
  p.type = 1;
  put(o.id, 0, p);
  ASSERT_EQ(destroy(o.id), 1);
  // x, w and weight constant: type, energy, y, z, u, v; a negative constant w signs the type.
  EXPECT_EQ(read_file("const.IAEAphsp").size(), 2u * 21u);
  // As a signed byte 0xFD is -3: type 3 with the minus sign that stands for a negative w. The sign
  // comes from the constant, although the particle itself was passed with a positive w.
  EXPECT_EQ(static_cast<uint8_t>(read_file("const.IAEAphsp")[0]), 0xFD);
  const opening r = open_source("const", READ);
  for (int32_t type : {3, 1}) {
    particle got;
    get(r.id, got);
    // The type comes back positive and the sign moves to w. The record has 21 bytes: the type and
    // energy, y, z, u and v, with no extra long because the default one was switched off above.
    EXPECT_EQ(got, (particle{type, 2.0f, 0.25f, 5.0f, 1.0f, 2.0f, 0.6f, 0.0f, -1.0f, {}, {}}));
  }
  EXPECT_EQ(destroy(r.id), 1);
}

// ---- the source table ---------------------------------------------------------------------------

TEST_F(Phsp, TableHandsOutTwentyNineIdsAndReusesTheLowest) {
  // Ids run from 0 to 28. The thirtieth opening is refused with -98 and the id -1, and it must be
  // refused before any file is created, hence the check for the missing header.
  std::vector<int32_t> ids;
  for (int i = 0; i < 29; ++i) {
    const opening o = open_source("s" + std::to_string(i), WRITE);
    EXPECT_EQ(o.result, 1000);
    ids.push_back(o.id);
  }
  std::vector<int32_t> expected(29);
  for (int i = 0; i < 29; ++i) expected[i] = i;
  EXPECT_EQ(ids, expected);
  const opening refused = open_source("s29", WRITE);
  EXPECT_EQ(refused.id, -1);
  EXPECT_EQ(refused.result, -98);
  EXPECT_FALSE(file_exists("s29.IAEAheader"));

  EXPECT_EQ(destroy(5), 1);
  EXPECT_EQ(destroy(17), 1);
  // Of the two ids freed, the lower is handed out first and then the other. After that the table
  // is full again, so a third opening gets -98 as before.
  EXPECT_EQ(open_source("again", WRITE).id, 5);
  EXPECT_EQ(open_source("again2", WRITE).id, 17);
  EXPECT_EQ(open_source("s29", WRITE).result, -98);
  for (int id = 0; id < 29; ++id) EXPECT_EQ(destroy(id), 1) << id;
}

TEST_F(Phsp, DestroyCodes) {
  const opening o = open_source("d", WRITE);
  int32_t result = -7;
  iaea_destroy_source_(&o.id, &result);
  EXPECT_EQ(result, 1);
  IAEA_DESTROY_SOURCE(&o.id, &result);
  EXPECT_EQ(result, -1);
  // Negative ids give -97 and ids from 30 up give -98. Id 29 is answered like a closed source,
  // with -1, although the table test above shows that openings stop at 28. The extremes of the
  // integer range check that the id is tested before it is used as an index.
  const int32_t cases[][2] = {{-1, -97},
                              {std::numeric_limits<int32_t>::min(), -97},
                              {29, -1},
                              {30, -98},
                              {std::numeric_limits<int32_t>::max(), -98}};
  for (const auto& c : cases) EXPECT_EQ(destroy(c[0]), c[1]) << c[0];
}

TEST_F(Phsp, NewSourceArgumentChecks) {
  struct check_case {
    bool name_given;
    int32_t access;
    int32_t length;
    int32_t result;
  };
  // The cases pin the order of the checks. A missing name wins over everything (105, even with
  // access 0 and length 0), then the access must be 1 to 3 (-99, even with length 0), then the
  // length is refused from 512 up (-100) and from 0 down (-101).
  const check_case cases[] = {
      {false, WRITE, 10, 105},    {false, 0, 0, 105},     {true, 0, 10, -99},
      {true, 4, 10, -99},         {true, -1, 0, -99},     {true, WRITE, 512, -100},
      {true, READ, 100000, -100}, {true, WRITE, 0, -101}, {true, APPEND, -5, -101},
  };
  for (const check_case& c : cases) {
    // The length 100000 goes far past this 600-byte buffer, so the refusal has to come from the
    // number alone, without looking at the characters. The copy in `before` shows that a refused
    // call does not write a terminator either.
    std::vector<char> name(600, '\0');
    std::memcpy(name.data(), "abc", 3);
    const std::vector<char> before = name;
    // The id starts at 3 so that the -1 expected afterwards can be told from a value left alone.
    int32_t id = 3, result = 0;
    const std::string out = capture_stdout([&] {
      iaea_new_source(&id, c.name_given ? name.data() : nullptr, &c.access, &result, c.length);
    });
    EXPECT_EQ(result, c.result) << c.access << " " << c.length;
    EXPECT_EQ(id, -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(name, before);
  }
  EXPECT_EQ(listing(), "");
}

// ---- names
// ---------------------------------------------------------------------------------------

TEST_F(Phsp, NamesAreCutAndExtendedAsTheyArrive) {
  struct name_case {
    std::string buffer;  // exactly the name-length characters passed
    std::string files;   // what the write source creates
    std::string buffer_after;
  };
  const std::string eighty(80, 'n');
  // Trailing white space is cut by a terminator written over its first character, but not below
  // one character: six blanks become the name " ". A terminator already there ends the name, so
  // "abc  \0" keeps its blanks. An ending that already names one of the two files is not added
  // twice for that file, unless nothing stands before it, and its letter case counts. Expected
  // buffers with a terminator inside need their length given, or the string would stop there.
  const name_case cases[] = {
      {"abc   ", "[abc.IAEAheader] 0\n[abc.IAEAphsp] 0\n", std::string("abc\0  ", 6)},
      {"abc \t\r\n\v\f", "[abc.IAEAheader] 0\n[abc.IAEAphsp] 0\n",
       std::string("abc\0\t\r\n\v\f", 9)},
      {std::string("abc  \0", 6), "[abc  .IAEAheader] 0\n[abc  .IAEAphsp] 0\n",
       std::string("abc  \0", 6)},
      {std::string("ab\0cd ", 6), "[ab.IAEAheader] 0\n[ab.IAEAphsp] 0\n",
       std::string("ab\0cd\0", 6)},
      {"      ", "[ .IAEAheader] 0\n[ .IAEAphsp] 0\n", std::string(" \0    ", 6)},
      {"run.IAEAphsp", "[run.IAEAphsp.IAEAheader] 0\n[run.IAEAphsp] 0\n", "run.IAEAphsp"},
      {"abc.IAEAheader", "[abc.IAEAheader.IAEAphsp] 0\n[abc.IAEAheader] 0\n", "abc.IAEAheader"},
      {".IAEAheader", "[.IAEAheader.IAEAheader] 0\n[.IAEAheader.IAEAphsp] 0\n", ".IAEAheader"},
      {"abc.iaeaheader", "[abc.iaeaheader.IAEAheader] 0\n[abc.iaeaheader.IAEAphsp] 0\n",
       "abc.iaeaheader"},
      {eighty, "[" + eighty + ".IAEAheader] 0\n[" + eighty + ".IAEAphsp] 0\n", eighty},
  };
  for (const name_case& c : cases) {
    // The buffer sits inside a larger one whose bytes after it must never change.
    std::string memory = c.buffer + "SENTINEL";
    opening o{-7, -7};
    const int32_t access = WRITE;
    // The length passed leaves out the eight characters of SENTINEL. A name that fills the whole
    // length, such as the 80 letters n, leaves no room for a terminator, and one written anyway
    // would land on the S.
    iaea_new_source(&o.id, memory.data(), &access, &o.result,
                    static_cast<int32_t>(c.buffer.size()));
    EXPECT_EQ(o.result, 1000) << c.files;
    EXPECT_EQ(listing(), c.files);
    EXPECT_EQ(memory, c.buffer_after + "SENTINEL");
    // Closed under the kept name: the header file is the one written.
    quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
    // The folder is emptied after each case, because the next one compares the complete listing.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path))
      std::filesystem::remove(entry.path());
  }
}

TEST_F(Phsp, BlankPaddedNamesOfEveryEntryNameAgree) {
  using new_source_fn = void (*)(int32_t*, char*, const int32_t*, int32_t*, int32_t);
  // The same operation is exported under six spellings, covering the usual ways Fortran compilers
  // decorate a name. A common function pointer type also makes the compiler check that the six
  // share one signature.
  const new_source_fn forms[] = {iaea_new_source, iaea_new_source_, iaea_new_source__,
                                 IAEA_NEW_SOURCE, IAEA_NEW_SOURCE_, IAEA_NEW_SOURCE__};
  int n = 0;
  for (new_source_fn form : forms) {
    char name[80];
    std::memset(name, ' ', sizeof name);
    const std::string base = "form" + std::to_string(n++);
    std::memcpy(name, base.data(), base.size());
    opening o{-7, -7};
    const int32_t access = WRITE;
    form(&o.id, name, &access, &o.result, 80);
    EXPECT_EQ(o.result, 1000);
    // The terminator is written into the caller's own buffer over the first padding blank, so a
    // caller can go on using the trimmed name.
    EXPECT_EQ(name[base.size()], '\0');
    EXPECT_TRUE(file_exists(base + ".IAEAheader"));
    EXPECT_TRUE(file_exists(base + ".IAEAphsp"));
    quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
  }
}

TEST_F(Phsp, NameLengthLimitOfTheFiles) {
  // 500 characters in all: four folders of 99 and a base name of 100.
  std::string folders;
  for (int i = 0; i < 4; ++i) {
    // Folder names of 99 characters keep each part of the path below the usual limit of 255 for
    // one name, so the length of the whole path is what the library tests. Four times 99 plus a
    // slash is 400, and 100 letters more make 500.
    folders += std::string(99, static_cast<char>('d' + i)) + "/";
    ASSERT_TRUE(std::filesystem::create_directory(folders));
  }
  const std::string fits = folders + std::string(100, 'a');
  ASSERT_EQ(fits.size(), 500u);
  opening o = open_source(fits, WRITE);
  EXPECT_EQ(o.result, 1000);
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
  EXPECT_TRUE(file_exists(fits + ".IAEAheader"));
  EXPECT_TRUE(file_exists(fits + ".IAEAphsp"));
  const std::string too_long = fits + "b";
  const std::string out = capture_stdout([&] { o = open_source(too_long, WRITE); });
  // One character more than fits gives -96. This failure comes after an id was taken, unlike the
  // argument checks that answer with id -1, so the caller still has to destroy the source.
  EXPECT_EQ(o.result, -96);
  EXPECT_EQ(out, "\n ERROR: String Length  of " + too_long + "..IAEAheader Exceeds Maximum");
  EXPECT_EQ(destroy(o.id), 1);  // released without a header file
  EXPECT_EQ(destroy(o.id), -1);
}

// ---- the prompt
// ----------------------------------------------------------------------------------

TEST_F(Phsp, PromptAsksOnceAndKeepsTheTypedName) {
  ASSERT_EQ(write_example("abc"), 1);
  struct prompt_case {
    int32_t access;
    const char* typed;
    const char* out;
  };
  // An empty name makes the library ask on standard output and read the name from standard input.
  // One word is taken: leading blanks and the words after it are dropped, and the end of the input
  // serves as well as a newline. The mode in the prompt follows the access: rb, r+b or wb.
  const prompt_case cases[] = {
      {READ, "abc\n", "\n INPUT FILENAME (rb) >  FILE abc opened \n"},
      {READ, "   abc   more words\n", "\n INPUT FILENAME (rb) >  FILE abc opened \n"},
      {APPEND, "abc", "\n INPUT FILENAME (r+b) >  FILE abc opened \n"},
  };
  for (const prompt_case& c : cases) {
    char name[80] = {};
    opening o{-7, -7};
    std::string out;
    with_stdin(c.typed, [&] {
      out = capture_stdout([&] { iaea_new_source(&o.id, name, &c.access, &o.result, 80); });
    });
    EXPECT_EQ(o.result, 1000) << c.typed;
    EXPECT_EQ(out, c.out);
    char expected[80] = {'a', 'b', 'c'};
    // All 80 bytes are compared, not just the name, so any other character of the typed line left
    // in the buffer would show.
    EXPECT_EQ(std::memcmp(name, expected, sizeof name), 0);
    if (c.access == READ) {
      particle p;
      EXPECT_EQ(get(o.id, p), 1);
      EXPECT_EQ(p, (particle{1, 1.5f, 1.0f, 0.5f, -0.25f, 80.0f, 0, 0, 1.0f, {}, {}}));
    }
    EXPECT_EQ(destroy(o.id), 1);
  }
  // The last case was an append source that wrote its header again without new particles. The text
  // must still be that of the example.
  EXPECT_EQ(read_file("abc.IAEAheader"), EXAMPLE_HEADER);
}

TEST_F(Phsp, PromptForAWriteSourceCreatesBothFilesEmpty) {
  char name[80] = {};
  opening o{-7, -7};
  const int32_t access = WRITE;
  std::string out;
  // The typed newline ends the name and must not become part of it, which the listing below would
  // show. The files are still empty at that point because the header is written on destruction.
  with_stdin("new\n", [&] {
    out = capture_stdout([&] { iaea_new_source__(&o.id, name, &access, &o.result, 80); });
  });
  EXPECT_EQ(out, "\n INPUT FILENAME (wb) >  FILE new opened \n");
  EXPECT_EQ(o.result, 1000);
  EXPECT_EQ(listing(), "[new.IAEAheader] 0\n[new.IAEAphsp] 0\n");
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

TEST_F(Phsp, EmptyReplyAtThePrompt) {
  struct reply_case {
    int32_t access;
    const char* typed;
    int32_t result;
    const char* out;
    const char* files;
  };
  const reply_case cases[] = {
      {READ, "\n", -96,
       "\n INPUT FILENAME (rb) >  FILE  opened \n\n ERROR OPENING FILE .IAEAheader (mode rb)", ""},
      {READ, "", -96,
       "\n INPUT FILENAME (rb) >  FILE  opened \n\n ERROR OPENING FILE .IAEAheader (mode rb)", ""},
      // A phase space to write or append to needs a name: nothing is created without one.
      {WRITE, "   \n", -96, "\n INPUT FILENAME (wb) > \n ERROR: No file name was given\n", ""},
      {WRITE, "", -96, "\n INPUT FILENAME (wb) > \n ERROR: No file name was given\n", ""},
      {APPEND, "\n", -96, "\n INPUT FILENAME (r+b) > \n ERROR: No file name was given\n", ""},
      {APPEND, "", -96, "\n INPUT FILENAME (r+b) > \n ERROR: No file name was given\n", ""},
  };
  for (const reply_case& c : cases) {
    char name[80] = {};
    opening o{-7, -7};
    std::string out;
    with_stdin(c.typed, [&] {
      out = capture_stdout([&] { iaea_new_source(&o.id, name, &c.access, &o.result, 80); });
    });
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(listing(), c.files);
    if (c.result == -96) {
      EXPECT_EQ(destroy(o.id), 1);
      EXPECT_EQ(destroy(o.id), -1);
    } else {
      quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
    }
  }
}

TEST_F(Phsp, TypedNameMustFitTheCallersBuffer) {
  ASSERT_EQ(write_example("abcdefg"), 1);
  struct fit_case {
    const char* typed;
    int32_t result;
    std::string memory_after;
    const char* out;
  };
  // A buffer of 8 holds 7 characters and a terminator. "abcdefg" just fits and the byte after it
  // becomes the terminator; "abcdefgh" is refused with -96, nothing is stored, and the output has
  // no "FILE ... opened" line because no opening was tried.
  const fit_case cases[] = {
      {"abcdefg\n", 1000, std::string("abcdefg\0SENTINEL", 16),
       "\n INPUT FILENAME (rb) >  FILE abcdefg opened \n"},
      {"abcdefgh\n", -96, std::string(8, '\0') + "SENTINEL",
       "\n INPUT FILENAME (rb) > \n ERROR: The name typed is longer than 7 characters\n"},
  };
  for (const fit_case& c : cases) {
    std::string memory = std::string(8, '\0') + "SENTINEL";
    opening o{-7, -7};
    const int32_t access = READ;
    std::string out;
    with_stdin(c.typed, [&] {
      out = capture_stdout([&] { iaea_new_source(&o.id, memory.data(), &access, &o.result, 8); });
    });
    EXPECT_EQ(o.result, c.result) << c.typed;
    EXPECT_EQ(memory, c.memory_after) << c.typed;
    EXPECT_EQ(out, c.out);
    if (c.result == -96) {
      EXPECT_EQ(destroy(o.id), 1);
      EXPECT_EQ(destroy(o.id), -1);
    } else {
      EXPECT_EQ(destroy(o.id), 1);
    }
  }
}

// ---- files already in use ---------------------------------------------------------------------

// Takes a lock on `path` through an open of its own, as another process would hold it. Returns
// the descriptor (close it to release the lock), or -1.
int hold_lock(const std::string& path, short type) {
  // An exclusive lock needs a descriptor open for writing and a shared one a descriptor open for
  // reading, so the access follows the lock type.
  const int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
  if (fd < 0) return -1;
  // The braces set the other fields to zero, which the call depends on: a length of 0 means up to
  // the end of the file, and the process id must be 0 for this kind of lock.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK ties the lock to this open file and not to the process. With the classic F_SETLK,
  // two locks of one process would not conflict, and the test could not play the part of another
  // process. The call does not wait: a conflict fails at once and becomes -1.
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every file of the folder with its bytes, symbolic links by their target.
std::string folder_bytes(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Links are tested first because the directory test and the read both follow them. A link
    // would otherwise be listed with the contents of its target, and replacing it by a plain file
    // could go unnoticed.
    if (entry.is_symlink())
      entries.push_back(name + " -> " + std::filesystem::read_symlink(entry.path()).string());
    else if (entry.is_directory())
      entries.push_back(name + "/");
    else
      entries.push_back(name + ": " + read_file(entry.path().string()));
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& e : entries) text += e + "\n";
  return text;
}

// A write or append source whose files are the files of a source this process has open (by any
// spelling: a path, a symbolic link, a hard link), or whose two files are one file, is refused
// before anything is opened, created or emptied; a name that is not open still works.
TEST_F(Phsp, SourcesOnFilesAlreadyOpenAreRefused) {
  ASSERT_EQ(write_example("in"), 1);
  ASSERT_EQ(write_example("other"), 1);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  // These links give the open files other names: through symbolic links, through a hard link, and
  // through a link in a subfolder whose target is relative to that folder. The "self" pair instead
  // leads both names of one source to the header of "other", which is not open.
  ASSERT_EQ(symlink("in.IAEAheader", "sym.IAEAheader"), 0);
  ASSERT_EQ(symlink("in.IAEAphsp", "sym.IAEAphsp"), 0);
  ASSERT_EQ(link("in.IAEAphsp", "hard.IAEAphsp"), 0);
  ASSERT_EQ(symlink("../in.IAEAheader", "sub/up.IAEAheader"), 0);
  ASSERT_EQ(symlink("other.IAEAheader", "self.IAEAphsp"), 0);
  ASSERT_EQ(symlink("other.IAEAheader", "self.IAEAheader"), 0);
  // These two sources stay open through the loop and hold ids 0 and 1, so a source that does open
  // below gets id 2, in both such cases because the first is destroyed.
  const opening read_source = open_source("in", READ);
  ASSERT_EQ(read_source.id, 0);
  const opening write_source = open_source("out", WRITE);
  ASSERT_EQ(write_source.id, 1);
  const std::string taken = "\n ERROR: %s is a file of a phase space already open \n";
  struct same_file_case {
    const char* name;
    int32_t access;
    const char* refused_file;  // null: the source opens
  };
  // The refused file is the first of the two, header then particle file, that is in use. For
  // "hard" the header name is new, so the particle file is reported. For "self" the header alone
  // is acceptable and the particle file is refused for being the same file. Opening "other" right
  // after shows that the refusal kept nothing.
  const same_file_case cases[] = {
      {"in", WRITE, "in.IAEAheader"},
      {"./in", WRITE, "./in.IAEAheader"},
      {"in.IAEAphsp", WRITE, "in.IAEAphsp"},  // the header name is new, the particle file is not
      {"sym", WRITE, "sym.IAEAheader"},
      {"hard", WRITE, "hard.IAEAphsp"},
      {"sub/up", WRITE, "sub/up.IAEAheader"},
      {"in", APPEND, "in.IAEAheader"},
      {"out", WRITE, "out.IAEAheader"},
      {"out", APPEND, "out.IAEAheader"},
      {"self", WRITE, "self.IAEAphsp"},
      {"other", WRITE, nullptr},
      {"fresh", WRITE, nullptr},
  };
  for (const same_file_case& c : cases) {
    // The snapshot covers names and contents, so a header created for "hard" and then left, or a
    // file emptied before the refusal, would both be seen afterwards.
    const std::string before = folder_bytes(dir_.path);
    opening o{-7, -7};
    const std::string out = capture_stdout([&] { o = open_source(c.name, c.access); });
    if (c.refused_file == nullptr) {
      EXPECT_EQ(out, "") << c.name;
      EXPECT_EQ(o.id, 2) << c.name;
      EXPECT_EQ(o.result, 1000) << c.name;
      quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
      continue;
    }
    std::string message = taken;
    message.replace(message.find("%s"), 2, c.refused_file);
    EXPECT_EQ(out, message) << c.name;
    EXPECT_EQ(o.id, -1) << c.name;
    EXPECT_EQ(o.result, IAEA_ERR_SAME_FILE) << c.name;
    EXPECT_EQ(folder_bytes(dir_.path), before) << c.name;
    // The table itself is looked at, since the returned id of -1 does not tell whether entry 2 was
    // taken on the way and forgotten.
    EXPECT_EQ(__iaea_source_used[2], 0) << c.name;  // no id kept
  }
  // The read source is whole and still reads its particles.
  particle p;
  // The refused write sources named this source's files, so an early truncation would have
  // destroyed the records it has yet to read.
  EXPECT_EQ(get(read_source.id, p), 1);
  EXPECT_EQ(p.energy, 1.5f);
  quietly([&] {
    EXPECT_EQ(destroy(read_source.id), 1);
    EXPECT_EQ(destroy(write_source.id), 1);
  });
  // Closed, the files may be written again.
  const opening again = open_source("in", WRITE);
  EXPECT_EQ(again.result, 1000);
  quietly([&] { EXPECT_EQ(destroy(again.id), 1); });
}

// A write or append source holds an exclusive lock on both of its files from its opening to its
// destruction, a read source a shared one. A file locked through another open (as another process
// holds it) refuses a write or append source with nothing created or emptied.
TEST_F(Phsp, SourcesOnLockedFilesAreRefused) {
  struct lock_case {
    const char* what;
    const char* locked_file;
    short lock_type;
    int32_t access;
  };
  // A write or append source needs both files to itself, so even a shared lock on one of them is
  // enough to refuse it. The message names the file that is locked, which may be the header or the
  // particle file.
  const lock_case cases[] = {
      {"written header", "in.IAEAheader", F_WRLCK, WRITE},
      {"written particle file", "in.IAEAphsp", F_WRLCK, WRITE},
      {"read header", "in.IAEAheader", F_RDLCK, WRITE},
      {"read particle file", "in.IAEAphsp", F_RDLCK, APPEND},
      {"written header, append", "in.IAEAheader", F_WRLCK, APPEND},
  };
  for (const lock_case& c : cases) {
    std::filesystem::remove_all("in.IAEAheader");
    std::filesystem::remove_all("in.IAEAphsp");
    // The files are made before the lock is taken, because the write source that makes them needs
    // the exclusive lock itself and gives it up on destruction.
    ASSERT_EQ(write_example("in"), 1);
    const int holder = hold_lock(c.locked_file, c.lock_type);
    ASSERT_GE(holder, 0) << c.what;
    // The locks are advisory: they bind those who ask for a lock, and a plain read like this one
    // goes through while the lock is held.
    const std::string before = folder_bytes(dir_.path);
    opening o{-7, -7};
    const std::string out = capture_stdout([&] { o = open_source("in", c.access); });
    EXPECT_EQ(out, std::string("\n ERROR: ") + c.locked_file + " is locked by another process \n")
        << c.what;
    EXPECT_EQ(o.id, -1) << c.what;
    EXPECT_EQ(o.result, IAEA_ERR_LOCKED) << c.what;
    EXPECT_EQ(folder_bytes(dir_.path), before) << c.what;
    ::close(holder);
  }
  // A particle file locked where no header exists yet: the header is not left behind.
  write_file("lone.IAEAphsp", "particles");
  const int holder = hold_lock("lone.IAEAphsp", F_WRLCK);
  ASSERT_GE(holder, 0);
  opening o{-7, -7};
  quietly([&] { o = open_source("lone", WRITE); });
  EXPECT_EQ(o.result, IAEA_ERR_LOCKED);
  EXPECT_FALSE(file_exists("lone.IAEAheader"));
  EXPECT_EQ(read_file("lone.IAEAphsp"), "particles");
  ::close(holder);

  // The library's own locks: held while the sources are open, gone once they are destroyed.
  const opening written = open_source("in", WRITE);
  ASSERT_EQ(written.result, 1000);
  // While the write source is open even a shared lock is denied, which shows that its own lock is
  // exclusive. For the read source further down an exclusive request fails and a shared one is
  // granted, so several readers can use one phase space.
  for (const char* file : {"in.IAEAheader", "in.IAEAphsp"}) {
    EXPECT_EQ(hold_lock(file, F_RDLCK), -1) << file;
  }
  quietly([&] { EXPECT_EQ(destroy(written.id), 1); });
  const opening reader = open_source("in", READ);
  ASSERT_EQ(reader.result, 1000);
  for (const char* file : {"in.IAEAheader", "in.IAEAphsp"}) {
    EXPECT_EQ(hold_lock(file, F_WRLCK), -1) << file;
    const int shared = hold_lock(file, F_RDLCK);
    EXPECT_GE(shared, 0) << file;
    ::close(shared);
  }
  EXPECT_EQ(destroy(reader.id), 1);
  for (const char* file : {"in.IAEAheader", "in.IAEAphsp"}) {
    const int exclusive = hold_lock(file, F_WRLCK);
    EXPECT_GE(exclusive, 0) << file;
    ::close(exclusive);
  }
}

// ---- failed openings
// ------------------------------------------------------------------------------

// Calls every operation that takes a source id and describes what each gave back.
std::string answers(int32_t id) {
  std::ostringstream text;
  // The starting values differ from the -1 expected for an id without an open source. A value of 5
  // or 9 in the text would mean that an operation returned without answering. The code and the
  // value are set anew before each call that overwrites them.
  int32_t result = -7, floats = -7, longs = -7, type = 1, index = 0, code = 0, history = 5;
  int64_t count = -7;
  float value = 3.0f;
  iaea_get_max_particles(&id, &type, &count);
  text << "max_particles " << count;
  iaea_get_maximum_energy(&id, &value);
  text << " | maximum_energy " << value;
  iaea_get_extra_numbers(&id, &floats, &longs);
  text << " | extra_numbers " << floats << ' ' << longs;
  floats = 1;
  longs = 1;
  iaea_set_extra_numbers(&id, &floats, &longs);
  code = 2;
  iaea_set_type_extralong_variable(&id, &index, &code);
  text << " | type_extralong " << code;
  code = 2;
  iaea_set_type_extrafloat_variable(&id, &index, &code);
  text << " | type_extrafloat " << code;
  int32_t codes[10] = {};
  iaea_get_type_extra_variables(&id, &result, codes, codes);
  text << " | type_extra " << result;
  value = 3.0f;
  iaea_set_constant_variable(&id, &index, &value);
  text << " | set_constant " << value;
  value = 3.0f;
  result = -7;
  iaea_get_constant_variable(&id, &index, &value, &result);
  // Both the result and the value are listed: this entry has a separate result, so the value must
  // stay at the caller's 3 when the source is not open.
  text << " | get_constant " << result << ' ' << value;
  count = 9;
  iaea_get_used_original_particles(&id, &count);
  text << " | used " << count;
  count = 9;
  iaea_get_total_original_particles(&id, &count);
  text << " | total " << count;
  count = 9;
  iaea_set_total_original_particles(&id, &count);
  text << " | set_total " << count;
  int32_t chunk = 1, chunks = 2;
  iaea_set_parallel(&id, &index, &chunk, &chunks, &result);
  text << " | parallel " << result;
  iaea_check_file_size_byte_order(&id, &result);
  text << " | check " << result;
  const int64_t record = 1;
  iaea_set_record(&id, &record, &result);
  text << " | record " << result;
  particle p;
  history = 5;
  iaea_get_particle(&id, &history, &p.type, &p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v,
                    &p.w, p.extra_floats.data(), p.extra_longs.data());
  // A default particle is passed in, and "touched" appears if the failed read changed any of its
  // fields. The same particle then goes to the write.
  text << " | get " << history << (p == particle{} ? "" : " touched");
  history = 5;
  iaea_write_particle(&id, &history, &p.type, &p.energy, &p.weight, &p.x, &p.y, &p.z, &p.u, &p.v,
                      &p.w, p.extra_floats.data(), p.extra_longs.data());
  text << " | write " << history;
  iaea_print_header(&id, &result);
  text << " | print " << result;
  // Callers that test another id keep source 0 open, so that the copy fails because of `id` and
  // not because of its partner. When the id tested is 0 itself, both copies run from a closed
  // source onto itself.
  const int32_t open_id = 0;
  iaea_copy_header(&id, &open_id, &result);
  text << " | copy_from " << result;
  iaea_copy_header(&open_id, &id, &result);
  text << " | copy_to " << result;
  iaea_update_header(&id, &result);
  text << " | update " << result;
  return text.str();
}

const char* const NOT_OPEN_ANSWERS =
    "max_particles -1 | maximum_energy -1 | extra_numbers -1 -1 | type_extralong -1 | "
    "type_extrafloat -1 | type_extra -1 | set_constant -1 | get_constant -1 3 | used -1 | "
    "total -1 | set_total -1 | parallel -1 | check -1 | record -1 | get -1 | write -1 | "
    "print -1 | copy_from -1 | copy_to -1 | update -1";

TEST_F(Phsp, IdsWithoutAnOpenSourceAnswerNotOpenToEveryOperation) {
  // Source 0 is open, so that copy_header has a real partner.
  const opening partner = open_source("partner", WRITE);
  ASSERT_EQ(partner.id, 0);
  // These are free ids (1, 17, 28), the numbers around the end of the table (29, 30), a negative
  // one and far values up to the integer limits. All must give the same answers and print nothing.
  const int32_t ids[] = {1,
                         17,
                         28,
                         29,
                         30,
                         -1,
                         1000000,
                         std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max()};
  for (int32_t id : ids) {
    std::string text;
    const std::string out = capture_stdout([&] { text = answers(id); });
    EXPECT_EQ(text, NOT_OPEN_ANSWERS) << id;
    EXPECT_EQ(out, "") << id;
  }
  quietly([&] { EXPECT_EQ(destroy(partner.id), 1); });
  // The partner's header is that of a source nothing was done to.
  const std::string header = read_file("partner.IAEAheader");
  // `answers` asks for one extra float and one extra long and sets 9 histories. Had any of that
  // reached source 0 through a wrong id, its record length would be 37 and its history count 9.
  EXPECT_EQ(block(header, "RECORD_LENGTH"), "33\n\n");
  EXPECT_EQ(block(header, "ORIG_HISTORIES"), "0\n\n");
}

// A write source whose particle file cannot be opened leaves an existing header file as it was:
// both files are opened before either is emptied.
TEST_F(Phsp, WriteSourceWithoutAParticleFileLeavesTheHeaderAlone) {
  write_file("x.IAEAheader", "an earlier header\n");
  // A folder with the particle file's name makes that opening fail, also for a user whom file
  // permissions would not stop.
  ASSERT_EQ(mkdir("x.IAEAphsp", 0755), 0);
  opening o{-7, -7};
  EXPECT_EQ(capture_stdout([&] { o = open_source("x", WRITE); }),
            "\n ERROR OPENING FILE x.IAEAphsp (mode wb)");
  EXPECT_EQ(o.result, -94);
  EXPECT_EQ(answers(o.id), NOT_OPEN_ANSWERS);
  // The destroy succeeds and must not write a header, although this was a write source. The
  // earlier header text is compared next.
  EXPECT_EQ(destroy(o.id), 1);
  EXPECT_EQ(read_file("x.IAEAheader"), "an earlier header\n");
}

TEST_F(Phsp, FailedOpeningsAnswerNotOpenAndAreReleasedWithoutWriting) {
  ASSERT_EQ(write_example("good"), 1);
  const std::string good = read_file("good.IAEAheader");
  std::string bad_contents = good;
  // The replaced texts are five characters wide, like the number column. With -4 extra floats and
  // -4 extra longs the record comes to 25 - 16 - 16 = -7 bytes, where 25 is what the type and the
  // six stored values take.
  bad_contents.replace(bad_contents.find("    0     // Extra floats"), 5, "   -4");
  bad_contents.replace(bad_contents.find("    1     // Extra longs"), 5, "   -4");
  struct failure_case {
    const char* what;
    std::string header;  // the header file's text; the particle file is there unless noted
    bool particle_file;
    int32_t access;
    int32_t result;
    std::string out;
  };
  // Each case stops the opening at another stage: -93 when the header cannot be read, -94 when the
  // particle file is missing, -91 when the record length makes no sense. An append source must
  // fail in the same way as a read source and must not rewrite the damaged header when destroyed.
  const failure_case cases[] = {
      {"header without keywords, read", "not a header\n", true, READ, -93,
       "\nMandatory keyword FILE_TYPE is not defined in input\n"},
      {"header without keywords, append", "not a header\n", true, APPEND, -93,
       "\nMandatory keyword FILE_TYPE is not defined in input\n"},
      {"no particle file, read", good, false, READ, -94,
       "\n ERROR OPENING FILE x.IAEAphsp (mode rb)"},
      {"record length not positive, read", bad_contents, true, READ, -91,
       "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n"},
      {"record length not positive, append", bad_contents, true, APPEND, -91,
       "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n"},
  };
  // The partner holds id 0 for the copy calls in `answers`, so each failed opening gets id 1.
  const opening partner = open_source("partner", WRITE);
  ASSERT_EQ(partner.id, 0);
  for (const failure_case& c : cases) {
    write_file("x.IAEAheader", c.header);
    std::filesystem::remove("x.IAEAphsp");
    if (c.particle_file) write_file("x.IAEAphsp", "particles");
    opening o{-7, -7};
    const std::string out = capture_stdout([&] { o = open_source("x", c.access); });
    EXPECT_EQ(o.id, 1) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    std::string text;
    const std::string answers_out = capture_stdout([&] { text = answers(o.id); });
    // A failed opening returns a real id, but the source behind it counts as closed for every
    // operation except the destroy that gives the id back.
    EXPECT_EQ(text, NOT_OPEN_ANSWERS) << c.what;
    EXPECT_EQ(answers_out, "") << c.what;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(destroy(o.id), 1) << c.what; }), "") << c.what;
    EXPECT_EQ(destroy(o.id), -1) << c.what;
    EXPECT_EQ(read_file("x.IAEAheader"), c.header) << c.what;
    EXPECT_EQ(read_file("x.IAEAphsp"), c.particle_file ? "particles" : "") << c.what;
    // Released: the next source takes the same id.
    const opening next = open_source("good", READ);
    EXPECT_EQ(next.id, 1) << c.what;
    EXPECT_EQ(destroy(next.id), 1);
  }
  quietly([&] { EXPECT_EQ(destroy(partner.id), 1); });
}

// A caller that retries a missing phase space as often as the table has ids, releasing each
// failed opening, still gets a working source afterwards.
TEST_F(Phsp, FailedOpeningsWithoutAHeaderFileAreReleased) {
  struct missing_case {
    const char* name;
    int32_t access;
    const char* out;
  };
  const missing_case cases[] = {
      {"absent", READ, "\n ERROR OPENING FILE absent.IAEAheader (mode rb)"},
      {"absent", APPEND, "\n ERROR OPENING FILE absent.IAEAheader (mode r+b)"},
      {"no/folder/new", WRITE, "\n ERROR OPENING FILE no/folder/new.IAEAheader (mode wb)"},
  };
  // If a destroy left its id taken, the next attempt would get another id than 0, and after enough
  // rounds none at all. The cases take turns so that all three kinds of access are released many
  // times.
  for (int attempt = 0; attempt < MAX_OPEN_SOURCES; ++attempt) {
    const missing_case& c = cases[attempt % 3];
    opening o{-7, -7};
    EXPECT_EQ(capture_stdout([&] { o = open_source(c.name, c.access); }), c.out);
    EXPECT_EQ(o.id, 0) << attempt;
    EXPECT_EQ(o.result, -96);
    EXPECT_EQ(answers(o.id), NOT_OPEN_ANSWERS);
    EXPECT_EQ(destroy(o.id), 1) << attempt;
    EXPECT_EQ(destroy(o.id), -1) << attempt;
  }
  EXPECT_EQ(listing(), "");  // neither an append nor a refused write source creates files
  ASSERT_EQ(write_example("present"), 1);
  const opening o = open_source("present", READ);
  EXPECT_EQ(o.id, 0);
  EXPECT_EQ(o.result, 1000);
  EXPECT_EQ(destroy(o.id), 1);
}

// ---- reading: the end of the file, records and shares
// ---------------------------------------------

// A read source over `n` particles whose energy is their record number.
int32_t numbered_source(int n, const std::string& name = "numbered") {
  // The returned read source is open and belongs to the caller, who has to destroy it. Some tests
  // do so at once because they need just the file. The layout is the default one, 33 bytes a
  // record.
  const opening w = open_source(name, WRITE);
  int64_t histories = n;
  iaea_set_total_original_particles(&w.id, &histories);
  for (int i = 1; i <= n; ++i)
    put(w.id, 1, particle{1, static_cast<float>(i), 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}});
  EXPECT_EQ(destroy(w.id), 1);
  const opening r = open_source(name, READ);
  EXPECT_EQ(r.result, 1000);
  return r.id;
}

// Energies of the next reads (0 for a read that gave no particle), each with its history_status.
std::string next_reads(int32_t id, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    // A fresh particle for each read makes its energy 0, so a failed read shows as "-1:0" and not
    // with the energy of the read before. The text ends in a blank, and so do the expected
    // strings.
    particle p;
    const int32_t status = get(id, p);
    text += std::to_string(status) + ":" + std::to_string(static_cast<int>(p.energy)) + " ";
  }
  return text;
}

// Files several times larger than the particle stream's buffer: the records that straddle its
// refills (at a different offset within the record each time) read back whole, in the default
// layout and in the longest one.
TEST_F(Phsp, RecordsAcrossTheStreamBuffer) {
  struct direction {
    float u, v, w;  // w follows exactly from u and v
  };
  constexpr direction DIRECTIONS[] = {{0.0f, 0.0f, 1.0f},
                                      {0.0f, 0.0f, -1.0f},
                                      {0.5f, 0.5f, 0.70710677f},
                                      {0.5f, 0.5f, -0.70710677f}};
  constexpr int N = 100000;  // 3.3 MB in 33-byte records, 10.9 MB in 109-byte ones
  // The first pair is the default layout with one extra long, 33 bytes. The second is 29 bytes
  // plus ten floats and ten longs, 29 + 80 = 109 bytes.
  for (const std::array<int32_t, 2> extras : {std::array<int32_t, 2>{0, 1}, {10, 10}}) {
    // The particle is a pure function of its number, so the reading loop can rebuild what was
    // written without keeping 100000 particles. Type, direction and history flag repeat with
    // periods 3, 4 and 2, and a record taken from a wrong place would not match.
    auto nth = [&](int i) {
      const direction d = DIRECTIONS[i % 4];
      const float f = static_cast<float>(i);
      particle p{1 + i % 3, 0.5f + f, 1.0f / (1.0f + f), -f, f, 0.25f * f, d.u, d.v, d.w, {}, {}};
      for (int k = 0; k < extras[0]; ++k) p.extra_floats[k] = f + 0.125f * static_cast<float>(k);
      // There are at most ten longs and 10 is less than 16, so no two longs in the file are equal.
      // A shift by one field or one record is thus visible.
      for (int k = 0; k < extras[1]; ++k) p.extra_longs[k] = i * 16 + k;
      return p;
    };
    const opening w = open_source("long", WRITE);
    iaea_set_extra_numbers(&w.id, &extras[0], &extras[1]);
    // The ASSERT forms in these loops stop at the first bad record, where EXPECT could report all
    // 100000.
    for (int i = 0; i < N; ++i) ASSERT_EQ(put(w.id, i % 2, nth(i)), i % 2);
    quietly([&] { EXPECT_EQ(destroy(w.id), 1); });

    opening r{};
    quietly([&] { r = open_source("long", READ); });
    ASSERT_EQ(r.result, 1000);
    for (int i = 0; i < N; ++i) {
      particle p;
      ASSERT_EQ(get(r.id, p), i % 2) << "record " << i + 1;
      ASSERT_EQ(p, nth(i)) << "record " << i + 1 << " of the " << extras[0] << "+" << extras[1]
                           << " layout";
    }
    EXPECT_EQ(max_particles(r.id, -1), 2 * N);  // the header's count and every particle read
    quietly([&] { EXPECT_EQ(destroy(r.id), 1); });
  }
}

TEST_F(Phsp, EndOfFileThenRewind) {
  const int32_t id = numbered_source(3);
  std::string reads;
  const std::string err = capture_stderr([&] { reads = next_reads(id, 7); });
  // The read that meets the end gives -1 and the error message. The next one gives -2 without a
  // message and goes back to the start, and the one after it returns record 1 again.
  EXPECT_EQ(reads, "1:1 1:2 1:3 -1:0 -2:0 1:1 1:2 ");
  EXPECT_EQ(err, "\n ERROR: read_particle: Failed to read particle type\n");
  EXPECT_EQ(destroy(id), 1);
}

TEST_F(Phsp, SetRecordBoundaries) {
  // The file is made once and shared by the cases. Each case opens its own read source, since
  // reads raise the count that limits a move.
  quietly([] { EXPECT_EQ(destroy(numbered_source(3)), 1); });
  struct record_case {
    std::vector<int64_t> moves;  // applied in order to a fresh read source, before the reads
    std::vector<int32_t> results;
    const char* reads;  // the next four reads
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Records are numbered from 1. With three particles, 4 is allowed and stands for the end, so the
  // next read gives -1; from 5 up the answer is -3, and from 0 down it is -2.
  const record_case cases[] = {
      {{1}, {0}, "1:1 1:2 1:3 -1:0 "},
      {{3}, {0}, "1:3 -1:0 -2:0 1:1 "},
      {{4}, {0}, "-1:0 -2:0 1:1 1:2 "},
      {{5}, {-3}, "1:1 1:2 1:3 -1:0 "},
      {{0}, {-2}, "1:1 1:2 1:3 -1:0 "},
      // Refusals leave the position where it was.
      {{2, 5}, {0, -3}, "1:2 1:3 -1:0 -2:0 "},
      {{2, 0}, {0, -2}, "1:2 1:3 -1:0 -2:0 "},
      {{2, -1, max, min}, {0, -2, -3, -2}, "1:2 1:3 -1:0 -2:0 "},
  };
  for (const record_case& c : cases) {
    const opening o = open_source("numbered", READ);
    std::vector<int32_t> results;
    for (int64_t move : c.moves) results.push_back(set_record(o.id, move));
    EXPECT_EQ(results, c.results) << c.reads;
    std::string reads;
    capture_stderr([&] { reads = next_reads(o.id, 4); });
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(destroy(o.id), 1);
  }
}

TEST_F(Phsp, SetRecordClearsTheEndOfFileAndFollowsTheGrowingCount) {
  const int32_t id = numbered_source(3);
  std::string reads;
  capture_stderr([&] { reads = next_reads(id, 4); });
  EXPECT_EQ(reads, "1:1 1:2 1:3 -1:0 ");
  // No -2 after a move, although the read before met the end.
  EXPECT_EQ(set_record(id, 2), 0);
  capture_stderr([&] { reads = next_reads(id, 3); });
  EXPECT_EQ(reads, "1:2 1:3 -1:0 ");
  // Every particle read counts: 3 in the header and 5 read make record 9 the end.
  EXPECT_EQ(set_record(id, 10), -3);
  EXPECT_EQ(set_record(id, 9), 0);
  capture_stderr([&] { reads = next_reads(id, 2); });
  EXPECT_EQ(reads, "-1:0 -2:0 ");
  EXPECT_EQ(destroy(id), 1);
}

// Whatever was read ahead of the records goes when an append source moves or turns: a particle
// written after reads is found where it was written, and reads after a move start at its target.
// Steps: "r" a read (its status and energy), "w" a write of energy 9, "sN" set_record to N,
// "pI/N" set_parallel to chunk I of N.
TEST_F(Phsp, MovesAndTurnsDropWhatWasReadAhead) {
  struct steps_case {
    const char* steps;
    const char* reads;
  };
  // A write leaves the source at the end of the file, so in the first case the next read gives -1.
  // In "p2/2" the three reads count as well: 5 + 3 = 8, half of that is 4, and the second share
  // starts at record 5, not 3. In the last case the write adds record 6, which the move then
  // finds.
  const steps_case cases[] = {
      {"r r w r r r", "1:1 1:2 -1:0 -2:0 1:1 "},
      {"r r w s5 r r r", "1:1 1:2 1:5 1:9 -1:0 "},
      {"r r w s3 r w r r", "1:1 1:2 1:3 -1:0 -2:0 "},
      {"r r r p1/2 r r", "1:1 1:2 1:3 1:1 1:2 "},
      {"r r r p2/2 r r", "1:1 1:2 1:3 1:5 -1:0 "},
      {"r r r r r r r r w s6 r", "1:1 1:2 1:3 1:4 1:5 -1:0 -2:0 1:1 1:9 "},
  };
  for (const steps_case& c : cases) {
    // The file is rebuilt for each case, because the writes of an append source change both its
    // records and its counts.
    quietly([] { EXPECT_EQ(destroy(numbered_source(5)), 1); });
    const opening o = open_source("numbered", APPEND);
    ASSERT_EQ(o.result, 1000);
    std::string reads;
    std::istringstream steps(c.steps);
    // The reads are done one at a time and joined, so the text shows the statuses in order while
    // writes and moves happen in between.
    for (std::string step; steps >> step;) {
      if (step == "r") {
        capture_stderr([&] { reads += next_reads(o.id, 1); });
      } else if (step == "w") {
        ASSERT_EQ(put(o.id, 1, particle{1, 9.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}}), 1);
      } else if (step[0] == 's') {
        ASSERT_EQ(set_record(o.id, std::stoll(step.substr(1))), 0) << c.steps;
      } else {
        const std::size_t slash = step.find('/');
        ASSERT_EQ(set_parallel(o.id, std::stoi(step.substr(1, slash - 1)),
                               std::stoi(step.substr(slash + 1))),
                  0)
            << c.steps;
      }
    }
    EXPECT_EQ(reads, c.reads) << c.steps;
    quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
  }
}

TEST_F(Phsp, SetParallelShares) {
  quietly([] { EXPECT_EQ(destroy(numbered_source(10)), 1); });
  struct share_case {
    int32_t chunk, chunks, result;
    const char* reads;  // the next two reads of a fresh read source
  };
  // The share is the whole-number quotient of 10 by the chunks, and chunk k starts at record (k -
  // 1) * share + 1. With 3 chunks the share is 3 and the starts are 1, 4 and 7. With 11 chunks it
  // is 0, so the last chunk starts at record 1. A chunk outside 1 to chunks gives -3 and a chunk
  // count below 1 gives -2, both without moving.
  const share_case cases[] = {
      {1, 3, 0, "1:1 1:2 "},     {2, 3, 0, "1:4 1:5 "},   {3, 3, 0, "1:7 1:8 "},
      {4, 3, -3, "1:1 1:2 "},    {0, 3, -3, "1:1 1:2 "},  {-1, 3, -3, "1:1 1:2 "},
      {1, 0, -2, "1:1 1:2 "},    {1, -4, -2, "1:1 1:2 "}, {5, 5, 0, "1:9 1:10 "},
      {10, 10, 0, "1:10 -1:0 "}, {2, 4, 0, "1:3 1:4 "},   {11, 11, 0, "1:1 1:2 "},
  };
  for (const share_case& c : cases) {
    const opening o = open_source("numbered", READ);
    EXPECT_EQ(set_parallel(o.id, c.chunk, c.chunks), c.result) << c.chunk << "/" << c.chunks;
    std::string reads;
    capture_stderr([&] { reads = next_reads(o.id, 2); });
    EXPECT_EQ(reads, c.reads) << c.chunk << "/" << c.chunks;
    EXPECT_EQ(destroy(o.id), 1);
  }
}

TEST_F(Phsp, EventGeneratorSourceAnswersWithoutCounts) {
  ASSERT_EQ(write_example("gen"), 1);
  std::string header = read_file("gen.IAEAheader");
  // File type 1 turns the example into an event generator source, and the input file block is
  // added to go with it. The particle records stay in place, so plain reads can still be tested.
  header = replace_block(header, "FILE_TYPE", "1\n\n");
  header += "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngenerator.inp\n";
  write_file("gen.IAEAheader", header);
  const opening o = open_source("gen", READ);
  ASSERT_EQ(o.result, 1000);
  // The answer is the largest 64-bit number for any type asked, also for 0 and 6, which name no
  // particle type. An ordinary source gives 0 for those.
  for (int32_t type : {-1, 0, 1, 2, 5, 6})
    EXPECT_EQ(max_particles(o.id, type), std::numeric_limits<int64_t>::max()) << type;
  float energy = 0;
  iaea_get_maximum_energy(&o.id, &energy);
  EXPECT_EQ(energy, -1.0f);
  particle p;
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(set_parallel(o.id, 3, 3), 0);  // not moved
  EXPECT_EQ(get(o.id, p), 1);
  // The second record has energy 2.0. Had the call moved the source like an ordinary one, with 3 +
  // 1 particles in 3 shares, chunk 3 would start at record 3 and the energy would be 0.25. The
  // chunk number is still checked, as the -3 below shows.
  EXPECT_EQ(p.energy, 2.0f);
  EXPECT_EQ(set_parallel(o.id, 4, 3), -3);
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

TEST_F(Phsp, ParticleOperationsOnTheWrongKindOfSource) {
  const int32_t id = numbered_source(2);
  particle p{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}};
  int32_t status = 0;
  // The failure shows up at the first byte of the record, the type, hence the text of the message.
  // A failed read or write must leave the counts as they were.
  EXPECT_EQ(capture_stderr([&] { status = put(id, 1, p); }),
            "\n ERROR: write_particle: Failed to write particle type\n");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(max_particles(id, -1), 2);  // the failed write did not count
  EXPECT_EQ(destroy(id), 1);

  const opening w = open_source("w", WRITE);
  EXPECT_EQ(capture_stderr([&] { status = get(w.id, p); }),
            "\n ERROR: read_particle: Failed to read particle type\n");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(max_particles(w.id, -1), 0);
  quietly([&] { EXPECT_EQ(destroy(w.id), 1); });
}

// ---- properties
// -----------------------------------------------------------------------------------

TEST_F(Phsp, CountsAndMaximumEnergy) {
  const opening o = open_source("counts", WRITE);
  float energy = -7;
  iaea_get_maximum_energy(&o.id, &energy);
  EXPECT_EQ(energy, 0.0f);
  // Types 0 and 7 are there to separate the two kinds of count. They are part of the total of 9
  // but of no single type, and their energies 99 and 98 must not become the maximum.
  const int32_t types[] = {1, 1, 2, 5, 5, 5, 3, 0, 7};
  const float energies[] = {1.5f, 0.5f, 3.25f, 0.125f, 2.0f, 0.0f, 0.75f, 99.0f, 98.0f};
  for (int i = 0; i < 9; ++i)
    put(o.id, 0, particle{types[i], energies[i], 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}});
  // Any negative type asks for the total, so -5 and -1 both give 9. Types without particles (4)
  // and numbers that are no type (0, 6) give 0.
  const int32_t asked[] = {-5, -1, 0, 1, 2, 3, 4, 5, 6};
  const int64_t expected[] = {9, 9, 0, 2, 1, 1, 0, 3, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(max_particles(o.id, asked[i]), expected[i]) << asked[i];
  iaea_get_maximum_energy(&o.id, &energy);
  EXPECT_EQ(energy, 3.25f);  // types outside 1 to 5 take no part
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });

  const opening zero = open_source("zero", WRITE);
  put(zero.id, 1, particle{2, 0.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}});
  iaea_get_maximum_energy(&zero.id, &energy);
  EXPECT_EQ(energy, 0.0f);
  quietly([&] { EXPECT_EQ(destroy(zero.id), 1); });
}

// Bytes one particle takes in the source's particle file.
std::size_t record_size(int32_t id, const std::string& name) {
  // The file size equals one record as long as nothing was written before, so this must be the
  // first particle. The source is destroyed here, partly to get the buffered bytes into the file,
  // so the id cannot be used afterwards.
  put(id, 0, particle{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}});
  quietly([&] { EXPECT_EQ(destroy(id), 1); });
  return read_file(name + ".IAEAphsp").size();
}

TEST_F(Phsp, LayoutSettersAndTheirRefusals) {
  {
    const opening o = open_source("a", WRITE);
    int32_t floats = -7, longs = -7;
    iaea_get_extra_numbers(&o.id, &floats, &longs);
    EXPECT_EQ(floats, 0);
    EXPECT_EQ(longs, 1);
    EXPECT_EQ(set_constant(o.id, 2, 80.0f), 80.0f);
    float value = -7;
    int32_t index = 2, result = -7;
    iaea_get_constant_variable(&o.id, &index, &value, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value, 80.0f);
    // An index within 0 to 6 whose value is stored gives -3, and an index outside that range gives
    // -2. In both cases the caller's value of 4 must stay.
    const int32_t refused[][2] = {{0, -3}, {6, -3}, {7, -2}, {-1, -2}};
    for (const auto& r : refused) {
      index = r[0];
      value = 4.0f;
      iaea_get_constant_variable(&o.id, &index, &value, &result);
      EXPECT_EQ(result, r[1]) << r[0];
      EXPECT_EQ(value, 4.0f) << r[0];
    }
    // This setter has no separate result, so the refusal comes back in the value as -2.0. The
    // record size below shows that just the constant z took effect.
    EXPECT_EQ(set_constant(o.id, 7, 1.0f), -2.0f);
    EXPECT_EQ(set_constant(o.id, -1, 1.0f), -2.0f);
    EXPECT_EQ(record_size(o.id, "a"), 29u);
  }
  {
    const opening o = open_source("b", WRITE);
    struct code_case {
      bool is_long;
      int32_t index, code, after;
    };
    // The answer replaces the code. Indexes run from 0 to 9 for both kinds, whatever number of
    // extras is in use: long 9 is accepted here with one long stored. Long codes go up to 7 and
    // float codes up to 3. A bad index gives -2 and is tested before a bad code, which gives -3,
    // as the last case shows.
    const code_case cases[] = {
        {true, 0, 2, 2},    {true, 9, 7, 7},   {true, 10, 1, -2},  {true, -1, 1, -2},
        {true, 0, 8, -3},   {true, 0, -1, -3}, {false, 0, 3, 3},   {false, 9, 0, 0},
        {false, 10, 1, -2}, {false, 0, 4, -3}, {false, 3, -1, -3}, {true, 10, 8, -2},
    };
    for (const code_case& c : cases) {
      int32_t code = c.code;
      if (c.is_long)
        iaea_set_type_extralong_variable(&o.id, &c.index, &code);
      else
        iaea_set_type_extrafloat_variable(&o.id, &c.index, &code);
      EXPECT_EQ(code, c.after) << c.is_long << " " << c.index << " " << c.code;
    }
    // Refused counts leave the layout as it was, with a message.
    const int32_t counts[][2] = {{11, 0}, {0, 11}, {-1, 1}, {1, -1}};
    for (const auto& c : counts) {
      const std::string out = capture_stdout([&] { set_extra_numbers(o.id, c[0], c[1]); });
      EXPECT_EQ(out, "\n ERROR: iaea_set_extra_numbers: " + std::to_string(c[0]) +
                         " extra floats and " + std::to_string(c[1]) +
                         " extra longs asked; a record holds 0 to 10 of each\n");
      int32_t floats = -7, longs = -7;
      iaea_get_extra_numbers(&o.id, &floats, &longs);
      EXPECT_EQ(floats, 0);
      EXPECT_EQ(longs, 1);
    }
    EXPECT_EQ(record_size(o.id, "b"), 33u);
    const std::string header = read_file("b.IAEAheader");
    // The refused codes left index 0 at 2, and the code set for long 9 is not listed because the
    // record has one long. W is marked as stored although it adds no bytes of its own: 1 + 7 * 4 +
    // 4 = 33.
    EXPECT_EQ(block(header, "RECORD_CONTENTS"),
              "    1     // X is stored ?\n"
              "    1     // Y is stored ?\n"
              "    1     // Z is stored ?\n"
              "    1     // U is stored ?\n"
              "    1     // V is stored ?\n"
              "    1     // W is stored ?\n"
              "    1     // Weight is stored ?\n"
              "    0     // Extra floats stored ?\n"
              "    1     // Extra longs stored ?\n"
              "    2     // LATCH EGS variable stored in the extralong array [ 0] \n\n");
  }
  {
    const opening o = open_source("c", WRITE);
    // Ten of each is the most a record can hold: 29 bytes without extras plus 80.
    set_extra_numbers(o.id, 10, 10);
    int32_t floats = -7, longs = -7;
    iaea_get_extra_numbers(&o.id, &floats, &longs);
    EXPECT_EQ(floats, 10);
    EXPECT_EQ(longs, 10);
    EXPECT_EQ(record_size(o.id, "c"), 109u);
  }
}

TEST_F(Phsp, CopyHeader) {
  // From: a read source with a million original histories and the default 33-byte layout.
  {
    const opening w = open_source("from", WRITE);
    int64_t histories = 1000000;
    iaea_set_total_original_particles(&w.id, &histories);
    for (int i = 0; i < 4; ++i) put(w.id, 1, particle{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, {}, {}});
    ASSERT_EQ(destroy(w.id), 1);
  }
  const opening from = open_source("from", READ);
  const opening to = open_source("to", WRITE);
  // The constant is set before the copy on purpose. It makes the target's records 29 bytes long
  // while the source's header says 33, so the test can tell which layout wins.
  EXPECT_EQ(set_constant(to.id, 2, 80.0f), 80.0f);
  int32_t result = -7;
  IAEA_COPY_HEADER(&from.id, &to.id, &result);
  EXPECT_EQ(result, 1);
  int64_t histories = -7;
  iaea_get_total_original_particles(&to.id, &histories);
  EXPECT_EQ(histories, 1000000);
  // Onto itself: 1, nothing changes.
  iaea_copy_header(&to.id, &to.id, &result);
  EXPECT_EQ(result, 1);
  iaea_get_total_original_particles(&to.id, &histories);
  EXPECT_EQ(histories, 1000000);
  put(to.id, 1, particle{2, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, {}, {}});
  EXPECT_EQ(destroy(to.id), 1);
  EXPECT_EQ(destroy(from.id), 1);
  const std::string header = read_file("to.IAEAheader");
  EXPECT_EQ(block(header, "TITLE"), "PHASESPACE in IAEA format \n\n");
  EXPECT_EQ(block(header, "IAEA_INDEX"), "1000   // Test header\n\n");
  EXPECT_EQ(block(header, "ORIG_HISTORIES"), "1000000\n\n");
  // Its own layout's length, not the copied 33.
  EXPECT_EQ(block(header, "RECORD_LENGTH"), "29\n\n");
  // Title, index and histories come from the copied header, while the record length and the
  // checksum describe the target's own file: one particle of 29 bytes.
  EXPECT_EQ(block(header, "CHECKSUM"), "29 \n\n");
  EXPECT_EQ(read_file("to.IAEAphsp").size(), 29u);
}

TEST_F(Phsp, PrintHeaderListsTheSourcesHeader) {
  ASSERT_EQ(write_example("listed"), 1);
  const opening o = open_source("listed", READ);
  int32_t result = -7;
  const std::string listed = capture_stdout([&] { IAEA_PRINT_HEADER_(&o.id, &result); });
  EXPECT_EQ(result, 1);
  // The same listing is taken straight from the header object in the table and must match what the
  // entry printed. The check for an empty text rules out that both agree by printing nothing.
  const std::string direct = capture_stdout([&] { p_iaea_header[o.id]->print_header(); });
  EXPECT_EQ(listed, direct);
  EXPECT_NE(listed, "");
  EXPECT_EQ(destroy(o.id), 1);
}

// ---- the particle file check
// ----------------------------------------------------------------------

TEST_F(Phsp, FileCheckComparesSizeAndByteOrder) {
  ASSERT_EQ(write_example("checked"), 1);
  const std::string header = read_file("checked.IAEAheader");
  struct check_case {
    const char* byte_order;
    std::size_t size;
    int32_t result;
  };
  // A wrong size alone gives -3, a wrong byte order alone -4, and both together -5. The header
  // asks for three records of 29 bytes, 87, and 58 is the file with one record missing. The table
  // takes 1234 as the order of the machine that runs the test.
  const check_case cases[] = {
      {"1234", 87, 0}, {"4321", 87, -4}, {"1234", 58, -3}, {"4321", 58, -5}, {"0", 87, -4},
  };
  const std::string particles = read_file("checked.IAEAphsp");
  for (const check_case& c : cases) {
    write_file("checked.IAEAheader",
               replace_block(header, "BYTE_ORDER", std::string(c.byte_order) + "\n\n"));
    write_file("checked.IAEAphsp", particles.substr(0, c.size));
    const opening o = open_source("checked", READ);
    int32_t result = -7;
    const std::string out = capture_stdout([&] { result = check_file(o.id); });
    EXPECT_EQ(result, c.result) << c.byte_order << " " << c.size;
    EXPECT_EQ(out, " phsp size = " + std::to_string(c.size) + "\n");
    EXPECT_EQ(destroy(o.id), 1);
  }
}

TEST_F(Phsp, FileCheckCountsParticlesStillInTheBuffer) {
  const opening o = open_source("buffered", WRITE);
  for (int i = 0; i < 3; ++i) put(o.id, 1, particle{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, {}, {}});
  int32_t result = -7;
  // The header's checksum is only computed when it is written: 0 until then. A write source
  // declares no byte order of its own (its header file gets the machine's when written).
  EXPECT_EQ(capture_stdout([&] { result = check_file(o.id); }), " phsp size = 99\n");
  EXPECT_EQ(result, -5);
  int32_t updated = 0;
  quietly([&] { iaea_update_header(&o.id, &updated); });
  EXPECT_EQ(capture_stdout([&] { result = check_file(o.id); }), " phsp size = 99\n");
  // The update has computed the checksum, so the size agrees now. What remains is the byte order,
  // and -5 becomes -4.
  EXPECT_EQ(result, -4);
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

// ---- large files and full devices
// -----------------------------------------------------------------

TEST_F(Phsp, SparseParticleFilePastFourGibibytes) {
  ASSERT_EQ(write_example("big"), 1);  // 29-byte records
  // 150 million records: 4.35e9 bytes, past 4 GiB; only the records written below use disk.
  const int64_t n = 150000000;
  const int64_t length = 29;
  std::string header = read_file("big.IAEAheader");
  header = replace_block(header, "PARTICLES", std::to_string(n) + "\n\n");
  header = replace_block(header, "CHECKSUM", std::to_string(n * length) + " \n\n");
  write_file("big.IAEAheader", header);
  const std::string records = read_file("big.IAEAphsp");  // photon 1.5, photon 2, electron
  const int fd = open("big.IAEAphsp", O_RDWR);
  ASSERT_GE(fd, 0);
  // The extension leaves a hole that takes no disk blocks and reads as zeros. The size, 4350000000
  // bytes, agrees with the checksum put into the header above, which the file check compares.
  ASSERT_EQ(ftruncate(fd, n * length), 0);
  // Record 148102321 starts just past 4 GiB; the last share of two starts at record 75000001.
  const int64_t past_4gib = (int64_t{1} << 32) / length + 2;
  // 2^32 divided by 29 is 148102320 in whole numbers, and the 2 added gives record 148102322. It
  // starts at byte 4294967309, 13 bytes past 4 GiB, where an offset cut to 32 bits would land near
  // the start of the file.
  const struct {
    int64_t record;
    int which;  // index of the example record copied there
  } placed[] = {{past_4gib, 2}, {n / 2 + 1, 1}, {n, 2}};
  // Record r starts at byte (r - 1) * 29. The multiplication is done in 64 bits because the record
  // number and the length are both int64_t.
  for (const auto& p : placed)
    ASSERT_EQ(pwrite(fd, records.data() + 29 * p.which, 29, (p.record - 1) * length), 29);
  close(fd);

  const opening o = open_source("big", READ);
  ASSERT_EQ(o.result, 1000);
  int32_t result = -7;
  EXPECT_EQ(capture_stdout([&] { result = check_file(o.id); }),
            " phsp size = " + std::to_string(n * length) + "\n");
  EXPECT_EQ(result, 0);
  particle p;
  EXPECT_EQ(set_record(o.id, past_4gib), 0);
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p, (particle{2, 0.25f, 1.0f, 0, 0, 80.0f, 0, 0, 1.0f, {}, {}}));
  // One particle has been read, so the count is 150000001. Half of it in whole numbers is still
  // 75000000, and the second share starts at record 75000001, where the example's second photon
  // was placed.
  EXPECT_EQ(set_parallel(o.id, 2, 2), 0);
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p, (particle{1, 2.0f, 0.5f, -1.0f, 0.75f, 80.0f, 0, 0, 1.0f, {}, {}}));
  EXPECT_EQ(set_record(o.id, n), 0);
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p.type, 2);
  EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(get(o.id, p), -1); }),
            "\n ERROR: read_particle: Failed to read particle type\n");
  EXPECT_EQ(destroy(o.id), 1);
}

TEST_F(Phsp, OffsetsBeyondSixtyFourBitsAreFailedMoves) {
  ASSERT_EQ(write_example("huge"), 1);
  std::string header = read_file("huge.IAEAheader");
  // The huge count is needed to get past the range check. Without it these record numbers would be
  // refused with -3 before any offset was computed.
  header = replace_block(header, "PARTICLES", "9.2e18\n\n");
  write_file("huge.IAEAheader", header);
  const opening o = open_source("huge", READ);
  ASSERT_EQ(o.result, 1000);
  particle p;
  EXPECT_EQ(get(o.id, p), 1);
  // 29 bytes times 9.2e18 records does not fit 64 bits: refused, position kept.
  EXPECT_EQ(set_record(o.id, 9000000000000000000), -1);
  EXPECT_EQ(set_parallel(o.id, 2, 2), -1);
  // 8.7e18 bytes fits 64 bits but no file system: the move itself fails.
  EXPECT_EQ(set_record(o.id, 300000000000000000), -1);
  EXPECT_EQ(get(o.id, p), 1);
  // The second record follows the first as if the three failed moves had not been asked for.
  EXPECT_EQ(p.energy, 2.0f);
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

TEST_F(Phsp, HeaderOnAFullDeviceIsReported) {
  // /dev/full is a Linux device that opens normally and fails each write for lack of space. The
  // opening therefore succeeds, and the error can appear no earlier than the writing of the
  // header.
  ASSERT_EQ(symlink("/dev/full", "full.IAEAheader"), 0);
  const opening o = open_source("full", WRITE);
  ASSERT_EQ(o.result, 1000);
  put(o.id, 1, particle{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, {}, {}});
  int32_t result = -7;
  quietly([&] {
    iaea_update_header(&o.id, &result);
    EXPECT_EQ(result, -2);
    // Destroying reports the failed header with -2 but still closes the files and frees the id.
    // Keeping the source would take an entry of the table for as long as the device stays full.
    EXPECT_EQ(destroy(o.id), -2);
  });
  // The id is free again and the particle file whole.
  EXPECT_EQ(destroy(o.id), -1);
  EXPECT_EQ(read_file("full.IAEAphsp").size(), 33u);
  const opening next = open_source("next", WRITE);
  EXPECT_EQ(next.id, o.id);
  quietly([&] { EXPECT_EQ(destroy(next.id), 1); });
}

}  // namespace
