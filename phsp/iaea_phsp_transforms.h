/* iaea_phsp/transforms.h -- C interface for moving, turning, splitting and re-weighting particles
 */
#ifndef IAEA_PHSP_TRANSFORMS_H
#define IAEA_PHSP_TRANSFORMS_H

#include <stdint.h>

#include "iaea_phsp.h"

/* The columns of <iaea_phsp/columns.h>, which a caller of iaea_transform_columns includes. */
struct iaea_columns;

/*
 * A transform is a list of steps applied to every particle in the order given. The geometric
 * steps change positions, directions and the last positions (extra floats IAEA_XLAST,
 * IAEA_YLAST, IAEA_ZLAST); the others change weights, drop particles or repeat them, and keep
 * the history bookkeeping so that the expected value of every scored quantity stays as it was
 * (IAEA_STEP_REWEIGHT scales it by its factor, as asked):
 *   - a particle dropped passes the histories it begins to the next particle kept, which then
 *     begins them (histories begun and ORIG_HISTORIES stay);
 *   - the copies of a recycled particle follow it, each with its weight divided by the number
 *     of copies; the first carries its history status, the others continue its history.
 * Random draws come from the step's seed and the number of the particle (or history) that the
 * step meets, counted from 0 at the state's start: the same seed gives the same output whatever
 * the blocks the particles come in. A step's history number of a particle is the count of
 * history starts (status above 0) it has met up to and including it: the particles before the
 * first start, the rest of a history begun before the state's start, are history 0. The
 * histories of a particle dropped go to the next particle that enters a step (the next input
 * particle, or the next copy of a recycled one), which every step after counts as a start.
 */
enum {
  IAEA_STEP_TRANSLATE = 1, /* value[0..2]: dx, dy, dz (cm), added to x, y, z and the last ones */
  IAEA_STEP_ROTATE_X = 2,  /* value[0]: degrees, an active right-handed turn about the x axis */
  IAEA_STEP_ROTATE_Y = 3,  /* value[0]: degrees, about the y axis (z toward x) */
  IAEA_STEP_ROTATE_Z = 4,  /* value[0]: degrees, about the z axis (a positive angle turns x toward
                              y); turns about an axis through the origin */
  IAEA_STEP_FLIP_X = 5,    /* x, u and XLAST change sign */
  IAEA_STEP_FLIP_Y = 6,    /* y, v and YLAST change sign */
  IAEA_STEP_FLIP_Z = 7,    /* z, w and ZLAST change sign */
  IAEA_STEP_PROJECT = 8,   /* value[0]: z plane; each particle moves along its direction to it;
                              one moving away from it or parallel to it (w 0), not on it, is
                              dropped; z becomes the plane's */
  IAEA_STEP_RECYCLE = 9,   /* value[0]: copies K, a whole number 1 to IAEA_MAX_RECYCLE; mode */
  IAEA_STEP_ROULETTE = 10, /* value[0]: below W (> 0), value[1]: survival P (0 < P <= 1): a
                              particle of weight below W survives with chance P, its weight then
                              divided by P, and is dropped otherwise; seed */
  IAEA_STEP_REWEIGHT = 11  /* factor[t]: the weight of a particle of type t + 1 is multiplied by
                              it (finite, not negative, not -0; 0 keeps the particles, of weight
                              0); a type outside 1 to 5 keeps its weight */
};

/* Modes of IAEA_STEP_RECYCLE. */
enum {
  IAEA_RECYCLE_IN_PLACE = 0,      /* the copies where the particle is */
  IAEA_RECYCLE_ROTATE_RANDOM = 1, /* copy j of every particle of a history turned about z by
                                     one angle drawn for that history and j */
  IAEA_RECYCLE_ROTATE_UNIFORM = 2 /* copy j of a history turned by a + j * 360 / K degrees, a
                                     drawn for that history */
};

enum {
  IAEA_MAX_STEPS = 64,       /* steps of one transform */
  IAEA_MAX_RECYCLE = 1000000 /* copies of one particle */
};

typedef struct iaea_transform_step {
  int32_t kind;               /* IAEA_STEP_ */
  int32_t mode;               /* IAEA_STEP_RECYCLE: IAEA_RECYCLE_; otherwise 0 */
  double value[3];            /* as the kind says; entries it does not use are ignored */
  double factor[IAEA_PROTON]; /* IAEA_STEP_REWEIGHT: the factor of each type, IAEA_PHOTON
                                 (factor[0]) .. IAEA_PROTON (the IAEA_NUM_TYPES of header.h) */
  uint64_t seed;              /* IAEA_STEP_RECYCLE (turned modes) and IAEA_STEP_ROULETTE */
} iaea_transform_step;

