// End-to-end tests of kardel: the built program run in a scratch folder with scripted answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

// ---- Phase spaces made with the library ---------------------------------------------------------

struct particle {
  // Types 1, 2 and 3 are expected in the dump as the codes 22, 11 and -11; 4 and 5 stop a run.
  int32_t type;
  // Only the sign of w matters to the tests, as the reader rebuilds its size from u and v.
  float energy, weight, x, y, z, u, v, w;
  // 1 starts a new original history and 0 continues the last one. The 1s in a list should add up
  // to the original_histories passed with it, as the three in FIVE do.
  int32_t new_history;
};

constexpr float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Writes base.IAEAheader and base.IAEAphsp with the shared writer: every variable stored, one
// extra long labelled LATCH (33 bytes), each particle with its own history status.
void write_phase_space(const std::string& base, const std::vector<particle>& particles,
                       int64_t original_histories) {
  // The leading :: picks the shared header's particle; the plain name here means the struct above.
  // The call at the end needs it too, or it would look up this function first.
  std::vector<::particle> written;
  phase_space_options options{{}, true};
  for (const particle& p : particles) {
    // The order must follow the shared struct's members, since this is positional initialization.
    // The two empty braces leave its last members empty.
    written.push_back({p.type, p.energy, p.weight, p.x, p.y, p.z, p.u, p.v, p.w, {}, {}});
    // One status is pushed per particle, so entry i of histories belongs to entry i of written.
    options.histories.push_back(p.new_history);
  }
  ::write_phase_space(base, written, original_histories, options);
}

// Five particles with the values that are hardest to carry over: negative zero, a subnormal,
// infinities, a NaN, the largest float32, and directions whose w the reader computes.
const std::vector<particle> FIVE = {
    {1, 6.0f, 1.0f, 1.5f, -2.25f, 100.0f, 0.0f, 0.0f, 1.0f, 1},
    {2, 0.1f, 0.5f, -0.0f, 1e-40f, -3.3f, 0.75f, 0.0f, -0.5f, 0},
    {3, 1e-5f, FLT_MAX, INF, -INF, NaN, 0.0f, -0.75f, 0.5f, 1},
    {1, 0.6f, 0.8f, 0.1f, 0.6f, 0.8f, 0.0f, 0.0f, -1.0f, 0},
    {2, 18.0f, 1e-30f, 2.0f, -1.0f, 1e30f, 0.0f, 0.0f, 1.0f, 1},
};

// The five as text lines of the dump file.
const std::string FIVE_LINES[5] = {
    "   2.200000000000000D+01"
    "   1.500000000000000D+00"
    "  -2.250000000000000D+00"
    "   1.000000000000000D+02"
    "   0.000000000000000D+00"
    "   0.000000000000000D+00"
    "   1.000000000000000D+00"
    "   6.000000000000000D+00"
    "   1.000000000000000D+00\r\n",
    "   1.100000000000000D+01"
    "  -0.000000000000000D+00"
    "   9.999946101114760D-41"
    "  -3.299999952316284D+00"
    "   7.500000000000000D-01"
    "   0.000000000000000D+00"
    "  -6.614378094673157D-01"
    "   1.000000014901161D-01"
    "   5.000000000000000D-01\r\n",
    "  -1.100000000000000D+01"
    "                Infinity"
    "               -Infinity"
    "                     NaN"
    "   0.000000000000000D+00"
    "  -7.500000000000000D-01"
    "   6.614378094673157D-01"
    "   9.999999747378752D-06"
    "   3.402823466385289D+38\r\n",
    "   2.200000000000000D+01"
    "   1.000000014901161D-01"
    "   6.000000238418579D-01"
    "   8.000000119209290D-01"
    "   0.000000000000000D+00"
    "   0.000000000000000D+00"
    "  -1.000000000000000D+00"
    "   6.000000238418579D-01"
    "   8.000000119209290D-01\r\n",
    "   1.100000000000000D+01"
    "   2.000000000000000D+00"
    "  -1.000000000000000D+00"
    "   1.000000015047466D+30"
    "   0.000000000000000D+00"
    "   0.000000000000000D+00"
    "   1.000000000000000D+00"
    "   1.800000000000000D+01"
    "   1.000000003171077D-30\r\n",
};

