// Tests of the EGSnrc phase-space reader and writer against an encoder and decoder of the test's
// own.
#include "egs_codec.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "iaea_phsp.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

// ---- The test's own model of an EGS file, written from the format's description ----

constexpr double REST_MASS = 0.5109989461;  // MeV
constexpr uint32_t BIT_POSITRON = 1u << 29;
constexpr uint32_t BIT_ELECTRON = 1u << 30;
constexpr uint32_t BIT_MULTIPLE_CROSSING = 1u << 31;
constexpr std::size_t HEADER_FIELDS = 25;
constexpr std::size_t SHORT_RECORD = 28;  // MODE0
constexpr std::size_t LONG_RECORD = 32;   // MODE2
constexpr float PLANE_Z = 78.5f;

struct egs_particle {
  uint32_t latch = 0;
  float e = 0, x = 0, y = 0, u = 0, v = 0, wt = 0, zlast = 0;
};

struct egs_file {
  int mode = 0;
  int32_t n_particles = 0, n_photons = 0;
  float ek_max = 0, ek_min = 0, n_incident = 0;
  std::vector<egs_particle> particles;
};

std::size_t record_of(int mode) { return mode == 2 ? LONG_RECORD : SHORT_RECORD; }

bool charged(const egs_particle& p) { return (p.latch & (BIT_ELECTRON | BIT_POSITRON)) != 0; }

float kinetic_of(const egs_particle& p) {
  const float total = std::fabs(p.e);
  if (!charged(p)) return total;
  const double kinetic = static_cast<double>(total) - REST_MASS;
  return kinetic < 0 ? 0.0f : static_cast<float>(kinetic);
}

// The file's header counts as a writer derives them from its particles.
egs_file counted(int mode, std::vector<egs_particle> particles, float n_incident) {
  egs_file f;
  f.mode = mode;
  f.particles = std::move(particles);
  f.n_particles = static_cast<int32_t>(f.particles.size());
  f.n_incident = n_incident;
  bool any_charged = false;
  for (std::size_t i = 0; i < f.particles.size(); ++i) {
    const egs_particle& p = f.particles[i];
    const float k = kinetic_of(p);
    if (i == 0 || k > f.ek_max) f.ek_max = k;
    if (!charged(p)) {
      ++f.n_photons;
    } else {
      if (!any_charged || k < f.ek_min) f.ek_min = k;
      any_charged = true;
    }
  }
  return f;
}

void put32(std::string& out, std::size_t at, uint32_t bits, bool swap) {
  if (swap) bits = __builtin_bswap32(bits);
  std::memcpy(&out[at], &bits, sizeof bits);
}
void put_float(std::string& out, std::size_t at, float value, bool swap) {
  put32(out, at, bits_of(value), swap);
}
uint32_t get32(const std::string& in, std::size_t at) {
  uint32_t bits;
  std::memcpy(&bits, &in[at], sizeof bits);
  return bits;
}
float get_float(const std::string& in, std::size_t at) { return float_from_bits(get32(in, at)); }

std::string encode(const egs_file& f, bool swap = false) {
  const std::size_t record = record_of(f.mode);
  std::string out((f.particles.size() + 1) * record, '\0');
  std::memcpy(&out[0], f.mode == 2 ? "MODE2" : "MODE0", 5);
  put32(out, 5, static_cast<uint32_t>(f.n_particles), swap);
  put32(out, 9, static_cast<uint32_t>(f.n_photons), swap);
  put_float(out, 13, f.ek_max, swap);
  put_float(out, 17, f.ek_min, swap);
  put_float(out, 21, f.n_incident, swap);
  for (std::size_t i = 0; i < f.particles.size(); ++i) {
    const egs_particle& p = f.particles[i];
    const std::size_t at = (i + 1) * record;
    put32(out, at, p.latch, swap);
    const float values[] = {p.e, p.x, p.y, p.u, p.v, p.wt, p.zlast};
    for (std::size_t k = 0; 4 * (k + 1) < record; ++k)
      put_float(out, at + 4 * (k + 1), values[k], swap);
  }
  return out;
}

// Decodes a native file; fails the test when its size and header disagree.
egs_file decode(const std::string& bytes) {
  egs_file f;
  EXPECT_GE(bytes.size(), HEADER_FIELDS);
  if (bytes.size() < HEADER_FIELDS) return f;
  const std::string tag = bytes.substr(0, 5);
  EXPECT_TRUE(tag == "MODE0" || tag == "MODE2") << tag;
  f.mode = tag == "MODE2" ? 2 : 0;
  const std::size_t record = record_of(f.mode);
  f.n_particles = static_cast<int32_t>(get32(bytes, 5));
  f.n_photons = static_cast<int32_t>(get32(bytes, 9));
  f.ek_max = get_float(bytes, 13);
  f.ek_min = get_float(bytes, 17);
  f.n_incident = get_float(bytes, 21);
  EXPECT_EQ(bytes.size(), (static_cast<std::size_t>(f.n_particles) + 1) * record);
  for (std::size_t i = HEADER_FIELDS; i < record && i < bytes.size(); ++i)
    EXPECT_EQ(bytes[i], '\0') << "header padding byte " << i;
  for (std::size_t at = record; at + record <= bytes.size(); at += record) {
    egs_particle p;
    p.latch = get32(bytes, at);
    float* values[] = {&p.e, &p.x, &p.y, &p.u, &p.v, &p.wt, &p.zlast};
    for (std::size_t k = 0; 4 * (k + 1) < record; ++k)
      *values[k] = get_float(bytes, at + 4 * (k + 1));
    f.particles.push_back(p);
  }
  return f;
}

// The particle records of a file, each as its bytes.
std::vector<std::string> records_of(const std::string& bytes, std::size_t record) {
  std::vector<std::string> records;
  for (std::size_t at = record; at + record <= bytes.size(); at += record)
    records.push_back(bytes.substr(at, record));
  return records;
}

