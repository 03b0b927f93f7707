// Fuzz target: any bytes as an MCPL file (plain, and gzipped by the target), read to the end.
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mcpl_codec.h"

namespace {

std::string plain_path, gzipped_path;  // scratch files the inputs are written to
constexpr int64_t BLOCK = 37;          // particles per read: no divisor of the buffer's records
constexpr unsigned char GZIP_MAGIC_0 = 0x1f, GZIP_MAGIC_1 = 0x8b;

void write_bytes(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

// Opens and reads the file whole, checking what every read hands out.
void read_whole(const std::string& path) {
  mcpl_codec::reader reader;
  if (reader.open(path.c_str()) != mcpl_codec::MCPL_DONE) {
    if (reader.message().empty()) std::abort();
    return;
  }
  const iaea_header_info& layout = reader.layout();
  if (layout.n_extra_long < 0 || layout.n_extra_long > IAEA_NUM_EXTRA_LONG ||
      layout.n_extra_float != 0 || layout.n_particles < 0)
    std::abort();
  std::vector<int32_t> type(BLOCK), history(BLOCK);
  std::vector<float> energy(BLOCK), weight(BLOCK), x(BLOCK), y(BLOCK), z(BLOCK), u(BLOCK), v(BLOCK),
      w(BLOCK);
  std::vector<int32_t> longs(BLOCK * IAEA_NUM_EXTRA_LONG);
  const iaea_columns columns{
      type.data(), energy.data(), weight.data(),  x.data(), y.data(),     z.data(), u.data(),
      v.data(),    w.data(),      history.data(), nullptr,  longs.data(), 0};
  int64_t total = 0;
  while (true) {
    int64_t n_read = -1;
    const int32_t result = reader.read(BLOCK, columns, &n_read);
    if (n_read < 0 || n_read > BLOCK) std::abort();
    for (int64_t i = 0; i < n_read; ++i)
      if (type[i] < IAEA_PHOTON || type[i] > IAEA_PROTON || std::signbit(energy[i])) std::abort();
    total += n_read;
    if (total > layout.n_particles) std::abort();
    if (result == mcpl_codec::MCPL_DONE) continue;
    if (result == mcpl_codec::MCPL_FAILED && reader.message().empty()) std::abort();
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kardel-mcpl-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  plain_path = std::string(folder) + "/input.mcpl";
  gzipped_path = std::string(folder) + "/input.mcpl.gz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_bytes(plain_path, data, size);
  read_whole(plain_path);
  // The same bytes gzipped, unless they are gzipped already.
  if (size >= 2 && data[0] == GZIP_MAGIC_0 && data[1] == GZIP_MAGIC_1) return 0;
  gzFile packed = gzopen(gzipped_path.c_str(), "wb1");
  if (packed == nullptr) std::abort();
  if (size > 0 && gzwrite(packed, data, static_cast<unsigned>(size)) != static_cast<int>(size))
    std::abort();
  gzclose(packed);
  read_whole(gzipped_path);
  return 0;
}