// w as the reader computes it from u, v and the sign in the type byte.
const float FIVE_W[5] = {1.0f, -0.6614378094673157f, 0.6614378094673157f, -1.0f, 1.0f};
// Derived from the types in FIVE, 1, 2, 3, 1, 2, with 1 giving 22, 2 giving 11 and 3 giving -11. A
// change to a type there needs the same change here and in FIVE_LINES.
const double FIVE_CODES[5] = {22.0, 11.0, -11.0, 22.0, 11.0};

// Builds the eight bytes by shifting, lowest first, so the result doesn't depend on the byte order
// of the host. For 22.0, whose bits are 0x4036000000000000, it gives six zero bytes, then 36 and
// 40.
std::string little_endian_double(double value) {
  // Working on the bits keeps negative zero apart from zero and lets a NaN be compared, neither of
  // which == on doubles would do.
  const uint64_t bits = double_bits(value);
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// Particle i (0-based) of FIVE as a stream entry; a record adds the markers 48 00 00 00.
std::string stream_entry(int i) {
  // An entry is nine doubles, 72 bytes: the code, then the position, the direction, the energy and
  // the weight. This isn't the order of the struct, where energy and weight come first.
  const particle& p = FIVE[i];
  std::string bytes = little_endian_double(FIVE_CODES[i]);
  // w comes from FIVE_W and not from p.w: particle 2 is written with w -0.5 but read back as
  // -sqrt(1 - 0.75 * 0.75), about -0.6614.
  for (float value : {p.x, p.y, p.z, p.u, p.v, FIVE_W[i], p.energy, p.weight}) {
    // Widening a float32 is exact, so 0.1f becomes 0.100000001490116..., the value the text lines
    // also show.
    bytes += little_endian_double(static_cast<double>(value));
  }
  return bytes;
}
std::string record_entry(int i) {
  // 0x48 is 72, the byte length of the entry between the markers. The explicit length 4 is needed
  // because the literal holds zero bytes; without it the string would end after the first byte. A
  // whole record takes 4 + 72 + 4 = 80 bytes.
  const std::string marker("\x48\0\0\0", 4);
  return marker + stream_entry(i) + marker;
}

// The entries of particles first..last (1-based) of FIVE in an encoding (negative text,
// positive record, 0 stream).
std::string five_entries(int first, int last, int encoding) {
  std::string bytes;
  // The 1-based range becomes 0-based here: 2 to 4 visits indexes 1, 2 and 3. A last below first,
  // such as 1 and 0, never enters the loop and gives an empty string, which the tables use for
  // "nothing written".
  for (int i = first - 1; i < last; ++i) {
    bytes += encoding < 0 ? FIVE_LINES[i] : encoding > 0 ? record_entry(i) : stream_entry(i);
  }
  return bytes;
}

// ---- Runs ---------------------------------------------------------------------------------------

std::string control_text(const std::string& dump_name, const std::string& initial,
                         const std::string& final_, const std::string& encoding) {
  // Two free heading lines come first, then one value per line. The values are inserted as they
  // are, so a caller can pass quotes, a lone comma or malformed numbers to test how they are read.
  return "kardel test run\nall particles\n" + dump_name + "\n" + initial + "\n" + final_ + "\n" +
         encoding + "\n";
}

// A scratch folder holding the five-particle phase space `in`.
struct conversion {
  // Each conversion has its own folder, so the cases of a table can't see each other's files.
  scratch_dir dir;
  // The 3 matches the three particles of FIVE that start a new history, and the count SUMMARY
  // expects.
  conversion() { write_phase_space(dir.file("in"), FIVE, 3); }
  void control(const std::string& bytes) const { write_file(dir.file("tmp.inp"), bytes); }
  // The first answer names the source to read and the second the one to write, both without
  // extension. The run starts inside the scratch folder, so these names and tmp.inp are resolved
  // there.
  run_result run(const std::string& answers = "in\nnew\n") const {
    return run_program({KARDEL_BINARY}, answers, dir.path);
  }
  std::string file(const std::string& name) const { return read_file(dir.file(name)); }
  bool has(const std::string& name) const { return file_exists(dir.file(name)); }
};

// The answer itself doesn't appear, as it comes from scripted input and isn't echoed; the name
// shows up only in the FILE part.
const std::string READ_OPENED = "\n INPUT FILENAME (rb) >  FILE in opened \n";
// The counts follow from FIVE: five particles, two of type 1, three original histories. These
// lines end in CR LF, while the prompt lines around them end in LF alone.
const std::string SUMMARY =
    " Total number of particles:                     5\r\n"
    " Number of photons:                     2\r\n"
    " Original particles:                     3\r\n";
const std::string WRITE_OPENED = "\n INPUT FILENAME (wb) >  FILE new opened \n";
// Everything a run prints before it reads the control file.
const std::string OPENING = READ_OPENED + SUMMARY + WRITE_OPENED;

// The header of the write source after a normal run: no particles, z the constant 80, one
// LATCH extra long, the original histories copied.
const std::string WRITTEN_HEADER = header_fixture("converted.IAEAheader");

// Builds the text expected on standard error. Unit 99 is the control file and unit 100 the dump
// file; file stays empty when the failure is in opening the unit. The statement numbers are fixed
// values of the program's messages, so they must match it exactly.
std::string report(int statement, int unit, const std::string& file, const std::string& message) {
  return "At line " + std::to_string(statement) +
         " of file kardel (unit = " + std::to_string(unit) + ", file = '" + file +
         "')\nKardel runtime error: " + message + "\n";
}

// After every early ending the write source is left as created: two empty files.
void expect_empty_write_source(const conversion& c) {
  // Existence is checked apart from the contents, so that a file never created can't pass as an
  // empty one.
  EXPECT_TRUE(c.has("new.IAEAheader"));
  EXPECT_TRUE(c.has("new.IAEAphsp"));
  EXPECT_EQ(c.file("new.IAEAheader"), "");
  EXPECT_EQ(c.file("new.IAEAphsp"), "");
}

// ---- Normal runs --------------------------------------------------------------------------------

TEST(Kardel, NormalRunInEachEncoding) {
  // The sign of the encoding picks the form: negative for text, positive for records, 0 for a
  // plain stream.
  for (int encoding : {-1, 1, 0}) {
    conversion c;
    const std::string header_before = c.file("in.IAEAheader");
    const std::string particles_before = c.file("in.IAEAphsp");
    // Each particle takes one type byte, seven float32 values and one 4-byte extra long: 1 + 28 +
    // 4 = 33. w takes no field of its own.
    ASSERT_EQ(particles_before.size(), 5u * 33);
    c.control(control_text("out.dat", "2", "4", std::to_string(encoding)));
    // Arguments are ignored.
    const run_result r = run_program({KARDEL_BINARY, "--help", "x"}, "in\nnew\n", c.dir.path);
    EXPECT_EQ(r.status, 0) << encoding;
    // The text is written out in full here and equals OPENING, so a mistaken edit to the shared
    // constants makes this test fail.
    EXPECT_EQ(r.out,
              "\n INPUT FILENAME (rb) >  FILE in opened \n"
              " Total number of particles:                     5\r\n"
              " Number of photons:                     2\r\n"
              " Original particles:                     3\r\n"
              "\n INPUT FILENAME (wb) >  FILE new opened \n");
    EXPECT_EQ(r.err, "");
    // With the range 2 to 4 both ends count, so three particles are expected and the first and
    // last are left out.
    EXPECT_EQ(c.file("out.dat"), five_entries(2, 4, encoding)) << encoding;
    EXPECT_EQ(c.file("new.IAEAheader"), WRITTEN_HEADER);
    EXPECT_EQ(c.file("new.IAEAphsp"), "");
    // The last three checks prove that a run leaves its input files byte for byte as they were.
    EXPECT_EQ(c.file("in.IAEAheader"), header_before);
    EXPECT_EQ(c.file("in.IAEAphsp"), particles_before);
    EXPECT_EQ(c.file("tmp.inp"), control_text("out.dat", "2", "4", std::to_string(encoding)));
  }
}

TEST(Kardel, Ranges) {
  struct range_case {
    const char* initial;
    const char* final_;
    int first, last;  // particles written; last < first for none
  };
  // Limits outside 1 to 5 are allowed and only select what exists: -7 to 100 gives all five, 0 to
  // 2 gives the first two. A range wholly past the end, 6 to 10, is no error either: the run
  // succeeds with an empty dump.
  const std::vector<range_case> table = {
      {"1", "5", 1, 5},
      {"0", "2", 1, 2},
      {"-7", "100", 1, 5},
      {"3", "3", 3, 3},
      {"5", "5", 5, 5},
      {"6", "10", 1, 0},
      {"-2147483648", "2147483647", 1, 5},
      {",", ",", 1, 5},  // null values: from the first to the last
      {"4", ",", 4, 5},
  };
  for (const range_case& rc : table) {
    conversion c;
    // The name is quoted because it holds a blank, which would end an unquoted name. The -3 shows
    // that a negative encoding other than -1 gives text too.
    c.control(control_text("'out put.dat'", rc.initial, rc.final_, "-3"));
    const run_result r = c.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OPENING);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(c.file("out put.dat"), five_entries(rc.first, rc.last, -1))
        << rc.initial << " " << rc.final_;
    // Needed for the 6 to 10 case, where the expected contents are empty and the comparison above
    // says nothing about whether the file was created.
    EXPECT_TRUE(c.has("out put.dat"));
    EXPECT_EQ(c.file("new.IAEAheader"), WRITTEN_HEADER);
  }
}

