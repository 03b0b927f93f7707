/* columns_consumer.c -- a C99 caller of <iaea_phsp/columns.h>: writes, reads and turns columns */
#include <stdio.h>
#include <string.h>

#include <iaea_phsp.h>
#include <iaea_phsp/columns.h>
#include <iaea_phsp/transforms.h>

enum { N = 1000, N_FLOATS = 2, N_LONGS = 1, PIECE = 300 };

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("columns_consumer: check failed: %s\n", what);
    ++failures;
  }
}

static int32_t type[N], history[N], longs[N * N_LONGS];
static float energy[N], weight[N], x[N], y[N], u[N], v[N], w[N], floats[N * N_FLOATS];
static int32_t type_in[N], history_in[N], longs_in[N * N_LONGS];
static float energy_in[N], x_in[N], z_in[N], w_in[N], floats_in[N * N_FLOATS];

static int32_t open_source(const char *base, int32_t access) {
  char name[80];
  int32_t id = -1, result = 0;
  strcpy(name, base);
  iaea_new_source(&id, name, &access, &result, (int32_t)sizeof name);
  return result < 0 ? -1 : id;
}

int main(void) {
  int32_t id, result, index = IAEA_Z, n_float = N_FLOATS, n_long = N_LONGS;
  float z_constant = 25.0f;
  int64_t n = N, count = 0, total = 0, histories, i;
  iaea_columns in, out;

  for (i = 0; i < N; ++i) {
    type[i] = IAEA_PHOTON + (int32_t)(i % 3);
    history[i] = i % 4 == 0 ? 1 : 0;
    energy[i] = 0.5f + (float)i;
    weight[i] = 1.0f;
    x[i] = (float)i - 500.0f;
    y[i] = 0.25f * (float)i;
    u[i] = 0.6f;
    v[i] = 0.0f;
    w[i] = i % 2 == 0 ? 0.8f : -0.8f;
    floats[2 * i] = (float)i;
    floats[2 * i + 1] = -(float)i;
    longs[i] = (int32_t)(7 * i);
  }

  /* Written in one call; z is a constant, so its column is left out. */
  id = open_source("columns", IAEA_WRITE);
  check(id >= 0, "opened to write");
  iaea_set_extra_numbers(&id, &n_float, &n_long);
  iaea_set_constant_variable(&id, &index, &z_constant);
  memset(&in, 0, sizeof in);
  in.type = type, in.energy = energy, in.weight = weight, in.x = x, in.y = y;
  in.u = u, in.v = v, in.w = w, in.history = history;
  in.extra_floats = floats, in.extra_longs = longs;
  iaea_write_columns(&id, &n, &in, &count, &result);
  check(result == IAEA_COLUMNS_DONE && count == N, "all written");
  histories = N / 4;
  iaea_set_total_original_particles(&id, &histories);
  iaea_destroy_source(&id, &result);
  check(result == IAEA_CLOSED, "closed after writing");

  /* Read back in pieces, some columns left out, until the particles end. */
  id = open_source("columns", IAEA_READ);
  check(id >= 0, "opened to read");
  memset(&out, 0, sizeof out);
  n = PIECE;
  for (;;) {
    out.type = type_in + total, out.energy = energy_in + total, out.x = x_in + total;
    out.z = z_in + total, out.w = w_in + total, out.history = history_in + total;
    out.extra_floats = floats_in + total * N_FLOATS, out.extra_longs = longs_in + total * N_LONGS;
    if (N - total < n) n = N - total + 1; /* the last piece asks for one more than is left */
    iaea_read_columns(&id, &n, &out, &count, &result);
    total += count;
    if (result != IAEA_COLUMNS_DONE) break;
    check(count == n, "a whole piece");
  }
  check(result == IAEA_COLUMNS_END && total == N, "read to the end");
  iaea_read_columns(&id, &n, &out, &count, &result);
  check(result == IAEA_COLUMNS_END && count == 0, "nothing past the end");
  for (i = 0; i < N; ++i) {
    check(type_in[i] == type[i] && energy_in[i] == energy[i] && x_in[i] == x[i] &&
              z_in[i] == z_constant && w_in[i] == w[i] && history_in[i] == history[i],
          "particle as written");
    check(floats_in[2 * i] == floats[2 * i] && floats_in[2 * i + 1] == floats[2 * i + 1] &&
              longs_in[i] == longs[i],
          "extras as written");
    if (failures > 0) break;
  }
  {
    int64_t used = 0, all = 0;
    int32_t any = -1;
    iaea_get_used_original_particles(&id, &used);
    iaea_get_max_particles(&id, &any, &all);
    /* A read source counts the particles it reads on top of the header's. */
    check(used == N / 4 && all == 2 * N, "histories and particles counted");
  }
  n = -1;
  iaea_read_columns(&id, &n, &out, &count, &result);
  check(result == IAEA_COLUMNS_BAD_ARGUMENT && count == 0, "negative count refused");
  n = 1;
  iaea_write_columns(&id, &n, &in, &count, &result);
  check(result == IAEA_COLUMNS_NOT_WRITE_SOURCE, "no writing to a read source");
  iaea_destroy_source(&id, &result);
  iaea_read_columns(&id, &n, &out, &count, &result);
  check(result == IAEA_COLUMNS_NO_SOURCE, "closed source");
  {
    /* The columns written, z filled with its constant, turned a quarter about z in place. */
    static float z[N];
    iaea_transform_step turn;
    iaea_extras extras;
    iaea_transform_state state;
    int32_t n_steps = 1;
    int64_t all = N, turned = -1;
    memset(&turn, 0, sizeof turn);
    memset(&extras, 0, sizeof extras);
    memset(&state, 0, sizeof state);
    turn.kind = IAEA_STEP_ROTATE_Z;
    turn.value[0] = 90.0;
    extras.n_extra_float = N_FLOATS;
    extras.n_extra_long = N_LONGS;
    for (i = 0; i < N; ++i) z[i] = z_constant;
    in.z = z;
    iaea_transform_columns(&turn, &n_steps, &extras, &in, &all, &in, &all, &state, &turned,
                           &result);
    check(result == IAEA_TRANSFORM_DONE && turned == N, "turned in place");
    check(x[1] == -0.25f && y[1] == -499.0f && u[1] == 0.0f && v[1] == 0.6f, "a quarter turn");
  }

  if (failures == 0) printf("columns_consumer: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