// Particles of every kind: photons, electrons and positrons, new histories, w of both signs,
// LATCH bits beside the charge ones, a direction on the unit circle (w 0).
std::vector<egs_particle> mixed_particles() {
  return {
      {0x00000005u, -1.25f, 1.5f, -2.25f, 0.125f, -0.25f, 0.75f, 11.0f},
      {BIT_ELECTRON | 0x3u, 2.75f, -0.5f, 3.0f, 0.5f, 0.5f, -1.0f, 12.5f},
      {BIT_POSITRON | BIT_MULTIPLE_CROSSING, -6.0f, 0.0f, 0.25f, -0.6f, 0.0f, 2.5f, -3.0f},
      {BIT_ELECTRON, 0.6f, 4.0f, 4.0f, 0.6f, 0.8f, -0.5f, 0.0f},
      {0x1FFFFFFFu, 0.015625f, -7.0f, 8.0f, 0.0f, 0.0f, -0.125f, 1.0f},
      {BIT_POSITRON, 0.75f, 1.0f, 2.0f, 0.3f, -0.4f, 3.0f, 2.0f},
  };
}

// ---- Running the codec ----

struct columns_of {
  std::vector<int32_t> type, history, longs;
  std::vector<float> energy, weight, x, y, z, u, v, w, floats;
  explicit columns_of(std::size_t n)
      : type(n),
        history(n),
        longs(n),
        energy(n),
        weight(n),
        x(n),
        y(n),
        z(n),
        u(n),
        v(n),
        w(n),
        floats(n) {}
  iaea_columns all() {
    return {
        type.data(), energy.data(), weight.data(),  x.data(),      y.data(),     z.data(), u.data(),
        v.data(),    w.data(),      history.data(), floats.data(), longs.data(), 0};
  }
  void resize(std::size_t n) {
    for (auto* c : {&type, &history, &longs}) c->resize(n);
    for (auto* c : {&energy, &weight, &x, &y, &z, &u, &v, &w, &floats}) c->resize(n);
  }
};

// Reads the whole file `block` particles a call; the reader stays open for its counts.
columns_of read_all(egs_codec::reader& reader, int64_t capacity, int64_t block) {
  columns_of c(static_cast<std::size_t>(capacity));
  int64_t done = 0;
  for (;;) {
    iaea_columns at = c.all();
    for (auto** column : {&at.energy, &at.weight, &at.x, &at.y, &at.z, &at.u, &at.v, &at.w})
      *column += done;
    at.type += done;
    at.history += done;
    at.extra_longs += done;
    at.extra_floats += done;
    int64_t got = -1;
    const int64_t n = std::min(block, capacity - done);
    const int result = reader.read(n, at, &got);
    done += got;
    if (result == egs_codec::EGS_END) break;
    EXPECT_EQ(result, egs_codec::EGS_DONE) << reader.message();
    if (result != egs_codec::EGS_DONE) break;
    EXPECT_EQ(got, n);
    if (n == 0) break;
  }
  c.resize(static_cast<std::size_t>(done));
  return c;
}

// ---- Reading: every field lands where the mapping says ----

struct read_case {
  std::string name;
  int mode;
  bool swapped;
  int64_t block;
};

class Reading : public ::testing::TestWithParam<read_case> {};

TEST_P(Reading, EveryFieldLandsWhereTheMappingSays) {
  const read_case& rc = GetParam();
  scratch_dir dir;
  const egs_file f = counted(rc.mode, mixed_particles(), 1234.0f);
  const std::string path = dir.file("beam.egsphsp1");
  write_file(path, encode(f, rc.swapped));

  egs_codec::reader reader;
  ASSERT_EQ(reader.open(path.c_str(), PLANE_Z), egs_codec::EGS_DONE) << reader.message();
  EXPECT_EQ(reader.header().byte_swapped, rc.swapped);
  EXPECT_EQ(reader.header().mode, rc.mode);
  EXPECT_EQ(reader.header().n_particles, f.n_particles);
  EXPECT_EQ(reader.header().n_photons, 2);
  EXPECT_EQ(bits_of(reader.header().max_kinetic_energy), bits_of(f.ek_max));
  EXPECT_EQ(bits_of(reader.header().min_charged_kinetic_energy), bits_of(f.ek_min));

  const iaea_header_info& layout = reader.layout();
  const int32_t stored[IAEA_NUM_VARIABLES] = {1, 1, 0, 1, 1, 1, 1};
  for (int i = 0; i < IAEA_NUM_VARIABLES; ++i) {
    EXPECT_EQ(layout.stored[i], stored[i]) << "variable " << i;
    EXPECT_EQ(layout.constant[i], i == IAEA_Z ? PLANE_Z : IAEA_NO_CONSTANT) << "variable " << i;
  }
  EXPECT_EQ(layout.n_extra_long, 1);
  EXPECT_EQ(layout.extralong_type[0], IAEA_LATCH);
  EXPECT_EQ(layout.n_extra_float, rc.mode == 2 ? 1 : 0);
  if (rc.mode == 2) {
    EXPECT_EQ(layout.extrafloat_type[0], IAEA_ZLAST);
  }
  // type and energy, x, y, u, v, weight, the extras
  EXPECT_EQ(layout.record_length, rc.mode == 2 ? 33 : 29);
  EXPECT_EQ(layout.orig_histories, 1234);
  EXPECT_EQ(layout.n_particles, 6);
  EXPECT_EQ(layout.particle_count[IAEA_PHOTON - 1], 2);

  const columns_of c = read_all(reader, 10, rc.block);
  ASSERT_EQ(c.type.size(), 6u);
  const std::vector<int32_t> types = {IAEA_PHOTON,   IAEA_ELECTRON, IAEA_POSITRON,
                                      IAEA_ELECTRON, IAEA_PHOTON,   IAEA_POSITRON};
  EXPECT_EQ(c.type, types);
  EXPECT_EQ(c.history, (std::vector<int32_t>{1, 0, 1, 0, 0, 0}));
  const std::vector<float> kinetic = {1.25f,
                                      static_cast<float>(2.75 - REST_MASS),
                                      static_cast<float>(6.0 - REST_MASS),
                                      static_cast<float>(static_cast<double>(0.6f) - REST_MASS),
                                      0.015625f,
                                      static_cast<float>(static_cast<double>(0.75f) - REST_MASS)};
  EXPECT_EQ(bits_of(c.energy), bits_of(kinetic));
  EXPECT_EQ(bits_of(c.weight), bits_of({0.75f, 1.0f, 2.5f, 0.5f, 0.125f, 3.0f}));
  EXPECT_EQ(bits_of(c.x), bits_of({1.5f, -0.5f, 0.0f, 4.0f, -7.0f, 1.0f}));
  EXPECT_EQ(bits_of(c.y), bits_of({-2.25f, 3.0f, 0.25f, 4.0f, 8.0f, 2.0f}));
  EXPECT_EQ(bits_of(c.z), bits_of(std::vector<float>(6, PLANE_Z)));
  EXPECT_EQ(bits_of(c.u), bits_of({0.125f, 0.5f, -0.6f, 0.6f, 0.0f, 0.3f}));
  EXPECT_EQ(bits_of(c.v), bits_of({-0.25f, 0.5f, 0.0f, 0.8f, 0.0f, -0.4f}));
  // w: sqrt(1 - u^2 - v^2) with WT's sign, as an IAEA read rebuilds it (checked against one
  // below); 0.6f^2 + 0.8f^2 is just above 1, which gives -0 for WT -0.5.
  for (std::size_t i = 0; i < 6; ++i) {
    const egs_particle& p = f.particles[i];
    const double s = static_cast<double>(p.u) * p.u + static_cast<double>(p.v) * p.v;
    const float root =
        s <= 1.0 ? static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(1.0 - s))))
                 : 0.0f;
    EXPECT_EQ(bits_of(c.w[i]), bits_of(p.wt < 0 ? -root : root)) << "particle " << i;
  }
  EXPECT_EQ(c.longs, (std::vector<int32_t>{5, 3, static_cast<int32_t>(BIT_MULTIPLE_CROSSING), 0,
                                           0x1FFFFFFF, 0}));
  if (rc.mode == 2) {
    EXPECT_EQ(bits_of(c.floats), bits_of({11.0f, 12.5f, -3.0f, 0.0f, 1.0f, 2.0f}));
  }
  EXPECT_EQ(reader.losses().energy_below_rest_mass, 0);
  EXPECT_EQ(reader.losses().direction_beyond_unit, 1);  // 0.6f, 0.8f
  EXPECT_FALSE(reader.losses().photon_count_disagrees);
  EXPECT_FALSE(reader.losses().histories_fraction_rounded);
  // The end stays the end.
  int64_t got = -1;
  columns_of more(1);
  EXPECT_EQ(reader.read(1, more.all(), &got), egs_codec::EGS_END);
  EXPECT_EQ(got, 0);
}

