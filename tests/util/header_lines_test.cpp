// Tests of the header line reader: comment removal, joined lines, its limits and its messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "utilities.h"

namespace {

// Tests a reader that delivers logical lines: comments are removed, and physical lines are joined
// when a block comment spans the newline between them. The helper read_all puts a byte string into
// a scratch file and drains it, and the parameterised suite compares the delivered lines and
// console text with each case. The size tests use a small destination to probe the limits, calling
// the reader directly where they inspect the bytes beyond it. The remaining tests cover strnset,
// which overwrites a string in place, and advance, which steps a cursor over fields.
struct reading {
  std::vector<std::string> lines;  // every logical line delivered before the first -1
  std::string console;             // what the reader printed on standard output
};

// Reads the whole file `bytes` with fget_c_string(…, n, …) until it gives -1.
reading read_all(const std::string& bytes, int n = LINE_BUFFER_SIZE) {
  scratch_dir dir;
  write_file(dir.file("lines.txt"), bytes);
  std::FILE* file = std::fopen(dir.file("lines.txt").c_str(), "rb");
  EXPECT_NE(file, nullptr);
  reading result;
  result.console = capture_stdout([&] {
    std::vector<char> line(static_cast<std::size_t>(n) + 1, '\0');
    // The bound ends the loop even if the reader never returns -1; no input here comes near 100
    // lines.
    for (int guard = 0; guard < 100; ++guard) {
      // get_string takes no size, so it serves the default size only; other sizes go to
      // fget_c_string directly.
      const int status = n == LINE_BUFFER_SIZE ? get_string(file, line.data())
                                               : fget_c_string(line.data(), n, file);
      if (status != 0) {
        EXPECT_EQ(status, -1);
        break;
      }
      result.lines.emplace_back(line.data());
    }
  });
  std::fclose(file);
  return result;
}

struct line_case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  std::string console;
};
// Googletest finds this by argument type and prints the case name instead of a dump of the struct.
void PrintTo(const line_case& c, std::ostream* out) { *out << c.name; }

const std::string long_error = "\nERROR: Input line too long";
const std::string comment_error = "\nERROR: Reading File, looking for end of comment */";

std::vector<line_case> line_cases() {
  // The lengths surround the limit of 511 characters: 300 + 210 + newline is 511 and fits, and one
  // more character fails. A single physical line is split instead of refused: 600 characters and a
  // newline come as 511 and 90.
  const std::string a400(400, 'a'), b200(200, 'b'), a300(300, 'a'), b210(210, 'b');
  const std::string c600 = std::string(300, 'x') + std::string(300, 'y');
  return {
      {"line comment", "abc // note\n", {"abc \n"}, ""},
      {"block comment inside a line", "abc /* x */ def\n", {"abc  def\n"}, ""},
      {"comment-only lines are skipped", "// note\n/* x */\nz\n", {"z\n"}, ""},
      {"empty line comes through", "\n\n", {"\n", "\n"}, ""},
      {"blank line comes through", "   \n", {"   \n"}, ""},
      {"blanks before a line comment stay", "   // note\n", {"   \n"}, ""},
      {"block comment joins two lines", "0 /* start\nend */ 1\n", {"0  1\n"}, ""},
      {"joined without blanks", "a/* x\ny */b\n", {"ab\n"}, ""},
      {"block comment over several lines", "1/*\n2\n3\n*/4\n5\n", {"14\n", "5\n"}, ""},
      {"empty file", "", {}, ""},
      {"only comments", "// a\n/* b\n c */\n// d\n", {}, ""},
      {"last line without newline", "x\n5", {"x\n", "5"}, ""},
      {"block marker at the very end is text", "xy/*", {"xy/*"}, ""},
      {"closing marker at the very end does not count", "1 /* x */", {}, comment_error},
      {"line comment at the very end counts", "xy//", {"xy\n"}, ""},
      {"line comment wins over a later block marker", "a // b /* c\nd\n", {"a \n", "d\n"}, ""},
      {"line comment has no meaning in a block comment", "/* a // b */ c\n", {" c\n"}, ""},
      {"block comment never closed", "a /* x\nmore\n", {}, comment_error},
      {"carriage returns are kept", "abc\r\n// c\r\n\r\n", {"abc\r\n", "\r\n"}, ""},
      {"a long physical line comes in two chunks",
       c600 + "\n",
       {c600.substr(0, 511), c600.substr(511) + "\n"},
       ""},
      {"joined line of 511 characters fits",
       a300 + "/*\n*/" + b210 + "\n",
       {a300 + b210 + "\n"},
       ""},
      {"joined line of 512 characters is too long", a300 + "/*\n*/" + b210 + "b\n", {}, long_error},
      {"joined line far too long", a400 + "/* c\n d */" + b200 + "\n", {}, long_error},
      {"lines before a failure still come", "1\n2 /* x\n", {"1\n"}, comment_error},
  };
}

class LineReader : public ::testing::TestWithParam<line_case> {};

TEST_P(LineReader, DeliversLogicalLines) {
  const line_case& c = GetParam();
  const reading got = read_all(c.input);
  EXPECT_EQ(got.lines, c.lines);
  EXPECT_EQ(got.console, c.console);
}

