// The crash report: a short description and a call trace on standard error when a fatal signal
// arrives.
#ifndef KARDEL_DRIVER_CRASH_REPORT_H
#define KARDEL_DRIVER_CRASH_REPORT_H

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. The handler writes
// "\nProgram received signal NAME: description.\n", "\nBacktrace for this error:\n" and the call
// trace with async-signal-safe calls only, then ends the program by the signal's default action.
// SIGPIPE and every other signal keep their default.
void install_crash_report();

// Writes all of `text` to standard error with write(2) alone, so that a signal handler may call
// it.
void write_to_stderr(const char* text);

#endif
