// Shared helpers of the test programs: scratch folders, whole-file reads, captured console streams.
#include "test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kardel-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  path = buffer.data();
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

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
  std::fflush(source);
  std::rewind(source);
  int saved = dup(0);
  dup2(fileno(source), 0);
  std::clearerr(stdin);
  std::fseek(stdin, 0, SEEK_SET);
  fn();
  std::fflush(stdin);  // drop what fn left unread in the stream's buffer
  std::clearerr(stdin);
  dup2(saved, 0);
  close(saved);
  std::fclose(source);
}

run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& cwd) {
  scratch_dir io;
  write_file(io.file("in"), input);
  run_result result;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int in = open(io.file("in").c_str(), O_RDONLY);
    int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(io.file("out"));
  result.err = read_file(io.file("err"));
  return result;
}