INSTANTIATE_TEST_SUITE_P(Egs, Reading,
                         ::testing::Values(read_case{"mode0 native whole", 0, false, 100},
                                           read_case{"mode0 native by one", 0, false, 1},
                                           read_case{"mode2 native by four", 2, false, 4},
                                           read_case{"mode0 swapped", 0, true, 3},
                                           read_case{"mode2 swapped", 2, true, 100}),
                         case_name<read_case>);

// Columns left out stay as they were; the others are filled.
TEST(Reading, LeavesOutNullColumns) {
  scratch_dir dir;
  const std::string path = dir.file("beam.egsphsp1");
  write_file(path, encode(counted(2, mixed_particles(), 6.0f)));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(path.c_str(), PLANE_Z), egs_codec::EGS_DONE) << reader.message();
  std::vector<float> energy(6, -1.0f);
  iaea_columns only_energy{};
  only_energy.energy = energy.data();
  int64_t got = 0;
  EXPECT_EQ(reader.read(6, only_energy, &got), egs_codec::EGS_DONE);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(energy[0], 1.25f);
}

// The w the reader rebuilds is the w an IAEA read gives for the same u, v and sign.
TEST(Reading, RebuildsWAsAnIaeaReadOfTheSameDirection) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> cosine(-1.0f, 1.0f);
  std::vector<egs_particle> particles;
  for (int i = 0; i < 400; ++i) {
    egs_particle p;
    p.e = 1.0f;
    p.u = cosine(random);
    p.v = cosine(random) * std::sqrt(std::max(0.0f, 1.0f - p.u * p.u));
    p.wt = i % 2 ? 1.0f : -1.0f;
    particles.push_back(p);
  }
  particles.push_back({0, 1.0f, 0, 0, 0.6f, 0.8f, -1.0f, 0});  // |u, v| at 1 in float
  particles.push_back({0, 1.0f, 0, 0, 1.0f, 0.0f, -1.0f, 0});
  scratch_dir dir;
  const std::string path = dir.file("w.egsphsp1");
  write_file(path, encode(counted(0, particles, 1.0f)));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(path.c_str(), 0.0f), egs_codec::EGS_DONE) << reader.message();
  const columns_of c = read_all(reader, static_cast<int64_t>(particles.size()), 1000);
  ASSERT_EQ(c.w.size(), particles.size());

  std::vector<particle> iaea(particles.size());
  for (std::size_t i = 0; i < particles.size(); ++i) {
    iaea[i].type = IAEA_PHOTON;
    iaea[i].energy = 1.0f;
    iaea[i].weight = 1.0f;
    iaea[i].u = particles[i].u;
    iaea[i].v = particles[i].v;
    iaea[i].w = particles[i].wt;  // its sign is what the record keeps
  }
  const std::string base = dir.file("w");
  write_phase_space(base, iaea, 1);
  const opening o = open_source(base, READ);
  ASSERT_GE(o.id, 0);
  for (std::size_t i = 0; i < particles.size(); ++i) {
    particle p;
    get(o.id, p);
    // Off the unit circle both give 0; the reader keeps WT's sign on it (-0).
    if (p.w == 0.0f) {
      EXPECT_EQ(c.w[i], 0.0f);
    } else {
      EXPECT_EQ(bits_of(c.w[i]), bits_of(p.w)) << "u " << particles[i].u << " v " << particles[i].v;
    }
  }
  destroy(o.id);
}

// ---- Losses of reading ----

TEST(Reading, CountsWhatDoesNotCarryOver) {
  std::vector<egs_particle> particles = {
      {BIT_ELECTRON | BIT_POSITRON, -2.0f, 0, 0, 0, 0, 1, 0},  // no type: skipped, its history
      {0, 1.0f, 0, 0, 0, 0, 1, 0},                             // goes on to this photon
      {BIT_ELECTRON, 0.25f, 0, 0, 0, 0, 1, 0},                 // below the rest mass
      {0, 1.0f, 0, 0, 0.9f, 0.9f, -1, 0},                      // no direction: w 0
  };
  egs_file f = counted(0, particles, 10.5f);
  f.n_photons = 1;  // a header that counts one photon of the two
  scratch_dir dir;
  const std::string path = dir.file("loss.egsphsp1");
  write_file(path, encode(f));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(path.c_str(), 0.0f), egs_codec::EGS_DONE) << reader.message();
  EXPECT_EQ(reader.layout().orig_histories, 10);  // to the nearest, half to even
  const columns_of c = read_all(reader, 4, 4);
  EXPECT_EQ(c.type, (std::vector<int32_t>{IAEA_PHOTON, IAEA_ELECTRON, IAEA_PHOTON}));
  EXPECT_EQ(c.history, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(c.energy[1], 0.0f);
  EXPECT_EQ(bits_of(c.w[2]), bits_of(-0.0f));  // WT negative
  EXPECT_EQ(bits_of(c.u[2]), bits_of(0.9f));
  const egs_codec::egs_losses& l = reader.losses();
  EXPECT_EQ(l.skipped_both_charge_bits, 1);
  EXPECT_EQ(l.energy_below_rest_mass, 1);
  EXPECT_EQ(l.direction_beyond_unit, 1);
  EXPECT_TRUE(l.histories_fraction_rounded);
  EXPECT_TRUE(l.photon_count_disagrees);
  EXPECT_EQ(l.histories_passed_on, 1);
  EXPECT_EQ(l.histories_merged + l.histories_lost, 0);
}

