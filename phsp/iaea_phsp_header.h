/* iaea_phsp/header.h -- C interface for the numbers and texts of a source's header */
#ifndef IAEA_PHSP_HEADER_H
#define IAEA_PHSP_HEADER_H

#include <stdint.h>

#include "iaea_phsp.h"

/* The number of particle types (IAEA_PHOTON .. IAEA_PROTON) and of variables (IAEA_X ..
   IAEA_WEIGHT); arrays of iaea_header_info hold one entry for each. */
enum { IAEA_NUM_TYPES = 5, IAEA_NUM_VARIABLES = 7 };

/* The RECORD_CONSTANT of a variable the header gives no constant for. */
#define IAEA_NO_CONSTANT 32000.0f

/* FILE_TYPE of a header. */
enum { IAEA_PHASE_SPACE_FILE = 0, IAEA_EVENT_GENERATOR = 1 };

/*
 * The numbers of a source's header as the library holds them now: those of the header file at
 * the opening, the counts and statistics then grown by every particle read or written through
 * the source (a read with IAEA_COLUMNS_NO_STATISTICS leaves them out). Entry t of a per-type
 * array is type t + 1.
 */
typedef struct iaea_header_info {
  int32_t access;             /* IAEA_READ, IAEA_WRITE or IAEA_APPEND */
  int32_t file_type;          /* IAEA_PHASE_SPACE_FILE or IAEA_EVENT_GENERATOR */
  int32_t byte_order;         /* BYTE_ORDER as the header gives it (1234 little-endian) */
  int32_t machine_byte_order; /* this machine's, in the same code */
  int32_t iaea_index;         /* IAEA_INDEX */
  int32_t record_length;      /* bytes a record takes in the particle file */
  /* RECORD_CONTENTS of each variable: 1 where each record stores it, 0 where it is a constant
     (a header file may give other numbers, which this reports as they are) */
  int32_t stored[IAEA_NUM_VARIABLES];
  /* RECORD_CONSTANT of each variable: its value where it is a constant, IAEA_NO_CONSTANT where
     the header gives none */
  float constant[IAEA_NUM_VARIABLES];
  int32_t n_extra_float, n_extra_long;           /* extra numbers per record, 0 to 10 each */
  int32_t extrafloat_type[IAEA_NUM_EXTRA_FLOAT]; /* meaning codes; 0 past n_extra_float */
  int32_t extralong_type[IAEA_NUM_EXTRA_LONG];   /* meaning codes; 0 past n_extra_long */
  int64_t checksum;                              /* CHECKSUM */
  int64_t orig_histories;                        /* ORIG_HISTORIES */
  int64_t n_particles;                           /* PARTICLES */
  int64_t particle_count[IAEA_NUM_TYPES];        /* the PARTICLES of each type */
  int64_t histories_read;                        /* as iaea_get_used_original_particles gives it */
  int64_t particle_file_bytes;  /* the particle file's bytes, what the source buffers included */
  float photon_energy_cutoff;   /* GLOBAL_PHOTON_ENERGY_CUTOFF */
  float particle_energy_cutoff; /* GLOBAL_PARTICLE_ENERGY_CUTOFF */
  /* The statistics of each type: weight sum, weighted sum of energies, and extremes. */
  double sum_weight[IAEA_NUM_TYPES], sum_energy[IAEA_NUM_TYPES];
  double min_weight[IAEA_NUM_TYPES], max_weight[IAEA_NUM_TYPES];
  double min_energy[IAEA_NUM_TYPES], max_energy[IAEA_NUM_TYPES];
  /* The extremes of the positions of all particles. */
  double x_min, x_max, y_min, y_max, z_min, z_max;
} iaea_header_info;

/* Results of the calls below. */
enum {
  IAEA_HEADER_DONE = 0,
  IAEA_HEADER_TEXT_CUT = 1,               /* get text: the buffer held only part of it */
  IAEA_HEADER_NO_SOURCE = IAEA_NO_SOURCE, /* -1: the source id names no open source */
  IAEA_HEADER_BAD_ARGUMENT = -2,          /* a NULL argument or a capacity below 1 */
  IAEA_HEADER_UNKNOWN_KEYWORD = -3,       /* not a keyword of that kind */
  IAEA_HEADER_TEXT_TOO_LONG = -4,         /* set text: more than IAEA_MAX_TEXT_LENGTH */
  IAEA_HEADER_LINE_TOO_LONG = -5,         /* set text: a line of more than IAEA_MAX_TEXT_LINE */
  IAEA_HEADER_LINE_BLOCK_NAME = -6,       /* set text: a line begins with $ */
  IAEA_HEADER_TEXT_COMMENT = -7,          /* set text: the text holds // or slash-star */
  IAEA_HEADER_OUT_OF_RANGE = -8           /* set number: the keyword's field cannot hold it */
};

