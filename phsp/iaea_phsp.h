/* iaea_phsp.h -- C interface of the IAEA phase-space library: 22 operations under six names each */
#ifndef IAEA_PHSP_H
#define IAEA_PHSP_H

#include <stdint.h>

#if defined(_WIN32)
#define IAEA_PHSP_API __declspec(dllexport)
#elif defined(__GNUC__)
#define IAEA_PHSP_API __attribute__((visibility("default")))
#else
#define IAEA_PHSP_API
#endif

/* Version of the library. */
#define IAEA_PHSP_VERSION_MAJOR 1
#define IAEA_PHSP_VERSION_MINOR 0
#define IAEA_PHSP_VERSION_PATCH 0

/* Access codes of iaea_new_source. */
enum { IAEA_READ = 1, IAEA_WRITE = 2, IAEA_APPEND = 3 };

/* Particle types, as stored in a record and handed out by iaea_get_particle. */
enum { IAEA_PHOTON = 1, IAEA_ELECTRON = 2, IAEA_POSITRON = 3, IAEA_NEUTRON = 4, IAEA_PROTON = 5 };

/* Capacities: extra numbers per record, open sources, characters of a base name. */
enum {
  IAEA_NUM_EXTRA_FLOAT = 10,
  IAEA_NUM_EXTRA_LONG = 10,
  IAEA_MAX_SOURCES = 29,
  IAEA_MAX_NAME_LENGTH = 511
};

/* Refusals of iaea_new_source with a write or append access code. */
enum {
  IAEA_ERR_SAME_FILE = -102, /* a file of the name is a file of a source open in the table */
  IAEA_ERR_LOCKED = -103     /* another process holds the lock on a file of the name */
};

/*
 * Every argument is the address of the caller's variable or array, so that Fortran callers can
 * call the library directly; the operations return nothing and report through their arguments.
 * The one exception is the length of the name given to iaea_new_source, passed by value last, as
 * Fortran compilers pass the length of a character argument.
 *
 * A source id names an open phase space (0 to 28). Each operation is reachable as its own name
 * and five further spellings: name_, name__, NAME, NAME_ and NAME__, all with the same arguments.
 *
 * IAEA_PHSP_OPERATIONS(X) lists the operations as X(name, NAME, (parameters), (arguments)).
 */
