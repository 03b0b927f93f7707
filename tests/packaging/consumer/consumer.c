/* consumer.c -- a C99 caller built against an installed <iaea_phsp.h>: opens and closes a source */
#include <stdio.h>

#include <iaea_phsp.h>

int main(void) {
  char name[80] = "consumer";
  int32_t id = -1, access = IAEA_WRITE, result = 0, n_float = 0, n_long = 0;
  iaea_new_source(&id, name, &access, &result, 80);
  if (result != IAEA_NEW_WRITE_INDEX) return 1;
  iaea_get_extra_numbers(&id, &n_float, &n_long);
  iaea_destroy_source(&id, &result);
  printf("consumer: %d extra floats, %d extra longs, destroy %d\n", (int)n_float, (int)n_long,
         (int)result);
  return (n_float == 0 && n_long == 1 && result == IAEA_CLOSED) ? 0 : 1;
}
