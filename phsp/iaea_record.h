// The current particle of one phase-space source and its fixed-length record in the .IAEAphsp file.
#ifndef KARDEL_PHSP_IAEA_RECORD_H
#define KARDEL_PHSP_IAEA_RECORD_H

#include <cstdint>
#include <cstdio>

#include "iaea_phsp.h"

constexpr int NUM_EXTRA_FLOAT = IAEA_NUM_EXTRA_FLOAT;
constexpr int NUM_EXTRA_LONG = IAEA_NUM_EXTRA_LONG;

struct iaea_record_type {
  std::FILE* phsp_file;  // the open .IAEAphsp stream, or null
  int16_t particle;      // 1 photon, 2 electron, 3 positron, 4 neutron, 5 proton
  float energy;
  int32_t new_history;  // > 0 when the record begins that many new histories
  float x;
  int32_t x_stored;
  float y;
  int32_t y_stored;
  float z;
  int32_t z_stored;
  float u;
  int32_t u_stored;
  float v;
  int32_t v_stored;
  float w;
  int32_t w_stored;  // w has no bytes of its own: it follows from u and v, its sign in the type byte
  float weight;
  int32_t weight_stored;
  int16_t n_extra_float;
  int16_t n_extra_long;
  float extra_float[NUM_EXTRA_FLOAT];
  int32_t extra_long[NUM_EXTRA_LONG];

  int initialize();
  int16_t read_particle();
  int16_t write_particle();
};

#endif
