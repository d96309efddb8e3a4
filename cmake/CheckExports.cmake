# cmake -DMODULE=<library> -DLIST=<export list> (-DNM=<nm> | -DOBJDUMP=<PE objdump>) -P CheckExports.cmake
# Fails unless the library exports exactly the names of the list, under exactly those names: nothing
# missing, nothing decorated, nothing more.
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)
quorvel_export_names(${LIST} expected)

set(exported)
if(OBJDUMP)
  # A DLL: the name table follows "[Ordinal/Name Pointer] Table", one "[   n] Name" line an export.
  execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  set(prefix "^\\[ *[0-9]+\\] ")
else()
  # A shared object: "address type name[@version]" for each defined dynamic symbol.
  execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n@]+" entries "${dump}")
  set(prefix "^[0-9a-fA-F]+ [A-Za-z] ")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the exports of ${MODULE}")
endif()
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "${prefix}" "" entry "${entry}")
  list(APPEND exported "${entry}")
endforeach()

set(missing ${expected})
set(extra ${exported})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()
if(expected)
  list(REMOVE_ITEM extra ${expected})
endif()
if(missing OR extra)
  list(LENGTH extra extra_count)
  list(SUBLIST extra 0 10 extra_shown)
  message(FATAL_ERROR "${MODULE} does not export exactly the names of ${LIST}.\n"
                      "Missing: [${missing}]\nNot listed (${extra_count}, the first ones): [${extra_shown}]")
endif()
message(STATUS "${MODULE} exports exactly [${expected}]")
