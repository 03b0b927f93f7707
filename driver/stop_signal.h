// Signals that stop a kardel run: SIGINT, SIGTERM and SIGHUP end it with whole dump entries.
#ifndef KARDEL_DRIVER_STOP_SIGNAL_H
#define KARDEL_DRIVER_STOP_SIGNAL_H

#include <csignal>

// The number of the stop signal received since defer_stop_signals, or 0. Set by the handler
// alone; reading it costs one load.
extern volatile std::sig_atomic_t received_stop_signal;

// Ignores SIGXFSZ (a write past the file size limit then fails with EFBIG and is reported) and
// installs the handler of the stop signals (not for a SIGHUP ignored at start, as under nohup).
// Until defer_stop_signals is called, a stop signal
// ends the program at once: the report of report_stop_signal, exit status 128 + its number.
void install_stop_signals();
// From here on a stop signal only sets received_stop_signal; the run ends itself, between two
// particles, with the dump file closed after a whole entry.
void defer_stop_signals();
// Writes "\nProgram received signal NAME: description.\n" on standard error (write(2) alone).
void report_stop_signal(int number);

#endif
