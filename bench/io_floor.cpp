// I/O floor of a conversion: reads a file and writes an output of a given size, with no
// per-particle work. Usage: io_floor <input> <output> <output bytes> [write block bytes [ahead]]
// Both files move in 1 MiB blocks; the optional argument sets the size of the output's blocks
// (8192 shows what the dump file's own buffer size costs in the kernel). With "ahead" the
// output's disk space is taken a mebibyte ahead of the writes, as kardel and the library take
// it, and what was not used is given back at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk_space.h"

namespace {

// A whole decimal argument in [1, limit], or 0 when it is anything else.
unsigned long long parse_size(const char* text, unsigned long long limit) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > limit) return 0;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ahead = argc == 6 && std::strcmp(argv[5], "ahead") == 0;
  if (argc < 4 || argc > 6 || (argc == 6 && !ahead)) {
    std::fprintf(stderr,
                 "usage: io_floor <input> <output> <output bytes> [write block bytes [ahead]]\n");
    return 2;
  }
  constexpr std::size_t read_block = 1 << 20;
  unsigned long long remaining = parse_size(argv[3], ~0ull);
  const unsigned long long total = remaining;
  const std::size_t write_block = argc >= 5 ? parse_size(argv[4], read_block) : read_block;
  if ((remaining == 0 && argv[3][0] != '0') || write_block == 0) {
    std::fprintf(stderr, "io_floor: sizes are whole numbers; a write block is 1 to %zu bytes\n",
                 read_block);
    return 2;
  }
  std::vector<char> buffer(read_block, ' ');
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("io_floor");
    return 1;
  }
  unsigned long long checksum = 0;
  for (ssize_t n; (n = read(in, buffer.data(), read_block)) > 0;)
    checksum += static_cast<unsigned char>(buffer[0]);
  disk_space_ahead space;
  space.start(ahead, 0);
  while (remaining > 0) {
    std::size_t n = remaining < write_block ? static_cast<std::size_t>(remaining) : write_block;
    space.take(out, total - remaining + n);
    if (write(out, buffer.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("io_floor");
      return 1;
    }
    remaining -= n;
  }
  space.give_back(out, total);
  close(in);
  close(out);
  return checksum == 0xffffffffffffffffull;  // keeps the reads from being optimised away
}
