// MCPL codec: files of a test-side encoder read as the mapping says, written files decoded back.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "iaea_phsp.h"
#include "mcpl_codec.h"
#include "test_util.h"

namespace {

using mcpl_codec::MCPL_DONE;
using mcpl_codec::MCPL_END;
using mcpl_codec::MCPL_FAILED;

constexpr int32_t PDG_PHOTON = 22, PDG_ELECTRON = 11, PDG_POSITRON = -11, PDG_NEUTRON = 2112,
                  PDG_PROTON = 2212, PDG_PION = 211, PDG_MUON = 13;
constexpr std::size_t FIXED_HEADER = 48;
constexpr std::size_t COUNT_AT = 8;

// ---- a test-side MCPL encoder and decoder, from the format's description ----

struct test_particle {
  double polarisation[3] = {0, 0, 0};
  double x = 0, y = 0, z = 0;
  double ux = 0, uy = 0, uz = 1;
  double ekin = 0;
  bool negative_zero_energy = false;  // with ekin 0: the sign slot holds -0 (packing's sign)
  double time = 0;
  double weight = 1;
  int32_t pdgcode = PDG_PHOTON;
  uint32_t userflags = 0;
};

struct test_file {
  std::string version = "003";
  bool big_endian = false;
  bool double_precision = false;
  bool polarisation = false;
  bool userflags = false;
  int32_t universal_pdgcode = 0;
  bool universal_weight = false;
  double weight = 1;
  std::string source = "test encoder";
  std::vector<std::string> comments;
  std::vector<std::pair<std::string, std::string>> blobs;
  std::vector<test_particle> particles;
  int64_t count_override = -1;        // the header's particle count, when not the true one
  int64_t record_size_override = -1;  // the header's record size, when not the true one
};

struct byte_sink {
  bool big;
  std::string bytes;
  template <typename T>
  void put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);
    if (big) std::reverse(raw, raw + sizeof raw);
    bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  void put_string(const std::string& text) {
    put(static_cast<uint32_t>(text.size()));
    bytes += text;
  }
};

std::size_t record_size(const test_file& f) {
  const std::size_t fp = f.double_precision ? 8 : 4;
  return fp * ((f.polarisation ? 3 : 0) + 7 + (f.universal_weight ? 0 : 1)) +
         (f.universal_pdgcode == 0 ? 4 : 0) + (f.userflags ? 4 : 0);
}

std::string encode(const test_file& f) {
  byte_sink out{f.big_endian, ""};
  out.bytes = "MCPL" + f.version + (f.big_endian ? "B" : "L");
  out.put<uint64_t>(f.count_override >= 0 ? static_cast<uint64_t>(f.count_override)
                                          : f.particles.size());
  out.put<uint32_t>(static_cast<uint32_t>(f.comments.size()));
  out.put<uint32_t>(static_cast<uint32_t>(f.blobs.size()));
  out.put<uint32_t>(f.userflags);
  out.put<uint32_t>(f.polarisation);
  out.put<uint32_t>(!f.double_precision);
  out.put<int32_t>(f.universal_pdgcode);
  out.put<uint32_t>(f.record_size_override >= 0 ? static_cast<uint32_t>(f.record_size_override)
                                                : static_cast<uint32_t>(record_size(f)));
  out.put<uint32_t>(f.universal_weight);
  if (f.universal_weight) out.put<double>(f.weight);
  out.put_string(f.source);
  for (const auto& c : f.comments) out.put_string(c);
  for (const auto& b : f.blobs) out.put_string(b.first);
  for (const auto& b : f.blobs) out.put_string(b.second);
  auto fp = [&](double v) {
    if (f.double_precision)
      out.put<double>(v);
    else
      out.put<float>(static_cast<float>(v));
  };
  for (const auto& p : f.particles) {
    if (f.polarisation)
      for (double c : p.polarisation) fp(c);
    fp(p.x);
    fp(p.y);
    fp(p.z);
    // The two smallest components and the largest's sign, 1/uz standing in for the largest.
    double a, b, s;
    if (std::fabs(p.uz) >= std::max(std::fabs(p.ux), std::fabs(p.uy))) {
      a = p.ux, b = p.uy, s = p.uz;
    } else if (std::fabs(p.ux) >= std::fabs(p.uy)) {
      a = 1.0 / p.uz, b = p.uy, s = p.ux;
    } else {
      a = p.ux, b = 1.0 / p.uz, s = p.uy;
    }
    fp(a);
    fp(b);
    const double energy = p.negative_zero_energy ? -0.0 : std::copysign(p.ekin, s);
    fp(energy);
    fp(p.time);
    if (!f.universal_weight) fp(p.weight);
    if (f.universal_pdgcode == 0) out.put<int32_t>(p.pdgcode);
    if (f.userflags) out.put<uint32_t>(p.userflags);
  }
  return out.bytes;
}

// Reads what encode() writes (or what the writer wrote): false when the bytes do not parse.
struct byte_source {
  const std::string& bytes;
  std::size_t at;
  bool big;
  bool ok = true;
  template <typename T>
  T get() {
    T value{};
    if (at + sizeof(T) > bytes.size()) {
      ok = false;
      return value;
    }
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes.data() + at, sizeof raw);
    if (big) std::reverse(raw, raw + sizeof raw);
    std::memcpy(&value, raw, sizeof value);
    at += sizeof(T);
    return value;
  }
  std::string get_string() {
    const uint32_t n = get<uint32_t>();
    if (!ok || at + n > bytes.size()) {
      ok = false;
      return "";
    }
    std::string text = bytes.substr(at, n);
    at += n;
    return text;
  }
};

