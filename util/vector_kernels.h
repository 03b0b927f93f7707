// Which kernels run, decided in this one place: the AVX2 kernels where the processor has AVX2 and
// neither the environment nor a test switched them off, the generic scalar code otherwise.
#ifndef KARDEL_UTIL_VECTOR_KERNELS_H
#define KARDEL_UTIL_VECTOR_KERNELS_H

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KARDEL_AVX2 1  // the AVX2 kernels are compiled, and chosen at run time
// Marks a kernel compiled for AVX2, on its declaration and its definition alike.
#define KARDEL_AVX2_KERNEL [[gnu::target("avx2")]]
#else
#define KARDEL_AVX2_KERNEL
#endif

namespace vector_kernels {

// The kernels of the block codecs, the text fields and the check's tallies. Both give the same
// bytes; the AVX2 ones take eight values at a time.
enum class kernel_set { scalar, avx2 };

// Set to anything but "" or "0", this variable of the environment puts a whole run on the scalar
// kernels, so that the test suite runs on them on any processor.
constexpr const char* SCALAR_ENVIRONMENT_VARIABLE = "KARDEL_SCALAR_KERNELS";

// Whether the processor has AVX2; false where the AVX2 kernels are not compiled.
bool processor_has_avx2();

// The kernels a run takes unless a test chose others: AVX2 where the processor has it and the
// environment does not ask for the scalar ones.
kernel_set default_kernels();

namespace detail {
enum : int { UNDECIDED, SCALAR, AVX2 };
// Constant-initialised, so that a use before the program's statics are set up finds UNDECIDED.
extern std::atomic<int> chosen;
// Decides default_kernels(), unless a test chose first; returns the choice.
int decide();
}  // namespace detail

// Whether the AVX2 kernels are used: one load once decided, cheap enough for every block.
inline bool avx2_used() {
  int chosen = detail::chosen.load(std::memory_order_relaxed);
  if (chosen == detail::UNDECIDED) chosen = detail::decide();
  return chosen == detail::AVX2;
}

// The one test-control entry point: every switch between the kernels that the tests and the
// benchmarks flip is this one. The process takes `set` from now on; returns false, changing
// nothing, for avx2 on a processor without it. use_kernels(default_kernels()) goes back to the
// run's own choice.
bool use_kernels(kernel_set set);

}  // namespace vector_kernels

#endif
