// Fuzz target: any bytes as an MCPL, EGS or TOPAS input converted whole into another format.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_io.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_table.h"

// The input: a byte that chooses the conversion, then the input's bytes.
//   bits 0-1  the input: 0 or 3 MCPL file, 1 EGS file, 2 TOPAS (a 16-bit little-endian length of
//             the header text, that many bytes of header, then the particle file)
//   bits 2-3  the output: IAEA, MCPL, EGS, TOPAS Binary
//   bit 4     strict
//   bit 5     ORIG_HISTORIES given
//   bits 6-7  the userflags convention of an MCPL output
namespace {

constexpr unsigned INPUT_BITS = 0x3, OUTPUT_SHIFT = 2, OUTPUT_BITS = 0x3;
constexpr unsigned STRICT_BIT = 1u << 4, HISTORIES_BIT = 1u << 5, USERFLAGS_SHIFT = 6;
constexpr unsigned EGS_INPUT = 1, TOPAS_INPUT = 2;
constexpr std::size_t LENGTH_BYTES = 2;
constexpr int64_t GIVEN_HISTORIES = 1000;
constexpr float PLANE_Z = 1.5f;  // the z of an EGS input
constexpr int64_t STEP = 37;     // particles per step: blocks end anywhere
constexpr int64_t MOST_STEPS = 100000;
constexpr int64_t REPORT_ROOM = 1 << 16;

std::string folder;

void write_bytes(const std::string& path, const uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && file_io::fwrite(data, 1, size, file) != size) std::abort();
  if (file_io::fclose(file) != 0) std::abort();
}

bool known_result(int32_t result) {
  return result == IAEA_CONVERT_DONE || result == IAEA_CONVERT_END ||
         result == IAEA_CONVERT_INPUT_REFUSED || result == IAEA_CONVERT_INPUT_UNREADABLE ||
         result == IAEA_CONVERT_BAD_ARGUMENT || result == IAEA_CONVERT_NO_FORMAT;
}

std::string message_of(const iaea_conversion* conversion) {
  std::vector<char> text(REPORT_ROOM);
  int64_t length = -1;
  int32_t result = -1;
  iaea_convert_last_message(conversion, text.data(), &REPORT_ROOM, &length, &result);
  if (result != IAEA_CONVERT_DONE) std::abort();
  return text.data();
}

// The report in both forms: a line per fact or "nothing lost", and one JSON object.
void check_report(const iaea_conversion* conversion) {
  std::vector<char> text(REPORT_ROOM);
  for (const int32_t form : {IAEA_REPORT_TEXT, IAEA_REPORT_JSON}) {
    int64_t length = -1;
    int32_t result = -1;
    iaea_convert_report(conversion, &form, text.data(), &REPORT_ROOM, &length, &result);
    if (result != IAEA_CONVERT_DONE || length <= 0) std::abort();
    const std::string report(text.data());
    if (form == IAEA_REPORT_TEXT && report.back() != '\n') std::abort();
    if (form == IAEA_REPORT_JSON && (report.front() != '{' || report.back() != '}')) std::abort();
  }
}

void convert(const std::string& in, const std::string& out, const iaea_convert_options& options) {
  iaea_conversion* conversion = nullptr;
  int32_t result = -1;
  iaea_convert_open(in.c_str(), out.c_str(), &options, &conversion, &result);
  if (result != IAEA_CONVERT_DONE) {
    if (conversion != nullptr || !known_result(result) || message_of(nullptr).empty()) std::abort();
    return;
  }
  int64_t steps = 0, taken = 0;
  do {
    int64_t done = -1;
    iaea_convert_step(conversion, &STEP, &done, &result);
    if (done < 0 || !known_result(result)) std::abort();
    taken += done;
  } while (result == IAEA_CONVERT_DONE && ++steps < MOST_STEPS);
  int64_t progress = -1, total = -2;
  iaea_convert_progress(conversion, &progress, &total);
  if (progress != taken || total < -1) std::abort();
  check_report(conversion);
  if (result == IAEA_CONVERT_END) {
    iaea_convert_finish(conversion, &result);
    if (result != IAEA_CONVERT_DONE) std::abort();  // the disk does not fill here
    check_report(conversion);
  } else if (result != IAEA_CONVERT_DONE && message_of(conversion).empty()) {
    std::abort();
  }
  iaea_convert_free(conversion);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/tmp/kardel-conversion-fuzz-XXXXXX";
  if (mkdtemp(made) == nullptr) std::abort();
  folder = made;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const uint8_t* const bytes = data + 1;
  const std::size_t n = size - 1;
  std::string in;
  switch (choice & INPUT_BITS) {
    case EGS_INPUT:
      in = folder + "/in.egsphsp1";
      write_bytes(in, bytes, n);
      break;
    case TOPAS_INPUT: {
      std::size_t header_size = n;
      const uint8_t* header = bytes;
      if (n >= LENGTH_BYTES) {
        const std::size_t declared = bytes[0] | static_cast<std::size_t>(bytes[1]) << 8;
        header = bytes + LENGTH_BYTES;
        header_size = std::min(declared, n - LENGTH_BYTES);
      }
      in = folder + "/in.phsp";
      write_bytes(folder + "/in.header", header, header_size);
      write_bytes(in, header + header_size,
                  static_cast<std::size_t>(bytes + n - header - header_size));
      break;
    }
    default:
      in = folder + "/in.mcpl";
      write_bytes(in, bytes, n);
      break;
  }
  iaea_convert_options options{};
  options.from_format = (choice & INPUT_BITS) == EGS_INPUT     ? IAEA_FORMAT_EGS
                        : (choice & INPUT_BITS) == TOPAS_INPUT ? IAEA_FORMAT_FROM_NAME
                                                               : IAEA_FORMAT_MCPL;
  options.z_given = 1;
  options.z = PLANE_Z;
  options.orig_histories = (choice & HISTORIES_BIT) != 0 ? GIVEN_HISTORIES : -1;
  options.userflags = static_cast<int32_t>(choice >> USERFLAGS_SHIFT);
  options.strict = (choice & STRICT_BIT) != 0 ? 1 : 0;
  static const char* const OUTPUTS[] = {"/out", "/out.mcpl", "/out.egsphsp1", "/out.phsp"};
  convert(in, folder + OUTPUTS[(choice >> OUTPUT_SHIFT) & OUTPUT_BITS], options);
  // Every source the conversion opened is closed again.
  for (int id = 0; id < MAX_NUM_SOURCES; ++id)
    if (__iaea_source_used[id] != 0) std::abort();
  return 0;
}
