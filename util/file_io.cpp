// The file operations' seam: the C library's calls, or, built for fault injection, failing ones.
#include "file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>

#ifdef KARDEL_FAULT_INJECTION
#include <atomic>
#include <cstdlib>
#include <string>
#endif

namespace {

// clang-format off
enum class call { fwrite, fputs, fprintf, fflush, fclose, write, fsync, rename, exchange, link,
                  fallocate, ftruncate, unlink };
// clang-format on

#ifdef KARDEL_FAULT_INJECTION

// The calls as KARDEL_FAIL_CALLS and the trace name them.
constexpr const char* CALL_NAMES[] = {"fwrite",    "fputs",     "fprintf", "fflush",   "fclose",
                                      "write",     "fsync",     "rename",  "exchange", "link",
                                      "fallocate", "ftruncate", "unlink"};

// The calls whose failure means the disk is full: they add data.
bool adds_data(call c) {
  return c == call::fwrite || c == call::fputs || c == call::fprintf || c == call::fflush ||
         c == call::write || c == call::fsync || c == call::fallocate;
}

// The settings, read from the environment at the first counted call.
struct fault_plan {
  long long fail_at = 0;
  std::string counted;  // ",a,b," or empty for all
  int trace_fd = -1;

  fault_plan() {
    if (const char* at = std::getenv("KARDEL_FAIL_AT")) fail_at = std::strtoll(at, nullptr, 10);
    if (const char* calls = std::getenv("KARDEL_FAIL_CALLS"))
      counted = std::string(",") + calls + ",";
    if (const char* trace = std::getenv("KARDEL_FAIL_TRACE"))
      trace_fd = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  bool counts(call c) const {
    return counted.empty() || counted.find(std::string(",") + CALL_NAMES[static_cast<int>(c)] +
                                           ",") != std::string::npos;
  }
};

fault_plan& plan() {
  static fault_plan the_plan;
  return the_plan;
}

std::atomic<long long> calls_counted{0};
std::atomic<bool> disk_full{false};

void trace(call c, bool failed) {
  const int fd = plan().trace_fd;
  if (fd < 0) return;
  std::string line = CALL_NAMES[static_cast<int>(c)];
  line += failed ? " failed\n" : "\n";
  // The trace goes past the seam: it must not count or fail itself.
  if (::write(fd, line.data(), line.size()) < 0) return;
}

// True when this call is to fail: it is the one KARDEL_FAIL_AT names, or one that adds data
// once the disk is full. Sets errno as the failure would.
bool fails(call c) {
  if (!plan().counts(c)) return false;
  const long long n = ++calls_counted;
  bool failed = n == plan().fail_at;
  if (!failed && disk_full && adds_data(c)) failed = true;
  if (failed && adds_data(c)) disk_full = true;
  trace(c, failed);
  if (failed) errno = adds_data(c) ? ENOSPC : EIO;
  return failed;
}

#else

constexpr bool fails(call) { return false; }

#endif

}  // namespace

namespace file_io {

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
  if (fails(call::fwrite)) {
    const int saved = errno;
    const std::size_t half = std::fwrite(data, size, count / 2, file);
    errno = saved;
    return half;
  }
  return std::fwrite(data, size, count, file);
}

int fputs(const char* text, std::FILE* file) {
  if (fails(call::fputs)) return EOF;
  return std::fputs(text, file);
}

int vfprintf(std::FILE* file, const char* format, va_list arguments) {
  if (fails(call::fprintf)) return -1;
  return std::vfprintf(file, format, arguments);
}

int fprintf(std::FILE* file, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = file_io::vfprintf(file, format, arguments);
  va_end(arguments);
  return result;
}

int fflush(std::FILE* file) {
  if (fails(call::fflush)) {
    if (file != nullptr) __fpurge(file);
    return EOF;
  }
  return std::fflush(file);
}

int fclose(std::FILE* file) {
#ifdef KARDEL_FAULT_INJECTION
  // A full disk shows at the close of a stream that still holds data for it.
  const bool pending = file != nullptr && __fpending(file) > 0;
  const bool failed = fails(call::fclose);
  if (failed || (pending && disk_full)) {
    const int saved = failed ? errno : ENOSPC;
    __fpurge(file);
    std::fclose(file);
    errno = saved;
    return EOF;
  }
#endif
  return std::fclose(file);
}

ssize_t write(int fd, const void* data, std::size_t size) {
  if (fails(call::write)) {
    if (size < 2) return -1;
    const int saved = errno;
    const ssize_t half = ::write(fd, data, size / 2);
    errno = saved;
    return half;
  }
  return ::write(fd, data, size);
}

int fsync(int fd) {
  if (fails(call::fsync)) return -1;
  return ::fsync(fd);
}

int rename(const char* from, const char* to) {
  if (fails(call::rename)) return -1;
  return std::rename(from, to);
}

int exchange(const char* one, const char* other) {
  if (fails(call::exchange)) return -1;
  return ::renameat2(AT_FDCWD, one, AT_FDCWD, other, RENAME_EXCHANGE);
}

int link(const char* existing, const char* new_name) {
  if (fails(call::link)) return -1;
  return ::link(existing, new_name);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (fails(call::fallocate)) return -1;
  return ::fallocate(fd, mode, offset, length);
}

int ftruncate(int fd, off_t length) {
  if (fails(call::ftruncate)) return -1;
  return ::ftruncate(fd, length);
}

int unlink(const char* name) {
  if (fails(call::unlink)) return -1;
  return ::unlink(name);
}

#ifdef KARDEL_FAULT_INJECTION
void restart_faults(long long fail_at, const char* calls) {
  plan().fail_at = fail_at;
  if (calls != nullptr) plan().counted = calls[0] == '\0' ? "" : std::string(",") + calls + ",";
  calls_counted = 0;
  disk_full = false;
}

long long counted_calls() { return calls_counted; }
#endif

}  // namespace file_io
