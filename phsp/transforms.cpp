// The calls of iaea_phsp/transforms.h: the layout a transform gives and the transform of columns.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "iaea_header.h"
#include "iaea_phsp_transforms.h"
#include "transform_steps.h"

namespace {

using namespace transform_steps;

// A step with what its values give worked out once: the turn, the copies.
struct prepared_step {
  iaea_transform_step step;
  turn t;              // the rotations' turn
  axis_pair axes;      // the rotations' pair of coordinates
  int64_t copies = 1;  // IAEA_STEP_RECYCLE
};

prepared_step prepare(const iaea_transform_step& s) {
  prepared_step p{s, turn{}, pair_of_rotation(s.kind)};
  if (s.kind == IAEA_STEP_ROTATE_X || s.kind == IAEA_STEP_ROTATE_Y || s.kind == IAEA_STEP_ROTATE_Z)
    p.t = turn_of(s.value[0]);
  if (s.kind == IAEA_STEP_RECYCLE) p.copies = static_cast<int64_t>(s.value[0]);
  return p;
}

bool turned_recycle(const iaea_transform_step& s) {
  return s.kind == IAEA_STEP_RECYCLE && s.mode != IAEA_RECYCLE_IN_PLACE;
}

// Whether the steps turn a last-position coordinate the extras have with one they lack.
bool mixes_last_parts(const prepared_step* steps, int n, const last_position& last) {
  for (int i = 0; i < n; ++i) {
    const prepared_step& s = steps[i];
    const bool rotation = s.step.kind == IAEA_STEP_ROTATE_X || s.step.kind == IAEA_STEP_ROTATE_Y ||
                          s.step.kind == IAEA_STEP_ROTATE_Z;
    bool mixing = rotation && mixes(s.t);
    axis_pair axes = s.axes;
    if (turned_recycle(s.step)) {
      mixing = true;
      axes = {0, 1};
    }
    if (mixing && last.has(axes.a) != last.has(axes.b)) return true;
  }
  return false;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- The layout ----

void transform_layout(const prepared_step* steps, int n, const int32_t* stored_in,
                      const float* constant_in, int32_t* stored_out, float* constant_out) {
  // A particle of the constants, and which variables vary from particle to particle.
  particle p{};
  std::array<bool, IAEA_NUM_VARIABLES> varies{};
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) varies[k] = stored_in[k] > 0;
  for (int k = 0; k < 3; ++k) {
    p.position[k] = constant_in[IAEA_X + k];
    p.direction[k] = constant_in[IAEA_U + k];
  }
  p.weight = constant_in[IAEA_WEIGHT];
  const last_position none;
  bool* position = &varies[IAEA_X];
  bool* direction = &varies[IAEA_U];
  bool& weight = varies[IAEA_WEIGHT];
  for (int i = 0; i < n; ++i) {
    const prepared_step& s = steps[i];
    const iaea_transform_step& step = s.step;
    switch (step.kind) {
      case IAEA_STEP_TRANSLATE:
        translate(p, step.value, none);
        break;
      case IAEA_STEP_ROTATE_X:
      case IAEA_STEP_ROTATE_Y:
      case IAEA_STEP_ROTATE_Z:
        for (bool* v : {position, direction}) {
          bool& a = v[s.axes.a];
          bool& b = v[s.axes.b];
          if (swaps(s.t))
            std::swap(a, b);
          else if (mixes(s.t))
            a = b = a || b;
        }
        turn_particle(p, s.t, s.axes, none);
        break;
      case IAEA_STEP_FLIP_X:
      case IAEA_STEP_FLIP_Y:
      case IAEA_STEP_FLIP_Z:
        flip(p, step.kind - IAEA_STEP_FLIP_X, none);
        break;
      case IAEA_STEP_PROJECT: {
        const bool moves = position[2] || direction[2];
        position[0] = position[0] || direction[0] || moves;
        position[1] = position[1] || direction[1] || moves;
        position[2] = false;
        project(p, step.value[0]);
        p.position[2] = rounded(step.value[0]);
        break;
      }
      case IAEA_STEP_RECYCLE:
        p.weight = rounded(p.weight / static_cast<double>(s.copies));
        if (turned_recycle(step)) position[0] = position[1] = direction[0] = direction[1] = true;
        break;
      case IAEA_STEP_ROULETTE:
        if (p.weight < step.value[0]) p.weight = rounded(p.weight / step.value[1]);
        break;
      case IAEA_STEP_REWEIGHT: {
        const double* f = step.factor;
        if (std::all_of(f, f + IAEA_NUM_TYPES, [f](double x) { return x == f[0]; }))
          p.weight = rounded(p.weight * f[0]);
        else
          weight = true;
        break;
      }
      default:
        break;
    }
  }
  float value[IAEA_NUM_VARIABLES];
  for (int k = 0; k < 3; ++k) {
    value[IAEA_X + k] = p.position[k];
    value[IAEA_U + k] = p.direction[k];
  }
  value[IAEA_WEIGHT] = p.weight;
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    // A constant the header's text cannot give back exactly is stored in each record instead.
    const bool stored = varies[k] || !same_bits(constant_as_written(k, value[k]), value[k]);
    stored_out[k] = stored ? 1 : 0;
    constant_out[k] = stored ? IAEA_NO_CONSTANT : value[k];
  }
}

