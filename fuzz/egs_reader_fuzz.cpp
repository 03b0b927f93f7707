// Fuzz target: a byte choosing the block size, then any bytes as an EGSnrc file for the reader.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "egs_codec.h"

namespace {

std::string input_path, output_path;  // scratch files
constexpr int64_t MAX_BLOCK = 64;     // particles per read call: 1 to MAX_BLOCK
constexpr float PLANE_Z = 12.5f;

std::string file_bytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kardel-egs-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  input_path = std::string(folder) + "/in.egsphsp1";
  output_path = std::string(folder) + "/out.egsphsp1";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int64_t block = 1 + data[0] % MAX_BLOCK;
  std::FILE* file = std::fopen(input_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  egs_codec::reader reader;
  if (reader.open(input_path.c_str(), PLANE_Z) != egs_codec::EGS_DONE) {
    if (reader.message().empty()) std::abort();  // a refusal says why
    return 0;
  }
  const iaea_header_info& layout = reader.layout();
  if (layout.n_extra_long != 1 || layout.n_extra_float > 1 || layout.constant[IAEA_Z] != PLANE_Z)
    std::abort();
  egs_codec::writer writer;
  if (writer.create(output_path.c_str(), layout, layout.orig_histories) != egs_codec::EGS_DONE)
    std::abort();

  std::vector<int32_t> type(block), history(block), latch(block);
  std::vector<float> energy(block), weight(block), x(block), y(block), z(block), u(block), v(block),
      w(block), zlast(block);
  const iaea_columns columns{
      type.data(), energy.data(), weight.data(),  x.data(),     y.data(),     z.data(), u.data(),
      v.data(),    w.data(),      history.data(), zlast.data(), latch.data(), 0};
  bool nan_charged_energy = false;
  int64_t total = 0;
  for (;;) {
    int64_t got = -1;
    const int result = reader.read(block, columns, &got);
    if (got < 0 || got > block) std::abort();
    for (int64_t i = 0; i < got; ++i) {
      if (type[i] < IAEA_PHOTON || type[i] > IAEA_POSITRON) std::abort();
      if (energy[i] < 0.0f || weight[i] < 0.0f || z[i] != PLANE_Z) std::abort();
      if (history[i] != 0 && history[i] != 1) std::abort();
      if (std::fabs(w[i]) > 1.0f) std::abort();
      if (type[i] != IAEA_PHOTON && std::isnan(energy[i])) nan_charged_energy = true;
    }
    if (writer.write(got, columns) != egs_codec::EGS_DONE) std::abort();
    total += got;
    if (total > layout.n_particles) std::abort();
    if (result == egs_codec::EGS_DONE) continue;
    if (result == egs_codec::EGS_END) break;
    if (result != egs_codec::EGS_FAILED || reader.message().empty()) std::abort();
    break;  // the file changed under the reader: no more to check
  }
  if (writer.close() != egs_codec::EGS_DONE) std::abort();

  // What carried over whole comes back record for record, byte for byte.
  const egs_codec::egs_losses& losses = reader.losses();
  if (reader.header().byte_swapped || nan_charged_energy || losses.skipped_both_charge_bits > 0 ||
      losses.energy_below_rest_mass > 0 || total != layout.n_particles)
    return 0;
  const std::string in = file_bytes(input_path), out = file_bytes(output_path);
  const std::size_t record =
      layout.n_extra_float == 1 ? egs_codec::MODE2_RECORD_BYTES : egs_codec::MODE0_RECORD_BYTES;
  if (in.size() != out.size() || in.compare(record, std::string::npos, out, record) != 0)
    std::abort();
  return 0;
}
