/* read_phsp.c -- a library reader: every particle of a phase space through iaea_get_particle. */
/*
 *   read_phsp <base name>
 *
 * Opens <base name>.IAEAheader/.IAEAphsp for reading, reads every particle the header counts and
 * prints the count and the sum of the energies (so that no read can be left out). Exit status 0
 * when every particle was read, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>

#include "iaea_phsp.h"

int main(int argc, char **argv) {
  char name[IAEA_MAX_NAME_LENGTH + 1];
  int32_t id = -1, result = 0, access = IAEA_READ, all = -1;
  int64_t total = 0, n = 0;
  double energy_sum = 0.0;
  if (argc != 2 || strlen(argv[1]) > IAEA_MAX_NAME_LENGTH) {
    fprintf(stderr, "usage: read_phsp <base name>\n");
    return 2;
  }
  strcpy(name, argv[1]);
  iaea_new_source(&id, name, &access, &result, IAEA_MAX_NAME_LENGTH);
  if (result < 0) {
    fprintf(stderr, "read_phsp: cannot open %s: result %d\n", argv[1], (int)result);
    return 1;
  }
  iaea_get_max_particles(&id, &all, &total);
  for (n = 0; n < total; n++) {
    int32_t history, type, extra_longs[IAEA_NUM_EXTRA_LONG];
    float energy, weight, x, y, z, u, v, w, extra_floats[IAEA_NUM_EXTRA_FLOAT];
    iaea_get_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w, extra_floats,
                      extra_longs);
    if (history < 0) break;
    energy_sum += energy;
  }
  printf("%lld particles, energy sum %.6e\n", (long long)n, energy_sum);
  iaea_destroy_source(&id, &result);
  return n == total ? 0 : 1;
}
