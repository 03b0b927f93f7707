// Tests of the print and error buffers, the yes/no question and the run banner.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_buffer.h"
#include "test_util.h"
#include "utilities.h"

namespace {

// Compares in a child process, where nothing has been printed or recorded yet.
void expect_in_child(const std::string& what, const std::string& actual,
                     const std::string& expected) {
  // The parent test sees only how this process ends, so a mismatch has to become an exit code. The
  // first one stops the child with code 1, which fails the ExitedWithCode(0) check, and the text
  // on stderr tells which value was off.
  if (actual != expected) {
    std::fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what.c_str(), actual.c_str(),
                 expected.c_str());
    std::exit(1);
  }
}

// Checks the starting state and then what the first calls do with it. The block has to reach
// exit(0) itself, because a death test whose statement simply runs to its end counts as failed.
// The null check on pbuffer comes before the pprintf call so that it sees the untouched pointer.
// "hi 7" has 4 characters, so the result of 4 leaves out the error text printed after it.
TEST(MessagesFreshProcess, StartWithoutBuffers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, so no earlier test counts
  EXPECT_EXIT(
      {
        expect_in_child("eprintf_mode", std::to_string(eprintf_mode), "1");
        expect_in_child("myerrno", std::to_string(myerrno), "0");
        expect_in_child("pbuffer", pbuffer == nullptr ? "null" : "set", "null");
        expect_in_child("view_errors", capture_stdout([] { view_errors(); }), "\n(null)\n");
        int result = 0;
        expect_in_child("pprintf", capture_stdout([&] { result = pprintf("hi %d", 7); }),
                        "hi 7\n ERROR: pbuffer is full");
        expect_in_child("pprintf result", std::to_string(result), "4");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The limit is on the sum of old and new text: 16380 + 3 = 16383 still fits, 16380 + 4 = 16384
// does not. The message reaches the console either way.
TEST(Pprintf, KeepsAtMost16383CharactersInTheBuffer) {
  const struct {
    std::size_t fill;  // characters already in pbuffer
    std::string text;
    std::string out;
    // Appending is all or nothing: a message that does not fit leaves the buffer as it was, with
    // no part of it added.
    bool appended;
  } cases[] = {
      {0, "hello", "hello", true},
      {16380, "abc", "abc", true},
      {16380, "abcd", "abcd\n ERROR: pbuffer is full", false},
      {16383, "a", "a\n ERROR: pbuffer is full", false},
      {16000, std::string(383, 'b'), std::string(383, 'b'), true},
      {16000, std::string(384, 'b'), std::string(384, 'b') + "\n ERROR: pbuffer is full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fill << " + " << c.text.size());
    // Each case starts from a new allocation and is then filled by hand. std::string::copy writes
    // no terminating zero, so the zero is stored separately at index fill.
    allocate_pbuffer();
    const std::string before = std::string(c.fill, 'x');
    before.copy(pbuffer, before.size());
    pbuffer[c.fill] = '\0';
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = pprintf("%s", c.text.c_str()); }), c.out);
    // The length of the message is returned even when it was not stored, so callers cannot learn
    // from the result that the buffer was full.
    EXPECT_EQ(result, static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(pbuffer), c.appended ? before + c.text : before);
  }
}

TEST(Pprintf, WithoutABufferPrintsAndComplains) {
  // The pointer is put back before the checks, so that the tests that follow find the same buffer
  // as before and the allocation is not lost.
  char* saved = pbuffer;
  pbuffer = nullptr;
  int result = -1;
  const std::string out = capture_stdout([&] { result = pprintf("%s", "text"); });
  pbuffer = saved;
  EXPECT_EQ(out, "text\n ERROR: pbuffer is full");
  EXPECT_EQ(result, 4);
}

// Without the second allocation the buffer would read "firstsecond". The captures here only keep
// the text off the test's own output.
TEST(Pprintf, ASecondAllocationStartsAnEmptyBuffer) {
  allocate_pbuffer();
  capture_stdout([] { pprintf("first"); });
  EXPECT_EQ(std::string(pbuffer), "first");
  allocate_pbuffer();
  EXPECT_EQ(std::string(pbuffer), "");
  capture_stdout([] { pprintf("second"); });
  EXPECT_EQ(std::string(pbuffer), "second");
}

// Both formatters build one message of at most 511 characters and never format it twice.
TEST(Formatting, MessagesAreFormattedOnceAndCutAt511Characters) {
  const std::string a600(600, 'a');
  const std::string b510(510, 'b');
  const struct {
    const char* what;
    int (*format)(int (*print)(const char*, ...), const std::string& a600, const std::string& b510);
    std::string text;
  } cases[] = {
      {"values", [](auto print, auto&, auto&) { return print("%d-%s|%5.2f", 42, "ab", 3.14159); },
       "42-ab| 3.14"},
      {"percent kept", [](auto print, auto&, auto&) { return print("%s", "100%d %s"); },
       "100%d %s"},
      {"511 fit", [](auto print, auto& a, auto&) { return print("%.511s", a.c_str()); },
       std::string(511, 'a')},
      {"600 cut", [](auto print, auto& a, auto&) { return print("%s", a.c_str()); },
       std::string(511, 'a')},
      {"cut inside a value",
       [](auto print, auto&, auto& b) { return print("%s%s", b.c_str(), "xyz"); },
       std::string(510, 'b') + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    allocate_pbuffer();
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = c.format(pprintf, a600, b510); }), c.text);
    EXPECT_EQ(result, static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(pbuffer), c.text);

    const std::string before = recorded_errors();
    EXPECT_EQ(capture_stdout([&] { result = c.format(eprintf, a600, b510); }), c.text);
    EXPECT_EQ(result, static_cast<int>(c.text.size()));
    EXPECT_EQ(recorded_errors(), before + c.text);
  }
}

