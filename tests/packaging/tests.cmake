# Packaging: install tree, find_package and pkg-config consumers, the Debian package. Not in
# sanitizer builds, whose library needs the sanitizer runtime in every caller.
if(NOT KARDEL_SANITIZE)
  add_test(NAME packaging
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(packaging PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
endif()
