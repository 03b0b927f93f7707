# The iaea-phsp tool's tests: its subcommands in-process, and a few runs of the program.
if(TARGET iaea_phsp_tool)
  file(GLOB KARDEL_TOOL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  foreach(source ${KARDEL_TOOL_TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(tool_${name} ${source} ${CMAKE_CURRENT_LIST_DIR}/../test_util.cpp)
    target_include_directories(tool_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(tool_${name} PRIVATE iaea_phsp_tool iaea_phsp_failing nlohmann_json::nlohmann_json
      GTest::gtest_main)
    target_compile_definitions(tool_${name} PRIVATE
      IAEA_PHSP_TOOL="$<TARGET_FILE:iaea-phsp>"
      IAEA_PHSP_FAILING_TOOL="$<TARGET_FILE:iaea-phsp-failing>"
      KARDEL_BINARY="$<TARGET_FILE:kardel>"
      KARDEL_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/../data"
      KARDEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # dump's tests compare its output with kardel's.
    add_dependencies(tool_${name} iaea-phsp iaea-phsp-failing kardel)
    kardel_warnings(tool_${name})
    gtest_discover_tests(tool_${name} TEST_PREFIX "tool." DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
    kardel_scalar_kernels_test(tool_${name})
  endforeach()
endif()
