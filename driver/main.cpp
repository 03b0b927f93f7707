// Entry point of kardel, the IAEA phase-space to dump-file converter.
#include "crash_report.h"
#include "kardel.h"
#include "stop_signal.h"

int main(int argc, char** argv) {
  install_crash_report();
  install_stop_signals();
  record_arguments(argc, argv);
  return run_kardel();
}
