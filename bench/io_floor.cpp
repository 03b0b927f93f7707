// I/O floor of a conversion: reads a file and writes an output of a given size, in 1 MiB blocks,
// with no per-particle work. Usage: io_floor <input> <output> <output bytes>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: io_floor <input> <output> <output bytes>\n");
    return 2;
  }
  constexpr std::size_t block = 1 << 20;
  std::vector<char> buffer(block, ' ');
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("io_floor");
    return 1;
  }
  unsigned long long checksum = 0;
  for (ssize_t n; (n = read(in, buffer.data(), block)) > 0;) checksum += static_cast<unsigned char>(buffer[0]);
  unsigned long long remaining = std::strtoull(argv[3], nullptr, 10);
  while (remaining > 0) {
    std::size_t n = remaining < block ? static_cast<std::size_t>(remaining) : block;
    if (write(out, buffer.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("io_floor");
      return 1;
    }
    remaining -= n;
  }
  close(in);
  close(out);
  return checksum == 0xffffffffffffffffull;  // keeps the reads from being optimised away
}
