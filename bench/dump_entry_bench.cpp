// Micro-benchmarks of one dump entry: the text line formatter, the binary packers, and write_entry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dump_entries.h"
#include "dump_file.h"

namespace {

// Times the step from one particle entry to dump bytes at two levels: formatters and packers
// filling a local buffer, and a dump_file writing to /dev/null. The benchmarks draw on two
// particle sets, one of 1,024 entries and one of 262,144, each built on first use and then shared.
// Sets, columns and files are made ready before the timed loop, which walks its set with a
// wrapping index. Items count entries in each benchmark, so rates compare even where one iteration
// handles a whole block.
constexpr std::size_t ENTRY_COUNT = 1024;
// Enough entries that no branch predictor learns their sequence, as in a real file.
constexpr std::size_t UNREPEATED_ENTRY_COUNT = std::size_t{1} << 18;

// Particles like a phase space's: the three codes, positions, cosines, energies, unit weights.
std::vector<entry> make_particles(std::size_t count) {
  // The fixed seed gives repeated runs the same particles, so their timings can be compared.
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> position(-50.0f, 50.0f);
  std::uniform_real_distribution<float> cosine(-1.0f, 1.0f);
  std::uniform_real_distribution<float> energy(0.01f, 20.0f);
  const int32_t codes[] = {22, 11, -11};
  std::vector<entry> v;
  for (std::size_t i = 0; i < count; ++i) {
    // Both cosines are drawn ahead of the push because v is made from them: u = 0.8 and w = -0.2
    // give v = 0.3. Half the sum stays within [-1, 1], but the three are not normalised to a unit
    // direction.
    const float u = cosine(generator);
    const float w = cosine(generator);
    v.push_back({codes[i % 3],
                 {position(generator), position(generator), 80.0f, u, 0.5f * (u + w), w,
                  energy(generator), 1.0f}});
  }
  return v;
}

// The local static is filled on the first call only, and the reference stays valid until the
// program exits. Callers fetch it before their loop, so the filling is not timed.
const std::vector<entry>& particles() {
  static const std::vector<entry> entries = make_particles(ENTRY_COUNT);
  return entries;
}

const std::vector<entry>& unrepeated_particles() {
  static const std::vector<entry> entries = make_particles(UNREPEATED_ENTRY_COUNT);
  return entries;
}

// The count comes from the vector, so one body serves both sets. The set must not be empty, since
// the index is taken modulo its size.
void text_lines(benchmark::State& state, const std::vector<entry>& entries) {
  char out[TEXT_LINE_BYTES];
  const std::size_t count = entries.size();
  std::size_t i = 0;
  for (auto _ : state) {
    const entry& e = entries[i++ % count];
    format_text_line(out, e.code, e.values);
    // Nothing reads the buffer, so the compiler could drop the formatting. This exposes its
    // address, and the clobber after it forces the stores out to memory in each iteration.
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT_LINE_BYTES));
}

void BM_text_line(benchmark::State& state) { text_lines(state, particles()); }
// Differs from BM_text_line only in walking 256 times as many entries, which also touches more
// memory, so the gap between the two is not purely branch prediction.
void BM_text_line_unrepeated(benchmark::State& state) { text_lines(state, unrepeated_particles()); }

// Text lines of values taken from columns, each value reaching the formatter just stored on its
// own.
void BM_text_line_from_columns(benchmark::State& state) {
  const std::vector<entry>& entries = unrepeated_particles();
  const std::size_t count = entries.size();
  // Splitting the entries into columns happens once, outside the timing.
  const entry_columns c(entries);
  char out[TEXT_LINE_BYTES];
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % count;
    // Gathering the eight values is timed on purpose: a formatter that loads several at once may
    // have to wait for these separate small stores.
    const dump_values values{c.x[k], c.y[k], c.z[k],      c.u[k],
                             c.v[k], c.w[k], c.energy[k], c.weight[k]};
    format_text_line(out, c.code[k], values);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT_LINE_BYTES));
}

void BM_record_entry(benchmark::State& state) {
  const std::vector<entry>& entries = particles();
  unsigned char out[RECORD_BYTES];
  std::size_t i = 0;
  for (auto _ : state) {
    // The constant must equal the size of the set behind particles(); a larger one would index
    // past its end.
    const entry& e = entries[i++ % ENTRY_COUNT];
    pack_record_entry(out, e.code, e.values);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RECORD_BYTES));
}

void BM_stream_entry(benchmark::State& state) {
  const std::vector<entry>& entries = particles();
  unsigned char out[STREAM_ENTRY_BYTES];
  std::size_t i = 0;
  for (auto _ : state) {
    const entry& e = entries[i++ % ENTRY_COUNT];
    pack_stream_entry(out, e.code, e.values);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * STREAM_ENTRY_BYTES));
}

// The whole entry on its way out: buffer, and a write to /dev/null whenever 8192 bytes are full.
void BM_write_entry_dev_null(benchmark::State& state) {
  // The benchmark argument is the enumerator registered at the end of the file, passed as an
  // integer and cast back here.
  const dump_encoding encoding = static_cast<dump_encoding>(state.range(0));
  const std::vector<entry>& entries = particles();
  dump_file dump;
  if (dump.open("/dev/null", encoding) != 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const entry& e = entries[i++ % ENTRY_COUNT];
    // A call that triggers a write costs more than one that only fills the buffer, so the reported
    // time is an average over both.
    if (dump.write_entry(e.code, e.values) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  // Closing comes after the loop, so its cost stays out of the timing; a failed write also passes
  // through here.
  dump.close();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump_entry_bytes(encoding)));
}

// Entries from columns on their way out, a block of 4096 at a time as the converter hands them
// over (write_entries), to /dev/null.
void BM_write_entries_dev_null(benchmark::State& state) {
  const dump_encoding encoding = static_cast<dump_encoding>(state.range(0));
  const std::vector<entry>& entries = unrepeated_particles();
  const entry_columns c(entries);
  constexpr int64_t BLOCK = 4096;
  // 262,144 / 4,096 gives 64 full blocks with no remainder. A set smaller than one block would
  // give 0 and break the modulo below.
  const auto blocks = static_cast<int64_t>(entries.size()) / BLOCK;
  dump_file dump;
  if (dump.open("/dev/null", encoding) != 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  int64_t i = 0;
  for (auto _ : state) {
    // Iteration 65 wraps to block 1 and covers 4096 up to 8192. The last block starts at 258,048
    // and ends at 262,144, exactly the set's size.
    const int64_t first = (i++ % blocks) * BLOCK;
    if (dump.write_entries(c.columns(), first, first + BLOCK) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  dump.close();
  // One iteration writes 4,096 entries, so the time per iteration is per block, while items and
  // bytes are scaled back to entries.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BLOCK);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK *
                          static_cast<int64_t>(dump_entry_bytes(encoding)));
}

}  // namespace

BENCHMARK(BM_text_line);
BENCHMARK(BM_text_line_unrepeated);
BENCHMARK(BM_text_line_from_columns);
BENCHMARK(BM_record_entry);
BENCHMARK(BM_stream_entry);
BENCHMARK(BM_write_entry_dev_null)
    ->Arg(static_cast<int>(dump_encoding::text))
    ->Arg(static_cast<int>(dump_encoding::record))
    ->Arg(static_cast<int>(dump_encoding::stream))
    ->ArgName("encoding");
BENCHMARK(BM_write_entries_dev_null)
    ->Arg(static_cast<int>(dump_encoding::text))
    ->Arg(static_cast<int>(dump_encoding::record))
    ->Arg(static_cast<int>(dump_encoding::stream))
    ->ArgName("encoding");