// A total of 0: the loop never runs, the dump file is still created.
TEST(Kardel, EmptyPhaseSpace) {
  scratch_dir dir;
  // The original histories are independent of the particle count: 7 histories with no particle is
  // valid and is reported as such.
  write_phase_space(dir.file("in"), {}, 7);
  write_file(dir.file("tmp.inp"), control_text("out.dat", "1", "10", "1"));
  const run_result r = run_program({KARDEL_BINARY}, "in\nnew\n", dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, READ_OPENED +
                       " Total number of particles:                     0\r\n"
                       " Number of photons:                     0\r\n"
                       " Original particles:                     7\r\n" +
                       WRITE_OPENED);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(file_exists(dir.file("out.dat")));
  EXPECT_EQ(read_file(dir.file("out.dat")), "");
}

// ORIG_HISTORIES 0: the library warns when it reads the header and when it writes each header.
TEST(Kardel, ZeroOriginalHistoriesWarnInOrder) {
  scratch_dir dir;
  write_phase_space(dir.file("in"), {FIVE[0], FIVE[1]}, 0);
  write_file(dir.file("tmp.inp"), control_text("out.dat", "1", "1", "0"));
  const run_result r = run_program({KARDEL_BINARY}, "in\nnew\n", dir.path);
  // The order on standard output is checked as well: one warning falls between the opening of the
  // read source and the summary, two more follow the opening of the write source.
  const std::string warning =
      "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n INPUT FILENAME (rb) >  FILE in opened \n" + warning +
                       " Total number of particles:                     2\r\n"
                       " Number of photons:                     1\r\n"
                       " Original particles:                     0\r\n"
                       "\n INPUT FILENAME (wb) >  FILE new opened \n" +
                       warning + warning);
  EXPECT_EQ(r.err, "");
  // The warnings are harmless to the copy: with range 1 to 1 and encoding 0 the dump is the 72
  // bytes of the first particle.
  EXPECT_EQ(read_file(dir.file("out.dat")), stream_entry(0));
}

