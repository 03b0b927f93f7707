// The choice between the AVX2 kernels and the scalar ones, made once for the process.
#include "vector_kernels.h"

#include <cstdlib>
#include <cstring>

namespace vector_kernels {

namespace detail {
std::atomic<int> chosen{UNDECIDED};

int decide() {
  const int wanted = default_kernels() == kernel_set::avx2 ? AVX2 : SCALAR;
  int expected = UNDECIDED;
  // A test that chose meanwhile keeps its choice.
  chosen.compare_exchange_strong(expected, wanted, std::memory_order_relaxed);
  return chosen.load(std::memory_order_relaxed);
}
}  // namespace detail

// Also called while statics are set up, possibly before the C library's own start-up has looked
// at the processor: hence the explicit initialisation.
bool processor_has_avx2() {
#if defined(KARDEL_AVX2)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

kernel_set default_kernels() {
  const char* scalar = std::getenv(SCALAR_ENVIRONMENT_VARIABLE);
  const bool scalar_asked = scalar != nullptr && scalar[0] != '\0' && std::strcmp(scalar, "0") != 0;
  return !scalar_asked && processor_has_avx2() ? kernel_set::avx2 : kernel_set::scalar;
}

bool use_kernels(kernel_set set) {
  if (set == kernel_set::avx2 && !processor_has_avx2()) return false;
  detail::chosen.store(set == kernel_set::avx2 ? detail::AVX2 : detail::SCALAR,
                       std::memory_order_relaxed);
  return true;
}

}  // namespace vector_kernels