// The last argument supplies the test names, which googletest requires to be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(Cases, LineReader, ::testing::ValuesIn(line_cases()),
                         case_name<line_case>);

// One of the 8 bytes goes to the terminator, so "abcdefghij" and its newline come as 7 and 4
// characters. The second line is exactly 7 characters before its comment is removed, so it is not
// split.
TEST(LineReaderSize, SmallBufferSplitsLinesIntoChunksOfNMinusOne) {
  const reading got = read_all("abcdefghij\nk // c\n", 8);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"abcdefg", "hij\n", "k \n"}));
  EXPECT_EQ(got.console, "");
}

TEST(LineReaderSize, NothingIsWrittenAtOrPastN) {
  // Lines of 7, 8 and more characters joined by a comment into a destination of 8 bytes.
  const struct {
    std::string input;
    int result;
    std::string text;  // the destination's text after a successful read
    std::string console;
  } cases[] = {
      {"abc/*\n*/defg", 0, "abcdefg", ""},
      {"abc/*\n*/defgh", -1, "", long_error},
      {"abcd/*\n*/efgh/*\n*/ijk\n", -1, "", long_error},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir.file("f"), c.input);
    std::FILE* file = std::fopen(dir.file("f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[16];
    // The reader is told about 8 of the 16 bytes, so the filler in the upper half has to survive,
    // after failures too.
    std::memset(buffer, 'Z', sizeof buffer);
    int result = 0;
    const std::string console = capture_stdout([&] { result = fget_c_string(buffer, 8, file); });
    std::fclose(file);
    EXPECT_EQ(result, c.result) << c.input;
    EXPECT_EQ(console, c.console) << c.input;
    // After a failure the destination's text is left unchecked; only the bytes beyond its end
    // matter.
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer), c.text);
    }
    EXPECT_EQ(std::string(buffer + 8, 8), std::string(8, 'Z')) << c.input;
  }
}

TEST(LineReaderSize, ALineIsClearedBeforeReading) {
  scratch_dir dir;
  write_file(dir.file("f"), "ab\n");
  std::FILE* file = std::fopen(dir.file("f").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char line[LINE_BUFFER_SIZE];
  // The longer old text would show in the result if the reader appended to what the array already
  // held.
  std::strcpy(line, "a much longer earlier line\n");
  EXPECT_EQ(get_string(file, line), 0);
  EXPECT_EQ(std::string(line), "ab\n");
  std::fclose(file);
}

TEST(Strnset, StoresUpToTheTerminatorOrN) {
  const struct {
    // The explicit length keeps the bytes after the embedded terminator, whose survival shows that
    // filling stops there even when n is larger.
    std::string before;  // 8 bytes
    int c;
    int n;
    std::string after;
  } cases[] = {
      {std::string("abc\0QQQQ", 8), 0, 512, std::string("\0\0\0\0QQQQ", 8)},
      {std::string("abc\0QQQQ", 8), 'x', 2, std::string("xxc\0QQQQ", 8)},
      {std::string("abc\0QQQQ", 8), 'x', 8, std::string("xxx\0QQQQ", 8)},
      {std::string("\0bcdefgh", 8), 'x', 8, std::string("\0bcdefgh", 8)},
      {std::string("abcdefgh", 8), 'x', 0, std::string("abcdefgh", 8)},
      {std::string("abcdefgh", 8), 'x', -3, std::string("abcdefgh", 8)},
  };
  for (const auto& c : cases) {
    // The ninth byte stays zero and terminates "abcdefgh", which fills the other eight.
    char buffer[9] = {};
    std::memcpy(buffer, c.before.data(), 8);
    EXPECT_EQ(strnset(buffer, c.c, c.n), buffer);
    EXPECT_EQ(std::string(buffer, 8), c.after);
  }
}

TEST(Advance, WalksFieldsAndWhiteSpace) {
  const struct {
    std::string text;
    int start;
    // From white space a call moves to the next field; from a field it passes the field and the
    // white space after it. In the first case this gives 2, then 7, then the end at 11, where
    // further calls stay and still return 0.
    std::vector<int> stops;  // cursor after each call
    int result;              // of every call
  } cases[] = {
      {"  1.5  2.5\n", 0, {2, 7, 11, 11}, 0},
      {"1.5 2.5", 0, {4, 7, 7}, 0},
      {"\t1\v2\f3\r\n", 0, {1, 3, 5, 8}, 0},
      {"", 0, {0, 0}, 0},
      {"abc", 5, {5}, -1},
  };
  for (const auto& c : cases) {
    int cursor = c.start;
    for (int stop : c.stops) {
      EXPECT_EQ(advance(c.text.c_str(), cursor, static_cast<int>(c.text.size())), c.result)
          << c.text;
      EXPECT_EQ(cursor, stop) << c.text;
    }
  }
}

TEST(Advance, ACursorBeforeTheTextIsRefusedUnmoved) {
  int cursor = -2;
  EXPECT_EQ(advance("abc", cursor, 3), -1);
  EXPECT_EQ(cursor, -2);
}

}  // namespace
