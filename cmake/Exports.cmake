# The names a library exports are kept in one list file (one name a line, "#" starts a comment).
# From it come the two forms the linkers read: a GNU version script for Linux (only the listed names
# leave the library) and a .def file for Windows (the listed names exported undecorated, as a host
# looks them up with GetProcAddress: "Quorvel_Check", never "Quorvel_Check@4").

# quorvel_export_names(LIST_FILE OUT_NAMES): the names in the list, in order.
function(quorvel_export_names list_file out_names)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  endif()
  file(STRINGS ${list_file} lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${list_file}: \"${line}\" is not a plain C name")
    endif()
    list(APPEND names ${line})
  endforeach()
  set(${out_names} ${names} PARENT_SCOPE)
endfunction()

# quorvel_export_files(LIST_FILE LIBRARY OUT_VERSION_SCRIPT OUT_DEF): writes <LIBRARY>.map and
# <LIBRARY>.def into the current build folder and returns their paths.
function(quorvel_export_files list_file library out_map out_def)
  quorvel_export_names(${list_file} names)
  set(map "/* Made by CMake from ${list_file}. */\n{\n")
  set(def "; Made by CMake from ${list_file}.\nLIBRARY ${library}\nEXPORTS\n")
  if(names)
    string(APPEND map "  global:\n")
    foreach(name IN LISTS names)
      string(APPEND map "    ${name};\n")
      string(APPEND def "  ${name}\n")
    endforeach()
  endif()
  string(APPEND map "  local: *;\n};\n")
  # file(CONFIGURE) rewrites a file only when its text changes, so an unchanged list relinks nothing.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${library}.map CONTENT "${map}" @ONLY)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${library}.def CONTENT "${def}" @ONLY)
  set(${out_map} ${CMAKE_CURRENT_BINARY_DIR}/${library}.map PARENT_SCOPE)
  set(${out_def} ${CMAKE_CURRENT_BINARY_DIR}/${library}.def PARENT_SCOPE)
endfunction()

# quorvel_export_names_any(LIST_FILE OUT_NAMES): the lines of a list of file names (no check of form).
function(quorvel_export_names_any list_file out_names)
  file(STRINGS ${list_file} lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "")
      list(APPEND names ${line})
    endif()
  endforeach()
  set(${out_names} ${names} PARENT_SCOPE)
endfunction()