// The header promises more particles than the file holds: the copy ends at the failed read.
TEST(Kardel, HeaderCountsMoreParticlesThanTheFileHolds) {
  struct cut_case {
    std::size_t kept_bytes;
    const char* message;
  };
  // 3 * 33 = 99 bytes end exactly after the third particle, so the read of the next type byte
  // fails. With 109 bytes the fourth type byte is there but only 9 of its 28 bytes of floats, so
  // the failure moves to the floats.
  for (const cut_case cc :
       {cut_case{3 * 33, "\n ERROR: read_particle: Failed to read particle type\n"},
        cut_case{3 * 33 + 10, "\n ERROR: read_particle: Failed to read FLOATs \n"}}) {
    conversion c;
    const std::string particles = c.file("in.IAEAphsp");
    // Only the particle file is cut; the header still promises five, which is what makes the loop
    // attempt a fourth read.
    write_file(c.dir.file("in.IAEAphsp"), particles.substr(0, cc.kept_bytes));
    c.control(control_text("out.dat", "1", "5", "-1"));
    const run_result r = c.run();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, OPENING);
    EXPECT_EQ(r.err, cc.message);
    EXPECT_EQ(c.file("out.dat"), five_entries(1, 3, -1));
    // Unlike the other endings with status 3, this one still fills in the write source's header,
    // and the three particles already copied stay in the dump.
    EXPECT_EQ(c.file("new.IAEAheader"), WRITTEN_HEADER);
  }
}