// ---- The columns ----

// What the columns give beyond the steps: where the extras lie and which extra longs are the
// incremental history number.
struct extras_plan {
  last_position last;
  int n_floats = 0, n_longs = 0;
  int numbered[IAEA_NUM_EXTRA_LONG] = {};
  int n_numbered = 0;

  explicit extras_plan(const iaea_extras& e)
      : last(e), n_floats(e.n_extra_float), n_longs(e.n_extra_long) {
    for (int i = 0; i < n_longs; ++i)
      if (e.extralong_type[i] == IAEA_INCREMENTAL_HISTORY_NUMBER) numbered[n_numbered++] = i;
  }
};

// A caller's state may hold any counts: they stop at the top of the int64 range.
void count_one(int64_t& counter) {
  if (counter < INT64_MAX) ++counter;
}

int32_t clamped_status(int64_t history) {
  return static_cast<int32_t>(std::clamp<int64_t>(history, INT32_MIN, INT32_MAX));
}

// One run of the steps over particles, each particle taken through every step (and each copy of
// a recycled one through the steps after) before the next, so that the particles come out in
// their order and the draws and counts are those of one particle after the other.
//
// Histories: a particle dropped by any step adds the histories it begins to state.carried; the
// next particle to enter a step takes them over, then begins them for every step it meets after
// (which counts it as a history start). That particle comes out before any other, or is dropped
// itself and passes them on, so the histories go to the next particle kept.
class transform_run {
 public:
  transform_run(const prepared_step* steps, int n_steps, const extras_plan& extras,
                const iaea_columns& in, const iaea_columns* out, int64_t capacity,
                iaea_transform_state& state)
      : steps_(steps),
        n_steps_(n_steps),
        extras_(extras),
        in_(in),
        out_(out),
        capacity_(capacity),
        state_(state) {}

  // Takes input particle i through the steps; false once a run that only counts has found more
  // particles than `capacity`.
  bool feed(int64_t i) {
    particle p;
    p.type = in_.type[i];
    p.energy = in_.energy[i];
    p.weight = in_.weight[i];
    p.position[0] = in_.x[i];
    p.position[1] = in_.y[i];
    p.position[2] = in_.z[i];
    p.direction[0] = in_.u[i];
    p.direction[1] = in_.v[i];
    p.direction[2] = in_.w[i];
    p.history = in_.history[i];
    p.from = i;
    // A few values: a loop, not a call of memcpy for each particle.
    const float* floats = in_.extra_floats + i * extras_.n_floats;
    for (int k = 0; k < extras_.n_floats; ++k) p.extra_floats[k] = floats[k];
    enter(0, p);
    return written_ <= capacity_;
  }

