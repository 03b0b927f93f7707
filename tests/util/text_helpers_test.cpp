// Tests of the text and file helpers: names, typesetting escapes, interpolation, number rows, copy.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "utilities.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(MyIsascii, AcceptsExactlyTheCodes0To127) {
  const struct {
    int c, expected;
  } cases[] = {{0, 1},   {1, 1},  {'A', 1},  {127, 1},     {128, 0},
               {255, 0}, {-1, 0}, {-128, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
  for (const auto& c : cases) EXPECT_EQ(my_isascii(c.c), c.expected) << c.c;
}

TEST(CleanName, MakesANameSafeForAFile) {
  const struct {
    const char* source;
    const char* target;
  } cases[] = {
      {"  Beam 6MV: field, 10x10 ", "Beam_6MV_field_10x10_"},
      {"a_ b__c", "a_b__c"},
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a \t\n b", "a_b"},
      {"a & b", "a_b"},
      {"x&y,z*w/v:u", "xyzwvu"},
      {": x", "x"},
      {"_ _", "__"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", ""},  // a name wholly outside ASCII
      {"caf\xC3\xA9 au lait", "caf_au_lait"},
      {"a\xA0"
       "b",
       "ab"},  // a non-breaking space is no whitespace, and not ASCII either
      {"\x7F\x01ok", "\x7F\x01ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The target has room for exactly as many bytes as the source holds.
    std::vector<char> target(std::strlen(c.source) + 1, '#');
    EXPECT_EQ(clean_name(c.source, target.data()), 0);
    EXPECT_STREQ(target.data(), c.target);

    std::vector<char> name(c.source, c.source + std::strlen(c.source) + 1);
    EXPECT_EQ(clean_name(name.data()), 0);
    EXPECT_STREQ(name.data(), c.target);
  }
}

// Command characters gain a backslash, while '<' and '>' are wrapped in dollar signs. Backslash,
// '~' and '^' pass through unchanged, and whitespace is trimmed only at the ends.
TEST(LatexString, EscapesCommandCharactersAndTrimsWhitespace) {
  const struct {
    const char* source;
    const char* target;
  } cases[] = {
      {"  50% of a_b < c  ", "50\\% of a\\_b $<$ c"},
      {"", ""},
      {" \t\n\r\v\f ", ""},
      {"%$&#_{}", "\\%\\$\\&\\#\\_\\{\\}"},
      {"<>", "$<$$>$"},
      {"<<<", "$<$$<$$<$"},  // the most room a source can need
      {"a\\b ~^", "a\\b ~^"},
      {"\tin  side\n", "in  side"},
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"x\xA0", "x\xA0"},  // bytes of 128 and above are never whitespace
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // '<' grows to the three characters "$<$", so the caller must provide three times the source
    // length plus one for the zero: "<<<" fills 9 + 1 = 10 bytes.
    std::vector<char> target(3 * std::strlen(c.source) + 1, '#');
    EXPECT_EQ(latex_string(c.source, target.data()), 0);
    EXPECT_STREQ(target.data(), c.target);
  }
}

// Points outside the interval are extrapolated: x = 20 on the line from (0, 0) to (10, 100) gives
// 200. Equal x1 and x2 are not caught but divide by zero; the sign of that infinity depends on the
// order of the subtractions, so rearranging the formula can flip it.
TEST(Interpolate, FollowsTheLineThroughBothPointsInDoublePrecision) {
  const struct {
    float x1, x2, x, y1, y2;
    double expected;
  } cases[] = {
      {0, 10, 5, 0, 100, 50.0},
      {0, 10, 20, 0, 100, 200.0},
      {0, 10, -5, 0, 100, -50.0},
      {1, 3, 2, 10, 20, 15.0},
      {10, 0, 5, 100, 0, 50.0},
      {0, 3, 1, 0, 1, 1.0 / 3.0},  // in float arithmetic this would be 0.3333333432674408
      {2, 2, 3, 0, 1, -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    // Compares exactly, with no tolerance, so a switch to float steps would fail on the 1/3 case.
    EXPECT_EQ(interpolate(c.x1, c.x2, c.x, c.y1, c.y2), c.expected)
        << c.x1 << " " << c.x2 << " " << c.x;
  }
  // Here x lies on both equal points, which gives NaN. NaN is unequal even to itself, so this case
  // cannot stand in the table.
  EXPECT_TRUE(std::isnan(interpolate(2, 2, 2, 0, 1)));
}

TEST(ArrayRead, SplitsALineInPlaceAndStoresItsNumbers) {
  const float sentinel = 99.0f;
  const struct {
    std::string line;
    int max;
    std::vector<float> stored;
    std::string line_after;  // the line's bytes after the call, its length unchanged
  } cases[] = {
      {"1.5, 2.5\t3.5", 10, {1.5f, 2.5f, 3.5f}, std::string("1.5\0 2.5\0", 9) + "3.5"},
      {"1.5, 2.5\t3.5", 2, {1.5f, 2.5f}, std::string("1.5\0 2.5\0", 9) + "3.5"},
      {"1 2 3", 1, {1.0f}, std::string("1\0", 2) + "2 3"},
      {"abc 1 2",
       4,
       {0.0f, 1.0f, 2.0f},
       std::string("abc\0"
                   "1\0"
                   "2",
                   7)},
      {"1 abc 2",
       4,
       {1.0f, 2.0f},
       std::string("1\0abc\0"
                   "2",
                   7)},
      {"", 4, {}, ""},
      {" ,\t, ", 4, {}, " ,\t, "},
      {"7x 8y",
       4,
       {7.0f, 8.0f},
       std::string("7x\0"
                   "8y",
                   5)},
      {"1e3,,,-2", 4, {1000.0f, -2.0f}, std::string("1e3\0,,-2", 8)},
      {"  4.25", 4, {4.25f}, "  4.25"},
      {"1 \n", 4, {1.0f}, std::string("1\0\n", 3)},
      {"-", 4, {0.0f}, "-"},
      {"1 2 3 4 5 6",
       4,
       {1.0f, 2.0f, 3.0f, 4.0f},
       std::string("1\0"
                   "2\0"
                   "3\0"
                   "4\0"
                   "5 6",
                   11)},
      // Numbers beyond the float range become infinities, whichever conversion reads them.
      {"1e39 -1e39", 4, {kInf, -kInf}, std::string("1e39\0-1e39", 10)},
      {"-1e300 1e300",
       4,
       {-kInf, kInf},
       std::string("-1e300\0"
                   "1e300",
                   12)},
      // Just below and just above the midpoint between FLT_MAX and 2^128.
      {"3.40282356e38 3.40282356e38",
       4,
       {FLT_MAX, FLT_MAX},
       std::string("3.40282356e38\0"
                   "3.40282356e38",
                   27)},
      {"3.40282357e38 3.40282357e38",
       4,
       {kInf, kInf},
       std::string("3.40282357e38\0"
                   "3.40282357e38",
                   27)},
      {"nan", 4, {std::numeric_limits<float>::quiet_NaN()}, "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " max " + std::to_string(c.max));
    std::vector<char> line(c.line.begin(), c.line.end());
    line.push_back('\0');
    std::vector<float> values(4, sentinel);
    EXPECT_EQ(array_read(line.data(), values.data(), c.max), static_cast<int>(c.stored.size()));
    std::vector<float> expected = c.stored;
    expected.resize(4, sentinel);  // nothing past the stored values is touched
    EXPECT_EQ(bits_of(values), bits_of(expected));
    EXPECT_EQ(std::string(line.data(), c.line.size()), c.line_after);
  }
}

TEST(ArrayRead, ReadsOneLineOfAFileAtATime) {
  scratch_dir dir;
  const std::string name = dir.file("rows.txt");
  write_file(name,
             "1 2 3\nabc 4\n\n   \n  -5,6\n.5\n+7 x 8\n\t9\n5" + std::string(510, ' ') + "6 7\nx");
  const struct {
    int result;
    std::vector<float> stored;
  } calls[] = {
      {3, {1, 2, 3}}, {0, {}},  {0, {}},  {0, {}},     {2, {-5, 6}}, {1, {0.5f}},
      {2, {7, 8}},    {1, {9}}, {1, {5}}, {2, {6, 7}},  // a line of 511 characters at most
      {0, {}},        {-1, {}}, {-1, {}},
  };
  std::FILE* file = std::fopen(name.c_str(), "r");
  ASSERT_NE(file, nullptr);
  int call = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(call++);
    std::vector<float> values(4, 99.0f);
    EXPECT_EQ(array_read(file, values.data(), 4), c.result);
    std::vector<float> expected = c.stored;
    expected.resize(4, 99.0f);
    EXPECT_EQ(values, expected);
  }
  std::fclose(file);
}

struct CopyResult {
  int result;
  std::string out;
  std::string err;
};

// The two captures are nested so that a single call to copy yields both its streams.
CopyResult run_copy(const std::string& source, const std::string& target) {
  CopyResult r{};
  r.err = capture_stderr(
      [&] { r.out = capture_stdout([&] { r.result = copy(source.c_str(), target.c_str()); }); });
  return r;
}

TEST(Copy, CopiesEveryByteAndReplacesTheTarget) {
  std::string binary;
  for (int i = 0; i < 2500; ++i) binary.push_back(static_cast<char>((i * 7) & 0xFF));
  const std::string contents[] = {
      "", "x", std::string(999, 'a'), std::string(1000, 'b'), std::string(1001, 'c'), binary};
  scratch_dir dir;
  const std::string source = dir.file("source"), target = dir.file("target");
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.size());
    write_file(source, content);
    write_file(target, std::string(3000, 'z'));  // an existing target is emptied first
    const CopyResult r = run_copy(source, target);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(target), content);
    std::remove(target.c_str());
    EXPECT_EQ(run_copy(source, target).result, 0);  // and a missing one is created
    EXPECT_EQ(read_file(target), content);
  }
}