// The bundled sample converts with its own control file, and its stream dump holds every
// particle as the library reads it.
TEST(Kardel, BundledSample) {
  scratch_dir dir;
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/";
  for (const char* name : {"sample.IAEAheader", "sample.IAEAphsp", "tmp.inp"}) {
    // The sample is copied, so the run writes its output into the scratch folder and not into the
    // source tree.
    write_file(dir.file(name), read_file(sample + name));
  }
  const std::string transcript =
      "\n INPUT FILENAME (rb) >  FILE sample opened \n"
      " Total number of particles:                  3000\r\n"
      " Number of photons:                  2070\r\n"
      " Original particles:                  1473\r\n"
      "\n INPUT FILENAME (wb) >  FILE new_sample opened \n";
  run_result r = run_program({KARDEL_BINARY}, "sample\nnew_sample\n", dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, transcript);
  EXPECT_EQ(r.err, "");
  const std::string text = read_file(dir.file("sample.dat"));
  // A text line has nine fields of 24 characters plus CR LF: 9 * 24 + 2 = 218. The assertion stops
  // the test before the first line is cut out of a file of the wrong size.
  ASSERT_EQ(text.size(), 3000u * 218);
  EXPECT_EQ(text.substr(0, 218),
            "   2.200000000000000D+01  -7.927656173706055D+00  -1.424677848815918D+01"
            "   1.000000000000000D+02   1.688742488622665D-01   2.549811899662018D-01"
            "   9.520851373672485D-01   9.342421889305115D-01   1.000000000000000D+00\r\n");

  std::string expected;
  {
    // The zeroed buffer supplies the terminator after the copied name. The copy isn't bounded by
    // the buffer, so the scratch path with the name must stay below 512 characters; 511 is passed
    // as the length to leave room for that zero.
    char name[512] = {};
    const std::string base = dir.file("sample");
    std::memcpy(name, base.data(), base.size());
    int32_t id = -1, result = 0, status = 0, type = 0;
    const int32_t read_access = 1;
    // The library calls take their arguments by address, so even the constant access mode needs a
    // variable. The id is filled in here and used by the calls below.
    iaea_new_source_(&id, name, &read_access, &result, 511);
    ASSERT_GE(result, 0);
    float e, wt, x, y, z, u, v, w, extra_floats[10];
    int32_t extra_longs[10];
    for (int i = 0; i < 3000; ++i) {
      iaea_get_particle_(&id, &status, &type, &e, &wt, &x, &y, &z, &u, &v, &w, extra_floats,
                         extra_longs);
      // A status of -1 means the read failed; going on would add leftover values to the expected
      // bytes.
      ASSERT_NE(status, -1);
      // The choice of code below treats everything but 1 and 2 as -11, so other types must be
      // ruled out first.
      ASSERT_TRUE(type >= 1 && type <= 3);
      expected += little_endian_double(type == 1 ? 22.0 : type == 2 ? 11.0 : -11.0);
      // Same field order as in stream_entry, but with w as the library returned it. The 3000
      // particles give 3000 * 72 = 216000 bytes.
      for (float value : {x, y, z, u, v, w, e, wt}) expected += little_endian_double(value);
    }
    iaea_destroy_source_(&id, &result);
  }
  // Replaces the sample's control file for a second run in the same folder. The two commas are
  // null values and select the whole range.
  write_file(dir.file("tmp.inp"), control_text("sample.bin", ",", ",", "0"));
  r = run_program({KARDEL_BINARY}, "sample\nnew_sample\n", dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, transcript);
  EXPECT_EQ(read_file(dir.file("sample.bin")), expected);
}

// ---- Early endings ------------------------------------------------------------------------------

