// The block codec's AVX2 kernels (block_codec_avx2.cpp). Each takes the whole groups of eight
// records it can and returns how many it took, a multiple of 8; the scalar code does the rest.
// Called only where vector_kernels::avx2_used() says so.
#ifndef KARDEL_PHSP_BLOCK_CODEC_AVX2_H
#define KARDEL_PHSP_BLOCK_CODEC_AVX2_H

#include <cstddef>
#include <cstdint>

#include "vector_kernels.h"

namespace block_codec_avx2 {

KARDEL_AVX2_KERNEL int64_t decode_fields_eight_at_a_time(const unsigned char* records,
                                                         std::size_t length, int64_t n,
                                                         float* energy, int32_t* starts,
                                                         float* const* stored_columns,
                                                         int n_stored);
KARDEL_AVX2_KERNEL int64_t decode_types_eight_at_a_time(const unsigned char* records,
                                                        std::size_t length, int64_t n,
                                                        int32_t* types, bool* negative_w);
KARDEL_AVX2_KERNEL int64_t rebuild_w_eight_at_a_time(float* u, float* v, const bool* negative_w,
                                                     float* w, int64_t n);
KARDEL_AVX2_KERNEL int64_t encode_fields_eight_at_a_time(
    const float* energy, const int32_t* histories, const int32_t* types, const float* ws,
    float kept_w, const float* const* stored_columns, int n_stored, int64_t n,
    unsigned char* records, std::size_t length, std::size_t capacity);

}  // namespace block_codec_avx2

#endif