// A skipped particle's new history folds into the next one's own, or is lost at the end.
TEST(Reading, CountsHistoriesOfSkippedParticles) {
  const uint32_t no_type = BIT_ELECTRON | BIT_POSITRON;
  const std::vector<egs_particle> particles = {
      {no_type, -2.0f, 0, 0, 0, 0, 1, 0},
      {0, -1.0f, 0, 0, 0, 0, 1, 0},
      {no_type, -2.0f, 0, 0, 0, 0, 1, 0},
  };
  scratch_dir dir;
  const std::string path = dir.file("skips.egsphsp1");
  write_file(path, encode(counted(0, particles, 3.0f)));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(path.c_str(), 0.0f), egs_codec::EGS_DONE) << reader.message();
  const columns_of c = read_all(reader, 3, 3);
  EXPECT_EQ(c.history, (std::vector<int32_t>{1}));
  EXPECT_EQ(reader.losses().skipped_both_charge_bits, 2);
  EXPECT_EQ(reader.losses().histories_merged, 1);
  EXPECT_EQ(reader.losses().histories_lost, 1);
  EXPECT_EQ(reader.losses().histories_passed_on, 0);
}

// ---- Refusals of files that are not what they say ----

struct refusal_case {
  std::string name;
  std::string bytes;
  std::string message_part;  // the message names this
};

std::string good_file(int mode) { return encode(counted(mode, mixed_particles(), 100.0f)); }

std::string with_word(std::string bytes, std::size_t at, uint32_t bits) {
  put32(bytes, at, bits, false);
  return bytes;
}

std::vector<refusal_case> refusal_cases() {
  const std::string mode0 = good_file(0);
  std::string mode1 = mode0;
  mode1[4] = '1';
  std::string binary_mode = mode0;
  binary_mode[0] = '\x01';
  return {
      {"empty file", "", "holds 0 bytes, fewer than a header record"},
      {"header cut short", mode0.substr(0, 20), "holds 20 bytes"},
      {"unknown mode", mode1, "has mode \"MODE1\": only MODE0 and MODE2"},
      {"unprintable mode", binary_mode, "has mode \"\\x01ODE0\""},
      {"one byte too many", mode0 + '\0', "holds 197 bytes, not (NPPHSP + 1) x 28"},
      {"last record cut", mode0.substr(0, mode0.size() - 3), "NPPHSP 6"},
      {"mode2 read as mode0", mode0.substr(0, 5) + good_file(2).substr(5),
       "holds 224 bytes, not (NPPHSP + 1) x 28"},
      {"header lies about the count", with_word(mode0, 5, 9), "NPPHSP 9 (150994944 in the other"},
      {"negative count", with_word(mode0, 5, 0xFFFFFFFFu), "NPPHSP -1"},
      {"more photons than particles", with_word(mode0, 9, 7), "NPHOTPHSP 7 photons of NPPHSP 6"},
      {"negative photons", with_word(mode0, 9, 0xFFFFFFFFu), "NPHOTPHSP -1"},
      {"negative histories", with_word(mode0, 21, bits_of(-1.0f)), "NINCPHSP -1"},
      {"histories not a number", with_word(mode0, 21, 0x7FC00000u), "not a count of histories"},
  };
}

class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, SaysWhy) {
  scratch_dir dir;
  const std::string path = dir.file("bad.egsphsp1");
  write_file(path, GetParam().bytes);
  egs_codec::reader reader;
  EXPECT_EQ(reader.open(path.c_str(), 0.0f), egs_codec::EGS_FAILED);
  EXPECT_NE(reader.message().find(GetParam().message_part), std::string::npos) << reader.message();
  // A reader refused reads nothing.
  columns_of c(1);
  int64_t got = -1;
  EXPECT_EQ(reader.read(1, c.all(), &got), egs_codec::EGS_FAILED);
  EXPECT_EQ(got, 0);
}

INSTANTIATE_TEST_SUITE_P(Egs, Refusal, ::testing::ValuesIn(refusal_cases()),
                         case_name<refusal_case>);

// A reader refused one file opens the next as a fresh one.
TEST(Refusal, ThenAnotherFileOpens) {
  scratch_dir dir;
  const std::string bad = dir.file("bad.egsphsp1"), good = dir.file("good.egsphsp1");
  write_file(bad, good_file(2).substr(0, 40));
  write_file(good, good_file(0));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(bad.c_str(), 0.0f), egs_codec::EGS_FAILED);
  ASSERT_EQ(reader.open(good.c_str(), 1.0f), egs_codec::EGS_DONE) << reader.message();
  EXPECT_EQ(reader.header().mode, 0);
  EXPECT_EQ(read_all(reader, 10, 10).type.size(), 6u);
}

TEST(Refusal, MissingFile) {
  egs_codec::reader reader;
  EXPECT_EQ(reader.open("/nonexistent/beam.egsphsp1", 0.0f), egs_codec::EGS_FAILED);
  EXPECT_NE(reader.message().find("cannot open EGS file /nonexistent/beam.egsphsp1"),
            std::string::npos)
      << reader.message();
}

// A file too large for NPPHSP (sparse: it takes no room on the disk).
TEST(Refusal, MoreParticlesThanAnInt32Counts) {
  scratch_dir dir;
  const std::string path = dir.file("huge.egsphsp1");
  write_file(path, good_file(0));
  const off_t size = (off_t{1} << 31) * 28 + 28;
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  egs_codec::reader reader;
  EXPECT_EQ(reader.open(path.c_str(), 0.0f), egs_codec::EGS_FAILED);
  EXPECT_NE(reader.message().find("more than 2147483647 particles"), std::string::npos)
      << reader.message();
}