bool decode(const std::string& bytes, test_file* f) {
  if (bytes.size() < FIXED_HEADER || bytes.compare(0, 4, "MCPL") != 0) return false;
  f->version = bytes.substr(4, 3);
  f->big_endian = bytes[7] == 'B';
  byte_source in{bytes, COUNT_AT, f->big_endian};
  const uint64_t count = in.get<uint64_t>();
  const uint32_t comments = in.get<uint32_t>(), blobs = in.get<uint32_t>();
  f->userflags = in.get<uint32_t>();
  f->polarisation = in.get<uint32_t>();
  f->double_precision = !in.get<uint32_t>();
  f->universal_pdgcode = in.get<int32_t>();
  const uint32_t size = in.get<uint32_t>();
  f->universal_weight = in.get<uint32_t>();
  if (f->universal_weight) f->weight = in.get<double>();
  f->source = in.get_string();
  f->comments.clear();
  for (uint32_t i = 0; i < comments; ++i) f->comments.push_back(in.get_string());
  f->blobs.assign(blobs, {});
  for (auto& b : f->blobs) b.first = in.get_string();
  for (auto& b : f->blobs) b.second = in.get_string();
  if (!in.ok || size != record_size(*f)) return false;
  auto fp = [&]() {
    return f->double_precision ? in.get<double>() : static_cast<double>(in.get<float>());
  };
  f->particles.clear();
  for (uint64_t i = 0; i < count; ++i) {
    test_particle p;
    if (f->polarisation)
      for (double& c : p.polarisation) c = fp();
    p.x = fp();
    p.y = fp();
    p.z = fp();
    const double a = fp(), b = fp(), third = fp();
    const double s = std::signbit(third) ? -1.0 : 1.0;
    p.ekin = std::fabs(third);
    p.negative_zero_energy = third == 0 && std::signbit(third);
    if (std::fabs(a) > 1) {
      p.uz = 1 / a, p.uy = b;
      p.ux = s * std::sqrt(std::max(0.0, 1 - p.uz * p.uz - b * b));
    } else if (std::fabs(b) > 1) {
      p.ux = a, p.uz = 1 / b;
      p.uy = s * std::sqrt(std::max(0.0, 1 - a * a - p.uz * p.uz));
    } else {
      p.ux = a, p.uy = b;
      p.uz = s * std::sqrt(std::max(0.0, 1 - a * a - b * b));
    }
    p.time = fp();
    p.weight = f->universal_weight ? f->weight : fp();
    p.pdgcode = f->universal_pdgcode != 0 ? f->universal_pdgcode : in.get<int32_t>();
    if (f->userflags) p.userflags = in.get<uint32_t>();
    if (!in.ok) return false;
    f->particles.push_back(p);
  }
  return in.at == bytes.size();
}

std::string gzip(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string gunzip(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  std::string out;
  char chunk[65536];
  int got;
  while (in != nullptr && (got = gzread(in, chunk, sizeof chunk)) > 0) out.append(chunk, got);
  if (in != nullptr) gzclose(in);
  return out;
}

// ---- what the mapping says an MCPL particle becomes ----

struct iaea_particle {
  int32_t type;
  float energy, weight, x, y, z, u, v, w;
  int32_t history;
  std::vector<int32_t> longs;
};

int32_t type_of(int32_t pdgcode) {
  switch (pdgcode) {
    case PDG_PHOTON:
      return IAEA_PHOTON;
    case PDG_ELECTRON:
      return IAEA_ELECTRON;
    case PDG_POSITRON:
      return IAEA_POSITRON;
    case PDG_NEUTRON:
      return IAEA_NEUTRON;
    case PDG_PROTON:
      return IAEA_PROTON;
  }
  return 0;
}

// w as an IAEA record rebuilds it from float u and v: the root of 1 - u^2 - v^2 rounded to float.
float iaea_w(float u, float v, bool negative) {
  const double s = double{u} * u + double{v} * v;
  if (s > 1) return negative ? -0.0f : 0.0f;
  const float root = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(1 - s))));
  return negative ? -root : root;
}

// The file as the test decoder sees it (so through float32 where the file holds float32).
iaea_particle expected(const test_particle& p) {
  iaea_particle e;
  e.type = type_of(p.pdgcode);
  e.energy = static_cast<float>(p.ekin);
  e.weight = static_cast<float>(p.weight);
  e.x = static_cast<float>(p.x), e.y = static_cast<float>(p.y), e.z = static_cast<float>(p.z);
  e.u = static_cast<float>(p.ux), e.v = static_cast<float>(p.uy);
  e.w = iaea_w(e.u, e.v, std::signbit(p.uz));
  e.history = 1;
  return e;
}

struct columns_store {
  explicit columns_store(int64_t n, int longs = 0)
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
        extra_longs(n * (longs > 0 ? longs : 1)) {}
  iaea_columns view() {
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
            nullptr,
            extra_longs.data(),
            0};
  }
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z, u, v, w;
  std::vector<int32_t> extra_longs;
};

// Reads every particle of a file through the reader, in blocks of `block`.
struct read_back {
  int32_t open_result = MCPL_FAILED, last_result = MCPL_FAILED;
  std::string message;
  iaea_header_info layout{};
  mcpl_codec::loss_report losses;
  std::vector<iaea_particle> particles;
  std::vector<mcpl_codec::keyword_text> keywords;
};

read_back read_all(const std::string& path, int64_t block = 7,
                   const mcpl_codec::read_options& options = {}) {
  read_back out;
  mcpl_codec::reader r;
  out.open_result = r.open(path.c_str(), options);
  out.message = r.message();
  if (out.open_result != MCPL_DONE) return out;
  out.layout = r.layout();
  out.keywords = r.keywords();
  const int longs = r.layout().n_extra_long;
  columns_store c(block, longs);
  while (true) {
    int64_t n_read = 0;
    out.last_result = r.read(block, c.view(), &n_read);
    for (int64_t i = 0; i < n_read; ++i) {
      iaea_particle p{c.type[i], c.energy[i], c.weight[i], c.x[i],       c.y[i], c.z[i],
                      c.u[i],    c.v[i],      c.w[i],      c.history[i], {}};
      for (int k = 0; k < longs; ++k) p.longs.push_back(c.extra_longs[i * longs + k]);
      out.particles.push_back(p);
    }
    if (out.last_result != MCPL_DONE) break;
  }
  out.message = r.message();
  out.losses = r.losses();
  return out;
}

void expect_same(const iaea_particle& got, const iaea_particle& want, std::size_t i) {
  SCOPED_TRACE("particle " + std::to_string(i));
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(bits_of(got.energy), bits_of(want.energy));
  EXPECT_EQ(bits_of(got.weight), bits_of(want.weight));
  EXPECT_EQ(bits_of(got.x), bits_of(want.x));
  EXPECT_EQ(bits_of(got.y), bits_of(want.y));
  EXPECT_EQ(bits_of(got.z), bits_of(want.z));
  EXPECT_EQ(bits_of(got.u), bits_of(want.u));
  EXPECT_EQ(bits_of(got.v), bits_of(want.v));
  EXPECT_EQ(bits_of(got.w), bits_of(want.w));
  EXPECT_EQ(got.history, want.history);
}

