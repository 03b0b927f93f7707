// Tests of the bulk particle path: whole columns in and out, as one particle per call gives them.
#include "iaea_phsp_bulk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_copies.h"
#include "iaea_phsp_table.h"
#include "phsp_calls.h"
#include "statistics_bits.h"
#include "test_util.h"
#include "vector_kernels.h"

namespace {

// The records iaea_copy_records copied; its result in `result`.
int64_t copy_records(int32_t from, int32_t to, int64_t n, bool until_history_start,
                     int32_t& result) {
  const int32_t flags = until_history_start ? IAEA_COPY_UNTIL_HISTORY_START : 0;
  int64_t copied = -7;
  iaea_copy_records(&from, &to, &n, &flags, &copied, &result);
  return copied;
}

// The records iaea_copy_selected read; its result in `result`.
int64_t copy_selected(int32_t from, int32_t to, int64_t n, iaea_keep_records keep,
                      const void* context, int64_t& carried, int64_t& next_number,
                      int32_t& result) {
  int64_t read = -7;
  iaea_copy_selected(&from, &to, &n, keep, context, &carried, &next_number, &read, &result);
  return read;
}

// Columns of n particles with their own storage.
struct columns {
  explicit columns(std::size_t n, int n_floats, int n_longs)
      : history(n),
        type(n),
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
  std::vector<int32_t> history, type;
  std::vector<float> energy, weight, x, y, z, u, v, w, floats;
  std::vector<int32_t> longs;

  // Particle i of the columns, with `n_floats` and `n_longs` extras.
  particle at(std::size_t i, int n_floats, int n_longs) const {
    particle p;
    p.type = type[i];
    p.energy = energy[i], p.weight = weight[i], p.x = x[i], p.y = y[i], p.z = z[i];
    p.u = u[i], p.v = v[i], p.w = w[i];
    for (int k = 0; k < n_floats; ++k) p.extra_floats[k] = floats[i * n_floats + k];
    for (int k = 0; k < n_longs; ++k) p.extra_longs[k] = longs[i * n_longs + k];
    return p;
  }

  iaea_bulk::particle_columns out() {
    return {history.data(), type.data(), energy.data(), weight.data(), x.data(),      y.data(),
            z.data(),       u.data(),    v.data(),      w.data(),      floats.data(), longs.data()};
  }
  // The columns from particle `first` on.
  iaea_bulk::const_particle_columns in(std::size_t first, int n_floats, int n_longs) const {
    return {&history[first],
            &type[first],
            &energy[first],
            &weight[first],
            &x[first],
            &y[first],
            &z[first],
            &u[first],
            &v[first],
            &w[first],
            floats.data() + first * static_cast<std::size_t>(n_floats),
            longs.data() + first * static_cast<std::size_t>(n_longs)};
  }
};

// The bits of a direction cosine as handed out. u, v and w may come from arithmetic (w rebuilt,
// u and v scaled back onto the unit circle), where which operand's NaN comes out depends on how
// the compiler orders them: any NaN is one NaN here.
uint32_t direction_bits(float value) {
  constexpr uint32_t ANY_NAN = 0x7fc00000u;
  return std::isnan(value) ? ANY_NAN : bits_of(value);
}

// Every value of a particle as its bits, so that -0.0 and NaN compare as themselves; the NaN of
// a direction cosine compares as any NaN (see direction_bits).
std::vector<uint32_t> bit_pattern(const particle& p) {
  std::vector<uint32_t> out{static_cast<uint32_t>(p.type)};
  for (float f : {p.energy, p.weight, p.x, p.y, p.z}) out.push_back(bits_of(f));
  for (float f : {p.u, p.v, p.w}) out.push_back(direction_bits(f));
  for (float f : p.extra_floats) out.push_back(bits_of(f));
  for (int32_t l : p.extra_longs) out.push_back(static_cast<uint32_t>(l));
  return out;
}

// Particle i of a test: every type, directions on and off the unit circle, w of either sign,
// energies of 0, new histories and continuations.
particle test_particle(int i) {
  static constexpr float U[] = {0.0f, 0.6f, 0.8f, 0.9f, -0.3f};
  static constexpr float V[] = {0.8f, 0.0f, 0.7f, 0.9f, 0.4f};
  particle p;
  p.type = 1 + i % 5;
  p.energy = i % 7 == 0 ? 0.0f : 0.5f * static_cast<float>(i);
  p.weight = 1.0f + 0.25f * static_cast<float>(i % 3);
  p.x = static_cast<float>(i) - 10.0f;
  p.y = 3.0f - static_cast<float>(i);
  p.z = 0.125f * static_cast<float>(i);
  p.u = U[i % 5];
  p.v = V[i % 5];
  p.w = i % 2 == 0 ? 0.5f : -0.5f;
  for (int k = 0; k < 10; ++k) {
    p.extra_floats[k] = static_cast<float>(i * 10 + k);
    p.extra_longs[k] = (i % 3) * (k + 1);
  }
  return p;
}

struct layout {
  const char* name;
  int32_t n_floats;
  int32_t n_longs;
  int32_t constant_index;  // -1: every variable stored
  float constant;
  int32_t history_long;  // index of an extra long labelled incremental history number, or -1
};

void PrintTo(const layout& l, std::ostream* out) { *out << l.name; }

const layout LAYOUTS[] = {
    {"stored", 0, 1, -1, 0.0f, -1},         {"z_constant", 2, 3, 2, 80.0f, -1},
    {"u_constant", 1, 0, 3, 0.9f, -1},      {"w_constant", 0, 0, 5, -1.0f, -1},
    {"history_number", 10, 10, 6, 2.0f, 4},
};

// Writes n test particles with the layout, one iaea_write_particle each.
void write_per_particle(const std::string& name, const layout& l, int n) {
  const opening o = open_source(name, WRITE);
  ASSERT_EQ(o.result, 1000);
  set_extra_numbers(o.id, l.n_floats, l.n_longs);
  if (l.constant_index >= 0) {
    float value = l.constant;
    iaea_set_constant_variable(&o.id, &l.constant_index, &value);
  }
  if (l.history_long >= 0) {
    int32_t code = 1;
    iaea_set_type_extralong_variable(&o.id, &l.history_long, &code);
  }
  for (int i = 0; i < n; ++i) ASSERT_NE(put(o.id, i % 2, test_particle(i)), -1);
  quietly([&] { ASSERT_EQ(destroy(o.id), 1); });
}

// The columns of the first n test particles in the layout, as write_per_particle writes them.
columns test_columns(int n, const layout& l) {
  columns c(static_cast<std::size_t>(n), l.n_floats, l.n_longs);
  for (int i = 0; i < n; ++i) {
    const particle p = test_particle(i);
    c.history[i] = i % 2, c.type[i] = p.type, c.energy[i] = p.energy, c.weight[i] = p.weight;
    c.x[i] = p.x, c.y[i] = p.y, c.z[i] = p.z, c.u[i] = p.u, c.v[i] = p.v, c.w[i] = p.w;
    for (int k = 0; k < l.n_floats; ++k) c.floats[i * l.n_floats + k] = p.extra_floats[k];
    for (int k = 0; k < l.n_longs; ++k) c.longs[i * l.n_longs + k] = p.extra_longs[k];
  }
  return c;
}

// Whether the file `name` holds no more disk space than the blocks of its data and a few for
// the file system's map of them: not the rest of a mebibyte taken ahead of the writes.
bool holds_no_space_past_its_end(const std::string& name) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0 &&
         status.st_blocks * 512 <= (status.st_size + 4095) / 4096 * 4096 + 16 * 4096;
}

