// A thread that is joined at the latest when it goes, and whose start tells when it failed.
#ifndef KARDEL_UTIL_JOINED_THREAD_H
#define KARDEL_UTIL_JOINED_THREAD_H

#include <system_error>
#include <thread>
#include <utility>

// For work handed to a second thread within one call: the call joins it before it returns, and
// a thread that cannot start leaves the work to the caller, without an exception.
class joined_thread {
 public:
  joined_thread() = default;
  joined_thread(const joined_thread&) = delete;
  joined_thread& operator=(const joined_thread&) = delete;
  ~joined_thread() { join(); }

  // Starts `work` on the thread; returns false, running nothing, when no thread could start.
  template <typename Work>
  bool start(Work work) {
    try {
      thread_ = std::thread(std::move(work));
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  // Waits until the work is done; nothing when none runs.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

#endif