/* The longest text a header keyword holds, and the longest line of it. */
enum { IAEA_MAX_TEXT_LENGTH = 15360, IAEA_MAX_TEXT_LINE = 510 };

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Fills *info with the numbers of source *source_id's header (a write source's buffered
 * particles reach its particle file first, so that particle_file_bytes counts them).
 *   *result: IAEA_HEADER_DONE (0); IAEA_HEADER_BAD_ARGUMENT (-2) info is NULL;
 *     IAEA_HEADER_NO_SOURCE (-1). With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_get_header_info(const int32_t *source_id, iaea_header_info *info,
                                        int32_t *result);

/*
 * Copies the text of header keyword `keyword` (NUL-terminated, as the header file names it:
 * "TITLE", "MACHINE_TYPE", "MONTE_CARLO_CODE_VERSION", "TRANSPORT_PARAMETERS",
 * "COORDINATE_SYSTEM_DESCRIPTION", "BEAM_NAME", "FIELD_SIZE", "NOMINAL_SSD",
 * "MC_INPUT_FILENAME", "VARIANCE_REDUCTION_TECHNIQUES", "INITIAL_SOURCE_DESCRIPTION",
 * "PUBLISHED_REFERENCE", "AUTHORS", "INSTITUTION", "LINK_VALIDATION", "ADDITIONAL_NOTES",
 * "INPUT_FILE_FOR_EVENT_GENERATOR") into text, which has room for *capacity bytes, the NUL
 * included: the text as the header holds it, its lines joined by newlines.
 *   *length: the whole text's length without the NUL (also when it was cut).
 *   *result: IAEA_HEADER_DONE (0); IAEA_HEADER_TEXT_CUT (1) the first *capacity - 1 bytes were
 *     copied; IAEA_HEADER_BAD_ARGUMENT (-2) keyword, text, capacity or length is NULL, or
 *     *capacity is below 1; IAEA_HEADER_NO_SOURCE (-1); IAEA_HEADER_UNKNOWN_KEYWORD (-3) not one
 *     of the names above. On a refusal text and *length are left as they were. With a NULL
 *     result nothing is done.
 */
IAEA_PHSP_API void iaea_get_header_text(const int32_t *source_id, const char *keyword, char *text,
                                        const int64_t *capacity, int64_t *length, int32_t *result);

/*
 * Sets the text of header keyword `keyword` (a name of iaea_get_header_text) to the
 * NUL-terminated `text`, which a header file holds as it is: at most IAEA_MAX_TEXT_LENGTH bytes,
 * no line of more than IAEA_MAX_TEXT_LINE, none that begins with $ (a block name), no comment
 * marker (// or slash-star).
 *   *result: IAEA_HEADER_DONE (0); IAEA_HEADER_BAD_ARGUMENT (-2) keyword or text is NULL;
 *     IAEA_HEADER_NO_SOURCE (-1); IAEA_HEADER_UNKNOWN_KEYWORD (-3); IAEA_HEADER_TEXT_TOO_LONG
 *     (-4); IAEA_HEADER_LINE_TOO_LONG (-5); IAEA_HEADER_LINE_BLOCK_NAME (-6);
 *     IAEA_HEADER_TEXT_COMMENT (-7). A refused text changes nothing. With a NULL result nothing
 *     is done.
 */
IAEA_PHSP_API void iaea_set_header_text(const int32_t *source_id, const char *keyword,
                                        const char *text, int32_t *result);

/*
 * Sets header keyword `keyword` to *value: "IAEA_INDEX" (a 32-bit integer),
 * "GLOBAL_PHOTON_ENERGY_CUTOFF" or "GLOBAL_PARTICLE_ENERGY_CUTOFF" (32-bit floats, rounded to
 * the nearest). ORIG_HISTORIES has iaea_set_total_original_particles.
 *   *result: IAEA_HEADER_DONE (0); IAEA_HEADER_BAD_ARGUMENT (-2) keyword or value is NULL;
 *     IAEA_HEADER_NO_SOURCE (-1); IAEA_HEADER_UNKNOWN_KEYWORD (-3) another name;
 *     IAEA_HEADER_OUT_OF_RANGE (-8) an index that is not a whole number of 32 bits, or a
 *     finite value beyond the float's range. A refused value changes nothing. With a NULL
 *     result nothing is done.
 */
IAEA_PHSP_API void iaea_set_header_number(const int32_t *source_id, const char *keyword,
                                          const double *value, int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
