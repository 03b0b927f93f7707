/* iaea_phsp/partitions.h -- C interface for cutting a phase space into parts at history starts */
#ifndef IAEA_PHSP_PARTITIONS_H
#define IAEA_PHSP_PARTITIONS_H

#include <stdint.h>

#include "iaea_phsp.h"

/* Results of iaea_find_partitions. */
enum {
  IAEA_PARTITIONS_DONE = 0,
  IAEA_PARTITIONS_NO_SOURCE = IAEA_NO_SOURCE, /* -1: the source id names no open source */
  IAEA_PARTITIONS_BAD_ARGUMENT = -2,          /* a NULL argument, or *n_parts below 1 */
  IAEA_PARTITIONS_READ_FAILED = -3,           /* a record could not be read, after its message */
  IAEA_PARTITIONS_NOT_READ_SOURCE = -4        /* the source was opened to write or append */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Cuts the N particles of read source *source_id (the header's PARTICLES; for an event
 * generator the whole records of its particle file) into *n_parts parts at starts of
 * histories, as `iaea-phsp split` cuts them: part i (from 0) is meant to begin at particle
 * floor(i * N / *n_parts) (from 0) and begins at the first particle from there on whose history
 * status is above 0, so that no history is cut in two; part 0 begins at particle 0 even where
 * that particle continues a history begun before the file (a file cut from a longer one). A part
 * whose range holds no start of a history is empty. Only the records from each nominal start to
 * the first history start after it are read, a window at a time, the window growing while none
 * is found; the header's counts and statistics are left as they are, and the source's position
 * is its first record afterwards.
 *   first, count: room for *n_parts entries each; filled with each part's first particle (from 0)
 *     and its particles, which together hold every particle once, in order.
 *   *result: IAEA_PARTITIONS_DONE (0); IAEA_PARTITIONS_BAD_ARGUMENT (-2); IAEA_PARTITIONS_NO_SOURCE
 *     (-1); IAEA_PARTITIONS_NOT_READ_SOURCE (-4); IAEA_PARTITIONS_READ_FAILED (-3) a record, or a
 *     particle the header counts that the particle file does not hold, could not be read (the
 *     entries of the parts found before it are filled, the others left as they were). With a
 *     NULL result nothing is done; on a refusal first and count are left as they were.
 */
IAEA_PHSP_API void iaea_find_partitions(const int32_t *source_id, const int64_t *n_parts,
                                        int64_t *first, int64_t *count, int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
