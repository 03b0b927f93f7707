// Tests of the choice between the AVX2 kernels and the scalar ones.
#include "vector_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vector_kernels::default_kernels;
using vector_kernels::kernel_set;
using vector_kernels::use_kernels;

// Sets the environment variable for the test's length and puts back what the run had.
class VectorKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv(vector_kernels::SCALAR_ENVIRONMENT_VARIABLE);
    had_ = value != nullptr;
    if (had_) saved_ = value;
  }
  void TearDown() override {
    if (had_)
      setenv(vector_kernels::SCALAR_ENVIRONMENT_VARIABLE, saved_.c_str(), 1);
    else
      unsetenv(vector_kernels::SCALAR_ENVIRONMENT_VARIABLE);
    use_kernels(default_kernels());
  }
  bool had_ = false;
  std::string saved_;
};

TEST_F(VectorKernels, EnvironmentPutsTheRunOnTheScalarKernels) {
  setenv(vector_kernels::SCALAR_ENVIRONMENT_VARIABLE, "1", 1);
  EXPECT_EQ(default_kernels(), kernel_set::scalar);
  ASSERT_TRUE(use_kernels(default_kernels()));
  EXPECT_FALSE(vector_kernels::avx2_used());
}

TEST_F(VectorKernels, EmptyOrZeroLeavesTheProcessorsChoice) {
  const kernel_set processors =
      vector_kernels::processor_has_avx2() ? kernel_set::avx2 : kernel_set::scalar;
  for (const char* value : {"", "0"}) {
    setenv(vector_kernels::SCALAR_ENVIRONMENT_VARIABLE, value, 1);
    EXPECT_EQ(default_kernels(), processors) << "'" << value << "'";
  }
  unsetenv(vector_kernels::SCALAR_ENVIRONMENT_VARIABLE);
  EXPECT_EQ(default_kernels(), processors);
}

TEST_F(VectorKernels, AvxTwoIsRefusedWhereTheProcessorLacksIt) {
  ASSERT_TRUE(use_kernels(kernel_set::scalar));
  EXPECT_FALSE(vector_kernels::avx2_used());
  const bool has = vector_kernels::processor_has_avx2();
  EXPECT_EQ(use_kernels(kernel_set::avx2), has);
  EXPECT_EQ(vector_kernels::avx2_used(), has);
}

}  // namespace