TEST(Kardel, SourcesThatCannotBeCreated) {
  struct source_case {
    const char* answers;
    std::string out;
  };
  // The "opened" text appears before the attempt to open, so it precedes the error even for a
  // missing source. These errors go to standard output. In the last row substr drops WRITE_OPENED
  // from OPENING, as that prompt names another file there.
  const std::vector<source_case> table = {
      {"missing\nnew\n",
       "\n INPUT FILENAME (rb) >  FILE missing opened \n"
       "\n ERROR OPENING FILE missing.IAEAheader (mode rb)"
       " Error creating new source for reading particles\r\n"},
      {"\nnew\n",
       "\n INPUT FILENAME (rb) >  FILE  opened \n"
       "\n ERROR OPENING FILE .IAEAheader (mode rb)"
       " Error creating new source for reading particles\r\n"},
      {"in\nno/such/folder/new\n",
       OPENING.substr(0, READ_OPENED.size() + SUMMARY.size()) +
           "\n INPUT FILENAME (wb) >  FILE no/such/folder/new opened \n"
           "\n ERROR OPENING FILE no/such/folder/new.IAEAheader (mode wb)"
           " Error creating new source for writing particles\r\n"},
  };
  for (const source_case& sc : table) {
    conversion c;
    c.control(control_text("out.dat", "1", "5", "0"));
    const run_result r = c.run(sc.answers);
    EXPECT_EQ(r.status, 1) << sc.answers;
    EXPECT_EQ(r.out, sc.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(c.has("out.dat"));
    // In the first two rows the run ends before the write source is reached; in the third it has
    // another name, in a folder that doesn't exist.
    EXPECT_FALSE(c.has("new.IAEAheader"));
  }
}

struct ending_case {
  const char* title;
  std::string control;  // empty: no tmp.inp
  std::string out_after_opening;
  std::string err;
  // In this table 2 goes with a runtime error report on standard error, and 3 with a message of
  // the program on standard output.
  int status;
};

TEST(Kardel, EarlyEndings) {
  const std::string TMP = "tmp.inp";
  // Statement 136 opens the control file, 139 to 142 read the name, both limits and the encoding,
  // and 151, 155 and 158 open a text, record or stream dump. Limits are 64-bit:
  // 9223372036854775808 overflows, one less is accepted. When printed, a limit that fits 32 bits
  // takes 12 columns and a larger one 21. In "ends early" the blank line is skipped, so the
  // encoding is what is missing.
  const std::vector<ending_case> table = {
      {"control file missing", "", "", report(136, 99, "", "File 'tmp.inp' does not exist"), 2},
      {"control file ends early", "a\nb\n\nout.dat\n1\n2\n", "",
       report(142, 99, TMP, "End of file"), 2},
      {"bad final line", control_text("out.dat", "1", "x5", "0"), "",
       report(141, 99, TMP, "Bad integer for item 1 in list input"), 2},
      {"initial line too large", control_text("out.dat", "9223372036854775808", "5", "0"), "",
       report(140, 99, TMP, "Integer overflow while reading item 1"), 2},
      {"final line too small", control_text("out.dat", "1", "-9223372036854775809", "0"), "",
       report(141, 99, TMP, "Integer overflow while reading item 1"), 2},
      {"bad quoted name", control_text("'out'.dat", "1", "5", "0"), "",
       report(139, 99, TMP, "Invalid string input in item 1"), 2},
      {"zero repeat count", control_text("out.dat", "1", "5", "0*1"), "",
       report(142, 99, TMP, "Zero repeat count in item 1 of list input"), 2},
      {"range reversed", control_text("out.dat", "10", "5", "0"),
       " Error: initial line > final line          10           5\r\n", "", 3},
      {"range reversed past 32 bits", control_text("out.dat", "3000000000", "-2147483648", "0"),
       " Error: initial line > final line           3000000000 -2147483648\r\n", "", 3},
      {"range reversed at the 64-bit limits",
       control_text("out.dat", "9223372036854775807", "-9223372036854775808", "0"),
       " Error: initial line > final line  9223372036854775807 -9223372036854775808\r\n", "", 3},
      {"text dump in a missing folder", control_text("'nodir/out.dat'", "1", "5", "-1"), "",
       report(151, 100, "", "File 'nodir/out.dat' does not exist"), 2},
      {"record dump in a missing folder", control_text("'nodir/out.dat'", "1", "5", "7"), "",
       report(155, 100, "", "File 'nodir/out.dat' does not exist"), 2},
      {"stream dump in a missing folder", control_text("'nodir/out.dat'", "1", "5", "0"), "",
       report(158, 100, "", "File 'nodir/out.dat' does not exist"), 2},
      {"a file on the path", control_text("'in.IAEAheader/out.dat'", "1", "5", "0"), "",
       report(158, 100, "", "File 'in.IAEAheader/out.dat' does not exist"), 2},
      {"dump name is a folder", control_text("sub", "1", "5", "1"), "",
       report(155, 100, "", "'sub' is a directory"), 2},
      {"no dump name", control_text(",", "1", "5", "-1"), "",
       report(151, 100, "", "File '' does not exist"), 2},
  };
  for (const ending_case& ec : table) {
    conversion c;
    // Made for every case, though only "dump name is a folder" uses it.
    ASSERT_EQ(mkdir(c.dir.file("sub").c_str(), 0755), 0);
    if (!ec.control.empty()) c.control(ec.control);
    const run_result r = c.run();
    EXPECT_EQ(r.status, ec.status) << ec.title;
    EXPECT_EQ(r.out, OPENING + ec.out_after_opening) << ec.title;
    EXPECT_EQ(r.err, ec.err) << ec.title;
    // Also holds for the cases whose control file names out.dat: the values are all read and the
    // range is checked before the dump is opened.
    EXPECT_FALSE(c.has("out.dat")) << ec.title;
    expect_empty_write_source(c);
  }
}

TEST(Kardel, ControlFileThatIsAFolder) {
  conversion c;
  ASSERT_EQ(mkdir(c.dir.file("tmp.inp").c_str(), 0755), 0);
  const run_result r = c.run();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, OPENING);
  EXPECT_EQ(r.err, report(136, 99, "", "'tmp.inp' is a directory"));
  expect_empty_write_source(c);
}