// Particles of every branch of the direction packing, of the five types and two others.
std::vector<test_particle> mixed_particles() {
  std::vector<test_particle> list;
  auto add = [&](double ux, double uy, double uz, double ekin, int32_t pdgcode) {
    test_particle p;
    const double n = std::sqrt(ux * ux + uy * uy + uz * uz);
    p.ux = ux / n, p.uy = uy / n, p.uz = uz / n;
    p.ekin = ekin;
    p.pdgcode = pdgcode;
    p.x = 1.5 * static_cast<double>(list.size()) - 3.25;
    p.y = -0.125 * static_cast<double>(list.size());
    p.z = 100.0 / 3.0;
    p.weight = 0.5 + static_cast<double>(list.size());
    list.push_back(p);
  };
  add(0.1, 0.2, 0.9, 6.0, PDG_PHOTON);       // uz largest
  add(0.3, -0.1, -0.8, 1.25, PDG_ELECTRON);  // uz largest, negative
  add(0.9, 0.2, 0.1, 2.5, PDG_POSITRON);     // ux largest
  add(-0.9, 0.2, -0.3, 0.001, PDG_NEUTRON);  // ux largest, negative
  add(0.1, 0.9, 0.2, 14.0, PDG_PROTON);      // uy largest
  add(0.2, -0.7, 0.1, 3.0, PDG_PHOTON);      // uy largest, negative
  add(1.0, 0.0, 0.0, 5.0, PDG_PHOTON);       // uz = 0, ux largest: 1/uz infinite
  add(0.0, -1.0, 0.0, 5.0, PDG_ELECTRON);    // uz = 0, uy largest
  add(0.6, 0.0, 0.8, 0.0, PDG_PHOTON);       // kinetic energy 0 with the sign +
  add(0.0, 0.6, -0.8, 0.0, PDG_PHOTON);      // kinetic energy 0 with the sign -
  add(0.0, 0.0, 1.0, 7.0, PDG_PION);         // skipped
  add(0.5, 0.5, 0.5, 8.0, PDG_MUON);         // skipped
  add(0.5, 0.5, 0.5, 9.0, PDG_PION);         // skipped
  return list;
}

// ---- foreign files read as the mapping says ----

struct foreign_case {
  std::string name;
  bool big_endian, double_precision, polarisation, universal_weight, universal_photon;
};

class ForeignFile : public ::testing::TestWithParam<foreign_case> {};

