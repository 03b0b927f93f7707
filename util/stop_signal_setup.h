// How a program of the toolkit takes the signals that stop it: SIGINT, SIGTERM and SIGHUP.
#ifndef KARDEL_UTIL_STOP_SIGNAL_SETUP_H
#define KARDEL_UTIL_STOP_SIGNAL_SETUP_H

#include <signal.h>

namespace stop_signal_setup {

// The signals that ask a run to stop.
constexpr int STOP_SIGNAL_NUMBERS[] = {SIGHUP, SIGINT, SIGTERM};

// The exit status of a program ended by signal n is 128 + n, as a shell shows it.
constexpr int SIGNAL_STATUS_BASE = 128;

// The stop signals as a set, for a handler's mask and for holding them back.
inline sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : STOP_SIGNAL_NUMBERS) sigaddset(&set, number);
  return set;
}

// Ignores SIGXFSZ (a write past the file size limit then fails with EFBIG, which the program
// reports, rather than killing it) and makes `handler` take each stop signal, the others held
// back while it runs. Interrupted reads and writes go on (SA_RESTART): the run acts on a signal
// between two pieces of work. A hangup ignored when the program starts (under nohup) stays
// ignored.
inline void install(void (*handler)(int)) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = stop_signal_set();
  action.sa_flags = SA_RESTART;
  for (const int number : STOP_SIGNAL_NUMBERS) {
    struct sigaction previous {};
    if (number == SIGHUP && ::sigaction(SIGHUP, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    ::sigaction(number, &action, nullptr);
  }
}

}  // namespace stop_signal_setup

#endif
