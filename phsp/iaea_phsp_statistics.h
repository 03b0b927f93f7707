/* iaea_phsp/statistics.h -- C interface for weighted statistics computed from the particles */
#ifndef IAEA_PHSP_STATISTICS_H
#define IAEA_PHSP_STATISTICS_H

#include <stdint.h>

#include "iaea_phsp.h"

/* The columns of <iaea_phsp/columns.h> (iaea_columns), which callers include to fill them; the
 * report's forms IAEA_REPORT_TEXT and IAEA_REPORT_JSON are those of <iaea_phsp/convert.h>. Named
 * by their tag here, so that the header finds nothing by a path that only the source tree has. */
struct iaea_columns;

/*
 * Statistics of particles in two passes over the same particles, in memory that does not grow
 * with their number. Per type: the particles, their weight sum, and of energy, x, y, z and the
 * angle to the z axis (degrees, from w) the weighted mean, the weighted standard deviation
 * (rms) and the 5, 50 and 95 % weighted quantiles. The first pass finds the ranges, counts and
 * means; the second fills, per type and quantity, a histogram of `bins` equal bins over the
 * range the first pass found, from which the quantiles are read (interpolated within a bin: the
 * report gives each bin's width as the quantiles' resolution) and takes the rms about the mean.
 * Beside them, the histories the particles begin (the sum of their history statuses above 0)
 * and, per original history where the caller gives their number: per type the particles, the
 * weight and the weighted energy per history, each with its standard error from the spread of
 * the per-history sums (a history's particles follow its start; histories without particles
 * count as 0).
 * Weights are taken as they are, negative ones too: a group whose weight sum is not above 0 has
 * no rms and no quantiles (nor a mean when the sum is 0). A value that is not a finite number
 * makes the figures of its quantity no numbers.
 */

/* Statistics in progress, made by iaea_statistics_new and freed by iaea_statistics_free. */
typedef struct iaea_statistics iaea_statistics;

/* The histogram bins of the quantiles when the caller gives 0, and the most it may give. */
enum { IAEA_STATISTICS_DEFAULT_BINS = 10000, IAEA_STATISTICS_MAX_BINS = 1000000 };

/* Passes of iaea_statistics_add. */
enum { IAEA_STATISTICS_FIRST_PASS = 1, IAEA_STATISTICS_SECOND_PASS = 2 };

/* Results of the calls below. */
enum {
  IAEA_STATISTICS_DONE = 0,
  IAEA_STATISTICS_CUT = 2,           /* report: only the buffer's room was copied */
  IAEA_STATISTICS_BAD_ARGUMENT = -2, /* a NULL argument, a count out of its range */
  IAEA_STATISTICS_OUT_OF_ORDER = -3, /* add: a first-pass block after the second pass began, or
                                        a second pass of other particles than the first */
  IAEA_STATISTICS_NO_MEMORY = -4     /* new: the histograms could not be made */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Makes statistics with *bins histogram bins per type and quantity (0 for
 * IAEA_STATISTICS_DEFAULT_BINS).
 *   *statistics: the new statistics, or NULL on a refusal.
 *   *result: IAEA_STATISTICS_DONE (0); IAEA_STATISTICS_BAD_ARGUMENT (-2) a NULL argument or
 *     *bins negative or above IAEA_STATISTICS_MAX_BINS; IAEA_STATISTICS_NO_MEMORY (-4).
 */
IAEA_PHSP_API void iaea_statistics_new(const int64_t *bins, iaea_statistics **statistics,
                                       int32_t *result);

/*
 * Adds *n particles of columns to pass *pass: type, energy, weight, x, y, z, w and history must
 * be given (a constant variable filled with its value); the other members are ignored. keep,
 * where not NULL, holds a byte per particle: a particle whose byte is 0 is left out of every
 * figure but the histories begun (a filter that leaves particles out keeps the histories). The
 * second pass must bring the same particles as the first, in the same order and the same
 * blocks or others.
 *   *result: IAEA_STATISTICS_DONE (0); IAEA_STATISTICS_BAD_ARGUMENT (-2) a NULL argument or
 *     member, *n negative, *pass not a pass, a kept particle of a type outside IAEA_PHOTON ..
 *     IAEA_PROTON, more than INT64_MAX particles in the first pass;
 *     IAEA_STATISTICS_OUT_OF_ORDER (-3) a first-pass block after a second-pass one, or a second
 *     pass that brings more particles than the first. On a refusal nothing is added.
 */
IAEA_PHSP_API void iaea_statistics_add(iaea_statistics *statistics, const int32_t *pass,
                                       const struct iaea_columns *columns, const int64_t *n,
                                       const uint8_t *keep, int32_t *result);

/*
 * Copies the report of the statistics into text, which has room for *capacity bytes with the
 * NUL: form IAEA_REPORT_TEXT (lines for a person) or IAEA_REPORT_JSON (one JSON object, its
 * keys in iaea_phsp(3)). A report before the second pass has ended gives no quantiles or rms
 * (null in JSON, "-" in text).
 *   *orig_histories: the original histories the per-history figures divide by, or -1 for none
 *     (then they are left out).
 *   *length: the whole report's length without the NUL.
 *   *result: IAEA_STATISTICS_DONE (0); IAEA_STATISTICS_CUT (2) the first *capacity - 1 bytes
 *     were copied; IAEA_STATISTICS_BAD_ARGUMENT (-2) a NULL argument, *capacity below 1, an
 *     unknown form, *orig_histories below -1; IAEA_STATISTICS_NO_MEMORY (-4) no room to make
 *     the report.
 */
IAEA_PHSP_API void iaea_statistics_report(const iaea_statistics *statistics, const int32_t *form,
                                          const int64_t *orig_histories, char *text,
                                          const int64_t *capacity, int64_t *length,
                                          int32_t *result);

/* Frees statistics made by iaea_statistics_new; NULL does nothing. */
IAEA_PHSP_API void iaea_statistics_free(iaea_statistics *statistics);

#ifdef __cplusplus
}
#endif

#endif
