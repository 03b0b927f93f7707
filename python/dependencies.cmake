# Finds what the Python module needs: Debian's Python 3 with its headers and numpy, and pybind11.
# Sets KARDEL_PYTHON_DEPENDENCIES_FOUND, and says what is missing when something is.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  # Debian's own interpreter, whose python3-* packages the module uses, not one earlier on PATH.
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module NumPy QUIET)
if(Python3_FOUND)
  find_package(pybind11 CONFIG QUIET)
endif()
set(KARDEL_PYTHON_DEPENDENCIES_FOUND OFF)
if(KARDEL_SANITIZE OR KARDEL_BUILD_FUZZERS)
  message(STATUS "Python module: off by default in sanitizer and fuzzer builds")
elseif(Python3_FOUND AND pybind11_FOUND)
  set(KARDEL_PYTHON_DEPENDENCIES_FOUND ON)
else()
  message(STATUS "Python module: off by default, as python3-dev, python3-numpy or pybind11-dev "
                 "is missing")
endif()
