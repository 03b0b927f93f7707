// Reading the control file tmp.inp: the dump file's name, the range of particles and the encoding.
#ifndef KARDEL_DRIVER_CONTROL_FILE_H
#define KARDEL_DRIVER_CONTROL_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dump_copy.h"

constexpr const char* CONTROL_FILE_NAME = "tmp.inp";
constexpr std::size_t DUMP_NAME_LENGTH = 80;

// The values a run takes from the control file. A null value in the file leaves the value it
// had: the defaults below mean "no name", "from the first particle", "to the last particle" and
// the stream encoding.
struct control_values {
  std::string dump_name = std::string(DUMP_NAME_LENGTH, ' ');  // always 80 characters
  int64_t initial_line = 1;
  int64_t final_line = INT64_MAX;
  int32_t dump_encoding = 0;  // negative text, positive record, 0 stream
};

// True when the particle numbered `particle_number` (the first is 1) lies in the range of
// `values`, both ends included.
constexpr bool is_selected(const control_values& values, int64_t particle_number) {
  return values.initial_line <= particle_number && particle_number <= values.final_line;
}

// The particles of a block, numbered first_number (1 or more) to first_number + count - 1 (count
// 0 or more, no number past INT64_MAX), that lie in the range of `values`.
constexpr index_range selected_indices(const control_values& values, int64_t first_number,
                                       int64_t count) {
  return selected_indices(dump_range{values.initial_line, values.final_line}, first_number, count);
}

// Why reading stopped: the statement of the read that failed and the report's message.
struct control_failure {
  int statement = 0;
  std::string message;
};

// Reads the control file from its first byte: two lines skipped, then the dump name, the first
// and the last particle number and the encoding, each read starting on a fresh line. `values` is
// reset to its defaults first. Returns 0, or -1 with `failure` filled in. Reads nothing beyond
// the line that gave the encoding; never prints.
int read_control_file(std::FILE* file, control_values& values, control_failure& failure);
// The same for the bytes of a control file held in memory.
int read_control_bytes(std::string_view bytes, control_values& values, control_failure& failure);

#endif
