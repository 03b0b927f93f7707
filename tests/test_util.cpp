// Shared helpers of the test programs: scratch folders, files, console streams, bits, child runs.
#include "test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// Lets tests put files, console streams and child programs in a known state and read back what
// came out. A scratch folder holds the files, and write_file and read_file move whole byte strings
// in and out of it. The capture functions and with_stdin swap descriptors of the whole process,
// and put them back once the given function returns. run_program and running_program both pass a
// child's output through files in a scratch folder, the first in one call, the second over a
// lifetime of send, signal and wait.
std::string test_name(std::string_view description) {
  std::string name(description);
  // The cast keeps a char with its high bit set from reaching isalnum as a negative value, which
  // is undefined. Descriptions that differ only in punctuation end up alike: "a b" and "a-b" both
  // give "a_b".
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::string header_fixture(const std::string& name) {
  return read_file(std::string(KARDEL_TEST_DATA) + "/headers/" + name);
}

// mkdtemp writes the final name over the six X's in place, so it needs a writable copy with its
// own terminator.
scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kardel-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  path = buffer.data();
}

// With an error code, remove_all does not throw on a file system error, which in a destructor
// would end the process.
scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The work sits in enter because a fatal ASSERT returns from its function with a void value, which
// a constructor may not do.
scratch_cwd::scratch_cwd() { enter(); }

// A failure here is fatal for the test that holds the folder: its body does not run.
void scratch_cwd::enter() {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  saved_cwd_ = here;
  ASSERT_EQ(chdir(path.c_str()), 0);
}

// This body runs before the base destructor, so the process has left the folder by the time it is
// removed.
scratch_cwd::~scratch_cwd() { EXPECT_EQ(chdir(saved_cwd_.c_str()), 0); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

namespace {

// Swaps the descriptor itself, so writes that bypass stdio and those of child processes are caught
// too. The first flush sends earlier buffered text to its old destination; the second pushes what
// fn printed into the sink before the descriptor is put back.
std::string capture_fd(std::FILE* stream, int fd, const std::function<void()>& fn) {
  std::fflush(stream);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) std::abort();
  int saved = dup(fd);
  dup2(fileno(sink), fd);
  fn();
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::string text;
  // The sink shares its file offset with the redirected descriptor and so stands at the end of the
  // text; without the rewind nothing would be read.
  std::rewind(sink);
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, n);
  std::fclose(sink);
  return text;
}

}  // namespace

std::string capture_stdout(const std::function<void()>& fn) { return capture_fd(stdout, 1, fn); }
std::string capture_stderr(const std::function<void()>& fn) { return capture_fd(stderr, 2, fn); }

void with_stdin(const std::string& bytes, const std::function<void()>& fn) {
  std::FILE* source = std::tmpfile();
  if (source == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), source);
  // The bytes must be in the file and the offset back at 0 before the descriptor is duplicated,
  // since the duplicate shares that offset.
  std::fflush(source);
  std::rewind(source);
  int saved = dup(0);
  dup2(fileno(source), 0);
  // An earlier read may have left the end-of-file mark set or old bytes buffered in stdin; both
  // would hide the new input from fn.
  std::clearerr(stdin);
  std::fseek(stdin, 0, SEEK_SET);
  fn();
  std::fflush(stdin);  // drop what fn left unread in the stream's buffer
  std::clearerr(stdin);
  dup2(saved, 0);
  close(saved);
  std::fclose(source);
}

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// n must not be negative, as it becomes an unsigned size; 0 gives an empty vector.
std::vector<uint32_t> bits_of(const float* values, int n) {
  std::vector<uint32_t> bits(static_cast<std::size_t>(n));
  std::memcpy(bits.data(), values, bits.size() * sizeof(float));
  return bits;
}

std::vector<uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<uint32_t> bits;
  for (float v : values) bits.push_back(bits_of(v));
  return bits;
}

// Bits tell apart what == does not: 0.0 gives 0 and -0.0 gives 0x8000000000000000, and a NaN
// equals itself.
uint64_t double_bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float float_from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double double_from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Files rather than pipes carry the streams, so the child cannot block on a full pipe while the
// parent only waits. execv does no PATH search, so argv[0] must be a path, and a relative one is
// resolved from cwd.
run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& cwd, const std::function<void()>& setup) {
  scratch_dir io;
  write_file(io.file("in"), input);
  run_result result;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // Opened while 0, 1 and 2 are still taken, so that none lands on one of them.
    const int in = open(io.file("in").c_str(), O_RDONLY);
    const int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    // Runs after the redirection, so a descriptor that setup closes is one the program would have
    // received.
    if (setup) setup();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3, a death by SIGKILL (9) gives 137. A child that could not start its
  // program gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(io.file("out"));
  result.err = read_file(io.file("err"));
  return result;
}

running_program::running_program(const std::vector<std::string>& argv, const std::string& cwd) {
  int channel[2];
  if (pipe(channel) != 0) return;
  const pid_t child = fork();
  // The child gives up its copy of the write end; holding it, the program would never see end of
  // input.
  if (child == 0) {
    ::close(channel[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int out = open(io_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(io_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(127);
    dup2(channel[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(channel[0]);
  pid = child;
  input_ = channel[1];
}

// Input is closed and the child killed and reaped here, before the member io_ removes the folder
// its output goes to. After wait, pid is -1 and there is nothing to kill.
running_program::~running_program() {
  close_input();
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void running_program::send(const std::string& bytes) {
  std::size_t done = 0;
  // A pipe may take only part of the bytes, so the rest is offered again from done. After
  // close_input nothing is sent.
  while (input_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void running_program::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void running_program::signal(int number) const {
  // The guard matters because kill with -1 would signal every process this user may signal.
  if (pid > 0) kill(pid, number);
}

std::string running_program::output() const { return read_file(io_.file("out")); }

// Input ends first, so that a program reading to the end of it can finish. A second call returns
// the default result with status -1, as pid was cleared by the first.
run_result running_program::wait() {
  close_input();
  run_result result;
  if (pid <= 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(io_.file("out"));
  result.err = read_file(io_.file("err"));
  return result;
}
