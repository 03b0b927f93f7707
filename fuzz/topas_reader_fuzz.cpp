// Fuzz target: any bytes as a TOPAS header and particle file, read through the TOPAS reader.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "topas_codec.h"

// The input: a 16-bit little-endian length of the header text, that many bytes of header, and
// the particle file after it (a shorter input is all header, with an empty particle file).
namespace {

constexpr std::size_t LENGTH_BYTES = 2;
constexpr int64_t BLOCK = 7;  // particles per read: small, so that blocks end anywhere
constexpr int64_t MAX_READS = 100000;

std::string header_path, particles_path;

void write_bytes(const std::string& path, const uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kardel-topas-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  header_path = std::string(folder) + "/p.header";
  particles_path = std::string(folder) + "/p.phsp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* const end = data + size;
  const uint8_t* header = data;
  std::size_t header_size = size;
  if (size >= LENGTH_BYTES) {
    const std::size_t declared = data[0] | static_cast<std::size_t>(data[1]) << 8;
    header = data + LENGTH_BYTES;
    header_size = std::min(declared, size - LENGTH_BYTES);
  }
  const uint8_t* const particles = header + header_size;
  write_bytes(header_path, header, header_size);
  write_bytes(particles_path, particles, static_cast<std::size_t>(end - particles));

  topas_codec::reader reader;
  const int32_t opened = reader.open(header_path, particles_path);
  if (opened != topas_codec::DONE) {
    if (opened != topas_codec::FAILED || reader.message().empty()) std::abort();
    return 0;
  }
  const iaea_header_info& layout = reader.layout();
  const int n_long = layout.n_extra_long;
  if (n_long < 0 || n_long > 1 || layout.n_particles < 0) std::abort();
  std::vector<int32_t> type(BLOCK), history(BLOCK), longs(BLOCK * n_long);
  std::vector<float> values[9];
  for (auto& column : values) column.resize(BLOCK);
  const iaea_columns columns{type.data(),
                             values[0].data(),
                             values[1].data(),
                             values[2].data(),
                             values[3].data(),
                             values[4].data(),
                             values[5].data(),
                             values[6].data(),
                             values[7].data(),
                             history.data(),
                             nullptr,
                             n_long > 0 ? longs.data() : nullptr,
                             0};
  int64_t total = 0;
  for (int64_t reads = 0; reads < MAX_READS; ++reads) {
    int64_t n_read = -1;
    const int32_t result = reader.read(BLOCK, columns, &n_read);
    if (n_read < 0 || n_read > BLOCK) std::abort();
    for (int64_t i = 0; i < n_read; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (type[k] < IAEA_PHOTON || type[k] > IAEA_PROTON) std::abort();
      if (values[0][k] < 0.0f) std::abort();  // the energy
      if (history[k] < 0 || (n_long == 0 && history[k] > 1)) std::abort();
      if (n_long > 0 && longs[k] != history[k]) std::abort();
    }
    total += n_read;
    if (result == topas_codec::FAILED) std::abort();  // the opening read every record once
    if (result == topas_codec::END) break;
  }
  // The first pass at the opening counted what the reads hand out.
  if (total != layout.n_particles) std::abort();
  return 0;
}
