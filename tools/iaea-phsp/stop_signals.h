// The signals that stop iaea-phsp: SIGINT, SIGTERM and SIGHUP, and SIGXFSZ, which it ignores.
#ifndef KARDEL_TOOLS_IAEA_PHSP_STOP_SIGNALS_H
#define KARDEL_TOOLS_IAEA_PHSP_STOP_SIGNALS_H

#include <signal.h>

namespace iaea_tool {

// Ignores SIGXFSZ (a write past the file size limit then fails with EFBIG and is reported) and
// installs the handler of SIGINT, SIGTERM and SIGHUP (not for a SIGHUP ignored at start, as
// under nohup). While no output is being written a stop signal ends the program at once, with
// "iaea-phsp: stopped by NAME" on standard error and exit status 128 + its number.
void install_stop_signals();

// While an output is being written (between a call with true and one with false) a stop signal
// is only noted: the run removes what it began and ends itself, with stop_status().
void defer_stop_signals(bool on);

// The number of the stop signal noted while deferred, or 0.
int noted_stop_signal();

// Its name ("SIGTERM"), or "a signal" for a number that is none of the three.
const char* stop_signal_name(int number);

// Keeps stop signals from being delivered while the outputs take their final names, so that
// none comes between two renames; they are delivered (and noted) when this goes.
class stop_signals_held {
 public:
  stop_signals_held();
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  sigset_t before_;
};

}  // namespace iaea_tool

#endif
