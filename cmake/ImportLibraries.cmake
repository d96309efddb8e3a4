# The import libraries of quorvel.dll, for hosts that link it instead of loading it with LoadLibrary:
#   cmake -DNM=... -DDLLTOOL=... -DENTRY=<the entry layer's static library> -DLIST=src/entry/exports.txt
#         -DDLL=quorvel.dll -DOUT=<folder> -P ImportLibraries.cmake
# writes OUT/libquorvel.dll.a (mingw) and OUT/quorvel.lib (MSVC) from a .def of the decorated names.
# A 32-bit host calls the stdcall exports under their decorated symbols (_Quorvel_Check@4), while the
# DLL exports them undecorated (Quorvel_Check): each import maps the one to the other (dlltool
# --kill-at), so a host links with neither a stdcall fix-up nor its warning. The byte counts are the
# compiler's own, read from the symbols of the exports' object code.
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)
quorvel_export_names(${LIST} names)

execute_process(COMMAND ${NM} --defined-only -g ${ENTRY} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
set(def "; Made from ${LIST} and the symbols of ${ENTRY}.\nLIBRARY ${DLL}\nEXPORTS\n")
set(expected)
foreach(name IN LISTS names)
  # i686: "_Quorvel_Check@4"; x86_64 has neither the underscore nor the byte count.
  if(NOT symbols MATCHES "[ \t]T _?(${name}(@[0-9]+)?)\n")
    message(FATAL_ERROR "${ENTRY} defines no export ${name}")
  endif()
  string(APPEND def "  ${CMAKE_MATCH_1}\n")
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/quorvel-import.def "${def}")

file(REMOVE ${OUT}/libquorvel.dll.a ${OUT}/quorvel.lib)
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${OUT}/quorvel-import.def --dllname ${DLL}
                        --output-lib ${OUT}/libquorvel.dll.a COMMAND_ERROR_IS_FATAL ANY)
# Every export under its decorated symbol and its __imp_ pointer.
execute_process(COMMAND ${NM} ${OUT}/libquorvel.dll.a OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
foreach(symbol IN LISTS expected)
  string(REGEX REPLACE "([@.])" "\\\\\\1" pattern "${symbol}")
  if(NOT listed MATCHES " T _?${pattern}\n" OR NOT listed MATCHES " I __imp__?${pattern}\n")
    message(FATAL_ERROR "${OUT}/libquorvel.dll.a does not hold ${symbol} and its __imp_ pointer:\n${listed}")
  endif()
endforeach()
# MSVC's linker reads the same COFF archive: quorvel.lib is the very file the mingw host's test links.
file(COPY_FILE ${OUT}/libquorvel.dll.a ${OUT}/quorvel.lib)
