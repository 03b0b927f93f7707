/* iaea_phsp/copies.h -- C interface for copying records between two sources of one layout */
#ifndef IAEA_PHSP_COPIES_H
#define IAEA_PHSP_COPIES_H

#include <stdint.h>

#include "iaea_phsp.h"

/* Flags of iaea_copy_records. */
enum {
  IAEA_COPY_UNTIL_HISTORY_START = 1 /* stop before the first record that starts a history */
};

/* Results of iaea_copy_records and iaea_copy_selected. */
enum {
  IAEA_COPY_DONE = 0,                   /* the copy ended as asked */
  IAEA_COPY_END = 1,                    /* the particles of the read source ended first */
  IAEA_COPY_NO_SOURCE = IAEA_NO_SOURCE, /* -1: an id names no open source */
  IAEA_COPY_BAD_ARGUMENT = -2,          /* an argument refused: nothing done */
  IAEA_COPY_READ_FAILED = -3,           /* a record of the read source could not be read */
  IAEA_COPY_NOT_A_PAIR = -4,            /* not a read source and a write or append source of one
                                           layout, two sources, the read one a regular file */
  IAEA_COPY_WRITE_FAILED = -6           /* a record could not be written */
};

/*
 * What a selection sees of a block of n records, in columns: the values of each as
 * iaea_get_particle hands them out (w rebuilt from u and v with the sign the record carries, or
 * the header's constant; the extra longs as the record holds them). Record i of the block is
 * record first_number + i of the read source's particle file (the first is 1). u, v and the
 * extra floats are left out.
 */
typedef struct iaea_record_block {
  int64_t first_number;
  int64_t n;
  const int32_t *type;
  const int32_t *history; /* the history status */
  const float *energy;
  const float *weight;
  const float *x;
  const float *y;
  const float *z;
  const float *w;
  const int32_t *extra_longs; /* those of record i at i * n_extra_longs */
  int32_t n_extra_longs;      /* the layout's extra longs per record */
} iaea_record_block;

/* Sets keep[i], for each record i of the block, to 1 to keep the record, 0 to leave it out. */
typedef void (*iaea_keep_records)(const iaea_record_block *records, uint8_t *keep,
                                  const void *context);

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Copies the next *n records of read source *from_id to write or append source *to_id, whose
 * layouts are alike, as they stand: the bytes unchanged, the counts and statistics of *to_id
 * grown as writing the particles that reading them hands out would grow them (those of *from_id
 * are left as they are). Stops at the end of the particles (it never starts again from the
 * first).
 *   flags: 0, or IAEA_COPY_UNTIL_HISTORY_START to stop before the first record that starts a
 *     history.
 *   *n_copied: the records copied, 0 to *n.
 *   *result, checked in this order: IAEA_COPY_BAD_ARGUMENT (-2) n, flags or n_copied is NULL, *n
 *     is negative or *flags holds a bit other than the named flag; IAEA_COPY_NO_SOURCE (-1);
 *     IAEA_COPY_NOT_A_PAIR (-4); then IAEA_COPY_DONE (0) all *n were copied, or a record that
 *     starts a history was met as asked; IAEA_COPY_END (1) the particle file ended first;
 *     IAEA_COPY_READ_FAILED (-3) a record could not be read, after its message;
 *     IAEA_COPY_WRITE_FAILED (-6) a record could not be written, after its message (errno tells
 *     why), the write source then as iaea_write_columns leaves it. With a NULL result nothing is
 *     done; on a refusal *n_copied (where given) is 0.
 */
IAEA_PHSP_API void iaea_copy_records(const int32_t *from_id, const int32_t *to_id, const int64_t *n,
                                     const int32_t *flags, int64_t *n_copied, int32_t *result);

/*
 * Copies, as iaea_copy_records does, those of the next *n records of *from_id that keep(block,
 * keep_flags, context) keeps, asked a block of records at a time, and keeps the history
 * bookkeeping: the histories that the records left out begin are carried to the next record
 * kept, which then begins them. Its incremental history numbers, where the layout has them,
 * become the count carried (at most the int32 maximum); otherwise the sign of its energy marks a
 * new history. A record kept with nothing carried continues a history.
 *   *carried: in and out, the histories carried to the next record kept (0 or more).
 *   *next_number: in and out, the number of the next record of *from_id (1 for its first).
 *   *n_read: the records of *from_id read, kept or not, 0 to *n.
 *   *result: as iaea_copy_records gives it (IAEA_COPY_BAD_ARGUMENT also for a NULL keep,
 *     carried or next_number, or a negative *carried), without IAEA_COPY_UNTIL_HISTORY_START.
 */
IAEA_PHSP_API void iaea_copy_selected(const int32_t *from_id, const int32_t *to_id,
                                      const int64_t *n, iaea_keep_records keep, const void *context,
                                      int64_t *carried, int64_t *next_number, int64_t *n_read,
                                      int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
