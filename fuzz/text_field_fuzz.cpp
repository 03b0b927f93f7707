// Fuzz target: the fast float32 text field against the general path on the widened double, one
// value at a time and eight at a time, from an array and from columns (the AVX2 path where the
// processor has it).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    float value;
    std::memcpy(&value, data + at, 4);
    char fast[TEXT_FIELD_WIDTH], reference[TEXT_FIELD_WIDTH];
    format_text_field(fast, value);
    format_text_field(reference, static_cast<double>(value));
    if (std::memcmp(fast, reference, TEXT_FIELD_WIDTH) != 0) std::abort();
  }
  for (size_t at = 0; at + 32 <= size; at += 32) {
    float values[8];
    std::memcpy(values, data + at, sizeof values);
    // The same eight as one row of eight columns.
    const float* columns[8];
    for (int k = 0; k < 8; ++k) columns[k] = values + k;
    char eight[8 * TEXT_FIELD_WIDTH], from_columns[8 * TEXT_FIELD_WIDTH];
    char reference[TEXT_FIELD_WIDTH];
    format_text_fields(eight, values, 8);
    format_text_fields_at(from_columns, columns, 0);
    for (int k = 0; k < 8; ++k) {
      format_text_field(reference, static_cast<double>(values[k]));
      if (std::memcmp(eight + k * TEXT_FIELD_WIDTH, reference, TEXT_FIELD_WIDTH) != 0) std::abort();
      if (std::memcmp(from_columns + k * TEXT_FIELD_WIDTH, reference, TEXT_FIELD_WIDTH) != 0)
        std::abort();
    }
  }
  return 0;
}
