// Shared helpers of the test programs: scratch folders, files, console streams, bits, child runs.
#ifndef KARDEL_TESTS_TEST_UTIL_H
#define KARDEL_TESTS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A scratch folder that is the working folder for as long as it lives: a test fixture that holds
// one runs in it. The folder before is made the working folder again before this one is removed.
struct scratch_cwd : scratch_dir {
  scratch_cwd();
  ~scratch_cwd();

 private:
  void enter();
  std::string saved_cwd_;
};

std::string read_file(const std::string& path);  // whole file; empty when it cannot be read
// Fixture file tests/data/headers/<name> (a whole header text or listing), read byte for byte.
std::string header_fixture(const std::string& name);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Runs fn with standard output (stdio and descriptor 1) sent to a file; returns what it wrote.
std::string capture_stdout(const std::function<void()>& fn);
// The same for standard error.
std::string capture_stderr(const std::function<void()>& fn);
// Runs fn with standard input reading `bytes` (then end of input).
void with_stdin(const std::string& bytes, const std::function<void()>& fn);

// Bit patterns of floats and doubles, and the values of bit patterns.
uint32_t bits_of(float value);
std::vector<uint32_t> bits_of(const float* values, int n);
std::vector<uint32_t> bits_of(const std::vector<float>& values);
uint64_t double_bits(double value);
float float_from_bits(uint32_t bits);
double double_from_bits(uint64_t bits);

// A test name made of a case's description: letters and digits kept, every other character '_'.
std::string test_name(std::string_view description);
// Names each instance of a table of cases (INSTANTIATE_TEST_SUITE_P) after the case's `name`.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return test_name(info.param.name);
}

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};
// Runs a program with the given arguments in folder cwd, standard input from `input`. `setup`,
// when given, runs in the child process just before it starts the program (to set limits or take
// descriptors away); it may end the child with _exit.
run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& cwd, const std::function<void()>& setup = {});

// A program started in folder cwd and left running: its standard input is a pipe the test writes
// to, its standard output and error go to files read when it is waited for. One still running
// when this goes is killed.
struct running_program {
  running_program(const std::vector<std::string>& argv, const std::string& cwd);
  ~running_program();
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;
  void send(const std::string& bytes);  // written to its standard input
  void close_input();
  void signal(int number) const;
  std::string output() const;  // what it has written to standard output so far
  run_result wait();           // ends standard input, then waits for the program to end
  int pid = -1;

 private:
  scratch_dir io_;
  int input_ = -1;
};

#endif
