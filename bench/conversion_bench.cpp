// Times of the conversion calls, IAEA to MCPL, EGS and TOPAS Binary and back, beside copying the
// same files' bytes.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_phase_space.h"
#include "file_io.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_header.h"
#include "particle_columns.h"

namespace {

constexpr int64_t DEFAULT_PARTICLES = 10000000;
constexpr int64_t STEP_PARTICLES = int64_t{1} << 20;
constexpr std::size_t COPY_BUFFER_BYTES = std::size_t{4} << 20;
constexpr float BENCH_PLANE_Z = 80.0f;  // the z of every particle of the bench phase space

// KARDEL_BENCH_PARTICLES, or DEFAULT_PARTICLES.
int64_t particle_count() {
  const char* text = std::getenv("KARDEL_BENCH_PARTICLES");
  if (text == nullptr || *text == '\0') return DEFAULT_PARTICLES;
  const long long n = std::strtoll(text, nullptr, 10);
  return n > 0 ? n : DEFAULT_PARTICLES;
}

const std::string& iaea_base() {
  static const std::string base = write_bench_phase_space("bench", particle_count());
  return base;
}

std::string folder() { return iaea_base().substr(0, iaea_base().rfind('/') + 1); }

// Converts in into out whole; aborts on a failure.
void convert(const std::string& in, const std::string& out, bool z_given) {
  iaea_convert_options options{};
  options.orig_histories = -1;
  options.z_given = z_given ? 1 : 0;
  options.z = BENCH_PLANE_Z;
  iaea_conversion* conversion = nullptr;
  int32_t result = -1;
  iaea_convert_open(in.c_str(), out.c_str(), &options, &conversion, &result);
  if (result != IAEA_CONVERT_DONE) std::abort();
  int64_t done = 0;
  do iaea_convert_step(conversion, &STEP_PARTICLES, &done, &result);
  while (result == IAEA_CONVERT_DONE);
  if (result != IAEA_CONVERT_END) std::abort();
  iaea_convert_finish(conversion, &result);
  if (result != IAEA_CONVERT_DONE) std::abort();
  iaea_convert_free(conversion);
}

// The file `name` of the folder made by converting the IAEA phase space once.
const std::string& converted(const std::string& name) {
  static std::vector<std::pair<std::string, std::string>> made;
  for (const auto& entry : made)
    if (entry.first == name) return entry.second;
  const std::string path = folder() + name;
  convert(iaea_base(), path, false);
  made.emplace_back(name, path);
  return made.back().second;
}

int64_t file_bytes(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

// Copies file `from` into `to`: the bytes a conversion reads and writes, without converting.
void copy_file(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (in == nullptr || out == nullptr) std::abort();
  std::vector<char> buffer(COPY_BUFFER_BYTES);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
    if (file_io::fwrite(buffer.data(), 1, got, out) != got) std::abort();
  std::fclose(in);  // a file read: nothing to lose at its close
  if (file_io::fclose(out) != 0) std::abort();
}

void report(benchmark::State& state, int64_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * particle_count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void BM_iaea_to(benchmark::State& state, const char* name, bool z_given) {
  const std::string out = folder() + "out-" + name;
  for (auto _ : state) convert(iaea_base(), out, z_given);
  report(state, file_bytes(iaea_base() + ".IAEAphsp"));
}

void BM_back_to_iaea(benchmark::State& state, const char* name, bool z_given) {
  const std::string& in = converted(name);
  // A new IAEA phase space, as every output here is a new file: the name without its dots.
  std::string out = folder() + "back-" + name;
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(folder().size()), out.end(), '.', '_');
  for (auto _ : state) convert(in, out, z_given);
  report(state, file_bytes(out + ".IAEAphsp"));
}

// Reading the file a conversion reads, and writing as many bytes as it writes.
void BM_copy(benchmark::State& state, const char* name) {
  const std::string from = name[0] == '\0' ? iaea_base() + ".IAEAphsp" : converted(name);
  // A file of its own, new like each conversion's output.
  const std::string to = folder() + "copy-" + (name[0] == '\0' ? "iaea" : name);
  for (auto _ : state) copy_file(from, to);
  report(state, file_bytes(from));
}

// Reading the converted file into columns through the foreign reader, as the Python module's
// read() of such a file does.
void BM_read_foreign(benchmark::State& state, const char* name, bool z_given) {
  const std::string& in = converted(name);
  iaea_convert_options options{};
  options.orig_histories = -1;
  options.z_given = z_given ? 1 : 0;
  options.z = BENCH_PLANE_Z;
  for (auto _ : state) {
    iaea_foreign_input* input = nullptr;
    int32_t result = -1;
    iaea_foreign_open(in.c_str(), &options, &input, &result);
    if (result != IAEA_CONVERT_DONE) std::abort();
    iaea_header_info layout{};
    iaea_foreign_layout(input, &layout, &result);
    particle_columns block(STEP_PARTICLES, layout.n_extra_float, layout.n_extra_long);
    const iaea_columns columns = block.view();
    int64_t got = 0;
    do iaea_foreign_read(input, &STEP_PARTICLES, &columns, &got, &result);
    while (result == IAEA_CONVERT_DONE);
    if (result != IAEA_CONVERT_END) std::abort();
    iaea_foreign_free(input);
  }
  report(state, file_bytes(in));
}

constexpr const char* MCPL = "m.mcpl";
constexpr const char* EGS = "e.egsphsp1";
constexpr const char* TOPAS = "t.phsp";  // and t.header

void register_all() {
  const char* IAEA_PARTICLES = "";
  struct target {
    const char* label;
    const char* name;
    bool z_back;
  };
  const target targets[] = {
      {"mcpl", MCPL, false}, {"egs", EGS, true}, {"topas_binary", TOPAS, false}};
  for (const target& t : targets) {
    benchmark::RegisterBenchmark((std::string("iaea_to_") + t.label).c_str(), BM_iaea_to, t.name,
                                 false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string(t.label) + "_to_iaea").c_str(), BM_back_to_iaea,
                                 t.name, t.z_back)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("read_") + t.label).c_str(), BM_read_foreign, t.name,
                                 t.z_back)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("copy_") + t.label).c_str(), BM_copy, t.name)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("copy_iaea", BM_copy, IAEA_PARTICLES)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

const bool registered = (register_all(), true);

}  // namespace
