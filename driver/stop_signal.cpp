// Signals that stop a kardel run: SIGINT, SIGTERM and SIGHUP end it with whole dump entries.
#include "stop_signal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "crash_report.h"
#include "stop_signal_setup.h"

volatile std::sig_atomic_t received_stop_signal = 0;

namespace {

struct stop_signal {
  int number;
  const char* name;
  const char* description;
};

constexpr stop_signal STOP_SIGNALS[] = {
    {SIGHUP, "SIGHUP", "Hangup"},
    {SIGINT, "SIGINT", "Terminal interrupt signal"},
    {SIGTERM, "SIGTERM", "Termination signal"},
};

volatile std::sig_atomic_t deferred = 0;

extern "C" void on_stop_signal(int number) {
  if (deferred != 0) {
    received_stop_signal = number;
    return;
  }
  // At a prompt or reading the control file no dump file is open yet: nothing to finish.
  report_stop_signal(number);
  ::_exit(stop_signal_setup::SIGNAL_STATUS_BASE + number);
}

}  // namespace

void report_stop_signal(int number) {
  const int saved_errno = errno;
  for (const stop_signal& known : STOP_SIGNALS) {
    if (known.number != number) continue;
    write_to_stderr("\nProgram received signal ");
    write_to_stderr(known.name);
    write_to_stderr(": ");
    write_to_stderr(known.description);
    write_to_stderr(".\n");
  }
  errno = saved_errno;
}

void install_stop_signals() { stop_signal_setup::install(on_stop_signal); }

void defer_stop_signals() { deferred = 1; }