// A neutron or proton anywhere stops the run, inside the range or not.
TEST(Kardel, UnexpectedParticleType) {
  struct type_case {
    int32_t type;
    std::size_t position;  // 0-based index replaced in FIVE
    const char* initial;
    const char* final_;
    int first, last;
    const char* line;
  };
  // Case 2 copies only particle 1 but still meets the bad type at index 3, because particles after
  // the range are read too. In case 1 the two before index 2 are already written; in case 3 none
  // is.
  for (const type_case tc :
       {type_case{4, 2, "1", "10", 1, 2, " error: unexpected typ=           4\r\n"},
        type_case{5, 3, "1", "1", 1, 1, " error: unexpected typ=           5\r\n"},
        type_case{4, 0, "1", "5", 1, 0, " error: unexpected typ=           4\r\n"}}) {
    scratch_dir dir;
    std::vector<particle> particles = FIVE;
    particles[tc.position].type = tc.type;
    write_phase_space(dir.file("in"), particles, 3);
    write_file(dir.file("tmp.inp"), control_text("out.dat", tc.initial, tc.final_, "-1"));
    const run_result r = run_program({KARDEL_BINARY}, "in\nnew\n", dir.path);
    // Indexes 0 and 3 are the two photons of FIVE, so replacing either leaves one; index 2 holds a
    // type 3 and leaves both.
    const int photons = tc.position == 0 || tc.position == 3 ? 1 : 2;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, READ_OPENED +
                         " Total number of particles:                     5\r\n"
                         " Number of photons:                     " +
                         std::to_string(photons) +
                         "\r\n Original particles:                     3\r\n" + WRITE_OPENED +
                         tc.line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.dat")), five_entries(tc.first, tc.last, -1));
    // The header stays empty: this stop comes before the write source is finished.
    EXPECT_EQ(read_file(dir.file("new.IAEAheader")), "");
  }
}

// ---- The dump file ------------------------------------------------------------------------------

// An existing dump file is cut to what the run writes, and left alone when it writes nothing.
TEST(Kardel, RewritingAnExistingDumpFile) {
  struct rewrite_case {
    const char* encoding;
    const char* initial;
    const char* final_;
    bool exists_before;
    std::string after;
  };
  // Longer than any dump written here, the largest being two text lines or 436 bytes, so leftover
  // old bytes would show up in the comparison.
  const std::string old(218000, 'x');
  // The rows with ranges past the fifth particle show that opening alone doesn't cut the file;
  // that happens only with the first entry. If no file existed, opening still creates an empty
  // one.
  const std::vector<rewrite_case> table = {
      {"-1", "2", "3", true, five_entries(2, 3, -1)},
      {"1", "2", "3", true, five_entries(2, 3, 1)},
      {"0", "2", "3", true, five_entries(2, 3, 0)},
      {"-1", "6", "9", true, old},
      {"0", "9", "9", true, old},
      {"1", "6", "9", false, ""},
  };
  for (const rewrite_case& rc : table) {
    conversion c;
    if (rc.exists_before) write_file(c.dir.file("out.dat"), old);
    c.control(control_text("out.dat", rc.initial, rc.final_, rc.encoding));
    const run_result r = c.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, OPENING);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(c.has("out.dat"));
    EXPECT_EQ(c.file("out.dat"), rc.after) << rc.encoding << " " << rc.initial;
  }
}

