/* iaea_phsp/columns.h -- C interface for reading and writing many particles in one call */
#ifndef IAEA_PHSP_COLUMNS_H
#define IAEA_PHSP_COLUMNS_H

#include <stdint.h>

#include "iaea_phsp.h"

/*
 * Columns of particles: member `energy` points at the energies of particles 0, 1, 2 and so on,
 * and so do the other per-particle members; extra_floats and extra_longs hold the extras row by
 * row, particle i's at i times the source's count of that kind (iaea_get_extra_numbers). A
 * member that is NULL is a column the caller leaves out, as each call says. The arrays of one
 * call must not overlap.
 */
typedef struct iaea_columns {
  int32_t *type;        /* IAEA_PHOTON .. IAEA_PROTON */
  float *energy;        /* kinetic energy, never negative */
  float *weight;        /* statistical weight */
  float *x, *y, *z;     /* position */
  float *u, *v, *w;     /* direction cosines */
  int32_t *history;     /* the history status of iaea_get_particle and iaea_write_particle */
  float *extra_floats;  /* the source's extra floats per particle, row by row */
  int32_t *extra_longs; /* the source's extra longs per particle, row by row */
  int32_t flags;        /* 0, or the IAEA_COLUMNS_ flags below, or'ed */
} iaea_columns;

/* Flags of iaea_columns.flags. */
enum {
  IAEA_COLUMNS_NO_STATISTICS = 1, /* a read leaves the header's counts and statistics as they are */
  IAEA_COLUMNS_ONE_READ = 2       /* a read takes bytes from the particle file at most once */
};

/* Results of iaea_read_columns and iaea_write_columns. */
enum {
  IAEA_COLUMNS_DONE = 0,                   /* all *n particles were read or written */
  IAEA_COLUMNS_END = 1,                    /* read: the particles ended before *n were read */
  IAEA_COLUMNS_MORE = 2,                   /* read, IAEA_COLUMNS_ONE_READ: the records one read
                                              brought ran out before *n; more follow */
  IAEA_COLUMNS_NO_SOURCE = IAEA_NO_SOURCE, /* -1: the source id names no open source */
  IAEA_COLUMNS_BAD_ARGUMENT = -2,          /* an argument refused: nothing done */
  IAEA_COLUMNS_READ_FAILED = -3,           /* read: a record could not be read */
  IAEA_COLUMNS_NOT_READ_SOURCE = -4,       /* read: the source was opened to write or append */
  IAEA_COLUMNS_NOT_WRITE_SOURCE = -5,      /* write: the source was opened to read */
  IAEA_COLUMNS_WRITE_FAILED = -6           /* write: particles could not be written */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads up to *n particles of read source *source_id from its position into the columns: the
 * values, the history statuses and the header's counts and statistics bit for bit as that many
 * iaea_get_particle calls give them, one particle after the other. Reading stops at the end of
 * the particles and never starts again from the first (iaea_set_record moves back).
 *   columns: each member not NULL has room for *n entries (extra_floats and extra_longs for *n
 *     times the source's extra counts); a NULL member is a column not wanted, and is left out.
 *     flags: 0, or IAEA_COLUMNS_NO_STATISTICS to leave the header's counts and statistics (and
 *     the histories that iaea_get_used_original_particles counts) as they are, or'ed with
 *     IAEA_COLUMNS_ONE_READ to read the particle file at most once, for the first particle, and
 *     hand out no more than the whole records that read brought: a caller that looks at each
 *     block before it asks for the next then meets a record that cannot be read, and its
 *     message, where one iaea_get_particle call after the other would.
 *   *n_read: the particles read, 0 to *n; the entries past them are left as they were.
 *   *result, checked in this order: IAEA_COLUMNS_BAD_ARGUMENT (-2) n_read is NULL, n or columns
 *     is NULL, *n is negative or flags holds a bit other than the named flags;
 *     IAEA_COLUMNS_NO_SOURCE (-1); IAEA_COLUMNS_NOT_READ_SOURCE (-4) a write or append source;
 *     then, after reading, IAEA_COLUMNS_DONE (0) all *n were read (also for *n 0);
 *     IAEA_COLUMNS_MORE (2) with IAEA_COLUMNS_ONE_READ, the records read ran out before *n;
 *     IAEA_COLUMNS_END (1) the particle file ended before (also a last record cut short by its
 *     end, after the library's message on standard error), and a further call reads nothing and
 *     gives IAEA_COLUMNS_END again; IAEA_COLUMNS_READ_FAILED (-3) a record could not be read,
 *     after its message. With a NULL result nothing is done. On every refusal *n_read (where
 *     given) is 0 and nothing else changes.
 */
IAEA_PHSP_API void iaea_read_columns(const int32_t *source_id, const int64_t *n,
                                     const iaea_columns *columns, int64_t *n_read, int32_t *result);

/*
 * Writes *n particles from the columns at the position of write or append source *source_id as
 * that many iaea_write_particle calls write them, one after the other: a history status greater
 * than 0 starts that many new histories, the counts and statistics grow as theirs do.
 *   columns: type and energy must not be NULL; weight, x, y, z, u, v and w may be NULL only for a
 *     variable that the layout holds as a constant (iaea_set_constant_variable), which is not
 *     written; a NULL history writes status 0 for every particle (each continues the history
 *     before); a NULL extra_floats or extra_longs writes every extra of that kind as 0 (an extra
 *     long labelled IAEA_INCREMENTAL_HISTORY_NUMBER included). The columns are not changed.
 *     flags must be 0.
 *   *n_written: the particles of this call that the particle file holds, 0 to *n.
 *   *result, checked in this order: IAEA_COLUMNS_BAD_ARGUMENT (-2) n_written is NULL, n or
 *     columns is NULL, *n is negative or flags is not 0; IAEA_COLUMNS_NO_SOURCE (-1);
 *     IAEA_COLUMNS_NOT_WRITE_SOURCE (-5) a read source; IAEA_COLUMNS_BAD_ARGUMENT (-2) a column
 *     that the layout writes is NULL (also for *n 0); then IAEA_COLUMNS_DONE (0) all *n were
 * written (they may still be lost when the buffer goes to the file, as iaea_destroy_source or
 * iaea_update_header then reports); IAEA_COLUMNS_WRITE_FAILED (-6) a particle could not be written,
 * now or by an earlier write of the source, after the library's message: the particle file is then
 * cut to its last whole record, the counts and statistics become those of the records it holds, and
 *     the source writes no more particles. With a NULL result nothing is done. On every refusal
 *     *n_written (where given) is 0 and nothing else changes.
 */
IAEA_PHSP_API void iaea_write_columns(const int32_t *source_id, const int64_t *n,
                                      const iaea_columns *columns, int64_t *n_written,
                                      int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
