// The signals that stop iaea-phsp: SIGINT, SIGTERM and SIGHUP, and SIGXFSZ, which it ignores.
#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "stop_signal_setup.h"

namespace iaea_tool {

namespace {

struct stop_signal {
  int number;
  const char* name;
};

constexpr stop_signal STOP_SIGNALS[] = {
    {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

volatile std::sig_atomic_t deferred = 0;
volatile std::sig_atomic_t noted = 0;

void write_to_stderr(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

extern "C" void on_stop_signal(int number) {
  if (deferred != 0) {
    noted = number;
    return;
  }
  // Nothing is being written: there is nothing to remove.
  const int saved_errno = errno;
  write_to_stderr("iaea-phsp: stopped by ");
  write_to_stderr(stop_signal_name(number));
  write_to_stderr("\n");
  errno = saved_errno;
  ::_exit(stop_signal_setup::SIGNAL_STATUS_BASE + number);
}

}  // namespace

const char* stop_signal_name(int number) {
  for (const stop_signal& known : STOP_SIGNALS)
    if (known.number == number) return known.name;
  return "a signal";
}

void install_stop_signals() { stop_signal_setup::install(on_stop_signal); }

void defer_stop_signals(bool on) { deferred = on ? 1 : 0; }

int noted_stop_signal() { return noted; }

stop_signals_held::stop_signals_held() {
  const sigset_t set = stop_signal_setup::stop_signal_set();
  ::sigprocmask(SIG_BLOCK, &set, &before_);
}

stop_signals_held::~stop_signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace iaea_tool
