/* c_caller.c -- a C99 caller of the shared library, checking a phase space written and read back */
#include <stdio.h>
#include <string.h>

#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"
#include "iaea_phsp_messages.h"

/* Takes one phase space through writing, appending and reading: 12 particles are written, 3
   appended, and the 15 are read back and compared exactly with what make_particle computes again
   from the same numbers. The order of steps in main matters, because the append and the read open
   what the earlier steps closed. Calls use several spellings of the function names, in capitals
   and with trailing underscores, so the aliases are exercised as well. Failed checks feed one
   counter, which decides the exit status. */
static int failures = 0;

/* A failed check is counted and the run goes on, so a single run can report several mismatches.
   The do-while makes the macro one statement that takes its semicolon like a function call. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

enum { N_WRITTEN = 12, N_APPENDED = 3 };

/* The particle written as number i (0 upwards): every type, both signs of w, both history flags;
   directions whose w the reader rebuilds exactly. */
static void make_particle(int32_t i, int32_t *type, float *energy, float *weight, float *x,
                          float *u, float *v, float *w, float *extra_float, int32_t *extra_long) {
  /* The direction follows i % 3 and the sign of w follows i % 2, so the combinations repeat after
     six particles: i = 1 gives (0.6, 0, -0.8) and i = 4 gives (0.6, 0, 0.8). */
  static const float us[3] = {0.0f, 0.6f, 0.0f}, vs[3] = {0.6f, 0.0f, 0.0f},
                     ws[3] = {0.8f, 0.8f, 1.0f};
  *type = 1 + i % 5;
  *energy = 0.25f * (float)(i + 1);
  *weight = 1.0f + 0.5f * (float)(i % 4);
  *x = (float)i - 6.0f;
  *u = us[i % 3];
  *v = vs[i % 3];
  *w = (i % 2 == 0) ? ws[i % 3] : -ws[i % 3];
  *extra_float = -(float)i;
  *extra_long = 1000 + i;
}

/* Expects the same result code, 1000, for writing, appending and reading. The buffer is cleared
   first and at most 63 characters are copied, so the name stays terminated; a longer base name is
   cut. */
static int32_t open_source(const char *base, int32_t access) {
  char name[64];
  int32_t id = -1, result = 0;
  memset(name, 0, sizeof name);
  strncpy(name, base, sizeof name - 1);
  iaea_new_source(&id, name, &access, &result, (int32_t)sizeof name);
  CHECK(result == 1000);
  return id;
}

static void write_particles(int32_t id, int32_t first, int32_t count) {
  int32_t i;
  for (i = first; i < first + count; ++i) {
    int32_t type, extra_long[1], history = (i % 3 == 0) ? 1 : 0;
    float energy, weight, x, y = 0.0f, z = 0.0f, u, v, w, extra_float[1];
    make_particle(i, &type, &energy, &weight, &x, &u, &v, &w, extra_float, extra_long);
    IAEA_WRITE_PARTICLE(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, extra_float,
                        extra_long);
    /* The history argument also carries the status back, so an unchanged flag shows that the
       particle was accepted. */
    CHECK(history == ((i % 3 == 0) ? 1 : 0));
  }
}

