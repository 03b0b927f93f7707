/* 1_write_read.c -- writes a small phase space and reads it back through the C entry names */
#include <stdio.h>
#include <string.h>

#include <iaea_phsp.h>

/* Ten particles go out through one source, which is then destroyed so that its header is written,
   and the same base name is opened again for reading. `id` ties the calls together:
   iaea_new_source sets it and the later calls pass it on. The exit status is 0 only if ten
   particles come back and the last close reports IAEA_CLOSED; the energies are summed and printed,
   not compared. */
enum { N_PARTICLES = 10 };

int main(int argc, char **argv) {
  const char *base = argc > 1 ? argv[1] : "example_c";
  char name[256];
  int32_t id = -1, result = 0, access = IAEA_WRITE;
  int32_t i;

  /* Create a phase space: every variable stored, no extra floats, one extra long. */
  snprintf(name, sizeof name, "%s", base);
  iaea_new_source(&id, name, &access, &result, (int32_t)sizeof name);
  if (result < 0) {
    fprintf(stderr, "cannot create %s: result %d\n", base, (int)result);
    return 1;
  }
  for (i = 0; i < N_PARTICLES; i++) {
    int32_t history = (i % 2 == 0) ? 1 : 0; /* every second particle starts a history */
    int32_t type = IAEA_PHOTON + i % 3;     /* photon, electron, positron */
    /* Energies run from 0.5 to 5.0 in steps of 0.5, so a full read prints a sum of 27.50. */
    float energy = 0.5f * (float)(i + 1), weight = 1.0f;
    float x = (float)i, y = -(float)i, z = 100.0f, u = 0.0f, v = 0.6f, w = (i % 2) ? -0.8f : 0.8f;
    float extra_floats[IAEA_NUM_EXTRA_FLOAT] = {0};
    int32_t extra_longs[IAEA_NUM_EXTRA_LONG] = {0};
    /* `history` goes in as the flag and comes back as the status, so it is set afresh for each
       particle. */
    iaea_write_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                        extra_floats, extra_longs);
    if (history == IAEA_PARTICLE_NOT_READ) {
      fprintf(stderr, "cannot write particle %d\n", (int)i + 1);
      return 1;
    }
  }
  iaea_destroy_source(&id, &result); /* writes the header */

  /* Read it back. */
  access = IAEA_READ;
  snprintf(name, sizeof name, "%s", base);
  iaea_new_source(&id, name, &access, &result, (int32_t)sizeof name);
  if (result < 0) {
    fprintf(stderr, "cannot open %s: result %d\n", base, (int)result);
    return 1;
  }
  {
    /* Type -1 asks for the count over all types; i = 0, 3, 6 and 9 make four photons. */
    int32_t all = -1, photons = IAEA_PHOTON;
    int64_t total = 0, n_photons = 0, n;
    double energy_sum = 0.0;
    iaea_get_max_particles(&id, &all, &total);
    iaea_get_max_particles(&id, &photons, &n_photons);
    printf("%s: %lld particles, %lld photons\n", base, (long long)total, (long long)n_photons);
    for (n = 0; n < total; n++) {
      int32_t history, type, extra_longs[IAEA_NUM_EXTRA_LONG];
      float energy, weight, x, y, z, u, v, w, extra_floats[IAEA_NUM_EXTRA_FLOAT];
      iaea_get_particle(&id, &history, &type, &energy, &weight, &x, &y, &z, &u, &v, &w,
                        extra_floats, extra_longs);
      /* Leaving before n++ keeps n at the number of particles actually read. */
      if (history < 0) break;
      energy_sum += energy;
    }
    printf("read %lld particles, energy sum %.2f\n", (long long)n, energy_sum);
    if (n != N_PARTICLES) return 1;
  }
  iaea_destroy_source(&id, &result);
  return result == IAEA_CLOSED ? 0 : 1;
}