  int64_t written() const { return written_; }

 private:
  void enter(int i, particle& p) {
    if (state_.carried > 0) {
      int64_t h = std::max<int64_t>(p.history, 0);
      header_counters::add_saturating(h, state_.carried);
      p.history = h;
      state_.carried = 0;
    }
    if (i == n_steps_) {
      keep(p);
      return;
    }
    const prepared_step& s = steps_[i];
    const iaea_transform_step& step = s.step;
    // The particle's number and its history's among those this step meets, from 0 and 1: the
    // particles before the first history start (of a file cut from a longer one) are history 0.
    const int64_t number = state_.particles[i];
    count_one(state_.particles[i]);
    if (p.history > 0) count_one(state_.histories[i]);
    const int64_t history = state_.histories[i];
    switch (step.kind) {
      case IAEA_STEP_TRANSLATE:
        translate(p, step.value, extras_.last);
        break;
      case IAEA_STEP_ROTATE_X:
      case IAEA_STEP_ROTATE_Y:
      case IAEA_STEP_ROTATE_Z:
        turn_particle(p, s.t, s.axes, extras_.last);
        break;
      case IAEA_STEP_FLIP_X:
      case IAEA_STEP_FLIP_Y:
      case IAEA_STEP_FLIP_Z:
        flip(p, step.kind - IAEA_STEP_FLIP_X, extras_.last);
        break;
      case IAEA_STEP_PROJECT:
        if (!project(p, step.value[0])) {
          drop(i, p);
          return;
        }
        break;
      case IAEA_STEP_RECYCLE:
        recycle(i, s, p, history);
        return;
      case IAEA_STEP_ROULETTE:
        if (p.weight < step.value[0]) {
          const double u = uniform(step.seed, draw_for::roulette, static_cast<uint64_t>(number));
          if (!(u < step.value[1])) {
            drop(i, p);
            return;
          }
          p.weight = rounded(p.weight / step.value[1]);
        }
        break;
      case IAEA_STEP_REWEIGHT:
        // A type outside 1 to 5, which no record holds, keeps its weight.
        if (p.type >= 1 && p.type <= IAEA_NUM_TYPES)
          p.weight = rounded(p.weight * step.factor[p.type - 1]);
        break;
      default:
        break;
    }
    enter(i + 1, p);
  }

  // The copies, one after the other, each through the steps after: the first with the
  // particle's history status, the others continuing its history.
  void recycle(int i, const prepared_step& s, const particle& p, int64_t history) {
    const iaea_transform_step& step = s.step;
    const int64_t k = s.copies;
    const float weight = rounded(p.weight / static_cast<double>(k));
    const double start =
        step.mode == IAEA_RECYCLE_ROTATE_UNIFORM
            ? 360.0 * uniform(step.seed, draw_for::recycle_uniform, static_cast<uint64_t>(history))
            : 0.0;
    for (int64_t j = 0; j < k; ++j) {
      particle copy = p;
      copy.weight = weight;
      if (j > 0) copy.history = 0;
      double degrees = 0.0;
      if (step.mode == IAEA_RECYCLE_ROTATE_RANDOM)
        degrees = 360.0 * uniform(step.seed, draw_for::recycle_random,
                                  static_cast<uint64_t>(history), static_cast<uint64_t>(j));
      else if (step.mode == IAEA_RECYCLE_ROTATE_UNIFORM)
        degrees = start + static_cast<double>(j) * 360.0 / static_cast<double>(k);
      if (step.mode != IAEA_RECYCLE_IN_PLACE)
        turn_particle(copy, turn_of(degrees), {0, 1}, extras_.last);
      enter(i + 1, copy);
      // A run that only counts stops as soon as the output is too large for the room.
      if (out_ == nullptr && written_ > capacity_) return;
    }
  }