class PhspBulk : public source_table_test, public ::testing::WithParamInterface<layout> {};

// The columns hold what iaea_get_particle hands out, particle for particle, across the refills
// of the block; at the end of the file the bulk read stops where one call per particle does.
TEST_P(PhspBulk, ReadGivesWhatEachCallGives) {
  const layout l = GetParam();
  constexpr int N = 40000;
  write_per_particle("bulk", l, N);
  const opening by_call = open_source("bulk", READ);
  const opening by_bulk = open_source("bulk", READ);
  ASSERT_GE(by_bulk.id, 0);
  columns c(N + 1, l.n_floats, l.n_longs);
  int32_t stop = 7;
  ASSERT_EQ(capture_stderr(
                [&] { EXPECT_EQ(iaea_bulk::read_particles(by_bulk.id, N + 1, c.out(), stop), N); }),
            "\n ERROR: read_particle: Failed to read particle type\n");
  EXPECT_EQ(stop, -1);
  for (int i = 0; i < N; ++i) {
    particle p;
    const int32_t status = get(by_call.id, p);
    const particle q = c.at(i, l.n_floats, l.n_longs);
    ASSERT_EQ(c.history[i], status) << i;
    ASSERT_EQ(bit_pattern(q), bit_pattern(p)) << i;
  }
  EXPECT_EQ(statistics_bits(*iaea_bulk::source_header(by_bulk.id)),
            statistics_bits(*iaea_bulk::source_header(by_call.id)));
  quietly([&] {
    EXPECT_EQ(destroy(by_call.id), 1);
    EXPECT_EQ(destroy(by_bulk.id), 1);
  });
}

// Columns written in one go make the bytes of both files that one call per particle makes.
TEST_P(PhspBulk, WriteMakesTheFilesOfEachCall) {
  const layout l = GetParam();
  constexpr int N = 40000;
  write_per_particle("per_call", l, N);
  const columns c = test_columns(N, l);
  const opening o = open_source("in_one_go", WRITE);
  set_extra_numbers(o.id, l.n_floats, l.n_longs);
  if (l.constant_index >= 0) {
    float value = l.constant;
    iaea_set_constant_variable(&o.id, &l.constant_index, &value);
  }
  if (l.history_long >= 0) {
    int32_t code = 1;
    iaea_set_type_extralong_variable(&o.id, &l.history_long, &code);
  }
  // In two pieces, as the module writes chunks, with single calls between them.
  constexpr int SINGLE = 10;
  EXPECT_EQ(iaea_bulk::write_particles(o.id, N / 3, c.in(0, l.n_floats, l.n_longs)), N / 3);
  for (int i = N / 3; i < N / 3 + SINGLE; ++i) ASSERT_NE(put(o.id, i % 2, test_particle(i)), -1);
  EXPECT_EQ(iaea_bulk::write_particles(o.id, N - N / 3 - SINGLE,
                                       c.in(N / 3 + SINGLE, l.n_floats, l.n_longs)),
            N - N / 3 - SINGLE);
  EXPECT_EQ(iaea_bulk::particle_file_size(o.id),
            static_cast<int64_t>(read_file("per_call.IAEAphsp").size()));
  quietly([&] { ASSERT_EQ(destroy(o.id), 1); });
  EXPECT_EQ(read_file("in_one_go.IAEAheader"), read_file("per_call.IAEAheader"));
  EXPECT_EQ(read_file("in_one_go.IAEAphsp"), read_file("per_call.IAEAphsp"));
  // Disk space taken ahead of the writes is given back at the close.
  EXPECT_TRUE(holds_no_space_past_its_end("in_one_go.IAEAphsp"));
}

