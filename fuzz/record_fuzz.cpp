// Fuzz target: particle records under a random layout. The first three bytes choose the layout
// (stored-variable flags, extra floats, extra longs); the rest is the particle file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "iaea_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  auto record = std::make_unique<iaea_record_type>();
  int32_t* flags[] = {&record->x_stored, &record->y_stored, &record->z_stored,
                      &record->u_stored, &record->v_stored, &record->w_stored,
                      &record->weight_stored};
  for (int k = 0; k < 7; ++k) *flags[k] = (data[0] >> k) & 1;
  record->n_extra_float = static_cast<int16_t>(data[1] % (NUM_EXTRA_FLOAT + 1));
  record->n_extra_long = static_cast<int16_t>(data[2] % (NUM_EXTRA_LONG + 1));
  const int stored = record->x_stored + record->y_stored + record->z_stored + record->u_stored +
                     record->v_stored + record->weight_stored;
  const int length = 1 + 4 * (1 + stored + record->n_extra_float) + 4 * record->n_extra_long;

  std::FILE* file = std::tmpfile();
  if (file == nullptr) return 0;
  std::fwrite(data + 3, 1, size - 3, file);
  std::rewind(file);
  record->phsp_file = file;
  size_t whole = (size - 3) / static_cast<size_t>(length), read = 0;
  for (;;) {
    int16_t consumed = record->read_particle();
    if (consumed == -1) break;
    if (consumed != length || record->particle < 0 || record->energy < 0.0f) std::abort();
    if (record->w_stored && std::fabs(record->w) > 1.0f) std::abort();
    ++read;
  }
  if (read != whole) std::abort();
  std::fclose(file);
  return 0;
}