/* What the particles of the columns carry beyond the seven variables: the extras of a layout. */
typedef struct iaea_extras {
  int32_t n_extra_float, n_extra_long; /* 0 to IAEA_NUM_EXTRA_FLOAT, 0 to IAEA_NUM_EXTRA_LONG */
  int32_t extrafloat_type[IAEA_NUM_EXTRA_FLOAT]; /* meaning codes, as iaea_header_info has them */
  int32_t extralong_type[IAEA_NUM_EXTRA_LONG];
} iaea_extras;

/*
 * Where a transform stands between blocks: start it zeroed (all members 0) before the first
 * block of a phase space and pass it to every block after.
 */
typedef struct iaea_transform_state {
  int64_t carried;                   /* histories begun by particles dropped, not yet passed on */
  int64_t particles[IAEA_MAX_STEPS]; /* the particles each step has met */
  int64_t histories[IAEA_MAX_STEPS]; /* the history starts each step has met */
  int64_t dropped[IAEA_MAX_STEPS];   /* the particles each step has dropped */
} iaea_transform_state;

/* Results of the calls below. */
enum {
  IAEA_TRANSFORM_DONE = 0,
  IAEA_TRANSFORM_BAD_ARGUMENT = -2, /* a NULL argument, or a count out of its range */
  IAEA_TRANSFORM_BAD_STEP = -3,     /* a step of an unknown kind or a value out of its range */
  IAEA_TRANSFORM_NO_ROOM = -4,      /* the output columns have room for too few particles */
  IAEA_TRANSFORM_LAST_PART = -5     /* a turn would mix a last position the extras have with
                                       one they do not have */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The layout of the output of *n_steps steps: which of the seven variables (IAEA_X ..
 * IAEA_WEIGHT) each record stores and the constants of the others, from the input's. An output
 * variable is a constant where the steps make it from constants alone (a quarter turn makes x
 * from y alone; a projection makes z the plane's, whatever the input's z), with the value they
 * give, and that value reads back from the header's text of it (four decimals for positions
 * and the weight, five for directions) as the same float; otherwise it is stored.
 *   stored_in, constant_in: the input's, as iaea_header_info has them (stored 1 or 0).
 *   stored_out, constant_out: filled with the output's (IAEA_NO_CONSTANT for stored ones).
 *   *result: IAEA_TRANSFORM_DONE (0); IAEA_TRANSFORM_BAD_ARGUMENT (-2) a NULL argument or
 *     *n_steps below 1 or above IAEA_MAX_STEPS; IAEA_TRANSFORM_BAD_STEP (-3). With a NULL
 *     result nothing is done; on a refusal the outputs are left as they were.
 */
IAEA_PHSP_API void iaea_transform_layout(const iaea_transform_step *steps, const int32_t *n_steps,
                                         const int32_t *stored_in, const float *constant_in,
                                         int32_t *stored_out, float *constant_out, int32_t *result);

/*
 * Applies *n_steps steps to the *n particles of columns `in`, into columns `out`, which may be
 * the same columns when no step is IAEA_STEP_RECYCLE (particles are moved to the front as the
 * dropped ones leave; with one, a member the same in both is refused as a bad argument).
 * Every member but extra_floats and extra_longs (NULL where the extras have none of that kind)
 * must be given in both: a constant variable filled with its value. Computed in double and
 * rounded to float once per step. Where the extras have an extra long
 * IAEA_INCREMENTAL_HISTORY_NUMBER, it becomes each output particle's history status (at most the
 * int32 maximum), as it is on reading.
 *   *capacity: the particles `out` has room for: at least the output's (*n times the product
 *     of the recycle steps' copies is always enough).
 *   *state: in and out, as iaea_transform_state says (carried not negative).
 *   *n_out: the particles written to `out`.
 *   *result: IAEA_TRANSFORM_DONE (0); IAEA_TRANSFORM_BAD_ARGUMENT (-2) a NULL argument or
 *     member, *n or *capacity negative, *n_steps below 1 or above IAEA_MAX_STEPS, extras out of
 *     range; IAEA_TRANSFORM_BAD_STEP (-3); IAEA_TRANSFORM_LAST_PART (-5); IAEA_TRANSFORM_NO_ROOM
 *     (-4) found before anything is written. With a NULL result nothing is done; on a refusal
 *     the columns, *state and *n_out are left as they were.
 */
IAEA_PHSP_API void iaea_transform_columns(const iaea_transform_step *steps, const int32_t *n_steps,
                                          const iaea_extras *extras, const struct iaea_columns *in,
                                          const int64_t *n, const struct iaea_columns *out,
                                          const int64_t *capacity, iaea_transform_state *state,
                                          int64_t *n_out, int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