// A file cut short after it was opened: the particles before the cut, then a failure.
TEST(Refusal, FileCutWhileReading) {
  scratch_dir dir;
  const std::string path = dir.file("cut.egsphsp1");
  write_file(path, good_file(0));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(path.c_str(), 0.0f), egs_codec::EGS_DONE);
  ASSERT_EQ(::truncate(path.c_str(), 28 * 4 + 10), 0);
  columns_of c(6);
  int64_t got = -1;
  EXPECT_EQ(reader.read(6, c.all(), &got), egs_codec::EGS_FAILED);
  EXPECT_EQ(got, 3);
  EXPECT_NE(reader.message().find("ended after 3 of its 6 particle records"), std::string::npos)
      << reader.message();
  EXPECT_EQ(reader.read(1, c.all(), &got), egs_codec::EGS_FAILED);
  EXPECT_EQ(got, 0);
}

// ---- Round trips: EGS -> columns -> EGS gives the same records and counts ----

std::vector<egs_particle> random_particles(int n, bool mode2) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), energy(0.001f, 20.0f);
  std::uniform_int_distribution<uint32_t> bits(0, 0xFFFFFFFFu);
  std::vector<egs_particle> particles(static_cast<std::size_t>(n));
  for (egs_particle& p : particles) {
    const uint32_t kind = bits(random) % 3;
    p.latch = (bits(random) & ~(BIT_ELECTRON | BIT_POSITRON)) | (kind == 1   ? BIT_ELECTRON
                                                                 : kind == 2 ? BIT_POSITRON
                                                                             : 0);
    float total = energy(random);
    if (kind != 0) total = static_cast<float>(total + REST_MASS);
    p.e = bits(random) % 4 == 0 ? -total : total;
    p.x = unit(random) * 30;
    p.y = unit(random) * 30;
    p.u = unit(random);
    p.v = unit(random) * std::sqrt(std::max(0.0f, 1.0f - p.u * p.u));
    p.wt = unit(random) * 2;
    p.zlast = mode2 ? unit(random) * 100 : 0.0f;
  }
  return particles;
}

struct round_trip_case {
  std::string name;
  int mode;
  bool swapped;
  int n;          // more than one buffer of the reader and the writer for the largest
  int64_t block;  // particles per call
};

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, GivesTheSameRecordsAndCounts) {
  const round_trip_case& rc = GetParam();
  const egs_file original = counted(
      rc.mode, rc.n == 6 ? mixed_particles() : random_particles(rc.n, rc.mode == 2), 16777216.0f);
  scratch_dir dir;
  const std::string in = dir.file("in.egsphsp1"), out = dir.file("out.egsphsp2");
  write_file(in, encode(original, rc.swapped));

  egs_codec::reader reader;
  ASSERT_EQ(reader.open(in.c_str(), PLANE_Z), egs_codec::EGS_DONE) << reader.message();
  egs_codec::writer writer;
  ASSERT_EQ(writer.create(out.c_str(), reader.layout(), reader.layout().orig_histories),
            egs_codec::EGS_DONE)
      << writer.message();
  columns_of c(static_cast<std::size_t>(rc.block));
  int64_t total = 0;
  for (;;) {
    int64_t got = -1;
    const int result = reader.read(rc.block, c.all(), &got);
    ASSERT_NE(result, egs_codec::EGS_FAILED) << reader.message();
    ASSERT_EQ(writer.write(got, c.all()), egs_codec::EGS_DONE) << writer.message();
    total += got;
    if (result == egs_codec::EGS_END) break;
  }
  ASSERT_EQ(writer.close(), egs_codec::EGS_DONE) << writer.message();
  EXPECT_EQ(total, rc.n);

  const std::string written = read_file(out);
  const egs_file back = decode(written);
  EXPECT_EQ(back.mode, rc.mode);
  EXPECT_EQ(back.n_particles, original.n_particles);
  EXPECT_EQ(back.n_photons, original.n_photons);
  EXPECT_EQ(bits_of(back.ek_max), bits_of(original.ek_max));
  EXPECT_EQ(bits_of(back.ek_min), bits_of(original.ek_min));
  EXPECT_EQ(bits_of(back.n_incident), bits_of(original.n_incident));
  const std::vector<std::string> expected = records_of(encode(original), record_of(rc.mode));
  const std::vector<std::string> got = records_of(written, record_of(rc.mode));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "record " << i;
  EXPECT_EQ(written, encode(original));  // the header's padding included

  const egs_codec::egs_losses& l = writer.losses();
  EXPECT_EQ(l.kinetic_energy_rounded, 0);
  EXPECT_EQ(l.histories_merged + l.histories_passed_on + l.histories_lost, 0);
  EXPECT_EQ(l.extra_floats_dropped + l.extra_longs_dropped, 0);
  EXPECT_FALSE(l.original_histories_rounded);
  EXPECT_TRUE(l.constant_z_dropped);
  EXPECT_EQ(l.z_dropped, PLANE_Z);
}

INSTANTIATE_TEST_SUITE_P(
    Egs, RoundTrip,
    ::testing::Values(round_trip_case{"mode0 mixed", 0, false, 6, 4},
                      round_trip_case{"mode2 mixed swapped", 2, true, 6, 1},
                      round_trip_case{"mode0 beyond one buffer", 0, false, 160000, 65536},
                      round_trip_case{"mode2 beyond one buffer swapped", 2, true, 140000, 100000}),
    case_name<round_trip_case>);

// Every total energy of an electron from the rest mass up comes back bit for bit.
TEST(RoundTrip, TotalEnergiesOfChargedParticlesComeBack) {
  std::vector<egs_particle> particles;
  const uint32_t rest = bits_of(static_cast<float>(REST_MASS));
  for (uint32_t bits = rest; bits < bits_of(1.0e6f); bits += 997)
    particles.push_back({BIT_ELECTRON, float_from_bits(bits), 0, 0, 0, 0, 1, 0});
  const egs_file original = counted(0, particles, 1.0f);
  scratch_dir dir;
  const std::string in = dir.file("in.egsphsp1"), out = dir.file("out.egsphsp1");
  write_file(in, encode(original));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(in.c_str(), 0.0f), egs_codec::EGS_DONE);
  columns_of c = read_all(reader, static_cast<int64_t>(particles.size()), 1 << 20);
  egs_codec::writer writer;
  ASSERT_EQ(writer.create(out.c_str(), reader.layout(), 1), egs_codec::EGS_DONE);
  ASSERT_EQ(writer.write(static_cast<int64_t>(c.type.size()), c.all()), egs_codec::EGS_DONE);
  ASSERT_EQ(writer.close(), egs_codec::EGS_DONE);
  EXPECT_EQ(read_file(out), encode(original));
  EXPECT_EQ(writer.losses().kinetic_energy_rounded, 0);
}