TEST_P(ForeignFile, ReadsAsTheMappingSays) {
  const foreign_case& k = GetParam();
  scratch_dir dir;
  test_file f;
  f.big_endian = k.big_endian;
  f.double_precision = k.double_precision;
  f.polarisation = k.polarisation;
  f.universal_weight = k.universal_weight;
  f.weight = 0.1;  // not a float32 value: rounded
  f.particles = mixed_particles();
  for (auto& p : f.particles) {
    p.time = 0.5;
    p.polarisation[1] = 1.0;
    if (k.universal_photon) p.pdgcode = PDG_PHOTON;
  }
  if (k.universal_photon) f.universal_pdgcode = PDG_PHOTON;
  f.comments = {"a comment of another program"};
  const std::string path = dir.file("foreign.mcpl");
  write_file(path, encode(f));
  test_file seen;
  ASSERT_TRUE(decode(encode(f), &seen));  // what the file holds, float32 rounding included

  for (const bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "gzipped" : "plain");
    const std::string name = zipped ? dir.file("foreign.mcpl.gz") : path;
    if (zipped) write_file(name, gzip(encode(f)));
    const read_back got = read_all(name);
    ASSERT_EQ(got.open_result, MCPL_DONE) << got.message;
    EXPECT_EQ(got.last_result, MCPL_END) << got.message;
    std::vector<iaea_particle> want;
    for (const auto& p : seen.particles)
      if (type_of(p.pdgcode) != 0) want.push_back(expected(p));
    ASSERT_EQ(got.particles.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expect_same(got.particles[i], want[i], i);
    const int64_t skipped = k.universal_photon ? 0 : 3;
    EXPECT_EQ(got.losses.particles_skipped, skipped);
    if (!k.universal_photon) {
      EXPECT_EQ(got.losses.skipped_per_pdgcode.at(PDG_PION), 2);
      EXPECT_EQ(got.losses.skipped_per_pdgcode.at(PDG_MUON), 1);
    }
    EXPECT_EQ(got.losses.times_dropped, static_cast<int64_t>(want.size()));
    EXPECT_EQ(got.losses.polarisations_dropped,
              k.polarisation ? static_cast<int64_t>(want.size()) : 0);
    EXPECT_TRUE(got.losses.each_particle_starts_history);
    EXPECT_EQ(got.losses.values_rounded > 0, k.double_precision || k.universal_weight);
    EXPECT_EQ(got.layout.n_particles, static_cast<int64_t>(f.particles.size()));
    EXPECT_EQ(got.layout.orig_histories, -1);
    EXPECT_EQ(got.layout.n_extra_long, 0);
    EXPECT_EQ(got.layout.record_length, 29);  // every variable stored, no extras
    // Energies of 0 keep no sign; w keeps the packing's sign.
    EXPECT_FALSE(std::signbit(got.particles[8].energy));
    EXPECT_FALSE(std::signbit(got.particles[9].energy));
    EXPECT_TRUE(std::signbit(got.particles[9].w));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ForeignFile,
    ::testing::Values(foreign_case{"float32 little-endian", false, false, false, false, false},
                      foreign_case{"float32 big-endian", true, false, false, false, false},
                      foreign_case{"float64 little-endian", false, true, false, false, false},
                      foreign_case{"float64 big-endian polarised", true, true, true, false, false},
                      foreign_case{"polarisation", false, false, true, false, false},
                      foreign_case{"universal weight", false, false, false, true, false},
                      foreign_case{"universal pdgcode", false, false, false, false, true},
                      foreign_case{"all options", true, true, true, true, true}),
    case_name<foreign_case>);

TEST(ForeignFile, StrictPdgcodesRefuseAnotherParticle) {
  scratch_dir dir;
  test_file f;
  f.particles = mixed_particles();
  write_file(dir.file("f.mcpl"), encode(f));
  mcpl_codec::read_options strict;
  strict.strict_pdgcodes = true;
  const read_back got = read_all(dir.file("f.mcpl"), 100, strict);
  EXPECT_EQ(got.last_result, MCPL_FAILED);
  EXPECT_EQ(got.particles.size(), 10u);  // those before the first pion
  EXPECT_NE(got.message.find("particle 11 has pdgcode 211"), std::string::npos) << got.message;
}

// ---- user flags and comments ----

struct flags_case {
  std::string name;
  std::vector<std::string> comments;
  std::vector<uint32_t> flags;
  std::vector<int32_t> histories;
  std::vector<std::vector<int32_t>> longs;
  int32_t n_longs;
  bool structure_lost;
};

class UserFlags : public ::testing::TestWithParam<flags_case> {};

TEST_P(UserFlags, GiveHistoriesAndExtraLongs) {
  const flags_case& k = GetParam();
  scratch_dir dir;
  test_file f;
  f.userflags = true;
  f.comments = k.comments;
  for (uint32_t flags : k.flags) {
    test_particle p;
    p.ekin = 1;
    p.userflags = flags;
    f.particles.push_back(p);
  }
  write_file(dir.file("f.mcpl"), encode(f));
  const read_back got = read_all(dir.file("f.mcpl"));
  ASSERT_EQ(got.open_result, MCPL_DONE) << got.message;
  ASSERT_EQ(got.particles.size(), k.flags.size());
  EXPECT_EQ(got.layout.n_extra_long, k.n_longs);
  for (std::size_t i = 0; i < k.flags.size(); ++i) {
    EXPECT_EQ(got.particles[i].history, k.histories[i]) << i;
    EXPECT_EQ(got.particles[i].longs, k.longs[i]) << i;
  }
  EXPECT_EQ(got.losses.history_structure_lost, k.structure_lost);
  EXPECT_EQ(got.losses.each_particle_starts_history, k.comments.empty());
  EXPECT_EQ(got.losses.userflags_dropped, k.comments.empty() ? 2 : 0);
}

const std::string LAYOUT_ALL =
    "iaea-phsp layout: stored=1,1,1,1,1,1,1 constant=32000,32000,32000,32000,32000,32000,32000 ";

INSTANTIATE_TEST_SUITE_P(
    Conventions, UserFlags,
    ::testing::Values(
        flags_case{"no comment", {}, {5, 0, 1}, {1, 1, 1}, {{}, {}, {}}, 0, false},
        flags_case{"history",
                   {"iaea-phsp userflags: history"},
                   {1, 0, 7},
                   {1, 0, 1},
                   {{}, {}, {}},
                   0,
                   false},
        flags_case{"history number",
                   {"iaea-phsp userflags: history", LAYOUT_ALL + "extrafloats=none extralongs=1"},
                   {1, 0, 3},
                   {1, 0, 3},
                   {{1}, {0}, {3}},
                   1,
                   false},
        flags_case{"latch31 without layout",
                   {"iaea-phsp userflags: latch31"},
                   {0x80000005u, 0x7fffffffu, 0},
                   {1, 0, 0},
                   {{5}, {0x7fffffff}, {0}},
                   1,
                   false},
        flags_case{"latch31 second long",
                   {LAYOUT_ALL + "extrafloats=none extralongs=0,2", "iaea-phsp userflags: latch31"},
                   {0x80000009u, 4},
                   {1, 0},
                   {{0, 9}, {0, 4}},
                   2,
                   false},
        flags_case{"extralong",
                   {"iaea-phsp userflags: extralong:0"},
                   {0xdeadbeefu, 1},
                   {1, 1},
                   {{static_cast<int32_t>(0xdeadbeefu)}, {1}},
                   1,
                   true}),
    case_name<flags_case>);

TEST(Comments, LayoutRestoresConstants) {
  scratch_dir dir;
  test_file f;
  f.userflags = true;
  f.comments = {
      "iaea-phsp layout: stored=1,1,0,1,1,1,0 constant=32000,32000,-12.5,32000,32000,"
      "32000,0.25 extrafloats=none extralongs=none",
      "iaea-phsp userflags: history"};
  f.particles.resize(2);
  write_file(dir.file("f.mcpl"), encode(f));
  const read_back got = read_all(dir.file("f.mcpl"));
  ASSERT_EQ(got.open_result, MCPL_DONE) << got.message;
  EXPECT_EQ(got.layout.stored[IAEA_Z], 0);
  EXPECT_EQ(got.layout.stored[IAEA_WEIGHT], 0);
  EXPECT_EQ(got.layout.constant[IAEA_Z], -12.5f);
  EXPECT_EQ(got.layout.constant[IAEA_WEIGHT], 0.25f);
  EXPECT_EQ(got.layout.constant[IAEA_X], IAEA_NO_CONSTANT);
  EXPECT_EQ(got.layout.record_length, 21);
}

struct orig_case {
  std::string name;
  std::vector<std::string> comments;
  std::string key;
  int64_t orig_histories;
};

class OrigHistories : public ::testing::TestWithParam<orig_case> {};

TEST_P(OrigHistories, FromTheStatSumComment) {
  scratch_dir dir;
  test_file f;
  f.comments = GetParam().comments;
  write_file(dir.file("f.mcpl"), encode(f));
  mcpl_codec::read_options options;
  if (!GetParam().key.empty()) options.orig_histories_key = GetParam().key;
  mcpl_codec::reader r;
  ASSERT_EQ(r.open(dir.file("f.mcpl").c_str(), options), MCPL_DONE) << r.message();
  EXPECT_EQ(r.layout().orig_histories, GetParam().orig_histories);
  EXPECT_EQ(r.orig_histories_known(), GetParam().orig_histories >= 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OrigHistories,
    ::testing::Values(
        orig_case{"none", {}, "", -1},
        orig_case{"not known", {"stat:sum:iaea_orig_histories:                      -1"}, "", -1},
        orig_case{"known",
                  {"stat:sum:iaea_orig_histories:        9007199254740992"},
                  "",
                  9007199254740992},
        orig_case{
            "exponent", {"stat:sum:iaea_orig_histories:                   1e+06"}, "", 1000000},
        orig_case{"other key",
                  {"stat:sum:iaea_orig_histories:                     100",
                   "stat:sum:primaries:                      42"},
                  "primaries",
                  42}),
    case_name<orig_case>);

// ---- refused input ----

struct bad_case {
  std::string name;
  std::string bytes;
  std::string message;
  bool fails_at_read;  // the header opens; reading the particles fails
};

test_file small_file() {
  test_file f;
  f.comments = {"one", "two"};
  f.blobs = {{"iaea_header", "TITLE=3\nabc\n"}};
  f.particles = mixed_particles();
  f.particles.resize(4);
  return f;
}

std::vector<bad_case> bad_cases() {
  std::vector<bad_case> cases;
  const std::string good = encode(small_file());
  cases.push_back({"empty", "", "shorter than its header", false});
  cases.push_back({"header cut", good.substr(0, 30), "shorter than its header", false});
  cases.push_back({"no mark", "XCPL" + good.substr(4), "no MCPL mark", false});
  test_file v = small_file();
  v.version = "002";
  cases.push_back({"version 2", encode(v), "version 002 is not read", false});
  std::string order = good;
  order[7] = 'X';
  cases.push_back({"byte order", order, "unknown byte order", false});
  test_file lying = small_file();
  lying.record_size_override = 40;
  cases.push_back({"record size lying", encode(lying), "record size 40 does not match", false});
  test_file counted = small_file();
  counted.count_override = 5;
  cases.push_back(
      {"count past the file", encode(counted), "counts 5 particles, the file holds 4", false});
  cases.push_back({"particles cut", good.substr(0, good.size() - 3),
                   "counts 4 particles, the file holds 3", false});
  test_file huge = small_file();
  huge.count_override = std::numeric_limits<int64_t>::max();
  cases.push_back({"huge count", encode(huge), "the file holds 4", false});
  // The first comment's length claims more than the file.
  std::string comment = good;
  const std::size_t comment_at = FIXED_HEADER + 4 + small_file().source.size();
  const uint32_t long_length = 0x7fffff00;
  std::memcpy(&comment[comment_at], &long_length, 4);
  cases.push_back({"comment past the end", comment, "runs past the end of the file", false});
  std::string comments_count = good;
  const uint32_t many = 0xffffffffu;
  std::memcpy(&comments_count[16], &many, 4);
  cases.push_back({"comment count", comments_count, "more comments and blobs", false});
  test_file blob = small_file();
  blob.blobs = {{"iaea_header", "TITLE=30\nabc\n"}};
  cases.push_back({"keyword blob", encode(blob), "not a list of KEY=LENGTH", false});
  test_file version_comment = small_file();
  version_comment.comments = {"iaea-phsp userflags: sometimes"};
  cases.push_back(
      {"userflags comment", encode(version_comment), "userflags comment not understood", false});
  test_file layout = small_file();
  layout.comments = {"iaea-phsp layout: stored=1,1,1 constant=1"};
  cases.push_back({"layout comment", encode(layout), "layout comment not understood", false});
  test_file stat = small_file();
  stat.comments = {"stat:sum:iaea_orig_histories:12"};
  cases.push_back({"short stat value", encode(stat), "without a value of 24 characters", false});
  return cases;
}

class BadInput : public ::testing::TestWithParam<bad_case> {};

TEST_P(BadInput, IsRefusedClearly) {
  const bad_case& k = GetParam();
  scratch_dir dir;
  for (const bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "gzipped" : "plain");
    const std::string path = dir.file(zipped ? "bad.mcpl.gz" : "bad.mcpl");
    write_file(path, zipped ? gzip(k.bytes) : k.bytes);
    const read_back got = read_all(path);
    // A gzipped file tells its length only at its end: counts past it fail at the read.
    if (got.open_result == MCPL_DONE) {
      EXPECT_TRUE(zipped);
      EXPECT_EQ(got.last_result, MCPL_FAILED);
      EXPECT_NE(got.message.find("ends"), std::string::npos) << got.message;
      continue;
    }
    if (!zipped) {
      EXPECT_NE(got.message.find(k.message), std::string::npos) << got.message;
    } else {
      EXPECT_FALSE(got.message.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(bad_cases()), case_name<bad_case>);

TEST(BadInput, GzippedParticlesCutFailAtTheRead) {
  scratch_dir dir;
  const std::string good = encode(small_file());
  write_file(dir.file("cut.mcpl.gz"), gzip(good.substr(0, good.size() - 3)));
  const read_back got = read_all(dir.file("cut.mcpl.gz"), 2);
  ASSERT_EQ(got.open_result, MCPL_DONE) << got.message;
  EXPECT_EQ(got.last_result, MCPL_FAILED);
  EXPECT_EQ(got.particles.size(), 3u);
  EXPECT_NE(got.message.find("ends after 3 of 4 particles"), std::string::npos) << got.message;
}

// ---- the writer ----

struct written_columns {
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z, u, v, w;
  std::vector<int32_t> longs;
  int n_longs = 0;
  iaea_columns view() {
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
            nullptr,
            longs.empty() ? nullptr : longs.data(),
            0};
  }
  std::size_t size() const { return type.size(); }
};

// Directions as an IAEA read gives them (w rebuilt from u and v), u^2 + v^2 <= 1 in double.
written_columns random_columns(std::size_t n, uint32_t seed, int n_longs = 0) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  written_columns c;
  c.n_longs = n_longs;
  for (std::size_t i = 0; i < n; ++i) {
    double ux, uy, uz, r2;
    do {
      ux = unit(random), uy = unit(random), uz = unit(random);
      r2 = ux * ux + uy * uy + uz * uz;
    } while (r2 > 1 || r2 < 1e-6);
    const double r = std::sqrt(r2);
    float u = static_cast<float>(ux / r), v = static_cast<float>(uy / r);
    if (double{u} * u + double{v} * v > 1.0) continue;
    c.u.push_back(u);
    c.v.push_back(v);
    c.w.push_back(iaea_w(u, v, uz < 0));
    c.type.push_back(static_cast<int32_t>(1 + i % 5));
    c.energy.push_back(static_cast<float>(std::fabs(unit(random)) * 20));
    c.weight.push_back(static_cast<float>(0.5 + std::fabs(unit(random))));
    c.x.push_back(static_cast<float>(unit(random) * 50));
    c.y.push_back(static_cast<float>(unit(random) * 50));
    c.z.push_back(static_cast<float>(unit(random) * 50));
    c.history.push_back(i % 3 == 0 ? 1 : 0);
    for (int k = 0; k < n_longs; ++k) c.longs.push_back(static_cast<int32_t>(random() >> 1));
  }
  // Edge directions: along the axes (uz = 0 included), w = -0, energies of 0.
  const float edges[][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 1, -0.0f}, {0, 0, 1}};
  for (const auto& e : edges) {
    c.u.push_back(e[0]);
    c.v.push_back(e[1]);
    c.w.push_back(iaea_w(e[0], e[1], std::signbit(e[2])));
    c.type.push_back(IAEA_PHOTON);
    c.energy.push_back(0.0f);
    c.weight.push_back(1.0f);
    c.x.push_back(1);
    c.y.push_back(2);
    c.z.push_back(3);
    c.history.push_back(1);
    for (int k = 0; k < n_longs; ++k) c.longs.push_back(k);
  }
  return c;
}

iaea_header_info all_stored(int n_longs = 0, const int32_t* codes = nullptr) {
  iaea_header_info layout{};
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    layout.stored[k] = 1;
    layout.constant[k] = IAEA_NO_CONSTANT;
  }
  layout.n_extra_long = n_longs;
  for (int k = 0; k < n_longs; ++k) layout.extralong_type[k] = codes[k];
  return layout;
}

