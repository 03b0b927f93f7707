// Tests of the control file reader: every control file gives its four values or the failing read.
#include "control_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Feeds control files to the reader and compares the outcome with a table: either the four values
// or the number and message of the failing read. Each row of the table runs twice, once from bytes
// in memory and once through a real file, so both entry points must agree. Separate tests cover
// the defaults, where reading stops in the file, and which particle numbers a range selects. The
// selection test also holds the block version of the range check to the answers of the
// single-number version.
constexpr int64_t LAST = INT64_MAX;  // final_line when the control file gives none

// Gives the fixed 80-character form in which the reader returns names: "out.dat" gains 73 blanks,
// and a name of 100 characters keeps its first 80.
std::string name80(const std::string& name) { return (name + std::string(80, ' ')).substr(0, 80); }

// One control file with its expected outcome. The message counts only when a failure is expected,
// and the four values only when the file reads in full.
struct control_case {
  const char* name;
  std::string bytes;
  // Otherwise the number of the failing read: 137 and 138 are the two free lines, 139 the name,
  // 140 and 141 the ends of the range, 142 the encoding.
  int statement;  // 0: read in full
  const char* message;
  std::string dump_name;
  int64_t initial_line, final_line;
  int32_t dump_encoding;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// control_case. Failures then show the title instead of a dump of the struct.
void PrintTo(const control_case& c, std::ostream* out) { *out << c.name; }

// Pads or cuts the expected name here, so rows can give it in its natural length.
control_case ok(const char* title, std::string bytes, const std::string& name, int64_t initial,
                int64_t final_, int32_t encoding) {
  return {title, std::move(bytes), 0, "", name80(name), initial, final_, encoding};
}

// The values are mere fillers, since expect_case does not compare them for a failing row.
control_case fails(const char* title, std::string bytes, int statement, const char* message) {
  return {title, std::move(bytes), statement, message, "", 0, 0, 0};
}

// The expected texts. They name item 1 because each value is read from a line of its own; what
// follows it there is ignored.
const char* const END = "End of file";
const char* const BAD = "Bad integer for item 1 in list input";
const char* const INT_OVERFLOW = "Integer overflow while reading item 1";
const char* const INVALID = "Invalid string input in item 1";
const char* const ZERO = "Zero repeat count in item 1 of list input";
const char* const REPEAT = "Repeat count overflow in item 1 of list input";

// Two free lines in front of the four values.
std::string with_head(const std::string& rest) { return "kardel run\nphotons only\n" + rest; }

const std::vector<control_case>& cases() {
  static const std::vector<control_case> table = {
      // Lines and line ends.
      ok("plain", with_head("out.dat\n1\n10\n-1\n"), "out.dat", 1, 10, -1),
      ok("crlf", "a\r\nb\r\nout.dat\r\n1\r\n10\r\n-1\r\n", "out.dat", 1, 10, -1),
      ok("free lines hold anything", "'unclosed\n,/;*\nx\n2\n3\n4\n", "x", 2, 3, 4),
      ok("blank lines skipped", with_head("\n \t \nout.dat\n\n\t\n5\n \r\n6\n\n\n7\n"), "out.dat",
         5, 6, 7),
      ok("value anywhere on its line", with_head("  \tout.dat\n   7   \n\t8\n  9"), "out.dat", 7, 8,
         9),
      ok("rest of line ignored", with_head("out.dat  more words\n1 2 3\n4,5\n6 ! seven\nextra\n"),
         "out.dat", 1, 4, 6),
      ok("lines after the sixth not read", with_head("x\n1\n2\n3\n'never closed\n1.5\n"), "x", 1, 2,
         3),
      fails("empty file", "", 137, END),
      fails("first line unterminated", "title", 137, END),
      fails("second line unterminated", "title\ncomment", 138, END),
      fails("no name", "title\ncomment\n", 139, END),
      fails("blank lines then end", "a\nb\n \n\t\n", 139, END),
      fails("third line blank, six lines", with_head("\nout.dat\n1\n2\n"), 142, END),
      fails("no final line", with_head("x\n1\n"), 141, END),
      // Text values.
      ok("separators end a name", with_head("dir/out.dat\n1\n2\n3\n"), "dir", 1, 2, 3),
      ok("comma after name", with_head("a.dat,b.dat\n1\n2\n3\n"), "a.dat", 1, 2, 3),
      ok("quotes inside an unquoted name", with_head("it's\"!x\n1\n2\n3\n"), "it's\"!x", 1, 2, 3),
      ok("apostrophes keep a blank", with_head("'my run.dat'\n1\n2\n3\n"), "my run.dat", 1, 2, 3),
      ok("double quotes keep two apostrophes", with_head("\"a''b\"\n1\n2\n3\n"), "a''b", 1, 2, 3),
      ok("doubled apostrophes become one", with_head("'a''b'\n1\n2\n3\n"), "a'b", 1, 2, 3),
      ok("doubled double quotes", with_head("\"say \"\"hi\"\"\"\n1\n2\n3\n"), "say \"hi\"", 1, 2,
         3),
      ok("separators inside quotes", with_head("' a/b,c;d\te'\n1\n2\n3\n"), " a/b,c;d\te", 1, 2, 3),
      ok("quoted text over line ends", with_head("'ab\r\ncd\nef' tail\n1\n2\n3\n"), "abcdef", 1, 2,
         3),
      ok("quote then exclamation mark", with_head("'x'!note\n1\n2\n3\n"), "x", 1, 2, 3),
      ok("quote then comma", with_head("'x',y\n1\n2\n3\n"), "x", 1, 2, 3),
      ok("empty quotes", with_head("''\n1\n2\n3\n"), "", 1, 2, 3),
      fails("quote then a letter", with_head("'x'y\n1\n2\n3\n"), 139, INVALID),
      fails("quote then other quote", with_head("'x'\"\n1\n2\n3\n"), 139, INVALID),
      fails("unclosed quote runs to the end", with_head("'abc\n1\n2\n3\n"), 140, END),
      ok("name of 100 characters",
         with_head(std::string(60, 'a') + std::string(40, 'b') + "\n1\n2\n3\n"),
         std::string(60, 'a') + std::string(20, 'b'), 1, 2, 3),
      ok("quoted name of 100 characters",
         with_head("'" + std::string(79, 'c') + "''" + std::string(20, 'd') + "'\n1\n2\n3\n"),
         std::string(79, 'c') + "'", 1, 2, 3),
      // Repeat counts.
      ok("repeat count before a name", with_head("3*out.dat\n1\n2\n3\n"), "out.dat", 1, 2, 3),
      ok("repeat count before quotes", with_head("2*'a b'\n1\n2\n3\n"), "a b", 1, 2, 3),
      ok("largest repeat count", with_head("200000000*x\n1\n2\n3\n"), "x", 1, 2, 3),
      ok("digits then separator are the name", with_head("12 rest\n1\n2\n3\n"), "12", 1, 2, 3),
      ok("digits then letters are the name", with_head("12abc\n1\n2\n3\n"), "12abc", 1, 2, 3),
      ok("digits then a quote are the name", with_head("7'x'\n1\n2\n3\n"), "7'x'", 1, 2, 3),
      ok("repeated null name", with_head("4* x\n1\n2\n3\n"), "", 1, 2, 3),
      fails("zero repeat before a name", with_head("0*x\n1\n2\n3\n"), 139, ZERO),
      fails("repeat count overflow", with_head("200000001*x\n1\n2\n3\n"), 139, REPEAT),
      fails("huge repeat count", with_head("99999999999999999999999*x\n1\n2\n3\n"), 139, REPEAT),
      fails("file ends after the star", with_head("x\n1\n2\n5*"), 142, END),
      ok("repeat count before an integer", with_head("x\n2*7\n3*-8\n4*+9\n"), "x", 7, -8, 9),
      ok("repeated null integers", with_head("x\n2*\n3*,\n4* 1\n"), "x", 1, LAST, 0),
      fails("zero repeat before an integer", with_head("x\n0*7\n1\n2\n"), 140, ZERO),
      fails("integer repeat overflow", with_head("x\n1\n1\n300000000*1\n"), 142, REPEAT),
      // Null values.
      ok("null values keep the defaults", with_head(",\n;\n/\n,\n"), "", 1, LAST, 0),
      ok("null value on the last line", with_head("x\n1\n2\n,"), "x", 1, 2, 0),
      ok("null then blanks on the last line", with_head("x\n1\n2\n; \t"), "x", 1, 2, 0),
      fails("null then a word on the last line", with_head("x\n1\n2\n, 5"), 142, END),
      fails("slash null on the last line", with_head("x\n1\n2\n/"), 142, END),
      ok("null after blank lines", with_head("x\n\n  ,5\n2\n3\n"), "x", 1, 2, 3),
      // Integers.
      ok("limits", with_head("x\n-2147483648\n2147483647\n+0\n"), "x", -2147483648, 2147483647, 0),
      ok("signs and leading zeros", with_head("x\n+0005\n-0\n-000000000000000000001\n"), "x", 5, 0,
         -1),
      fails("decimal point", with_head("x\n1.5\n2\n3\n"), 140, BAD),
      // The particle numbers are 64-bit, the encoding 32-bit.
      ok("past the 32-bit range", with_head("x\n3000000000\n3000000001\n3\n"), "x", 3000000000,
         3000000001, 3),
      ok("just past 2^31", with_head("x\n-2147483649\n2147483648\n3\n"), "x", -2147483649LL,
         2147483648LL, 3),
      ok("64-bit limits", with_head("x\n-9223372036854775808\n9223372036854775807\n3\n"), "x",
         INT64_MIN, INT64_MAX, 3),
      ok("64-bit limits with leading zeros",
         with_head("x\n-00009223372036854775808\n+0009223372036854775807\n3\n"), "x", INT64_MIN,
         INT64_MAX, 3),
      fails("just above the largest", with_head("x\n1\n9223372036854775808\n3\n"), 141,
            INT_OVERFLOW),
      fails("just below the smallest", with_head("x\n-9223372036854775809\n2\n3\n"), 140,
            INT_OVERFLOW),
      fails("2^64 on a range line", with_head("x\n18446744073709551616\n2\n3\n"), 140,
            INT_OVERFLOW),
      fails("many digits on a range line", with_head("x\n1\n-123456789012345678901234567890\n3\n"),
            141, INT_OVERFLOW),
      fails("encoding just above the largest", with_head("x\n1\n2\n2147483648\n"), 142,
            INT_OVERFLOW),
      fails("encoding just below the smallest", with_head("x\n1\n2\n-2147483649\n"), 142,
            INT_OVERFLOW),
      fails("repeat count past 2^64", with_head("x\n18446744073709551617*5\n2\n3\n"), 140, REPEAT),
      fails("many digits", with_head("x\n1\n2\n123456789012345678901234567890\n"), 142,
            INT_OVERFLOW),
      fails("word on the final line", with_head("x\n1\nlast\n3\n"), 141, BAD),
      fails("exponent", with_head("x\n1e3\n2\n3\n"), 140, BAD),
      fails("digits then letters", with_head("x\n12ab\n2\n3\n"), 140, BAD),
      fails("bad before overflow", with_head("x\n99999999999x\n2\n3\n"), 140, BAD),
      fails("sign alone", with_head("x\n- 5\n2\n3\n"), 140, BAD),
      fails("sign then line end", with_head("x\n1\n2\n+\n"), 142, BAD),
      fails("sign ends the file", with_head("x\n1\n2\n-"), 142, END),
      fails("quoted integer", with_head("x\n'5'\n2\n3\n"), 140, BAD),
      fails("star after a signed number", with_head("x\n-5*3\n2\n3\n"), 140, BAD),
      fails("second star", with_head("x\n2**3\n2\n3\n"), 140, BAD),
      fails("exclamation mark as a value", with_head("x\n!1\n2\n3\n"), 140, BAD),
      // The last line without a line end.
      ok("value ends the file", with_head("x\n1\n2\n-7"), "x", 1, 2, -7),
      ok("value, blanks and a comma", with_head("x\n1\n2\n0 , \t"), "x", 1, 2, 0),
      ok("value and a semicolon", with_head("x\n1\n2\n3;"), "x", 1, 2, 3),
      ok("exclamation mark with a line end", with_head("x\n1\n2\n0 ! word\n"), "x", 1, 2, 0),
      fails("exclamation mark ends the file", with_head("x\n1\n2\n0 ! word"), 142, END),
      fails("second word ends the file", with_head("x\n1\n2\n0 1"), 142, END),
      fails("second comma ends the file", with_head("x\n1\n2\n0,,"), 142, END),
      fails("slash ends the file", with_head("x\n1\n2\n0 /"), 142, END),
      fails("carriage return ends the file", with_head("x\n1\n2\n0\r"), 142, END),
  };
  return table;
}

class ControlFileCases : public ::testing::TestWithParam<control_case> {};

// Compares one outcome with its row. The ASSERT macros leave only this function, which must return
// void for them, so the callers use it as their last step.
void expect_case(const control_case& c, int status, const control_values& values,
                 const control_failure& failure) {
  if (c.statement == 0) {
    // On an unexpected failure the message shows which read failed, and the values are not
    // compared.
    ASSERT_EQ(status, 0) << failure.statement << " " << failure.message;
    EXPECT_EQ(values.dump_name, c.dump_name);
    EXPECT_EQ(values.initial_line, c.initial_line);
    EXPECT_EQ(values.final_line, c.final_line);
    EXPECT_EQ(values.dump_encoding, c.dump_encoding);
  } else {
    ASSERT_EQ(status, -1);
    EXPECT_EQ(failure.statement, c.statement);
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST_P(ControlFileCases, FromMemory) {
  const control_case& c = GetParam();
  control_values values;
  control_failure failure;
  // The read is an argument, so it has finished before expect_case looks at values and failure,
  // which are passed by reference and hold the results by then.
  expect_case(c, read_control_bytes(c.bytes, values, failure), values, failure);
}

TEST_P(ControlFileCases, FromAFile) {
  const control_case& c = GetParam();
  // A temporary file is opened in binary mode, so the carriage returns in the table reach the
  // reader unchanged, and it is removed when closed.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
  // Goes back to the first byte; the standard also requires a repositioning or a flush between
  // writing and reading on one stream.
  std::rewind(file);
  control_values values;
  control_failure failure;
  // The status is kept so that the file can be closed before the comparison.
  const int status = read_control_file(file, values, failure);
  std::fclose(file);
  expect_case(c, status, values, failure);
}

// The last argument turns a row into the suffix of its test name, and GoogleTest needs these
// suffixes to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Table, ControlFileCases, ::testing::ValuesIn(cases()),
                         case_name<control_case>);

// The reader starts from the defaults, whatever the values held before.
TEST(ControlFile, NullValuesTakeTheDefaultsNotEarlierValues) {
  control_values values;
  // These differ from the defaults in all four members, so a member that the reader left alone
  // would show below.
  values.dump_name = name80("old");
  values.initial_line = 40;
  values.final_line = 50;
  values.dump_encoding = 9;
  control_failure failure;
  // Each comma is a null value on its own line, covering the name, both ends of the range and the
  // encoding.
  ASSERT_EQ(read_control_bytes(with_head(",\n,\n,\n,\n"), values, failure), 0);
  EXPECT_EQ(values.dump_name, std::string(80, ' '));
  EXPECT_EQ(values.initial_line, 1);
  EXPECT_EQ(values.final_line, LAST);
  EXPECT_EQ(values.dump_encoding, 0);
}

// Reading stops after the line of the encoding: the rest of a file stays unread.
TEST(ControlFile, ReadsNothingBeyondTheEncodingLine) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string bytes = with_head("x\n1\n2\n3\nrest of the file\n");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  control_values values;
  control_failure failure;
  ASSERT_EQ(read_control_file(file, values, failure), 0);
  char rest[64] = {};
  // The next line read from the same stream must be the one after the encoding, complete from its
  // first character. This fails if the reader takes too much, and also if it leaves the line end
  // of "3" behind.
  ASSERT_NE(std::fgets(rest, sizeof rest, file), nullptr);
  std::fclose(file);
  EXPECT_STREQ(rest, "rest of the file\n");
}

// Which particle numbers a range selects: both ends included, 64-bit numbers throughout.
TEST(ControlFile, selection) {
  struct selection_case {
    int64_t initial_line, final_line;
    std::vector<int64_t> selected, left_out;
  };
  const selection_case cases[] = {
      {1, LAST, {1, 2, 2147483648LL, INT64_MAX}, {0, -1}},
      {3, 3, {3}, {2, 4}},
      {-7, 2, {1, 2}, {3}},
      {2147483647, 2147483648LL, {2147483647, 2147483648LL}, {2147483646, 2147483649LL}},
      {3000000000LL, INT64_MAX, {3000000000LL, INT64_MAX}, {2999999999LL, 1}},
      {INT64_MIN, INT64_MIN, {}, {1, INT64_MAX}},
      {6, 5, {}, {5, 6}},
  };
  for (const selection_case& c : cases) {
    control_values values;
    values.initial_line = c.initial_line;
    values.final_line = c.final_line;
    for (int64_t n : c.selected) EXPECT_TRUE(is_selected(values, n)) << c.initial_line << " " << n;
    for (int64_t n : c.left_out) EXPECT_FALSE(is_selected(values, n)) << c.initial_line << " " << n;
    // Blocks of particles around each number: the indices selected are those whose numbers are.
    for (const std::vector<int64_t>* numbers : {&c.selected, &c.left_out}) {
      for (const int64_t n : *numbers) {
        for (int64_t before = 0; before <= 3; ++before) {
          for (int64_t count = 0; count <= 6; ++count) {
            const int64_t first_number = n - before;
            if (n < before + 1 || first_number - 1 > INT64_MAX - count) continue;
            const index_range range = selected_indices(values, first_number, count);
            for (int64_t k = 0; k < count; ++k)
              EXPECT_EQ(range.from <= k && k < range.to, is_selected(values, first_number + k))
                  << c.initial_line << " " << c.final_line << " " << first_number << "+" << k;
            EXPECT_LE(range.from, range.to);
            if (range.from == range.to) continue;
            EXPECT_GE(range.from, 0);
            EXPECT_LE(range.to, count);
          }
        }
      }
    }
  }
}

}  // namespace
