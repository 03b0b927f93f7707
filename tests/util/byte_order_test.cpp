// Tests of the byte reversals, the byte-order probe and the binary array files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_buffer.h"
#include "test_util.h"
#include "utilities.h"

namespace utilities_internal {
// The probe's decision on a given memory image of 1.0 (util/byte_order.cpp).
int byte_order_of_one(const unsigned char image[4]);
}  // namespace utilities_internal

namespace {

// Checks integer, short and float byte reversals, the byte-order decision, and the reading and
// writing of binary float arrays against literal bit patterns. Many tests loop over a table of
// cases and capture standard output, so that a call's exact messages are checked together with its
// return code. The file tests share kValues and its two byte strings: the array is what goes in,
// and the strings are what must stand on disk. Floats are compared as bits, since a NaN is unequal
// even to itself. The expected results hold on a machine that stores the least significant byte
// first.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// Values with the top bit set catch a reversal that shifts a signed number without masking:
// 0x80000000 shifted right by 24 with sign extension gives 0xFFFFFF80 instead of 0x00000080.
TEST(ByteReversal, IntegersReverseTheirBytes) {
  const struct {
    uint32_t value, reversed;
  } cases[] = {
      {0x01020304u, 0x04030201u}, {0x00000000u, 0x00000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x80000000u, 0x00000080u}, {0x000000FFu, 0xFF000000u}, {0x12345678u, 0x78563412u},
      {0x7FFFFFFFu, 0xFFFFFF7Fu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto value = static_cast<int32_t>(c.value);
    // Casting back to unsigned compares the 32 bits, so a result such as 0xFF000000, negative as
    // an int32_t, still matches its table entry.
    EXPECT_EQ(static_cast<uint32_t>(reverse_int_byte_order(value)), c.reversed);
    EXPECT_EQ(reverse_int_byte_order(reverse_int_byte_order(value)), value);
  }
}

TEST(ByteReversal, ShortsExchangeTheirBytes) {
  const struct {
    uint16_t value, reversed;
  } cases[] = {
      {0x0102, 0x0201}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF},
      {0x00FF, 0xFF00}, {0x8000, 0x0080}, {0x7F80, 0x807F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto value = static_cast<int16_t>(c.value);
    EXPECT_EQ(static_cast<uint16_t>(reverse_short_byte_order(value)), c.reversed);
    EXPECT_EQ(reverse_short_byte_order(reverse_short_byte_order(value)), value);
  }
}

TEST(ByteReversal, FloatsKeepEveryBitPattern) {
  const struct {
    uint32_t value, reversed;
  } cases[] = {
      {0x3F800000u, 0x0000803Fu},                              // 1.0 into a subnormal near 4.6E-41
      {0x0000803Fu, 0x3F800000u}, {0x7FC00000u, 0x0000C07Fu},  // quiet NaN
      {0x0100807Fu, 0x7F800001u},                              // into a signalling NaN
      {0x0000A07Fu, 0x7FA00000u},                              // into a signalling NaN
      {0x0100A0FFu, 0xFFA00001u},                              // into a negative signalling NaN
      {0x0000807Fu, 0x7F800000u},                              // into infinity
      {0x00000080u, 0x80000000u},                              // into negative zero
      {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x01020304u, 0x04030201u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const float reversed = reverse_float_byte_order(float_from_bits(c.value));
    EXPECT_EQ(bits_of(reversed), c.reversed);
    EXPECT_EQ(bits_of(reverse_float_byte_order(reversed)), c.value);
  }
}

TEST(ByteOrderProbe, ThisMachineStoresTheLeastSignificantByteFirst) {
  int order = -1;
  // The probe has to stay silent when it reaches a decision; only the indeterminate cases of the
  // next test print.
  EXPECT_EQ(capture_stdout([&] { order = check_byte_order(); }), "");
  EXPECT_EQ(order, 1234);
}

TEST(ByteOrderProbe, DecidesFromTheFirstAndLastByteOfOne) {
  const struct {
    unsigned char image[4];
    int order;
    const char* out;
  } cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, 1234, ""},
      {{0x3F, 0x80, 0x00, 0x00}, 4321, ""},
      {{0x00, 0x12, 0x34, 0x01}, 1234, ""},
      {{0x00, 0x80, 0x3F, 0x00}, 0, "\n\n ERROR: indeterminate byte order\n \t 0 ffffff80 3f 0"},
      {{0x3F, 0x00, 0x00, 0x80}, 0, "\n\n ERROR: indeterminate byte order\n \t 3f 0 0 ffffff80"},
      {{0xFF, 0x7F, 0x01, 0xC0},
       0,
       "\n\n ERROR: indeterminate byte order\n \t ffffffff 7f 1 ffffffc0"},
  };
  for (const auto& c : cases) {
    int order = -1;
    EXPECT_EQ(capture_stdout([&] { order = utilities_internal::byte_order_of_one(c.image); }),
              c.out);
    EXPECT_EQ(order, c.order);
  }
}

// Values whose bytes are all different, a signalling NaN among them.
const float kValues[] = {1.0f, -2.5f, float_from_bits(0x7FA00001u), float_from_bits(0x00000001u)};
const std::string kBigEndianBytes = bytes({0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00, 0x7F,
                                           0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
const std::string kLittleEndianBytes = bytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x01,
                                              0x00, 0xA0, 0x7F, 0x01, 0x00, 0x00, 0x00});

TEST(BinaryFiles, WritersFixTheByteOrderOfTheFile) {
  scratch_dir dir;
  const struct {
    const char* what;
    // Lambdas without captures convert to this pointer type, which lets writers with different
    // parameter lists share one table.
    int (*write)(const std::string& name, int n, const float* values);
    const std::string& file;
  } cases[] = {
      {"big-endian",
       [](const std::string& name, int n, const float* v) {
         return writeBigEndianBinaryFile(name.c_str(), n, v);
       },
       kBigEndianBytes},
      {"little-endian",
       [](const std::string& name, int n, const float* v) {
         return writeLittleEndianBinaryFile(name.c_str(), n, v);
       },
       kLittleEndianBytes},
      {"machine order",
       [](const std::string& name, int n, const float* v) {
         return writeBinaryFile(name.c_str(), n, v, 0);
       },
       kLittleEndianBytes},
      {"machine order swapped",
       [](const std::string& name, int n, const float* v) {
         return writeBinaryFile(name.c_str(), n, v, 1);
       },
       kBigEndianBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.file(c.what);
    // The 100 bytes outnumber the 16 that are written, so a writer that failed to truncate would
    // leave a visible tail.
    write_file(name, std::string(100, 'x'));  // an existing file is emptied first
    float values[4];
    // Copying the bytes keeps the signalling NaN as it is. The copy also lets the check below
    // notice a writer that swaps in place.
    std::memcpy(values, kValues, sizeof values);
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = c.write(name, 4, values); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(name), c.file);
    EXPECT_EQ(bits_of(values, 4), bits_of(kValues, 4));  // the caller's array is untouched

    // No values make an empty file.
    EXPECT_EQ(capture_stdout([&] { result = c.write(name, 0, values); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file_exists(name));
    // The file held 16 bytes from the write above, so finding it empty shows that a count of zero
    // still opens and truncates it.
    EXPECT_EQ(read_file(name), "");
  }
}

TEST(BinaryFiles, ReadBackWhatWasWrittenBitForBit) {
  scratch_dir dir;
  const std::string big = dir.file("big"), little = dir.file("little");
  ASSERT_EQ(writeBigEndianBinaryFile(big.c_str(), 4, kValues), 0);
  ASSERT_EQ(writeLittleEndianBinaryFile(little.c_str(), 4, kValues), 0);
  const struct {
    const std::string& name;
    // The flag is relative to this machine: big-endian data needs the swap, little-endian data
    // does not.
    int swap;
  } cases[] = {{big, 1}, {little, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;

    std::FILE* file = std::fopen(c.name.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    float values[4] = {};
    int result = -1;
    out = capture_stdout([&] { result = readBinaryDataFromFile(file, 4, values, c.swap); });
    std::fclose(file);
    EXPECT_EQ(out, "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bits_of(values, 4), bits_of(kValues, 4));

    file = std::fopen(c.name.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    float* array = nullptr;
    // Passing the address of a pointer selects the overload that allocates the array itself.
    out = capture_stdout([&] { result = readBinaryDataFromFile(file, 4, &array, c.swap); });
    std::fclose(file);
    EXPECT_EQ(out, "");
    ASSERT_EQ(result, 0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(bits_of(array, 4), bits_of(kValues, 4));
    // The allocated array belongs to the caller, who releases it with free.
    std::free(array);
  }
}

TEST(BinaryFiles, ReadsFromTheCurrentPositionAndLeavesTheFileOpen) {
  scratch_dir dir;
  const std::string name = dir.file("values");
  // The two leading bytes put the values at offset 2, so a reader that went back to the start of
  // the file would pick up the wrong bits.
  write_file(name, "ab" + kLittleEndianBytes);
  std::FILE* file = std::fopen(name.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fseek(file, 2, SEEK_SET), 0);
  float first[1] = {};
  float* rest = nullptr;
  EXPECT_EQ(readBinaryDataFromFile(file, 1, first, 0), 0);
  EXPECT_EQ(readBinaryDataFromFile(file, 3, &rest, 0), 0);
  // 2 leading bytes, 4 for the first value and 12 for the other three make 18. The call also needs
  // the stream to be still open after both reads.
  EXPECT_EQ(std::ftell(file), 18);
  std::fclose(file);
  EXPECT_EQ(bits_of(first[0]), bits_of(kValues[0]));
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(bits_of(rest, 3), bits_of(kValues + 1, 3));
  std::free(rest);
}

// A count of zero succeeds even at the end of a file. The plain form leaves the caller's array
// alone, and the allocating form still hands back a non-null pointer that has to be freed.
TEST(BinaryFiles, ZeroValuesAreReadFromAnyFile) {
  scratch_dir dir;
  const std::string name = dir.file("empty");
  write_file(name, "");
  std::FILE* file = std::fopen(name.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  float values[1] = {7.0f};
  float* array = nullptr;
  int plain = -1, allocated = -1;
  const std::string out = capture_stdout([&] {
    plain = readBinaryDataFromFile(file, 0, values, 1);
    allocated = readBinaryDataFromFile(file, 0, &array, 1);
  });
  std::fclose(file);
  EXPECT_EQ(out, "");
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(values[0], 7.0f);
  EXPECT_EQ(allocated, 0);
  EXPECT_NE(array, nullptr);
  std::free(array);
}

TEST(BinaryFiles, ReadFailuresReportTheCountsAndKeepTheCallersState) {
  scratch_dir dir;
  const std::string name = dir.file("ten-bytes");
  // Ten bytes hold two whole floats and half of a third, so a request for three reports (2 3).
  write_file(name, kBigEndianBytes.substr(0, 10));
  const struct {
    int n;
    int swap;
    const char* plain_out;      // the caller's array form
    // A short read adds this form's own message after the one from the plain read. A negative
    // count fails at the allocation, before any read, so only the allocation message appears.
    const char* allocated_out;  // the allocating form
  } cases[] = {
      {3, 0, "\n ERROR: Wrong number read from file (2 3)\n",
       "\n ERROR: Wrong number read from file (2 3)\n\n ERROR: Reading binary data from file"},
      {3, 1, "\n ERROR: Wrong number read from file (2 3)\n",
       "\n ERROR: Wrong number read from file (2 3)\n\n ERROR: Reading binary data from file"},
      {-1, 0, "\n ERROR: Wrong number read from file (0 -1)\n",
       "\n ERROR: Allocating memory for inputArray in readBinaryDataFromFile"},
      {-2147483647 - 1, 1, "\n ERROR: Wrong number read from file (0 -2147483648)\n",
       "\n ERROR: Allocating memory for inputArray in readBinaryDataFromFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::FILE* file = std::fopen(name.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    float values[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    // Starting from 0 makes sure that the -1 expected below comes from the call.
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = readBinaryDataFromFile(file, c.n, values, c.swap); }),
              c.plain_out);
    EXPECT_EQ(result, -1);
    // The values read stay, unswapped (the third, read in part, holds whatever the read left),
    // and the array past them is untouched.
    if (c.n > 0) {
      // The file bytes 3F 80 00 00 load on this machine as 0x0000803F. Both swap settings expect
      // this same value, because a failed read returns before swapping.
      EXPECT_EQ(bits_of(values, 2), (std::vector<uint32_t>{0x0000803Fu, 0x000020C0u}));
    } else {
      EXPECT_EQ(bits_of(values, 3), std::vector<uint32_t>(3, bits_of(9.0f)));
    }
    EXPECT_EQ(bits_of(values[3]), bits_of(9.0f));

    // The first read used up the file and reached its end; rewind restores the position and clears
    // the end-of-file flag for the second form.
    std::rewind(file);
    float sentinel = 0.0f;
    // The pointer starts at a known address, so an assignment made by the failing call would be
    // noticed.
    float* array = &sentinel;
    EXPECT_EQ(capture_stdout([&] { result = readBinaryDataFromFile(file, c.n, &array, c.swap); }),
              c.allocated_out);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(array, &sentinel);
    std::fclose(file);
  }
}

TEST(BinaryFiles, WriteFailuresShowEveryMessageInnermostFirst) {
  scratch_dir dir;
  const std::string missing = dir.file("missing/values");
  const std::string created = dir.file("created");
  const float one[2] = {1.0f, 2.0f};
  const struct {
    const char* what;
    int (*write)(const std::string& name, int n, const float* values);
    const std::string& name;
    int n;
    // Held by value, because the expected texts are put together from the scratch path at run
    // time.
    const std::string out;
    // The file is opened before the count is looked at, so a negative count leaves an empty file
    // behind, while a missing folder leaves nothing.
    bool file_left;  // whether a (then empty) file remains
  } cases[] = {
      {"plain, missing folder",
       [](const std::string& name, int n, const float* v) {
         return writeBinaryFile(name.c_str(), n, v, 0);
       },
       missing, 1, "\n ERROR: Cannot open file " + missing + " for writing\n", false},
      {"big-endian, missing folder",
       [](const std::string& name, int n, const float* v) {
         return writeBigEndianBinaryFile(name.c_str(), n, v);
       },
       missing, 1,
       "\n ERROR: Cannot open file " + missing + " for writing\n\n ERROR: Writing dose file " +
           missing,
       false},
      {"little-endian, missing folder",
       [](const std::string& name, int n, const float* v) {
         return writeLittleEndianBinaryFile(name.c_str(), n, v);
       },
       missing, 1,
       "\n ERROR: Cannot open file " + missing + " for writing\n\n ERROR: Writing dose file " +
           missing,
       false},
      {"little-endian, negative count",
       [](const std::string& name, int n, const float* v) {
         return writeLittleEndianBinaryFile(name.c_str(), n, v);
       },
       created, -1,
       "\n ERROR: writeBinaryDataToFile: nItemsToWrite= -1 < 0\n ERROR: Writing Binary File"
       "\n ERROR: Writing dose file " +
           created,
       true},
      {"big-endian, negative count",
       [](const std::string& name, int n, const float* v) {
         return writeBigEndianBinaryFile(name.c_str(), n, v);
       },
       created, -5,
       "\n ERROR: Allocating memory for swabbedArray in writeBinaryFile\n ERROR: Writing Binary "
       "File\n ERROR: Writing dose file " +
           created,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases share this path and each leaves the file there; removing it first ties the
    // existence check to the current case.
    std::remove(created.c_str());
    int result = 0;
    // The negative counts fail in different places: the unswapped little-endian path reaches the
    // count check, whereas the swapped big-endian path already fails to allocate its swapped copy.
    EXPECT_EQ(capture_stdout([&] { result = c.write(c.name, c.n, one); }), c.out);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(file_exists(c.name), c.file_left);
    if (c.file_left) {
      EXPECT_EQ(read_file(c.name), "");
    }
  }
}

// Writes to /dev/full fail for lack of space. Twelve bytes can wait in a stdio buffer, where the
// error would surface only at a flush, so the expected result requires the writer to notice it
// before returning.
TEST(BinaryFiles, AFullDeviceIsAShortWrite) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const float values[3] = {1.0f, 2.0f, 3.0f};
  const struct {
    int (*write)(const char* name, int n, const float* values);
    const char* out;
  } cases[] = {
      {writeBigEndianBinaryFile,
       "\n ERROR: Wrong number written to file (0 3)\n\n ERROR: Writing Binary File"
       "\n ERROR: Writing dose file /dev/full"},
      {writeLittleEndianBinaryFile,
       "\n ERROR: Wrong number written to file (0 3)\n\n ERROR: Writing Binary File"
       "\n ERROR: Writing dose file /dev/full"},
      {[](const char* name, int n, const float* v) { return writeBinaryFile(name, n, v, 1); },
       "\n ERROR: Wrong number written to file (0 3)\n\n ERROR: Writing Binary File"},
  };
  for (const auto& c : cases) {
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = c.write("/dev/full", 3, values); }), c.out);
    EXPECT_EQ(result, -1);
  }
}

TEST(BinaryFiles, WritesToAnOpenFileAtItsPosition) {
  scratch_dir dir;
  const std::string name = dir.file("stream");
  std::FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("hd", file);
  int first = -1, second = -1, negative = 0, negative_swapped = 0;
  const std::string out = capture_stdout([&] {
    first = writeBinaryDataToFile(file, 2, kValues, 0);
    // Starts at the third value, which is why the expected file takes bytes 8 to 15 of the
    // big-endian string.
    second = writeBinaryDataToFile(file, 2, kValues + 2, 1);
    negative = writeBinaryDataToFile(file, -3, kValues, 0);
    negative_swapped = writeBinaryDataToFile(file, -3, kValues, 1);
  });
  // The tail directly follows the 16 value bytes, which proves that the two negative counts wrote
  // nothing and left the stream usable.
  std::fputs("tl", file);
  std::fclose(file);
  EXPECT_EQ(out,
            "\n ERROR: writeBinaryDataToFile: nItemsToWrite= -3 < 0"
            "\n ERROR: Allocating memory for swabbedArray in writeBinaryFile");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(negative, -1);
  EXPECT_EQ(negative_swapped, -1);
  EXPECT_EQ(read_file(name),
            "hd" + kLittleEndianBytes.substr(0, 8) + kBigEndianBytes.substr(8, 8) + "tl");
}

TEST(BinaryFiles, ReportedMessagesAreHiddenWhileEprintfModeIsNotOne) {
  scratch_dir dir;
  const std::string missing = dir.file("missing/values");
  const float one[1] = {1.0f};
  const std::string before = recorded_errors();
  std::string out;
  with_eprintf_mode(
      0, [&] { out = capture_stdout([&] { writeBigEndianBinaryFile(missing.c_str(), 1, one); }); });
  // Only the printed message of the outer writer shows; the reported ones are recorded.
  EXPECT_EQ(out, "\n ERROR: Writing dose file " + missing);
  EXPECT_EQ(recorded_errors(), before + "\n ERROR: Cannot open file " + missing + " for writing\n");
}

}  // namespace
