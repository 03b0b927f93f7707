// Byte reversal, the machine byte-order probe, and flat files of float32 values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "library_messages.h"
#include "utilities.h"

namespace {

// Reverses the bytes of any trivially copyable value through its object representation, so
// that every bit pattern (NaNs and subnormals of floats included) survives untouched.
template <typename T>
T reversed(T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Reverses each 4-byte value of `values` in place.
void reverse_each(float* values, int n) {
  for (int i = 0; i < n; ++i) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(values + i);
    std::reverse(bytes, bytes + sizeof(float));
  }
}

// A new zero-filled array of n floats (never a null result for n == 0), or null for a negative
// or impossible n. Released with std::free.
float* new_float_array(int n) {
  if (n < 0) return nullptr;
  return static_cast<float*>(std::calloc(n == 0 ? 1 : static_cast<std::size_t>(n), sizeof(float)));
}

const char* text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

namespace utilities_internal {

// The byte-order code for the memory image of the float 1.0: 1234 when its first byte is 0 and
// its last is not, 4321 for the opposite, otherwise 0 after printing the four bytes.
int byte_order_of_one(const unsigned char image[4]) {
  if (image[0] == 0 && image[3] != 0) return 1234;
  if (image[0] != 0 && image[3] == 0) return 4321;
  library_messages::say(stdout, "\n\n ERROR: indeterminate byte order");
  // Each byte is widened as a signed char, so 0x80 and above print with a leading ffffff.
  library_messages::say(stdout, "\n \t %x %x %x %x",
                        static_cast<unsigned>(static_cast<signed char>(image[0])),
                        static_cast<unsigned>(static_cast<signed char>(image[1])),
                        static_cast<unsigned>(static_cast<signed char>(image[2])),
                        static_cast<unsigned>(static_cast<signed char>(image[3])));
  return 0;
}

}  // namespace utilities_internal

int32_t reverse_int_byte_order(int32_t value) { return reversed(value); }
float reverse_float_byte_order(float value) { return reversed(value); }
int16_t reverse_short_byte_order(int16_t value) { return reversed(value); }

int check_byte_order() {
  const float one = 1.0f;
  unsigned char image[sizeof one];
  std::memcpy(image, &one, sizeof one);
  return utilities_internal::byte_order_of_one(image);
}

int readBinaryDataFromFile(std::FILE* file, int n, float* values, int swap) {
  if (n < 0) {
    eprintf("\n ERROR: Wrong number read from file (%d %d)\n", 0, n);
    return -1;
  }
  std::size_t items_read = 0;
  if (file != nullptr && (values != nullptr || n == 0))
    items_read = std::fread(values, sizeof(float), static_cast<std::size_t>(n), file);
  if (items_read != static_cast<std::size_t>(n)) {
    eprintf("\n ERROR: Wrong number read from file (%d %d)\n", static_cast<int>(items_read), n);
    return -1;
  }
  if (swap != 0) reverse_each(values, n);
  return 0;
}

int readBinaryDataFromFile(std::FILE* file, int n, float** array_out, int swap) {
  float* values = new_float_array(n);
  if (values == nullptr) {
    library_messages::say(stdout,
                          "\n ERROR: Allocating memory for inputArray in readBinaryDataFromFile");
    return -1;
  }
  if (array_out == nullptr || readBinaryDataFromFile(file, n, values, swap) != 0) {
    library_messages::say(stdout, "\n ERROR: Reading binary data from file");
    std::free(values);
    return -1;
  }
  *array_out = values;
  return 0;
}

int writeBinaryDataToFile(std::FILE* file, int n, const float* values, int swap) {
  float* swapped = nullptr;
  if (swap != 0) {
    swapped = new_float_array(n);
    if (swapped == nullptr) {
      eprintf("\n ERROR: Allocating memory for swabbedArray in writeBinaryFile");
      return -1;
    }
    if (n > 0 && values != nullptr) {
      std::memcpy(swapped, values, static_cast<std::size_t>(n) * sizeof(float));
      reverse_each(swapped, n);
    }
  }
  if (n < 0) {
    eprintf("\n ERROR: writeBinaryDataToFile: nItemsToWrite= %d < 0", n);
    return -1;
  }
  const float* data = swapped != nullptr ? swapped : values;
  std::size_t items_written = 0;
  if (file != nullptr && (values != nullptr || n == 0))
    items_written = file_io::fwrite(data, sizeof(float), static_cast<std::size_t>(n), file);
  std::free(swapped);
  if (items_written < static_cast<std::size_t>(n)) {
    eprintf("\n ERROR: Wrong number written to file (%d %d)\n", static_cast<int>(items_written), n);
    return -1;
  }
  return 0;
}

int writeBinaryFile(const char* name, int n, const float* values, int swap) {
  std::FILE* file = name != nullptr ? std::fopen(name, "wb") : nullptr;
  if (file == nullptr) {
    eprintf("\n ERROR: Cannot open file %s for writing\n", text_or_null(name));
    return -1;
  }
  // Unbuffered, so that a full device shows up as a short write here rather than as a lost
  // flush at the close.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = writeBinaryDataToFile(file, n, values, swap) == 0;
  const bool closed = file_io::fclose(file) == 0;
  if (!written || !closed) {
    eprintf("\n ERROR: Writing Binary File");
    return -1;
  }
  return 0;
}

namespace {

// Writes through writeBinaryFile with the bytes in the order whose code is `file_order`.
int write_in_byte_order(const char* name, int n, const float* values, int file_order) {
  const int machine_order = check_byte_order();
  if (machine_order != 1234 && machine_order != 4321) {
    eprintf("\n ERROR: Indeterminate Byte Order\n");
    return -1;
  }
  const int swap = machine_order != file_order ? 1 : 0;
  if (writeBinaryFile(name, n, values, swap) != 0) {
    library_messages::say(stdout, "\n ERROR: Writing dose file %s", text_or_null(name));
    return -1;
  }
  return 0;
}

}  // namespace

int writeBigEndianBinaryFile(const char* name, int n, const float* values) {
  return write_in_byte_order(name, n, values, 4321);
}

int writeLittleEndianBinaryFile(const char* name, int n, const float* values) {
  return write_in_byte_order(name, n, values, 1234);
}