// Columns appended in one go to a phase space written before make the particle file of one
// call per particle, and the close gives back the space taken ahead past the records appended.
TEST_P(PhspBulk, AppendMakesTheFileOfEachCall) {
  const layout l = GetParam();
  constexpr int N = 40000, BEFORE = 1000;
  write_per_particle("per_call", l, N);
  write_per_particle("appended", l, BEFORE);
  const columns c = test_columns(N, l);
  const opening o = open_source("appended", APPEND);
  ASSERT_GE(o.result, 0);
  EXPECT_EQ(iaea_bulk::write_particles(o.id, N - BEFORE, c.in(BEFORE, l.n_floats, l.n_longs)),
            N - BEFORE);
  quietly([&] { ASSERT_EQ(destroy(o.id), 1); });
  EXPECT_EQ(read_file("appended.IAEAphsp"), read_file("per_call.IAEAphsp"));
  EXPECT_TRUE(holds_no_space_past_its_end("appended.IAEAphsp"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PhspBulk, ::testing::ValuesIn(LAYOUTS),
                         [](const ::testing::TestParamInfo<layout>& info) {
                           return std::string(info.param.name);
                         });

class PhspBulkEnds : public source_table_test {};

// A random layout for the random tests: constants, 0 to 10 extras of each kind, and at times an
// incremental history number. Gives the write source `id` that layout.
void set_random_layout(std::mt19937& random, int32_t id, int32_t& n_floats, int32_t& n_longs) {
  n_floats = static_cast<int32_t>(random() % 11);
  n_longs = static_cast<int32_t>(random() % 11);
  set_extra_numbers(id, n_floats, n_longs);
  for (int32_t k = 0; k < 7; ++k) {
    if (random() % 3 != 0) continue;
    float value = static_cast<float>(random() % 200) / 100.0f - 1.0f;
    iaea_set_constant_variable(&id, &k, &value);
  }
  if (n_longs > 0 && random() % 2 == 0) {
    int32_t index = static_cast<int32_t>(random() % static_cast<uint32_t>(n_longs));
    int32_t code = 1;
    iaea_set_type_extralong_variable(&id, &index, &code);
  }
  int64_t histories = 1000;
  iaea_set_total_original_particles(&id, &histories);
}

// Random bits as a float, and one time in eight a value at an edge: 0, -0, 1, -1, infinities,
// NaN.
float random_float(std::mt19937& random) {
  static constexpr uint32_t EDGES[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000,
                                       0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001};
  const uint32_t pick = static_cast<uint32_t>(random());
  const uint32_t bits = pick % 8 == 0 ? EDGES[(pick / 8) % 8] : static_cast<uint32_t>(random());
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Writes phase space `name` of a random layout whose particle file holds `n` records of random
// bytes. Returns the file's bytes; `n_floats` and `n_longs` are the layout's extras.
std::string write_random_records(std::mt19937& random, const std::string& name, int n,
                                 int32_t& n_floats, int32_t& n_longs) {
  const opening o = open_source(name, WRITE);
  EXPECT_EQ(o.result, 1000) << name;
  set_random_layout(random, o.id, n_floats, n_longs);
  const int32_t length = iaea_bulk::source_header(o.id)->record_length;
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
  std::string bytes(static_cast<std::size_t>(n) * static_cast<std::size_t>(length), '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  write_file(name + ".IAEAphsp", bytes);
  return bytes;
}

// Whole blocks of records are decoded and encoded eight records at a time where the processor has
// AVX2, and one field of one record at a time otherwise; the tests of this fixture run both.
class PhspBlockCodec : public PhspBulkEnds, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!vector_kernels::use_kernels(GetParam() ? vector_kernels::kernel_set::avx2
                                                : vector_kernels::kernel_set::scalar))
      GTEST_SKIP() << "the processor lacks AVX2";
  }
  void TearDown() override {
    vector_kernels::use_kernels(vector_kernels::default_kernels());  // back to the run's own choice
    PhspBulkEnds::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, PhspBlockCodec, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "EightRecordsAtATime" : "FieldByField";
                         });

// Columns of random values, random types and history statuses written in one go make the bytes
// of both files that one call per particle makes, in random layouts.
TEST_P(PhspBlockCodec, RandomColumnsWriteAsEachCallWritesThem) {
  std::mt19937 random(1220);
  constexpr int N = 3000;
  for (int trial = 0; trial < 40; ++trial) {
    const std::string by_call = "call_" + std::to_string(trial);
    const std::string by_bulk = "bulk_" + std::to_string(trial);
    const opening call = open_source(by_call, WRITE);
    const opening bulk = open_source(by_bulk, WRITE);
    ASSERT_EQ(bulk.result, 1000);
    std::mt19937 same_layout = random;
    int32_t n_floats = 0, n_longs = 0;
    set_random_layout(random, call.id, n_floats, n_longs);
    set_random_layout(same_layout, bulk.id, n_floats, n_longs);
    columns c(N, n_floats, n_longs);
    for (int i = 0; i < N; ++i) {
      particle p;
      // -1 is left out: it is also what a failed call leaves in the status.
      static constexpr int32_t HISTORIES[] = {-3, -2, 0, 0, 1, 2, 3};
      c.history[i] = HISTORIES[random() % 7];
      c.type[i] = p.type = static_cast<int32_t>(random() % 601) - 300;
      for (auto [column, value] : {std::pair{&c.energy, &p.energy},
                                   {&c.weight, &p.weight},
                                   {&c.x, &p.x},
                                   {&c.y, &p.y},
                                   {&c.z, &p.z},
                                   {&c.u, &p.u},
                                   {&c.v, &p.v},
                                   {&c.w, &p.w}})
        (*column)[i] = *value = random_float(random);
      // A negative energy is the writer's own mark of a new history; the callers give none.
      c.energy[i] = p.energy = std::fabs(p.energy);
      for (int k = 0; k < n_floats; ++k)
        c.floats[i * n_floats + k] = p.extra_floats[k] = random_float(random);
      for (int k = 0; k < n_longs; ++k)
        c.longs[i * n_longs + k] = p.extra_longs[k] = static_cast<int32_t>(random());
      ASSERT_EQ(put(call.id, c.history[i], p), c.history[i]);
    }
    EXPECT_EQ(iaea_bulk::write_particles(bulk.id, N, c.in(0, n_floats, n_longs)), N);
    quietly([&] {
      ASSERT_EQ(destroy(call.id), 1);
      ASSERT_EQ(destroy(bulk.id), 1);
    });
    EXPECT_TRUE(read_file(by_bulk + ".IAEAphsp") == read_file(by_call + ".IAEAphsp")) << trial;
    EXPECT_EQ(read_file(by_bulk + ".IAEAheader"), read_file(by_call + ".IAEAheader")) << trial;
  }
}

// The sources of a copy test over phase space `name`, which holds n records of random bytes of a
// random layout: the file read twice, once for calls of one particle and once for the bulk path,
// and write sources "by_call" and "copy" of its layout.
struct copy_trial {
  std::string bytes;  // of the particle file
  int32_t n_floats = 0, n_longs = 0;
  opening by_call_in{}, by_call{}, in{}, copy{};

  copy_trial(std::mt19937& random, const std::string& name, int n) {
    std::mt19937 same_layout = random;
    bytes = write_random_records(random, name, n, n_floats, n_longs);
    by_call_in = open_source(name, READ);
    by_call = open_source("by_call", WRITE);
    in = open_source(name, READ);
    copy = open_source("copy", WRITE);
    for (const opening* out : {&by_call, &copy}) {
      std::mt19937 layout = same_layout;
      set_random_layout(layout, out->id, n_floats, n_longs);
    }
  }
  // Destroys the four sources, writing the headers of the two written.
  void destroy_all() const {
    quietly([&] {
      for (int32_t id : {by_call_in.id, by_call.id, in.id, copy.id}) EXPECT_EQ(destroy(id), 1);
    });
  }
};

// Records of random bytes copied to a source of their layout go across byte for byte, and the
// copy's header (counts, statistics) is that of one get and one put per particle; a copy that
// stops at the start of a history stops before the first record that begins one.
TEST_P(PhspBlockCodec, RandomRecordsCopyAsTheyStand) {
  std::mt19937 random(2012);
  constexpr int N = 3000;
  for (int trial = 0; trial < 20; ++trial) {
    const copy_trial t(random, "in_" + std::to_string(trial), N);
    ASSERT_GE(t.copy.id, 0);
    for (int i = 0; i < N; ++i) {
      particle p;
      // An incremental history number of random bytes may be any int32.
      const int32_t status = get(t.by_call_in.id, p);
      ASSERT_EQ(put(t.by_call.id, status, p), status) << i;
    }
    int32_t stop = 7;
    // A first piece that stops where a history begins, then the rest.
    const int64_t first = copy_records(t.in.id, t.copy.id, N, true, stop);
    EXPECT_EQ(stop, 0);
    ASSERT_LT(first, N);
    const int64_t rest = copy_records(t.in.id, t.copy.id, N - first, false, stop);
    EXPECT_EQ(first + rest, N);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(statistics_bits(*iaea_bulk::source_header(t.copy.id)),
              statistics_bits(*iaea_bulk::source_header(t.by_call.id)))
        << trial;
    t.destroy_all();
    EXPECT_TRUE(read_file("copy.IAEAphsp") == t.bytes) << trial;
    EXPECT_EQ(read_file("copy.IAEAheader"), read_file("by_call.IAEAheader")) << trial;
    // The record at the stop begins a history; none before it does.
    const opening again = open_source("copy", READ);
    for (int64_t i = 0; i <= first; ++i) {
      particle p;
      const int32_t status = get(again.id, p);
      EXPECT_EQ(status > 0, i == first) << trial << " record " << i;
    }
    quietly([&] { destroy(again.id); });
  }
}

// Which records a selection test keeps: by their number, and of one type only when `only_type`
// is not 0. Runs of records kept and dropped alternate with single ones.
struct keep_rule {
  int32_t only_type;
  bool keeps(int64_t number, int32_t type) const {
    const bool by_number = (number / 97) % 3 != 0 || number % 5 == 0;
    return by_number && (only_type == 0 || type == only_type);
  }
  static void keep(const iaea_bulk::record_block* shown, uint8_t* keep, const void* context) {
    const iaea_bulk::record_block& b = *shown;
    for (int64_t i = 0; i < b.n; ++i)
      keep[i] = static_cast<const keep_rule*>(context)->keeps(b.first_number + i, b.type[i]);
  }
};

// A selection of random records carries the histories that the records left out begin to the
// next record kept, across calls too, and its header (counts, statistics) is that of one put per
// kept particle with the histories carried to it.
TEST_P(PhspBlockCodec, RandomRecordsSelectAsEachCallWouldWriteThem) {
  std::mt19937 random(2027);
  constexpr int N = 5000;
  for (int trial = 0; trial < 12; ++trial) {
    const copy_trial t(random, "in_" + std::to_string(trial), N);
    ASSERT_GE(t.copy.id, 0);
    const keep_rule rule{trial % 3 == 0 ? 1 : 0};
    const iaea_header_type& layout = *iaea_bulk::source_header(t.in.id);
    const bool numbered =
        std::count(layout.extralong_type, layout.extralong_type + t.n_longs, 1) > 0;
    int64_t carried = 0;
    for (int i = 0; i < N; ++i) {
      particle p;
      const int32_t status = get(t.by_call_in.id, p);
      if (status > 0) carried = std::min<int64_t>(carried + status, INT64_MAX / 2);
      if (!rule.keeps(i + 1, p.type)) continue;
      const int32_t histories =
          numbered ? static_cast<int32_t>(std::min<int64_t>(carried, INT32_MAX)) : carried > 0;
      ASSERT_EQ(put(t.by_call.id, histories, p), histories) << i;
      carried = 0;
    }
    int64_t copy_carried = 0, next = 1;
    int32_t stop = 7;
    const int64_t first =
        copy_selected(t.in.id, t.copy.id, 1234, keep_rule::keep, &rule, copy_carried, next, stop);
    EXPECT_EQ(first, 1234);
    const int64_t rest = copy_selected(t.in.id, t.copy.id, N - first, keep_rule::keep, &rule,
                                       copy_carried, next, stop);
    EXPECT_EQ(first + rest, N);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(next, N + 1);
    EXPECT_EQ(statistics_bits(*iaea_bulk::source_header(t.copy.id)),
              statistics_bits(*iaea_bulk::source_header(t.by_call.id)))
        << trial;
    t.destroy_all();
    EXPECT_EQ(read_file("copy.IAEAheader"), read_file("by_call.IAEAheader")) << trial;
  }
}

// A layout of the test of what a selection sees: its extra longs, a LATCH and at times an
// incremental history number among them, and a constant for at most one variable.
struct selection_layout {
  const char* name;
  int32_t n_longs;
  int32_t latch_long;
  int32_t history_long;    // -1: none
  int32_t constant_index;  // -1: every variable stored
  float constant;
};

void set_selection_layout(int32_t id, const selection_layout& l) {
  set_extra_numbers(id, 0, l.n_longs);
  int32_t latch_code = 2, history_code = 1;
  iaea_set_type_extralong_variable(&id, &l.latch_long, &latch_code);
  if (l.history_long >= 0) iaea_set_type_extralong_variable(&id, &l.history_long, &history_code);
  if (l.constant_index >= 0) {
    float value = l.constant;
    iaea_set_constant_variable(&id, &l.constant_index, &value);
  }
}

// What the blocks handed to a selection held, block after block, and whether they came in the
// order of the records.
struct seen_blocks {
  std::vector<float> w;
  std::vector<int32_t> extra_longs;
  int32_t n_extra_longs = -1;
  int64_t next_number = 1;
  bool in_order = true;

  // Takes the block and keeps every third record.
  static void keep(const iaea_bulk::record_block* shown, uint8_t* keep, const void* context) {
    const iaea_bulk::record_block& b = *shown;
    seen_blocks& seen = **static_cast<seen_blocks* const*>(context);
    seen.in_order = seen.in_order && b.first_number == seen.next_number &&
                    (seen.n_extra_longs < 0 || seen.n_extra_longs == b.n_extra_longs);
    seen.next_number = b.first_number + b.n;
    seen.n_extra_longs = b.n_extra_longs;
    seen.w.insert(seen.w.end(), b.w, b.w + b.n);
    seen.extra_longs.insert(seen.extra_longs.end(), b.extra_longs,
                            b.extra_longs + b.n * b.n_extra_longs);
    for (int64_t i = 0; i < b.n; ++i) keep[i] = (b.first_number + i) % 3 == 0;
  }
};

// The w and the extra longs that a selection is handed are those that one iaea_get_particle per
// particle hands out: w rebuilt from stored u and v, from a constant u or v that the records off
// the unit circle rescale on the way (across calls and refills of the buffer), or the constant
// itself; a LATCH among several extra longs.
TEST_P(PhspBlockCodec, SelectionSeesWAndExtraLongsAsEachCallHandsThemOut) {
  const selection_layout LAYOUTS_SEEN[] = {
      {"w_stored", 4, 2, 0, -1, 0.0f},
      {"u_constant", 3, 1, -1, 3, 0.6f},
      {"v_constant", 2, 0, -1, 4, -0.7f},
      {"w_constant", 1, 0, -1, 5, -1.0f},
  };
  std::mt19937 random(4242);
  std::uniform_real_distribution<float> cosine(-1.05f, 1.05f);
  // Enough records to refill the particle buffer at least once.
  constexpr int N = 40000;
  constexpr int FIRST_CALL = 12345;
  for (const selection_layout& l : LAYOUTS_SEEN) {
    const std::string name = std::string("seen_") + l.name;
    const opening out = open_source(name, WRITE);
    ASSERT_EQ(out.result, 1000) << l.name;
    set_selection_layout(out.id, l);
    for (int i = 0; i < N; ++i) {
      particle p;
      p.type = 1 + static_cast<int32_t>(random() % 5);
      p.energy = 1.0f + static_cast<float>(random() % 1000);
      p.weight = 1.0f;
      p.u = cosine(random);
      p.v = cosine(random);
      // A direction that is no number rescales a constant into a NaN for good: only where u and v
      // are both stored.
      if (l.constant_index < 0 && random() % 97 == 0) p.u = NAN;
      if (i % 101 == 0) p.u = 0.0f, p.v = -1.0f;
      p.w = random() % 2 == 0 ? -0.5f : 0.5f;  // only its sign is stored
      for (int k = 0; k < l.n_longs; ++k) p.extra_longs[k] = static_cast<int32_t>(random());
      const int32_t history = static_cast<int32_t>(random() % 2);
      ASSERT_EQ(put(out.id, history, p), history) << l.name << " " << i;
    }
    quietly([&] { ASSERT_EQ(destroy(out.id), 1); });
    const opening by_call = open_source(name, READ);
    const opening in = open_source(name, READ);
    const opening copy = open_source("seen_copy", WRITE);
    ASSERT_GE(copy.id, 0);
    set_selection_layout(copy.id, l);
    seen_blocks seen;
    seen_blocks* const context = &seen;
    int64_t carried = 0, next = 1;
    int32_t stop = 7;
    const int64_t first =
        copy_selected(in.id, copy.id, FIRST_CALL, seen_blocks::keep, &context, carried, next, stop);
    EXPECT_EQ(first, FIRST_CALL) << l.name;
    const int64_t rest =
        copy_selected(in.id, copy.id, N - first, seen_blocks::keep, &context, carried, next, stop);
    EXPECT_EQ(first + rest, N) << l.name;
    EXPECT_EQ(stop, 0) << l.name;
    EXPECT_TRUE(seen.in_order) << l.name;
    EXPECT_EQ(seen.n_extra_longs, l.n_longs) << l.name;
    ASSERT_EQ(seen.w.size(), static_cast<std::size_t>(N)) << l.name;
    ASSERT_EQ(seen.extra_longs.size(), static_cast<std::size_t>(N) * l.n_longs) << l.name;
    for (std::size_t i = 0; i < static_cast<std::size_t>(N); ++i) {
      particle p;
      get(by_call.id, p);
      ASSERT_EQ(direction_bits(seen.w[i]), direction_bits(p.w)) << l.name << " record " << i;
      for (int k = 0; k < l.n_longs; ++k)
        ASSERT_EQ(seen.extra_longs[i * l.n_longs + k], p.extra_longs[k])
            << l.name << " record " << i << " long " << k;
    }
    quietly([&] {
      for (int32_t id : {by_call.id, in.id, copy.id}) EXPECT_EQ(destroy(id), 1);
    });
  }
}

// Records are copied only between two sources of one layout: another layout, one source twice
// or an id without a source copies nothing and leaves both files as they were.
TEST_F(PhspBulkEnds, CopiesNeedTwoSourcesOfOneLayout) {
  write_per_particle("in", LAYOUTS[1], 10);
  const opening in = open_source("in", READ);
  const opening other = open_source("other", WRITE);  // the default layout, not LAYOUTS[1]'s
  struct refusal {
    const char* what;
    int32_t from, to;
    int32_t result;
  };
  const refusal refusals[] = {{"another layout", in.id, other.id, IAEA_COPY_NOT_A_PAIR},
                              {"one source twice", in.id, in.id, IAEA_COPY_NOT_A_PAIR},
                              {"no source", -1, other.id, IAEA_COPY_NO_SOURCE}};
  for (const refusal& r : refusals) {
    int32_t result = 7;
    EXPECT_EQ(copy_records(r.from, r.to, 10, false, result), 0) << r.what;
    EXPECT_EQ(result, r.result) << r.what;
  }
  particle p;
  EXPECT_EQ(get(in.id, p), 0);  // the first particle is still the next one
  EXPECT_EQ(bits_of(p.x), bits_of(test_particle(0).x));
  quietly([&] {
    EXPECT_EQ(destroy(in.id), 1);
    destroy(other.id);
  });
  EXPECT_EQ(read_file("other.IAEAphsp"), "");
}

// Records of random bytes in random layouts (constants, extras, an incremental history number,
// w rebuilt from a constant u or v): NaN and infinite values, -0, directions off the unit
// circle, type bytes of every value. The bulk read hands out the bits and keeps the statistics
// that one call per particle does.
TEST_P(PhspBlockCodec, RandomRecordsReadAsEachCallReadsThem) {
  std::mt19937 random(20261220);
  constexpr int N = 3000;
  for (int trial = 0; trial < 40; ++trial) {
    const std::string name = "random_" + std::to_string(trial);
    int32_t n_floats = 0, n_longs = 0;
    write_random_records(random, name, N, n_floats, n_longs);

    const opening by_call = open_source(name, READ);
    const opening by_bulk = open_source(name, READ);
    ASSERT_GE(by_bulk.id, 0) << name;
    columns c(N, n_floats, n_longs);
    int32_t stop = 7;
    ASSERT_EQ(iaea_bulk::read_particles(by_bulk.id, N, c.out(), stop), N) << name;
    for (int i = 0; i < N; ++i) {
      particle p;
      const int32_t status = get(by_call.id, p);
      const particle q = c.at(i, n_floats, n_longs);
      ASSERT_EQ(c.history[i], status) << name << " particle " << i;
      ASSERT_EQ(bit_pattern(q), bit_pattern(p)) << name << " particle " << i;
    }
    EXPECT_EQ(statistics_bits(*iaea_bulk::source_header(by_bulk.id)),
              statistics_bits(*iaea_bulk::source_header(by_call.id)))
        << name;
    quietly([&] {
      EXPECT_EQ(destroy(by_call.id), 1);
      EXPECT_EQ(destroy(by_bulk.id), 1);
    });
  }
}

// The record of a source as bits: the particle it holds and its history mark, the NaN of a
// direction cosine as any NaN (see direction_bits).
std::vector<uint32_t> record_bits(int32_t id) {
  const iaea_record_type& r = *p_iaea_record[id];
  std::vector<uint32_t> out{static_cast<uint32_t>(r.particle),
                            static_cast<uint32_t>(r.new_history)};
  for (float f : {r.energy, r.x, r.y, r.z, r.weight}) out.push_back(bits_of(f));
  for (float f : {r.u, r.v, r.w}) out.push_back(direction_bits(f));
  for (float f : r.extra_float) out.push_back(bits_of(f));
  for (int32_t l : r.extra_long) out.push_back(static_cast<uint32_t>(l));
  return out;
}

// Reads particles `from` to `to` (from 0) of two read sources of one phase space: `blocks` with
// calls straight after one another, and `single` with another operation after each call. Each
// pair of calls must hand out the same status and bits.
void read_in_blocks_and_singly(int32_t blocks, int32_t single, int from, int to,
                               const std::string& what) {
  for (int i = from; i < to; ++i) {
    particle p, q;
    const int32_t status = get(blocks, p);
    ASSERT_EQ(get(single, q), status) << what << " particle " << i;
    ASSERT_EQ(bit_pattern(p), bit_pattern(q)) << what << " particle " << i << ": " << p << " " << q;
    int64_t histories = 0;
    iaea_get_used_original_particles(&single, &histories);
  }
}

// Reads that follow one another and reads with another operation between each hand out alike:
// in random layouts and records, wherever the two stop (at the edges of blocks of 256 records
// too, and past them), the statistics, the count of histories read, the record and the next
// record agree.
TEST_P(PhspBlockCodec, ReadsInARowAndBetweenOtherOperationsAgree) {
  std::mt19937 random(1221);
  constexpr int N = 1500;
  static constexpr int STOPS[] = {1, 2, 3, 255, 256, 257, 258, 600, 1024, N};
  for (int trial = 0; trial < 30; ++trial) {
    const std::string name = "in_a_row_" + std::to_string(trial);
    int32_t n_floats = 0, n_longs = 0;
    write_random_records(random, name, N, n_floats, n_longs);
    const opening in_a_row = open_source(name, READ);
    const opening single = open_source(name, READ);
    ASSERT_GE(single.id, 0) << name;
    int next = 0;
    for (int stop : STOPS) {
      ASSERT_NO_FATAL_FAILURE(read_in_blocks_and_singly(in_a_row.id, single.id, next, stop, name));
      next = stop;
      // The record is looked at straight in the table, after an operation on each source.
      int64_t histories_in_a_row = -1, histories_single = -2;
      iaea_get_used_original_particles(&in_a_row.id, &histories_in_a_row);
      iaea_get_used_original_particles(&single.id, &histories_single);
      EXPECT_EQ(histories_in_a_row, histories_single) << name << " at " << stop;
      ASSERT_EQ(record_bits(in_a_row.id), record_bits(single.id)) << name << " at " << stop;
      ASSERT_EQ(statistics_bits(*iaea_bulk::source_header(in_a_row.id)),
                statistics_bits(*iaea_bulk::source_header(single.id)))
          << name << " at " << stop;
    }
    // At the end of the file both stop alike; a move then goes where it goes for either.
    particle p, q;
    capture_stderr([&] { EXPECT_EQ(get(in_a_row.id, p), get(single.id, q)) << name; });
    ASSERT_EQ(set_record(in_a_row.id, 300), set_record(single.id, 300)) << name;
    for (int i = 0; i < 10; ++i) {
      const int32_t status = get(in_a_row.id, p);
      ASSERT_EQ(get(single.id, q), status) << name;
      ASSERT_EQ(bit_pattern(p), bit_pattern(q)) << name;
    }
    ASSERT_EQ(set_record(in_a_row.id, 7), set_record(single.id, 7)) << name;
    for (int i = 0; i < 3; ++i) {
      const int32_t status = get(in_a_row.id, p);
      ASSERT_EQ(get(single.id, q), status) << name;
      ASSERT_EQ(bit_pattern(p), bit_pattern(q)) << name;
    }
    quietly([&] {
      EXPECT_EQ(destroy(in_a_row.id), 1);
      EXPECT_EQ(destroy(single.id), 1);
    });
  }
}

// Random bytes are seldom a direction, so the rebuilt w of a block is checked on directions of
// their own: on the unit circle, just inside and just outside it, the edges (1, 0), (-0, -1) and
// (0, 0), either sign of w, and stretches long enough for whole groups of eight; energies of 0
// stored as +0 and as -0 (a new history of energy 0), which start no history. Read in blocks
// (calls straight after one another), and one record per call (another operation between each),
// they give the same bits, statistics and count of histories.
TEST_P(PhspBlockCodec, DirectionsRebuildInBlocksAsOneRecordAtATime) {
  std::mt19937 random(777);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> near_one(0.999999, 1.000001);
  constexpr int N = 5000;
  std::vector<particle> particles(N);
  for (int i = 0; i < N; ++i) {
    particle& p = particles[static_cast<std::size_t>(i)];
    const double a = angle(random);
    const double r = i % 400 < 200 ? 1.0 : near_one(random);  // stretches on the circle
    p.type = 1 + i % 5;
    p.energy = i % 7 == 0 ? 0.0f : static_cast<float>(1 + i % 17);
    p.weight = 1.0f;
    p.u = static_cast<float>(r * std::cos(a));
    p.v = static_cast<float>(r * std::sin(a));
    p.w = random() % 2 == 0 ? -0.5f : 0.5f;  // only its sign is stored
  }
  struct edge {
    int first, step;
    float u, v;
  };
  for (const edge& e :
       {edge{0, 97, 1.0f, 0.0f}, edge{5, 89, -0.0f, -1.0f}, edge{11, 13, 0.0f, 0.0f}}) {
    for (int i = e.first; i < N; i += e.step) {
      particles[static_cast<std::size_t>(i)].u = e.u;
      particles[static_cast<std::size_t>(i)].v = e.v;
    }
  }
  phase_space_options options;
  for (int i = 0; i < N; ++i) options.histories.push_back(i % 3 == 0 ? 0 : 1);
  write_phase_space("directions", particles, N, options);
  const opening blocks = open_source("directions", READ);
  const opening single = open_source("directions", READ);
  ASSERT_GE(single.id, 0);
  ASSERT_NO_FATAL_FAILURE(read_in_blocks_and_singly(blocks.id, single.id, 0, N, "directions"));
  int64_t histories_blocks = -1, histories_single = -2;
  iaea_get_used_original_particles(&blocks.id, &histories_blocks);
  iaea_get_used_original_particles(&single.id, &histories_single);
  EXPECT_EQ(histories_blocks, histories_single);
  EXPECT_EQ(statistics_bits(*iaea_bulk::source_header(blocks.id)),
            statistics_bits(*iaea_bulk::source_header(single.id)));
  quietly([&] {
    EXPECT_EQ(destroy(blocks.id), 1);
    EXPECT_EQ(destroy(single.id), 1);
  });
}

// Bulk reads and single calls take turns on one source, and a move between them: each picks up
// where the other stopped.
TEST_F(PhspBulkEnds, BulkReadsAndSingleCallsTakeTurns) {
  constexpr int N = 50000;
  write_per_particle("turns", LAYOUTS[1], N);
  const opening reference = open_source("turns", READ);
  std::vector<particle> expected(N);
  for (particle& p : expected) ASSERT_GE(get(reference.id, p), 0);
  quietly([&] { EXPECT_EQ(destroy(reference.id), 1); });

  const opening o = open_source("turns", READ);
  const layout& l = LAYOUTS[1];
  int next = 0;
  auto bulk = [&](int n) {
    columns c(static_cast<std::size_t>(n), l.n_floats, l.n_longs);
    int32_t stop = 0;
    ASSERT_EQ(iaea_bulk::read_particles(o.id, n, c.out(), stop), n);
    for (int i = 0; i < n; ++i, ++next) {
      ASSERT_EQ(bits_of(c.x[i]), bits_of(expected[next].x)) << next;
      ASSERT_EQ(c.longs[i * l.n_longs + 2], expected[next].extra_longs[2]) << next;
    }
  };
  auto single = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      particle p;
      ASSERT_GE(get(o.id, p), 0);
      ASSERT_EQ(bit_pattern(p), bit_pattern(expected[next])) << next;
    }
  };
  single(3);
  bulk(30000);
  single(5);
  bulk(7);
  ASSERT_EQ(set_record(o.id, 40001), 0);
  next = 40000;
  bulk(9000);
  single(1000 - 1);
  bulk(1);
  EXPECT_EQ(next, N);
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