int32_t write_all(const std::string& path, const iaea_header_info& layout,
                  const mcpl_codec::write_options& options, written_columns& c,
                  int64_t orig_histories, std::string* message = nullptr, int* error = nullptr,
                  mcpl_codec::loss_report* losses = nullptr) {
  mcpl_codec::writer w;
  int32_t result = w.create(path.c_str(), layout, options);
  constexpr int64_t BLOCK = 1000;
  for (std::size_t at = 0; result == MCPL_DONE && at < c.size(); at += BLOCK) {
    iaea_columns view = c.view();
    const std::size_t stride = static_cast<std::size_t>(c.n_longs);
    for (float** column :
         {&view.energy, &view.weight, &view.x, &view.y, &view.z, &view.u, &view.v, &view.w})
      *column += at;
    view.type += at;
    view.history += at;
    if (view.extra_longs) view.extra_longs += at * stride;
    const int64_t n = std::min<int64_t>(BLOCK, static_cast<int64_t>(c.size() - at));
    int64_t written = 0;
    result = w.write(n, view, &written);
    if (result == MCPL_DONE) {
      EXPECT_EQ(written, n);
    }
  }
  const int32_t closed = w.close(orig_histories);
  if (result == MCPL_DONE) result = closed;
  if (message) *message = w.message();
  if (error) *error = w.error_number();
  if (losses) *losses = w.losses();
  return result;
}