  void drop(int i, const particle& p) {
    count_one(state_.dropped[i]);
    if (p.history > 0) header_counters::add_saturating(state_.carried, p.history);
  }

  void keep(const particle& p) {
    const int64_t k = written_++;
    if (out_ == nullptr) return;
    const iaea_columns& out = *out_;
    const int32_t status = clamped_status(p.history);
    out.type[k] = p.type;
    out.energy[k] = p.energy;
    out.weight[k] = p.weight;
    out.x[k] = p.position[0];
    out.y[k] = p.position[1];
    out.z[k] = p.position[2];
    out.u[k] = p.direction[0];
    out.v[k] = p.direction[1];
    out.w[k] = p.direction[2];
    out.history[k] = status;
    float* floats = out.extra_floats + k * extras_.n_floats;
    for (int j = 0; j < extras_.n_floats; ++j) floats[j] = p.extra_floats[j];
    if (extras_.n_longs > 0) {
      // In place the particle's own longs lie at k or after it: copied forward, one by one.
      int32_t* longs = out.extra_longs + k * extras_.n_longs;
      const int32_t* own = in_.extra_longs + p.from * extras_.n_longs;
      for (int j = 0; j < extras_.n_longs; ++j) longs[j] = own[j];
      for (int j = 0; j < extras_.n_numbered; ++j) longs[extras_.numbered[j]] = status;
    }
  }

  const prepared_step* steps_;
  int n_steps_;
  const extras_plan& extras_;
  const iaea_columns& in_;
  const iaea_columns* out_;  // null: the run only counts the particles it would write
  int64_t capacity_;
  iaea_transform_state& state_;
  int64_t written_ = 0;
};

bool all_members(const iaea_columns& c, const iaea_extras& e) {
  return c.type != nullptr && c.energy != nullptr && c.weight != nullptr && c.x != nullptr &&
         c.y != nullptr && c.z != nullptr && c.u != nullptr && c.v != nullptr && c.w != nullptr &&
         c.history != nullptr && (e.n_extra_float == 0 || c.extra_floats != nullptr) &&
         (e.n_extra_long == 0 || c.extra_longs != nullptr);
}

// Whether any member of the two columns is the same array: allowed only without recycling.
bool shares_members(const iaea_columns& a, const iaea_columns& b) {
  const void* in[] = {a.type, a.energy, a.weight, a.x, a.y, a.z, a.u, a.v, a.w, a.history};
  const void* out[] = {b.type, b.energy, b.weight, b.x, b.y, b.z, b.u, b.v, b.w, b.history};
  for (const void* p : in)
    for (const void* q : out)
      if (p == q) return true;
  return (a.extra_floats != nullptr && a.extra_floats == b.extra_floats) ||
         (a.extra_longs != nullptr && a.extra_longs == b.extra_longs);
}

bool extras_in_range(const iaea_extras& e) {
  return e.n_extra_float >= 0 && e.n_extra_float <= IAEA_NUM_EXTRA_FLOAT && e.n_extra_long >= 0 &&
         e.n_extra_long <= IAEA_NUM_EXTRA_LONG;
}

bool steps_given(const iaea_transform_step* steps, const int32_t* n_steps) {
  return steps != nullptr && n_steps != nullptr && *n_steps >= 1 && *n_steps <= IAEA_MAX_STEPS;
}

// The steps checked and prepared: IAEA_TRANSFORM_DONE, or IAEA_TRANSFORM_BAD_STEP.
int32_t prepare_steps(const iaea_transform_step* steps, int n_steps, prepared_step* prepared) {
  for (int i = 0; i < n_steps; ++i) {
    if (!step_taken(steps[i])) return IAEA_TRANSFORM_BAD_STEP;
    prepared[i] = prepare(steps[i]);
  }
  return IAEA_TRANSFORM_DONE;
}

// The most particles n input particles can give: n times every recycle's copies, at most the top
// of the int64 range.
int64_t most_particles(const prepared_step* steps, int n_steps, int64_t n) {
  int64_t most = n;
  for (int i = 0; i < n_steps; ++i)
    if (__builtin_mul_overflow(most, steps[i].copies, &most)) return INT64_MAX;
  return most;
}

