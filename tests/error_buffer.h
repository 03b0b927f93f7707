// Shared helpers of the tests that use the utilities' error buffer: eprintf's mode, what it holds.
#ifndef KARDEL_TESTS_ERROR_BUFFER_H
#define KARDEL_TESTS_ERROR_BUFFER_H

#include <string>

#include "test_util.h"
#include "utilities.h"

// Everything eprintf has recorded so far, as view_errors shows it between its line breaks.
inline std::string recorded_errors() {
  const std::string shown = capture_stdout([] { view_errors(); });
  if (shown == "\n(null)\n") return "";
  return shown.substr(1, shown.size() - 2);
}

// Runs fn with eprintf_mode set to mode, restoring it afterwards.
template <typename F>
void with_eprintf_mode(int mode, F fn) {
  const int saved = eprintf_mode;
  eprintf_mode = mode;
  fn();
  eprintf_mode = saved;
}

#endif
