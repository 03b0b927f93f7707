// The five further entry names of every operation (name_, name__, NAME, NAME_, NAME__), for
// callers in languages that pass every argument by reference. Private to the library and its
// tests: C and C++ callers use the names of iaea_phsp.h.
#ifndef KARDEL_PHSP_IAEA_PHSP_ALIASES_H
#define KARDEL_PHSP_IAEA_PHSP_ALIASES_H

#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_copies.h"
#include "iaea_phsp_header.h"
#include "iaea_phsp_messages.h"
#include "iaea_phsp_partitions.h"
#include "iaea_phsp_statistics.h"
#include "iaea_phsp_transforms.h"

// Every operation as X(name, NAME, (parameters), (arguments)), in the library's order. The
// parameter lists must match the prototypes of iaea_phsp.h and the headers of iaea_phsp/; the
// definitions of the further names call the operation with them, so a mismatch does not compile.
#define IAEA_PHSP_OPERATIONS(X)                                                                    \
  X(iaea_new_source, IAEA_NEW_SOURCE,                                                              \
    (int32_t * source_id, char *name, const int32_t *access, int32_t *result,                      \
     int32_t name_length),                                                                         \
    (source_id, name, access, result, name_length))                                                \
  X(iaea_get_max_particles, IAEA_GET_MAX_PARTICLES,                                                \
    (const int32_t *source_id, const int32_t *type, int64_t *n_particles),                         \
    (source_id, type, n_particles))                                                                \
  X(iaea_get_maximum_energy, IAEA_GET_MAXIMUM_ENERGY,                                              \
    (const int32_t *source_id, float *max_energy), (source_id, max_energy))                        \
  X(iaea_get_extra_numbers, IAEA_GET_EXTRA_NUMBERS,                                                \
    (const int32_t *source_id, int32_t *n_extra_float, int32_t *n_extra_long),                     \
    (source_id, n_extra_float, n_extra_long))                                                      \
  X(iaea_set_extra_numbers, IAEA_SET_EXTRA_NUMBERS,                                                \
    (const int32_t *source_id, const int32_t *n_extra_float, const int32_t *n_extra_long),         \
    (source_id, n_extra_float, n_extra_long))                                                      \
  X(iaea_set_type_extralong_variable, IAEA_SET_TYPE_EXTRALONG_VARIABLE,                            \
    (const int32_t *source_id, const int32_t *index, int32_t *type), (source_id, index, type))     \
  X(iaea_set_type_extrafloat_variable, IAEA_SET_TYPE_EXTRAFLOAT_VARIABLE,                          \
    (const int32_t *source_id, const int32_t *index, int32_t *type), (source_id, index, type))     \
  X(iaea_get_type_extra_variables, IAEA_GET_TYPE_EXTRA_VARIABLES,                                  \
    (const int32_t *source_id, int32_t *result, int32_t *extralong_types,                          \
     int32_t *extrafloat_types),                                                                   \
    (source_id, result, extralong_types, extrafloat_types))                                        \
  X(iaea_set_constant_variable, IAEA_SET_CONSTANT_VARIABLE,                                        \
    (const int32_t *source_id, const int32_t *index, float *value), (source_id, index, value))     \
  X(iaea_get_constant_variable, IAEA_GET_CONSTANT_VARIABLE,                                        \
    (const int32_t *source_id, const int32_t *index, float *value, int32_t *result),               \
    (source_id, index, value, result))                                                             \
  X(iaea_get_used_original_particles, IAEA_GET_USED_ORIGINAL_PARTICLES,                            \
    (const int32_t *source_id, int64_t *n_indep_particles), (source_id, n_indep_particles))        \
  X(iaea_get_total_original_particles, IAEA_GET_TOTAL_ORIGINAL_PARTICLES,                          \
    (const int32_t *source_id, int64_t *n_orig_particles), (source_id, n_orig_particles))          \
  X(iaea_set_total_original_particles, IAEA_SET_TOTAL_ORIGINAL_PARTICLES,                          \
    (const int32_t *source_id, int64_t *n_orig_particles), (source_id, n_orig_particles))          \
  X(iaea_set_parallel, IAEA_SET_PARALLEL,                                                          \
    (const int32_t *source_id, const int32_t *i_parallel, const int32_t *i_chunk,                  \
     const int32_t *n_chunk, int32_t *result),                                                     \
    (source_id, i_parallel, i_chunk, n_chunk, result))                                             \
  X(iaea_check_file_size_byte_order, IAEA_CHECK_FILE_SIZE_BYTE_ORDER,                              \
    (const int32_t *source_id, int32_t *result), (source_id, result))                              \
  X(iaea_set_record, IAEA_SET_RECORD,                                                              \
    (const int32_t *source_id, const int64_t *record_number, int32_t *result),                     \
    (source_id, record_number, result))                                                            \
  X(iaea_get_particle, IAEA_GET_PARTICLE,                                                          \
    (const int32_t *source_id, int32_t *history_status, int32_t *type, float *energy,              \
     float *weight, float *x, float *y, float *z, float *u, float *v, float *w,                    \
     float *extra_floats, int32_t *extra_longs),                                                   \
    (source_id, history_status, type, energy, weight, x, y, z, u, v, w, extra_floats,              \
     extra_longs))                                                                                 \
  X(iaea_write_particle, IAEA_WRITE_PARTICLE,                                                      \
    (const int32_t *source_id, int32_t *history_status, const int32_t *type, const float *energy,  \
     const float *weight, const float *x, const float *y, const float *z, const float *u,          \
     const float *v, const float *w, const float *extra_floats, const int32_t *extra_longs),       \
    (source_id, history_status, type, energy, weight, x, y, z, u, v, w, extra_floats,              \
     extra_longs))                                                                                 \
  X(iaea_destroy_source, IAEA_DESTROY_SOURCE, (const int32_t *source_id, int32_t *result),         \
    (source_id, result))                                                                           \
  X(iaea_print_header, IAEA_PRINT_HEADER, (const int32_t *source_id, int32_t *result),             \
    (source_id, result))                                                                           \
  X(iaea_copy_header, IAEA_COPY_HEADER,                                                            \
    (const int32_t *source_id, const int32_t *destiny_id, int32_t *result),                        \
    (source_id, destiny_id, result))                                                               \
  X(iaea_update_header, IAEA_UPDATE_HEADER, (const int32_t *source_id, int32_t *result),           \
    (source_id, result))                                                                           \
  X(iaea_read_columns, IAEA_READ_COLUMNS,                                                          \
    (const int32_t *source_id, const int64_t *n, const iaea_columns *columns, int64_t *n_read,     \
     int32_t *result),                                                                             \
    (source_id, n, columns, n_read, result))                                                       \
  X(iaea_write_columns, IAEA_WRITE_COLUMNS,                                                        \
    (const int32_t *source_id, const int64_t *n, const iaea_columns *columns, int64_t *n_written,  \
     int32_t *result),                                                                             \
    (source_id, n, columns, n_written, result))                                                    \
  X(iaea_get_header_info, IAEA_GET_HEADER_INFO,                                                    \
    (const int32_t *source_id, iaea_header_info *info, int32_t *result),                           \
    (source_id, info, result))                                                                     \
  X(iaea_get_header_text, IAEA_GET_HEADER_TEXT,                                                    \
    (const int32_t *source_id, const char *keyword, char *text, const int64_t *capacity,           \
     int64_t *length, int32_t *result),                                                            \
    (source_id, keyword, text, capacity, length, result))                                          \
  X(iaea_set_header_text, IAEA_SET_HEADER_TEXT,                                                    \
    (const int32_t *source_id, const char *keyword, const char *text, int32_t *result),            \
    (source_id, keyword, text, result))                                                            \
  X(iaea_set_header_number, IAEA_SET_HEADER_NUMBER,                                                \
    (const int32_t *source_id, const char *keyword, const double *value, int32_t *result),         \
    (source_id, keyword, value, result))                                                           \
  X(iaea_copy_records, IAEA_COPY_RECORDS,                                                          \
    (const int32_t *from_id, const int32_t *to_id, const int64_t *n, const int32_t *flags,         \
     int64_t *n_copied, int32_t *result),                                                          \
    (from_id, to_id, n, flags, n_copied, result))                                                  \
  X(iaea_copy_selected, IAEA_COPY_SELECTED,                                                        \
    (const int32_t *from_id, const int32_t *to_id, const int64_t *n, iaea_keep_records keep,       \
     const void *context, int64_t *carried, int64_t *next_number, int64_t *n_read,                 \
     int32_t *result),                                                                             \
    (from_id, to_id, n, keep, context, carried, next_number, n_read, result))                      \
  X(iaea_set_message_mode, IAEA_SET_MESSAGE_MODE, (const int32_t *mode, int32_t *result),          \
    (mode, result))                                                                                \
  X(iaea_get_messages, IAEA_GET_MESSAGES,                                                          \
    (const int32_t *source_id, char *text, const int64_t *capacity, int64_t *length,               \
     int32_t *result),                                                                             \
    (source_id, text, capacity, length, result))                                                   \
  X(iaea_format_of_name, IAEA_FORMAT_OF_NAME,                                                      \
    (const char *name, const int32_t *reading, int32_t *format), (name, reading, format))          \
  X(iaea_convert_open, IAEA_CONVERT_OPEN,                                                          \
    (const char *in, const char *out, const iaea_convert_options *options,                         \
     iaea_conversion **conversion, int32_t *result),                                               \
    (in, out, options, conversion, result))                                                        \
  X(iaea_convert_step, IAEA_CONVERT_STEP,                                                          \
    (iaea_conversion * conversion, const int64_t *n, int64_t *n_done, int32_t *result),            \
    (conversion, n, n_done, result))                                                               \
  X(iaea_convert_progress, IAEA_CONVERT_PROGRESS,                                                  \
    (const iaea_conversion *conversion, int64_t *done, int64_t *total), (conversion, done, total)) \
  X(iaea_convert_finish, IAEA_CONVERT_FINISH, (iaea_conversion * conversion, int32_t * result),    \
    (conversion, result))                                                                          \
  X(iaea_convert_report, IAEA_CONVERT_REPORT,                                                      \
    (const iaea_conversion *conversion, const int32_t *form, char *text, const int64_t *capacity,  \
     int64_t *length, int32_t *result),                                                            \
    (conversion, form, text, capacity, length, result))                                            \
  X(iaea_convert_last_message, IAEA_CONVERT_LAST_MESSAGE,                                          \
    (const iaea_conversion *conversion, char *text, const int64_t *capacity, int64_t *length,      \
     int32_t *result),                                                                             \
    (conversion, text, capacity, length, result))                                                  \
  X(iaea_convert_free, IAEA_CONVERT_FREE, (iaea_conversion * conversion), (conversion))            \
  X(iaea_foreign_open, IAEA_FOREIGN_OPEN,                                                          \
    (const char *name, const iaea_convert_options *options, iaea_foreign_input **input,            \
     int32_t *result),                                                                             \
    (name, options, input, result))                                                                \
  X(iaea_foreign_layout, IAEA_FOREIGN_LAYOUT,                                                      \
    (const iaea_foreign_input *input, iaea_header_info *info, int32_t *result),                    \
    (input, info, result))                                                                         \
  X(iaea_foreign_text, IAEA_FOREIGN_TEXT,                                                          \
    (const iaea_foreign_input *input, const char *keyword, char *text, const int64_t *capacity,    \
     int64_t *length, int32_t *result),                                                            \
    (input, keyword, text, capacity, length, result))                                              \
  X(iaea_foreign_read, IAEA_FOREIGN_READ,                                                          \
    (iaea_foreign_input * input, const int64_t *n, const iaea_columns *columns, int64_t *n_read,   \
     int32_t *result),                                                                             \
    (input, n, columns, n_read, result))                                                           \
  X(iaea_foreign_report, IAEA_FOREIGN_REPORT,                                                      \
    (const iaea_foreign_input *input, const int32_t *form, char *text, const int64_t *capacity,    \
     int64_t *length, int32_t *result),                                                            \
    (input, form, text, capacity, length, result))                                                 \
  X(iaea_foreign_last_message, IAEA_FOREIGN_LAST_MESSAGE,                                          \
    (const iaea_foreign_input *input, char *text, const int64_t *capacity, int64_t *length,        \
     int32_t *result),                                                                             \
    (input, text, capacity, length, result))                                                       \
  X(iaea_foreign_free, IAEA_FOREIGN_FREE, (iaea_foreign_input * input), (input))                   \
  X(iaea_foreign_create, IAEA_FOREIGN_CREATE,                                                      \
    (const char *name, const iaea_header_info *layout, const iaea_convert_options *options,        \
     iaea_foreign_output **output, int32_t *result),                                               \
    (name, layout, options, output, result))                                                       \
  X(iaea_foreign_write, IAEA_FOREIGN_WRITE,                                                        \
    (iaea_foreign_output * output, const int64_t *n, const iaea_columns *columns,                  \
     int64_t *n_written, int32_t *result),                                                         \
    (output, n, columns, n_written, result))                                                       \
  X(iaea_foreign_close, IAEA_FOREIGN_CLOSE, (iaea_foreign_output * output, int32_t * result),      \
    (output, result))                                                                              \
  X(iaea_foreign_output_report, IAEA_FOREIGN_OUTPUT_REPORT,                                        \
    (const iaea_foreign_output *output, const int32_t *form, char *text, const int64_t *capacity,  \
     int64_t *length, int32_t *result),                                                            \
    (output, form, text, capacity, length, result))                                                \
  X(iaea_foreign_output_message, IAEA_FOREIGN_OUTPUT_MESSAGE,                                      \
    (const iaea_foreign_output *output, char *text, const int64_t *capacity, int64_t *length,      \
     int32_t *result),                                                                             \
    (output, text, capacity, length, result))                                                      \
  X(iaea_foreign_output_free, IAEA_FOREIGN_OUTPUT_FREE, (iaea_foreign_output * output), (output))  \
  X(iaea_transform_layout, IAEA_TRANSFORM_LAYOUT,                                                  \
    (const iaea_transform_step *steps, const int32_t *n_steps, const int32_t *stored_in,           \
     const float *constant_in, int32_t *stored_out, float *constant_out, int32_t *result),         \
    (steps, n_steps, stored_in, constant_in, stored_out, constant_out, result))                    \
  X(iaea_transform_columns, IAEA_TRANSFORM_COLUMNS,                                                \
    (const iaea_transform_step *steps, const int32_t *n_steps, const iaea_extras *extras,          \
     const iaea_columns *in, const int64_t *n, const iaea_columns *out, const int64_t *capacity,   \
     iaea_transform_state *state, int64_t *n_out, int32_t *result),                                \
    (steps, n_steps, extras, in, n, out, capacity, state, n_out, result))                          \
  X(iaea_statistics_new, IAEA_STATISTICS_NEW,                                                      \
    (const int64_t *bins, iaea_statistics **statistics, int32_t *result),                          \
    (bins, statistics, result))                                                                    \
  X(iaea_statistics_add, IAEA_STATISTICS_ADD,                                                      \
    (iaea_statistics * statistics, const int32_t *pass, const struct iaea_columns *columns,        \
     const int64_t *n, const uint8_t *keep, int32_t *result),                                      \
    (statistics, pass, columns, n, keep, result))                                                  \
  X(iaea_statistics_report, IAEA_STATISTICS_REPORT,                                                \
    (const iaea_statistics *statistics, const int32_t *form, const int64_t *orig_histories,        \
     char *text, const int64_t *capacity, int64_t *length, int32_t *result),                       \
    (statistics, form, orig_histories, text, capacity, length, result))                            \
  X(iaea_statistics_free, IAEA_STATISTICS_FREE, (iaea_statistics * statistics), (statistics))      \
  X(iaea_find_partitions, IAEA_FIND_PARTITIONS,                                                    \
    (const int32_t *source_id, const int64_t *n_parts, int64_t *first, int64_t *count,             \
     int32_t *result),                                                                             \
    (source_id, n_parts, first, count, result))

#define IAEA_PHSP_DECLARE_FURTHER_NAMES_(name, NAME, params, args) \
  IAEA_PHSP_API void name##_ params;                               \
  IAEA_PHSP_API void name##__ params;                              \
  IAEA_PHSP_API void NAME params;                                  \
  IAEA_PHSP_API void NAME##_ params;                               \
  IAEA_PHSP_API void NAME##__ params;

#ifdef __cplusplus
extern "C" {
#endif

// Expands to 110 prototypes, five for each of the 22 rows; each ends in its own semicolon, so the
// rows need no separator. They stand inside extern "C" so that C++ gives the symbols their plain
// names, which callers in other languages link against, and so that they agree with the
// definitions, which iaea_phsp_aliases.cpp expands from the same table inside its own extern "C".
// A new row therefore yields declarations and definitions together. A row must keep the parameters
// as they are passed: name_length of iaea_new_source goes by value, while the other parameters in
// the table are pointers.
IAEA_PHSP_OPERATIONS(IAEA_PHSP_DECLARE_FURTHER_NAMES_)

#ifdef __cplusplus
}
#endif

#undef IAEA_PHSP_DECLARE_FURTHER_NAMES_

#endif