#define IAEA_PHSP_OPERATIONS(X)                                                                   \
  /* Opens a phase space (access 1 read, 2 write, 3 append); prompts for the name when the    \
     buffer holds none. result: the header's IAEA index, or 105, -91, -93 to -101, -1; with    \
     write or append, IAEA_ERR_SAME_FILE when a file of the name is, by any name or link, a    \
     file of a source open in the table (or the two files are one), and IAEA_ERR_LOCKED when   \
     another open of a file of the name holds a lock on it. Both print why, set the id to -1   \
     and leave every file as it was. A write or append source holds an exclusive lock on its   \
     two files until it is destroyed, a read source a shared one; file systems without locks   \
     are used without them. */                                                                 \
  X(iaea_new_source, IAEA_NEW_SOURCE,                                                             \
    (int32_t * source_id, char *name, const int32_t *access, int32_t *result, int32_t name_length), \
    (source_id, name, access, result, name_length))                                               \
  /* Records of a type (1 to 5), or all records for a type below 0; -1 for no source. */         \
  X(iaea_get_max_particles, IAEA_GET_MAX_PARTICLES,                                               \
    (const int32_t *source_id, const int32_t *type, int64_t *n_particles),                         \
    (source_id, type, n_particles))                                                                \
  X(iaea_get_maximum_energy, IAEA_GET_MAXIMUM_ENERGY,                                             \
    (const int32_t *source_id, float *max_energy), (source_id, max_energy))                        \
  X(iaea_get_extra_numbers, IAEA_GET_EXTRA_NUMBERS,                                               \
    (const int32_t *source_id, int32_t *n_extra_float, int32_t *n_extra_long),                     \
    (source_id, n_extra_float, n_extra_long))                                                      \
  /* Sets the extra floats and longs per record (0 to 10 each). */                                \
  X(iaea_set_extra_numbers, IAEA_SET_EXTRA_NUMBERS,                                               \
    (const int32_t *source_id, const int32_t *n_extra_float, const int32_t *n_extra_long),         \
    (source_id, n_extra_float, n_extra_long))                                                      \
  /* Labels extra long `index` with a meaning code 0 to 7; a refusal overwrites the code. */      \
  X(iaea_set_type_extralong_variable, IAEA_SET_TYPE_EXTRALONG_VARIABLE,                           \
    (const int32_t *source_id, const int32_t *index, int32_t *type), (source_id, index, type))     \
  /* Labels extra float `index` with a meaning code 0 to 3; a refusal overwrites the code. */     \
  X(iaea_set_type_extrafloat_variable, IAEA_SET_TYPE_EXTRAFLOAT_VARIABLE,                         \
    (const int32_t *source_id, const int32_t *index, int32_t *type), (source_id, index, type))     \
  /* Meaning codes of the extra longs, then of the extra floats; result 1, or -1. */              \
  X(iaea_get_type_extra_variables, IAEA_GET_TYPE_EXTRA_VARIABLES,                                 \
    (const int32_t *source_id, int32_t *result, int32_t *extralong_types,                          \
     int32_t *extrafloat_types),                                                                  \
    (source_id, result, extralong_types, extrafloat_types))                                        \
  /* Makes variable `index` (0 x .. 6 weight) a constant of the header. */                        \
  X(iaea_set_constant_variable, IAEA_SET_CONSTANT_VARIABLE,                                       \
    (const int32_t *source_id, const int32_t *index, float *value), (source_id, index, value))     \
  X(iaea_get_constant_variable, IAEA_GET_CONSTANT_VARIABLE,                                       \
    (const int32_t *source_id, const int32_t *index, float *value, int32_t *result),               \
    (source_id, index, value, result))                                                             \
  X(iaea_get_used_original_particles, IAEA_GET_USED_ORIGINAL_PARTICLES,                           \
    (const int32_t *source_id, int64_t *n_indep_particles), (source_id, n_indep_particles))        \
  X(iaea_get_total_original_particles, IAEA_GET_TOTAL_ORIGINAL_PARTICLES,                         \
    (const int32_t *source_id, int64_t *n_orig_particles), (source_id, n_orig_particles))          \
  X(iaea_set_total_original_particles, IAEA_SET_TOTAL_ORIGINAL_PARTICLES,                         \
    (const int32_t *source_id, int64_t *n_orig_particles), (source_id, n_orig_particles))          \
  /* Moves to the first record of share `i_chunk` of `n_chunk`; i_parallel is not used. */         \
  X(iaea_set_parallel, IAEA_SET_PARALLEL,                                                         \
    (const int32_t *source_id, const int32_t *i_parallel, const int32_t *i_chunk,                  \
     const int32_t *n_chunk, int32_t *result),                                                    \
    (source_id, i_parallel, i_chunk, n_chunk, result))                                             \
  /* Compares the particle file's size with CHECKSUM and BYTE_ORDER with the machine's. */        \
  X(iaea_check_file_size_byte_order, IAEA_CHECK_FILE_SIZE_BYTE_ORDER,                             \
    (const int32_t *source_id, int32_t *result), (source_id, result))                              \
  /* Moves to record `record_number` (the first is 1). */                                          \
  X(iaea_set_record, IAEA_SET_RECORD,                                                             \
    (const int32_t *source_id, const int64_t *record_number, int32_t *result),                     \
    (source_id, record_number, result))                                                            \
  /* Reads the next particle; history_status -1 when none could be read, -2 after the end. */     \
  X(iaea_get_particle, IAEA_GET_PARTICLE,                                                         \
    (const int32_t *source_id, int32_t *history_status, int32_t *type, float *energy,              \
     float *weight, float *x, float *y, float *z, float *u, float *v, float *w,                    \
     float *extra_floats, int32_t *extra_longs),                                                  \
    (source_id, history_status, type, energy, weight, x, y, z, u, v, w, extra_floats,              \
     extra_longs))                                                                                \
  /* Writes one particle; history_status > 0 starts new histories, -1 on return: not written. */  \
  X(iaea_write_particle, IAEA_WRITE_PARTICLE,                                                     \
    (const int32_t *source_id, int32_t *history_status, const int32_t *type,                       \
     const float *energy, const float *weight, const float *x, const float *y, const float *z,     \
     const float *u, const float *v, const float *w, const float *extra_floats,                    \
     const int32_t *extra_longs),                                                                 \
    (source_id, history_status, type, energy, weight, x, y, z, u, v, w, extra_floats,              \
     extra_longs))                                                                                \
  /* Writes the header, closes both files; result 1, -1 not open, -97/-98 id out of range,      \
     -2 the header could not be written. An id left by a failed opening is released without   \
     a header written: result 1. */                                                              \
  X(iaea_destroy_source, IAEA_DESTROY_SOURCE, (const int32_t *source_id, int32_t *result),        \
    (source_id, result))                                                                           \
  X(iaea_print_header, IAEA_PRINT_HEADER, (const int32_t *source_id, int32_t *result),            \
    (source_id, result))                                                                           \
  /* Copies the descriptive header information of one source into another. */                     \
  X(iaea_copy_header, IAEA_COPY_HEADER,                                                           \
    (const int32_t *source_id, const int32_t *destiny_id, int32_t *result),                        \
    (source_id, destiny_id, result))                                                               \
  /* Rewrites the header file; result 1, -1 not open, -2 the header could not be written. */      \
  X(iaea_update_header, IAEA_UPDATE_HEADER, (const int32_t *source_id, int32_t *result),          \
    (source_id, result))

#define IAEA_PHSP_DECLARE_OPERATION_(name, NAME, params, args)                                    \
  IAEA_PHSP_API void name params;                                                                 \
  IAEA_PHSP_API void name##_ params;                                                              \
  IAEA_PHSP_API void name##__ params;                                                             \
  IAEA_PHSP_API void NAME params;                                                                 \
  IAEA_PHSP_API void NAME##_ params;                                                              \
  IAEA_PHSP_API void NAME##__ params;

#ifdef __cplusplus
extern "C" {
#endif

IAEA_PHSP_OPERATIONS(IAEA_PHSP_DECLARE_OPERATION_)

#ifdef __cplusplus
}
#endif

#endif