// ---- Writing from IAEA columns ----

// A layout of every variable stored but z, the given extras.
iaea_header_info layout_of(float z, std::vector<int32_t> float_codes,
                           std::vector<int32_t> long_codes) {
  iaea_header_info layout{};
  for (int i = 0; i < IAEA_NUM_VARIABLES; ++i) {
    layout.stored[i] = i == IAEA_Z ? 0 : 1;
    layout.constant[i] = i == IAEA_Z ? z : IAEA_NO_CONSTANT;
  }
  layout.n_extra_float = static_cast<int32_t>(float_codes.size());
  layout.n_extra_long = static_cast<int32_t>(long_codes.size());
  for (std::size_t i = 0; i < float_codes.size(); ++i) layout.extrafloat_type[i] = float_codes[i];
  for (std::size_t i = 0; i < long_codes.size(); ++i) layout.extralong_type[i] = long_codes[i];
  return layout;
}

// IAEA particles for the writer, row by row.
struct iaea_particle {
  int32_t type, history;
  float energy, weight, x, y, z, u, v, w;
  std::vector<float> floats;
  std::vector<int32_t> longs;
};

struct iaea_rows {
  columns_of c;
  std::vector<float> floats;
  std::vector<int32_t> longs;
  explicit iaea_rows(const std::vector<iaea_particle>& rows) : c(rows.size()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const iaea_particle& p = rows[i];
      c.type[i] = p.type;
      c.history[i] = p.history;
      c.energy[i] = p.energy;
      c.weight[i] = p.weight;
      c.x[i] = p.x;
      c.y[i] = p.y;
      c.z[i] = p.z;
      c.u[i] = p.u;
      c.v[i] = p.v;
      c.w[i] = p.w;
      floats.insert(floats.end(), p.floats.begin(), p.floats.end());
      longs.insert(longs.end(), p.longs.begin(), p.longs.end());
    }
  }
  iaea_columns all() {
    iaea_columns columns = c.all();
    columns.extra_floats = floats.empty() ? nullptr : floats.data();
    columns.extra_longs = longs.empty() ? nullptr : longs.data();
    return columns;
  }
};

struct written {
  int create = 0, write = 0, close = 0;
  std::string message;
  egs_codec::egs_losses losses;
  egs_file file;
};

written write_rows(const iaea_header_info& layout, const std::vector<iaea_particle>& rows,
                   int64_t histories, egs_codec::writer_options options = {}) {
  scratch_dir dir;
  const std::string path = dir.file("out.egsphsp1");
  egs_codec::writer writer;
  written w;
  w.create = writer.create(path.c_str(), layout, histories, options);
  iaea_rows columns(rows);
  if (!rows.empty()) w.write = writer.write(static_cast<int64_t>(rows.size()), columns.all());
  w.message = writer.message();
  w.close = writer.close();
  w.losses = writer.losses();
  w.file = decode(read_file(path));
  return w;
}

TEST(Writing, MapsEveryFieldOfTheColumns) {
  const float k_electron = 1.5f, k_positron = 0.0f;
  const std::vector<iaea_particle> rows = {
      {IAEA_ELECTRON, 1, k_electron, 2.0f, 1, 2, 9, 0.6f, 0.0f, -0.8f, {7.5f, 1.0f}, {0, -1}},
      {IAEA_PHOTON, 0, 3.0f, 0.5f, 3, 4, 9, 0.0f, 0.0f, 1.0f, {8.5f, 2.0f}, {0, 0x1234}},
      {IAEA_POSITRON, 3, k_positron, 1.0f, 5, 6, 9, 0.0f, 0.6f, 0.8f, {9.5f, 3.0f}, {0, 0}},
  };
  // extra float 1 is ZLAST, extra long 1 the LATCH
  const written w = write_rows(layout_of(9.0f, {IAEA_EXTRAFLOAT_GENERIC, IAEA_ZLAST},
                                         {IAEA_INCREMENTAL_HISTORY_NUMBER, IAEA_LATCH}),
                               rows, 40);
  ASSERT_EQ(w.create, egs_codec::EGS_DONE);
  ASSERT_EQ(w.write, egs_codec::EGS_DONE) << w.message;
  ASSERT_EQ(w.close, egs_codec::EGS_DONE);
  ASSERT_EQ(w.file.mode, 2);
  ASSERT_EQ(w.file.particles.size(), 3u);
  const auto& p = w.file.particles;
  // The LATCH's charge bits come from the type; -1 has both set and loses them.
  EXPECT_EQ(p[0].latch, (0xFFFFFFFFu & ~BIT_POSITRON));
  EXPECT_EQ(p[1].latch, 0x1234u);
  EXPECT_EQ(p[2].latch, BIT_POSITRON);
  EXPECT_EQ(bits_of(p[0].e), bits_of(-static_cast<float>(k_electron + REST_MASS)));
  EXPECT_EQ(bits_of(p[1].e), bits_of(3.0f));
  EXPECT_EQ(bits_of(p[2].e), bits_of(-static_cast<float>(REST_MASS)));
  EXPECT_EQ(bits_of({p[0].x, p[0].y, p[0].u, p[0].v, p[0].wt, p[0].zlast}),
            bits_of({1.0f, 2.0f, 0.6f, 0.0f, -2.0f, 1.0f}));
  EXPECT_EQ(bits_of({p[1].x, p[1].y, p[1].u, p[1].v, p[1].wt, p[1].zlast}),
            bits_of({3.0f, 4.0f, 0.0f, 0.0f, 0.5f, 2.0f}));
  EXPECT_EQ(bits_of({p[2].x, p[2].y, p[2].u, p[2].v, p[2].wt, p[2].zlast}),
            bits_of({5.0f, 6.0f, 0.0f, 0.6f, 1.0f, 3.0f}));
  EXPECT_EQ(w.file.n_particles, 3);
  EXPECT_EQ(w.file.n_photons, 1);
  EXPECT_EQ(w.file.ek_max, 3.0f);
  EXPECT_EQ(w.file.ek_min, k_positron);
  EXPECT_EQ(w.file.n_incident, 40.0f);
  const egs_codec::egs_losses& l = w.losses;
  EXPECT_EQ(l.extra_floats_dropped, 1);
  EXPECT_EQ(l.extra_longs_dropped, 1);
  EXPECT_EQ(l.histories_merged, 2);  // status 3: three histories begin, one mark
  EXPECT_TRUE(l.constant_z_dropped);
  EXPECT_EQ(l.z_dropped, 9.0f);
  // A kinetic energy of 0 gives back the rest mass's float less the rest mass.
  EXPECT_EQ(l.kinetic_energy_rounded, 1);
  EXPECT_FALSE(l.original_histories_rounded);
}

