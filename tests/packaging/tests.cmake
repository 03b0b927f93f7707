# Packaging: install tree, find_package and pkg-config consumers, the Debian package. Not in
# sanitizer builds, whose library needs the sanitizer runtime in every caller.
# With the Python module built, its interpreter is the fourth argument, and the module's package
# is checked too.
if(NOT KARDEL_SANITIZE)
  set(packaged_python "")
  if(KARDEL_BUILD_PYTHON)
    set(packaged_python ${Python3_EXECUTABLE})
  endif()
  add_test(NAME packaging
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
      ${packaged_python})
  set_tests_properties(packaging PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
endif()