int main(int argc, char **argv) {
  const char *base = argc > 1 ? argv[1] : "c_caller";
  int32_t id, result, i, floats = 1, longs = 1, index, code;
  int64_t count;
  float value;

  /* Write: y and z constant, one extra float and one extra long. */
  id = open_source(base, 2);
  iaea_set_extra_numbers_(&id, &floats, &longs);
  index = 1;
  value = -2.5f;
  iaea_set_constant_variable__(&id, &index, &value);
  index = 2;
  value = 80.0f;
  IAEA_SET_CONSTANT_VARIABLE_(&id, &index, &value);
  index = 0;
  code = 3;
  IAEA_SET_TYPE_EXTRALONG_VARIABLE__(&id, &index, &code);
  CHECK(code == 3);
  code = 9;
  iaea_set_type_extralong_variable(&id, &index, &code);
  CHECK(code == -3);
  count = 5000;
  iaea_set_total_original_particles(&id, &count);
  write_particles(id, 0, N_WRITTEN);
  iaea_destroy_source(&id, &result);
  CHECK(result == 1);
  iaea_destroy_source(&id, &result);
  CHECK(result == -1);

  /* Append three more. */
  id = open_source(base, 3);
  write_particles(id, N_WRITTEN, N_APPENDED);
  IAEA_DESTROY_SOURCE_(&id, &result);
  CHECK(result == 1);

  /* Read everything back. */
  id = open_source(base, 1);
  iaea_get_extra_numbers(&id, &floats, &longs);
  CHECK(floats == 1 && longs == 1);
  {
    int32_t long_types[10], float_types[10];
    iaea_get_type_extra_variables(&id, &result, long_types, float_types);
    CHECK(result == 1 && long_types[0] == 3 && float_types[0] == 0);
  }
  index = 1;
  iaea_get_constant_variable(&id, &index, &value, &result);
  CHECK(result == 0 && value == -2.5f);
  iaea_get_total_original_particles(&id, &count);
  CHECK(count == 5000);
  {
    int32_t all = -1;
    iaea_get_max_particles(&id, &all, &count);
    CHECK(count == N_WRITTEN + N_APPENDED);
  }
  iaea_check_file_size_byte_order(&id, &result);
  CHECK(result == 0);
  for (i = 0; i < N_WRITTEN + N_APPENDED; ++i) {
    int32_t history, type, extra_long[10], want_type, want_long[1];
    float energy, weight, x, y, z, u, v, w, extra_float[10];
    float want_energy, want_weight, want_x, want_u, want_v, want_w, want_float[1];
    make_particle(i, &want_type, &want_energy, &want_weight, &want_x, &want_u, &want_v, &want_w,
                  want_float, want_long);
    iaea_get_particle__(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, extra_float,
                        extra_long);
    CHECK(history == ((i % 3 == 0) ? 1 : 0));
    CHECK(type == want_type && energy == want_energy && weight == want_weight);
    CHECK(x == want_x && y == -2.5f && z == 80.0f);
    CHECK(u == want_u && v == want_v && w == want_w);
    CHECK(extra_float[0] == want_float[0] && extra_long[0] == want_long[0]);
  }
  {
    int64_t record = 2;
    int32_t history, type, extra_long[10];
    float energy, weight, x, y, z, u, v, w, extra_float[10];
    iaea_set_record(&id, &record, &result);
    CHECK(result == 0);
    IAEA_GET_PARTICLE(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, extra_float,
                      extra_long);
    CHECK(type == 2 && energy == 0.5f && extra_long[0] == 1001);
  }
  iaea_get_used_original_particles_(&id, &count);
  CHECK(count == 5);
  iaea_destroy_source(&id, &result);
  CHECK(result == 1);

  {
    /* A failed opening, its words only kept, read back through the shared library. */
    static const char expected[] = "\n ERROR OPENING FILE c_caller_missing.IAEAheader (mode rb)";
    char missing[] = "c_caller_missing", text[128];
    const int32_t kept = IAEA_MESSAGES_KEPT, printed = IAEA_MESSAGES_PRINTED, read = IAEA_READ;
    const int32_t opening = IAEA_MESSAGES_OF_OPENING;
    const int64_t capacity = sizeof text;
    int64_t length = -1;
    iaea_set_message_mode(&kept, &result);
    CHECK(result == IAEA_MESSAGES_DONE);
    iaea_new_source(&id, missing, &read, &result, (int32_t)sizeof missing);
    CHECK(result == IAEA_ERR_HEADER_FILE);
    IAEA_GET_MESSAGES__(&opening, text, &capacity, &length, &result);
    CHECK(result == IAEA_MESSAGES_DONE);
    CHECK(length == (int64_t)(sizeof expected - 1) && strcmp(text, expected) == 0);
    iaea_destroy_source(&id, &result);
    CHECK(result == 1);
    iaea_set_message_mode_(&printed, &result);
    CHECK(result == IAEA_MESSAGES_DONE);
  }

  if (failures == 0) printf("c_caller: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