TEST(Writing, WithoutExtrasWritesMode0AndLatchFromTheType) {
  const std::vector<iaea_particle> rows = {
      {IAEA_POSITRON, 0, 1.0f, 1.0f, 0, 0, 0, 0, 0, -1.0f, {}, {}},
      {IAEA_PHOTON, 0, 2.0f, -3.0f, 0, 0, 0, 0, 0, 1.0f, {}, {}},
  };
  const written w = write_rows(layout_of(0.0f, {}, {}), rows, 2);
  ASSERT_EQ(w.close, egs_codec::EGS_DONE) << w.message;
  EXPECT_EQ(w.file.mode, 0);
  ASSERT_EQ(w.file.particles.size(), 2u);
  EXPECT_EQ(w.file.particles[0].latch, BIT_POSITRON);
  EXPECT_EQ(w.file.particles[1].latch, 0u);
  EXPECT_EQ(bits_of(w.file.particles[0].wt), bits_of(-1.0f));
  EXPECT_EQ(bits_of(w.file.particles[1].wt), bits_of(3.0f));  // a negative weight's magnitude
  EXPECT_EQ(w.losses.negative_weights, 1);
}

// With no electron or positron EKMINPHSPE is 0.
TEST(Writing, PhotonsAloneGiveEkminZero) {
  const std::vector<iaea_particle> rows = {
      {IAEA_PHOTON, 1, 5.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
      {IAEA_PHOTON, 0, 2.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
  };
  const written w = write_rows(layout_of(0.0f, {}, {}), rows, 2);
  ASSERT_EQ(w.close, egs_codec::EGS_DONE) << w.message;
  EXPECT_EQ(w.file.ek_max, 5.0f);
  EXPECT_EQ(bits_of(w.file.ek_min), bits_of(0.0f));
  EXPECT_EQ(w.file.n_photons, 2);
}

struct histories_case {
  std::string name;
  int64_t histories;
  bool rounded;
};

class WritingHistories : public ::testing::TestWithParam<histories_case> {};

TEST_P(WritingHistories, SaysWhenTheCountRounds) {
  const written w = write_rows(layout_of(0.0f, {}, {}), {}, GetParam().histories);
  ASSERT_EQ(w.close, egs_codec::EGS_DONE) << w.message;
  EXPECT_EQ(w.file.n_particles, 0);
  EXPECT_EQ(w.file.n_incident, static_cast<float>(GetParam().histories));
  EXPECT_EQ(w.losses.original_histories_rounded, GetParam().rounded);
}

INSTANTIATE_TEST_SUITE_P(Egs, WritingHistories,
                         ::testing::Values(histories_case{"none", 0, false},
                                           histories_case{"a million", 1000000, false},
                                           histories_case{"two to the 24", 1 << 24, false},
                                           histories_case{"one past it", (1 << 24) + 1, true},
                                           histories_case{"even past it", (1 << 24) + 2, false},
                                           histories_case{"largest", INT64_MAX, true}),
                         case_name<histories_case>);

// Neutrons and protons are skipped and counted; the history one began passes to the next
// particle kept, or is lost at the end.
TEST(Writing, SkipsNeutronsAndProtonsAndPassesTheirHistoriesOn) {
  const std::vector<iaea_particle> rows = {
      {IAEA_NEUTRON, 1, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
      {IAEA_PHOTON, 0, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
      {IAEA_PHOTON, 0, 2.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
      {IAEA_PROTON, 2, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
  };
  const written w = write_rows(layout_of(0.0f, {}, {}), rows, 3);
  ASSERT_EQ(w.close, egs_codec::EGS_DONE) << w.message;
  ASSERT_EQ(w.file.particles.size(), 2u);
  EXPECT_EQ(bits_of(w.file.particles[0].e), bits_of(-1.0f));
  EXPECT_EQ(bits_of(w.file.particles[1].e), bits_of(2.0f));
  EXPECT_EQ(w.losses.skipped_neutrons, 1);
  EXPECT_EQ(w.losses.skipped_protons, 1);
  EXPECT_EQ(w.losses.histories_passed_on, 1);
  EXPECT_EQ(w.losses.histories_lost, 2);
}

// ---- Writer refusals ----

TEST(WritingRefusal, NeutronsWhenAskedToRefuse) {
  const std::vector<iaea_particle> rows = {
      {IAEA_PHOTON, 1, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
      {IAEA_NEUTRON, 0, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
  };
  const written w = write_rows(layout_of(0.0f, {}, {}), rows, 1, {true});
  EXPECT_EQ(w.write, egs_codec::EGS_FAILED);
  EXPECT_NE(w.message.find("a neutron has no place in an EGS file (after 1 particles"),
            std::string::npos)
      << w.message;
  EXPECT_EQ(w.close, egs_codec::EGS_FAILED);
  EXPECT_EQ(w.file.n_particles, 1);  // the file holds the particles before, whole
}

// z stored in the layout: taken while every particle has the same; one that differs is refused.
TEST(WritingRefusal, AZThatVaries) {
  iaea_header_info layout = layout_of(0.0f, {}, {});
  layout.stored[IAEA_Z] = 1;
  layout.constant[IAEA_Z] = IAEA_NO_CONSTANT;
  std::vector<iaea_particle> rows = {
      {IAEA_PHOTON, 1, 1.0f, 1, 0, 0, 4.5f, 0, 0, 1, {}, {}},
      {IAEA_PHOTON, 0, 1.0f, 1, 0, 0, 4.5f, 0, 0, 1, {}, {}},
  };
  written same = write_rows(layout, rows, 1);
  EXPECT_EQ(same.close, egs_codec::EGS_DONE) << same.message;
  EXPECT_EQ(same.file.n_particles, 2);
  EXPECT_TRUE(same.losses.constant_z_dropped);
  EXPECT_EQ(same.losses.z_dropped, 4.5f);

  rows.push_back({IAEA_PHOTON, 0, 1.0f, 1, 0, 0, 4.75f, 0, 0, 1, {}, {}});
  const written varies = write_rows(layout, rows, 1);
  EXPECT_EQ(varies.write, egs_codec::EGS_FAILED);
  EXPECT_NE(varies.message.find("the particles' z varies (4.500000, then 4.750000 after 2"),
            std::string::npos)
      << varies.message;
  EXPECT_EQ(varies.close, egs_codec::EGS_FAILED);
  EXPECT_EQ(varies.file.n_particles, 2);
}

struct bad_rows_case {
  std::string name;
  iaea_particle row;
  std::string message_part;
};

class WritingBadRow : public ::testing::TestWithParam<bad_rows_case> {};

TEST_P(WritingBadRow, IsRefused) {
  const written w = write_rows(layout_of(0.0f, {}, {}), {GetParam().row}, 1);
  EXPECT_EQ(w.write, egs_codec::EGS_FAILED);
  EXPECT_NE(w.message.find(GetParam().message_part), std::string::npos) << w.message;
  EXPECT_EQ(w.file.n_particles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Egs, WritingBadRow,
    ::testing::Values(
        bad_rows_case{
            "type 0", {0, 0, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}}, "has type 0, not 1 to 5"},
        bad_rows_case{"type 6", {6, 0, 1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}}, "has type 6"},
        bad_rows_case{"negative energy",
                      {IAEA_PHOTON, 0, -1.0f, 1, 0, 0, 0, 0, 0, 1, {}, {}},
                      "has kinetic energy -1"}),
    case_name<bad_rows_case>);

TEST(WritingRefusal, ArgumentsAndMissingColumns) {
  scratch_dir dir;
  const std::string path = dir.file("out.egsphsp1");
  egs_codec::writer writer;
  iaea_header_info layout = layout_of(0.0f, {}, {});
  layout.n_extra_float = 11;
  EXPECT_EQ(writer.create(path.c_str(), layout, 1), egs_codec::EGS_FAILED);
  EXPECT_EQ(writer.create(path.c_str(), layout_of(0.0f, {}, {}), -1), egs_codec::EGS_FAILED);
  EXPECT_NE(writer.message().find("negative number of original histories"), std::string::npos);
  egs_codec::writer fresh;
  ASSERT_EQ(fresh.create(path.c_str(), layout_of(0.0f, {}, {}), 1), egs_codec::EGS_DONE);
  columns_of c(1);
  iaea_columns no_u = c.all();
  no_u.u = nullptr;
  EXPECT_EQ(fresh.write(1, no_u), egs_codec::EGS_FAILED);
  EXPECT_NE(fresh.message().find("no u column given"), std::string::npos) << fresh.message();
  EXPECT_EQ(fresh.close(), egs_codec::EGS_FAILED);
  EXPECT_EQ(fresh.close(), egs_codec::EGS_FAILED);  // nothing open any more
}

TEST(WritingRefusal, UnwritablePlace) {
  egs_codec::writer writer;
  EXPECT_EQ(writer.create("/nonexistent/out.egsphsp1", layout_of(0.0f, {}, {}), 1),
            egs_codec::EGS_FAILED);
  EXPECT_EQ(writer.error_number(), ENOENT);
  EXPECT_NE(writer.message().find("cannot create EGS file /nonexistent/out.egsphsp1"),
            std::string::npos);
}

// ---- Write faults through the file seam: each reported, never a success ----

TEST(WriteFaults, EachFailedFileCallIsReported) {
  const int n = 200000;  // more than one buffer of records
  const std::vector<egs_particle> particles = random_particles(n, false);
  scratch_dir dir;
  const std::string in = dir.file("in.egsphsp1");
  write_file(in, encode(counted(0, particles, 5.0f)));
  egs_codec::reader reader;
  ASSERT_EQ(reader.open(in.c_str(), 0.0f), egs_codec::EGS_DONE);
  columns_of c = read_all(reader, n, n);
  const iaea_header_info layout = reader.layout();

  bool succeeded = false;
  int failures = 0;
  for (long long fail_at = 1; !succeeded; ++fail_at) {
    SCOPED_TRACE("failing file call " + std::to_string(fail_at));
    ASSERT_LT(fail_at, 20) << "the writer makes more file calls than expected";
    const std::string out = dir.file("out" + std::to_string(fail_at) + ".egsphsp1");
    file_io::restart_faults(fail_at);
    egs_codec::writer writer;
    const int create = writer.create(out.c_str(), layout, 5);
    int write = egs_codec::EGS_FAILED, close = egs_codec::EGS_FAILED;
    if (create == egs_codec::EGS_DONE) {
      write = writer.write(n / 2, c.all());
      iaea_columns rest = c.all();
      for (auto** column :
           {&rest.energy, &rest.weight, &rest.x, &rest.y, &rest.z, &rest.u, &rest.v, &rest.w})
        *column += n / 2;
      rest.type += n / 2;
      rest.history += n / 2;
      rest.extra_longs += n / 2;
      rest.extra_floats += n / 2;
      if (write == egs_codec::EGS_DONE) write = writer.write(n - n / 2, rest);
      close = writer.close();
    }
    const long long calls = file_io::counted_calls();
    file_io::restart_faults(0);
    if (fail_at <= calls) {
      ++failures;
      EXPECT_EQ(create == egs_codec::EGS_DONE ? close : create, egs_codec::EGS_FAILED);
      EXPECT_EQ(close, egs_codec::EGS_FAILED);
      EXPECT_NE(writer.error_number(), 0);
      EXPECT_NE(writer.message().find("cannot"), std::string::npos) << writer.message();
    } else {
      EXPECT_EQ(create, egs_codec::EGS_DONE);
      EXPECT_EQ(write, egs_codec::EGS_DONE);
      EXPECT_EQ(close, egs_codec::EGS_DONE) << writer.message();
      EXPECT_EQ(read_file(out), encode(counted(0, particles, 5.0f)));
      succeeded = true;
    }
  }
  // The header's place, a full buffer of particles, the rest, the header, the closing.
  EXPECT_EQ(failures, 5);
}

}  // namespace
