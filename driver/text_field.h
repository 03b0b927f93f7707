// The 24-character number fields of the dump file's text encoding.
#ifndef KARDEL_DRIVER_TEXT_FIELD_H
#define KARDEL_DRIVER_TEXT_FIELD_H

#include <cstddef>

constexpr std::size_t TEXT_FIELD_WIDTH = 24;

// Writes `value` as one right-aligned field of exactly TEXT_FIELD_WIDTH characters into out (no
// terminator): 16 significant digits of the exact binary value, rounded to nearest with ties to
// even, as d.ddddddddddddddd followed by D, the exponent's sign and two digits, or, for exponents
// of 100 and more in magnitude, the sign and three digits without the D. A set sign bit (negative
// zero too) gives a minus sign and two leading blanks, otherwise there are three; NaN and
// Infinity are written as words.
void format_text_field(char* out, double value);

// The same field for a float32 value, as its exact widening to double would give, computed with
// integer arithmetic only; several times faster than the general path.
void format_text_field(char* out, float value);

// Fields for count float32 values, side by side from out on (count * TEXT_FIELD_WIDTH characters).
// Eight values at a time are rounded side by side with AVX2 where vector_kernels::avx2_used()
// says so; the bytes are the same on either path.
void format_text_fields(char* out, const float* values, std::size_t count);

// The fields of eight values, those at index k of eight columns, side by side as
// format_text_fields writes them; the values are read straight from the columns.
void format_text_fields_at(char* out, const float* const* columns, std::size_t k);

#endif
