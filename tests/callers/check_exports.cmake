# Checks that the shared library exports exactly the 360 entry names among its C functions (each
# of the 60 operations under six spellings), and otherwise only the utilities module: its C++
# functions and its three variables.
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
  iaea_copy_header iaea_update_header iaea_read_columns iaea_write_columns
  iaea_get_header_info iaea_get_header_text iaea_set_header_text iaea_set_header_number
  iaea_copy_records iaea_copy_selected iaea_set_message_mode iaea_get_messages
  iaea_format_of_name iaea_convert_open iaea_convert_step iaea_convert_progress
  iaea_convert_finish iaea_convert_report iaea_convert_last_message iaea_convert_free
  iaea_foreign_open iaea_foreign_layout iaea_foreign_text iaea_foreign_read iaea_foreign_report
  iaea_foreign_last_message iaea_foreign_free iaea_foreign_create iaea_foreign_write
  iaea_foreign_close iaea_foreign_output_report iaea_foreign_output_message
  iaea_foreign_output_free iaea_transform_layout iaea_transform_columns
  iaea_statistics_new iaea_statistics_add iaea_statistics_report iaea_statistics_free
  iaea_find_partitions)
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

# The utilities module: C++ functions (overloads count once) and variables.
set(utilities
  advance allocate_pbuffer array_read check_byte_order clean_name copy eprintf fget_c_string lock_whole_file
  get_string interpolate latex_string my_isascii ok_check ok_checks open_file phsp_file_name pprintf
  print_runtime_info readBinaryDataFromFile reverse_float_byte_order reverse_int_byte_order
  reverse_short_byte_order strnset view_errors writeBigEndianBinaryFile writeBinaryDataToFile
  writeBinaryFile writeLittleEndianBinaryFile)
set(utility_variables eprintf_mode myerrno pbuffer)
list(SORT utilities)
list(SORT utility_variables)

execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
  OUTPUT_VARIABLE demangled RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${demangled}")
set(functions)
set(variables)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([TtWwi]) ([^(]+)\\(")
    list(APPEND functions ${CMAKE_MATCH_2})
  elseif(line MATCHES "^[0-9a-fA-F]+ ([BbDdGgSsVvRr]) ([^ ]+)$")
    list(APPEND variables ${CMAKE_MATCH_2})
  endif()
endforeach()
list(REMOVE_DUPLICATES functions)
list(SORT functions)
list(SORT variables)
if(NOT functions STREQUAL utilities)
  message(FATAL_ERROR "C++ functions exported: ${functions}\nexpected the utilities: ${utilities}")
endif()
if(NOT variables STREQUAL utility_variables)
  message(FATAL_ERROR "variables exported: ${variables}\nexpected: ${utility_variables}")
endif()
message(STATUS "and the utilities module alone besides them")
