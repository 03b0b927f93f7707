# The text field formatter's portable digit path (the one used where SSE2 is missing), built here
# as well and run through the formatter's own tests, so that every build tests both paths.
add_executable(text_field_scalar_digits_test
  ${CMAKE_CURRENT_LIST_DIR}/text_field_test.cpp ${PROJECT_SOURCE_DIR}/driver/text_field.cpp
  ${PROJECT_SOURCE_DIR}/driver/text_field_avx2.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cpp)
target_include_directories(text_field_scalar_digits_test PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/driver)
target_compile_definitions(text_field_scalar_digits_test PRIVATE KARDEL_SCALAR_DIGITS
  KARDEL_BINARY="$<TARGET_FILE:kardel>" KARDEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
  KARDEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
kardel_warnings(text_field_scalar_digits_test)
target_link_libraries(text_field_scalar_digits_test PRIVATE iaea_phsp_internal GTest::gtest_main)
gtest_discover_tests(text_field_scalar_digits_test TEST_PREFIX "scalar_digits." DISCOVERY_TIMEOUT 60
  NO_PRETTY_VALUES)

# The fault-injection runs of the converter use its build with the failing seam (util/file_io.h).
target_compile_definitions(kardel_faults_test PRIVATE
  KARDEL_FAILING_BINARY="$<TARGET_FILE:kardel_failing>")
add_dependencies(kardel_faults_test kardel_failing)
target_link_libraries(kardel_faults_test PRIVATE Threads::Threads)
