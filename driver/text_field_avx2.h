// The text field's AVX2 kernels (text_field_avx2.cpp): the fields of eight float32 values at a
// time, the bytes of the scalar code. Called only where vector_kernels::avx2_used() says so.
#ifndef KARDEL_DRIVER_TEXT_FIELD_AVX2_H
#define KARDEL_DRIVER_TEXT_FIELD_AVX2_H

#include <cstddef>

#include "vector_kernels.h"

namespace text_field_avx2 {

// The fields of values[0] to values[7], side by side from out on, as format_text_fields writes
// them.
KARDEL_AVX2_KERNEL void write_eight_float_fields_avx2(char* out, const float* values);
// The fields of the values at index k of the eight columns, side by side from out on.
KARDEL_AVX2_KERNEL void write_eight_column_fields_avx2(char* out, const float* const* columns,
                                                       std::size_t k);

}  // namespace text_field_avx2

#endif