TEST(Writer, WritesWhatTheTestDecoderReadsAsTheMappingSays) {
  scratch_dir dir;
  written_columns c = random_columns(2000, 1);
  mcpl_codec::write_options options;
  options.keywords = {{"TITLE", "a run\nof two lines"}, {"MACHINE_TYPE", "linac"}};
  ASSERT_EQ(write_all(dir.file("w.mcpl"), all_stored(), options, c, 123456789), MCPL_DONE);
  test_file f;
  ASSERT_TRUE(decode(read_file(dir.file("w.mcpl")), &f));
  EXPECT_EQ(f.version, "003");
  EXPECT_FALSE(f.double_precision);
  EXPECT_FALSE(f.polarisation);
  EXPECT_TRUE(f.userflags);
  EXPECT_EQ(f.universal_pdgcode, 0);
  EXPECT_FALSE(f.universal_weight);
  EXPECT_EQ(f.source, "iaea-phsp " + std::to_string(IAEA_PHSP_VERSION_MAJOR) + "." +
                          std::to_string(IAEA_PHSP_VERSION_MINOR) + "." +
                          std::to_string(IAEA_PHSP_VERSION_PATCH));
  const std::vector<std::string> comments = {
      "iaea-phsp userflags: history", LAYOUT_ALL + "extrafloats=none extralongs=none",
      "stat:sum:iaea_orig_histories:               123456789"};
  EXPECT_EQ(f.comments, comments);
  ASSERT_EQ(f.blobs.size(), 1u);
  EXPECT_EQ(f.blobs[0].first, "iaea_header");
  EXPECT_EQ(f.blobs[0].second, "TITLE=18\na run\nof two lines\nMACHINE_TYPE=5\nlinac\n");
  EXPECT_EQ(read_all(dir.file("w.mcpl")).keywords, options.keywords);  // handed back as given
  ASSERT_EQ(f.particles.size(), c.size());
  constexpr int32_t PDGCODES[] = {0,           PDG_PHOTON, PDG_ELECTRON, PDG_POSITRON,
                                  PDG_NEUTRON, PDG_PROTON};
  for (std::size_t i = 0; i < c.size(); ++i) {
    const test_particle& p = f.particles[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.pdgcode, PDGCODES[c.type[i]]);
    EXPECT_EQ(p.x, c.x[i]);
    EXPECT_EQ(p.y, c.y[i]);
    EXPECT_EQ(p.z, c.z[i]);
    EXPECT_EQ(p.ekin, c.energy[i]);
    EXPECT_FALSE(p.negative_zero_energy && !std::signbit(c.w[i]) && std::fabs(c.w[i]) >= 0.9f);
    EXPECT_EQ(p.weight, c.weight[i]);
    EXPECT_EQ(p.time, 0.0);
    EXPECT_EQ(p.userflags, c.history[i] > 0 ? 1u : 0u);
    // u and v come back as written; the whole direction is a unit vector with w's sign.
    EXPECT_EQ(static_cast<float>(p.ux), c.u[i]);
    EXPECT_EQ(static_cast<float>(p.uy), c.v[i]);
    EXPECT_EQ(std::signbit(p.uz), std::signbit(c.w[i]));
    EXPECT_NEAR(p.ux * p.ux + p.uy * p.uy + p.uz * p.uz, 1.0, 1e-5);
  }
}