// A device that is full: the report names the write once the buffer spills, or the close when
// every entry fit in the buffer.
TEST(Kardel, FullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct full_case {
    const char* encoding;
    const char* final_;
    // With type 4 at the end the stop message is printed first and the failing close is reported
    // after it, which turns the status from 3 into 2.
    int32_t last_type;  // 4 stops the run at the last particle
    std::string out_after_opening;
    int statement;
  };
  // Statement 183 writes text, 187 writes records and streams, 202 closes the dump. 200 stream
  // entries are 14400 bytes and spill during the writes, while 113 entries, 8136 bytes, stay in
  // the buffer until the close. A different buffer size would move the 113 case.
  const std::vector<full_case> table = {
      {"0", "200", 1, "", 187},  {"1", "200", 1, "", 187},
      {"-1", "200", 1, "", 183}, {"-1", "1", 1, "", 202},
      {"0", "113", 1, "", 202},  {"1", "1", 4, " error: unexpected typ=           4\r\n", 202},
  };
  for (const full_case& fc : table) {
    scratch_dir dir;
    std::vector<particle> particles(200, FIVE[0]);
    particles.back().type = fc.last_type;
    write_phase_space(dir.file("in"), particles, 200);
    write_file(dir.file("tmp.inp"), control_text("'/dev/full'", "1", fc.final_, fc.encoding));
    const run_result r = run_program({KARDEL_BINARY}, "in\nnew\n", dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, READ_OPENED +
                         " Total number of particles:                   200\r\n"
                         " Number of photons:                   " +
                         std::string(fc.last_type == 1 ? "200" : "199") +
                         "\r\n Original particles:                   200\r\n" + WRITE_OPENED +
                         fc.out_after_opening);
    EXPECT_EQ(r.err, report(fc.statement, 100, "/dev/full", "No space left on device"))
        << fc.encoding << " " << fc.final_;
    // A report ends the run before the sources are closed.
    EXPECT_EQ(read_file(dir.file("new.IAEAheader")), "");
  }
}

// A dump file that may only be read: the run goes on and fails at its first entry.
TEST(Kardel, ReadOnlyDumpFile) {
  const std::string setpriv = "/usr/bin/setpriv";
  // Root is needed to switch to another user, and the switch is needed because root may write to a
  // file whatever its permission bits say.
  if (geteuid() != 0 || access(setpriv.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  const std::vector<std::string> as_nobody = {setpriv, "--reuid=65534", "--regid=65534",
                                              "--clear-groups", KARDEL_BINARY};
  struct read_only_case {
    const char* encoding;
    const char* initial;
    const char* final_;
    int status;
    std::string err;
  };
  const std::string old = "old contents\n";
  // The last row selects nothing, so no write is tried and the run succeeds with the same
  // read-only file.
  const std::vector<read_only_case> table = {
      {"-1", "1", "5", 2, report(183, 100, "old.dat", "Cannot write to file opened for READ")},
      {"1", "3", "5", 2, report(187, 100, "old.dat", "Cannot write to file opened for READ")},
      {"0", "5", "5", 2, report(187, 100, "old.dat", "Cannot write to file opened for READ")},
      {"0", "6", "9", 0, ""},
  };
  for (const read_only_case& rc : table) {
    conversion c;
    // The run's user doesn't own the folder and must still create the new source files in it.
    ASSERT_EQ(chmod(c.dir.path.c_str(), 0777), 0);
    write_file(c.dir.file("old.dat"), old);
    ASSERT_EQ(chmod(c.dir.file("old.dat").c_str(), 0444), 0);
    c.control(control_text("old.dat", rc.initial, rc.final_, rc.encoding));
    const run_result r = run_program(as_nobody, "in\nnew\n", c.dir.path);
    // 126 and 127 are the usual statuses for a command that can't be executed or found, as when
    // the build folder is closed to that user.
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the program cannot run as nobody here";
    EXPECT_EQ(r.status, rc.status) << rc.encoding;
    EXPECT_EQ(r.out, OPENING);
    EXPECT_EQ(r.err, rc.err);
    EXPECT_EQ(c.file("old.dat"), old);
    // A failed write ends the run before the header is filled in; only the row without writes gets
    // the full header.
    EXPECT_EQ(c.file("new.IAEAheader"), rc.status == 0 ? WRITTEN_HEADER : "");
  }
}

}  // namespace