TEST(Copy, ReportsEachFailureOnBothStreams) {
  scratch_dir dir;
  const std::string source = dir.file("source");
  const std::string big = dir.file("big");
  const std::string missing = dir.file("missing");
  const std::string in_missing_folder = dir.file("none/target");
  const std::string target = dir.file("target");
  write_file(source, "ten bytes!");
  write_file(big, std::string(5000, 'q'));
  const bool have_full = file_exists("/dev/full");

  const struct {
    const char* what;
    const std::string& from;
    std::string to;
    std::string err;
    std::string out;
    bool target_left;
  } cases[] = {
      {"missing source", missing, target, "\n ERROR: copy: : No such file or directory\n",
       "\n ERROR: copy: Opening Source File " + missing, false},
      {"target in a missing folder", source, in_missing_folder,
       "\n ERROR: copy:: No such file or directory\n",
       "\n ERROR: copy: Opening Destination File " + in_missing_folder, false},
      {"source is a folder", dir.path, target, "ERROR: Copy: : Is a directory\n",
       "\n ERROR: source " + dir.path + ", destination " + target, true},
      {"small file to a full device", source, "/dev/full",
       "ERROR: Copy: : No space left on device\n",
       "\n ERROR: source " + source + ", destination /dev/full", true},
      {"large file to a full device", big, "/dev/full", "ERROR: Copy: : No space left on device\n",
       "\n ERROR: source " + big + ", destination /dev/full", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.to == "/dev/full" && !have_full) continue;
    std::remove(target.c_str());
    const CopyResult r = run_copy(c.from, c.to);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(file_exists(c.to), c.target_left);
  }
}

}  // namespace
