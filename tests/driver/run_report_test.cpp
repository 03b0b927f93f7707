// Tests of the console lines, the runtime error reports and the endings.
#include "run_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dump_file.h"
#include "test_util.h"

namespace {

// ---- Console lines ------------------------------------------------------------------------------

struct line_case {
  // The title only labels a failed comparison. The line beside it is already formatted when the
  // table is built, so the loop below does nothing but compare.
  const char* title;
  std::string line;
  std::string expected;
};

// Each item opens with one blank. Text then follows as it is, an int32 is right-aligned in 11
// columns and an int64 in 20. So 10 and 5 take 12 columns each, and an int64 of 1000000 takes 21.
// With no items the line is still one blank, and the ending is CR LF.
TEST(ConsoleLine, Layouts) {
  // console_integer picks the width from the value: 2147483648 is one past INT32_MAX and takes the
  // 21-column form, while INT32_MIN next to it keeps the 12-column one. The choice is made for
  // each number, so one line can mix both.
  const std::vector<line_case> table = {
      {"text alone",
       format_console_line({console_text("Error creating new source for reading particles")}),
       " Error creating new source for reading particles\r\n"},
      {"total count",
       format_console_line({console_text("Total number of particles: "), console_int64(1000000)}),
       " Total number of particles:               1000000\r\n"},
      {"largest photon count",
       format_console_line({console_text("Number of photons: "), console_int64(INT64_MAX)}),
       " Number of photons:   9223372036854775807\r\n"},
      {"smallest int64",
       format_console_line({console_text("Original particles: "), console_int64(INT64_MIN)}),
       " Original particles:  -9223372036854775808\r\n"},
      {"zero histories",
       format_console_line({console_text("Original particles: "), console_int64(0)}),
       " Original particles:                     0\r\n"},
      {"range error",
       format_console_line(
           {console_text("Error: initial line > final line"), console_int32(10), console_int32(5)}),
       " Error: initial line > final line          10           5\r\n"},
      {"int32 limits",
       format_console_line({console_text("Error: initial line > final line"),
                            console_int32(INT32_MAX), console_int32(INT32_MIN)}),
       " Error: initial line > final line  2147483647 -2147483648\r\n"},
      {"range error past 32 bits",
       format_console_line({console_text("Error: initial line > final line"),
                            console_integer(2147483648LL), console_integer(INT32_MIN)}),
       " Error: initial line > final line           2147483648 -2147483648\r\n"},
      {"range error, both past 32 bits",
       format_console_line({console_text("Error: initial line > final line"),
                            console_integer(INT64_MAX), console_integer(-2147483649LL)}),
       " Error: initial line > final line  9223372036854775807          -2147483649\r\n"},
      {"range error within 32 bits",
       format_console_line({console_text("Error: initial line > final line"),
                            console_integer(INT32_MAX), console_integer(-7)}),
       " Error: initial line > final line  2147483647          -7\r\n"},
      {"unexpected type",
       format_console_line({console_text("error: unexpected typ="), console_int32(4)}),
       " error: unexpected typ=           4\r\n"},
      {"negative type",
       format_console_line({console_text("error: unexpected typ="), console_int32(-32768)}),
       " error: unexpected typ=      -32768\r\n"},
      {"numbers first",
       format_console_line({console_int32(1), console_int64(-2), console_text("")}),
       "           1                   -2 \r\n"},
      {"no items", format_console_line({}), " \r\n"},
  };
  for (const line_case& c : table) EXPECT_EQ(c.line, c.expected) << c.title;
}

// INT64_MIN has 20 characters with its sign and fills the number's field exactly, so no int64 can
// push a summary line wider.
TEST(ConsoleLine, SummaryLinesKeepTheirWidth) {
  for (int64_t count : {int64_t{0}, int64_t{7}, int64_t{1000000}, INT64_MAX, INT64_MIN}) {
    // One blank, 27 characters of text and 21 columns of number make 49; the 2 is the CR LF.
    EXPECT_EQ(
        format_console_line({console_text("Total number of particles: "), console_int64(count)})
            .size(),
        49u + 2);
    // Here the text has 19 characters: 1 + 19 + 21 = 41.
    EXPECT_EQ(
        format_console_line({console_text("Number of photons: "), console_int64(count)}).size(),
        41u + 2);
    // Here the text has 20 characters: 1 + 20 + 21 = 42.
    EXPECT_EQ(
        format_console_line({console_text("Original particles: "), console_int64(count)}).size(),
        42u + 2);
  }
}

// Console lines go through stdio, so they keep their place among other stdio output.
TEST(ConsoleLine, WrittenInOrderWithStdio) {
  const std::string out = capture_stdout([] {
    // The prompt ends without a line break, so it may still sit in stdio's buffer when the console
    // line is written. Output that bypassed that buffer would come out ahead of it.
    std::printf("\n INPUT FILENAME (%s) > ", "rb");
    write_console_line({console_text("Number of photons: "), console_int64(3)});
    std::printf(" FILE %s opened \n", "x");
  });
  // Of the two blanks after the prompt's sign, one belongs to the prompt and one opens the console
  // line. Only the console line ends in CR LF.
  EXPECT_EQ(
      out,
      "\n INPUT FILENAME (rb) >  Number of photons:                     3\r\n FILE x opened \n");
}

// ---- Runtime error reports and open failures ----------------------------------------------------

TEST(RuntimeErrorReport, Layouts) {
  // The file name in the first line and the one inside the message are separate arguments. A
  // report can therefore show file = '' while its message still names tmp.inp.
  EXPECT_EQ(format_runtime_error(136, 99, "", "File 'tmp.inp' does not exist"),
            "At line 136 of file kardel (unit = 99, file = '')\n"
            "Kardel runtime error: File 'tmp.inp' does not exist\n");
  EXPECT_EQ(format_runtime_error(141, 99, "tmp.inp", "Bad integer for item 1 in list input"),
            "At line 141 of file kardel (unit = 99, file = 'tmp.inp')\n"
            "Kardel runtime error: Bad integer for item 1 in list input\n");
  EXPECT_EQ(format_runtime_error(202, 100, "/dev/full", "No space left on device"),
            "At line 202 of file kardel (unit = 100, file = '/dev/full')\n"
            "Kardel runtime error: No space left on device\n");
}

TEST(RuntimeErrorReport, OpenFailureMessages) {
  struct message_case {
    int error;
    const char* name;
    const char* expected;
  };
  const std::vector<message_case> table = {
      {ENOENT, "out.dat", "File 'out.dat' does not exist"},
      {ENOENT, "", "File '' does not exist"},
      {ENOTDIR, "file/out.dat", "File 'file/out.dat' does not exist"},
      {EACCES, "locked.dat", "Permission denied trying to open file 'locked.dat'"},
      {DUMP_IS_DIRECTORY, "runs", "'runs' is a directory"},
      {EISDIR, "tmp.inp", "'tmp.inp' is a directory"},
      {ENAMETOOLONG, "x", "File name too long"},
      {EROFS, "x", "Read-only file system"},
      {DUMP_SAME_FILE, "in.IAEAphsp", "File 'in.IAEAphsp' is already in use by this run"},
      {DUMP_LOCKED, "out.dat", "File 'out.dat' is locked by another process"},
      {NOT_A_REGULAR_FILE, "tmp.inp", "'tmp.inp' is not a regular file"},
  };
  for (const message_case& c : table) EXPECT_EQ(open_failure_message(c.error, c.name), c.expected);
}

// ---- Endings ------------------------------------------------------------------------------------

TEST(RunEnding, StatusesWithoutADumpFile) {
  // With no dump file attached there is nothing to close, so finish hands back the status it was
  // given and stays silent, for the two unsuccessful statuses as well.
  for (int status : {STATUS_NORMAL, STATUS_LIBRARY_FAILURE, STATUS_INCOMPLETE}) {
    run_ending ending;
    int result = -1;
    const std::string err = capture_stderr([&] { result = ending.finish(status); });
    EXPECT_EQ(result, status);
    EXPECT_EQ(err, "");
  }
}

TEST(RunEnding, OneReportPerRun) {
  // Both errors go to the same object, which remembers that it has reported. The second call still
  // returns the runtime error status, so a caller can pass it on, but it writes nothing and the
  // first message stands.
  run_ending ending;
  int first = -1, second = -1;
  const std::string err = capture_stderr([&] {
    first = ending.runtime_error(140, 99, "tmp.inp", "Bad integer for item 1 in list input");
    second = ending.runtime_error(142, 99, "tmp.inp", "End of file");
  });
  EXPECT_EQ(first, STATUS_RUNTIME_ERROR);
  EXPECT_EQ(second, STATUS_RUNTIME_ERROR);
  EXPECT_EQ(err,
            "At line 140 of file kardel (unit = 99, file = 'tmp.inp')\n"
            "Kardel runtime error: Bad integer for item 1 in list input\n");
}

const dump_values PHOTON{1.5f, -2.25f, 100.0f, 0.0f, 0.6f, 0.8f, 6.0f, 1.0f};

// The last buffered entries meet a full device only at the close: that is a report too.
TEST(RunEnding, FailedCloseIsReportedOnce) {
  // The test needs a device that accepts an open and then fails writes for lack of space;
  // GTEST_SKIP leaves the test where there is none.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct close_case {
    // This status reaches finish only when no entry failed to be written.
    int status_in;
    int entries;
    int write_statement;  // 0: every entry fits the buffer
  };
  // An entry takes 72 bytes. One entry, or 113 with 8136 bytes, stays in the buffer until the
  // close, while 200 entries make 14400 bytes, so a write fails partway and the report carries
  // statement 187.
  for (const close_case c : {close_case{STATUS_NORMAL, 1, 0}, close_case{STATUS_NORMAL, 113, 0},
                             close_case{STATUS_NORMAL, 200, 187}}) {
    dump_file dump;
    ASSERT_EQ(dump.open("/dev/full", dump_encoding::stream), 0);
    run_ending ending;
    // The ending only borrows the dump file, which is a local here, so the file must outlive each
    // call made on the ending.
    ending.dump = &dump;
    int result = -1;
    const std::string err = capture_stderr([&] {
      for (int i = 0; i < c.entries; ++i) {
        const int error = dump.write_entry(22, PHOTON);
        if (error != 0) {
          result = ending.runtime_error(c.write_statement, 100, dump.name(), std::strerror(error));
          // This leaves only the lambda. The checks after it still run, and finish is not called
          // once the error is reported.
          return;
        }
      }
      // The status passed in is a normal one, but the failed close overrides it with the runtime
      // error status.
      result = ending.finish(c.status_in);
    });
    // A failure at the close is reported as statement 202; a failed write keeps the number its
    // caller passed.
    const int statement = c.write_statement != 0 ? c.write_statement : 202;
    EXPECT_EQ(result, STATUS_RUNTIME_ERROR);
    EXPECT_EQ(err, "At line " + std::to_string(statement) +
                       " of file kardel (unit = 100, file = '/dev/full')\n"
                       "Kardel runtime error: No space left on device\n")
        << c.entries;
    // The file is closed on both routes. After a failed write the exact comparison above also
    // shows that closing adds no second report.
    EXPECT_FALSE(dump.is_open());
  }
}

TEST(RunEnding, ClosesTheDumpFileOnAGoodEnding) {
  // Declared before the dump file, the directory is destroyed after it.
  scratch_dir dir;
  dump_file dump;
  ASSERT_EQ(dump.open(dir.file("out.dat"), dump_encoding::stream), 0);
  ASSERT_EQ(dump.write_entry(22, PHOTON), 0);
  run_ending ending;
  ending.dump = &dump;
  int result = -1;
  const std::string err = capture_stderr([&] { result = ending.finish(STATUS_NORMAL); });
  EXPECT_EQ(result, STATUS_NORMAL);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(dump.is_open());
  // The size is read after finish, because a single entry may stay buffered until the close. The
  // code and the eight values take 8 bytes each: 9 * 8 = 72.
  EXPECT_EQ(read_file(dir.file("out.dat")).size(), 72u);
}

}  // namespace
