# Checks that the shared library exports exactly the 132 entry names among its C functions.
# The C functions are those not C++-mangled: each of the 22 operations under six spellings.
# Run as: cmake -DLIBRARY=<path of libiaea_phsp.so> [-DNM=<nm>] -P check_exports.cmake
if(NOT NM)
  set(NM nm)
endif()

set(operations
  iaea_new_source iaea_get_max_particles iaea_get_maximum_energy iaea_get_extra_numbers
  iaea_set_extra_numbers iaea_set_type_extralong_variable iaea_set_type_extrafloat_variable
  iaea_get_type_extra_variables iaea_set_constant_variable iaea_get_constant_variable
  iaea_get_used_original_particles iaea_get_total_original_particles
  iaea_set_total_original_particles iaea_set_parallel iaea_check_file_size_byte_order
  iaea_set_record iaea_get_particle iaea_write_particle iaea_destroy_source iaea_print_header
  iaea_copy_header iaea_update_header)
set(expected)
foreach(operation ${operations})
  string(TOUPPER ${operation} upper)
  list(APPEND expected ${operation} ${operation}_ ${operation}__ ${upper} ${upper}_ ${upper}__)
endforeach()
list(SORT expected)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

# Lines are "address type name"; functions are T (or W, i). Data of the utilities module (pbuffer,
# eprintf_mode, myerrno) is not an entry name and is left out with every other data symbol.
string(REPLACE "\n" ";" lines "${symbols}")
set(exported)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([TtWwi]) ([^ ]+)$")
    set(name ${CMAKE_MATCH_2})
    string(REGEX REPLACE "@.*$" "" name "${name}")
    if(NOT name MATCHES "^_Z")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

list(LENGTH exported n_exported)
list(LENGTH expected n_expected)
if(NOT exported STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "${n_exported} C functions exported, ${n_expected} expected.\n"
    "Missing: ${missing}\nNot entry names: ${extra}")
endif()
message(STATUS "all ${n_expected} entry names exported, and no other C function")
