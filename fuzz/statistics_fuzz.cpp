// Fuzz target: the statistics calls on particles of any values (NaN, infinities, negative
// weights, huge history statuses), taken in two splits into blocks: both must give the same
// reports, every call must succeed, and the JSON must hold no number that JSON has not.
//
// Input: byte 0 the bins less 1, bytes 1 and 2 the block sizes of the two splits less 1, byte 3
// the original histories (255 for none), then 27 bytes per particle: type (a byte modulo 7; one
// outside 1 to 5 is left out), history status (signed, times 2^24 above 100), keep, and the bits
// of energy, weight, x, y, z and w.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_statistics.h"

namespace {

constexpr std::size_t HEAD = 4, PARTICLE = 27;

struct particles {
  std::vector<int32_t> type, history;
  std::vector<float> energy, weight, x, y, z, w;
  std::vector<uint8_t> keep;
};

float float_at(const uint8_t* bytes) {
  float value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string report(const iaea_statistics* s, int32_t form, int64_t orig) {
  std::vector<char> text(1 << 16);
  const int64_t capacity = static_cast<int64_t>(text.size());
  int64_t length = 0;
  int32_t result = -7;
  iaea_statistics_report(s, &form, &orig, text.data(), &capacity, &length, &result);
  if (result != IAEA_STATISTICS_DONE || length < 0 || length >= capacity) std::abort();
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// Both passes in blocks of `block`; the reports in both forms.
std::string run(particles& p, int64_t bins, int64_t block, int64_t orig) {
  iaea_statistics* s = nullptr;
  int32_t result = -7;
  iaea_statistics_new(&bins, &s, &result);
  if (result != IAEA_STATISTICS_DONE || s == nullptr) std::abort();
  const int64_t n = static_cast<int64_t>(p.type.size());
  std::string before;
  for (const int32_t pass : {IAEA_STATISTICS_FIRST_PASS, IAEA_STATISTICS_SECOND_PASS}) {
    for (int64_t from = 0; from < n; from += block) {
      const int64_t count = std::min(block, n - from);
      iaea_columns c{};
      c.type = p.type.data() + from;
      c.history = p.history.data() + from;
      c.energy = p.energy.data() + from;
      c.weight = p.weight.data() + from;
      c.x = p.x.data() + from;
      c.y = p.y.data() + from;
      c.z = p.z.data() + from;
      c.w = p.w.data() + from;
      iaea_statistics_add(s, &pass, &c, &count, p.keep.data() + from, &result);
      if (result != IAEA_STATISTICS_DONE) std::abort();
    }
    // Between the passes the report has no spreads, and a text for every group.
    if (pass == IAEA_STATISTICS_FIRST_PASS) before = report(s, IAEA_REPORT_TEXT, orig);
  }
  const std::string json = report(s, IAEA_REPORT_JSON, orig);
  const std::string text = report(s, IAEA_REPORT_TEXT, orig);
  iaea_statistics_free(s);
  if (json.empty() || json.front() != '{' || json.back() != '}') std::abort();
  for (const char* word : {"nan", "inf", "NaN", "Inf"})
    if (json.find(word) != std::string::npos) std::abort();
  if (text.empty() || text.back() != '\n' || before.empty() || before.back() != '\n') std::abort();
  return json + text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEAD) return 0;
  const int64_t bins = data[0] + 1;
  const int64_t blocks[] = {data[1] + 1, data[2] + 1};
  const int64_t orig = data[3] == 255 ? -1 : data[3];
  particles p;
  for (const uint8_t* at = data + HEAD; at + PARTICLE <= data + size; at += PARTICLE) {
    const int32_t type = at[0] % 7;
    const int32_t status = static_cast<int8_t>(at[1]);
    p.type.push_back(type);
    p.history.push_back(status > 100 ? status * (1 << 24) : status);
    p.keep.push_back(type >= IAEA_PHOTON && type <= IAEA_PROTON ? at[2] & 1 : 0);
    for (auto [column, k] :
         {std::pair{&p.energy, 0}, {&p.weight, 1}, {&p.x, 2}, {&p.y, 3}, {&p.z, 4}, {&p.w, 5}})
      column->push_back(float_at(at + 3 + 4 * k));
  }
  if (run(p, bins, blocks[0], orig) != run(p, bins, blocks[1], orig)) std::abort();
  return 0;
}
