// Tests of the crash report: the message and trace of a fatal signal, and the signal's own ending.
#include "crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct crash_outcome {
  std::string err;
  int signal = 0;
};

// Runs a child that installs the crash report and then receives `number`.
crash_outcome crash_with(int number) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(pipe_ends[1], STDERR_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    install_crash_report();
    raise(number);
    _exit(0);
  }
  close(pipe_ends[1]);
  crash_outcome outcome;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipe_ends[0], chunk, sizeof chunk)) > 0)
    outcome.err.append(chunk, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  return outcome;
}

TEST(CrashReport, NamesTheSignalThenTracesAndDiesByIt) {
  struct crash_case {
    int number;
    const char* first_lines;
  };
  const std::vector<crash_case> table = {
      {SIGSEGV,
       "\nProgram received signal SIGSEGV: Segmentation fault - invalid memory reference.\n"},
      {SIGBUS,
       "\nProgram received signal SIGBUS: Access to an undefined portion of a memory object.\n"},
      {SIGILL, "\nProgram received signal SIGILL: Illegal instruction.\n"},
      {SIGFPE,
       "\nProgram received signal SIGFPE: Floating-point exception - erroneous arithmetic "
       "operation.\n"},
      {SIGABRT, "\nProgram received signal SIGABRT: Process abort signal.\n"},
  };
  for (const crash_case& c : table) {
    const crash_outcome outcome = crash_with(c.number);
    const std::string head = std::string(c.first_lines) + "\nBacktrace for this error:\n";
    ASSERT_GT(outcome.err.size(), head.size()) << c.number;
    EXPECT_EQ(outcome.err.substr(0, head.size()), head);
    // The trace itself depends on the build; it is there, one frame per line.
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_EQ(outcome.signal, c.number);
  }
}

TEST(CrashReport, LeavesBrokenPipesAlone) {
  const crash_outcome outcome = crash_with(SIGPIPE);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.signal, SIGPIPE);
}

}  // namespace
