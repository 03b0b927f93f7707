// consumer.cpp -- a C++ caller of the installed utilities header and library
#include <cstdio>

#include <iaea_phsp.h>
#include <iaea_phsp/utilities.h>

int main() {
  char target[64];
  clean_name("  Beam 6MV: field, 10x10 ", target);
  std::printf("%s %d\n", target, check_byte_order());
  return reverse_int_byte_order(0x01020304) == 0x04030201 ? 0 : 1;
}