struct round_trip_case {
  std::string name;
  bool gzipped;
  int n_longs;
  std::vector<int32_t> codes;
  mcpl_codec::userflags_convention convention;
  int32_t extralong_index;
  int32_t kept_long;  // the extra long the file keeps, -1 none
};

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, ColumnsComeBackBitForBit) {
  const round_trip_case& k = GetParam();
  scratch_dir dir;
  written_columns c = random_columns(20000, 7, k.n_longs);
  if (k.convention == mcpl_codec::userflags_convention::latch31)
    for (auto& value : c.longs) value &= 0x7fffffff;
  if (!k.codes.empty() && k.codes[0] == IAEA_INCREMENTAL_HISTORY_NUMBER)
    for (std::size_t i = 0; i < c.size(); ++i) c.longs[i * k.n_longs] = c.history[i];
  mcpl_codec::write_options options;
  options.convention = k.convention;
  options.extralong_index = k.extralong_index;
  const std::string path = dir.file(k.gzipped ? "r.mcpl.gz" : "r.mcpl");
  mcpl_codec::loss_report losses;
  std::string message;
  ASSERT_EQ(write_all(path, all_stored(k.n_longs, k.codes.data()), options, c, 99, &message,
                      nullptr, &losses),
            MCPL_DONE)
      << message;
  EXPECT_EQ(losses.extra_longs_dropped,
            static_cast<int64_t>(c.size()) * (k.n_longs - (k.kept_long >= 0 ? 1 : 0)));
  if (k.gzipped) {
    EXPECT_EQ(read_file(path).substr(0, 2), "\x1f\x8b");
    EXPECT_FALSE(file_exists(path + ".plain-part"));
  }
  const read_back got = read_all(path, 4096);
  ASSERT_EQ(got.open_result, MCPL_DONE) << got.message;
  EXPECT_EQ(got.last_result, MCPL_END);
  EXPECT_EQ(got.layout.orig_histories, 99);
  EXPECT_FALSE(got.losses.each_particle_starts_history);
  ASSERT_EQ(got.particles.size(), c.size());
  const bool history_kept = k.convention != mcpl_codec::userflags_convention::extralong ||
                            k.codes[k.extralong_index] == IAEA_INCREMENTAL_HISTORY_NUMBER;
  for (std::size_t i = 0; i < c.size(); ++i) {
    iaea_particle want{c.type[i], c.energy[i], c.weight[i], c.x[i], c.y[i],
                       c.z[i],    c.u[i],      c.v[i],      c.w[i], history_kept ? c.history[i] : 1,
                       {}};
    expect_same(got.particles[i], want, i);
    if (k.kept_long >= 0) {
      ASSERT_EQ(got.particles[i].longs.size(), 1u);
      EXPECT_EQ(got.particles[i].longs[0], c.longs[i * k.n_longs + k.kept_long]);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conventions, RoundTrip,
    ::testing::Values(
        round_trip_case{"history", false, 0, {}, mcpl_codec::userflags_convention::history, 0, -1},
        round_trip_case{
            "history gzipped", true, 0, {}, mcpl_codec::userflags_convention::history, 0, -1},
        round_trip_case{"history number",
                        false,
                        2,
                        {IAEA_INCREMENTAL_HISTORY_NUMBER, IAEA_EXTRALONG_GENERIC},
                        mcpl_codec::userflags_convention::history,
                        0,
                        0},
        round_trip_case{
            "latch31", false, 1, {IAEA_LATCH}, mcpl_codec::userflags_convention::latch31, 0, 0},
        round_trip_case{"extralong",
                        true,
                        2,
                        {IAEA_EXTRALONG_GENERIC, IAEA_ILB1},
                        mcpl_codec::userflags_convention::extralong,
                        1,
                        1}),
    case_name<round_trip_case>);

TEST(Writer, GzippedFileHoldsThePlainBytes) {
  scratch_dir dir;
  written_columns c = random_columns(300, 3);
  mcpl_codec::write_options options;
  ASSERT_EQ(write_all(dir.file("p.mcpl"), all_stored(), options, c, 5), MCPL_DONE);
  ASSERT_EQ(write_all(dir.file("p.mcpl.gz"), all_stored(), options, c, 5), MCPL_DONE);
  EXPECT_EQ(gunzip(dir.file("p.mcpl.gz")), read_file(dir.file("p.mcpl")));
  // With the count known ahead the file is compressed as written, to the same bytes.
  options.gzip_count = static_cast<int64_t>(c.size());
  options.gzip_orig_histories = 5;
  ASSERT_EQ(write_all(dir.file("s.mcpl.gz"), all_stored(), options, c, 5), MCPL_DONE);
  EXPECT_EQ(gunzip(dir.file("s.mcpl.gz")), read_file(dir.file("p.mcpl")));
  EXPECT_FALSE(file_exists(dir.file("s.mcpl.gz.plain-part")));
}

// A file to be compressed at the close goes through a plain part beside it, which a writer
// abandoned before its close removes with it.
TEST(Writer, AnAbandonedGzippedFileLeavesNoPlainPart) {
  scratch_dir dir;
  written_columns c = random_columns(30, 3);
  {
    mcpl_codec::writer w;
    ASSERT_EQ(w.create(dir.file("a.mcpl.gz").c_str(), all_stored(), {}), MCPL_DONE);
    int64_t written = 0;
    ASSERT_EQ(w.write(static_cast<int64_t>(c.size()), c.view(), &written), MCPL_DONE);
    ASSERT_TRUE(file_exists(dir.file("a.mcpl.gz.plain-part")));
  }
  EXPECT_FALSE(file_exists(dir.file("a.mcpl.gz.plain-part")));
}

TEST(Writer, GzippedAsWrittenRefusesAnotherCountAtTheClose) {
  scratch_dir dir;
  written_columns c = random_columns(30, 3);
  mcpl_codec::write_options options;
  options.gzip_count = static_cast<int64_t>(c.size()) + 1;
  options.gzip_orig_histories = 5;
  std::string message;
  EXPECT_EQ(write_all(dir.file("s.mcpl.gz"), all_stored(), options, c, 5, &message), MCPL_FAILED);
  EXPECT_NE(message.find("but the header written ahead counts"), std::string::npos) << message;
  options.gzip_count = static_cast<int64_t>(c.size());
  EXPECT_EQ(write_all(dir.file("s.mcpl.gz"), all_stored(), options, c, 6, &message), MCPL_FAILED);
  EXPECT_NE(message.find("ORIG_HISTORIES 6 at the close"), std::string::npos) << message;
}

TEST(Writer, UniversalTypeAndConstantsFillEveryParticle) {
  scratch_dir dir;
  written_columns c = random_columns(50, 4);
  for (auto& t : c.type) t = IAEA_NEUTRON;
  iaea_header_info layout = all_stored();
  layout.stored[IAEA_Z] = 0;
  layout.constant[IAEA_Z] = 75.5f;
  layout.stored[IAEA_WEIGHT] = 0;
  layout.constant[IAEA_WEIGHT] = 0.75f;
  layout.stored[IAEA_Y] = 0;  // not stored, but no constant either: the column's values
  layout.n_extra_float = 2;
  mcpl_codec::write_options options;
  options.universal_type = IAEA_NEUTRON;
  mcpl_codec::loss_report losses;
  ASSERT_EQ(write_all(dir.file("u.mcpl"), layout, options, c, 1, nullptr, nullptr, &losses),
            MCPL_DONE);
  EXPECT_EQ(losses.extra_floats_dropped, 2 * static_cast<int64_t>(c.size()));
  test_file f;
  ASSERT_TRUE(decode(read_file(dir.file("u.mcpl")), &f));
  EXPECT_EQ(f.universal_pdgcode, PDG_NEUTRON);
  EXPECT_TRUE(f.universal_weight);
  EXPECT_EQ(f.weight, 0.75);
  for (const auto& p : f.particles) {
    EXPECT_EQ(p.y, c.y[&p - f.particles.data()]);
    EXPECT_EQ(p.z, 75.5);
    EXPECT_EQ(p.weight, 0.75);
    EXPECT_EQ(p.pdgcode, PDG_NEUTRON);
  }
  const read_back got = read_all(dir.file("u.mcpl"));
  ASSERT_EQ(got.open_result, MCPL_DONE) << got.message;
  EXPECT_EQ(got.layout.stored[IAEA_Z], 0);
  EXPECT_EQ(got.layout.constant[IAEA_Z], 75.5f);
  EXPECT_EQ(got.layout.n_extra_float, 0);
  EXPECT_EQ(got.losses.values_rounded, 0);
}

TEST(Writer, DirectionsPastTheUnitCircleMoveOneUnitAtMost) {
  scratch_dir dir;
  written_columns c = random_columns(0, 5);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  // u and v on the unit circle in float: u^2 + v^2 a little above 1 for many of them.
  for (int i = 0; i < 5000; ++i) {
    const float a = angle(random);
    const float u = std::cos(a), v = std::sin(a);
    c.u.push_back(u);
    c.v.push_back(v);
    c.w.push_back(iaea_w(u, v, i % 2));
    c.type.push_back(IAEA_PHOTON);
    c.energy.push_back(1);
    c.weight.push_back(1);
    c.x.push_back(0);
    c.y.push_back(0);
    c.z.push_back(0);
    c.history.push_back(1);
  }
  ASSERT_EQ(write_all(dir.file("c.mcpl"), all_stored(), {}, c, 1), MCPL_DONE);
  const read_back got = read_all(dir.file("c.mcpl"), 1000);
  ASSERT_EQ(got.particles.size(), c.size());
  int moved = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const float u = c.u[i], v = c.v[i];
    const bool inside = double{u} * u + double{v} * v <= 1.0;
    for (const auto& [was, now] : {std::pair{u, got.particles[i].u}, {v, got.particles[i].v}}) {
      const int64_t apart = static_cast<int64_t>(bits_of(was)) - bits_of(now);
      if (inside) {
        EXPECT_EQ(apart, 0) << i;
      }
      EXPECT_LE(std::llabs(apart), 1) << i;
      moved += apart != 0;
    }
  }
  EXPECT_GT(moved, 0);  // the case is met
}

struct refusal_case {
  std::string name;
  int32_t type;
  float energy, u, v;
  int32_t latch;
  std::string message;
};

class WriterRefuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(WriterRefuses, ParticlesTheFormatCannotHold) {
  const refusal_case& k = GetParam();
  scratch_dir dir;
  written_columns c = random_columns(3, 9, 1);
  c.type[1] = k.type;
  c.energy[1] = k.energy;
  c.u[1] = k.u;
  c.v[1] = k.v;
  c.longs[1] = k.latch;
  for (auto& value : c.longs)
    if (&value != &c.longs[1]) value &= 0x7fffffff;
  const int32_t codes[] = {IAEA_LATCH};
  mcpl_codec::write_options options;
  options.convention = mcpl_codec::userflags_convention::latch31;
  mcpl_codec::writer w;
  ASSERT_EQ(w.create(dir.file("x.mcpl").c_str(), all_stored(1, codes), options), MCPL_DONE);
  int64_t written = -1;
  EXPECT_EQ(w.write(static_cast<int64_t>(c.size()), c.view(), &written), MCPL_FAILED);
  EXPECT_EQ(written, 1);
  EXPECT_NE(w.message().find(k.message), std::string::npos) << w.message();
  EXPECT_EQ(w.close(1), MCPL_FAILED);
}

INSTANTIATE_TEST_SUITE_P(
    Particles, WriterRefuses,
    ::testing::Values(
        refusal_case{"negative energy", IAEA_PHOTON, -1.0f, 0, 0, 0, "negative kinetic energy"},
        refusal_case{"NaN energy", IAEA_PHOTON, std::nanf(""), 0, 0, 0, "negative kinetic energy"},
        refusal_case{"long direction", IAEA_PHOTON, 1.0f, 0.8f, 0.8f, 0, "squared length"},
        refusal_case{"type 6", 6, 1.0f, 0, 0, 0, "no IAEA type"},
        refusal_case{"latch bit 31", IAEA_PHOTON, 1.0f, 0, 0, static_cast<int32_t>(0x80000001u),
                     "pick userflags history or extralong"}),
    case_name<refusal_case>);

TEST(WriterRefuses, ConventionsTheLayoutCannotCarry) {
  scratch_dir dir;
  mcpl_codec::write_options options;
  options.convention = mcpl_codec::userflags_convention::latch31;
  mcpl_codec::writer latch;
  EXPECT_EQ(latch.create(dir.file("a.mcpl").c_str(), all_stored(), options), MCPL_FAILED);
  options.convention = mcpl_codec::userflags_convention::extralong;
  options.extralong_index = 1;
  const int32_t codes[] = {IAEA_LATCH};
  mcpl_codec::writer extra;
  EXPECT_EQ(extra.create(dir.file("b.mcpl").c_str(), all_stored(1, codes), options), MCPL_FAILED);
  EXPECT_NE(extra.message().find("extralong:1"), std::string::npos);
}

// ---- write faults through the seam ----

enum class output { plain, gzipped_at_close, gzipped_as_written };

class WriteFaults : public ::testing::TestWithParam<output> {};

TEST_P(WriteFaults, EveryFailedCallIsReported) {
  const output kind = GetParam();
  scratch_dir dir;
  written_columns c = random_columns(200000, 13);  // several buffers of records
  const std::string path = dir.file(kind == output::plain ? "f.mcpl" : "f.mcpl.gz");
  mcpl_codec::write_options options;
  if (kind == output::gzipped_as_written) {
    options.gzip_count = static_cast<int64_t>(c.size());
    options.gzip_orig_histories = 1;
  }
  bool clean_run = false;
  for (long long fail_at = 1; fail_at < 100 && !clean_run; ++fail_at) {
    SCOPED_TRACE(fail_at);
    file_io::restart_faults(fail_at);
    std::string message;
    int error = 0;
    const int32_t result = write_all(path, all_stored(), options, c, 1, &message, &error);
    const bool failed_a_call = file_io::counted_calls() >= fail_at;
    file_io::restart_faults(0);
    if (!failed_a_call) {
      clean_run = true;
      EXPECT_EQ(result, MCPL_DONE) << message;
      const read_back got = read_all(path, 50000);
      EXPECT_EQ(got.last_result, MCPL_END) << got.message;
      EXPECT_EQ(got.particles.size(), c.size());
    } else {
      EXPECT_EQ(result, MCPL_FAILED);
      EXPECT_FALSE(message.empty());
      EXPECT_NE(error, 0) << message;
    }
  }
  EXPECT_TRUE(clean_run);
}

std::string output_name(const ::testing::TestParamInfo<output>& info) {
  constexpr const char* NAMES[] = {"Plain", "GzippedAtTheClose", "GzippedAsWritten"};
  return NAMES[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Files, WriteFaults,
                         ::testing::Values(output::plain, output::gzipped_at_close,
                                           output::gzipped_as_written),
                         output_name);

}  // namespace
