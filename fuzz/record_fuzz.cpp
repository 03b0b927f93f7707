// Fuzz target: particle records under a random layout. The first three bytes choose the layout
// (stored-variable flags, extra floats, extra longs); the rest is the particle file. A second
// reader takes the same file through a small read-ahead buffer and must see the same records.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "iaea_record.h"

namespace {

// A zero-filled record with the layout the first three bytes choose.
std::unique_ptr<iaea_record_type> make_record(const uint8_t* data) {
  auto record = std::make_unique<iaea_record_type>();
  int32_t* flags[] = {&record->x_stored,     &record->y_stored, &record->z_stored,
                      &record->u_stored,     &record->v_stored, &record->w_stored,
                      &record->weight_stored};
  for (int k = 0; k < 7; ++k) *flags[k] = (data[0] >> k) & 1;
  record->n_extra_float = static_cast<int16_t>(data[1] % (NUM_EXTRA_FLOAT + 1));
  record->n_extra_long = static_cast<int16_t>(data[2] % (NUM_EXTRA_LONG + 1));
  return record;
}

// A scratch file holding `size` bytes, positioned at its start; null when none can be made.
std::FILE* scratch_file(const uint8_t* data, size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(data, 1, size, file);
  std::rewind(file);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  auto record = make_record(data);
  auto buffered = make_record(data);
  const int stored = record->x_stored + record->y_stored + record->z_stored + record->u_stored +
                     record->v_stored + record->weight_stored;
  const int length = 1 + 4 * (1 + stored + record->n_extra_float) + 4 * record->n_extra_long;

  std::FILE* file = scratch_file(data + 3, size - 3);
  std::FILE* buffered_file = scratch_file(data + 3, size - 3);
  if (file == nullptr || buffered_file == nullptr) std::abort();
  particle_file_buffers buffer;
  buffer.allocate(109 + data[0] % 64);  // the longest record and a little more: many refills

  size_t whole = (size - 3) / static_cast<size_t>(length), read = 0;
  for (;;) {
    record->phsp_file = file;
    buffered->phsp_file = buffered_file;
    const int16_t consumed = record->read_particle();
    if (buffered->read_particle(buffer) != consumed) std::abort();
    record->phsp_file = buffered->phsp_file = nullptr;
    if (std::memcmp(record.get(), buffered.get(), sizeof *record) != 0) std::abort();
    if (consumed == -1) break;
    if (consumed != length || record->particle < 0 || record->energy < 0.0f) std::abort();
    if (record->w_stored && std::fabs(record->w) > 1.0f) std::abort();
    ++read;
  }
  if (read != whole || !buffer.met_end) std::abort();
  std::fclose(file);
  std::fclose(buffered_file);
  return 0;
}
