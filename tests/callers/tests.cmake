# Real callers of the shared library, built and run by CTest, and a check of its exported names.

add_executable(c_caller ${CMAKE_CURRENT_LIST_DIR}/c_caller.c)
set_target_properties(c_caller PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(c_caller PRIVATE -Wall -Wextra -Werror -pedantic)
target_link_libraries(c_caller PRIVATE iaea_phsp)
# The caller also calls the further entry names, which only the library's private header declares.
target_include_directories(c_caller PRIVATE ${PROJECT_SOURCE_DIR}/phsp)
set(c_caller_dir ${CMAKE_CURRENT_BINARY_DIR}/c_caller-run)
file(MAKE_DIRECTORY ${c_caller_dir})
add_test(NAME c_caller COMMAND c_caller WORKING_DIRECTORY ${c_caller_dir})
set_tests_properties(c_caller PROPERTIES PASS_REGULAR_EXPRESSION "c_caller: all checks passed")

# The column calls from C99, with the public headers alone on the include path (those of the
# build tree, laid out as installed).
add_executable(columns_caller ${PROJECT_SOURCE_DIR}/tests/packaging/consumer/columns_consumer.c)
set_target_properties(columns_caller PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(columns_caller PRIVATE -Wall -Wextra -Werror -pedantic)
target_link_libraries(columns_caller PRIVATE iaea_phsp)
set(columns_caller_dir ${CMAKE_CURRENT_BINARY_DIR}/columns_caller-run)
file(MAKE_DIRECTORY ${columns_caller_dir})
add_test(NAME columns_caller COMMAND columns_caller WORKING_DIRECTORY ${columns_caller_dir})
set_tests_properties(columns_caller PROPERTIES
  PASS_REGULAR_EXPRESSION "columns_consumer: all checks passed" FAIL_REGULAR_EXPRESSION "check failed")

# The public header as C++, with its named codes against the library's answers.
add_executable(cxx_caller ${CMAKE_CURRENT_LIST_DIR}/cxx_caller.cpp)
target_compile_options(cxx_caller PRIVATE -Wall -Wextra -Werror -pedantic)
target_link_libraries(cxx_caller PRIVATE iaea_phsp)
set(cxx_caller_dir ${CMAKE_CURRENT_BINARY_DIR}/cxx_caller-run)
file(MAKE_DIRECTORY ${cxx_caller_dir})
add_test(NAME cxx_caller COMMAND cxx_caller WORKING_DIRECTORY ${cxx_caller_dir})
set_tests_properties(cxx_caller PROPERTIES PASS_REGULAR_EXPRESSION "cxx_caller: all checks passed"
  FAIL_REGULAR_EXPRESSION "check failed")

include(CheckLanguage)
check_language(Fortran)
if(CMAKE_Fortran_COMPILER)
  enable_language(Fortran)
  add_executable(fortran_caller ${CMAKE_CURRENT_LIST_DIR}/fortran_caller.f90)
  target_link_libraries(fortran_caller PRIVATE iaea_phsp)
  kardel_warnings(fortran_caller)
  # The round trip is exact: the program compares reals for equality on purpose.
  target_compile_options(fortran_caller PRIVATE -Wno-compare-reals)
  set(fortran_caller_dir ${CMAKE_CURRENT_BINARY_DIR}/fortran_caller-run)
  file(MAKE_DIRECTORY ${fortran_caller_dir})
  add_test(NAME fortran_caller COMMAND fortran_caller WORKING_DIRECTORY ${fortran_caller_dir})
  set_tests_properties(fortran_caller PROPERTIES
    PASS_REGULAR_EXPRESSION "fortran_caller: all checks passed"
    FAIL_REGULAR_EXPRESSION "check failed")
  # The modules of the calls that need explicit interfaces, compiled with the program as a
  # caller of the installed library compiles them; their module files stay the program's own.
  add_executable(fortran_modules_caller
    ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_columns.f90 ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_header.f90
    ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_copies.f90 ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_convert.f90
    ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_transforms.f90 ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_statistics.f90
    ${PROJECT_SOURCE_DIR}/phsp/iaea_phsp_partitions.f90 ${CMAKE_CURRENT_LIST_DIR}/fortran_modules_caller.f90)
  set_target_properties(fortran_modules_caller PROPERTIES
    Fortran_MODULE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fortran_modules_caller-modules)
  target_link_libraries(fortran_modules_caller PRIVATE iaea_phsp)
  kardel_warnings(fortran_modules_caller)
  # Values that survive unchanged are compared for equality on purpose.
  target_compile_options(fortran_modules_caller PRIVATE -Wno-compare-reals)
  set(fortran_modules_caller_dir ${CMAKE_CURRENT_BINARY_DIR}/fortran_modules_caller-run)
  file(MAKE_DIRECTORY ${fortran_modules_caller_dir})
  add_test(NAME fortran_modules_caller COMMAND fortran_modules_caller
    WORKING_DIRECTORY ${fortran_modules_caller_dir})
  set_tests_properties(fortran_modules_caller PROPERTIES
    PASS_REGULAR_EXPRESSION "fortran_modules_caller: all checks passed"
    FAIL_REGULAR_EXPRESSION "check failed")
else()
  message(WARNING "No Fortran compiler: the Fortran caller is not built")
endif()

add_test(NAME exported_entry_names
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:iaea_phsp> -DNM=${CMAKE_NM}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
