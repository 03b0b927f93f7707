// The crash report: a short description and a call trace on standard error when a fatal signal
// arrives.
#include "crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

struct fatal_signal {
  int number;
  const char* name;
  const char* description;
};

constexpr fatal_signal FATAL_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault - invalid memory reference"},
    {SIGBUS, "SIGBUS", "Access to an undefined portion of a memory object"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGFPE, "SIGFPE", "Floating-point exception - erroneous arithmetic operation"},
    {SIGABRT, "SIGABRT", "Process abort signal"},
};

constexpr int MAX_FRAMES = 128;
void* frames[MAX_FRAMES];

// The handler runs here, so that a stack overflow can still be reported.
constexpr std::size_t ALTERNATE_STACK_BYTES = 64 * 1024;
alignas(16) unsigned char alternate_stack[ALTERNATE_STACK_BYTES];

// Decimal digits of a signal number without stdio.
void write_number(int number) {
  char digits[12];
  char* start = digits + sizeof digits - 1;
  *start = '\0';
  unsigned value = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    *--start = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (number < 0) *--start = '-';
  write_to_stderr(start);
}

extern "C" void on_fatal_signal(int number) {
  const fatal_signal* known = nullptr;
  for (const fatal_signal& candidate : FATAL_SIGNALS) {
    if (candidate.number == number) known = &candidate;
  }
  write_to_stderr("\nProgram received signal ");
  if (known != nullptr) {
    write_to_stderr(known->name);
    write_to_stderr(": ");
    write_to_stderr(known->description);
  } else {
    write_number(number);
  }
  write_to_stderr(".\n");
  write_to_stderr("\nBacktrace for this error:\n");
  const int depth = backtrace(frames, MAX_FRAMES);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);

  // The handler was reset on entry (SA_RESETHAND) and the signal is not blocked (SA_NODEFER),
  // so this ends the program as the signal would have without the report.
  ::signal(number, SIG_DFL);
  ::raise(number);
}

}  // namespace

// -- see crash_report.h --
void write_to_stderr(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

void install_crash_report() {
  // backtrace loads its unwinder on first use; do that now, not inside the handler.
  backtrace(frames, 1);

  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (const fatal_signal& fatal : FATAL_SIGNALS) ::sigaction(fatal.number, &action, nullptr);
}