// "%.0s" prints no characters of its argument, so the formatted text is empty although "hidden" is
// not. Both results start at -1 to show that 0 was really returned.
TEST(Formatting, AnEmptyTextLeavesEverythingAlone) {
  allocate_pbuffer();
  capture_stdout([] { pprintf("kept"); });
  const std::string errors = recorded_errors();
  int printed = -1, reported = -1;
  const std::string out = capture_stdout([&] {
    printed = pprintf("%s", "");
    reported = eprintf("%.0s", "hidden");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(std::string(pbuffer), "kept");
  EXPECT_EQ(recorded_errors(), errors);
}

// The mode decides only whether a message is shown, and 1 is the one value here that shows it. In
// modes 0, 2 and -1 the three messages are still recorded, joined without separators as "ab\n c
// 3".
TEST(Eprintf, RecordsMessagesBackToBackAndShowsThemInModeOne) {
  const struct {
    int mode;
    const char* shown;
  } cases[] = {{1, "ab\n c 3"}, {0, ""}, {2, ""}, {-1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string before = recorded_errors();
    std::string out;
    with_eprintf_mode(c.mode, [&] {
      out = capture_stdout([] {
        eprintf("a");
        eprintf("b");
        eprintf("\n c %d", 3);
      });
    });
    EXPECT_EQ(out, c.shown);
    // view_errors puts a newline before and after the whole record, so the expected text also
    // holds the messages of the earlier cases.
    EXPECT_EQ(capture_stdout([] { view_errors(); }), "\n" + before + "ab\n c 3\n");
  }
}

TEST(OkCheck, AnswersYesOnlyToALineBeginningWithY) {
  const struct {
    std::string typed;
    // The number of entries sets how many calls are made. A last 0 beyond the typed lines checks
    // that the end of input counts as no.
    std::vector<int> answers;  // one ok_check per entry
  } cases[] = {
      {"yes\n", {1, 0}},
      {"Y\n", {1}},
      {"y", {1, 0}},
      {"Yikes, no\n", {1}},
      {" y\n", {0}},
      {"\ty\n", {0}},
      {"\n", {0}},
      {"", {0}},
      {"no\n", {0}},
      {"n y\n", {0}},
      {"y\nn\nY\n \n", {1, 0, 1, 0, 0}},
      // A line is read 511 characters at a time; its rest counts as the next answer.
      {std::string(511, 'n') + "y\n", {0, 1, 0}},
      {"y" + std::string(600, 'n') + "\n", {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.typed.substr(0, 20) << '"');
    std::vector<int> answers;
    std::string out;
    with_stdin(c.typed, [&] {
      out = capture_stdout([&] {
        // The calls share one input, so each answer depends on how much the previous call
        // consumed. In the last case 602 characters are typed: the first 511 begin with 'y' and
        // give 1, the other 91 begin with 'n' and give 0, and then the input is at its end.
        for (std::size_t i = 0; i < c.answers.size(); ++i) answers.push_back(ok_check());
      });
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(answers, c.answers);
  }
}

// The question is printed after a newline and a space, even if no input follows. The "%d" case
// shows that it is not used as a format.
TEST(OkCheck, OkChecksAsksTheQuestionFirst) {
  const struct {
    const char* question;
    const char* typed;
    const char* out;
    int answer;
  } cases[] = {
      {"Overwrite the file?", "yes\n", "\n Overwrite the file?", 1},
      {"Overwrite the file?", "no\n", "\n Overwrite the file?", 0},
      {"100% sure %d?", "", "\n 100% sure %d?", 0},
      {"", "Y\n", "\n ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    int answer = -1;
    std::string out;
    with_stdin(c.typed, [&] { out = capture_stdout([&] { answer = ok_checks(c.question); }); });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(answer, c.answer);
  }
}

// Each argument is preceded by its own space, and the heading already ends with one, hence two
// spaces before the first argument and a bare heading for an argument count of 0.
TEST(RunInfo, EchoesTheCommandLineAndTheLocalTime) {
  const struct {
    std::vector<std::string> arguments;
    std::string command_line;
  } cases[] = {
      {{}, "\n Command Line: "},
      {{"kardel"}, "\n Command Line:  kardel"},
      {{"./kardel", "-x", "two words", "%s"}, "\n Command Line:  ./kardel -x two words %s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    std::vector<char*> argv;
    for (const std::string& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // Ends the array with a null pointer, as main's argv does. The strings behind the other
    // pointers belong to the case table and outlive the call.
    argv.push_back(nullptr);
    // The clock is read on both sides of the call, since the second may change while it runs; the
    // printed date must then match one of the seconds from start to end.
    const std::time_t start = std::time(nullptr);
    const std::string out = capture_stdout(
        [&] { print_runtime_info(static_cast<int>(c.arguments.size()), argv.data()); });
    const std::time_t end = std::time(nullptr);
    // The C library's own date text (English in the C locale) for any second of the call.
    bool matched = false;
    for (std::time_t t = start; t <= end && !matched; ++t) {
      const std::string date = std::asctime(std::localtime(&t));  // 24 characters and '\n'
      // The date already brings its own newline, so the one added here makes the output end with
      // an empty line.
      matched = out == c.command_line + "\n \t kardel phase-space tools\n Run on " + date + "\n";
    }
    EXPECT_TRUE(matched) << out;
  }
}

}  // namespace