int32_t transform_columns(const prepared_step* steps, int n_steps, const iaea_extras& extras,
                          const iaea_columns& in, int64_t n, const iaea_columns& out,
                          int64_t capacity, iaea_transform_state& state, int64_t& n_out) {
  const extras_plan plan(extras);
  if (mixes_last_parts(steps, n_steps, plan.last)) return IAEA_TRANSFORM_LAST_PART;
  // Where the room may be too small, a run on a copy of the state counts the output first, so
  // that a refusal writes nothing.
  if (most_particles(steps, n_steps, n) > capacity) {
    iaea_transform_state counted = state;
    transform_run count(steps, n_steps, plan, in, nullptr, capacity, counted);
    for (int64_t i = 0; i < n; ++i)
      if (!count.feed(i)) return IAEA_TRANSFORM_NO_ROOM;
  }
  transform_run run(steps, n_steps, plan, in, &out, capacity, state);
  for (int64_t i = 0; i < n; ++i) run.feed(i);
  n_out = run.written();
  return IAEA_TRANSFORM_DONE;
}

}  // namespace

extern "C" {

void iaea_transform_layout(const iaea_transform_step* steps, const int32_t* n_steps,
                           const int32_t* stored_in, const float* constant_in, int32_t* stored_out,
                           float* constant_out, int32_t* result) {
  if (result == nullptr) return;
  if (!steps_given(steps, n_steps) || stored_in == nullptr || constant_in == nullptr ||
      stored_out == nullptr || constant_out == nullptr) {
    *result = IAEA_TRANSFORM_BAD_ARGUMENT;
    return;
  }
  prepared_step prepared[IAEA_MAX_STEPS];
  *result = prepare_steps(steps, *n_steps, prepared);
  if (*result != IAEA_TRANSFORM_DONE) return;
  // The outputs are filled from copies, as they may be the inputs' arrays.
  int32_t stored[IAEA_NUM_VARIABLES];
  float constant[IAEA_NUM_VARIABLES];
  transform_layout(prepared, *n_steps, stored_in, constant_in, stored, constant);
  std::copy_n(stored, IAEA_NUM_VARIABLES, stored_out);
  std::copy_n(constant, IAEA_NUM_VARIABLES, constant_out);
}

void iaea_transform_columns(const iaea_transform_step* steps, const int32_t* n_steps,
                            const iaea_extras* extras, const iaea_columns* in, const int64_t* n,
                            const iaea_columns* out, const int64_t* capacity,
                            iaea_transform_state* state, int64_t* n_out, int32_t* result) {
  if (result == nullptr) return;
  if (!steps_given(steps, n_steps) || extras == nullptr || in == nullptr || n == nullptr ||
      out == nullptr || capacity == nullptr || state == nullptr || n_out == nullptr || *n < 0 ||
      *capacity < 0 || state->carried < 0 || !extras_in_range(*extras) ||
      !all_members(*in, *extras) || !all_members(*out, *extras)) {
    *result = IAEA_TRANSFORM_BAD_ARGUMENT;
    return;
  }
  prepared_step prepared[IAEA_MAX_STEPS];
  *result = prepare_steps(steps, *n_steps, prepared);
  if (*result != IAEA_TRANSFORM_DONE) return;
  const bool recycles = std::any_of(prepared, prepared + *n_steps, [](const prepared_step& s) {
    return s.step.kind == IAEA_STEP_RECYCLE;
  });
  if (recycles && shares_members(*in, *out)) {
    *result = IAEA_TRANSFORM_BAD_ARGUMENT;
    return;
  }
  int64_t written = 0;
  *result =
      transform_columns(prepared, *n_steps, *extras, *in, *n, *out, *capacity, *state, written);
  if (*result == IAEA_TRANSFORM_DONE) *n_out = written;
}

}  // extern "C"
