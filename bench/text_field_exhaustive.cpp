// Checks the float32 text field path against glibc's exact "%.15e" for every float32 bit pattern:
// each value alone, and eight at a time as format_text_fields writes them (with AVX2 where the
// processor has it, so both paths are checked in one run).
//
// Usage: text_field_exhaustive [FIRST LAST]   (bit patterns in hexadecimal, both included;
// default 0 FFFFFFFF). Uses every core; prints the number checked, the mismatches (the first few
// in full) and the wall time; exits 1 when any pattern differs.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text_field.h"

namespace {

// The field built from snprintf's correctly rounded digits, laid out independently of the
// formatter: the words, or the sign, mantissa and D exponent right-aligned in 24 columns.
void reference_field(char* out, double value) {
  char body[96];
  if (std::isnan(value)) {
    std::strcpy(body, "NaN");
  } else if (std::isinf(value)) {
    std::strcpy(body, value < 0 ? "-Infinity" : "Infinity");
  } else {
    char text[40];
    std::snprintf(text, sizeof text, "%.15e", std::fabs(value));
    const char* exponent = std::strchr(text, 'e') + 1;
    const bool three_digits = std::strlen(exponent) > 3;
    std::snprintf(body, sizeof body, "%s%.*s%s%s", std::signbit(value) ? "-" : "",
                  static_cast<int>(exponent - 1 - text), text, three_digits ? "" : "D", exponent);
  }
  const std::size_t length = std::strlen(body);
  std::memset(out, ' ', TEXT_FIELD_WIDTH - length);
  std::memcpy(out + TEXT_FIELD_WIDTH - length, body, length);
}

constexpr uint64_t BLOCK = uint64_t{1} << 20;
constexpr int SHOWN_MISMATCHES = 20;

}  // namespace

int main(int argc, char** argv) {
  uint64_t first = 0;
  uint64_t last = 0xFFFFFFFFu;
  if (argc == 3) {
    first = std::strtoull(argv[1], nullptr, 16);
    last = std::strtoull(argv[2], nullptr, 16);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [FIRST LAST]  (hexadecimal bit patterns)\n", argv[0]);
    return 2;
  }
  if (last > 0xFFFFFFFFu || first > last) {
    std::fprintf(stderr, "bit patterns run from 0 to FFFFFFFF, FIRST <= LAST\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  std::atomic<uint64_t> next_block{first};
  std::atomic<uint64_t> checked{0};
  std::atomic<uint64_t> mismatches{0};
  std::mutex report_lock;
  int shown = 0;

  auto work = [&] {
    char single[TEXT_FIELD_WIDTH];
    char eight[8 * TEXT_FIELD_WIDTH];
    char expected[TEXT_FIELD_WIDTH];
    uint64_t local_checked = 0;
    uint64_t local_mismatches = 0;
    auto compare = [&](const char* got, uint32_t bits, const char* path) {
      if (std::memcmp(got, expected, TEXT_FIELD_WIDTH) == 0) return;
      ++local_mismatches;
      std::lock_guard<std::mutex> hold(report_lock);
      if (shown < SHOWN_MISMATCHES) {
        ++shown;
        std::printf("mismatch %08" PRIX32 " (%s): '%.24s' expected '%.24s'\n", bits, path, got,
                    expected);
      }
    };
    for (;;) {
      const uint64_t begin = next_block.fetch_add(BLOCK);
      if (begin > last) break;
      const uint64_t end = begin + BLOCK - 1 < last ? begin + BLOCK - 1 : last;
      for (uint64_t group = begin; group <= end; group += 8) {
        const std::size_t count =
            end - group + 1 < 8 ? static_cast<std::size_t>(end - group + 1) : 8;
        float values[8];
        for (std::size_t k = 0; k < count; ++k) {
          const uint32_t bits = static_cast<uint32_t>(group + k);
          std::memcpy(&values[k], &bits, sizeof values[k]);
        }
        if (count == 8) format_text_fields(eight, values, 8);
        for (std::size_t k = 0; k < count; ++k) {
          const uint32_t bits = static_cast<uint32_t>(group + k);
          format_text_field(single, values[k]);
          reference_field(expected, static_cast<double>(values[k]));
          ++local_checked;
          compare(single, bits, "one value");
          if (count == 8) compare(eight + k * TEXT_FIELD_WIDTH, bits, "eight at a time");
        }
      }
    }
    checked += local_checked;
    mismatches += local_mismatches;
  };

  unsigned threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("checked %" PRIu64 " float32 bit patterns (%08" PRIX64 " to %08" PRIX64 "), %" PRIu64
              " mismatches, %u threads, %.1f s\n",
              checked.load(), first, last, mismatches.load(), threads, seconds);
  return mismatches.load() == 0 ? 0 : 1;
}