// A file cut inside a record: the whole records come out, then the record's own message; an id
// without a source gives nothing.
TEST_F(PhspBulkEnds, CutFileStopsWithTheRecordMessage) {
  write_per_particle("cut", LAYOUTS[0], 3);
  const std::string whole = read_file("cut.IAEAphsp");
  write_file("cut.IAEAphsp", whole.substr(0, whole.size() - 3));
  const opening o = open_source("cut", READ);
  columns c(3, 0, 1);
  int32_t stop = 0;
  EXPECT_EQ(
      capture_stderr([&] { EXPECT_EQ(iaea_bulk::read_particles(o.id, 3, c.out(), stop), 2); }),
      "\n ERROR: read_particle: Failed to read LONGS\n");
  EXPECT_EQ(stop, -1);
  EXPECT_EQ(c.x[1], test_particle(1).x);
  EXPECT_EQ(iaea_bulk::read_particles(-1, 3, c.out(), stop), 0);
  EXPECT_EQ(stop, -1);
  EXPECT_EQ(iaea_bulk::source_header(-1), nullptr);
  EXPECT_EQ(iaea_bulk::particle_file_size(30), -1);
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

// At the end of the file the bulk read reports as one call per particle does: -1 with the
// record's message, then -2 with the file rewound, then the first particles again.
// A buffered read reads the file once, for its first particle, and stops where the buffer's
// records run out: over more records than the buffer holds it takes several calls, and only the
// call that meets the cut record shows its message, as one call per particle would at it.
TEST_F(PhspBulkEnds, BufferedReadsReadTheFileOncePerCall) {
  constexpr int N = 40000;
  write_per_particle("cut", LAYOUTS[0], N);
  const std::string whole = read_file("cut.IAEAphsp");
  write_file("cut.IAEAphsp", whole.substr(0, whole.size() - 3));
  const opening o = open_source("cut", READ);
  columns c(N, 0, 1);
  int64_t done = 0;
  int calls = 0;
  for (;;) {
    int32_t stop = 0;
    int64_t got = 0;
    const std::string said = capture_stderr([&] {
      got = iaea_bulk::read_buffered_particles(o.id, N - done, c.out().from(done, 0, 1), stop);
    });
    ++calls;
    if (stop != 0) {
      EXPECT_EQ(stop, -1);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(said, "\n ERROR: read_particle: Failed to read LONGS\n");
      break;
    }
    ASSERT_GT(got, 0);
    EXPECT_EQ(said, "") << "call " << calls;
    done += got;
  }
  EXPECT_EQ(done, N - 1);
  EXPECT_GE(calls, 3);
  for (int i = 0; i < N - 1; ++i) {
    const particle p = test_particle(i);
    ASSERT_EQ(c.type[i], p.type) << i;
    ASSERT_EQ(c.energy[i], p.energy) << i;
    ASSERT_EQ(c.x[i], p.x) << i;
    ASSERT_EQ(c.longs[i], p.extra_longs[0]) << i;
  }
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

// A record whose incremental history number is -1 or -2 is handed out with that status, as
// iaea_get_particle hands it out, wherever it falls in a bulk read: first in a call or after.
TEST_F(PhspBulkEnds, NegativeHistoryNumbersAreHandedOutWhereverTheyFall) {
  constexpr int N = 30;
  const layout& l = LAYOUTS[4];
  write_per_particle("negative", l, N);
  std::string records = read_file("negative.IAEAphsp");
  const std::size_t length = records.size() / N;
  const std::size_t number_at = length - 4 * static_cast<std::size_t>(l.n_longs - l.history_long);
  for (const auto& [index, number] :
       std::vector<std::pair<int, int32_t>>{{0, -1}, {3, -1}, {7, -2}, {14, -1}, {15, -2}}) {
    std::memcpy(&records[length * index + number_at], &number, 4);
  }
  write_file("negative.IAEAphsp", records);

  std::vector<int32_t> by_call(N);
  {
    const opening o = open_source("negative", READ);
    for (int i = 0; i < N; ++i) {
      particle p;
      by_call[i] = get(o.id, p);
    }
    quietly([&] { destroy(o.id); });
  }
  ASSERT_EQ(by_call[0], -1);
  ASSERT_EQ(by_call[7], -2);
  for (const bool buffered : {false, true}) {
    const opening o = open_source("negative", READ);
    columns c(N, l.n_floats, l.n_longs);
    int64_t done = 0;
    while (done < N) {
      int32_t stop = 7;
      const auto out = c.out().from(done, l.n_floats, l.n_longs);
      const int64_t asked = std::min<int64_t>(7, N - done);
      const int64_t got = buffered ? iaea_bulk::read_buffered_particles(o.id, asked, out, stop)
                                   : iaea_bulk::read_particles(o.id, asked, out, stop);
      ASSERT_EQ(got, asked) << done;
      ASSERT_EQ(stop, 0) << done;
      done += got;
    }
    EXPECT_EQ(c.history, by_call) << buffered;
    quietly([&] { destroy(o.id); });
  }
}

TEST_F(PhspBulkEnds, EndOfFileThenRewindAsEachCallGives) {
  constexpr int N = 5;
  write_per_particle("ends", LAYOUTS[1], N);
  const layout& l = LAYOUTS[1];
  const opening o = open_source("ends", READ);
  columns c(N + 2, l.n_floats, l.n_longs);
  struct step {
    int64_t asked, given;
    int32_t stop;
    const char* message;
  };
  const step steps[] = {
      {N + 2, N, -1, "\n ERROR: read_particle: Failed to read particle type\n"},
      {3, 0, -2, ""},
      {2, 2, 0, ""},
  };
  for (const step& s : steps) {
    int32_t stop = 7;
    EXPECT_EQ(capture_stderr([&] {
                EXPECT_EQ(iaea_bulk::read_particles(o.id, s.asked, c.out(), stop), s.given);
              }),
              s.message)
        << s.asked;
    EXPECT_EQ(stop, s.stop) << s.asked;
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bits_of(c.x[i]), bits_of(test_particle(i).x)) << i;
    EXPECT_EQ(c.history[i], i % 2) << i;
  }
  int64_t histories = 0;
  iaea_get_used_original_particles(&o.id, &histories);
  EXPECT_EQ(histories, N / 2 + 1);  // the odd particles of the first pass and particle 1 again
  quietly([&] { EXPECT_EQ(destroy(o.id), 1); });
}

// A particle file on a full device: the bulk write stops at the particle where one call per
// particle stops, with the same message, and counts only the particles before it.
TEST_F(PhspBulkEnds, FullDeviceStopsTheWriteWhereEachCallStops) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  constexpr int N = 100000;
  const layout& l = LAYOUTS[0];
  columns c = test_columns(N, l);
  std::fill(c.history.begin(), c.history.end(), 1);  // each call below starts a history
  enum { BY_CALL, IN_BULK, WAYS };
  int64_t written[WAYS] = {}, counted[WAYS] = {-1, -1};
  std::string messages[WAYS];
  std::vector<uint64_t> statistics[WAYS];
  for (int way = BY_CALL; way < WAYS; ++way) {
    const std::string name = "full_" + std::to_string(way);
    ASSERT_EQ(symlink("/dev/full", (name + ".IAEAphsp").c_str()), 0);
    const opening o = open_source(name, WRITE);
    ASSERT_EQ(o.result, 1000);
    messages[way] = capture_stderr([&] {
      if (way == BY_CALL) {
        while (written[way] < N && put(o.id, 1, test_particle(static_cast<int>(written[way]))) == 1)
          ++written[way];
      } else {
        written[way] = iaea_bulk::write_particles(o.id, N, c.in(0, l.n_floats, l.n_longs));
      }
    });
    iaea_get_used_original_particles(&o.id, &counted[way]);
    statistics[way] = statistics_bits(*iaea_bulk::source_header(o.id));
    quietly([&] { destroy(o.id); });
  }
  EXPECT_LT(written[BY_CALL], N);
  EXPECT_EQ(counted[BY_CALL], written[BY_CALL]);
  EXPECT_EQ(messages[BY_CALL], "\n ERROR: write_particle: Failed to write FLOAT phsp data\n");
  EXPECT_EQ(written[IN_BULK], written[BY_CALL]);
  EXPECT_EQ(counted[IN_BULK], counted[BY_CALL]);
  EXPECT_EQ(statistics[IN_BULK], statistics[BY_CALL]);
  EXPECT_EQ(messages[IN_BULK], messages[BY_CALL]);
}

}  // namespace
