// Fuzz target: the fast float32 text field against the general path on the widened double.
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
  return 0;
}
